/*
 * Builds a texture file as a 64-byte header followed by the stored pixels.
 */
#include "kit/wal.h"

#include "kit/bytes.h"

namespace kit {

std::vector<uint8_t> mip_pixels(int w, int h, uint8_t colour)
{
    // The levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the base; 16 by 16 gives 340 bytes.
    return std::vector<uint8_t>(size_t(w) * size_t(h) / 64 * 85, colour);
}

std::vector<uint8_t> Wal::build() const
{
    ByteWriter w;
    w.fixed(ident, 4);
    w.i32(version);
    w.fixed(name, 16);
    w.zeros(16);
    w.i32(width);
    w.i32(height);
    std::array<int32_t, 4> ofs{};
    int32_t at = 64, size = width * height;
    // A 16 by 16 texture gets the offsets 64, 320, 384 and 400.
    for (int i = 0; i < 4; i++, size /= 4) {
        ofs[i] = at;
        at += size;
    }
    for (int32_t o : offsets.value_or(ofs))
        w.i32(o);
    w.bytes(pixels);
    return w.data;
}

Wal wal_texture(const std::string& name, int w, int h, uint8_t colour)
{
    Wal t;
    t.name = name;
    t.width = w;
    t.height = h;
    t.pixels = mip_pixels(w, h, colour);
    return t;
}

} // namespace kit
