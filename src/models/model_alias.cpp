// The alias-model loaders ("MXPO" and "BKPO").
#include "models/model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model_load.h"

// ---- alias models --------------------------------------------------------------

static float aliasmins[3], aliasmaxs[3];
// References inside the model are byte distances from alias_base, which is what lets the finished
// region be copied to another address in one piece. Both pointers are set anew for each model and
// mean nothing once the loader has given the hunk memory back.
static byte* alias_base;  // start of the region being built
static byte* alias_end;   // end of its last block

// Takes one more hunk block and stretches the region to its end. Whatever the hunk leaves between
// two blocks lies inside the region and is copied along with it, so nothing unrelated should be
// allocated on the low hunk while a model is being built.
static void* Alias_Alloc(int64_t size)
{
    byte* p = static_cast<byte*>(Mod_Alloc(size, loadname));
    if (p + size > alias_end)
        alias_end = p + size;
    return p;
}

// Valid only for pointers into the region and only after alias_base points at its first block. The
// aliasmodel_t, for example, is placed headsize bytes into that block, so its offset is headsize.
static int32_t Alias_Offset(const void* p)
{
    return int32_t(static_cast<const byte*>(p) - alias_base);
}

// Used for box corners only: the fourth stored byte is ignored and written as 0, whereas
// Mod_LoadAliasVerts keeps it as a real normal index.
static void Alias_Vert(aliasvert_t* out, const byte* in)
{
    out->v[0] = in[0];
    out->v[1] = in[1];
    out->v[2] = in[2];
    out->lightnormalindex = 0;
}

// Bytes after each skin: the rasteriser's rounding may step one row and a
// texel past a skin coordinate at the skin's far edge.
static int64_t alias_skinpad;

// Copies one skin and reports its place as an offset through the skin pointer. The pixels are
// stored without a header, so the cursor then stands at the next skin's type or at the next
// picture of the same group.
static void Mod_LoadAliasSkin(cursor_t& c, int32_t* skin, int64_t skinsize)
{
    const byte* in = c.Take(skinsize);
    byte* out = static_cast<byte*>(Alias_Alloc(skinsize + alias_skinpad));
    std::memcpy(out, in, size_t(skinsize));
    // The pad is cleared so that a read running past the last row gives 0 instead of leftover
    // memory.
    std::memset(out + skinsize, 0, size_t(alias_skinpad));
    *skin = Alias_Offset(out);
}

// The file holds the count, then all the intervals, then all the pictures. The intervals therefore
// have to be read in a loop of their own before the first picture is taken.
static void Mod_LoadAliasSkinGroup(cursor_t& c, int32_t* skin, int64_t skinsize)
{
    // Each skin of the group needs at least its 4-byte interval, so with 100 bytes left a count
    // above 25 cannot be true. The test also keeps a wild count from turning into a huge
    // allocation.
    int n = c.Long();
    if (n < 1 || n > c.Left() / 4)
        Mod_BadFile("Mod_LoadAliasSkinGroup", "skin group of %d skins", n);
    auto* group = static_cast<aliasskingroup_t*>(
        Alias_Alloc(int64_t(offsetof(aliasskingroup_t, skindescs)) + int64_t(n) * sizeof(aliasskindesc_t)));
    group->numskins = n;
    *skin = Alias_Offset(group);
    float* intervals = static_cast<float*>(Alias_Alloc(int64_t(n) * sizeof(float)));
    group->intervals = Alias_Offset(intervals);
    for (int i = 0; i < n; i++) {
        intervals[i] = c.Float();
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(intervals[i] > 0))
            Sys_Error("%s: interval <= 0", "Mod_LoadAliasSkinGroup");
    }
    for (int i = 0; i < n; i++)
        Mod_LoadAliasSkin(c, &group->skindescs[i].skin, skinsize);
}

// A frame's stored box grows to hold its vertices: the renderer draws a model
// whose box lies inside the view without clipping.
static void Alias_WidenBox(aliasvert_t* bmin, aliasvert_t* bmax, const aliasvert_t* verts, int n)
{
    // The comparison is made in the packed byte coordinates that box and vertices share, before
    // any scaling. The box is never shrunk, only moved outward on the axes where a vertex exceeds
    // it.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 3; j++) {
            if (verts[i].v[j] < bmin->v[j])
                bmin->v[j] = verts[i].v[j];
            if (verts[i].v[j] > bmax->v[j])
                bmax->v[j] = verts[i].v[j];
        }
}

// Copies one pose of numverts packed vertices and, in the same pass, grows aliasmins and aliasmaxs
// in model units. Those two run across every pose of the model, so they must be reset once before
// the first frame and not between frames.
static void Mod_LoadAliasVerts(cursor_t& c, int32_t* frame, const aliasmodel_t* pmodel)
{
    const byte* in = c.Take(int64_t(pmodel->numverts) * 4);
    auto* out = static_cast<aliasvert_t*>(Alias_Alloc(int64_t(pmodel->numverts) * sizeof(aliasvert_t)));
    *frame = Alias_Offset(out);
    for (int i = 0; i < pmodel->numverts; i++, in += 4) {
        std::memcpy(out[i].v, in, 3);
        out[i].lightnormalindex = in[3];
        // The index selects one of 162 normals, so 161 is the highest accepted.
        if (in[3] >= NUMVERTEXNORMALS)
            Mod_BadFile(c.func, "vertex %d has normal %d of %d", i, in[3], NUMVERTEXNORMALS);
        for (int j = 0; j < 3; j++) {
            // Unpacks a byte coordinate: with a scale of 0.5 and an origin of -10, a stored 40
            // becomes 0.5 * 40 - 10 = 10.
            float v = pmodel->scale[j] * in[j] + pmodel->scale_origin[j];
            if (v < aliasmins[j])
                aliasmins[j] = v;
            if (v > aliasmaxs[j])
                aliasmaxs[j] = v;
        }
    }
}

// The caller has already read the frame type. What remains is 24 bytes (two 4-byte box corners and
// a 16-byte name) followed by the vertices.
static void Mod_LoadAliasFrame(cursor_t& c, aliasframedesc_t* desc, const aliasmodel_t* pmodel)
{
    const byte* in = c.Take(24);
    Alias_Vert(&desc->bboxmin, in);
    Alias_Vert(&desc->bboxmax, in + 4);
    std::memcpy(desc->name, in + 8, sizeof(desc->name));
    Mod_LoadAliasVerts(c, &desc->frame, pmodel);
    // desc->frame is an offset by now, so alias_base is added to reach the vertices again. This
    // has to follow Mod_LoadAliasVerts, which fills it in.
    Alias_WidenBox(&desc->bboxmin, &desc->bboxmax, reinterpret_cast<aliasvert_t*>(alias_base + desc->frame),
                   pmodel->numverts);
}

// The file order is count, group box, all intervals, then the frames, each with its own 24-byte
// head and vertices. The descriptor's frame field ends up naming the aliasgroup_t and not a vertex
// array, and a nonzero type tells the reader so.
static void Mod_LoadAliasGroup(cursor_t& c, aliasframedesc_t* desc, const aliasmodel_t* pmodel)
{
    int n = c.Long();
    if (n < 1 || n > c.Left() / 4)
        Mod_BadFile("Mod_LoadAliasGroup", "frame group of %d frames", n);
    auto* group = static_cast<aliasgroup_t*>(
        Alias_Alloc(int64_t(offsetof(aliasgroup_t, frames)) + int64_t(n) * sizeof(aliasgroupframedesc_t)));
    group->numframes = n;
    const byte* bounds = c.Take(8);
    Alias_Vert(&desc->bboxmin, bounds);
    Alias_Vert(&desc->bboxmax, bounds + 4);
    desc->frame = Alias_Offset(group);

    float* intervals = static_cast<float*>(Alias_Alloc(int64_t(n) * sizeof(float)));
    group->intervals = Alias_Offset(intervals);
    for (int i = 0; i < n; i++) {
        intervals[i] = c.Float();
        if (!(intervals[i] > 0))
            Sys_Error("%s: interval <= 0", "Mod_LoadAliasGroup");
    }
    for (int i = 0; i < n; i++) {
        const byte* in = c.Take(24);
        // Every frame overwrites the same field, so the descriptor keeps the name of the group's
        // last frame.
        std::memcpy(desc->name, in + 8, sizeof(desc->name));
        Alias_Vert(&group->frames[i].bboxmin, in);
        Alias_Vert(&group->frames[i].bboxmax, in + 4);
        Mod_LoadAliasVerts(c, &group->frames[i].frame, pmodel);
        const auto* verts = reinterpret_cast<aliasvert_t*>(alias_base + group->frames[i].frame);
        Alias_WidenBox(&group->frames[i].bboxmin, &group->frames[i].bboxmax, verts, pmodel->numverts);
        // The vertices widen the frame's own box and the group's box, so the latter covers every
        // pose of the group.
        Alias_WidenBox(&desc->bboxmin, &desc->bboxmax, verts, pmodel->numverts);
    }
}

// Builds the model on the hunk, then moves it to the cache. The first block has a size known from
// the header; skins and poses are appended as they are read. mod->type becomes mod_alias only near
// the end, so a file refused on the way does not change the slot's type.
void Mod_LoadAliasModel(model_t* mod, byte* buffer, bool newformat)
{
    const char* func = newformat ? "Mod_LoadAliasModelNew" : "Mod_LoadAliasModel";
    cursor_t c{buffer, buffer + mod_filesize, func};
    const int mark = Hunk_LowMark();

    // The new format's header is 4 bytes longer, for the separate count of skin coordinates at
    // offset 84.
    const byte* hdr = c.Take(newformat ? 88 : 84);
    int version = ReadLong(hdr + 4);
    int expected = newformat ? ALIAS_NEWVERSION : ALIAS_VERSION;
    if (version != expected)
        Sys_Error("%s has wrong version number (%i should be %i)", mod->name, version, expected);

    aliasmodel_t m{};
    for (int i = 0; i < 3; i++) {
        m.scale[i] = ReadFloat(hdr + 8 + 4 * i);
        m.scale_origin[i] = ReadFloat(hdr + 20 + 4 * i);
        m.eyeposition[i] = ReadFloat(hdr + 36 + 4 * i);
    }
    m.boundingradius = ReadFloat(hdr + 32);
    m.numskins = ReadLong(hdr + 48);
    m.skinwidth = ReadLong(hdr + 52);
    m.skinheight = ReadLong(hdr + 56);
    m.numverts = ReadLong(hdr + 60);
    m.numtris = ReadLong(hdr + 64);
    m.numframes = ReadLong(hdr + 68);
    int synctype = ReadLong(hdr + 72);
    int flags = ReadLong(hdr + 76);
    float size = ReadFloat(hdr + 80);
    // In the old format each vertex has exactly one skin coordinate, so the two counts are equal.
    m.num_st_verts = newformat ? ReadLong(hdr + 84) : m.numverts;

    mod->flags = flags;
    if (m.skinheight > MAX_SKIN_HEIGHT)
        Sys_Error("model %s has a skin taller than %d", mod->name, MAX_SKIN_HEIGHT);
    if (m.numverts <= 0)
        Sys_Error("model %s has no vertices", mod->name);
    if (newformat && m.num_st_verts <= 0)
        Sys_Error("model %s has no ST vertices", mod->name);
    if (m.numverts > MAXALIASVERTS)
        Sys_Error("model %s has too many vertices", mod->name);
    if (m.numtris <= 0)
        Sys_Error("model %s has no triangles", mod->name);
    m.size = float(size * (1.0 / 11.0));
    mod->synctype = synctype;
    mod->numframes = m.numframes;
    if (m.skinwidth & 3)
        Sys_Error("%s: skinwidth not multiple of 4", func);
    if (m.skinwidth <= 0 || m.skinheight <= 0 || m.skinwidth > MAX_TEXTURE_SIZE)
        Mod_BadFile(func, "skin of %dx%d", m.skinwidth, m.skinheight);
    if (m.numskins <= 0)
        Sys_Error("%s: Invalid # of skins: %d", func, m.numskins);
    if (m.numframes <= 0)
        Sys_Error("%s: Invalid # of frames: %d", func, m.numframes);
    // each record takes at least this many bytes of the file, so the blocks stay small
    if (m.num_st_verts > c.Left() / 12 || m.numtris > c.Left() / 16 || m.numframes > c.Left() / 28 ||
        m.numskins > c.Left() / 4)
        Mod_BadFile(func, "file is truncated");

    alias_base = nullptr;
    alias_end = nullptr;
    // aliasheader_t already declares one frame, so the size is counted from the offset of frames
    // and not from sizeof. Ten frames of 32 bytes after a 16-byte start give 336.
    const int64_t headsize = int64_t(offsetof(aliasheader_t, frames)) + int64_t(m.numframes) * sizeof(aliasframedesc_t);
    // Layout of the first block: header with its frames, aliasmodel_t, skin coordinates,
    // triangles. The st and tris pointers below are computed from this same order, so a change
    // here must be made there too.
    const int64_t first = headsize + int64_t(sizeof(aliasmodel_t)) + int64_t(m.num_st_verts) * sizeof(stvert_t) +
                          int64_t(m.numtris) * sizeof(triangle_t);
    alias_base = static_cast<byte*>(Mod_Alloc(first, loadname));
    alias_end = alias_base + first;
    auto* pheader = reinterpret_cast<aliasheader_t*>(alias_base);
    auto* pmodel = reinterpret_cast<aliasmodel_t*>(alias_base + headsize);
    *pmodel = m;
    pheader->model = Alias_Offset(pmodel);

    // skins
    const int64_t skinsize = int64_t(m.skinwidth) * m.skinheight;
    // One row and four texels: a skin 256 wide gets 260 extra bytes.
    alias_skinpad = int64_t(m.skinwidth) + 4;
    // The descriptors form one array so that a skin number can index it; the pixels follow in
    // blocks of their own.
    auto* skins = static_cast<aliasskindesc_t*>(Alias_Alloc(int64_t(m.numskins) * sizeof(aliasskindesc_t)));
    pheader->skindesc = Alias_Offset(skins);
    for (int i = 0; i < m.numskins; i++) {
        int type = c.Long();
        // one value for groups, which is the one the renderer tests
        skins[i].type = type ? ALIAS_SKIN_GROUP : ALIAS_SKIN_SINGLE;
        if (!type)
            Mod_LoadAliasSkin(c, &skins[i].skin, skinsize);
        else
            Mod_LoadAliasSkinGroup(c, &skins[i].skin, skinsize);
    }

    // skin coordinates
    auto* st = reinterpret_cast<stvert_t*>(alias_base + headsize + sizeof(aliasmodel_t));
    pheader->stverts = Alias_Offset(st);
    const byte* in = c.Take(int64_t(m.num_st_verts) * 12);
    // Keeps the coordinates as read for the range check at the end. The shifted copies would not
    // do, as the shift drops the upper 16 bits and 65536 would look like 0.
    std::vector<std::pair<int, int>> straw(static_cast<size_t>(m.num_st_verts));
    for (int i = 0; i < m.num_st_verts; i++, in += 12) {
        st[i].onseam = ReadLong(in);
        const int s = ReadLong(in + 4), t = ReadLong(in + 8);
        straw[i] = {s, t};
        // Converts to 16.16 fixed point, so 3 becomes 196608. The shift is done unsigned because
        // shifting a negative or large signed value is not well defined in every language version.
        st[i].s = int32_t(uint32_t(s) << 16);
        st[i].t = int32_t(uint32_t(t) << 16);
    }

    // triangles
    auto* tris = reinterpret_cast<triangle_t*>(st + m.num_st_verts);
    pheader->triangles = Alias_Offset(tris);
    in = c.Take(int64_t(m.numtris) * 16);
    for (int i = 0; i < m.numtris; i++, in += 16) {
        tris[i].facesfront = ReadLong(in);
        for (int j = 0; j < 3; j++) {
            // Both formats use 16 bytes per triangle. The old one stores three 32-bit vertex
            // numbers; the new one stores three 16-bit vertex numbers and then three 16-bit skin
            // coordinate numbers.
            int v = newformat ? ReadUShort(in + 4 + 2 * j) : ReadLong(in + 4 + 4 * j);
            int s = newformat ? ReadUShort(in + 10 + 2 * j) : v;
            if (v < 0 || v >= m.numverts)
                Mod_BadFile(func, "triangle %d has vertex %d of %d", i, v, m.numverts);
            // No test for a negative s is needed: it is either an unsigned 16-bit value or the v
            // that was just checked.
            if (s >= m.num_st_verts)
                Mod_BadFile(func, "triangle %d has skin coordinate %d of %d", i, s, m.num_st_verts);
            tris[i].vertindex[j] = uint16_t(v);
            tris[i].stindex[j] = uint16_t(s);
        }
    }

    // frames
    for (int i = 0; i < 3; i++) {
        // The bounds start inside out so that the first vertex replaces them.
        aliasmins[i] = 32768;
        aliasmaxs[i] = -32768;
    }
    for (int i = 0; i < m.numframes; i++) {
        aliasframedesc_t* desc = &pheader->frames[i];
        desc->type = c.Long();
        if (!desc->type)
            Mod_LoadAliasFrame(c, desc, pmodel);
        else
            Mod_LoadAliasGroup(c, desc, pmodel);
    }

    // The drawers address the skin with the skin vertices (checked once the
    // whole file is known to be there): a back-side seam vertex samples half
    // a width further right.
    for (int i = 0; i < m.num_st_verts; i++) {
        const auto [s, t] = straw[static_cast<size_t>(i)];
        // With a skin 256 wide, a seam vertex at s = 128 reaches 256 and passes, while one at 129
        // is refused. A vertex off the seam may go up to 256 itself.
        const int reach = s + (st[i].onseam ? m.skinwidth >> 1 : 0);
        if (s < 0 || t < 0 || reach > m.skinwidth || t > m.skinheight)
            Mod_BadFile(func, "skin vertex %d at (%d, %d) is outside the %dx%d skin", i, s, t, m.skinwidth,
                        m.skinheight);
    }

    mod->type = mod_alias;
    std::memcpy(mod->mins, aliasmins, sizeof(mod->mins));
    std::memcpy(mod->maxs, aliasmaxs, sizeof(mod->maxs));

    // one move of the whole region into the cache; every offset stays valid
    const int total = int(alias_end - alias_base);
    Cache_Alloc(&mod->cache, total, mod->name);
    if (!mod->cache.data)
        return;
    // The copy has to come before the hunk is released, since the region being copied lies above
    // that mark.
    std::memcpy(mod->cache.data, alias_base, size_t(total));
    Hunk_FreeToLowMark(mark);
}
