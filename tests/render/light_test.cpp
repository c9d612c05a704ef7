// Light styles over time, which surfaces a dynamic light reaches, and the
// light under a point that models are lit with.
#include <cmath>

#include "core/strlcpy.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using Light = Renderer;

void Style(int i, const char* pattern)
{
    x_strlcpy(cl_lightstyle[i].map, pattern, sizeof(cl_lightstyle[i].map));
    cl_lightstyle[i].length = static_cast<int>(std::strlen(cl_lightstyle[i].map));
}

TEST_F(Light, StylesAnimateWithTheClientTime)
{
    const struct {
        const char* pattern;
        double time;
        int value;
    } cases[] = {
        {"m", 0, 264},       {"m", 77.7, 264},     {"", 3.3, 256},        {"az", 0.05, 0},
        {"az", 0.15, 550},   {"az", 0.25, 0},      {"2az", 0.03, 0},      {"2az", 0.07, 550},
        {"2az", 0.12, 0},    {"3", 5.5, 256},      {"1bdf", 0.05, 22},    {"1bdf", 0.15, 66},
        {"1bdf", 0.25, 110}, {"1bdf", 0.35, 22},   {"3ab", 0.04, 22},     {"0a", 0.05, ('0' - 'a') * 22},
        {"0a", 0.15, 0},     {"4b", 0.05, ('4' - 'a') * 22},
        // A time from the server before 0 or past the int range stays in the pattern.
        {"bc", -3.05, 22},   {"1bcd", 1e12, 22 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " at " + std::to_string(c.time));
        std::memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
        Style(7, c.pattern);
        Style(63, c.pattern);
        d_lightstylevalue[64] = d_lightstylevalue[255] = 0;
        cl.time = c.time;
        R_AnimateLight();
        EXPECT_EQ(d_lightstylevalue[7], c.value);
        EXPECT_EQ(d_lightstylevalue[63], c.value);
        EXPECT_EQ(d_lightstylevalue[0], 256);  // an empty style
        EXPECT_EQ(d_lightstylevalue[64], 0);
        EXPECT_EQ(d_lightstylevalue[255], 0);
    }
}

// Which room faces a light at the room's middle reaches: the floor and the
// ceiling lie 96 units away, the walls 256.
TEST_F(Light, ALightMarksTheSurfacesWithinItsRadius)
{
    model_t* world = World(kit::map_room());
    auto plane_distance = [&](const surface_t& s, const float* p) {
        return std::fabs(DotProduct(p, s.plane->normal) - s.plane->dist);
    };
    const float centre[3] = {0, 0, 96};
    const struct {
        float radius;
        float die;
        float reach;  // surfaces within this distance are marked; 0: none
    } cases[] = {
        {90, 10, 0}, {130, 10, 130}, {-130, 10, 130}, {300, 10, 300}, {0, 10, 0}, {300, 4, 0},
    };
    r_framecount = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.radius) + " die " + std::to_string(c.die));
        std::memset(cl_dlights, 0, sizeof(cl_dlights));
        cl.time = 5;
        for (int i = 0; i < world->numsurfaces; i++) {
            world->surfaces[i].lightframe = 0;
            world->surfaces[i].lightbits = 0x40;  // stale bits of an old frame
        }
        dlight_t& l = cl_dlights[6];
        VectorCopy(centre, l.origin);
        l.radius = c.radius;
        l.die = c.die;
        R_PushDlights();
        EXPECT_EQ(r_dlightframecount, 41);
        int marked = 0;
        for (int i = 0; i < world->numsurfaces; i++) {
            const surface_t& s = world->surfaces[i];
            const bool near = c.reach > 0 && plane_distance(s, centre) <= c.reach;
            if (near) {
                EXPECT_EQ(s.lightframe, 41) << i;
                EXPECT_EQ(s.lightbits, 1 << 6) << i;  // the old bits are gone
                marked++;
            } else {
                EXPECT_EQ(s.lightframe, 0) << i;
            }
        }
        if (c.reach) {
            EXPECT_GT(marked, 0);
        }
    }

    // Two lights on one surface in one frame: both bits.
    std::memset(cl_dlights, 0, sizeof(cl_dlights));
    for (int k : {0, 31}) {
        VectorCopy(centre, cl_dlights[k].origin);
        cl_dlights[k].radius = 130;
        cl_dlights[k].die = 10;
    }
    R_PushDlights();
    for (int i = 0; i < world->numsurfaces; i++) {
        if (world->surfaces[i].lightframe == r_dlightframecount) {
            EXPECT_EQ(static_cast<uint32_t>(world->surfaces[i].lightbits), 0x80000001u) << i;
        }
    }
}

// A one-plane world built by hand: a floor face at z = 0 covering s 0..32 and
// t 0..16 (3 x 2 samples) with two lightmaps.
struct FloorWorld {
    model_t model{};
    plane_t plane{{0, 0, 1}, 0, 2, 0, {}};
    leaf_t above{}, below{};
    node_t node{};
    texinfo_t tex{};
    surface_t surf{};
    byte samples[12] = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6};

    FloorWorld()
    {
        above.contents = CONTENTS_EMPTY;
        below.contents = CONTENTS_SOLID;
        node.plane = &plane;
        node.children[0] = reinterpret_cast<node_t*>(&above);
        node.children[1] = reinterpret_cast<node_t*>(&below);
        node.numsurfaces = 1;
        tex.vecs[0][0] = 1;
        tex.vecs[1][1] = 1;
        surf.texinfo = &tex;
        surf.plane = &plane;
        surf.extents[0] = 32;
        surf.extents[1] = 16;
        surf.styles[0] = 0;
        surf.styles[1] = 5;
        surf.styles[2] = surf.styles[3] = 255;
        surf.samples = samples;
        model.nodes = &node;
        model.surfaces = &surf;
        model.lightdata = samples;
    }
};

TEST_F(Light, LightPointSumsTheStylesOfTheFaceBelow)
{
    FloorWorld w;
    cl.worldmodel = &w.model;
    d_lightstylevalue[0] = 256;
    d_lightstylevalue[5] = 512;
    r_refdef.ambientlight = 0;
    const struct {
        float p[3];
        int light;
    } cases[] = {
        {{17, 3, 8}, (20 * 256 + 2 * 512) >> 8},   // sample (1, 0)
        {{32, 16, 100}, (60 * 256 + 6 * 512) >> 8}, // sample (2, 1), the far corner
        {{0.5f, 15.9f, 1}, (10 * 256 + 1 * 512) >> 8},
        {{33, 3, 8}, 0},    // past the face's extent
        {{-1, 3, 8}, 0},    // before its minimum
        {{17, 3, -8}, 0},   // under the floor: nothing is hit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.p[0]) + " " + std::to_string(c.p[1]) + " " + std::to_string(c.p[2]));
        EXPECT_EQ(R_LightPoint(c.p), c.light);
    }
    const float above[3] = {17, 3, 8};
    EXPECT_EQ(RecursiveLightPoint(w.model.nodes, above, std::array<float, 3>{17, 3, -2040}.data()), 24);
    EXPECT_EQ(RecursiveLightPoint(w.model.nodes, std::array<float, 3>{33, 3, 8}.data(),
                                  std::array<float, 3>{33, 3, -2040}.data()),
              -1);

    // The r_ambient floor, a face without samples, a face without a lightmap,
    // a map without light data.
    r_refdef.ambientlight = 30;
    EXPECT_EQ(R_LightPoint(above), 30);
    w.surf.samples = nullptr;
    EXPECT_EQ(RecursiveLightPoint(w.model.nodes, above, std::array<float, 3>{17, 3, -2040}.data()), 0);
    r_refdef.ambientlight = 0;
    w.surf.samples = w.samples;
    w.surf.flags = SURF_DRAWTILED;
    EXPECT_EQ(R_LightPoint(above), 0);
    w.model.lightdata = nullptr;
    EXPECT_EQ(R_LightPoint(above), 255);
    cl.worldmodel = nullptr;
}

TEST_F(Light, LightPointUnderTheLitFloorOfAKitMap)
{
    kit::MapDesc desc = kit::map_room();
    desc.light = 200;
    World(desc);
    const float p[3] = {10, 20, 32};
    cl.time = 1;
    R_AnimateLight();
    EXPECT_EQ(R_LightPoint(p), 200);
    Style(0, "m");
    R_AnimateLight();
    EXPECT_EQ(R_LightPoint(p), 200 * 264 >> 8);
    Style(0, "a");
    R_AnimateLight();
    EXPECT_EQ(R_LightPoint(p), 0);

    desc.light = -1;
    World(desc, "maps/dark.bsp");
    EXPECT_EQ(R_LightPoint(p), 255);
}

// The sample unit's last level, looking at its dividing wall: the wall is
// lit by the flicker's style and goes dark with it; the floor, of style 0,
// stays as it was.
TEST_F(Light, TheSampleUnitsWallFlickersWithItsStyleAndTheFloorDoesNot)
{
    ASSERT_NE(SampleWorld("maps/unit3.bsp"), nullptr);
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    Eye(-100, -100, 48, 0, 90);
    cl.time = 1;
    std::memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
    Style(0, "m");
    Style(1, "m");
    RenderFrame();
    const kit::Image8 lit = mem->Frame();
    Style(1, "a");
    RenderFrame();
    const kit::Image8 dark = mem->Frame();
    // Columns 64..196 show the wall west of the doorway (x -256..-32, 244 ahead).
    auto brightness = [&](const kit::Image8& img, int x, int y) {
        const uint8_t* c = &palette[img.at(x, y) * 3u];
        return c[0] + c[1] + c[2];
    };
    for (int y = 60; y < 140; y += 8)
        for (int x = 64; x < 196; x += 4)
            ASSERT_LT(brightness(dark, x, y), brightness(lit, x, y)) << x << " " << y;
    for (int y = 200; y < 240; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(dark.at(x, y), lit.at(x, y)) << x << " " << y;  // the floor
}

TEST_F(Light, ModelsTakeTheFloorLightAndTheNearbyLights)
{
    FloorWorld w;
    cl.worldmodel = &w.model;
    d_lightstylevalue[0] = 256;
    d_lightstylevalue[5] = 0;
    r_refdef.ambientlight = 0;
    cl.time = 5;
    model_t mdl{};
    mdl.type = mod_alias;
    mdl.mins[2] = -24;
    mdl.maxs[2] = 40;
    entity_t e{};
    e.model = &mdl;
    // The origin lies under the floor; the box's middle (8 higher) above it.
    e.origin[0] = 17;
    e.origin[1] = 3;
    e.origin[2] = -4;

    const struct {
        float radius, die, dist;
        int ambient, shade;
    } cases[] = {
        {0, 0, 0, 20, 20},       // no live light: the floor's 20
        {100, 10, 30, 90, 20},   // + (100 - 30)
        {100, 4, 30, 20, 20},    // dead
        {20, 10, 30, 20, 20},    // out of reach
        {-100, 10, 90, 10, 20},  // darkening: 90 - 100
        {-100, 10, 30, 0, 20},   // down to 0 at most
        {0, 10, 0, 20, 20},      // radius 0 adds nothing
        {500, 10, 0, 128, 20},   // at most 128
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.radius) + " at " + std::to_string(c.dist));
        std::memset(cl_dlights, 0, sizeof(cl_dlights));
        cl_dlights[3].radius = c.radius;
        cl_dlights[3].die = c.die;
        VectorCopy(e.origin, cl_dlights[3].origin);
        cl_dlights[3].origin[0] += c.dist;
        lighting_t l{};
        R_EntityLighting(&e, &l);
        EXPECT_EQ(l.ambientlight, c.ambient);
        EXPECT_EQ(l.shadelight, c.shade);
        ASSERT_NE(l.plightvec, nullptr);
        EXPECT_EQ(l.plightvec[0], -1);
        EXPECT_EQ(l.plightvec[1], 0);
        EXPECT_EQ(l.plightvec[2], 0);
    }

    // A map without light data gives 255: the shade is cut to 192 - 128.
    w.model.lightdata = nullptr;
    std::memset(cl_dlights, 0, sizeof(cl_dlights));
    lighting_t bright{};
    R_EntityLighting(&e, &bright);
    EXPECT_EQ(bright.ambientlight, 128);
    EXPECT_EQ(bright.shadelight, 64);
    w.model.lightdata = w.samples;

    // The view model reads the light at its origin itself (under the floor:
    // nothing), raised to 24, and keeps it in r_viewlighting.
    std::memset(cl_dlights, 0, sizeof(cl_dlights));
    lighting_t v{};
    R_ViewModelLighting(&e, &v);
    EXPECT_EQ(v.ambientlight, 24);
    EXPECT_EQ(v.shadelight, 24);
    EXPECT_EQ(r_viewlighting.ambientlight, 24);
    EXPECT_EQ(v.plightvec, r_viewlighting.plightvec);
    EXPECT_EQ(v.plightvec[0], -1);
    cl_dlights[0].radius = 50;
    cl_dlights[0].die = 10;
    VectorCopy(e.origin, cl_dlights[0].origin);
    R_ViewModelLighting(&e, &v);
    EXPECT_EQ(v.ambientlight, 74);
    e.origin[2] = 4;  // above the floor: its light
    std::memset(cl_dlights, 0, sizeof(cl_dlights));
    R_ViewModelLighting(&e, &v);
    EXPECT_EQ(v.ambientlight, 24);  // 20 raised to 24
    cl.worldmodel = nullptr;
}

} // namespace
} // namespace render_test
