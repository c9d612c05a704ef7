// The sprite rasteriser: the projected polygon scanned into spans and drawn
// with perspective correction every 8 pixels against the depth buffer.
#include <climits>
#include <cmath>

#include "models/model.h"
#include "render/r_local.h"

namespace {

// Draws one projected sprite polygon into the view buffer, testing it against the depth buffer.
// D_DrawSprite finds the top and bottom vertices and sets the texture and depth gradients. The
// left edge scan then stores a start for each row, the right edge scan turns these into pixel
// counts and ends the list, and D_SpriteDrawSpans walks it. The scans share sprite_spans, minindex
// and maxindex, so their order is fixed.
struct sspan_t {
    int u, v, count;
};

int sprite_height;
int minindex, maxindex;
sspan_t sprite_spans[MAXHEIGHT + 1];

// 16.16 steps of an edge: u at the first row centre below va, and its step.
void D_EdgeStep(float ua, float va, float ub, float vb, float vtop, int64_t* u, int64_t* u_step)
{
    // Callers come here only when the rounded-up rows of the two ends differ, so vb - va is not
    // zero. The 0xFFFF added to u makes the later shift round up: 10.25 becomes 11, while 10.0
    // stays 10.
    const float slope = (ub - ua) / (vb - va);
    *u_step = sat_cast<int>(slope * 0x10000);
    *u = static_cast<int64_t>(sat_cast<int>((ua + slope * (vtop - va)) * 0x10000)) + (0x10000 - 1);
}

// Walks the vertices backwards from the top one to the bottom one. Index 0 is replaced by nump,
// where the closing copy of vertex 0 lies, so that pvert - 1 stays inside the array.
void D_SpriteScanLeftEdge()
{
    const int nump = r_spritedesc.nump;
    const emitpoint_t* pv = r_spritedesc.pverts;
    sspan_t* pspan = sprite_spans;
    int i = minindex == 0 ? nump : minindex;
    const int lmaxindex = maxindex == 0 ? nump : maxindex;
    float vtop = std::ceil(pv[i].v);
    do {
        const emitpoint_t* pvert = &pv[i];
        const emitpoint_t* pnext = pvert - 1;
        const float vbottom = std::ceil(pnext->v);
        if (vtop < vbottom) {
            int64_t u, u_step;
            D_EdgeStep(pvert->u, pvert->v, pnext->u, pnext->v, vtop, &u, &u_step);
            for (int v = static_cast<int>(vtop); v < static_cast<int>(vbottom); v++, u += u_step, pspan++) {
                pspan->u = static_cast<int>(u >> 16);
                pspan->v = v;
            }
        }
        vtop = vbottom;
        if (--i == 0)
            i = nump;
    } while (i != lmaxindex);
}

float D_Clamp(float x, float lo, float hi)
{
    return x < lo ? lo : x > hi ? hi : x;
}

// Walks forwards from the top vertex, visiting rows in the order the left scan stored them. The
// count is the right edge minus the stored u, so the right edge's own pixel is left out; starts at
// 5 and 9 give pixels 5 to 8.
void D_SpriteScanRightEdge()
{
    const int nump = r_spritedesc.nump;
    const emitpoint_t* pv = r_spritedesc.pverts;
    const float ulo = r_refdef.fvrectx_adj, uhi = r_refdef.fvrectright_adj;
    const float vlo = r_refdef.fvrecty_adj, vhi = r_refdef.fvrectbottom_adj;
    sspan_t* pspan = sprite_spans;
    int i = minindex;
    float vvert = D_Clamp(pv[i].v, vlo, vhi);
    float vtop = std::ceil(vvert);
    do {
        const emitpoint_t* pvert = &pv[i];
        const emitpoint_t* pnext = pvert + 1;
        const float vnext = D_Clamp(pnext->v, vlo, vhi);
        const float vbottom = std::ceil(vnext);
        if (vtop < vbottom) {
            int64_t u, u_step;
            D_EdgeStep(D_Clamp(pvert->u, ulo, uhi), vvert, D_Clamp(pnext->u, ulo, uhi), vnext, vtop, &u, &u_step);
            for (int v = static_cast<int>(vtop); v < static_cast<int>(vbottom); v++, u += u_step, pspan++)
                pspan->count = static_cast<int>(u >> 16) - pspan->u;
        }
        vtop = vbottom;
        vvert = vnext;
        if (++i == nump)
            i = 0;
    } while (i != maxindex);
    // This end mark is why sprite_spans has one entry more than MAXHEIGHT.
    pspan->count = DS_SPAN_LIST_END;
}

// s or t at a run end, 16.16, held inside the picture.
int D_TexCoord(float divz, float z, int adjust, int lo, int hi)
{
    // The sum is made in 64 bits, because two large 32-bit values could overflow before the clamp.
    const int64_t c = static_cast<int64_t>(sat_cast<int>(divz * z)) + adjust;
    return static_cast<int>(c > hi ? hi : c < lo ? lo : c);
}

void D_SpriteDrawSpans()
{
    const uint8_t* pbase = cacheblock;
    const bool translucent = r_spritedesc.translucent;
    const float sdivz8stepu = d_sdivzstepu * 8;
    const float tdivz8stepu = d_tdivzstepu * 8;
    const float zi8stepu = d_zistepu * 8;
    // The scale is 2^31, so the upper 16 bits are the depth entry: 1/z = 0.5 becomes 2^30, and
    // then 16384.
    const int64_t izistep = sat_cast<int>(d_zistepu * 0x8000 * 0x10000);
    // Rows and columns outside the view are never touched, whatever the
    // rounding of a polygon at the view's edge did.
    const int left = r_refdef.vrect.x, right = r_refdef.vrectright;
    const int top = r_refdef.vrect.y, bottom = r_refdef.vrectbottom;

    for (const sspan_t* pspan = sprite_spans; pspan->count != DS_SPAN_LIST_END; pspan++) {
        int count = pspan->count;
        if (count <= 0 || pspan->v < top || pspan->v >= bottom)
            continue;
        const float du = static_cast<float>(pspan->u), dv = static_cast<float>(pspan->v);
        float sdivz = d_sdivzorigin + dv * d_sdivzstepv + du * d_sdivzstepu;
        float tdivz = d_tdivzorigin + dv * d_tdivzstepv + du * d_tdivzstepu;
        float zi = d_ziorigin + dv * d_zistepv + du * d_zistepu;
        // The 0x10000 in the numerator makes sdivz * z and tdivz * z come out directly as 16.16.
        float z = 0x10000 / zi;
        int64_t izi = sat_cast<int>(zi * 0x8000 * 0x10000);
        int s = D_TexCoord(sdivz, z, sadjust, 0, bbextents);
        int t = D_TexCoord(tdivz, z, tadjust, 0, bbextentt);
        int sstep = 0, tstep = 0;
        int x = pspan->u;
        uint8_t* prow = d_viewbuffer + d_scantable[pspan->v];
        int16_t* pzrow = d_pzbuffer + static_cast<int64_t>(pspan->v) * d_zwidth;

        do {
            int spancount = count >= 8 ? 8 : count;
            count -= spancount;
            int snext, tnext;
            if (count) {
                sdivz += sdivz8stepu;
                tdivz += tdivz8stepu;
                zi += zi8stepu;
                z = 0x10000 / zi;
                snext = D_TexCoord(sdivz, z, sadjust, 8, bbextents);
                tnext = D_TexCoord(tdivz, z, tadjust, 8, bbextentt);
                // The shift rounds down and can lose up to 7 units over eight steps; the lower
                // bound of 8 on the sample keeps the coordinates from going below zero on the way.
                sstep = (snext - s) >> 3;
                tstep = (tnext - t) >> 3;
            } else {
                // The last run samples at its final pixel, not one past it, so the steps divide by
                // spancount - 1: a run of 5 looks 4 pixels ahead. A single pixel needs no step,
                // which also avoids dividing by zero.
                const float last = static_cast<float>(spancount - 1);
                sdivz += d_sdivzstepu * last;
                tdivz += d_tdivzstepu * last;
                zi += d_zistepu * last;
                z = 0x10000 / zi;
                snext = D_TexCoord(sdivz, z, sadjust, 8, bbextents);
                tnext = D_TexCoord(tdivz, z, tadjust, 8, bbextentt);
                if (spancount > 1) {
                    sstep = (snext - s) / (spancount - 1);
                    tstep = (tnext - t) / (spancount - 1);
                }
            }
            do {
                const uint8_t texel = pbase[(s >> 16) + (t >> 16) * cachewidth];
                // Texel 255 is transparent. Skipped pixels still advance x, depth and texture
                // below, so the rest of the row stays aligned.
                if (texel != 255 && x >= left && x < right) {
                    const int depth = static_cast<int>((izi > INT_MAX ? INT_MAX : izi < INT_MIN ? INT_MIN : izi) >> 16);
                    // Larger values are nearer, and a tie goes to the sprite.
                    if (pzrow[x] <= depth) {
                        // A blended pixel leaves the depth entry alone, so later drawing is still
                        // tested against the surface behind it.
                        if (translucent) {
                            prow[x] = mainTransTable[texel * 256 + prow[x]];
                        } else {
                            pzrow[x] = static_cast<int16_t>(depth);
                            prow[x] = texel;
                        }
                    }
                }
                izi += izistep;
                x++;
                s += sstep;
                t += tstep;
            } while (--spancount > 0);
            s = snext;
            t = tnext;
        } while (count > 0);
    }
}

} // namespace

void D_DrawSprite()
{
    spritedesc_t& d = r_spritedesc;
    emitpoint_t* pverts = d.pverts;
    float ymin = 999999.9f, ymax = -999999.9f;
    for (int i = 0; i < d.nump; i++) {
        if (pverts[i].v < ymin) {
            ymin = pverts[i].v;
            minindex = i;
        }
        if (pverts[i].v > ymax) {
            ymax = pverts[i].v;
            maxindex = i;
        }
    }
    // Rows are taken from the rounded-up top to just before the rounded-up bottom. A polygon from
    // 10.2 to 10.9 gives 11 for both and covers no row.
    ymin = std::ceil(ymin);
    ymax = std::ceil(ymax);
    if (ymin >= ymax)
        return;
    // The span list has a row per screen row; a polygon taller than that did
    // not come through the view's clip planes.
    if (ymax - ymin > MAXHEIGHT)
        return;

    const spriteframe_t* frame = d.pspriteframe;
    cachewidth = frame->width;
    sprite_height = frame->height;
    cacheblock = const_cast<uint8_t*>(frame->pixels);
    // Closes the ring for both edge scans; pverts must have room for nump + 1 entries.
    pverts[d.nump] = pverts[0];

    float p_normal[3], p_saxis[3], p_taxis[3], p_temp1[3];
    TransformVector(d.vpn, p_normal);
    TransformVector(d.vright, p_saxis);
    TransformVector(d.vup, p_taxis);
    // Picture rows run downwards while vup points up, hence the change of sign.
    VectorScale(p_taxis, -1, p_taxis);
    const float distinv = 1.0f / -DotProduct(modelorg, d.vpn);

    d_sdivzstepu = p_saxis[0] * xscaleinv;
    d_tdivzstepu = p_taxis[0] * xscaleinv;
    d_sdivzstepv = -p_saxis[1] * yscaleinv;
    d_tdivzstepv = -p_taxis[1] * yscaleinv;
    d_zistepu = p_normal[0] * xscaleinv * distinv;
    d_zistepv = -p_normal[1] * yscaleinv * distinv;
    // Moves the origins from the view centre to pixel (0, 0), so that a value at (u, v) is simply
    // origin + v * stepv + u * stepu.
    d_sdivzorigin = p_saxis[2] - xcenter * d_sdivzstepu - ycenter * d_sdivzstepv;
    d_tdivzorigin = p_taxis[2] - xcenter * d_tdivzstepu - ycenter * d_tdivzstepv;
    d_ziorigin = p_normal[2] * distinv - xcenter * d_zistepu - ycenter * d_zistepv;

    TransformVector(modelorg, p_temp1);
    const auto adjust = [](float dist, int size) {
        // Half the picture size moves the zero point from the sprite's centre to its corner: a
        // width of 64 adds 32 texels, or 2097152.
        const int64_t a = static_cast<int64_t>(sat_cast<int>(dist * 0x10000 + 0.5)) + (size / 2) * int64_t(0x10000);
        return static_cast<int>(a > INT_MAX ? INT_MAX : a < INT_MIN ? INT_MIN : a);
    };
    sadjust = adjust(DotProduct(p_temp1, p_saxis), cachewidth);
    tadjust = adjust(DotProduct(p_temp1, p_taxis), sprite_height);
    // The last 16.16 value inside the picture: a width of 64 gives 4194303, whose whole part is
    // 63.
    bbextents = cachewidth * 0x10000 - 1;
    bbextentt = sprite_height * 0x10000 - 1;

    D_SpriteScanLeftEdge();
    D_SpriteScanRightEdge();
    D_SpriteDrawSpans();
}
