// Sky spans: every sky pixel looks up the composited sky by its direction
// from the eye, projected exactly at the ends of 32-pixel pieces and stepped
// linearly between them.
#include "platform/vid_sdl.h"
#include "render/r_local.h"

// Fills a linked list of sky spans in the view buffer without reading or writing depth.
// D_DrawSkyScans8 gets texture coordinates from D_Sky_uv_To_st at the ends of each piece and
// carries each end over as the next start, so neighbouring pieces join.
constexpr int SKY_SPAN_SHIFT = 5;
constexpr int SKY_SPAN_MAX = 1 << SKY_SPAN_SHIFT;

// Sky coordinates (16.16 texels) of screen pixel (u, v).
static void D_Sky_uv_To_st(int u, int v, int* s, int* t)
{
    const float temp = static_cast<float>(
        r_refdef.vrect.width >= r_refdef.vrect.height ? r_refdef.vrect.width : r_refdef.vrect.height);
    // The offset from the screen centre is divided by the larger view side, so both axes share one
    // scale: with view and screen 320 wide, u = 0 gives -4096, as long as the forward part, or 45
    // degrees.
    const float wu = 8192.0f * static_cast<float>(u - static_cast<int>(vid.width >> 1)) / temp;
    const float wv = 8192.0f * static_cast<float>(static_cast<int>(vid.height >> 1) - v) / temp;
    float end[3];
    for (int i = 0; i < 3; i++)
        end[i] = 4096 * vpn[i] + wu * vright[i] + wv * vup[i];
    end[2] *= 3;
    VectorNormalize(end);
    const double base = skytime * skyspeed;
    *s = sat_cast<int>((base + 378 * end[0]) * 65536);
    *t = sat_cast<int>((base + 378 * end[1]) * 65536);
}

void D_DrawSkyScans8(span_t* pspan)
{
    for (; pspan; pspan = pspan->pnext) {
        uint8_t* pdest = d_viewbuffer + screenwidth * pspan->v + pspan->u;
        int count = pspan->count;
        int u = pspan->u;
        const int v = pspan->v;
        int s, t, snext = 0, tnext = 0, sstep = 0, tstep = 0;
        D_Sky_uv_To_st(u, v, &s, &t);
        while (count > 0) {
            int spancount = count >= SKY_SPAN_MAX ? SKY_SPAN_MAX : count;
            count -= spancount;
            if (count) {
                u += spancount;
                D_Sky_uv_To_st(u, v, &snext, &tnext);
                sstep = (snext - s) >> SKY_SPAN_SHIFT;
                tstep = (tnext - t) >> SKY_SPAN_SHIFT;
            } else if (spancount > 1) {
                u += spancount - 1;
                D_Sky_uv_To_st(u, v, &snext, &tnext);
                sstep = (snext - s) / (spancount - 1);
                tstep = (tnext - t) / (spancount - 1);
            }
            // The masks wrap both coordinates at 128 texels, while source rows lie 256 bytes
            // apart: t = 130.0 is 0x820000, masked to 0x020000, which gives offset 512.
            do {
                *pdest++ = r_skysource[((t & 0x7F0000) >> 8) + ((s & 0x7F0000) >> 16)];
                s += sstep;
                t += tstep;
            } while (--spancount > 0);
            s = snext;
            t = tnext;
        }
    }
}
