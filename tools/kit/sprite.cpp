/*
 * Turns a sprite description into file bytes: a header, then for each entry a type word followed
 * by one frame or a group. build() takes explicit counts and sizes as given and derives the ones
 * left unset, so a header may disagree with its frames. The helpers at the end make small
 * patterned sprites to feed it.
 */
#include "kit/sprite.h"

#include <algorithm>

#include "kit/bytes.h"

namespace kit {

static void put_frame(ByteWriter& w, const SpriteFrame& f)
{
    w.i32(f.originx);
    w.i32(f.originy);
    w.i32(f.width);
    w.i32(f.height);
    w.bytes(f.pixels);
}

std::vector<uint8_t> Sprite::build() const
{
    // Width and height are settled separately; 0 means the largest over all entries, group members
    // included.
    int32_t mw = width, mh = height;
    for (const SpriteEntry& e : frames)
        for (const SpriteFrame& f : e.frames) {
            if (!width)
                mw = std::max(mw, f.width);
            if (!height)
                mh = std::max(mh, f.height);
        }
    ByteWriter w;
    w.fixed(ident, 4);
    w.i32(version);
    w.i32(type);
    w.f32(radius);
    w.i32(mw);
    w.i32(mh);
    w.i32(numframes.value_or(int32_t(frames.size())));
    w.f32(beamlength);
    w.i32(synctype);
    for (const SpriteEntry& e : frames) {
        w.i32(e.type);
        if (e.type == 0) {
            // An empty type 0 entry leaves just its type word.
            if (!e.frames.empty())
                put_frame(w, e.frames[0]);
            continue;
        }
        w.i32(e.count.value_or(int32_t(e.frames.size())));
        for (float f : e.intervals)
            w.f32(f);
        for (const SpriteFrame& f : e.frames)
            put_frame(w, f);
    }
    return w.data;
}

SpriteFrame sprite_frame(int w, int h, uint8_t first)
{
    SpriteFrame f;
    f.width = w;
    f.height = h;
    f.originx = -(w / 2);
    f.originy = h / 2;
    f.pixels.resize(size_t(w) * size_t(h));
    // The cast wraps: 16 by 16 pixels from first = 1 end on 0 (1 + 255 = 256).
    for (size_t i = 0; i < f.pixels.size(); i++)
        f.pixels[i] = uint8_t(first + i);
    return f;
}

Sprite sprite_single(int w, int h)
{
    Sprite s;
    SpriteEntry e;
    e.frames.push_back(sprite_frame(w, h));
    s.frames.push_back(e);
    return s;
}

} // namespace kit
