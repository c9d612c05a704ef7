// Alias models against the kit's reference caster of their triangles: the
// pixels they cover, the skin texels they show and their depth, through the
// clipping, unclipped and subdivision paths; the five pixel rules; the box
// test, skins, frames, groups, light and colour shading.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "kit/alias.h"
#include "render_fixture.h"

namespace render_test {
namespace {

struct Shot {
    kit::Image8 frame;
    std::vector<int16_t> z;
};

struct AliasModels : Renderer {
    std::vector<uint8_t> rowmap;  // row r maps texel x to x + r + 1: rows and texels show
    entity_t ent{};
    kit::AliasModel model = kit::alias_box(32);
    model_t* mod = nullptr;
    int names = 0;

    void SetUp() override
    {
        Renderer::SetUp();
        rowmap.resize(64 * 256);
        for (int r = 0; r < 64; r++)
            for (int x = 0; x < 256; x++)
                rowmap[static_cast<size_t>(r * 256 + x)] = static_cast<uint8_t>(x + r + 1);
        Screen(320, 240);
        // An unlit room: models take the darkest row, whatever their drawer.
        kit::MapDesc dark = kit::map_room();
        dark.light = 0;
        World(dark);
        Eye(-128, 0, 64);
    }
    void TearDown() override
    {
        cl_numvisedicts = 0;
        cl.viewent = entity_t{};
        Renderer::TearDown();
    }

    // The model (re)loaded under a fresh name, on the entity.
    void Use(const kit::AliasModel& m)
    {
        model = m;
        const std::string name = "progs/m" + std::to_string(names++) + ".mdl";
        Put(name, m.build());
        mod = Mod_ForName(name.c_str(), 1);
        ent = entity_t{};
        ent.model = mod;
        ent.colormap = rowmap.data();
    }
    void Place(float x, float y, float z, float yaw = 0)
    {
        ent.origin[0] = x, ent.origin[1] = y, ent.origin[2] = z;
        ent.angles[1] = yaw;
    }

    Shot Render(bool with_model)
    {
        std::fill_n(d_pzbuffer, static_cast<size_t>(d_zwidth) * mem->height(), int16_t{0});
        cl_visedicts[0] = &ent;
        cl_numvisedicts = with_model ? 1 : 0;
        RenderFrame();
        cl_numvisedicts = 0;
        Shot s{mem->Frame(), std::vector<int16_t>(d_pzbuffer, d_pzbuffer + static_cast<size_t>(d_zwidth) * mem->height())};
        return s;
    }

    kit::RefView View() const
    {
        kit::RefView v;
        for (int i = 0; i < 3; i++) {
            v.origin[i] = r_refdef.vieworg[i];
            v.angles[i] = r_refdef.viewangles[i];
        }
        v.width = mem->width();
        v.height = mem->height();
        return v;
    }

    kit::RefTrianglePicture Reference() const
    {
        return kit::ray_cast_triangles(kit::alias_world_triangles(model, 0, ent.origin, ent.angles[1]), View(),
                                       ALIAS_Z_CLIP_PLANE);
    }
};

struct Agreement {
    int coverage = 0;  // pixels off the edges covered by one picture only
    int texel = 0;     // pixels whose texel is more than one off
    int depth = 0;     // pixels whose depth is more than one off
    int compared = 0;
};

// The drawn model is where the depth buffer changed; with the row map its
// texel is the pixel less the light row's offset.
Agreement Compare(const Shot& world, const Shot& with, const kit::RefTrianglePicture& ref, int rowoffset,
                  int texel_slack = 0)
{
    Agreement a;
    const int w = ref.width, h = ref.height;
    const std::vector<uint8_t> mask = kit::edge_mask(ref.tri, w, h, 1);
    for (int v = 0; v < h; v++)
        for (int u = 0; u < w; u++) {
            const size_t i = static_cast<size_t>(v) * w + u;
            if (mask[i])
                continue;
            const bool drawn = with.z[i] != world.z[i];
            const bool want = ref.tri[i] >= 0;
            if (drawn != want) {
                a.coverage++;
                continue;
            }
            if (!drawn)
                continue;
            a.compared++;
            // Within one texel, and within the change to the next pixel
            // (corners move by up to a pixel when truncated).
            auto slope = [&](const std::vector<double>& f) {
                double du = 0, dv = 0;
                for (const size_t j : {i + 1, i - 1})
                    if (j < f.size() && ref.tri[j] >= 0)
                        du = std::max(du, std::fabs(f[j] - f[i]));
                for (const size_t j : {i + static_cast<size_t>(w), i - static_cast<size_t>(w)})
                    if (j < f.size() && ref.tri[j] >= 0)
                        dv = std::max(dv, std::fabs(f[j] - f[i]));
                return du + dv;
            };
            const int texel = (with.frame.at(u, v) - rowoffset) & 0xFF;
            const double s = std::floor(ref.s[i]), t = std::floor(ref.t[i]);
            const double slack = 1 + texel_slack;
            if (std::fabs((texel & 15) - s) > slack + slope(ref.s) || std::fabs((texel >> 4) - t) > slack + slope(ref.t))
                a.texel++;
            // Depth likewise.
            if (std::abs(with.z[i] - ref.zi[i] * 32768) > 1 + slope(ref.zi) * 32768)
                a.depth++;
        }
    return a;
}

// Rows of the light that the fixture's entities get (ambient 0 is raised to
// 5, the darkest level 16000: row 62).
constexpr int kDarkRow = 62;

TEST_F(AliasModels, AgreeWithTheReferenceThroughEveryPath)
{
    Use(kit::alias_box(32));
    const struct {
        const char* what;
        float origin[3];
        float yaw;
        float eye[3];
        float eyeyaw;
        int trivial_accept;
        // A polygon cut at the near plane has corners whose skin coordinates
        // are exact in space; drawn as a fan, its affine coordinates depend on
        // the fan's diagonal, which follows the clipper's passes. Subdivision
        // samples at halved corners, a texel apart where the skin is minified.
        int texel_slack = 0;
    } cases[] = {
        // Angles in whole steps of the table sine (360 / 1024 degrees), which
        // the reference's exact trigonometry then matches.
        {"inside the view", {-40, -16, 40}, 0, {-128, 0, 64}, 0, 1},
        {"turned", {-40, -16, 40}, 33.75f, {-128, 0, 64}, 0, 1},
        {"across the left edge", {-60, 40, 40}, 11.25f, {-128, 0, 64}, 0, 0},
        {"across the right edge", {-60, -72, 40}, 0, {-128, 0, 64}, 0, 0},
        {"across the top", {-70, -16, 80}, 0, {-128, 0, 64}, 0, 0},
        {"across the bottom", {-70, -16, 10}, 0, {-128, 0, 64}, 0, 0},
        {"close and oblique", {0, 0, 0}, 0, {-2, -10, 16}, 22.5f, 0},
        {"across the near plane", {0, 0, 0}, 0, {-2, -3, 16}, 0, 0, 2},
        {"far: subdivision", {200, -16, 48}, 22.5f, {-250, 0, 64}, 0, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Eye(c.eye[0], c.eye[1], c.eye[2], 0, c.eyeyaw);
        Place(c.origin[0], c.origin[1], c.origin[2], c.yaw);
        const Shot world = Render(false);
        const Shot with = Render(true);
        EXPECT_EQ(ent.trivial_accept, c.trivial_accept);
        const Agreement a = Compare(world, with, Reference(), kDarkRow + 1, c.texel_slack);
        EXPECT_GT(a.compared, 40);
        EXPECT_EQ(a.coverage, 0);
        EXPECT_EQ(a.texel, 0);
        EXPECT_EQ(a.depth, 0);
    }
}

// A smaller view: models across each of its sides and the near plane draw
// nothing outside it.
TEST_F(AliasModels, NothingIsWrittenOutsideTheView)
{
    Cvar_Set("viewsize", "60");
    Screen(320, 240);
    ASSERT_GT(r_refdef.vrect.x, 0);
    ASSERT_GT(r_refdef.vrect.y, 0);
    Use(kit::alias_box(32));
    const float places[][3] = {{-70, 40, 40}, {-70, -72, 40}, {-80, -16, 90}, {-80, -16, 5}, {-128, -16, 48}};
    int inside = 0;
    for (const auto& p : places) {
        Place(p[0], p[1], p[2], 11.25f);
        const Shot world = Render(false);
        const Shot with = Render(true);
        const vrect_t& vr = r_refdef.vrect;
        for (int v = 0; v < mem->height(); v++)
            for (int u = 0; u < mem->width(); u++) {
                const size_t i = static_cast<size_t>(v) * mem->width() + u;
                const bool in = u >= vr.x && u < vr.x + vr.width && v >= vr.y && v < vr.y + vr.height;
                const bool changed = world.frame.pixels[i] != with.frame.pixels[i] || world.z[i] != with.z[i];
                if (!in) {
                    ASSERT_FALSE(changed) << u << "," << v;
                }
                inside += changed;
            }
    }
    EXPECT_GT(inside, 1000);
}

TEST_F(AliasModels, FivePixelRules)
{
    const struct {
        const char* what;
        int modelflags, drawflags;
        alias_variant_t variant;
    } variants[] = {
        {"plain", 0, 0, AV_PLAIN},
        {"T", 0, DRAWFLAG_TRANSLUCENT, AV_T},
        {"T2", MODEL_TRANSLUCENT, 0, AV_T2},
        {"T3", MODEL_HOLEY, 0, AV_T3},
        {"T5", MODEL_UNLIT_TRANSLUCENT | MODEL_HOLEY, DRAWFLAG_TRANSLUCENT, AV_T5},
    };
    // Edge and span; subdivision (far, from the room's far end: the room's walls now hide what lies beyond).
    const float places[][3] = {{-40, -16, 40}, {200, -16, 48}};
    for (const auto& var : variants)
        for (uint8_t texel : {0, 1, 2})
            for (const auto& p : places) {
                SCOPED_TRACE(std::string(var.what) + " texel " + std::to_string(texel) + " at " +
                             std::to_string(p[0]));
                kit::AliasModel m = kit::alias_box(32);
                m.flags = var.modelflags;
                m.skins[0].skins[0].assign(256, texel);
                Use(m);
                ent.drawflags = var.drawflags;
                Place(p[0], p[1], p[2], 22.5f);
                Eye(p[0] > 0 ? -250 : -128, 0, 64);
                const Shot world = Render(false);
                const Shot with = Render(true);
                ASSERT_EQ(R_AliasVariant(&ent), var.variant);
                const kit::RefTrianglePicture ref = Reference();
                const std::vector<uint8_t> mask = kit::edge_mask(ref.tri, ref.width, ref.height, 1);
                const uint8_t lit = rowmap[static_cast<size_t>(kDarkRow * 256 + texel)];
                int checked = 0;
                for (size_t i = 0; i < ref.tri.size(); i++) {
                    if (mask[i] || ref.tri[i] < 0)
                        continue;
                    const uint8_t dest = world.frame.pixels[i];
                    const bool hole = var.variant != AV_PLAIN && texel == 0;
                    uint8_t want = lit;
                    switch (var.variant) {
                    case AV_PLAIN:
                    case AV_T3: break;
                    case AV_T: want = mainTransTable[lit * 256 + dest]; break;
                    case AV_T2: want = (texel & 1) ? mainTransTable[lit * 256 + dest] : lit; break;
                    case AV_T5: want = mainTransTable[rowmap[texel] * 256 + dest]; break;
                    }
                    if (hole) {
                        ASSERT_EQ(with.frame.pixels[i], dest) << i;
                        ASSERT_EQ(with.z[i], world.z[i]) << i;
                    } else if (p[0] > 0 && want != lit) {
                        // The subdivision drawer plots shared points more than
                        // once, blending them again: only the depth is sure.
                        ASSERT_NE(with.z[i], world.z[i]) << i;
                    } else {
                        ASSERT_EQ(with.frame.pixels[i], want) << i;
                        ASSERT_NE(with.z[i], world.z[i]) << i;
                    }
                    checked++;
                }
                EXPECT_GT(checked, 20);
            }
}

TEST_F(AliasModels, BoxTestSortsModelsByWhereTheyLie)
{
    Use(kit::alias_box(32));
    Eye(-128, 0, 64);
    RenderFrame();  // the view set up
    const struct {
        float origin[3];
        int drawn, trivial_accept;
        bool far;
    } cases[] = {
        {{-40, -16, 40}, 1, 1, true},     // wholly inside, 88 units off
        {{-68, -16, 40}, 1, 1, false},    // nearer than r_aliasmip
        {{300, -16, 48}, 1, 3, true},     // beyond the transition
        {{-60, 40, 40}, 1, 0, false},     // across a side
        {{-200, -16, 40}, 0, 0, false},   // behind the eye
        {{-40, 400, 40}, 0, 0, true},     // off to the left
        {{-140, -16, 48}, 1, 0, false},   // the eye inside the box: some corners nearer than z = 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin[0] * 1000 + c.origin[1]);
        Place(c.origin[0], c.origin[1], c.origin[2]);
        currententity = &ent;
        VectorSubtract(r_origin, ent.origin, modelorg);
        EXPECT_EQ(R_AliasCheckBBox(), c.drawn);
        EXPECT_EQ(ent.trivial_accept, c.trivial_accept);
        EXPECT_EQ((mod->flags & MODEL_FAR) != 0, c.far);
    }
}

// The light globals that one draw leaves, by light mode.
TEST_F(AliasModels, LightModes)
{
    Use(kit::alias_box(32));
    Place(-40, -16, 40);
    RenderFrame();
    float dir[3] = {0, 0, -1};
    d_lightstylevalue[24 + 3] = 101;
    const struct {
        int drawflags, abslight, modelflags;
        int ambient, shade;
        int r_ambient;
        float r_shade;
        bool lightvec;
    } cases[] = {
        {0, 0, 0, 100, 50, (255 - 100) * 64, 50 * 64, true},
        {0, 0, 0, 2, -3, (255 - 5) * 64, 0, true},
        {7, 0, 0, 100, 50, 16000, 0, false},
        {7, 200, 0, 100, 50, 55 * 64, 200 * 64, false},
        {3, 0, 0, 100, 50, (255 - 50) * 64, 50 * 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawflags * 1000 + c.abslight);
        ent.drawflags = c.drawflags;
        ent.abslight = c.abslight;
        currententity = &ent;
        VectorSubtract(r_origin, ent.origin, modelorg);
        ASSERT_EQ(R_AliasCheckBBox(), 1);
        lighting_t l{c.ambient, c.shade, dir};
        R_AliasDrawModel(&l);
        EXPECT_EQ(r_ambientlight, c.r_ambient);
        EXPECT_FLOAT_EQ(r_shadelight, c.r_shade);
        // Unturned, the light from above is (0, 0, -1) in model axes too.
        EXPECT_FLOAT_EQ(r_plightvec[2], c.lightvec ? -1.0f : 0.0f);
    }
    d_lightstylevalue[24 + 3] = 0;
}

// A face-viewer model looks at the eye (straight above: pitch -90; below or
// at the eye: -270); a spinning one turns with the clock and pulses in light.
TEST_F(AliasModels, ModelFlagsTurnTheModel)
{
    kit::AliasModel m = kit::alias_box(32);
    m.flags = MODEL_FACE_VIEWER;
    Use(m);
    RenderFrame();
    const struct {
        float z;
        float forward_z;
    } cases[] = {{-100, 1}, {200, -1}, {64, -1}};
    for (const auto& c : cases) {
        Place(-128, 0, c.z);
        currententity = &ent;
        VectorSubtract(r_origin, ent.origin, modelorg);
        R_AliasCheckBBox();
        EXPECT_NEAR(alias_forward[2], c.forward_z, 1e-3) << c.z;
    }
    Place(0, 0, 64);  // level with the eye, in front: turned back towards it
    R_AliasCheckBBox();
    EXPECT_NEAR(alias_forward[0], -1, 1e-3);

    mod->flags = MODEL_SPIN;
    Place(-40, -16, 40);
    float yaw[2];
    for (int k = 0; k < 2; k++) {
        cl.time = k * 0.5;
        currententity = &ent;
        VectorSubtract(r_origin, ent.origin, modelorg);
        ASSERT_EQ(R_AliasCheckBBox(), 1);
        yaw[k] = std::atan2(alias_forward[1], alias_forward[0]) * 180 / static_cast<float>(M_PI);
        float dir[3] = {0, 0, -1};
        lighting_t l{200, 200, dir};
        R_AliasDrawModel(&l);
        EXPECT_GE(r_ambientlight, (255 - 128) * 64);
        EXPECT_LE(r_ambientlight, (255 - 60) * 64);
        EXPECT_FLOAT_EQ(r_plightvec[0], 0);
        EXPECT_FLOAT_EQ(r_plightvec[2], 0);
    }
    // 108 degrees a second.
    EXPECT_NEAR(std::remainder(yaw[1] - yaw[0], 360.0f), 54, 1);
    cl.time = 0;
}

// The face turned to the light is brighter (a smaller level) than the rest.
TEST_F(AliasModels, FacesTurnedToTheLightAreBrighter)
{
    kit::AliasModel m = kit::alias_box(32);
    m.skins[0].skins[0].assign(256, 0);
    Use(m);
    Place(-40, -16, 40, 0);
    Eye(-128, 0, 100, 22.5f);  // looking down on the top face and the front face
    static float down[3] = {0, 0, -1};
    const Shot world = Render(false);
    currententity = &ent;
    VectorSubtract(r_origin, ent.origin, modelorg);
    ASSERT_EQ(R_AliasCheckBBox(), 1);
    lighting_t l{100, 100, down};
    std::fill_n(d_pzbuffer, static_cast<size_t>(d_zwidth) * mem->height(), int16_t{0});
    VID_LockBuffer();
    R_AliasDrawModel(&l);
    VID_UnlockBuffer();
    const kit::Image8 frame = mem->Frame();
    const kit::RefTrianglePicture ref = Reference();
    const std::vector<uint8_t> mask = kit::edge_mask(ref.tri, ref.width, ref.height, 1);
    // Texel 0 everywhere: the pixel is the light row plus one.
    int top = 0, front = 0;
    for (size_t i = 0; i < ref.tri.size(); i++) {
        if (mask[i] || ref.tri[i] < 0)
            continue;
        const int face = ref.tri[i] / 2;  // faces +x, -x, +y, -y, +z, -z
        const int row = frame.pixels[i] - 1;
        if (face == 4) {
            // Turned to the light: (255 - 100) * 64 - 100 * 64 = 3520.
            ASSERT_NEAR(row, 3520 / 256, 1) << i;
            top++;
        } else if (face == 1) {
            // Side on: the ambient level alone, 9920.
            ASSERT_NEAR(row, 9920 / 256, 1) << i;
            front++;
        }
    }
    EXPECT_GT(top, 10);
    EXPECT_GT(front, 10);
}

TEST_F(AliasModels, GroupMembersFollowTheClock)
{
    const float intervals[] = {0.1f, 0.2f, 0.3f};
    const struct {
        double time;
        float syncbase;
        int member;
    } cases[] = {{0, 0, 0}, {0.05, 0, 0}, {0.1, 0, 1}, {0.25, 0, 2}, {0.35, 0, 0}, {0.3, 0.05, 0}, {10.05, 0, 1}};
    for (const auto& c : cases) {
        cl.time = c.time;
        EXPECT_EQ(R_AliasGroupMember(intervals, 3, c.syncbase), c.member) << c.time;
    }
    const float one[] = {0.5f};
    cl.time = 12.3;
    EXPECT_EQ(R_AliasGroupMember(one, 1, 0), 0);
    cl.time = 0;
}

// Skin groups, the distant skin, skin numbers out of range and picture
// skins, seen through the colour of one pixel at the model's centre.
TEST_F(AliasModels, SkinChoice)
{
    auto skins = [](std::initializer_list<uint8_t> colours) {
        std::vector<std::vector<uint8_t>> out;
        for (uint8_t c : colours)
            out.push_back(std::vector<uint8_t>(256, c));
        return out;
    };
    kit::AliasModel m = kit::alias_box(32);
    m.skins.clear();
    m.skins.push_back({0, {}, {}, skins({10})});
    m.skins.push_back({0, {}, {}, skins({20})});
    m.skins.push_back({2, {}, {0.1f, 0.2f}, skins({30, 40})});  // any non-zero type is a group
    m.flags = MODEL_FAR_SKIN;
    Use(m);
    std::vector<uint8_t> pic(8 + 16 * 16, 77);
    for (int i = 0; i < 8; i++)
        pic[static_cast<size_t>(i)] = 0;
    pic[0] = 16, pic[4] = 16;
    Put("gfx/skin100.lmp", pic);
    std::vector<uint8_t> small(8 + 8 * 8, 88);
    small[0] = 8, small[1] = small[2] = small[3] = 0, small[4] = 8, small[5] = small[6] = small[7] = 0;
    Put("gfx/skin101.lmp", small);

    const struct {
        int skinnum;
        double time;
        float x;  // -100: near; 200: far (seen from the room's far end)
        uint8_t colour;
    } cases[] = {
        {0, 0, -100, 10}, {1, 0, -100, 20}, {2, 0, -100, 30}, {2, 0.15, -100, 40}, {3, 0, -100, 10},
        {-1, 0, -100, 10}, {0, 0, 200, 20}, {1, 0, 200, 30}, {2, 0, 200, 30}, {100, 0, -100, 77},
        {101, 0, -100, 10},  // a picture smaller than the model's skin: the model's skin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.skinnum) + " at " + std::to_string(c.x));
        ent.skinnum = c.skinnum;
        cl.time = c.time;
        Place(c.x, -16, 48);
        Eye(c.x > 0 ? -250 : -128, 0, 64);
        const Shot with = Render(true);
        const kit::RefTrianglePicture ref = Reference();
        const std::vector<uint8_t> mask = kit::edge_mask(ref.tri, ref.width, ref.height, 1);
        int n = 0;
        for (size_t i = 0; i < ref.tri.size(); i++)
            if (ref.tri[i] >= 0 && !mask[i]) {
                ASSERT_EQ(with.frame.pixels[i], rowmap[static_cast<size_t>(kDarkRow * 256 + c.colour)]) << i;
                n++;
            }
        EXPECT_GT(n, 3);
    }
    cl.time = 0;
}

// Frame numbers out of range draw frame 0; a frame group follows the clock.
TEST_F(AliasModels, FrameChoice)
{
    kit::AliasModel m = kit::alias_box(32);
    kit::AliasFrameEntry group;
    group.type = 1;
    group.groupmin = {0, 0, 0, 0};
    group.groupmax = {32, 32, 32, 0};
    group.intervals = {0.5f, 1.0f};
    kit::AliasFrame low = m.frames[0].frames[0], high = low;
    for (auto& v : low.verts)
        v.z = static_cast<uint8_t>(v.z / 2);  // half as tall
    group.frames = {low, high};
    m.frames.push_back(group);
    Use(m);
    Place(-40, -16, 30);
    auto height = [&](int frame, double time) {
        ent.frame = frame;
        cl.time = time;
        const Shot world = Render(false);
        const Shot with = Render(true);
        int top = mem->height(), bottom = -1;
        for (int v = 0; v < mem->height(); v++)
            for (int u = 0; u < mem->width(); u++)
                if (with.z[static_cast<size_t>(v) * mem->width() + u] != world.z[static_cast<size_t>(v) * mem->width() + u]) {
                    top = std::min(top, v);
                    bottom = std::max(bottom, v);
                }
        return bottom - top;
    };
    const int full = height(0, 0);
    EXPECT_GT(full, 20);
    EXPECT_EQ(height(5, 0), full);
    EXPECT_EQ(height(-1, 0), full);
    EXPECT_LT(height(1, 0.2), full * 3 / 4);
    EXPECT_EQ(height(1, 0.7), full);
    cl.time = 0;
}

// Scale 200 doubles the model about its box's centre; the anchors keep the
// bottom or the top where they were.
TEST_F(AliasModels, ScaleAndAnchors)
{
    // A 32-unit box over the whole byte range, so that its centre is the
    // range's centre.
    kit::AliasModel m = kit::alias_box(255);
    for (float& f : m.scale)
        f = 0.125f;
    Use(m);
    Place(-40, -16, 40);
    auto rows = [&](int scale, int drawflags) {
        ent.scale = scale;
        ent.drawflags = drawflags;
        const Shot world = Render(false);
        const Shot with = Render(true);
        int top = mem->height(), bottom = -1, left = mem->width(), right = -1;
        for (int v = 0; v < mem->height(); v++)
            for (int u = 0; u < mem->width(); u++)
                if (with.z[static_cast<size_t>(v) * mem->width() + u] != world.z[static_cast<size_t>(v) * mem->width() + u]) {
                    top = std::min(top, v), bottom = std::max(bottom, v);
                    left = std::min(left, u), right = std::max(right, u);
                }
        return std::array<int, 4>{top, bottom, left, right};
    };
    const auto plain = rows(0, 0);
    EXPECT_EQ(rows(100, DRAWFLAG_ANCHOR_TOP), plain);
    const auto twice = rows(200, 0);
    EXPECT_GT(twice[1] - twice[0], (plain[1] - plain[0]) * 3 / 2);
    EXPECT_LT(twice[0], plain[0]);
    EXPECT_GT(twice[1], plain[1]);
    const auto xy = rows(200, DRAWFLAG_SCALE_XY);
    EXPECT_GT(xy[3] - xy[2], (plain[3] - plain[2]) * 3 / 2);
    const auto bottom = rows(200, DRAWFLAG_SCALE_Z | DRAWFLAG_ANCHOR_BOTTOM);
    EXPECT_NEAR(bottom[1], plain[1], 1);  // the bottom stays
    EXPECT_LT(bottom[0], plain[0] - 10);
    EXPECT_NEAR(bottom[3] - bottom[2], plain[3] - plain[2], 1);
    const auto top = rows(200, DRAWFLAG_SCALE_Z | DRAWFLAG_ANCHOR_TOP);
    EXPECT_NEAR(top[0], plain[0], 1);  // the top stays
    EXPECT_GT(top[1], plain[1] + 10);
}

// The shaded colormap is the source colormap through one row of the tint table.
TEST_F(AliasModels, ColourShadingTintsTheSourceColormap)
{
    std::vector<uint8_t> tint(65536);
    for (int i = 0; i < 65536; i++)
        tint[static_cast<size_t>(i)] = static_cast<uint8_t>((i >> 8) ^ (i & 0xFF));
    uint8_t* saved = transTable;
    transTable = tint.data();
    Use(kit::alias_box(32));
    Place(-40, -16, 40);
    ent.colorshade = 5;
    ent.sourcecolormap = rowmap.data();
    ent.colormap = globalcolormap;
    lastglobalcolor = 0;
    lastsourcecolormap = nullptr;
    Render(true);
    for (int i = 0; i < 64 * 256; i += 97)
        ASSERT_EQ(globalcolormap[i], 5 ^ rowmap[static_cast<size_t>(i)]) << i;
    transTable = saved;
}

TEST_F(AliasModels, EntityWithoutColormapIsFatal)
{
    Use(kit::alias_box(32));
    Place(-40, -16, 40);
    ent.colormap = nullptr;
    EXPECT_EQ(FatalText([&] { Render(true); }), "R_AliasDrawModel: !currententity->colormap");
}

// The gun is drawn with three times the depth of the scene at its distance,
// and through the clipping path.
TEST_F(AliasModels, ViewModelDepthIsTripled)
{
    Use(kit::alias_box(8));
    cl.viewent = ent;
    cl.viewent.origin[0] = -128 + 20;
    cl.viewent.origin[1] = -4;
    cl.viewent.origin[2] = 60;
    cl.v.setf(57, 100);
    const Shot world = Render(false);
    kit::AliasModel shown = model;
    std::swap(ent, cl.viewent);
    kit::RefTrianglePicture ref = Reference();
    std::swap(ent, cl.viewent);
    int n = 0;
    const std::vector<uint8_t> mask = kit::edge_mask(ref.tri, ref.width, ref.height, 1);
    for (size_t i = 0; i < ref.tri.size(); i++)
        if (ref.tri[i] >= 0 && !mask[i]) {
            EXPECT_NEAR(world.z[i], ref.zi[i] * 32768 * 3, 2) << i;
            n++;
        }
    EXPECT_GT(n, 50);
    EXPECT_EQ(cl.viewent.trivial_accept, 0);
}

TEST(AliasScan, DivisionTableIsFloorDivision)
{
    for (int n = -15; n <= 16; n++)
        for (int d = -15; d <= 16; d++) {
            const adivtab_t& e = adivtab[static_cast<size_t>((n + 15) * 32 + (d + 15))];
            if (d == 0) {
                EXPECT_EQ(e.quotient, 0);
                EXPECT_EQ(e.remainder, 0);
                continue;
            }
            const int q = static_cast<int>(std::floor(static_cast<double>(n) / d));
            EXPECT_EQ(e.quotient, q) << n << "/" << d;
            EXPECT_EQ(e.remainder, n - q * d) << n << "/" << d;
            if (d > 0) {
                int fq, fr;
                FloorDivMod(n, d, &fq, &fr);
                EXPECT_EQ(e.quotient, fq);
                EXPECT_EQ(e.remainder, fr);
            }
        }
}

// Every ordering of the three rows: both sides run down from the top row to
// the bottom row through vertices on different rows.
TEST(AliasScan, EdgeTablesWalkDownBothSides)
{
    for (int y0 = 0; y0 < 3; y0++)
        for (int y1 = 0; y1 < 3; y1++)
            for (int y2 = 0; y2 < 3; y2++) {
                if (y0 == y1 && y1 == y2)
                    continue;
                SCOPED_TRACE(std::to_string(y0) + std::to_string(y1) + std::to_string(y2));
                r_p0[1] = y0, r_p1[1] = y1, r_p2[1] = y2;
                D_PolysetSetEdgeTable();
                const edgetable_t* e = pedgetable;
                const int top = std::min({y0, y1, y2}), bottom = std::max({y0, y1, y2});
                auto side = [&](int n, int* a, int* b, int* c) {
                    std::vector<int*> v = {a, b};
                    if (n == 2)
                        v.push_back(c);
                    EXPECT_EQ(v.front()[1], top);
                    EXPECT_EQ(v.back()[1], bottom);
                    for (size_t k = 1; k < v.size(); k++)
                        EXPECT_LT(v[k - 1][1], v[k][1]);
                };
                side(e->numleftedges, e->pleftedgevert0, e->pleftedgevert1, e->pleftedgevert2);
                side(e->numrightedges, e->prightedgevert0, e->prightedgevert1, e->prightedgevert2);
            }
}

// d_xdenom -2 and a light numerator of 5: 5 x -0.5 + 1 = -1.5, toward zero -1.
TEST(AliasScan, LightGradientRoundsUpOnAPositiveRemainder)
{
    const int p0[6] = {2, 0, 0, 0, 95, 0}, p1[6] = {0, 1, 0, 0, 100, 0}, p2[6] = {0, 0, 0, 0, 100, 0};
    std::copy(p0, p0 + 6, r_p0);
    std::copy(p1, p1 + 6, r_p1);
    std::copy(p2, p2 + 6, r_p2);
    d_xdenom = -2;
    D_PolysetCalcGradients(16);
    EXPECT_EQ(r_lstepx, -1);
    EXPECT_EQ(r_sstepx, 0);
}

// The subdivision drawer in memory: a triangle within one pixel is only its
// corners, which the vertex plotter draws even for a back side; a seam vertex
// of a back side samples half a skin further right and is restored.
TEST_F(AliasModels, SubdivisionDrawer)
{
    std::vector<uint8_t> skin(8 * 8, 1);
    for (int y = 0; y < 8; y++)
        for (int x = 4; x < 8; x++)
            skin[static_cast<size_t>(y * 8 + x)] = 2;
    entity_t e{};
    Use(kit::alias_box(8));
    e.model = mod;
    currententity = &e;
    acolormap = rowmap.data();
    r_affinetridesc.pskin = skin.data();
    r_affinetridesc.skinwidth = r_affinetridesc.skinheight = 8;
    r_affinetridesc.seamfixupX16 = 4 << 16;
    r_affinetridesc.drawtype = 1;
    r_affinetridesc.numtriangles = 1;
    D_PolysetUpdateTables();
    auto draw = [&](std::array<std::array<int, 2>, 3> uv, int facesfront, int flags, bool corners) {
        finalvert_t fv[3] = {};
        for (int k = 0; k < 3; k++) {
            fv[k].v[0] = uv[static_cast<size_t>(k)][0];
            fv[k].v[1] = uv[static_cast<size_t>(k)][1];
            fv[k].v[2] = 1 << 16;
            fv[k].v[3] = 1 << 16;
            fv[k].v[5] = 100 << 16;
            fv[k].flags = flags;
        }
        triangle_t tri{};
        tri.facesfront = facesfront;
        tri.vertindex[0] = 0, tri.vertindex[1] = 1, tri.vertindex[2] = 2;
        r_affinetridesc.ptriangles = &tri;
        r_affinetridesc.pfinalverts = fv;
        mem->Clear(0);
        std::fill_n(d_pzbuffer, static_cast<size_t>(d_zwidth) * mem->height(), int16_t{0});
        VID_LockBuffer();
        if (corners)
            D_PolysetDrawFinalVerts(&fv[0], &fv[1], &fv[2]);
        D_PolysetDraw();
        VID_UnlockBuffer();
        for (const finalvert_t& f : fv)
            EXPECT_EQ(f.v[2], 1 << 16);
        std::map<uint8_t, int> counts;
        for (uint8_t px : mem->Frame().pixels)
            if (px)
                counts[px]++;
        return counts;
    };
    // Row 0 of the row map: texel 1 shows 2, texel 2 shows 3.
    EXPECT_EQ(draw({{{10, 10}, {11, 10}, {10, 11}}}, 1, 0, true), (std::map<uint8_t, int>{{2, 3}}));
    EXPECT_EQ(draw({{{10, 10}, {10, 11}, {11, 10}}}, 1, 0, true), (std::map<uint8_t, int>{{2, 3}}));  // back side
    EXPECT_EQ(draw({{{10, 10}, {10, 11}, {11, 10}}}, 1, 0, false), (std::map<uint8_t, int>{}));
    const auto front = draw({{{10, 10}, {40, 10}, {10, 40}}}, 1, FV_ONSEAM, false);
    ASSERT_EQ(front.size(), 1u);
    EXPECT_GT(front.at(2), 300);
    const auto back = draw({{{10, 10}, {40, 10}, {10, 40}}}, 0, FV_ONSEAM, false);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_GT(back.at(3), 300);
}

// Approved pictures: models in the room, and the view model.
TEST_F(AliasModels, SnapshotModelsInTheRoom)
{
    // lit, under a name of its own: the registry keeps the unlit room by name
    World(kit::map_room(), "maps/litroom.bsp");
    kit::AliasModel m = kit::alias_box(32);
    Use(m);
    static entity_t ents[4];
    const struct {
        float origin[3];
        float yaw;
        int modelflags, drawflags;
    } placed[] = {{{-40, -50, 20}, 20, 0, 0}, {{0, 20, 30}, 45, 0, DRAWFLAG_TRANSLUCENT},
                  {{60, -40, 10}, 0, MODEL_HOLEY, 0}, {{200, 0, 48}, 70, 0, 0}};
    for (int i = 0; i < 4; i++) {
        ents[i] = entity_t{};
        ents[i].model = mod;
        ents[i].colormap = vid.colormap;
        VectorCopy(placed[i].origin, ents[i].origin);
        ents[i].angles[1] = placed[i].yaw;
        ents[i].drawflags = placed[i].drawflags;
        cl_visedicts[i] = &ents[i];
    }
    cl_numvisedicts = 4;
    Eye(-128, 0, 64, 10, 0);
    std::fill_n(d_pzbuffer, static_cast<size_t>(d_zwidth) * mem->height(), int16_t{0});
    RenderFrame();
    cl_numvisedicts = 0;
    ExpectSnapshot(mem->Frame(), palette, "alias_room", 0x53c4c1d526fccb20ull);
}

TEST_F(AliasModels, SnapshotViewModel)
{
    World(kit::map_room(), "maps/litroom.bsp");
    Use(kit::alias_box(16));
    cl.viewent = ent;
    cl.viewent.colormap = vid.colormap;
    cl.viewent.origin[0] = -128 + 14;
    cl.viewent.origin[1] = -14;
    cl.viewent.origin[2] = 44;
    cl.viewent.angles[1] = 30;
    cl.v.setf(57, 100);
    Eye(-128, 0, 64);
    std::fill_n(d_pzbuffer, static_cast<size_t>(d_zwidth) * mem->height(), int16_t{0});
    RenderFrame();
    ExpectSnapshot(mem->Frame(), palette, "alias_viewmodel", 0xba3845ac62f209b1ull);
}

}  // namespace
}  // namespace render_test
