// The span drawers: perspective-correct textured spans (opaque and blended),
// depth spans, turbulent liquids, and the underwater warp of the finished view.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "client/client.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"
#include "ui/screen.h"

uint8_t* cacheblock;
int cachewidth;
int turbwidth = 64, turbheight = 64;

namespace {

// The fixed-point forms of the gradients, in 64 bits: s/z and t/z (x 2^30)
// pass 2^31 once a texture axis is longer than 1. 1/z is kept x 2^26: with
// 2^22 the truncated per-pixel step drifts by up to a unit a pixel, which
// across a 320-pixel span moves depth by 4 and textures by 2-3 texels on
// slanted walls.
constexpr float ZI_SCALE = 67108864.0f;  // 2^26
constexpr int ZI_TO_TEXEL16 = 4096;      // (2^30 / 2^26) x 4096 = 16.16
constexpr int ZI_TO_DEPTH31 = 32;        // 2^26 x 32 = 2^31
struct FixedGradients {
    int64_t sdivzstepu, tdivzstepu, zistepu;
    int64_t sdivzstepv, tdivzstepv, zistepv;
    int64_t sdivzorigin, tdivzorigin, ziorigin;
};

FixedGradients FixGradients()
{
    auto st = [](float v) { return sat_cast<int64_t>(v * 1073741824.0f); };
    auto zi = [](float v) { return sat_cast<int64_t>(v * ZI_SCALE); };
    return {st(d_sdivzstepu), st(d_tdivzstepu), zi(d_zistepu),   st(d_sdivzstepv), st(d_tdivzstepv),
            zi(d_zistepv),    st(d_sdivzorigin), st(d_tdivzorigin), zi(d_ziorigin)};
}

inline int64_t Clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// 16.16 texture coordinate from s/z over 1/z; a 1/z that reached 0 (a face
// seen edge-on at the pixel) counts as the smallest positive value.
inline int TexCoord(int64_t adjust, int64_t sdivz, int64_t zi, int64_t lo, int64_t hi)
{
    if (zi < 1)
        zi = 1;
    // the same quotient; a 32-bit division where both fit is much cheaper
    const int64_t q = (sdivz == static_cast<int32_t>(sdivz) && zi == static_cast<int32_t>(zi))
                          ? static_cast<int32_t>(sdivz) / static_cast<int32_t>(zi)
                          : sdivz / zi;
    return static_cast<int>(Clamp64(adjust + q * ZI_TO_TEXEL16, lo, hi));
}

// The spans' texture coordinates are sampled every 8 pixels and stepped
// linearly between. The samples of one span are worked out a batch at a time
// ahead of its pixels, so that the divisions of a batch overlap one another
// and the pixel loop keeps its few values in registers.
constexpr int SAMPLE_BATCH = 16;

// Where the values a span samples fit a double exactly and the quotients
// times 4096 fit 64 bits, the truncated double quotient is the integer one
// (|s/z| < 2^53 keeps the rounding error below the quotient's distance to the
// next integer), and one two-lane division serves s and t.
constexpr int64_t FAST_SDIVZ_LIMIT = int64_t{1} << 50;
constexpr int64_t FAST_ZI_LIMIT = int64_t{1} << 52;

inline bool FitsFast(int64_t sdivz, int64_t tdivz, int64_t zi)
{
    return zi >= 1 && zi <= FAST_ZI_LIMIT && sdivz >= -FAST_SDIVZ_LIMIT && sdivz <= FAST_SDIVZ_LIMIT &&
           tdivz >= -FAST_SDIVZ_LIMIT && tdivz <= FAST_SDIVZ_LIMIT;
}

typedef double Double2 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));

struct TexSampler {
    int64_t sadj, tadj, ext_s, ext_t;

    // The exact quotients, through the integer division (any span).
    void Exact(int64_t sdivz, int64_t tdivz, int64_t zi, int64_t lo, int* s, int* t) const
    {
        *s = TexCoord(sadj, sdivz, zi, lo, ext_s);
        *t = TexCoord(tadj, tdivz, zi, lo, ext_t);
    }
    // The same values where FitsFast holds.
    void Fast(Double2 stdivz, double zi, int64_t lo, int* s, int* t) const
    {
        const Double2 z = {zi, zi};
        const Double2 q = stdivz / z;
        *s = static_cast<int>(Clamp64(sadj + static_cast<int64_t>(q[0]) * ZI_TO_TEXEL16, lo, ext_s));
        *t = static_cast<int>(Clamp64(tadj + static_cast<int64_t>(q[1]) * ZI_TO_TEXEL16, lo, ext_t));
    }
};

// The walk shared by the opaque and the blended textured drawers: `put` gets
// the destination and the texel of every pixel in order. With `Wide` the
// caller has found both extents at least 8 and the block no wider than
// 32767: every sample then lies in 0 .. the extent (the first is clamped
// from 0, the others from 8, and the steps lie between them), so the texel
// offsets are never negative, and the whole parts of s and t fit 15 bits,
// which lets one multiply-add of 16-bit pairs form four offsets at once.
template <bool Wide, typename Put>
void WalkTexturedSpans(span_t* pspan, Put put)
{
    const FixedGradients g = FixGradients();
    const int64_t sdivz8stepu = g.sdivzstepu * 8, tdivz8stepu = g.tdivzstepu * 8, zi8stepu = g.zistepu * 8;
    // locals: the byte stores below could otherwise alias these globals
    const TexSampler sampler{sadjust, tadjust, bbextents, bbextentt};
    const uint8_t* const source = cacheblock;
    const int width = cachewidth;
    auto texel = [source, width](int s, int t) {
        const int offset = (t >> 16) * width + (s >> 16);
        if constexpr (Wide)
            return source[static_cast<uint32_t>(offset)];
        else
            return source[offset];
    };
    auto run = [texel, put](uint8_t* pdest, int n, int s, int t, int sstep, int tstep) {
        for (int k = 0; k < n; k++) {
            put(pdest++, texel(s, t));
            s += sstep;
            t += tstep;
        }
    };
#if defined(__SSE2__)
    // (s >> 16) x 1 + (t >> 16) x width per 32-bit lane, from s's whole part in
    // the low half and t's in the high half
    const __m128i rowcol = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(width) << 16) | 1));
    const __m128i whole = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i odd = _mm_setr_epi32(0, -1, 0, -1), upper = _mm_setr_epi32(0, 0, -1, -1);
#endif
    auto run8 = [&](uint8_t* pdest, int s, int t, int sstep, int tstep) {
#if defined(__SSE2__)
        if constexpr (Wide) {
            // lanes k = 0 .. 3 hold the value plus k steps, k = 4 .. 7 four more
            auto lanes = [&](int v, __m128i step) {
                const __m128i k = _mm_add_epi32(_mm_and_si128(step, odd), _mm_and_si128(_mm_slli_epi32(step, 1), upper));
                return _mm_add_epi32(_mm_set1_epi32(v), k);
            };
            auto offsets = [&](__m128i sv, __m128i tv) {
                return _mm_madd_epi16(_mm_or_si128(_mm_srli_epi32(sv, 16), _mm_and_si128(tv, whole)), rowcol);
            };
            const __m128i ss = _mm_set1_epi32(sstep), ts = _mm_set1_epi32(tstep);
            const __m128i s0 = lanes(s, ss), t0 = lanes(t, ts);
            const __m128i s1 = _mm_add_epi32(s0, _mm_slli_epi32(ss, 2)), t1 = _mm_add_epi32(t0, _mm_slli_epi32(ts, 2));
            alignas(16) uint32_t offset[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(offset), offsets(s0, t0));
            _mm_store_si128(reinterpret_cast<__m128i*>(offset + 4), offsets(s1, t1));
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++)
                put(pdest + k, source[offset[k]]);
            return;
        }
#endif
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++) {
            put(pdest + k, texel(s, t));
            s += sstep;
            t += tstep;
        }
    };
    for (; pspan; pspan = pspan->pnext) {
        uint8_t* pdest = d_viewbuffer + static_cast<int64_t>(screenwidth) * pspan->v + pspan->u;
        const int count = pspan->count;
        int64_t zi = g.zistepv * pspan->v + g.zistepu * pspan->u + g.ziorigin;
        int64_t sdivz = g.sdivzstepv * pspan->v + g.sdivzstepu * pspan->u + g.sdivzorigin;
        int64_t tdivz = g.tdivzstepv * pspan->v + g.tdivzstepu * pspan->u + g.tdivzorigin;
        // the samples lie at 0 (with 1/z raised by one), every 8 pixels, and at
        // the last pixel of a remainder of 2 or more; they are linear in u, so
        // both ends bound them all
        const int r = count & 7;
        const int64_t lastu = r >= 2 ? count - 1 : count - r;
        const bool fast = FitsFast(sdivz, tdivz, zi) &&
                          FitsFast(sdivz + g.sdivzstepu * lastu, tdivz + g.tdivzstepu * lastu, zi + g.zistepu * lastu);
        int s, t;
        if (fast)
            sampler.Fast(Double2{static_cast<double>(sdivz), static_cast<double>(tdivz)}, static_cast<double>(zi + 1), 0,
                         &s, &t);
        else
            sampler.Exact(sdivz, tdivz, zi + 1, 0, &s, &t);

        int ss[SAMPLE_BATCH], ts[SAMPLE_BATCH];
        for (int groups = count >> 3; groups > 0;) {
            const int n = groups < SAMPLE_BATCH ? groups : SAMPLE_BATCH;
            groups -= n;
            if (fast) {
                const Double2 st8 = {static_cast<double>(sdivz8stepu), static_cast<double>(tdivz8stepu)};
                Double2 st = {static_cast<double>(sdivz), static_cast<double>(tdivz)};
                double z = static_cast<double>(zi);
                const double z8 = static_cast<double>(zi8stepu);
                for (int j = 0; j < n; j++) {
                    st += st8;
                    z += z8;
                    sampler.Fast(st, z, 8, &ss[j], &ts[j]);
                }
                sdivz += sdivz8stepu * n;
                tdivz += tdivz8stepu * n;
                zi += zi8stepu * n;
            } else {
                for (int j = 0; j < n; j++) {
                    sdivz += sdivz8stepu;
                    tdivz += tdivz8stepu;
                    zi += zi8stepu;
                    sampler.Exact(sdivz, tdivz, zi, 8, &ss[j], &ts[j]);
                }
            }
            for (int j = 0; j < n; j++) {
                run8(pdest, s, t, (ss[j] - s) >> 3, (ts[j] - t) >> 3);
                pdest += 8;
                s = ss[j];
                t = ts[j];
            }
        }
        if (r >= 2) {
            sdivz += g.sdivzstepu * (r - 1);
            tdivz += g.tdivzstepu * (r - 1);
            zi += g.zistepu * (r - 1);
            int snext, tnext;
            if (fast)
                sampler.Fast(Double2{static_cast<double>(sdivz), static_cast<double>(tdivz)}, static_cast<double>(zi),
                             8, &snext, &tnext);
            else
                sampler.Exact(sdivz, tdivz, zi, 8, &snext, &tnext);
            run(pdest, r, s, t, (snext - s) / (r - 1), (tnext - t) / (r - 1));
        } else if (r == 1) {
            run(pdest, 1, s, t, 0, 0);
        }
    }
}

// 1/z x 2^31 at the start of a span and per pixel, as the blended drawers
// test it against the depth buffer (in 64 bits: views nearer than one unit).
inline int64_t SpanIzi(const span_t* pspan)
{
    return sat_cast<int64_t>(static_cast<double>(
        (d_ziorigin + static_cast<float>(pspan->v) * d_zistepv + static_cast<float>(pspan->u) * d_zistepu) *
        2147483648.0f));
}

inline int16_t* ZRow(const span_t* pspan)
{
    return d_pzbuffer + static_cast<int64_t>(d_zwidth) * pspan->v + pspan->u;
}

// The 16-bit depth entry of a 2^31 value; 0x7FFF past the nearest.
inline int16_t DepthOf(int64_t izi)
{
    const int64_t d = izi >> 16;
    return static_cast<int16_t>(d > 0x7FFF ? 0x7FFF : d < -0x8000 ? -0x8000 : d);
}

} // namespace

void D_DrawSpans8(span_t* pspan)
{
    auto put = [](uint8_t* dest, uint8_t texel) { *dest = texel; };
    if (bbextents >= 8 && bbextentt >= 8 && cachewidth >= 0 && cachewidth <= 32767)
        WalkTexturedSpans<true>(pspan, put);
    else
        WalkTexturedSpans<false>(pspan, put);
}

void D_DrawSpans8T(span_t* pspan)
{
    const int64_t izistep = sat_cast<int64_t>(static_cast<double>(d_zistepu * 2147483648.0f));
    const uint8_t* table = mainTransTable;
    for (; pspan; pspan = pspan->pnext) {
        span_t one = *pspan;
        one.pnext = nullptr;
        int64_t izi = SpanIzi(pspan);
        int16_t* pz = ZRow(pspan);
        WalkTexturedSpans<false>(&one, [&](uint8_t* dest, uint8_t texel) {
            if (*pz <= (izi >> 16))
                *dest = table[texel * 256 + *dest];
            pz++;
            izi += izistep;
        });
    }
}

void D_DrawZSpans(span_t* pspan)
{
    const FixedGradients g = FixGradients();
    const int64_t izistep = g.zistepu * ZI_TO_DEPTH31;
    for (; pspan; pspan = pspan->pnext) {
        int16_t* pdest = ZRow(pspan);
        int count = pspan->count;
        int64_t izi = (g.zistepv * pspan->v + g.zistepu * pspan->u + g.ziorigin) * ZI_TO_DEPTH31;
        const int64_t last = izi + izistep * (count - 1);
        if (izi >= 0 && last >= 0 && izi <= 0x7FFFFFFF && last <= 0x7FFFFFFF) {
            // the whole span lies in range: the values step in 32 bits
            uint32_t zi32 = static_cast<uint32_t>(izi);
            const uint32_t step32 = static_cast<uint32_t>(izistep);
            if (reinterpret_cast<uintptr_t>(pdest) & 2) {
                *pdest++ = static_cast<int16_t>(zi32 >> 16);
                zi32 += step32;
                count--;
            }
            // eight entries at a time, as four words of two
            U32x4 even = {zi32, zi32 + step32 * 2, zi32 + step32 * 4, zi32 + step32 * 6};
            const U32x4 step1 = even - even + step32, step8 = even - even + step32 * 8;
            for (int groups = count >> 3; groups > 0; groups--) {
                const U32x4 words = (even >> 16) | ((even + step1) & 0xFFFF0000u);
                std::memcpy(pdest, &words, sizeof words);
                pdest += 8;
                even += step8;
            }
            zi32 = even[0];
            for (int pairs = (count & 7) >> 1; pairs > 0; pairs--) {
                const uint32_t word = (zi32 >> 16) | ((zi32 + step32) & 0xFFFF0000u);
                std::memcpy(pdest, &word, 4);
                pdest += 2;
                zi32 += step32 * 2;
            }
            if (count & 1)
                *pdest = static_cast<int16_t>(zi32 >> 16);
            continue;
        }
        if (reinterpret_cast<uintptr_t>(pdest) & 2) {
            *pdest++ = DepthOf(izi);
            izi += izistep;
            count--;
        }
        for (int pairs = count >> 1; pairs > 0; pairs--) {
            const uint32_t lo = static_cast<uint16_t>(DepthOf(izi));
            izi += izistep;
            const uint32_t hi = static_cast<uint16_t>(DepthOf(izi));
            izi += izistep;
            const uint32_t word = lo | (hi << 16);
            std::memcpy(pdest, &word, 4);
            pdest += 2;
        }
        if (count & 1)
            *pdest = DepthOf(izi);
    }
}

void D_DrawSingleZSpans(span_t* pspan)
{
    const int64_t izistep = sat_cast<int64_t>(static_cast<double>(d_zistepu * 2147483648.0f));
    for (; pspan; pspan = pspan->pnext) {
        int16_t* pz = ZRow(pspan);
        int64_t izi = SpanIzi(pspan);
        for (int k = 0; k < pspan->count; k++, pz++, izi += izistep)
            if (*pz <= (izi >> 16))
                *pz = DepthOf(izi);
    }
}

void D_DrawSolidSpans(span_t* pspan, uint8_t colour)
{
    for (; pspan; pspan = pspan->pnext)
        std::memset(d_viewbuffer + static_cast<int64_t>(screenwidth) * pspan->v + pspan->u, colour,
                    static_cast<size_t>(pspan->count));
}

// ---- turbulent liquids --------------------------------------------------------------

namespace {

constexpr int TURB_VISIBLE_MAX = 2048;

// The state of one liquid span group, shared with the blended span step.
struct TurbState {
    uint8_t* pdest;
    const int* turb;
    int s, t, sstep, tstep, spancount;
    const uint8_t* visible;  // per pixel of the group, or NULL for all
};
TurbState r_turb;

inline uint8_t TurbTexel(int s, int t)
{
    const int* turb = r_turb.turb;
    const int col = ((s + turb[(t >> 16) & 127]) >> 16) & 63;
    const int row = ((t + turb[(s >> 16) & 127]) >> 16) & 63;
    // textures smaller than 64 x 64 wrap at their own size
    return cacheblock[(row % turbheight) * cachewidth + (col % turbwidth)];
}

void TurbSpanOpaque()
{
    int s = r_turb.s, t = r_turb.t;
    for (int k = 0; k < r_turb.spancount; k++, s += r_turb.sstep, t += r_turb.tstep)
        *r_turb.pdest++ = TurbTexel(s, t);
}

inline float TurbZ(float zi)
{
    // a face seen edge-on at the pixel: the farthest depth instead of a division by 0
    return zi > 0 ? 65536.0f / zi : 65536.0f / 1e-30f;
}

} // namespace

void D_DrawTurbulent8TQuickSpan()
{
    int s = r_turb.s, t = r_turb.t;
    for (int k = 0; k < r_turb.spancount; k++, s += r_turb.sstep, t += r_turb.tstep, r_turb.pdest++)
        if (!r_turb.visible || r_turb.visible[k])
            *r_turb.pdest = mainTransTable[TurbTexel(s, t) * 256 + *r_turb.pdest];
}

void Turbulent8(surf_t* surf)
{
    r_turb.turb = sintable + (static_cast<int>(cl.time * 20.0) & 127);
    const bool blend = r_transwater.integer && (surf->flags & SURF_TRANSLUCENT);
    const float sdivz16stepu = d_sdivzstepu * 16, tdivz16stepu = d_tdivzstepu * 16, zi16stepu = d_zistepu * 16;
    const int64_t izistep = sat_cast<int64_t>(static_cast<double>(d_zistepu * 2147483648.0f));
    static uint8_t visible[TURB_VISIBLE_MAX];

    for (span_t* pspan = surf->spans; pspan; pspan = pspan->pnext) {
        const uint8_t* vis = nullptr;
        if (blend) {
            // depth pre-pass: the pixels in front of what is drawn, which take
            // the liquid's depth
            int16_t* pz = ZRow(pspan);
            int64_t izi = SpanIzi(pspan);
            const int n = pspan->count < TURB_VISIBLE_MAX ? pspan->count : TURB_VISIBLE_MAX;
            int hidden = 0;
            for (int k = 0; k < n; k++, pz++, izi += izistep) {
                visible[k] = *pz <= (izi >> 16);
                if (visible[k])
                    *pz = DepthOf(izi);
                else
                    hidden++;
            }
            if (hidden == n)
                continue;
            vis = hidden ? visible : nullptr;
        }

        r_turb.pdest = d_viewbuffer + static_cast<int64_t>(screenwidth) * pspan->v + pspan->u;
        int count = pspan->count;
        const float du = static_cast<float>(pspan->u), dv = static_cast<float>(pspan->v);
        float sdivz = d_sdivzorigin + dv * d_sdivzstepv + du * d_sdivzstepu;
        float tdivz = d_tdivzorigin + dv * d_tdivzstepv + du * d_tdivzstepu;
        float zi = d_ziorigin + dv * d_zistepv + du * d_zistepu;
        float z = TurbZ(zi);
        int s = static_cast<int>(Clamp64(sat_cast<int64_t>(sdivz * z) + sadjust, 0, bbextents));
        int t = static_cast<int>(Clamp64(sat_cast<int64_t>(tdivz * z) + tadjust, 0, bbextentt));
        int done = 0;
        do {
            const int spancount = count >= 16 ? 16 : count;
            count -= spancount;
            if (count) {
                sdivz += sdivz16stepu;
                tdivz += tdivz16stepu;
                zi += zi16stepu;
            } else {
                const float m1 = static_cast<float>(spancount - 1);
                sdivz += d_sdivzstepu * m1;
                tdivz += d_tdivzstepu * m1;
                zi += d_zistepu * m1;
            }
            z = TurbZ(zi);
            const int snext = static_cast<int>(Clamp64(sat_cast<int64_t>(sdivz * z) + sadjust, 16, bbextents));
            const int tnext = static_cast<int>(Clamp64(sat_cast<int64_t>(tdivz * z) + tadjust, 16, bbextentt));
            int sstep = 0, tstep = 0;
            if (count) {
                sstep = (snext - s) >> 4;
                tstep = (tnext - t) >> 4;
            } else if (spancount > 1) {
                sstep = (snext - s) / (spancount - 1);
                tstep = (tnext - t) / (spancount - 1);
            }
            r_turb.s = s & 0x7FFFFF;
            r_turb.t = t & 0x7FFFFF;
            r_turb.sstep = sstep;
            r_turb.tstep = tstep;
            r_turb.spancount = spancount;
            if (blend) {
                r_turb.visible = vis && done + spancount <= TURB_VISIBLE_MAX ? vis + done : nullptr;
                D_DrawTurbulent8TQuickSpan();
            } else {
                TurbSpanOpaque();
            }
            done += spancount;
            s = snext;
            t = tnext;
        } while (count > 0);
    }
}

// ---- underwater warp ------------------------------------------------------------------

void D_WarpScreen()
{
    const int w = r_refdef.vrect.width, h = r_refdef.vrect.height;
    const int W = scr_vrect.width, H = scr_vrect.height;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return;
    static uint8_t* rowptr[MAXHEIGHT + 8];
    static int column[2048 + 8];
    const int rows = H + 6 < MAXHEIGHT + 8 ? H + 6 : MAXHEIGHT + 8;
    const int cols = W + 6 < 2048 + 8 ? W + 6 : 2048 + 8;
    const float wratio = static_cast<float>(w) / static_cast<float>(W);
    const float hratio = static_cast<float>(h) / static_cast<float>(H);
    for (int v = 0; v < rows; v++)
        rowptr[v] = d_viewbuffer + static_cast<int64_t>(screenwidth) *
                                       (r_refdef.vrect.y +
                                        static_cast<int>(static_cast<float>(v) * hratio * static_cast<float>(h) /
                                                         static_cast<float>(h + 6)));
    for (int u = 0; u < cols; u++)
        column[u] = r_refdef.vrect.x +
                    static_cast<int>(static_cast<float>(u) * wratio * static_cast<float>(w) / static_cast<float>(w + 6));

    const int* turb = intsintable + (static_cast<int>(cl.time * 20.0) & 127);
    // the window reaches 127 + W entries into the table
    const int width = W < TURB_TABLE_SIZE - 128 ? W : TURB_TABLE_SIZE - 128;
    const int height = H < rows - 6 ? H : rows - 6;
    uint8_t* dest = vid.buffer + static_cast<int64_t>(vid.rowbytes) * scr_vrect.y + scr_vrect.x;
    for (int v = 0; v < height; v++, dest += vid.rowbytes) {
        const int* col = column + turb[v];
        for (int u = 0; u < width; u++)
            dest[u] = rowptr[v + turb[u]][col[u]];
    }
}
