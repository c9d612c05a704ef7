// Alias triangle rasteriser: the triangle-list drawers of the five pixel
// variants, the subdivision drawer for small distant models with its vertex
// plotter, and the edge-and-span scan with fixed-point steps.
#include <algorithm>
#include <array>
#include <cstddef>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

// Draws alias model triangles by one of two routes. PolysetDraw copies a triangle into r_p0, r_p1
// and r_p2, picks an edge table, walks the left edges into a list of span packages, one per row,
// and then walks the right edges to find each run's width and draw it. When drawtype is set it
// instead halves edges and plots midpoints until no gaps remain. Both routes end in PutPixel,
// whose template argument selects the transparency rule. The steps pass values through file
// globals, so their order matters: vertices, gradients, left edges, right edges.
int r_p0[6], r_p1[6], r_p2[6];
int d_xdenom;
edgetable_t* pedgetable;
spanpackage_t* a_spans;
int r_sstepx, r_sstepy, r_tstepx, r_tstepy, r_lstepx, r_lstepy, r_zistepx, r_zistepy;
int a_sstepxfrac, a_tstepxfrac, a_ststepxwhole;
int ubasestep, errorterm, erroradjustup, erroradjustdown;

static int ystart;
static int d_aspancount, d_countextrastep;
static spanpackage_t* d_pedgespanpackage;
static uint8_t* d_pdest;
static int16_t* d_pz;
static uint8_t* d_ptex;
static int d_sfrac, d_tfrac, d_light, d_zi;
// Steps from one row of the left edge to the next. The base set is used while the error term stays
// negative; the extra set, one pixel further right, is used when it reaches zero.
static int d_pdestbasestep, d_pzbasestep, d_ptexbasestep, d_sfracbasestep, d_tfracbasestep, d_lightbasestep,
    d_zibasestep;
static int d_pdestextrastep, d_pzextrastep, d_ptexextrastep, d_sfracextrastep, d_tfracextrastep, d_lightextrastep,
    d_ziextrastep;

static uint8_t* d_pcolormap;
static constexpr int kSkinTableRows = MAX_SKIN_HEIGHT;
// Start of each skin row, so that the subdivision drawer finds a texel without multiplying by the
// width.
static uint8_t* skintable[kSkinTableRows];
static int skinwidth;
static uint8_t* skinstart;

alignas(32) static spanpackage_t spans[MAX_SPAN_PACKAGES];

// After the first field come the number of left edges, their vertices from top to bottom, and the
// same for the right side; nullptr fills the unused third vertex. Entry 0 has one left edge from
// r_p0 to r_p2 and two right edges through r_p1. EdgeTableIndex depends on this order.
edgetable_t edgetables[12] = {
    {0, 1, r_p0, r_p2, nullptr, 2, r_p0, r_p1, r_p2}, {0, 2, r_p1, r_p0, r_p2, 1, r_p1, r_p2, nullptr},
    {1, 1, r_p0, r_p2, nullptr, 1, r_p1, r_p2, nullptr}, {0, 1, r_p1, r_p0, nullptr, 2, r_p1, r_p2, r_p0},
    {0, 2, r_p0, r_p2, r_p1, 1, r_p0, r_p1, nullptr}, {0, 1, r_p2, r_p1, nullptr, 1, r_p2, r_p0, nullptr},
    {0, 1, r_p2, r_p1, nullptr, 2, r_p2, r_p0, r_p1}, {0, 2, r_p2, r_p1, r_p0, 1, r_p2, r_p0, nullptr},
    {0, 1, r_p1, r_p0, nullptr, 1, r_p1, r_p2, nullptr}, {1, 1, r_p2, r_p1, nullptr, 1, r_p0, r_p1, nullptr},
    {1, 1, r_p1, r_p0, nullptr, 1, r_p2, r_p0, nullptr}, {0, 1, r_p0, r_p2, nullptr, 1, r_p0, r_p1, nullptr},
};

// Floor division of n = i - 15 by d = j - 15 at entry i * 32 + j; d = 0 holds (0, 0).
static constexpr std::array<adivtab_t, 32 * 32> MakeDivTab()
{
    std::array<adivtab_t, 32 * 32> t{};
    for (int i = 0; i < 32; i++)
        for (int j = 0; j < 32; j++) {
            const int n = i - 15, d = j - 15;
            if (d == 0)
                continue;
            // Integer division truncates towards zero, so an inexact quotient of mixed signs goes
            // down by one: -7 / 2 gives -3, then -4, with remainder 1. For a positive divisor the
            // remainder is thus never negative, as the edge walk needs.
            int q = n / d;
            if ((n % d != 0) && ((n < 0) != (d < 0)))
                q--;
            t[static_cast<size_t>(i * 32 + j)] = {q, n - q * d};
        }
    return t;
}
const std::array<adivtab_t, 32 * 32> adivtab = MakeDivTab();

// ---- pixel rules ------------------------------------------------------------

// Colormap row of a stepped light: rounding can step a little below 0 or past
// the last row, which would read outside the 64-row colormap.
static inline int LightRow(int light)
{
    // The mask drops the fraction and leaves the row number times 256, ready to add to a texel:
    // 0x1234 becomes 0x1200, row 18.
    return std::clamp(light, 0, 63 * 256) & 0xFF00;
}

// One pixel of variant V: `lit` is the colormap byte for the texel, `unlit`
// the byte that the unlit translucent variant blends.
template <int V>
static inline void PutPixel(uint8_t* dest, int16_t* pz, int z, uint8_t texel, uint8_t lit, uint8_t unlit,
                            const uint8_t* blend = mainTransTable)
{
    // In all variants but the plain one texel 0 is a hole, which must leave the depth untouched as
    // well as the colour.
    if (V != AV_PLAIN && texel == 0)
        return;
    // Larger depth is nearer; an equal one passes, so the later pixel wins a tie.
    if (z < *pz)
        return;
    *pz = static_cast<int16_t>(z);
    // The blend tables are indexed by the new colour's row and the colour already on screen. AV_T3
    // is opaque apart from its holes, AV_T2 blends odd texels and stores even ones, and AV_T5
    // blends the unlit byte.
    switch (V) {
    case AV_PLAIN:
    case AV_T3:
        *dest = lit;
        break;
    case AV_T:
        *dest = blend[lit * 256 + *dest];
        break;
    case AV_T2:
        *dest = (texel & 1) ? blend[lit * 256 + *dest] : lit;
        break;
    case AV_T5:
        *dest = blend[unlit * 256 + *dest];
        break;
    }
}

// ---- skin rows of the subdivision drawer ---------------------------------------

void D_PolysetUpdateTables()
{
    // The table depends on the skin's start and width, so triangles that share a skin reuse it.
    if (r_affinetridesc.skinwidth == skinwidth && r_affinetridesc.pskin == skinstart)
        return;
    skinwidth = r_affinetridesc.skinwidth;
    skinstart = r_affinetridesc.pskin;
    // Rows past the skin repeat its last row rather than point outside it.
    const int last = std::max(1, std::min(r_affinetridesc.skinheight, kSkinTableRows)) - 1;
    for (int i = 0; i < kSkinTableRows; i++)
        skintable[i] = skinstart + static_cast<ptrdiff_t>(std::min(i, last)) * skinwidth;
}

// Takes s and t in 16.16. It reads skintable, so D_PolysetUpdateTables must have run for the
// current skin. Only the row is clamped; the column must already lie within the skin's width.
static inline uint8_t SkinTexel(int s, int t)
{
    const int row = std::clamp(t >> 16, 0, kSkinTableRows - 1);
    return skintable[row][s >> 16];
}

static inline bool InView(int u, int v)
{
    // Left and top are inclusive, right and bottom exclusive. The callers index d_scantable and
    // zspantable with v only after this test.
    return u >= r_refdef.vrect.x && v >= r_refdef.vrect.y && u < r_refdef.vrectright && v < r_refdef.vrectbottom;
}

// ---- vertex plotter and subdivision drawer -------------------------------------

template <int V>
static void DrawFinalVerts(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2)
{
    // RecursiveTriangle plots midpoints only, so the corners have to be plotted here. Each corner
    // uses its own light, not one light for the triangle.
    for (finalvert_t* fv : {fv0, fv1, fv2}) {
        const int u = fv->v[0], v = fv->v[1];
        if (!InView(u, v))
            continue;
        const uint8_t texel = SkinTexel(fv->v[2], fv->v[3]);
        const uint8_t lit = acolormap[texel + LightRow(fv->v[4])];
        PutPixel<V>(d_viewbuffer + d_scantable[v] + u, zspantable[v] + u, fv->v[5] >> 16, texel, lit, texel);
    }
}

template <int V>
static void RecursiveTriangle(int* lp1, int* lp2, int* lp3)
{
    // Two points are far apart when they differ by more than one pixel on either axis. An edge
    // with no far ends leaves no gap to fill, and the recursion stops when all three are like
    // that.
    auto far = [](int a, int b) { return a - b < -1 || a - b > 1; };
    if (far(lp2[0], lp1[0]) || far(lp2[1], lp1[1])) {
        // split (lp1, lp2)
    } else if (far(lp3[0], lp2[0]) || far(lp3[1], lp2[1])) {
        // Rotates the corners so that the long edge becomes lp1 to lp2. Both rotations are cyclic
        // and keep the winding, on which the skip test below relies.
        int* temp = lp1;
        lp1 = lp2;
        lp2 = lp3;
        lp3 = temp;
    } else if (far(lp1[0], lp3[0]) || far(lp1[1], lp3[1])) {
        int* temp = lp1;
        lp1 = lp3;
        lp3 = lp2;
        lp2 = temp;
    } else {
        return;
    }

    int m[6];
    // Summed in 64 bits because two large 16.16 values can exceed 32. The shift rounds down: 3 and
    // 6 meet at 4.
    for (int k : {0, 1, 2, 3, 5})
        m[k] = static_cast<int>((static_cast<int64_t>(lp1[k]) + lp2[k]) >> 1);
    m[4] = lp1[4];  // the light row is the triangle's
    // Neighbouring triangles of the same winding run along their shared edge in opposite
    // directions. Plotting in one direction only draws the midpoint once, which matters where a
    // second blend would change the colour. The recursion goes on either way, since the halves may
    // have pixels of their own.
    const bool skip = lp2[1] > lp1[1] || (lp2[1] == lp1[1] && lp2[0] < lp1[0]);
    if (!skip && InView(m[0], m[1])) {
        const uint8_t texel = SkinTexel(m[2], m[3]);
        PutPixel<V>(d_viewbuffer + d_scantable[m[1]] + m[0], zspantable[m[1]] + m[0], m[5] >> 16, texel,
                    d_pcolormap[texel], texel);
    }
    // Both halves keep the parent's winding, so the skip test stays consistent at every depth.
    RecursiveTriangle<V>(lp3, lp1, m);
    RecursiveTriangle<V>(lp3, m, lp2);
}

// ---- edge-and-span scan ------------------------------------------------------------

// The edge table of each outcome of the row comparisons D_PolysetSetEdgeTable
// makes, looked up rather than branched on (the comparisons of neighbouring
// triangles follow no pattern a predictor could learn).
enum : int {
    ET_0GE1 = 1,   // r_p0 row >= r_p1 row
    ET_0EQ1 = 2,
    ET_0LT2 = 4,
    ET_0EQ2 = 8,
    ET_1EQ2 = 16,
    ET_0GT2 = 32,
    ET_1GT2 = 64,
};
// Without equal rows the index is a sum: 1 if r_p0 is not above r_p1, 2 if r_p0 is below r_p2, and
// 4 if r_p1 is below r_p2. Rows 10, 30 and 20 give 4, the table whose left side runs r_p0, r_p2,
// r_p1. Triangles with two equal rows have a flat top or bottom and use entries 2, 5 and 8 to 11.
static constexpr int EdgeTableIndex(int c)
{
    int index;
    if (c & ET_0GE1) {
        if (c & ET_0EQ1)
            return c & ET_0LT2 ? 2 : 5;
        index = 1;
    } else {
        index = 0;
    }
    if (c & ET_0EQ2)
        return index ? 8 : 9;
    if (c & ET_1EQ2)
        return index ? 10 : 11;
    if (c & ET_0GT2)
        index += 2;
    if (c & ET_1GT2)
        index += 4;
    return index;
}
static constexpr std::array<uint8_t, 128> MakeEdgeTableIndexes()
{
    std::array<uint8_t, 128> t{};
    // Fills every combination of the seven bits, including contradictory ones that no three rows
    // can produce, so the lookup needs no check.
    for (int c = 0; c < 128; c++)
        t[static_cast<size_t>(c)] = static_cast<uint8_t>(EdgeTableIndex(c));
    return t;
}
static constexpr std::array<uint8_t, 128> kEdgeTableIndexes = MakeEdgeTableIndexes();

void D_PolysetSetEdgeTable()
{
    const int y0 = r_p0[1], y1 = r_p1[1], y2 = r_p2[1];
    const int c = (y0 >= y1) * ET_0GE1 | (y0 == y1) * ET_0EQ1 | (y0 < y2) * ET_0LT2 | (y0 == y2) * ET_0EQ2 |
                  (y1 == y2) * ET_1EQ2 | (y0 > y2) * ET_0GT2 | (y1 > y2) * ET_1GT2;
    pedgetable = &edgetables[kEdgeTableIndexes[static_cast<size_t>(c)]];
}

// The numerators are products of a value difference and a pixel difference,
// which 1/z of a large near triangle takes past 32 bits.
static int Gradient(int64_t num, float inv)
{
    return sat_cast<int>(static_cast<float>(num) * inv);
}

// Finds how s, t, 1/z and light change per pixel across and per row down, from the plane through
// the three vertices. Differences are taken from r_p2 and divided by d_xdenom, which must already
// be set and not zero. For corners (0, 0), (10, 0) and (0, 10), d_xdenom is -100; a value of 640
// at the second corner and 0 at the others gives -6400 / -100, or 64 per pixel across, and 0 per
// row.
void D_PolysetCalcGradients(int skinw)
{
    const int64_t p00 = r_p0[0] - r_p2[0], p01 = r_p0[1] - r_p2[1];
    const int64_t p10 = r_p1[0] - r_p2[0], p11 = r_p1[1] - r_p2[1];
    const float inv = 1.0f / static_cast<float>(d_xdenom);
    auto nums = [&](int k, int64_t* nx, int64_t* ny) {
        const int64_t t0 = static_cast<int64_t>(r_p0[k]) - r_p2[k];
        const int64_t t1 = static_cast<int64_t>(r_p1[k]) - r_p2[k];
        *nx = t1 * p01 - t0 * p11;
        *ny = t0 * p10 - t1 * p00;
    };
    int64_t nx, ny;
    nums(2, &nx, &ny);
    r_sstepx = Gradient(nx, inv);
    r_sstepy = Gradient(ny, inv);
    nums(3, &nx, &ny);
    r_tstepx = Gradient(nx, inv);
    r_tstepy = Gradient(ny, inv);
    nums(5, &nx, &ny);
    r_zistepx = Gradient(nx, inv);
    r_zistepy = Gradient(ny, inv);
    // Light rounds up where the division leaves a positive remainder.
    nums(4, &nx, &ny);
    auto light = [&](int64_t n) {
        // the remainder takes the numerator's sign: only a positive numerator
        // can leave a positive one (and a 32-bit one divides much faster)
        const bool up = n > 0 && (n <= INT32_MAX ? static_cast<int32_t>(n) % d_xdenom : n % d_xdenom) != 0;
        if (up)
            return sat_cast<int>(static_cast<float>(n) * inv + 1.0);
        return Gradient(n, inv);
    };
    r_lstepx = light(nx);
    r_lstepy = light(ny);

    // The shift rounds down and the mask keeps a fraction that is never negative, so the two parts
    // add up to the step: -16384, a quarter texel back, splits into -1 whole and 49152.
    a_sstepxfrac = r_sstepx & 0xFFFF;
    a_tstepxfrac = r_tstepx & 0xFFFF;
    a_ststepxwhole = skinw * (r_tstepx >> 16) + (r_sstepx >> 16);
}

// Splits an edge into whole pixels per row and a remainder gathered in errorterm. For 7 pixels
// over 3 rows the base step is 2, the adjustment up 1 and down 3: starting from -1, the first row
// carries and moves 3, the next two move 2, which makes 7.
static void SetUpForLineScan(int startu, int startv, int endu, int endv)
{
    errorterm = -1;
    const int du = endu - startu;
    const int dv = endv - startv;
    // The bounds match MakeDivTab, whose indices 0 to 31 stand for -15 to 16.
    if (du >= -15 && du <= 16 && dv >= -15 && dv <= 16) {
        const adivtab_t& e = adivtab[static_cast<size_t>((du + 15) * 32 + (dv + 15))];
        ubasestep = e.quotient;
        erroradjustup = e.remainder;
    } else if (dv > 0) {
        // FloorDivMod's result, in integers.
        ubasestep = du / dv;
        erroradjustup = du % dv;
        // Turns truncation into rounding down: -20 over 3 gives -6 with remainder -2, corrected to
        // -7 with remainder 1.
        if (erroradjustup < 0) {
            ubasestep--;
            erroradjustup += dv;
        }
    } else {
        FloorDivMod(du, dv, &ubasestep, &erroradjustup);
    }
    erroradjustdown = dv;
}

static void LeftEdgeValues(const int* p, const int* righttop, bool first)
{
    const int skinw = r_affinetridesc.skinwidth;
    ystart = p[1];
    // Counts are positions relative to the top of the right edge, not widths. DrawSpans8 subtracts
    // them from the right edge's position, also relative: a count of -3 against 5 gives a run of 8
    // pixels.
    d_aspancount = p[0] - righttop[0];
    d_ptex = r_affinetridesc.pskin + (p[2] >> 16) + static_cast<ptrdiff_t>(p[3] >> 16) * skinw;
    // The first edge starts with the vertex's texel fractions; a second one starts at the whole
    // texel of the middle vertex.
    d_sfrac = first ? p[2] & 0xFFFF : 0;
    d_tfrac = first ? p[3] & 0xFFFF : 0;
    d_light = p[4];
    d_zi = p[5];
    d_pdest = d_viewbuffer + static_cast<ptrdiff_t>(ystart) * screenwidth + p[0];
    d_pz = d_pzbuffer + static_cast<ptrdiff_t>(ystart) * d_zwidth + p[0];
}

static void LeftEdgeSteps()
{
    const int skinw = r_affinetridesc.skinwidth;
    // One row down plus the edge's whole pixel step; d_zwidth counts depth entries, not bytes.
    d_pzbasestep = d_zwidth + ubasestep;
    d_pzextrastep = d_pzbasestep + 1;
    d_pdestbasestep = screenwidth + ubasestep;
    d_pdestextrastep = d_pdestbasestep + 1;
    // Moving left multiplies the light step by a negative count, so taking 1 off the step raises
    // the light a little: by 3 when ubasestep is -3.
    const int lx = ubasestep < 0 ? r_lstepx - 1 : r_lstepx;
    d_countextrastep = ubasestep + 1;
    // In 64 bits, then to 32 by wrapping: only the low bits are kept, and a
    // steep edge of a large skin takes the product past 32 bits.
    auto S = [](int n) { return static_cast<int32_t>(r_sstepy + static_cast<int64_t>(r_sstepx) * n); };
    auto T = [](int n) { return static_cast<int32_t>(r_tstepy + static_cast<int64_t>(r_tstepx) * n); };
    // S and T give the change for one row down and n pixels across. Whole texels go into the
    // pointer step and the rest into the fractions, whose carries D_PolysetScanLeftEdge adds.
    d_ptexbasestep = (S(ubasestep) >> 16) + (T(ubasestep) >> 16) * skinw;
    d_sfracbasestep = S(ubasestep) & 0xFFFF;
    d_tfracbasestep = T(ubasestep) & 0xFFFF;
    d_ptexextrastep = (S(d_countextrastep) >> 16) + (T(d_countextrastep) >> 16) * skinw;
    d_sfracextrastep = S(d_countextrastep) & 0xFFFF;
    d_tfracextrastep = T(d_countextrastep) & 0xFFFF;
    d_lightbasestep = static_cast<int32_t>(r_lstepy + static_cast<int64_t>(lx) * ubasestep);
    d_lightextrastep = static_cast<int32_t>(static_cast<int64_t>(d_lightbasestep) + lx);
    d_zibasestep = static_cast<int32_t>(r_zistepy + static_cast<int64_t>(r_zistepx) * ubasestep);
    d_ziextrastep = static_cast<int32_t>(static_cast<int64_t>(d_zibasestep) + r_zistepx);
}

static void WritePackage()
{
    spanpackage_t* p = d_pedgespanpackage++;
    p->pdest = d_pdest;
    p->pz = d_pz;
    p->count = d_aspancount;
    p->ptex = d_ptex;
    p->sfrac = d_sfrac;
    p->tfrac = d_tfrac;
    p->light = d_light;
    p->zi = d_zi;
}

void D_PolysetScanLeftEdge(int height)
{
    // The walk in locals (the package stores could alias the globals), the
    // base or the extra step chosen by index rather than by a branch the
    // error term would mispredict.
    const int skinw = r_affinetridesc.skinwidth;
    // Each pair is indexed by e, so the base step must come first and the extra step second.
    const int pdeststep[2] = {d_pdestbasestep, d_pdestextrastep};
    const int pzstep[2] = {d_pzbasestep, d_pzextrastep};
    const int countstep[2] = {ubasestep, d_countextrastep};
    const int ptexstep[2] = {d_ptexbasestep, d_ptexextrastep};
    const int sfracstep[2] = {d_sfracbasestep, d_sfracextrastep};
    const int tfracstep[2] = {d_tfracbasestep, d_tfracextrastep};
    const int lightstep[2] = {d_lightbasestep, d_lightextrastep};
    const int zistep[2] = {d_zibasestep, d_ziextrastep};
    const int up = erroradjustup, down = erroradjustdown;
    spanpackage_t* p = d_pedgespanpackage;
    uint8_t* pdest = d_pdest;
    int16_t* pz = d_pz;
    uint8_t* ptex = d_ptex;
    int aspancount = d_aspancount, sfrac = d_sfrac, tfrac = d_tfrac, light = d_light, zi = d_zi;
    int error = errorterm;
    // The package is stored before the values move, so the first one describes the edge's top row
    // and the bottom row itself is left out.
    for (int i = 0; i < height; i++, p++) {
        p->pdest = pdest;
        p->pz = pz;
        p->count = aspancount;
        p->ptex = ptex;
        p->sfrac = sfrac;
        p->tfrac = tfrac;
        p->light = light;
        p->zi = zi;
        error += up;
        const int e = error >= 0;
        // Negating e gives a mask of all ones or zero, so the adjustment is subtracted only on a
        // carry.
        error -= down & -e;
        pdest += pdeststep[e];
        pz += pzstep[e];
        aspancount += countstep[e];
        sfrac += sfracstep[e];
        // The sum of two fractions can reach one whole texel, which moves the pointer before the
        // mask removes it.
        ptex += ptexstep[e] + (sfrac >> 16);
        sfrac &= 0xFFFF;
        tfrac += tfracstep[e];
        ptex += skinw & -(tfrac >> 16);  // a carry into t moves a row down
        tfrac &= 0xFFFF;
        light += lightstep[e];
        zi += zistep[e];
    }
    // Written back so that a second left edge adds its packages right after these.
    d_pedgespanpackage = p;
    d_pdest = pdest;
    d_pz = pz;
    d_ptex = ptex;
    d_aspancount = aspancount;
    d_sfrac = sfrac;
    d_tfrac = tfrac;
    d_light = light;
    d_zi = zi;
    errorterm = error;
}

// The span walk's steps, copied once: the byte stores of a run may alias any
// global, which would otherwise be read again for every pixel.
struct SpanSteps {
    int64_t skinw;
    const uint8_t* colormap;
    const uint8_t* blend;
    int zistepx, lstepx, sstepx, tstepx;
};

// A run from its package. The texel walk keeps s and t as 16.16 offsets from
// the package's texel (its fractions plus whole steps), whose whole parts are
// exactly what stepping the pointer with the fraction carries reaches.
template <int V, bool Clamp>
static inline void SpanRun(const spanpackage_t* p, int lcount, const SpanSteps& st)
{
    uint8_t* const dest = p->pdest;
    int16_t* const pz = p->pz;
    const uint8_t* const ptex = p->ptex;
    int64_t s = p->sfrac, t = p->tfrac;
    int llight = p->light, lzi = p->zi;
    for (int k = 0; k < lcount; k++) {
        // The shifts round down, so negative offsets also pick the right texel. Starting at 0xC000
        // with a step of 0x8000, the second pixel is at 0x14000, one texel on.
        const uint8_t texel = ptex[(t >> 16) * st.skinw + (s >> 16)];
        const uint32_t row = static_cast<uint32_t>(Clamp ? LightRow(llight) : llight) & 0xFF00u;
        const uint8_t lit = st.colormap[texel + row];
        // For AV_T5 the unlit byte goes through colormap row 0 first, unlike the raw texel the
        // subdivision drawer passes.
        PutPixel<V>(dest + k, pz + k, lzi >> 16, texel, lit, V == AV_T5 ? st.colormap[texel] : texel, st.blend);
        lzi += st.zistepx;
        llight += st.lstepx;
        s += st.sstepx;
        t += st.tstepx;
    }
}

template <int V>
static void DrawSpans8(spanpackage_t* pspanpackage)
{
    const SpanSteps st{r_affinetridesc.skinwidth, acolormap, mainTransTable, r_zistepx,
                       r_lstepx, r_sstepx, r_tstepx};
    const int lstepx = st.lstepx;
    // the right edge's walk in locals, as the left edge's
    int aspancount = d_aspancount, error = errorterm;
    const int up = erroradjustup, down = erroradjustdown;
    const int countstep[2] = {ubasestep, d_countextrastep};
    do {
        const int lcount = aspancount - pspanpackage->count;
        // The right edge moves on before the width test, so rows without pixels still keep it in
        // step with the packages.
        error += up;
        const int e = error >= 0;
        error -= down & -e;
        aspancount += countstep[e];
        if (lcount > 0) {
            // The light clamp is needed only where the run's light leaves the
            // colormap's rows, which a linear run does at one of its ends.
            const int64_t first = pspanpackage->light;
            const int64_t last = first + static_cast<int64_t>(lstepx) * (lcount - 1);
            // 0x3FFF is the last light value of row 63. A linear run has its extremes at its two
            // ends, so checking those covers every pixel between.
            const bool inside = first >= 0 && last >= 0 && first <= 0x3FFF && last <= 0x3FFF;
            if (inside)
                SpanRun<V, false>(pspanpackage, lcount, st);
            else
                SpanRun<V, true>(pspanpackage, lcount, st);
        }
        // The end marker is tested only after a package has been handled, so the list must hold at
        // least one real row.
        pspanpackage++;
    } while (pspanpackage->count != SPAN_LIST_END);
    d_aspancount = aspancount;
    errorterm = error;
}

// One left edge from `top` to `bottom` into the package list.
static void ScanLeft(const int* top, const int* bottom, const int* righttop, bool first)
{
    const int height = bottom[1] - top[1];
    LeftEdgeValues(top, righttop, first);
    // A one-row edge has no next row to step to, so the division and step set-up can be skipped.
    if (height == 1) {
        WritePackage();
        return;
    }
    SetUpForLineScan(top[0], top[1], bottom[0], bottom[1]);
    LeftEdgeSteps();
    D_PolysetScanLeftEdge(height);
}

template <int V>
static void RasterizeAliasPolySmooth()
{
    const edgetable_t* et = pedgetable;
    const int* plefttop = et->pleftedgevert0;
    const int* pleftbottom = et->pleftedgevert1;
    const int* prighttop = et->prightedgevert0;
    const int* prightbottom = et->prightedgevert1;
    // Rows covered by the first right edge, and so also the index of the package where a second
    // right edge starts.
    const int initialrightheight = prightbottom[1] - prighttop[1];

    // Has to come before the left edges, whose steps are built from these gradients.
    D_PolysetCalcGradients(r_affinetridesc.skinwidth);
    d_pedgespanpackage = a_spans;
    ScanLeft(plefttop, pleftbottom, prighttop, true);
    // Still measured from the top of the right side, so both left edges give counts on the same
    // scale.
    if (et->numleftedges == 2)
        ScanLeft(pleftbottom, et->pleftedgevert2, prighttop, false);

    SetUpForLineScan(prighttop[0], prighttop[1], prightbottom[0], prightbottom[1]);
    // The right edge starts at its own top, the zero point of the package counts.
    d_aspancount = 0;
    d_countextrastep = ubasestep + 1;
    // The list is cut where the first right edge ends, and the count under the marker is kept for
    // the second. With a left side of 20 rows and right edges of 8 and 12, the marker goes to
    // package 8, rows 0 to 7 are drawn, the count is restored, and a marker at 20 ends rows 8 to
    // 19.
    const int originalcount = a_spans[initialrightheight].count;
    a_spans[initialrightheight].count = SPAN_LIST_END;
    DrawSpans8<V>(a_spans);

    if (et->numrightedges == 2) {
        a_spans[initialrightheight].count = originalcount;
        // The second right edge starts at the middle vertex, again measured from the top of the
        // first.
        d_aspancount = prightbottom[0] - prighttop[0];
        prighttop = prightbottom;
        prightbottom = et->prightedgevert2;
        const int height = prightbottom[1] - prighttop[1];
        SetUpForLineScan(prighttop[0], prighttop[1], prightbottom[0], prightbottom[1]);
        d_countextrastep = ubasestep + 1;
        a_spans[initialrightheight + height].count = SPAN_LIST_END;
        DrawSpans8<V>(a_spans + initialrightheight);
    }
}

// Picks the variant from currententity. The vertices, d_xdenom, pedgetable, a_spans and
// r_affinetridesc must already be set, as PolysetDraw sets them.
void D_RasterizeAliasPolySmooth()
{
    switch (R_AliasVariant(currententity)) {
    case AV_PLAIN: RasterizeAliasPolySmooth<AV_PLAIN>(); break;
    case AV_T: RasterizeAliasPolySmooth<AV_T>(); break;
    case AV_T2: RasterizeAliasPolySmooth<AV_T2>(); break;
    case AV_T3: RasterizeAliasPolySmooth<AV_T3>(); break;
    case AV_T5: RasterizeAliasPolySmooth<AV_T5>(); break;
    }
}

void D_PolysetFillSpans8(spanpackage_t* pspanpackage)
{
    for (; pspanpackage->count != -1; pspanpackage++) {
        if (pspanpackage->count > 0)
            std::fill_n(pspanpackage->pdest, pspanpackage->count, static_cast<uint8_t>(d_aflatcolor & 0xFF));
        // Moves on even for an empty package, so the colour depends on the position in the list;
        // only its low byte is used.
        d_aflatcolor++;
    }
}

// ---- triangle-list drawers -------------------------------------------------------

template <int V>
static void PolysetDraw()
{
    a_spans = spans;  // aligned by its declaration
    const finalvert_t* verts = r_affinetridesc.pfinalverts;
    triangle_t* tri = r_affinetridesc.ptriangles;
    const int seam = r_affinetridesc.seamfixupX16;
    for (int i = 0; i < r_affinetridesc.numtriangles; i++, tri++) {
        finalvert_t* fv[3];
        for (int k = 0; k < 3; k++)
            fv[k] = const_cast<finalvert_t*>(&verts[tri->vertindex[k]]);
        if (!D_PolysetFacesFront(fv[0], fv[1], fv[2]))
            continue;
        // The products are formed in 64 bits. This is the divisor of the span route's gradients;
        // the subdivision route does not use it.
        const int64_t denom =
            static_cast<int64_t>(fv[0]->v[0] - fv[2]->v[0]) * (fv[0]->v[1] - fv[1]->v[1]) -
            static_cast<int64_t>(fv[0]->v[1] - fv[2]->v[1]) * (fv[0]->v[0] - fv[1]->v[0]);
        if (r_affinetridesc.drawtype) {
            // One colormap row, taken from the first vertex, lights the whole subdivided triangle.
            d_pcolormap = acolormap + (fv[0]->v[4] & 0xFF00 & (63 * 256));
            if (tri->facesfront) {
                RecursiveTriangle<V>(fv[0]->v, fv[1]->v, fv[2]->v);
            } else {
                int s[3];
                for (int k = 0; k < 3; k++) {
                    // RecursiveTriangle reads the vertices in place, so the seam shift is written
                    // into them and undone afterwards. Without the restore, other triangles
                    // sharing a vertex would see the shifted s.
                    s[k] = fv[k]->v[2];
                    if (fv[k]->flags & FV_ONSEAM)
                        fv[k]->v[2] += seam;
                }
                RecursiveTriangle<V>(fv[0]->v, fv[1]->v, fv[2]->v);
                for (int k = 0; k < 3; k++)
                    fv[k]->v[2] = s[k];
            }
            continue;
        }
        d_xdenom = static_cast<int>(denom);
        int* rp[3] = {r_p0, r_p1, r_p2};
        for (int k = 0; k < 3; k++) {
            // The six values are column, row, s, t, light and 1/z. As this is a copy, the seam
            // shift needs no undoing.
            std::copy(fv[k]->v, fv[k]->v + 6, rp[k]);
            if (!tri->facesfront && (fv[k]->flags & FV_ONSEAM))
                rp[k][2] += seam;
        }
        // Compares the rows just copied and sets pedgetable, which the rasteriser reads first.
        D_PolysetSetEdgeTable();
        RasterizeAliasPolySmooth<V>();
    }
}

// Plain entry points for the template instances, so that they can be stored in the tables below.
// The variant is fixed per call and is not tested for each triangle.
void D_PolysetDraw() { PolysetDraw<AV_PLAIN>(); }
void D_PolysetDrawT() { PolysetDraw<AV_T>(); }
void D_PolysetDrawT2() { PolysetDraw<AV_T2>(); }
void D_PolysetDrawT3() { PolysetDraw<AV_T3>(); }
void D_PolysetDrawT5() { PolysetDraw<AV_T5>(); }
void D_PolysetDrawFinalVerts(finalvert_t* a, finalvert_t* b, finalvert_t* c) { DrawFinalVerts<AV_PLAIN>(a, b, c); }
void D_PolysetDrawFinalVertsT(finalvert_t* a, finalvert_t* b, finalvert_t* c) { DrawFinalVerts<AV_T>(a, b, c); }
void D_PolysetDrawFinalVertsT2(finalvert_t* a, finalvert_t* b, finalvert_t* c) { DrawFinalVerts<AV_T2>(a, b, c); }
void D_PolysetDrawFinalVertsT3(finalvert_t* a, finalvert_t* b, finalvert_t* c) { DrawFinalVerts<AV_T3>(a, b, c); }
void D_PolysetDrawFinalVertsT5(finalvert_t* a, finalvert_t* b, finalvert_t* c) { DrawFinalVerts<AV_T5>(a, b, c); }
void D_PolysetRecursiveTriangle(int* a, int* b, int* c) { RecursiveTriangle<AV_PLAIN>(a, b, c); }
void D_PolysetRecursiveTriangleT(int* a, int* b, int* c) { RecursiveTriangle<AV_T>(a, b, c); }
void D_PolysetRecursiveTriangleT2(int* a, int* b, int* c) { RecursiveTriangle<AV_T2>(a, b, c); }
void D_PolysetRecursiveTriangleT3(int* a, int* b, int* c) { RecursiveTriangle<AV_T3>(a, b, c); }
void D_PolysetRecursiveTriangleT5(int* a, int* b, int* c) { RecursiveTriangle<AV_T5>(a, b, c); }

// Ordered plain, T, T2, T3, T5; the vertex plotter table below keeps the same order, so one index
// selects matching functions.
const polyset_draw_fn d_polysetdraw[5] = {D_PolysetDraw, D_PolysetDrawT, D_PolysetDrawT2, D_PolysetDrawT3,
                                          D_PolysetDrawT5};
const polyset_finalverts_fn d_polysetfinalverts[5] = {D_PolysetDrawFinalVerts, D_PolysetDrawFinalVertsT,
                                                      D_PolysetDrawFinalVertsT2, D_PolysetDrawFinalVertsT3,
                                                      D_PolysetDrawFinalVertsT5};
