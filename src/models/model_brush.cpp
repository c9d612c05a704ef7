// The map loader (version 29): the lumps, the textures, the trees and the
// leaf and visibility queries.
#include "models/model.h"

#include <algorithm>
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

// ---- map lumps ---------------------------------------------------------------

enum : int {
    // The order is that of the file header: lump k has its offset and length in the 8 bytes at 4 +
    // 8 * k. Moving a name here would make the loaders read the wrong lump.
    LUMP_ENTITIES, LUMP_PLANES, LUMP_TEXTURES, LUMP_VERTEXES, LUMP_VISIBILITY,
    LUMP_NODES, LUMP_TEXINFO, LUMP_FACES, LUMP_LIGHTING, LUMP_CLIPNODES,
    LUMP_LEAFS, LUMP_MARKSURFACES, LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS,
    HEADER_LUMPS
};

// The version number and 15 pairs of offset and length: 4 + 8 * 15 = 124 bytes.
constexpr int BSP_HEADER_SIZE = 4 + 8 * HEADER_LUMPS;

struct lump_t {
    int fileofs, filelen;
};

// Filled and range-checked by Mod_LoadBrushModel before the first loader runs. It describes the
// map being loaded, and some steps look ahead in it: the faces read the light lump's length and
// the tree check reads the models lump.
static lump_t mod_lumps[HEADER_LUMPS];

// Points into the file buffer, so whatever must outlive the load has to be copied. For an empty
// lump the offset was set to 0 and the result is the start of the file, which callers must not
// read as records.
static const byte* LumpData(int lump)
{
    return mod_base + mod_lumps[lump].fileofs;
}

// Whole records of a lump; a length that is not a multiple is the format's own error.
static int LumpCount(int lump, int recsize, const char* step)
{
    // A vertex lump of 30 bytes with 12-byte records leaves a remainder of 6 and ends the program
    // instead of dropping the partial record.
    if (mod_lumps[lump].filelen % recsize)
        Sys_Error("%s: funny lump size in %s", step, loadmodel->name);
    return mod_lumps[lump].filelen / recsize;
}

// Runs first because Mod_LoadEdges checks its vertex numbers against numvertexes.
static void Mod_LoadVertexes()
{
    int count = LumpCount(LUMP_VERTEXES, 12, "Mod_LoadVertexes");
    const byte* in = LumpData(LUMP_VERTEXES);
    vertex_t* out = static_cast<vertex_t*>(Mod_Alloc(int64_t(count) * sizeof(vertex_t), "vertexes"));
    loadmodel->vertexes = out;
    loadmodel->numvertexes = count;
    for (int i = 0; i < count; i++, in += 12, out++)
        for (int j = 0; j < 3; j++)
            out->position[j] = ReadFloat(in + 4 * j);
}

// Each stored edge is two unsigned 16-bit vertex numbers. The spare edge is not counted in
// numedges, so the checks on edge numbers do not accept it.
static void Mod_LoadEdges()
{
    int count = LumpCount(LUMP_EDGES, 4, "Mod_LoadEdges");
    const byte* in = LumpData(LUMP_EDGES);
    // one spare edge for the renderer
    mod_edge_t* out = static_cast<mod_edge_t*>(Mod_Alloc((int64_t(count) + 1) * sizeof(mod_edge_t), "edges"));
    loadmodel->edges = out;
    loadmodel->numedges = count;
    for (int i = 0; i < count; i++, in += 4, out++) {
        for (int j = 0; j < 2; j++) {
            out->vertices[j] = ReadUShort(in + 2 * j);
            if (out->vertices[j] >= loadmodel->numvertexes)
                Mod_BadFile("Mod_LoadEdges", "edge %d has vertex %d of %d", i, out->vertices[j],
                            loadmodel->numvertexes);
        }
    }
}

static void Mod_LoadSurfedges()
{
    int count = LumpCount(LUMP_SURFEDGES, 4, "Mod_LoadSurfedges");
    const byte* in = LumpData(LUMP_SURFEDGES);
    int32_t* out = static_cast<int32_t*>(Mod_Alloc(int64_t(count) * sizeof(int32_t), "surfedges"));
    loadmodel->surfedges = out;
    loadmodel->numsurfedges = count;
    for (int i = 0; i < count; i++) {
        int32_t e = ReadLong(in + 4 * i);
        // A negative entry means the edge is walked backwards. With 10 edges the range is -9 to 9;
        // edge 0 can only be used forwards, since it has no negative form.
        if (e <= -loadmodel->numedges || e >= loadmodel->numedges)
            Mod_BadFile("Mod_LoadSurfedges", "surface edge %d names edge %d of %d", i, e, loadmodel->numedges);
        out[i] = e;
    }
}

// ---- textures ----------------------------------------------------------------

constexpr int MIPTEX_HEADER = 40;  // name, width, height, offsets of a stored texture
// The parts used here are the identifier at 0, the version at 4, the name at 8, the width at 40,
// the height at 44 and four mip offsets from 48. The pixels start at 64.
constexpr int WAL_HEADER = 64;

// Total size of four mip levels, each a quarter of the one before: 1 + 1/4 + 1/16 + 1/64 = 85/64.
// A 64x64 texture takes 4096 / 64 * 85 = 5440 bytes. The division is exact because the callers
// insist on sides that are multiples of 16.
static int64_t MipBytes(uint32_t w, uint32_t h)
{
    return int64_t(uint64_t(w) * h / 64 * 85);
}

// Offsets of the mip levels, as stored from `base`, each level inside `pixels` bytes.
static bool MipOffsetsFit(const int64_t stored[4], int64_t base, uint32_t w, uint32_t h, int64_t pixels)
{
    for (int i = 0; i < 4; i++) {
        int64_t at = stored[i] - base;
        // For 64x64, level 1 is 32x32 = 1024 bytes; stored at base + 4096 it ends at 5120 and fits
        // in 5440. The levels are checked one by one, with no demand on their order.
        int64_t size = int64_t(w >> i) * int64_t(h >> i);
        if (at < 0 || at + size > pixels)
            return false;
    }
    return true;
}

// Puts the record and its pixels in one block. The caller must have checked that the source holds
// MipBytes(w, h) bytes and that the offsets passed MipOffsetsFit, as nothing is checked again
// here.
static texture_t* Mod_NewTexture(const char* name16, uint32_t w, uint32_t h, const int64_t stored[4],
                                 int64_t base, const byte* pixels)
{
    int64_t bytes = MipBytes(w, h);
    texture_t* tx = static_cast<texture_t*>(Mod_Alloc(int64_t(sizeof(texture_t)) + bytes, "texture"));
    std::memcpy(tx->name, name16, sizeof(tx->name));
    tx->width = w;
    tx->height = h;
    // Stored offsets count from a file header of `base` bytes, while the ones in memory count from
    // a texture_t. A map texture's level 0 stored at 40 therefore ends up at sizeof(texture_t),
    // right behind the record.
    for (int i = 0; i < 4; i++)
        tx->offsets[i] = uint32_t(stored[i] - base + int64_t(sizeof(texture_t)));
    std::memcpy(tx + 1, pixels, size_t(bytes));
    return tx;
}

// The external replacement of a map texture, or NULL to use the map's own.
static texture_t* Mod_LoadExternalTexture(const char* name16)
{
    char path[64];
    // The precision stops at 16 characters because the name may lack a NUL. Index 9 is the first
    // character after "textures/", where the asterisk of a liquid name is turned into an
    // underscore for the file name.
    x_snprintf(path, sizeof(path), "textures/%.16s.wal", name16);
    if (path[9] == '*')
        path[9] = '_';

    // Taken before the file is read, so every refusal below can give back the file's block and
    // leave the hunk as it was. A bad replacement is never fatal: it is logged and the map's own
    // texture is used.
    int mark = Hunk_LowMark();
    const byte* wal = FS_LoadHunkFile(path);
    if (!wal)
        return nullptr;
    int64_t size = fs_filesize;

    bool bad = false;
    if (size < 4 || std::memcmp(wal, "VWAL", 4)) {
        CON_Printf(CON_TERMLOG, "%s: %s is not a valid WAL file\n", "Mod_LoadTextures", path);
        bad = true;
    }
    // Each field is read only when the file is long enough to hold it, so a very short file is
    // reported without reading past its end.
    if (size >= 8 && ReadLong(wal + 4) != 1) {
        CON_Printf(CON_TERMLOG, "%s: WAL file %s has unsupported version (%d)\n", "Mod_LoadTextures", path,
                   ReadLong(wal + 4));
        bad = true;
    }
    if (!bad && size < WAL_HEADER) {
        CON_Printf(CON_TERMLOG, "%s: WAL file %s is truncated\n", "Mod_LoadTextures", path);
        bad = true;
    }
    if (bad) {
        Hunk_FreeToLowMark(mark);
        return nullptr;
    }
    int32_t w = ReadLong(wal + 40), h = ReadLong(wal + 44);
    // A negative multiple of 16 passes this test and the size limit; the w <= 0 and h <= 0 tests
    // further down catch it, before the sizes are converted to unsigned.
    if (w % 16 || h % 16) {
        Hunk_FreeToLowMark(mark);
        CON_Printf(CON_TERMLOG, "Texture %s is not 16 aligned", path);
        return nullptr;
    }
    if (w > MAX_TEXTURE_SIZE || h > MAX_TEXTURE_SIZE) {
        Hunk_FreeToLowMark(mark);
        CON_Printf(CON_TERMLOG, "%s: WAL file %s is larger than %dx%d\n", "Mod_LoadTextures", path,
                   MAX_TEXTURE_SIZE, MAX_TEXTURE_SIZE);
        return nullptr;
    }
    int64_t stored[4];
    for (int i = 0; i < 4; i++)
        stored[i] = ReadLong(wal + 48 + 4 * i);
    if (w <= 0 || h <= 0 || WAL_HEADER + MipBytes(uint32_t(w), uint32_t(h)) > size ||
        !MipOffsetsFit(stored, WAL_HEADER, uint32_t(w), uint32_t(h), MipBytes(uint32_t(w), uint32_t(h)))) {
        Hunk_FreeToLowMark(mark);
        CON_Printf(CON_TERMLOG, "%s: WAL file %s is damaged\n", "Mod_LoadTextures", path);
        return nullptr;
    }
    // the file's own block stays below the texture until the level goes
    return Mod_NewTexture(reinterpret_cast<const char*>(wal + 8), uint32_t(w), uint32_t(h), stored, WAL_HEADER,
                          wal + WAL_HEADER);
}

// Makes the frame letter case-blind: 'b' gives 'B', while digits and other characters come back
// unchanged.
static int AnimFrameChar(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

// Links textures named "+", a frame character and a common rest into rings. Digits 0 to 9 form the
// main sequence and letters A to J the alternate one, so "+0lamp", "+1lamp" and "+alamp" are a
// main ring of two and an alternate ring of one.
static void Mod_LinkAnimations()
{
    model_t* m = loadmodel;
    for (int i = 0; i < m->numtextures; i++) {
        texture_t* tx = m->textures[i];
        // A set animnext means an earlier member already linked the whole group. Even a lone frame
        // gets one, pointing to itself. This relies on new texture records starting with a null
        // animnext.
        if (!tx || tx->name[0] != '+' || tx->animnext)
            continue;

        texture_t* anims[10] = {};
        texture_t* altanims[10] = {};
        int max = 0, altmax = 0;
        int c = AnimFrameChar(tx->name[1]);
        // max and altmax hold the highest frame seen plus one, so a first texture named with '3'
        // gives max = 4 and the lower slots must be filled by the search that follows.
        if (c >= '0' && c <= '9') {
            max = c - '0';
            anims[max++] = tx;
        } else if (c >= 'A' && c <= 'J') {
            altmax = c - 'A';
            altanims[altmax++] = tx;
        } else {
            Sys_Error("Bad animating texture %.16s", tx->name);
        }

        // Starting after i is enough, since an earlier texture with the same rest would have
        // linked this one. If two textures share a frame character, the later one takes the slot.
        for (int j = i + 1; j < m->numtextures; j++) {
            texture_t* tx2 = m->textures[j];
            if (!tx2 || tx2->name[0] != '+' || std::strncmp(tx2->name + 2, tx->name + 2, sizeof(tx->name) - 2))
                continue;
            int n = AnimFrameChar(tx2->name[1]);
            if (n >= '0' && n <= '9') {
                n -= '0';
                anims[n] = tx2;
                if (n + 1 > max)
                    max = n + 1;
            } else if (n >= 'A' && n <= 'J') {
                n -= 'A';
                altanims[n] = tx2;
                if (n + 1 > altmax)
                    altmax = n + 1;
            } else {
                Sys_Error("Bad animating texture %.16s", tx->name);
            }
        }

        // Frame j is shown for the steps from 2j up to 2j + 2. With three frames animtotal is 6
        // and frame 1 covers steps 2 and 3. The modulo closes the ring, and a gap in the numbering
        // is fatal because the ring would break there.
        for (int j = 0; j < max; j++) {
            texture_t* t = anims[j];
            if (!t)
                Sys_Error("Missing frame %i of %.16s", j, tx->name);
            t->animtotal = max * 2;
            t->animmin = j * 2;
            t->animmax = (j + 1) * 2;
            t->animnext = anims[(j + 1) % max];
            if (altmax)
                t->animalternate = altanims[0];
        }
        // The same linking for the letters. Each sequence points to frame 0 of the other, so a
        // switch to the alternate starts at its beginning.
        for (int j = 0; j < altmax; j++) {
            texture_t* t = altanims[j];
            if (!t)
                Sys_Error("Missing frame %i of %.16s", j, tx->name);
            t->animtotal = altmax * 2;
            t->animmin = j * 2;
            t->animmax = (j + 1) * 2;
            t->animnext = altanims[(j + 1) % altmax];
            if (max)
                t->animalternate = anims[0];
        }
    }
}

// The lump starts with a count and that many offsets, each counted from the lump's start. Every
// texture is checked against the lump's length before it is copied.
static void Mod_LoadTextures()
{
    const lump_t& l = mod_lumps[LUMP_TEXTURES];
    if (!l.filelen) {
        // A null texture array is the signal by which Mod_LoadTexinfo gives every mapping the
        // placeholder texture.
        loadmodel->textures = nullptr;
        return;
    }
    const byte* lump = LumpData(LUMP_TEXTURES);
    if (l.filelen < 4)
        Mod_BadFile("Mod_LoadTextures", "texture lump of %d bytes", l.filelen);
    int count = ReadLong(lump);
    if (count < 0 || 4 + 4 * int64_t(count) > l.filelen)
        Mod_BadFile("Mod_LoadTextures", "texture count %d does not fit its lump", count);

    loadmodel->numtextures = count;
    loadmodel->textures = static_cast<texture_t**>(Mod_Alloc(int64_t(count) * sizeof(texture_t*), "texture"));

    for (int i = 0; i < count; i++) {
        int32_t ofs = ReadLong(lump + 4 + 4 * i);
        // An offset of -1 marks a missing texture. Its slot stays null, which Mod_LinkAnimations
        // skips and Mod_LoadTexinfo replaces with the placeholder.
        if (ofs == -1)
            continue;
        if (ofs < 0 || int64_t(ofs) + MIPTEX_HEADER > l.filelen)
            Mod_BadFile("Mod_LoadTextures", "texture %d lies outside its lump", i);
        const byte* mt = lump + ofs;
        const char* name = reinterpret_cast<const char*>(mt);

        texture_t* tx = nullptr;
        // The replacement is looked up by the map's name. When there is none or it is refused, the
        // null result leads to the map's own pixels below.
        if (r_texture_external.integer)
            tx = Mod_LoadExternalTexture(name);
        if (!tx) {
            // Read as unsigned, so a negative size turns into a huge one and fails the limit. That
            // limit must come before the size arithmetic that follows.
            uint32_t w = uint32_t(ReadLong(mt + 16)), h = uint32_t(ReadLong(mt + 20));
            if (w & 15 || h & 15)
                Sys_Error("Texture %.16s is not 16 aligned", name);
            if (w > MAX_TEXTURE_SIZE || h > MAX_TEXTURE_SIZE)
                Mod_BadFile("Mod_LoadTextures", "texture %.16s (%ux%u) is larger than %dx%d", name, w, h,
                            MAX_TEXTURE_SIZE, MAX_TEXTURE_SIZE);
            int64_t stored[4];
            // Taken as unsigned as well: a stored -1 becomes 4294967295, far beyond the pixels,
            // and MipOffsetsFit refuses it.
            for (int j = 0; j < 4; j++)
                stored[j] = uint32_t(ReadLong(mt + 24 + 4 * j));
            int64_t pixels = MipBytes(w, h);
            if (!w || !h || int64_t(ofs) + MIPTEX_HEADER + pixels > l.filelen)
                Mod_BadFile("Mod_LoadTextures", "texture %.16s (%ux%u) does not fit its lump", name, w, h);
            if (!MipOffsetsFit(stored, MIPTEX_HEADER, w, h, pixels))
                Mod_BadFile("Mod_LoadTextures", "texture %.16s has bad mip offsets", name);
            tx = Mod_NewTexture(name, w, h, stored, MIPTEX_HEADER, mt + MIPTEX_HEADER);
        }
        loadmodel->textures[i] = tx;

        // The test uses the name stored in the map, even when the pixels came from a replacement
        // file. Only the area is compared, since any shape of at least 32768 pixels covers the
        // bytes that are read.
        if (!std::strncmp(name, "sky", 3)) {
            // the sky layers are read as 128 rows of 256 from mip level 0
            if (uint64_t(tx->width) * tx->height >= 256 * 128)
                R_InitSky(tx);
            else
                CON_Printf(CON_TERMLOG, "%s: sky texture %.16s is smaller than 256x128\n", "Mod_LoadTextures",
                           tx->name);
        }
    }
    // Done after the loop because the frames of one animation may stand anywhere in the lump.
    Mod_LinkAnimations();
}

// ---- the rest of the lumps ---------------------------------------------------

static void Mod_LoadLighting()
{
    // The light data is copied whole, and the faces later point into the copy. It must therefore
    // be loaded before Mod_LoadFaces, which adds its offsets to lightdata.
    int len = mod_lumps[LUMP_LIGHTING].filelen;
    if (!len) {
        loadmodel->lightdata = nullptr;
        return;
    }
    loadmodel->lightdata = static_cast<byte*>(Mod_Alloc(len, "light"));
    std::memcpy(loadmodel->lightdata, LumpData(LUMP_LIGHTING), size_t(len));
}

static void Mod_LoadVisibility()
{
    int len = mod_lumps[LUMP_VISIBILITY].filelen;
    // Stored even when it is 0: Mod_LoadLeafs uses it to tell that there are no rows, and
    // Mod_DecompressVis to find where the data ends.
    loadmodel->visdatasize = len;
    if (!len) {
        loadmodel->visdata = nullptr;
        return;
    }
    loadmodel->visdata = static_cast<byte*>(Mod_Alloc(len, "vis"));
    std::memcpy(loadmodel->visdata, LumpData(LUMP_VISIBILITY), size_t(len));
}

static void Mod_LoadEntities()
{
    int len = mod_lumps[LUMP_ENTITIES].filelen;
    if (!len) {
        loadmodel->entities = nullptr;
        return;
    }
    // one more byte, so text without a NUL still ends at the lump's end
    loadmodel->entities = static_cast<char*>(Mod_Alloc(int64_t(len) + 1, "entities"));
    std::memcpy(loadmodel->entities, LumpData(LUMP_ENTITIES), size_t(len));
    // Counts the lump's own bytes, without the extra one added for the terminator.
    entity_file_size = len;
}

static void Mod_LoadPlanes()
{
    int count = LumpCount(LUMP_PLANES, 20, "Mod_LoadPlanes");
    const byte* in = LumpData(LUMP_PLANES);
    // Room is taken for twice the stored planes, but numplanes counts only the stored ones, and
    // plane numbers are checked against that.
    plane_t* out = static_cast<plane_t*>(Mod_Alloc(int64_t(count) * 2 * sizeof(plane_t), "planes"));
    loadmodel->planes = out;
    loadmodel->numplanes = count;
    for (int i = 0; i < count; i++, in += 20, out++) {
        // One bit per axis with a negative normal component: a normal of (-0.6, 0, -0.8) gives 1 +
        // 4 = 5. Zero counts as not negative.
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out->normal[j] = ReadFloat(in + 4 * j);
            if (out->normal[j] < 0)
                bits |= 1 << j;
        }
        out->dist = ReadFloat(in + 12);
        out->type = byte(ReadLong(in + 16));
        out->signbits = byte(bits);
    }
}

static void Mod_LoadTexinfo()
{
    int count = LumpCount(LUMP_TEXINFO, 40, "Mod_LoadTexinfo");
    const byte* in = LumpData(LUMP_TEXINFO);
    texinfo_t* out = static_cast<texinfo_t*>(Mod_Alloc(int64_t(count) * sizeof(texinfo_t), "texture"));
    loadmodel->texinfo = out;
    loadmodel->numtexinfo = count;
    for (int i = 0; i < count; i++, in += 40, out++) {
        for (int j = 0; j < 8; j++)
            out->vecs[j / 4][j % 4] = ReadFloat(in + 4 * j);
        const float* s = out->vecs[0];
        const float* t = out->vecs[1];
        float l1 = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        float l2 = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        // The average length of the two texture axes is the number of texels per map unit. A
        // length of 1 gives mipadjust 1, 0.5 gives 2, 0.4 gives 3 and 0.25 gives 4, so a texture
        // stretched over a larger area gets a higher value.
        double len = (l1 + l2) * 0.5;
        if (len < 0.32)
            out->mipadjust = 4;
        else if (len < 0.49)
            out->mipadjust = 3;
        else if (len < 0.99)
            out->mipadjust = 2;
        else
            out->mipadjust = 1;

        int32_t miptex = ReadLong(in + 32);
        out->flags = ReadLong(in + 36);
        // With the placeholder the stored flags are dropped too. That clears TEX_SPECIAL, so the
        // faces using it do have their extents checked.
        if (!loadmodel->textures) {
            out->texture = r_notexture_mip;
            out->flags = 0;
        } else {
            if (miptex < 0 || miptex >= loadmodel->numtextures)
                Sys_Error("miptex >= loadmodel->numtextures");
            out->texture = loadmodel->textures[miptex];
            // Reached for a slot whose offset was -1. After this step every mapping holds a
            // texture unless the placeholder itself is null, a case Mod_LoadFaces allows for.
            if (!out->texture) {
                out->texture = r_notexture_mip;
                out->flags = 0;
            }
        }
    }
}

// Texture-space bounds of a face, in 16-texel units.
static void CalcSurfaceExtents(surface_t* s, int facenum)
{
    float mins[2] = {999999, 999999}, maxs[2] = {-99999, -99999};
    const texinfo_t* tex = s->texinfo;
    for (int i = 0; i < s->numedges; i++) {
        // A face lists its edges in walking order, and the vertex wanted is the one where the walk
        // enters the edge: the first for a forward edge, the second for a reversed one. The edge
        // range must have been checked by the caller.
        int e = loadmodel->surfedges[s->firstedge + i];
        const vertex_t* v = e >= 0 ? &loadmodel->vertexes[loadmodel->edges[e].vertices[0]]
                                   : &loadmodel->vertexes[loadmodel->edges[-e].vertices[1]];
        for (int j = 0; j < 2; j++) {
            float val = v->position[0] * tex->vecs[j][0] + v->position[1] * tex->vecs[j][1] +
                        v->position[2] * tex->vecs[j][2] + tex->vecs[j][3];
            // also refuses NaN, which no comparison below would catch
            if (!(std::fabs(val) < 1e8f))
                Mod_BadFile("Mod_LoadFaces", "face %d has texture coordinates out of range", facenum);
            if (val < mins[j])
                mins[j] = val;
            if (val > maxs[j])
                maxs[j] = val;
        }
    }
    for (int i = 0; i < 2; i++) {
        // Rounds outward to whole 16-texel steps. Coordinates from 5 to 70 give floor(0.31) = 0
        // and ceil(4.38) = 5, so texturemins is 0 and the extent is 80.
        int bmin = int(std::floor(mins[i] * (1.0f / 16)));
        int bmax = int(std::ceil(maxs[i] * (1.0f / 16)));
        s->texturemins[i] = int16_t(bmin * 16);
        int extent = (bmax - bmin) * 16;
        s->extents[i] = int16_t(extent);
        // Ordinary faces may span at most 256 texels on each axis. Special ones skip this and are
        // held only by the 16-bit limit that follows.
        if (!(tex->flags & TEX_SPECIAL) && extent > 256)
            Sys_Error("Bad surface extents");
        // Both results are kept in 16 bits. The extent is compared with the largest such value,
        // and the minimum is compared with its own narrowed copy, which differs if bits were lost.
        if (extent > 32767 || s->texturemins[i] != bmin * 16)
            Mod_BadFile("Mod_LoadFaces", "face %d has texture extents beyond 16 bits", facenum);
    }
}

// Needs surfedges, planes, mappings and light data in place, since a face stores pointers into
// them or is measured through them.
static void Mod_LoadFaces()
{
    int count = LumpCount(LUMP_FACES, 20, "Mod_LoadFaces");
    const byte* in = LumpData(LUMP_FACES);
    surface_t* out = static_cast<surface_t*>(Mod_Alloc(int64_t(count) * sizeof(surface_t), "faces"));
    loadmodel->surfaces = out;
    loadmodel->numsurfaces = count;
    const int lightlen = mod_lumps[LUMP_LIGHTING].filelen;

    for (int i = 0; i < count; i++, in += 20, out++) {
        // The number is a signed 16-bit value, so a plane above 32767 appears negative and is
        // refused.
        int planenum = ReadShort(in);
        int side = ReadShort(in + 2);
        out->firstedge = ReadLong(in + 4);
        out->numedges = ReadShort(in + 8);
        int texnum = ReadShort(in + 10);
        std::memcpy(out->styles, in + 12, 4);
        int32_t lightofs = ReadLong(in + 16);

        if (planenum < 0 || planenum >= loadmodel->numplanes)
            Mod_BadFile("Mod_LoadFaces", "face %d has plane %d of %d", i, planenum, loadmodel->numplanes);
        if (texnum < 0 || texnum >= loadmodel->numtexinfo)
            Mod_BadFile("Mod_LoadFaces", "face %d has texture mapping %d of %d", i, texnum, loadmodel->numtexinfo);
        // A face needs three edges to enclose an area. The sum is made in 64 bits because a
        // firstedge close to the 32-bit limit would overflow and pass.
        if (out->numedges < 3 || out->firstedge < 0 ||
            int64_t(out->firstedge) + out->numedges > loadmodel->numsurfedges)
            Mod_BadFile("Mod_LoadFaces", "face %d has edges %d..%lld of %d", i, out->firstedge,
                        static_cast<long long>(out->firstedge) + out->numedges - 1, loadmodel->numsurfedges);

        out->flags = side ? SURF_PLANEBACK : 0;
        out->plane = loadmodel->planes + planenum;
        out->texinfo = loadmodel->texinfo + texnum;

        // Uses the edge range and the texinfo pointer, so it has to come after both are checked
        // and set. The liquid case below then overrides its result.
        CalcSurfaceExtents(out, i);

        const texture_t* tx = out->texinfo->texture;
        const char* name = tx ? tx->name : "";
        // The kind of surface follows from the texture name alone: "sky" at the start, "*BLACK" at
        // the start, or any other name beginning with an asterisk, which is a liquid. The
        // comparison with "sky" and "*BLACK" is case-sensitive.
        if (!std::strncmp(name, "sky", 3)) {
            out->flags |= SURF_DRAWSKY | SURF_DRAWTILED;
        } else if (name[0] == '*') {
            if (!std::strncmp(name, "*BLACK", 6)) {
                out->flags |= SURF_DRAWBLACK | SURF_DRAWTILED;
            } else {
                out->flags |= SURF_DRAWTURB | SURF_DRAWTILED;
                // Liquids get one fixed square of 16384 texels from -8192 to 8192 in place of
                // their measured size.
                for (int j = 0; j < 2; j++) {
                    out->extents[j] = 16384;
                    out->texturemins[j] = -8192;
                }
                if (!strncasecmp(name, "*ktex078", 8) || !strncasecmp(name, "*lowlight", 9))
                    out->flags |= SURF_TRANSLUCENT;
            }
        }

        if (lightofs == -1) {
            out->samples = nullptr;
        } else {
            if (lightofs < 0 || lightofs >= lightlen)
                Mod_BadFile("Mod_LoadFaces", "face %d has light offset %d of %d", i, lightofs, lightlen);
            if (!(out->flags & SURF_DRAWTILED)) {
                // Counts the light styles in use, which end at the first 255. The face has one
                // light sample per 16 texels, edges included: extents of 80 by 48 give 6 * 4 = 24
                // bytes per style, so two styles need 48 bytes from lightofs on.
                int maps = 0;
                while (maps < 4 && out->styles[maps] != 255)
                    maps++;
                int64_t size = int64_t((out->extents[0] >> 4) + 1) * ((out->extents[1] >> 4) + 1);
                if (lightofs + size * maps > lightlen)
                    Mod_BadFile("Mod_LoadFaces", "face %d has lightmaps past the light data", i);
            }
            out->samples = loadmodel->lightdata + lightofs;
        }
    }
}

// A list of surface pointers that the leaves cut into ranges. It has to come after the faces and
// before the leaves.
static void Mod_LoadMarksurfaces()
{
    int count = LumpCount(LUMP_MARKSURFACES, 2, "Mod_LoadMarksurfaces");
    const byte* in = LumpData(LUMP_MARKSURFACES);
    surface_t** out = static_cast<surface_t**>(Mod_Alloc(int64_t(count) * sizeof(surface_t*), "marksurfaces"));
    loadmodel->marksurfaces = out;
    loadmodel->nummarksurfaces = count;
    for (int i = 0; i < count; i++) {
        // Stored as signed 16-bit numbers, so anything above 32767 reads as negative and ends in
        // the fatal error.
        int j = ReadShort(in + 2 * i);
        if (j < 0 || j >= loadmodel->numsurfaces)
            Sys_Error("%s: bad surface number", "Mod_LoadMarksurfaces");
        out[i] = loadmodel->surfaces + j;
    }
}

static void Mod_LoadLeafs()
{
    int count = LumpCount(LUMP_LEAFS, 28, "Mod_LoadLeafs");
    // The upper limit keeps a visibility row within the 1024 bytes of the decompression buffer. At
    // least one leaf is needed because the first is the special one that Mod_LeafPVS compares
    // with.
    if (count < 1 || count > MAX_MAP_LEAFS)
        Mod_BadFile("Mod_LoadLeafs", "%d leafs (1 to %d)", count, MAX_MAP_LEAFS);
    const byte* in = LumpData(LUMP_LEAFS);
    leaf_t* out = static_cast<leaf_t*>(Mod_Alloc(int64_t(count) * sizeof(leaf_t), "leafs"));
    loadmodel->leafs = out;
    loadmodel->numleafs = count;
    for (int i = 0; i < count; i++, in += 28, out++) {
        out->contents = ReadLong(in);
        // a leaf is told from a node by its negative contents; hull 0 keeps them in 16 bits
        if (out->contents >= 0 || out->contents < -32768)
            Mod_BadFile("Mod_LoadLeafs", "leaf %d has contents %d", i, out->contents);
        int32_t visofs = ReadLong(in + 4);
        for (int j = 0; j < 6; j++)
            out->minmaxs[j] = ReadShort(in + 8 + 2 * j);
        // Both values are unsigned 16-bit, so their sum cannot overflow an int. An empty range may
        // start right at the end of the list.
        int first = ReadUShort(in + 20);
        int num = ReadUShort(in + 22);
        if (first + num > loadmodel->nummarksurfaces)
            Mod_BadFile("Mod_LoadLeafs", "leaf %d has mark surfaces %d..%d of %d", i, first, first + num - 1,
                        loadmodel->nummarksurfaces);
        out->firstmarksurface = loadmodel->marksurfaces + first;
        out->nummarksurfaces = num;
        // Without visibility data no offset names a row: tools store 0 or -1.
        if (visofs == -1 || !loadmodel->visdatasize) {
            out->visrow = nullptr;
        } else {
            if (visofs < 0 || visofs >= loadmodel->visdatasize)
                Mod_BadFile("Mod_LoadLeafs", "leaf %d has visibility offset %d of %d", i, visofs,
                            loadmodel->visdatasize);
            out->visrow = loadmodel->visdata + visofs;
        }
        out->efrags = nullptr;
        std::memcpy(out->ambientlevels, in + 24, 4);
    }
}

// Checks a tree stored as an array (children below 0 are leaves): every
// entry has at most one parent, no path leads back to itself or runs deeper
// than MAX_TREE_DEPTH, and every entry reachable from a submodel's head for
// the hulls first..last lies at or after that head, as the hull walks require.
// The heads are read from the stored models lump, which is loaded later.
template <class ChildFn>
static void Mod_CheckTree(int count, ChildFn child, const char* step, const char* what, int first, int last)
{
    // The work arrays live on the hunk above this mark and go away together at the end. The walk
    // relies on them starting as zeros, which stand for no parent, state new and first child.
    int mark = Hunk_LowMark();
    byte* parents = static_cast<byte*>(Mod_Alloc(count, "treecheck"));
    byte* state = static_cast<byte*>(Mod_Alloc(count, "treecheck"));  // 0 new, 1 on the path, 2 done
    byte* next = static_cast<byte*>(Mod_Alloc(count, "treecheck"));   // next child to visit
    int* depth = static_cast<int*>(Mod_Alloc(int64_t(count) * sizeof(int), "treecheck"));
    int* minreach = static_cast<int*>(Mod_Alloc(int64_t(count) * sizeof(int), "treecheck"));
    int* stack = static_cast<int*>(Mod_Alloc(int64_t(count) * sizeof(int), "treecheck"));

    for (int n = 0; n < count; n++)
        for (int side = 0; side < 2; side++) {
            int c = child(n, side);
            // The second reference to an entry is refused at once, so the byte counter never
            // wraps. Child numbers must already be known to be below count, as they index the
            // arrays directly.
            if (c >= 0 && parents[c]++)
                Mod_BadFile(step, "%s %d has more than one parent", what, c);
        }

    // Every entry not yet visited serves as a root, so a loop that no submodel head reaches is
    // found as well. An entry is pushed only when new, so the stack never needs more than count
    // places.
    for (int root = 0; root < count; root++) {
        if (state[root])
            continue;
        int sp = 0;
        stack[sp++] = root;
        state[root] = 1;
        while (sp) {
            int n = stack[sp - 1];
            // next[n] remembers how far the visit of n has come. The entry stays on the stack
            // until both children are dealt with, and only then does the code below combine their
            // results.
            if (next[n] < 2) {
                int c = child(n, next[n]++);
                // A child can be finished already even though it has a single parent: its lower
                // number made it a root before that parent was reached.
                if (c < 0 || state[c] == 2)
                    continue;
                if (state[c] == 1)
                    Mod_BadFile(step, "%s %d leads back to %s %d", what, n, what, c);
                state[c] = 1;
                stack[sp++] = c;
                continue;
            }
            // Both children are final here. An entry 4 whose children have minreach 7 and 3 gets
            // 3, so a submodel head at 4 would be refused. An entry with only leaves below it has
            // itself as minreach and a depth of 1.
            int low = n, deep = 0;
            for (int side = 0; side < 2; side++) {
                int c = child(n, side);
                if (c < 0)
                    continue;
                if (minreach[c] < low)
                    low = minreach[c];
                if (depth[c] > deep)
                    deep = depth[c];
            }
            minreach[n] = low;
            depth[n] = deep + 1;
            if (depth[n] > MAX_TREE_DEPTH)
                Mod_BadFile(step, "%s tree deeper than %d", what, MAX_TREE_DEPTH);
            state[n] = 2;
            sp--;
        }
    }

    const lump_t& models = mod_lumps[LUMP_MODELS];
    if (models.filelen % 80 == 0) {  // else the models step reports the lump
        for (int i = 0; i < models.filelen / 80; i++)
            for (int h = first; h <= last; h++) {
                // A stored submodel is 80 bytes with its eight heads from byte 36. For model 1 and
                // hull 2 the head is at 80 + 36 + 8 = 124.
                int head = ReadLong(LumpData(LUMP_MODELS) + 80 * i + 36 + 4 * h);
                // a hull may be a single leaf, but hull 0 is drawn from its node
                if (head < (h ? -32768 : 0) || head >= count || (head >= 0 && minreach[head] < head))
                    Mod_BadFile(step, "model %d has bad head %s %d for hull %d", i, what, head, h);
            }
    }
    Hunk_FreeToLowMark(mark);
}

static void Mod_SetParent(node_t* node, node_t* parent)
{
    // Iterative, as the tree may be deep (it was checked for cycles and
    // depth), but in the order of a recursive walk, front child first: a
    // leaf named by several nodes keeps the parent that walk gives it last.
    // The stack holds a back child waiting on each level above and the two
    // children of the deepest node.
    struct pending_t {
        node_t* node;
        node_t* parent;
    };
    // A node at depth k is taken off with up to k - 1 back children waiting and then adds two,
    // which makes k + 1 entries. At the depth limit of 4096 that is 4097, so the limit and this
    // size belong together.
    pending_t stack[MAX_TREE_DEPTH + 1];
    int sp = 0;
    stack[sp++] = {node, parent};
    while (sp) {
        pending_t p = stack[--sp];
        // Works for leaves too, because leaf_t begins with the same fields as node_t. The contents
        // tested next is in that shared part, and a leaf has no children to push.
        p.node->parent = p.parent;
        if (p.node->contents < 0)
            continue;
        // The back child goes on first so that the front child comes off first.
        stack[sp++] = {p.node->children[1], p.node};
        stack[sp++] = {p.node->children[0], p.node};
    }
}

// Turns the stored child numbers into pointers, so the leaves must be in memory already. The tree
// is checked before any parent is set, as Mod_SetParent would run forever on a loop.
static void Mod_LoadNodes()
{
    int count = LumpCount(LUMP_NODES, 24, "Mod_LoadNodes");
    const byte* in = LumpData(LUMP_NODES);
    node_t* out = static_cast<node_t*>(Mod_Alloc(int64_t(count) * sizeof(node_t), "nodes"));
    // A map without nodes gets a null pointer, which is what Mod_PointInLeaf tests for.
    loadmodel->nodes = count ? out : nullptr;
    loadmodel->numnodes = count;

    for (int i = 0; i < count; i++, in += 24, out++) {
        int planenum = ReadLong(in);
        if (planenum < 0 || planenum >= loadmodel->numplanes)
            Mod_BadFile("Mod_LoadNodes", "node %d has plane %d of %d", i, planenum, loadmodel->numplanes);
        out->contents = 0;
        out->plane = loadmodel->planes + planenum;
        for (int j = 0; j < 6; j++)
            out->minmaxs[j] = ReadShort(in + 8 + 2 * j);
        out->firstsurface = ReadUShort(in + 20);
        out->numsurfaces = ReadUShort(in + 22);
        if (out->firstsurface + out->numsurfaces > loadmodel->numsurfaces)
            Mod_BadFile("Mod_LoadNodes", "node %d has faces %d..%d of %d", i, out->firstsurface,
                        out->firstsurface + out->numsurfaces - 1, loadmodel->numsurfaces);
        for (int j = 0; j < 2; j++) {
            // A value of 0 or more is a node; a negative one is a leaf, numbered from -1
            // downwards. So -1 is leaf 0 and -5 is leaf 4, by -1 - v.
            int v = ReadShort(in + 4 + 2 * j);
            if (v >= 0) {
                if (v >= count)
                    Mod_BadFile("Mod_LoadNodes", "node %d has child node %d of %d", i, v, count);
                out->children[j] = loadmodel->nodes + v;
            } else {
                if (-1 - v >= loadmodel->numleafs)
                    Mod_BadFile("Mod_LoadNodes", "node %d has child leaf %d of %d", i, -1 - v, loadmodel->numleafs);
                out->children[j] = reinterpret_cast<node_t*>(loadmodel->leafs + (-1 - v));
            }
        }
    }

    node_t* nodes = loadmodel->nodes;
    // Called only after the loop has set contents to 0 in every node. The callback tells nodes
    // from leaves by that field, and a child may have a higher number than its parent.
    Mod_CheckTree(
        count,
        [nodes](int n, int side) {
            const node_t* c = nodes[n].children[side];
            return c->contents < 0 ? -1 : int(c - nodes);
        },
        "Mod_LoadNodes", "node", 0, 0);
    if (count)
        Mod_SetParent(loadmodel->nodes, nullptr);
}

static void Mod_LoadClipnodes()
{
    int count = LumpCount(LUMP_CLIPNODES, 8, "Mod_LoadClipnodes");
    const byte* in = LumpData(LUMP_CLIPNODES);
    clipnode_t* out = static_cast<clipnode_t*>(Mod_Alloc(int64_t(count) * sizeof(clipnode_t), "clipnodes"));
    loadmodel->clipnodes = out;
    loadmodel->numclipnodes = count;

    // One box per hull: hull 1, for example, is 32 wide and 56 high, from -24 to 32. Entry 0 is
    // not used, as the loop starts at 1 and hull 0 is made by Mod_MakeHull0.
    static const float boxes[6][2][3] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{-16, -16, -24}, {16, 16, 32}},
        {{-24, -24, -20}, {24, 24, 20}},
        {{-16, -16, -12}, {16, 16, 16}},
        {{-8, -8, -8}, {8, 8, 8}},
        {{-48, -48, -50}, {48, 48, 50}},
    };
    // Hulls 1 to 5 share one array of clip nodes and the map's planes. They differ in their box
    // and, once Mod_LoadBrushModel sets it for each submodel, in the node where a walk begins.
    for (int h = 1; h < 6; h++) {
        hull_t* hull = &loadmodel->hulls[h];
        hull->clipnodes = out;
        hull->firstclipnode = 0;
        hull->lastclipnode = count - 1;
        hull->planes = loadmodel->planes;
        std::memcpy(hull->clipmins, boxes[h][0], sizeof(hull->clipmins));
        std::memcpy(hull->clipmaxs, boxes[h][1], sizeof(hull->clipmaxs));
    }

    for (int i = 0; i < count; i++, in += 8, out++) {
        out->planenum = ReadLong(in);
        if (out->planenum < 0 || out->planenum >= loadmodel->numplanes)
            Mod_BadFile("Mod_LoadClipnodes", "clip node %d has plane %d of %d", i, out->planenum,
                        loadmodel->numplanes);
        // Only the upper end is checked: a negative child is not an index but the contents of the
        // space on that side.
        for (int j = 0; j < 2; j++) {
            out->children[j] = ReadShort(in + 4 + 2 * j);
            if (out->children[j] >= count)
                Mod_BadFile("Mod_LoadClipnodes", "clip node %d has child %d of %d", i, out->children[j], count);
        }
    }

    const clipnode_t* cn = loadmodel->clipnodes;
    // Clip node children are already in the form the check expects, with negative values for
    // leaves. The heads of all five hulls are tested against this one tree.
    Mod_CheckTree(
        count, [cn](int n, int side) { return int(cn[n].children[side]); }, "Mod_LoadClipnodes", "clip node", 1, 5);
}

static void Mod_LoadSubmodels()
{
    int count = LumpCount(LUMP_MODELS, 80, "Mod_LoadSubmodels");
    if (count < 1)
        Mod_BadFile("Mod_LoadSubmodels", "the map has no models");
    const byte* in = LumpData(LUMP_MODELS);
    submodel_t* out = static_cast<submodel_t*>(Mod_Alloc(int64_t(count) * sizeof(submodel_t), "submodels"));
    loadmodel->submodels = out;
    loadmodel->numsubmodels = count;

    for (int i = 0; i < count; i++, in += 80, out++) {
        for (int j = 0; j < 3; j++) {
            // The box is widened by one unit on every side, so a stored range of 0 to 64 becomes
            // -1 to 65.
            out->mins[j] = ReadFloat(in + 4 * j) - 1;
            out->maxs[j] = ReadFloat(in + 12 + 4 * j) + 1;
            out->origin[j] = ReadFloat(in + 24 + 4 * j);
        }
        for (int j = 0; j < MAX_MAP_HULLS; j++)
            out->headnodes[j] = ReadLong(in + 36 + 4 * j);
        out->visleafs = ReadLong(in + 68);
        out->firstface = ReadLong(in + 72);
        out->numfaces = ReadLong(in + 76);

        // the heads of hulls 0 to 5 were checked with their trees; the
        // visible leaves are 1 to visleafs, and readers index them in leafs
        if (out->visleafs < 0 || out->visleafs > MAX_MAP_LEAFS || out->visleafs >= loadmodel->numleafs)
            Mod_BadFile("Mod_LoadSubmodels", "model %d has %d visible leafs of %d", i, out->visleafs,
                        loadmodel->numleafs - 1);
        // The face range is summed in 64 bits for the same reason as in the faces. Once it has
        // passed, a submodel's faces can be walked without further tests.
        if (out->firstface < 0 || out->numfaces < 0 ||
            int64_t(out->firstface) + out->numfaces > loadmodel->numsurfaces)
            Mod_BadFile("Mod_LoadSubmodels", "model %d has faces %d..%lld of %d", i, out->firstface,
                        static_cast<long long>(out->firstface) + out->numfaces - 1, loadmodel->numsurfaces);
    }
}

// Rewrites the drawing tree as clip nodes so that hull 0 can be walked like the others. Leaves
// disappear: a child that is a leaf is replaced by its contents. Nodes keep their numbers, so the
// submodel heads for hull 0 fit both trees.
static void Mod_MakeHull0()
{
    const int count = loadmodel->numnodes;
    clipnode_t* out = static_cast<clipnode_t*>(Mod_Alloc(int64_t(count) * sizeof(clipnode_t), "hull0"));
    const node_t* in = loadmodel->nodes;
    for (int i = 0; i < count; i++, in++, out++) {
        out->planenum = int32_t(in->plane - loadmodel->planes);
        for (int j = 0; j < 2; j++) {
            const node_t* c = in->children[j];
            // Both cases fit 16 bits: node numbers came from signed 16-bit children, and
            // Mod_LoadLeafs refused contents below -32768.
            out->children[j] = int16_t(c->contents < 0 ? c->contents : c - loadmodel->nodes);
        }
    }
    hull_t* hull = &loadmodel->hulls[0];
    // The loop has moved out past the last record, so count is subtracted to get back to the
    // start.
    hull->clipnodes = out - count;
    hull->planes = loadmodel->planes;
    hull->firstclipnode = 0;
    hull->lastclipnode = count - 1;
}

// Distance from the origin to the farthest corner the box could have, taking the larger absolute
// value on each axis. Bounds of (-16, -16, -24) and (16, 16, 32) give sqrt(256 + 256 + 1024),
// about 39.2.
static float RadiusFromBounds(const float* mins, const float* maxs)
{
    float corner[3];
    for (int i = 0; i < 3; i++)
        corner[i] = std::fabs(mins[i]) > std::fabs(maxs[i]) ? std::fabs(mins[i]) : std::fabs(maxs[i]);
    return std::sqrt(corner[0] * corner[0] + corner[1] * corner[1] + corner[2] * corner[2]);
}

// Checks the header, runs the lump loaders, then spreads the result over one registry slot per
// submodel. The loaders write through loadmodel, which is the same slot as mod until the last loop
// moves both on.
void Mod_LoadBrushModel(model_t* mod, byte* buffer)
{
    mod->type = mod_brush;
    // Checked in two stages: four bytes are enough to read the version, so a short file of another
    // version is reported as such before the full header is asked for.
    if (mod_filesize < 4)
        Mod_BadFile("Mod_LoadBrushModel", "file is truncated");
    int version = ReadLong(buffer);
    if (version != BSPVERSION)
        Sys_Error("%s: %s has wrong version number (%i should be %i)", "Mod_LoadBrushModel", mod->name, version,
                  BSPVERSION);
    mod_base = buffer;
    if (mod_filesize < BSP_HEADER_SIZE)
        Mod_BadFile("Mod_LoadBrushModel", "file is truncated");
    for (int i = 0; i < HEADER_LUMPS; i++) {
        mod_lumps[i].fileofs = ReadLong(buffer + 4 + 8 * i);
        mod_lumps[i].filelen = ReadLong(buffer + 8 + 8 * i);
        if (!mod_lumps[i].filelen)
            mod_lumps[i].fileofs = 0;  // where an empty lump says it is does not matter
        // Offset and length are added in 64 bits, as two large 32-bit values could wrap to a small
        // sum. This is the one check on which LumpData rests.
        if (mod_lumps[i].fileofs < 0 || mod_lumps[i].filelen < 0 ||
            int64_t(mod_lumps[i].fileofs) + mod_lumps[i].filelen > mod_filesize)
            Mod_BadFile("Mod_LoadBrushModel", "lump %d lies outside the file", i);
    }

    // The order follows the references. Edges need vertices, and surface edges need edges; texture
    // mappings need textures. Faces need planes, mappings, surface edges and light. Mark surfaces
    // need faces, leaves need mark surfaces and visibility, nodes need leaves, and submodels need
    // the leaf and face counts.
    Mod_LoadVertexes();
    Mod_LoadEdges();
    Mod_LoadSurfedges();
    Mod_LoadTextures();
    Mod_LoadLighting();
    Mod_LoadPlanes();
    Mod_LoadTexinfo();
    Mod_LoadFaces();
    Mod_LoadMarksurfaces();
    Mod_LoadVisibility();
    Mod_LoadLeafs();
    Mod_LoadNodes();
    Mod_LoadClipnodes();
    Mod_LoadEntities();
    Mod_LoadSubmodels();

    Mod_MakeHull0();

    mod->numframes = 2;
    mod->flags = 0;

    // Submodel 0 stays in the slot of the map itself, and each further one gets a slot named "*1",
    // "*2" and so on. A map with three submodels fills three slots. All share the same arrays
    // through copied pointers and differ in hull heads, faces, bounds and leaf count.
    for (int i = 0; i < mod->numsubmodels; i++) {
        const submodel_t* bm = &mod->submodels[i];
        mod->hulls[0].firstclipnode = bm->headnodes[0];
        for (int j = 1; j < MAX_MAP_HULLS; j++) {
            mod->hulls[j].firstclipnode = bm->headnodes[j];
            mod->hulls[j].lastclipnode = mod->numclipnodes - 1;
        }
        mod->firstmodelsurface = bm->firstface;
        mod->nummodelsurfaces = bm->numfaces;
        std::memcpy(mod->maxs, bm->maxs, sizeof(mod->maxs));
        std::memcpy(mod->mins, bm->mins, sizeof(mod->mins));
        mod->radius = RadiusFromBounds(mod->mins, mod->maxs);
        // Replaces the count of all leaves with that of the visible ones, which sets the width of
        // a visibility row. It must wait until the loaders are done, since they check leaf numbers
        // against the full count.
        mod->numleafs = bm->visleafs;

        if (i < mod->numsubmodels - 1) {
            char name[10];
            x_snprintf(name, sizeof(name), "*%i", i + 1);
            // The slot may be new or left from an earlier map; the assignment that follows
            // overwrites it completely. The copy also carries the loaded state, so a later request
            // for "*1" returns the slot without looking for a file.
            loadmodel = Mod_FindName(name);
            *loadmodel = *mod;
            // The assignment copied the name of the previous submodel too, so the slot's own name
            // is put back. Without it Mod_FindName would not find the slot again.
            x_strlcpy(loadmodel->name, name, sizeof(loadmodel->name));
            mod = loadmodel;
        }
    }
}

// ---- queries -------------------------------------------------------------------

leaf_t* Mod_PointInLeaf(const float* p, model_t* model)
{
    if (!model)
        Sys_Error("%s: NULL model", "Mod_PointInLeaf");
    if (!model->nodes)
        Sys_Error("%s: model w/o nodes : %s", "Mod_PointInLeaf", model->name);

    node_t* node = model->nodes;
    // Walks down from the first node until it meets negative contents, which only a leaf has. The
    // depth was limited when the tree was loaded, so the loop ends.
    while (node->contents >= 0) {
        const plane_t* plane = node->plane;
        // Signed distance from the plane. A point exactly on it has d = 0 and goes to the back
        // child.
        float d = p[0] * plane->normal[0] + p[1] * plane->normal[1] + p[2] * plane->normal[2] - plane->dist;
        // a branch rather than a select, so the next node's load need not
        // wait for d: the descent runs at about half the cost
        if (d > 0)
            node = node->children[0];
        else
            node = node->children[1];
    }
    return reinterpret_cast<leaf_t*>(node);
}

// Expands a row in which a nonzero byte stands for itself and a zero is followed by the number of
// zeros it represents: 5, 0, 3, 128 becomes 5, 0, 0, 0, 128. The result is in the shared buffer
// `decompressed` and lasts only until the next call.
static byte* Mod_DecompressVis(const byte* in, const model_t* model)
{
    // One bit per visible leaf, rounded up to whole bytes: 100 leaves need 13.
    int row = (model->numleafs + 7) >> 3;
    if (row > int(sizeof(decompressed)))
        row = sizeof(decompressed);
    byte* out = decompressed;
    // A leaf without a row sees everything, so all bits are set.
    if (!in) {
        std::memset(out, 0xFF, size_t(row));
        return decompressed;
    }
    // a row is cut where the visibility data or the buffer ends
    const byte* end = model->visdata + model->visdatasize;
    const byte* outend = decompressed + sizeof(decompressed);
    byte* outrow = decompressed + row;
    while (out < outrow) {
        // When the data ends early, the rest of the row is cleared and the leaves it stands for
        // count as not visible.
        if (in >= end) {
            std::memset(out, 0, size_t(outrow - out));
            break;
        }
        if (*in) {
            // a run of literal bytes up to the next zero, copied at once
            const size_t limit = size_t(std::min(end - in, outrow - out));
            const byte* zero = static_cast<const byte*>(std::memchr(in, 0, limit));
            const size_t n = zero ? size_t(zero - in) : limit;
            std::memcpy(out, in, n);
            out += n;
            in += n;
            continue;
        }
        // A zero in the very last byte has no count behind it and is taken as a run of none. The
        // input still moves on by two, so the loop always advances and the end test stops it.
        int c = in + 1 < end ? in[1] : 0;
        in += 2;
        // A run is cut at the end of the buffer and not at the end of the row. With a row of 13
        // bytes and 10 written, a run of 5 fills up to 15, and the loop then stops.
        if (c > outend - out)
            c = int(outend - out);
        std::memset(out, 0, size_t(c));
        out += c;
    }
    return decompressed;
}

// The first leaf has no row of its own: it gets mod_novis, which Mod_Init filled with ones, so
// everything is visible from it. Either result is a shared array that the caller must not free,
// and a decompressed one has to be used or copied before the next call.
byte* Mod_LeafPVS(leaf_t* leaf, model_t* model)
{
    if (leaf == model->leafs)
        return mod_novis;
    return Mod_DecompressVis(leaf->visrow, model);
}
