// The span drawers through whole frames of kit maps, checked against the
// reference caster with encoded textures, colour maps and depth, and the
// drawers on their own over synthetic planes.
#include <cmath>
#include <map>

#include "kit/map_reader.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using Spans = Renderer;

kit::MapDesc RoomWithPillar()
{
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-32, -32, desc.world_mins[2]}, {32, 32, 96}, "wall1"));
    return desc;
}

struct View {
    float eye[3];
    float pitch, yaw, roll;
};
constexpr View kViews[] = {
    {{-200, 0, 64}, 0, 0, 0}, {{-150, 100, 150}, 30, -30, 0}, {{100, -200, 20}, -10, 100, 0}};

// A light style no animation touches, so the test owns its value.
constexpr int kTestStyle = 100;

kit::RefPicture Reference(const kit::BspFile& bsp, const View& v, int w, int h)
{
    kit::RefView ref;
    ref.origin = {v.eye[0], v.eye[1], v.eye[2]};
    ref.angles = {Renderer::TableAngle(v.pitch), Renderer::TableAngle(v.yaw), Renderer::TableAngle(v.roll)};
    ref.width = w;
    ref.height = h;
    return kit::ray_cast(bsp, ref);
}

// Pixels where the frame may rightly differ: near an edge or on the border.
std::vector<uint8_t> Forgiven(const kit::RefPicture& pic)
{
    std::vector<uint8_t> mask = kit::edge_mask(pic.face, pic.width, pic.height, 1);
    for (int y = 0; y < pic.height; y++)
        for (int x = 0; x < pic.width; x++)
            if (x == 0 || y == 0 || x == pic.width - 1 || y == pic.height - 1)
                mask[static_cast<size_t>(y) * pic.width + x] = 1;
    return mask;
}

int CyclicDiff16(int a, int b)
{
    const int d = ((a - b) % 16 + 16) % 16;
    return d > 8 ? 16 - d : d;
}

TEST_F(Spans, TexelsAndDepthMatchTheCaster)
{
    colormap = IdentityColormap();
    // The second case doubles the texture axes (textures at half scale) on a
    // wide screen: s/z and t/z then pass 2^31 in the fixed-point walk. Its
    // smaller faces also cut long edges near their far ends at the view's
    // left plane, where a coarse cut once left background along the edge.
    struct Case {
        int w, h;
        double axis_scale;
    };
    for (const Case& c : {Case{320, 240, 1.0}, Case{640, 480, 2.0}}) {
        const int w = c.w, h = c.h;
        Screen(w, h);
        kit::MapDesc desc = RoomWithPillar();
        desc.subdivide = c.axis_scale > 1 ? 100 : desc.subdivide;  // extents stay within 256 once doubled
        kit::BspFile bsp = kit::build_map(desc);
        for (kit::DTexinfo& ti : bsp.texinfo)
            for (auto& axis : ti.vecs)
                for (float& x : axis)
                    x = static_cast<float>(x * c.axis_scale);
        if (c.axis_scale != 1)
            for (kit::DFace& f : bsp.faces)
                f.lightofs = -1;  // the lightmaps were sized for the first axes
        RetextureFaces(bsp, CoordTexel);
        World(bsp, "maps/coords" + std::to_string(w) + ".bsp");
        Cvar_SetValue("r_clearcolor", 254);
        Cvar_SetValue("d_mipscale", 0);  // mip 0 everywhere: the caster samples mip 0
        for (const View& v : kViews) {
            SCOPED_TRACE(std::to_string(w) + " " + std::to_string(v.yaw));
            Look(v.eye, v.pitch, v.yaw, v.roll);
            RenderFrame();
            const kit::RefPicture pic = Reference(bsp, v, w, h);
            const std::vector<uint8_t> mask = Forgiven(pic);
            const kit::Image8 got = mem->Frame();
            int bad = 0, checked = 0;
            for (size_t i = 0; i < got.pixels.size() && bad < 5; i++) {
                if (mask[i])
                    continue;
                if (pic.face[i] < 0) {
                    EXPECT_EQ(got.pixels[i], 254) << i % w << "," << i / w;
                    continue;
                }
                checked++;
                const int gs = got.pixels[i] & 15, gt = got.pixels[i] >> 4;
                const int ws = pic.texels.pixels[i] & 15, wt = pic.texels.pixels[i] >> 4;
                // the stored depth is truncated: within a unit below the exact
                // value, so within +-1 of it from the middle of that unit
                const int depth = d_pzbuffer[i];
                const double want_depth = pic.zi[i] * 32768.0;
                // +-1 texel, widened where one pixel steps over several texels
                // (mip 0 on a face seen at a slant)
                int slope_s = 0, slope_t = 0;
                const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
                for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                    const size_t j = static_cast<size_t>(y + dy) * w + (x + dx);
                    slope_s = std::max(slope_s, CyclicDiff16(pic.texels.pixels[j] & 15, ws));
                    slope_t = std::max(slope_t, CyclicDiff16(pic.texels.pixels[j] >> 4, wt));
                }
                if (CyclicDiff16(gs, ws) > std::max(1, slope_s) || CyclicDiff16(gt, wt) > std::max(1, slope_t) ||
                    std::fabs(depth + 0.5 - want_depth) > 1.0) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " texel " << gs << "," << gt << " not " << ws << ","
                                  << wt << ", depth " << depth << " not " << want_depth;
                    bad++;
                }
            }
            EXPECT_GT(checked, w * h / 2);
        }
    }
}

TEST_F(Spans, ColourMapRowsFollowTheLightStyle)
{
    colormap = RowIdColormap();
    Screen(320, 240);
    kit::MapDesc desc = kit::map_room();
    desc.light = 200;
    kit::BspFile bsp = kit::build_map(desc);
    for (kit::DFace& f : bsp.faces)
        if (f.styles[0] == 0)
            f.styles[0] = kTestStyle;
    World(bsp, "maps/rows.bsp");
    Cvar_SetValue("r_clearcolor", 254);
    const View v{{-200, 0, 64}, 0, 0, 0};
    const kit::RefPicture pic = Reference(bsp, v, 320, 240);
    const std::vector<uint8_t> mask = Forgiven(pic);
    // row = ((0xFF00 - 200 x value) >> 2) >> 8, at least 64 >> 8; a negative
    // value sums below 0 and stays on the darkest row
    for (const auto& [value, row] : std::vector<std::pair<int, int>>{
             {0, 63}, {128, 38}, {264, 12}, {300, 5}, {330, 0}, {-512, 63}}) {
        SCOPED_TRACE(value);
        d_lightstylevalue[kTestStyle] = value;
        Look(v.eye, v.pitch, v.yaw, v.roll);
        RenderFrame();
        const kit::Image8 got = mem->Frame();
        int bad = 0;
        for (size_t i = 0; i < got.pixels.size() && bad < 3; i++)
            if (!mask[i] && pic.face[i] >= 0 && got.pixels[i] != row) {
                ADD_FAILURE() << "pixel " << i % 320 << "," << i / 320 << " row " << int(got.pixels[i]);
                bad++;
            }
    }
    d_lightstylevalue[kTestStyle] = 0;
}

TEST_F(Spans, TheSameFrameTwiceGivesTheSameBytes)
{
    Screen(320, 240);
    World(kit::map_features());
    Eye(-100, -50, 80, 10, 30, 0);
    RenderFrame();
    const kit::Image8 first = mem->Frame();
    const int built = c_surf;
    EXPECT_GT(built, 0);
    RenderFrame();  // every surface from the cache now
    EXPECT_EQ(c_surf, built);
    EXPECT_EQ(mem->Frame().pixels, first.pixels);
    D_FlushCaches();
    RenderFrame();
    EXPECT_EQ(mem->Frame().pixels, first.pixels);
}

// ---- the drawers over a synthetic plane ------------------------------------------------

struct Plane : Spans {
    std::vector<uint8_t> texture = std::vector<uint8_t>(256 * 256);
    void SetUp() override
    {
        Spans::SetUp();
        Screen(320, 240);
        // a floor seen at an angle: s along u, t and 1/z along v
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                texture[static_cast<size_t>(y) * 256 + x] = static_cast<uint8_t>((x & 15) + 16 * (y & 15));
        d_viewbuffer = vid.buffer;
        screenwidth = static_cast<int>(vid.rowbytes);
        cacheblock = texture.data();
        cachewidth = 256;
        d_ziorigin = 0.01f;
        d_zistepu = 0.00001f;
        d_zistepv = 0.00004f;
        d_sdivzstepu = 0.02f;
        d_sdivzstepv = 0.001f;
        d_sdivzorigin = 0.1f;
        d_tdivzstepu = 0.0f;
        d_tdivzstepv = 0.03f;
        d_tdivzorigin = 0.05f;
        sadjust = 3 << 16;
        tadjust = 1 << 16;
        bbextents = (256 << 16) - 1;
        bbextentt = (256 << 16) - 1;
    }
    // The texel the plane shows at (u, v), in exact arithmetic.
    std::pair<double, double> Texel(int u, int v) const
    {
        const double zi = d_ziorigin + v * double(d_zistepv) + u * double(d_zistepu);
        const double s = (d_sdivzorigin + v * double(d_sdivzstepv) + u * double(d_sdivzstepu)) / zi + 3;
        const double t = (d_tdivzorigin + v * double(d_tdivzstepv) + u * double(d_tdivzstepu)) / zi + 1;
        return {s, t};
    }
};

TEST_F(Plane, SpansOfEveryLengthShowTheirTexelsAndWriteOnlyThemselves)
{
    for (int count = 1; count <= 17; count++) {
        SCOPED_TRACE(count);
        mem->Clear(0xEE);
        span_t span{40, 100, count, nullptr};
        D_DrawSpans8(&span);
        const kit::Image8 got = mem->Frame();
        EXPECT_EQ(got.at(39, 100), 0xEE);
        EXPECT_EQ(got.at(40 + count, 100), 0xEE);
        for (int u = 40; u < 40 + count; u++) {
            const auto [s, t] = Texel(u, 100);
            const int p = got.at(u, 100);
            EXPECT_LE(CyclicDiff16(p & 15, static_cast<int>(std::floor(s)) & 15), 1) << u;
            EXPECT_LE(CyclicDiff16(p >> 4, static_cast<int>(std::floor(t)) & 15), 1) << u;
        }
    }
}

TEST_F(Plane, DepthSpansWriteExactlyTheirEntriesAtEveryAlignment)
{
    for (int u0 : {10, 11})
        for (int count : {1, 2, 3, 8, 9}) {
            SCOPED_TRACE(std::to_string(u0) + " " + std::to_string(count));
            std::fill(d_pzbuffer, d_pzbuffer + 320 * 240, int16_t(-7));
            span_t span{u0, 50, count, nullptr};
            D_DrawZSpans(&span);
            EXPECT_EQ(d_pzbuffer[50 * 320 + u0 - 1], -7);
            EXPECT_EQ(d_pzbuffer[50 * 320 + u0 + count], -7);
            for (int u = u0; u < u0 + count; u++) {
                const double zi = d_ziorigin + 50 * double(d_zistepv) + u * double(d_zistepu);
                EXPECT_NEAR(d_pzbuffer[50 * 320 + u], zi * 32768.0, 1.0) << u;
            }
        }
    // 1/z past 1 (nearer than a unit) saturates instead of wrapping
    d_ziorigin = 3.0f;
    span_t near{0, 0, 4, nullptr};
    D_DrawZSpans(&near);
    EXPECT_EQ(d_pzbuffer[0], 0x7FFF);
}

TEST_F(Plane, BlendedSpansPassOnlyWhereNothingNearerIsDrawn)
{
    span_t span{90, 60, 20, nullptr};
    D_DrawSpans8(&span);
    const kit::Image8 opaque = mem->Frame();
    mem->Clear(7);
    for (int u = 0; u < 320; u++)
        d_pzbuffer[60 * 320 + u] = static_cast<int16_t>(u < 100 ? 0 : 0x7000);
    const std::vector<int16_t> zrow(d_pzbuffer + 60 * 320, d_pzbuffer + 61 * 320);
    D_DrawSpans8T(&span);
    const kit::Image8 got = mem->Frame();
    for (int u = 90; u < 110; u++) {
        const int want = u < 100 ? mainTransTable[opaque.at(u, 60) * 256 + 7] : 7;
        EXPECT_EQ(got.at(u, 60), want) << u;
    }
    EXPECT_EQ(std::vector<int16_t>(d_pzbuffer + 60 * 320, d_pzbuffer + 61 * 320), zrow);  // no depth write
}

TEST_F(Plane, TranslucentLiquidBlendsWhereVisibleAndTakesTheDepthThere)
{
    cachewidth = turbwidth = turbheight = 64;
    cl.time = 0.7;
    span_t span{100, 80, 40, nullptr};
    surf_t surf{};
    surf.spans = &span;
    auto draw = [&](int flags, int transwater) {
        mem->Clear(9);
        for (int u = 0; u < 320; u++)
            d_pzbuffer[80 * 320 + u] = static_cast<int16_t>(u < 120 ? 0 : 0x7000);
        surf.flags = flags;
        Cvar_SetValue("r_transwater", static_cast<float>(transwater));
        Turbulent8(&surf);
        return mem->Frame();
    };
    const kit::Image8 opaque = draw(0, 1);
    // "r_transwater" 0 draws even a translucent liquid directly, with no depth test
    EXPECT_EQ(draw(SURF_TRANSLUCENT, 0).pixels, opaque.pixels);
    EXPECT_EQ(d_pzbuffer[80 * 320 + 130], 0x7000);
    const kit::Image8 blended = draw(SURF_TRANSLUCENT, 1);
    for (int u = 100; u < 140; u++) {
        const int want = u < 120 ? mainTransTable[opaque.at(u, 80) * 256 + 9] : 9;
        EXPECT_EQ(blended.at(u, 80), want) << u;
        if (u < 120)
            EXPECT_GT(d_pzbuffer[80 * 320 + u], 0) << u;  // visible pixels take the liquid's depth
        else
            EXPECT_EQ(d_pzbuffer[80 * 320 + u], 0x7000) << u;
    }
    EXPECT_EQ(blended.at(99, 80), 9);
    EXPECT_EQ(blended.at(140, 80), 9);
    // a span hidden everywhere draws nothing
    for (int u = 0; u < 320; u++)
        d_pzbuffer[80 * 320 + u] = 0x7000;
    mem->Clear(9);
    Turbulent8(&surf);
    EXPECT_EQ(mem->Frame().pixels, kit::Image8(320, 240, 9).pixels);
    cl.time = 0;
}

TEST_F(Spans, MipLevelsFollowTheScaleTheCapAndTheMipScale)
{
    struct Case {
        float mipscale;
        int mipcap;
        float scale;
        int level;
    };
    for (const Case& c : {Case{1, 0, 1.0f, 0}, Case{1, 0, 0.99f, 1}, Case{1, 0, 0.4f, 1}, Case{1, 0, 0.39f, 2},
                          Case{1, 0, 0.2f, 2}, Case{1, 0, 0.19f, 3}, Case{1, 3, 5.0f, 3}, Case{1, 9, 5.0f, 3},
                          Case{2, 0, 1.5f, 1}, Case{2, 0, 2.0f, 0}, Case{1, 1, 1.0f, 1}}) {
        Cvar_SetValue("d_mipscale", c.mipscale);
        Cvar_SetValue("d_mipcap", static_cast<float>(c.mipcap));
        D_SetupFrame();
        EXPECT_EQ(D_MipLevelForScale(c.scale), c.level) << c.mipscale << " " << c.mipcap << " " << c.scale;
    }
}

} // namespace
} // namespace render_test
