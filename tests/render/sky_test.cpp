// The two-layer sky: the layers split from the texture, the composite at the
// sky time, and the sky spans projected by direction.
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "render_fixture.h"
#include "support/snapshot.h"

namespace render_test {
namespace {

using Sky = Renderer;

// A 256 x 128 sky texture record: the left half (front) is 0 where x + y is a
// multiple of 5, the right half (back) a gradient of its own.
std::vector<uint8_t> SkyTexture()
{
    std::vector<uint8_t> block(sizeof(texture_t) + 256 * 128);
    texture_t* t = reinterpret_cast<texture_t*>(block.data());
    std::memcpy(t->name, "sky1", 5);
    t->width = 256;
    t->height = 128;
    t->offsets[0] = sizeof(texture_t);
    uint8_t* px = block.data() + sizeof(texture_t);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 256; x++)
            px[y * 256 + x] = x < 128 ? ((x + y) % 5 ? static_cast<uint8_t>(1 + (x * 7 + y) % 100) : 0)
                                      : static_cast<uint8_t>(150 + (x + 2 * y) % 60);
    return block;
}

uint8_t Texel(const std::vector<uint8_t>& tex, int x, int y)
{
    return tex[sizeof(texture_t) + y * 256 + x];
}

TEST_F(Sky, LayersAndTheCompositeAtTheSkyTime)
{
    std::vector<uint8_t> tex = SkyTexture();
    R_InitSky(reinterpret_cast<texture_t*>(tex.data()));
    EXPECT_EQ(r_skysource, newsky);
    for (int y = 0; y < 128; y += 9) {
        for (int x = 0; x < 128; x += 5)
            EXPECT_EQ(newsky[y * 256 + 128 + x], Texel(tex, 128 + x, y));
        for (int x = 0; x < 131; x++) {
            const uint8_t front = Texel(tex, x & 127, y);
            EXPECT_EQ(bottomsky[y * 131 + x], front);
            EXPECT_EQ(bottommask[y * 131 + x], front ? 0 : 0xFF);
        }
    }

    // Time folds over 512 s: 600 stands as 88.
    for (const auto& [time, folded] : {std::pair{600.0, 88.0}, {88.0, 88.0}, {1024.25, 0.25}, {511.5, 511.5}}) {
        cl.time = time;
        r_skymade = 1;
        R_SetSkyFrame();
        EXPECT_DOUBLE_EQ(skytime, folded) << time;
        EXPECT_EQ(r_skymade, 0);
        EXPECT_EQ(skyspeed, 4);
    }

    // At 10.3 s the front layer has moved 41 texels down and right.
    cl.time = 10.3;
    R_SetSkyFrame();
    R_MakeSky();
    EXPECT_EQ(r_skymade, 1);
    EXPECT_EQ(xlast, 41);
    EXPECT_EQ(ylast, 41);
    int through = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t front = Texel(tex, (x + 41) & 127, (y + 41) & 127);
            const uint8_t want = front ? front : Texel(tex, 128 + x, y);
            ASSERT_EQ(newsky[y * 256 + x], want) << x << "," << y;
            through += !front;
        }
    EXPECT_GT(through, 0);

    std::vector<uint8_t> tile(128 * 128);
    R_GenSkyTile(tile.data());
    std::vector<uint16_t> tile16(128 * 128);
    R_GenSkyTile16(tile16.data());
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            ASSERT_EQ(tile[y * 128 + x], newsky[y * 256 + x]);
            ASSERT_EQ(tile16[y * 128 + x], d_8to16table[newsky[y * 256 + x]]);
        }

    // The same shift later in the frame: nothing is rebuilt.
    newsky[0] ^= 0xFF;
    const uint8_t marked = newsky[0];
    cl.time = 10.45;
    R_SetSkyFrame();
    R_MakeSky();
    EXPECT_EQ(newsky[0], marked);
    EXPECT_EQ(r_skymade, 0);
}

// The 128 x 128 tile of a sky face is the front layer at the sky time's
// shift over the back layer; a liquid face's is its texture turned by the
// turbulence table; any other face is fatal.
TEST_F(Sky, TilesOfSkyAndLiquidFaces)
{
    std::vector<uint8_t> tex = SkyTexture();
    R_InitSky(reinterpret_cast<texture_t*>(tex.data()));
    cl.time = 10.3;  // shift 41
    R_SetSkyFrame();
    surface_t face{};
    face.flags = SURF_DRAWSKY;
    std::vector<uint8_t> tile(128 * 128, 0xEE);
    R_GenTile(&face, tile.data());
    int through = 0;
    for (const auto& [x, y] : {std::pair{0, 0}, {5, 9}, {86, 86}, {87, 40}, {127, 127}, {3, 0}, {100, 13}}) {
        const uint8_t front = Texel(tex, (x + 41) & 127, (y + 41) & 127);
        EXPECT_EQ(tile[y * 128 + x], front ? front : Texel(tex, 128 + x, y)) << x << "," << y;
        through += !front;
    }
    EXPECT_EQ(through, 2);  // (127, 127) and (3, 0) show the back layer
    for (uint8_t px : tile)
        ASSERT_NE(px, 0);  // the sample texture has no colour 0 showing

    // texel (s, t) of the liquid is s + 3t
    std::vector<uint8_t> water(sizeof(texture_t) + 64 * 64);
    texture_t* wt = reinterpret_cast<texture_t*>(water.data());
    wt->width = wt->height = 64;
    wt->offsets[0] = sizeof(texture_t);
    for (int t = 0; t < 64; t++)
        for (int s = 0; s < 64; s++)
            water[sizeof(texture_t) + t * 64 + s] = static_cast<uint8_t>(s + 3 * t);
    texinfo_t info{};
    info.texture = wt;
    face.flags = SURF_DRAWTURB;
    face.texinfo = &info;
    cl.time = 0.5;  // w = 10
    R_GenTile(&face, tile.data());
    for (const auto& [i, j] : {std::pair{0, 0}, {7, 100}, {64, 3}, {127, 127}}) {
        const int s = ((sintable[i & 127] + 10 + (j << 16)) >> 16) & 63;
        const int t = ((sintable[j & 127] + 10 + (i << 16)) >> 16) & 63;
        EXPECT_EQ(tile[i * 128 + j], static_cast<uint8_t>(s + 3 * t)) << i << "," << j;
    }

    face.flags = 0;
    EXPECT_NE(FatalText([&] { R_GenTile(&face, tile.data()); }).find("Unknown tile type"), std::string::npos);
}

// The sky coordinate (16.16) of a pixel, in double precision.
double SkyCoord(int u, int v, int axis)
{
    const double temp = std::max(r_refdef.vrect.width, r_refdef.vrect.height);
    const double wu = 8192.0 * (u - static_cast<int>(vid.width >> 1)) / temp;
    const double wv = 8192.0 * (static_cast<int>(vid.height >> 1) - v) / temp;
    double d[3];
    for (int i = 0; i < 3; i++)
        d[i] = 4096.0 * vpn[i] + wu * vright[i] + wv * vup[i];
    d[2] *= 3;
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return (skytime * skyspeed + 378.0 * d[axis] / len) * 65536.0;
}

// The texel column (axis 0) or row (axis 1) the drawer should show at each
// pixel of a span: exact at the ends of 32-pixel pieces, stepped between.
std::vector<int> ReferenceTexels(int u0, int v, int count, int axis)
{
    std::vector<int> out;
    int u = u0;
    while (count > 0) {
        const int n = std::min(count, 32);
        count -= n;
        const double a = SkyCoord(u, v, axis);
        const int last = count ? n : n - 1;
        const double b = last ? SkyCoord(u + last, v, axis) : a;
        for (int i = 0; i < n; i++)
            out.push_back(static_cast<int>(std::floor((a + (last ? (b - a) * i / last : 0)) / 65536.0)) & 127);
        u += n;
    }
    return out;
}

int CircularDistance(int a, int b)
{
    const int d = std::abs(a - b) & 127;
    return std::min(d, 128 - d);
}

TEST_F(Sky, SpansShowTheSkyByDirection)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    skytime = 37.3;
    skyspeed = 4;
    float angles[3] = {-20, 30, 0};
    AngleVectors(angles, vpn, vright, vup);

    span_t spans[4] = {{5, 10, 1, nullptr}, {0, 20, 32, nullptr}, {7, 30, 33, nullptr}, {0, 40, 320, nullptr}};
    for (int i = 0; i < 3; i++)
        spans[i].pnext = &spans[i + 1];
    for (int axis = 0; axis < 2; axis++) {
        SCOPED_TRACE(axis ? "rows" : "columns");
        // The composite encodes the texel's column or row.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                newsky[y * 256 + x] = static_cast<uint8_t>(axis ? y : x);
        r_skysource = newsky;
        mem->Clear(200);
        VID_LockBuffer();
        D_DrawSkyScans8(spans);
        VID_UnlockBuffer();
        const kit::Image8 img = mem->Frame();
        for (const span_t& s : spans) {
            SCOPED_TRACE("span of " + std::to_string(s.count));
            const std::vector<int> want = ReferenceTexels(s.u, s.v, s.count, axis);
            for (int i = 0; i < s.count; i++)
                ASSERT_LE(CircularDistance(img.at(s.u + i, s.v), want[i]), 1) << i;
            if (s.u > 0) {
                EXPECT_EQ(img.at(s.u - 1, s.v), 200);
            }
            if (s.u + s.count < 320) {
                EXPECT_EQ(img.at(s.u + s.count, s.v), 200);
            }
        }
        EXPECT_EQ(img.at(5, 11), 200);  // rows between the spans are untouched
    }

    // Straight up the direction is still defined: the screen centre shows the
    // texel at the drift alone.
    const float up[3] = {0, 0, 1}, right[3] = {0, -1, 0}, back[3] = {-1, 0, 0};
    VectorCopy(up, vpn);
    VectorCopy(right, vright);
    VectorCopy(back, vup);
    span_t centre{160, 120, 1, nullptr};
    VID_LockBuffer();
    D_DrawSkyScans8(&centre);
    VID_UnlockBuffer();
    EXPECT_EQ(mem->Frame().at(160, 120), static_cast<int>(37.3 * 4) & 127);
}

// The sky of a kit map's ceiling over the whole view, looking up.
TEST_F(Sky, ApprovedPicture)
{
    kit::MapDesc desc = kit::map_room();
    desc.world_textures[5] = "sky1";
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    World(desc);
    Eye(0, 0, 64, -35, 20);
    cl.time = 37.3;
    RenderFrame();  // the frame's axes and sky time
    std::vector<span_t> rows(240);
    for (int v = 0; v < 240; v++)
        rows[v] = {0, v, 320, v + 1 < 240 ? &rows[v + 1] : nullptr};
    VID_LockBuffer();
    if (!r_skymade)
        R_MakeSky();
    D_DrawSkyScans8(rows.data());
    VID_UnlockBuffer();
    support::ExpectSnapshot("sky", mem->Frame(), palette);
}

// The sample's start level seen from under its sky window, looking up: the
// middle of the view is the window, drawn by the sky spans (the pixels of
// the sky over the whole screen), and the corners are the ceiling round it.
TEST_F(Sky, TheSampleStartLevelsWindowIsDrawnBySkySpans)
{
    ASSERT_NE(SampleWorld("maps/start.bsp"), nullptr);
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    Eye(0, 112, 64, -80, 0);
    cl.time = 12.5;
    RenderFrame();
    const kit::Image8 view = mem->Frame();
    std::vector<span_t> rows(240);
    for (int v = 0; v < 240; v++)
        rows[v] = {0, v, 320, v + 1 < 240 ? &rows[v + 1] : nullptr};
    VID_LockBuffer();
    D_DrawSkyScans8(rows.data());
    VID_UnlockBuffer();
    const kit::Image8 sky = mem->Frame();
    // The share of pixels showing the sky's texel there or one pixel beside
    // it (the spans of the frame step their texels from other starts).
    auto same = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                bool found = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        found |= view.at(x, y) == sky.at(std::clamp(x + dx, 0, 319), std::clamp(y + dy, 0, 239));
                n += found;
            }
        return static_cast<double>(n) / ((x1 - x0) * (y1 - y0));
    };
    EXPECT_EQ(same(120, 90, 200, 150), 1.0);
    for (const auto& [x, y] : {std::pair{0, 0}, {290, 0}, {0, 210}, {290, 210}}) {
        EXPECT_LT(same(x, y, x + 30, y + 30), 0.5) << x << " " << y;
    }
    std::set<uint8_t> colours(sky.pixels.begin(), sky.pixels.end());
    EXPECT_GE(colours.size(), 2u);  // light and deep blue
}

} // namespace
} // namespace render_test
