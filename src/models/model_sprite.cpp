// The sprite loader ("MXSP").
#include "models/model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model_load.h"
#include "render/render.h"

// ---- sprites -------------------------------------------------------------------

struct spritegroupcount_t {
    const char* name;
    int frames;
};

// Files whose stored group counts are replaced.
static constexpr spritegroupcount_t sprite_group_counts[] = {
    {"models/axplsn_1.spr", 6},  {"models/axplsn_2.spr", 14}, {"models/axplsn_5.spr", 5},
    {"models/biggy.spr", 20},    {"models/Bluexp3.spr", 6},   {"models/face.spr", 6},
    {"models/fboom.spr", 14},    {"models/firewal1.spr", 0},  {"models/firewal2.spr", 0},
    {"models/firewal3.spr", 0},  {"models/firewal4.spr", 0},  {"models/firewal5.spr", 0},
    {"models/flamestr.spr", 12}, {"models/muzzle1.spr", 8},   {"models/pow.spr", 6},
    {"models/xplsn_1.spr", 7},
};

// Consumes exactly one frame, a 16-byte header and then one byte per pixel, so the cursor is left
// at whatever follows it in the file.
static void Mod_LoadSpriteFrame(const char* name, cursor_t& c, spriteframe_t** slot)
{
    const byte* in = c.Take(16);
    int origin[2] = {ReadLong(in), ReadLong(in + 4)};
    int w = ReadLong(in + 8), h = ReadLong(in + 12);
    // Both sides are kept in 16-bit fields below, which sets the upper limit. Even in range, 32767
    // x 32767 pixels at two bytes each exceeds 31 bits, so the sizes are worked out in 64 bits.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767)
        Mod_BadFile("Mod_LoadSpriteFrame", "frame of %dx%d", w, h);
    if (r_pixbytes != 1 && r_pixbytes != 2)
        Sys_Error("%s: driver set invalid r_pixbytes: %d", "Mod_LoadSpriteFrame", r_pixbytes);
    const int64_t size = int64_t(w) * h;
    // The pixels are claimed from the file before any memory is taken, so a header promising more
    // pixels than the file holds is refused without an allocation.
    const byte* pixels = c.Take(size);

    auto* frame = static_cast<spriteframe_t*>(Mod_Alloc(int64_t(sizeof(spriteframe_t)) + size * r_pixbytes, name));
    *slot = frame;
    frame->width = int16_t(w);
    frame->height = int16_t(h);
    // The edges are offsets from the sprite's origin with up positive. A 32x48 frame with origin
    // (-16, 24) gets up 24, down -24, left -16 and right 16.
    frame->up = float(origin[1]);
    // wide sums: origins may lie anywhere in 32 bits
    frame->down = float(int64_t(origin[1]) - h);
    frame->left = float(origin[0]);
    frame->right = float(int64_t(w) + origin[0]);
    if (r_pixbytes == 1) {
        std::memcpy(frame->pixels, pixels, size_t(size));
    } else {
        // The file holds 8-bit palette indices, so a 16-bit display needs each one looked up, and
        // the output takes two bytes per pixel.
        for (int64_t i = 0; i < size; i++) {
            uint16_t colour = d_8to16table[pixels[i]];
            std::memcpy(frame->pixels + 2 * i, &colour, 2);
        }
    }
}

// Reads a count, then all the intervals, then all the frames. The stored count is consumed even
// when the table replaces it, which keeps the cursor in step. A listed count of 0 is accepted and
// gives a group without frames, while an unlisted file needs at least one.
static void Mod_LoadSpriteGroup(const char* name, cursor_t& c, void** slot)
{
    int n = c.Long();
    bool listed = false;
    for (const spritegroupcount_t& g : sprite_group_counts)
        if (!std::strcmp(name, g.name)) {
            n = g.frames;
            listed = true;
            break;
        }
    // the count is kept in 16 bits
    if ((n < 1 && !listed) || n > c.Left() / 4 || n > 32767)
        Mod_BadFile("Mod_LoadSpriteGroup", "frame group of %d frames", n);

    auto* group = static_cast<spritegroup_t*>(
        Mod_Alloc(int64_t(offsetof(spritegroup_t, frames)) + int64_t(n) * sizeof(spriteframe_t*), name));
    group->numframes = int16_t(n);
    *slot = group;
    group->intervals = static_cast<float*>(Mod_Alloc(int64_t(n) * sizeof(float), name));
    for (int i = 0; i < n; i++) {
        float v = c.Float();
        // Written as a negated test so that a NaN interval fails too.
        if (!(v > 0))
            Sys_Error("%s: interval <= 0: %s :numframes %i :i %i:pout %i", "Mod_LoadSpriteGroup", name, n, i,
                      COM_FloatToInt(v));
        group->intervals[i] = v;
    }
    for (int i = 0; i < n; i++)
        Mod_LoadSpriteFrame(name, c, &group->frames[i]);
}

// Reads a 36-byte header and then the frames in file order. The loaders called here do not return
// on a bad file, so the code after them can rely on complete data.
void Mod_LoadSpriteModel(model_t* mod, byte* buffer)
{
    cursor_t c{buffer, buffer + mod_filesize, "Mod_LoadSpriteModel"};
    const byte* hdr = c.Take(36);
    int version = ReadLong(hdr + 4);
    if (version != SPRITE_VERSION)
        Sys_Error("%s has wrong version number (%i should be %i)", mod->name, version, SPRITE_VERSION);
    int numframes = ReadLong(hdr + 24);
    if (numframes <= 0)
        Sys_Error("%s: Invalid # of frames: %d", "Mod_LoadSpriteModel", numframes);
    // Each frame starts with a 4-byte type, so the bytes left bound the count before it sizes an
    // allocation. The count must also fit the 16-bit field.
    if (numframes > 32767 || numframes > c.Left() / 4)
        Mod_BadFile("Mod_LoadSpriteModel", "%d frames", numframes);

    auto* psprite = static_cast<sprite_t*>(
        Mod_Alloc(int64_t(offsetof(sprite_t, frames)) + int64_t(numframes) * sizeof(spriteframedesc_t), mod->name));
    mod->cache.data = psprite;
    psprite->type = int16_t(ReadLong(hdr + 8));
    psprite->maxwidth = int16_t(ReadLong(hdr + 16));
    psprite->maxheight = int16_t(ReadLong(hdr + 20));
    psprite->beamlength = ReadFloat(hdr + 28);
    psprite->numframes = int16_t(numframes);
    mod->synctype = ReadLong(hdr + 32);

    // The bounds are centred on the origin and use whole halves: a maxwidth of 33 gives -16 to 16.
    int w = psprite->maxwidth / 2, h = psprite->maxheight / 2;
    mod->mins[0] = mod->mins[1] = float(-w);
    mod->mins[2] = float(-h);
    mod->maxs[0] = mod->maxs[1] = float(w);
    mod->maxs[2] = float(h);

    mod->numframes = numframes;
    mod->flags = 0;
    for (int i = 0; i < numframes; i++) {
        // Type 0 is a single frame and any other value is a group. The same pointer field holds
        // either, so the stored type is what tells later readers how to interpret it.
        psprite->frames[i].type = c.Long();
        if (!psprite->frames[i].type)
            Mod_LoadSpriteFrame(mod->name, c, reinterpret_cast<spriteframe_t**>(&psprite->frames[i].frame));
        else
            Mod_LoadSpriteGroup(mod->name, c, &psprite->frames[i].frame);
    }
    mod->type = mod_sprite;
}
