// Lit surfaces: the lightmap of a face with its light styles, dynamic lights
// and the entities' absolute light, and the block drawers that tile the
// texture over the face through the colour map.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/errors.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"

// Builds and draws one lit face at a time. R_DrawSurface takes the face, texture, mip level and
// destination from r_drawsurf, has R_BuildLightMap fill blocklights with one light value per 16
// texels, then draws the face in columns of blocks. Each column goes to the drawer of its mip
// level, which reads its input from the file's shared variables, so these must be set before the
// call. R_TextureAnimation picks the current frame of an animated texture, and R_GenTile fills
// tiles for liquid and sky faces, which take no lightmap.
drawsurf_t r_drawsurf;
// Row after row of samples, packed at the current face's width and not at BLOCKLIGHTS_SIDE. While
// light is summed, more means brighter; after the inversion, bits 8..15 hold a colour map row and
// less means brighter.
uint32_t blocklights[BLOCKLIGHTS_SIDE * BLOCKLIGHTS_SIDE];
// Indexed by the mip level 0..3; the order must match the block sizes 16, 8, 4 and 2 that
// R_DrawSurface computes for the same level.
void (*surfmiptable[4])() = {R_DrawSurfaceBlock8_mip0, R_DrawSurfaceBlock8_mip1, R_DrawSurfaceBlock8_mip2,
                             R_DrawSurfaceBlock8_mip3};

namespace {

int blocksize, sourcetstep, blockdivshift;
// Top left pixel of the block column to draw, and below it the matching texel. R_DrawSurface sets
// both anew for each column.
uint8_t* prowdestbase;
const uint8_t* pbasesource;
int surfrowbytes;
// Light sample at the top left corner of the next block. A drawer moves it down one lightmap row
// per block, so it has to be reset for each column.
const uint32_t* r_lightptr;
// Size of the whole mip level in bytes: subtracting it takes a source pointer from below the last
// texture row back to the top.
int r_stepback;
int r_lightwidth;
int r_numhblocks, r_numvblocks;
const uint8_t* r_sourcemax;

// Adds the dynamic lights to the samples already in blocklights, so it must run after the styles
// are summed and before the inversion. Both directions saturate: a sample stops at 0 or at the
// largest 32-bit value and does not wrap.
void R_AddDynamicLights()
{
    surface_t* surf = r_drawsurf.surf;
    const int smax = (surf->extents[0] >> 4) + 1;
    const int tmax = (surf->extents[1] >> 4) + 1;
    const texinfo_t* tex = surf->texinfo;

    for (int lnum = 0; lnum < CL_MAX_DLIGHTS; lnum++) {
        if (!(surf->lightbits & (1 << lnum)))
            continue;
        const dlight_t& dl = cl_dlights[lnum];
        const float dist = DotProduct(dl.origin, surf->plane->normal) - surf->plane->dist;
        // What is left of the light's reach once the distance to the plane is spent. The sign of
        // the radius is put back below, after the range test, so that negative lights are culled
        // like positive ones.
        float rad = std::fabs(dl.radius) - std::fabs(dist);
        if (rad < dl.minlight)
            continue;
        const float minlight = rad - dl.minlight;
        if (dl.radius < 0)
            rad = -rad;
        float impact[3];
        // The light's origin projected onto the plane; the next step turns it into texel
        // coordinates relative to the face's lightmap corner.
        for (int i = 0; i < 3; i++)
            impact[i] = dl.origin[i] - surf->plane->normal[i] * dist;
        const float local0 = DotProduct(impact, tex->vecs[0]) + tex->vecs[0][3] - surf->texturemins[0];
        const float local1 = DotProduct(impact, tex->vecs[1]) + tex->vecs[1][3] - surf->texturemins[1];

        for (int t = 0; t < tmax; t++) {
            int td = sat_cast<int>(local1 - static_cast<float>(t * 16));
            td = td < 0 ? -td : td;
            for (int s = 0; s < smax; s++) {
                int sd = sat_cast<int>(local0 - static_cast<float>(s * 16));
                sd = sd < 0 ? -sd : sd;
                // Cheap distance without a square root: the longer side plus half the shorter. For
                // 40 and 30 it gives 55, where the true distance is 50.
                const int d = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (static_cast<float>(d) >= minlight)
                    continue;
                uint32_t& sample = blocklights[t * smax + s];
                // Scaled by 256 to match the style sums, which carry 8 fraction bits.
                const float amount = (rad - static_cast<float>(d)) * 256.0f;
                if (dl.dark) {
                    const uint32_t a = amount < 0 ? 0 : sat_cast<uint32_t>(amount);
                    sample = a > sample ? 0 : sample - a;
                } else if (rad >= 0) {
                    const uint32_t a = sat_cast<uint32_t>(amount);
                    sample = a > 0xFFFFFFFFu - sample ? 0xFFFFFFFFu : sample + a;
                } else {
                    const float v = (rad + static_cast<float>(d)) * 256.0f;  // not positive
                    const uint32_t take = sat_cast<uint32_t>(-v);
                    sample = take > sample ? 0 : sample - take;
                }
            }
        }
    }
}

// The lightmap of r_drawsurf's face into blocklights, inverted into colour
// map rows (bits 8..15).
void R_BuildLightMap()
{
    // Each sample covers 16 texels, with one more to close the far edge: an extent of 64 gives 5
    // samples.
    surface_t* surf = r_drawsurf.surf;
    const int smax = (surf->extents[0] >> 4) + 1;
    const int tmax = (surf->extents[1] >> 4) + 1;
    // Both blocklights and the local sum array have a fixed size, so a larger face must stop here,
    // before the first write.
    if (smax > BLOCKLIGHTS_SIDE || tmax > BLOCKLIGHTS_SIDE || smax < 1 || tmax < 1)
        Sys_Error("%s: face lightmap of %d x %d samples exceeds %d x %d", "R_BuildLightMap", smax, tmax,
                  BLOCKLIGHTS_SIDE, BLOCKLIGHTS_SIDE);
    const int size = smax * tmax;
    const byte* lightmap = surf->samples;
    const entity_t* e = currententity;

    // Zero is already the brightest row, so this path returns without the inversion. The absolute
    // light below does the same: 255 gives 0, and 0 gives 255 * 64 = 16320, which is row 63.
    if (r_fullbright.integer || !cl.worldmodel->lightdata) {
        std::memset(blocklights, 0, static_cast<size_t>(size) * sizeof(blocklights[0]));
        return;
    }
    if ((e->drawflags & 7) == 7) {
        // absolute light: no floor of 64, so 255 is the brightest row
        const int abslight = e->abslight < 0 ? 0 : e->abslight > 255 ? 255 : e->abslight;
        for (int i = 0; i < size; i++)
            blocklights[i] = static_cast<uint32_t>((255 - abslight) * 64);
        return;
    }

    // Styles are summed in 64 bits: a negative style value must not wrap the
    // unsigned samples into rows past the colour map's 64.
    int64_t sum[BLOCKLIGHTS_SIDE * BLOCKLIGHTS_SIDE];
    const int64_t ambient = static_cast<int64_t>(r_refdef.ambientlight) << 8;
    for (int i = 0; i < size; i++)
        sum[i] = ambient;
    if (lightmap) {
        // A face has up to four lightmaps stored one behind the other, each of size bytes; style
        // 255 ends the list early.
        for (int maps = 0; maps < 4 && surf->styles[maps] != 255; maps++) {
            const int64_t scale = r_drawsurf.lightadj[maps];
            for (int i = 0; i < size; i++)
                sum[i] += lightmap[i] * scale;
            lightmap += size;
        }
    }
    // Clamped before the dynamic lights are added, so that a negative style sum counts as darkness
    // and does not eat up their light.
    for (int i = 0; i < size; i++)
        blocklights[i] = static_cast<uint32_t>(sum[i] < 0 ? 0 : sum[i] > 0xFFFFFFFF ? 0xFFFFFFFF : sum[i]);

    // The light bits of a face count only in the frame they were marked for; an older lightframe
    // means that they are stale.
    if (surf->lightframe == r_framecount)
        R_AddDynamicLights();

    for (int i = 0; i < size; i++) {
        // A sum of 0 becomes 0xFF00 >> 2 = 16320, row 63. A sum of 0xFF00 or more would reach 0 or
        // below and is held at 64, which is still row 0.
        int64_t t = (0xFF00 - static_cast<int64_t>(blocklights[i])) >> 2;
        blocklights[i] = static_cast<uint32_t>(t < 64 ? 64 : t);
    }
}

// Draws one column of square blocks, interpolating the light between the four samples at each
// block's corners.
template <int MIP>
void DrawBlock()
{
    constexpr int b = 16 >> MIP;
    constexpr int k = 4 - MIP;
    const uint8_t* psource = pbasesource;
    uint8_t* prowdest = prowdestbase;
    const uint8_t* colormap = vid.colormap;
    for (int v = 0; v < r_numvblocks; v++) {
        uint32_t left = r_lightptr[0];
        uint32_t right = r_lightptr[1];
        r_lightptr += r_lightwidth;
        // When the light falls, the unsigned shift leaves an excess in the high bits. Only bits
        // 8..15 are read for the colour map row, and the excess stays above them.
        const uint32_t leftstep = (r_lightptr[0] - left) >> k;
        const uint32_t rightstep = (r_lightptr[1] - right) >> k;
        for (int i = 0; i < b; i++) {
            // Pixels run from right to left, so light starts at the right edge. With left 0x2000,
            // right 0x1000 and 16 pixels the step is 0x100: the rightmost pixel uses row 16, the
            // leftmost row 31.
            const int step = static_cast<int>(left - right) >> k;
            uint32_t light = right;
            for (int x = b - 1; x >= 0; x--) {
                prowdest[x] = colormap[(light & 0xFF00) + psource[x]];
                light += static_cast<uint32_t>(step);
            }
            psource += sourcetstep;
            right += rightstep;
            left += leftstep;
            prowdest += surfrowbytes;
        }
        // Tested once per block and not per row, which relies on the texture's height being a
        // multiple of the block's.
        if (psource >= r_sourcemax)
            psource -= r_stepback;
    }
}

} // namespace

void R_DrawSurfaceBlock8_mip0() { DrawBlock<0>(); }
void R_DrawSurfaceBlock8_mip1() { DrawBlock<1>(); }
void R_DrawSurfaceBlock8_mip2() { DrawBlock<2>(); }
void R_DrawSurfaceBlock8_mip3() { DrawBlock<3>(); }

texture_t* R_TextureAnimation(texture_t* base)
{
    // A nonzero entity frame switches to the alternate sequence, if the texture has one.
    if (currententity->frame && base->animalternate)
        base = base->animalternate;
    if (!base->animtotal)
        return base;
    // Ten time units per second: at 1.75 seconds a cycle of 10 units stands at 17 % 10 = 7. The
    // loop then finds the texture with animmin <= 7 < animmax.
    int relative = static_cast<int>(cl.time * 10.0) % base->animtotal;
    if (relative < 0)
        relative += base->animtotal;
    int count = 0;
    while (base->animmin > relative || base->animmax <= relative) {
        base = base->animnext;
        if (!base)
            Sys_Error("%s: broken cycle", "R_TextureAnimation");
        if (++count > 100)
            Sys_Error("%s: infinite cycle", "R_TextureAnimation");
    }
    return base;
}

void R_DrawSurface()
{
    R_BuildLightMap();

    texture_t* mt = r_drawsurf.texture;
    const int mip = r_drawsurf.surfmip;
    const uint8_t* source = reinterpret_cast<const uint8_t*>(mt) + mt->offsets[mip];
    const int texwidth = static_cast<int>(mt->width >> mip);
    const int texheight = static_cast<int>(mt->height >> mip);
    blocksize = 16 >> mip;
    blockdivshift = 4 - mip;
    r_lightwidth = (r_drawsurf.surf->extents[0] >> 4) + 1;
    r_numhblocks = r_drawsurf.surfwidth >> blockdivshift;
    r_numvblocks = r_drawsurf.surfheight >> blockdivshift;
    // Must come before the offsets below, which divide by both sizes.
    if (texwidth < 1 || texheight < 1)
        Sys_Error("%s: texture %.16s has no level %d", "R_DrawSurface", mt->name, mip);

    void (*pblockdrawer)() = surfmiptable[mip];
    sourcetstep = texwidth;
    r_stepback = texheight * texwidth;
    r_sourcemax = source + texheight * texwidth;

    const surface_t* surf = r_drawsurf.surf;
    // The large multiple of the width makes a negative offset positive before the remainder: -48
    // in a texture 64 wide becomes 16.
    int soffset = ((surf->texturemins[0] >> mip) + (texwidth << 16)) % texwidth;
    const int basetoffset = ((surf->texturemins[1] >> mip) + (texheight << 16)) % texheight;
    const uint8_t* basetptr = source + basetoffset * texwidth;

    surfrowbytes = r_drawsurf.rowbytes;
    uint8_t* pcolumndest = r_drawsurf.surfdat;
    for (int u = 0; u < r_numhblocks; u++) {
        r_lightptr = blocklights + u;
        prowdestbase = pcolumndest;
        pbasesource = basetptr + soffset;
        pblockdrawer();
        soffset += blocksize;
        // Restarting at 0 relies on the width being a multiple of the block size.
        if (soffset >= texwidth)
            soffset = 0;
        pcolumndest += blocksize;
    }
}

// Writes 128 x 128 bytes to pdest for a liquid; a face that is neither liquid nor sky is a fatal
// error.
void R_GenTile(surface_t* psurf, uint8_t* pdest)
{
    if (psurf->flags & SURF_DRAWTURB) {
        const texture_t* tx = psurf->texinfo->texture ? psurf->texinfo->texture : r_notexture_mip;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(tx) + tx->offsets[0];
        const int w = static_cast<int>(cl.time * 20.0) & 127;
        // The coordinates are masked to 0..63; the remainders by these sizes keep them inside a
        // smaller texture.
        const int tw = tx->width < 64 ? static_cast<int>(tx->width) : 64;
        const int th = tx->height < 64 ? static_cast<int>(tx->height) : 64;
        for (int i = 0; i < 128; i++)
            for (int j = 0; j < 128; j++) {
                const int s = (((sintable[i & 127] + w) + (j << 16)) >> 16) & 63;
                const int t = (((sintable[j & 127] + w) + (i << 16)) >> 16) & 63;
                *pdest++ = src[(t % th) * tw + (s % tw)];
            }
    } else if (psurf->flags & SURF_DRAWSKY) {
        R_GenSkyTile(pdest);
    } else {
        Sys_Error("Unknown tile type");
    }
}
