// The view rectangle, the projection constants and the view clip planes.
#include <cmath>

#include "render_fixture.h"

namespace render_test {
namespace {

using View = Renderer;

// Expected values for one screen. xscale_fxp has 23 fraction bits (160 x 2^23 = 1342177280); the
// centres and adjusted edges have 22 (159.5 x 2^22 = 668991488). At 640 wide xscale_fxp passes the
// signed 32-bit range, so these fields are 64 bits wide.
struct ScreenCase {
    int width, height;
    int64_t xscale_fxp, xcenter_fxp, ycenter_fxp, right_adj_fxp, bottom_adj_fxp;
    double yscale;
    int pix_min, pix_max, pix_shift;
};

// The fixed-point forms at the handheld's screen, a PC screen whose values
// pass 32 bits, and the largest mode.
TEST_F(View, ProjectionConstantsAtThreeScreenSizes)
{
    const ScreenCase cases[] = {
        {320, 240, 1342177280LL, 668991488LL, 501219328LL, 1340080128LL, 1004535808LL, 160.0, 1, 4, 7},
        {640, 480, 2684354560LL, 1340080128LL, 1004535808LL, 2682257408LL, 2011168768LL, 320.0, 2, 8, 6},
        {1280, 1024, 5368709120LL, 2682257408LL, 2145386496LL, 5366611968LL, 4292870144LL, 682.6667, 4, 16, 4},
    };
    Cvar_Set("viewsize", "100");
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Screen(c.width, c.height);
        EXPECT_EQ(r_refdef.vrect.x, 0);
        EXPECT_EQ(r_refdef.vrect.y, 0);
        EXPECT_EQ(r_refdef.vrect.width, c.width);
        EXPECT_EQ(r_refdef.vrect.height, c.height);
        EXPECT_EQ(r_refdef.vrectright, c.width);
        EXPECT_EQ(r_refdef.vrectbottom, c.height);
        EXPECT_FLOAT_EQ(r_refdef.horizontalFieldOfView, 2.0f);
        EXPECT_FLOAT_EQ(xscale, c.width / 2.0f);
        EXPECT_FLOAT_EQ(xcenter, c.width / 2.0f - 0.5f);
        EXPECT_FLOAT_EQ(ycenter, c.height / 2.0f - 0.5f);
        EXPECT_FLOAT_EQ(xscaleshrink, (c.width - 6) / 2.0f);
        // Pixels at 1280 x 1024 aren't square, so yscale is 640 x (1024 / 1280 x 4 / 3) = 682.67.
        // The vertical field of view still comes to 1024 / 682.67 = 1.5.
        EXPECT_NEAR(yscale, c.yscale, 1e-3);
        EXPECT_FLOAT_EQ(verticalFieldOfView, 1.5f);
        EXPECT_EQ(xscale_fxp, c.xscale_fxp);
        EXPECT_EQ(xcenter_fxp, c.xcenter_fxp);
        EXPECT_EQ(ycenter_fxp, c.ycenter_fxp);
        EXPECT_EQ(r_refdef_fvrectx_adj_fxp, -2097152);
        EXPECT_EQ(r_refdef_fvrectright_adj_fxp, c.right_adj_fxp);
        EXPECT_EQ(r_refdef_fvrecty_adj_fxp, -2097152);
        EXPECT_EQ(r_refdef_fvrectbottom_adj_fxp, c.bottom_adj_fxp);
        EXPECT_NEAR(yscale_fxp, c.yscale * 8388608.0, 8388608.0 * 1e-4);
        EXPECT_EQ(r_refdef.vrect_x_adj_shift20, 0x7FFFF);
        EXPECT_EQ(r_refdef.vrectright_adj_shift20, (c.width << 20) + 0x7FFFF);
        EXPECT_FLOAT_EQ(r_refdef.vrectrightedge, c.width - 0.99f);
        EXPECT_EQ(r_refdef.aliasvrect.width, c.width);
        EXPECT_EQ(r_refdef.aliasvrectbottom, c.height);
        EXPECT_NEAR(r_aliastransition, 200 * std::sqrt(c.width * c.height / (320.0 * 152)), 1e-3);
        EXPECT_NEAR(r_resfudge, 100 * std::sqrt(c.width * c.height / (320.0 * 152)), 1e-3);

        EXPECT_FLOAT_EQ(scale_for_mip, std::max(xscale, yscale));
        EXPECT_EQ(d_zwidth, c.width);
        EXPECT_EQ(d_zrowbytes, c.width * 2);
        // Particle sizes grow with the width: at 1280 the smallest is 1280 / 320 = 4 and the
        // largest 1280 / 80 = 16, while the shift is 8 - 1280 / 320 = 4.
        EXPECT_EQ(d_pix_min, c.pix_min);
        EXPECT_EQ(d_pix_max, c.pix_max);
        EXPECT_EQ(d_pix_shift, c.pix_shift);
        EXPECT_EQ(d_y_aspect_shift, 0);
        // A particle starting at this limit still has room for its largest size: 320 - 4 = 316.
        EXPECT_EQ(d_vrectright_particle, c.width - c.pix_max);
        EXPECT_EQ(d_vrectbottom_particle, c.height - c.pix_max);
        // Colour rows step by the buffer's stride and depth rows by the screen width, so the two
        // tables can't be exchanged.
        EXPECT_EQ(d_scantable[c.height - 1], (c.height - 1) * mem->stride());
        EXPECT_EQ(zspantable[c.height - 1], d_pzbuffer + (c.height - 1) * c.width);
    }
}

// The four planes pass through the eye at the edges of a 90 by 73.7 degree
// view (vertical tan 0.75): the same at every 4:3 screen.
TEST_F(View, FrustumPlanesAtThreeScreenSizes)
{
    // Normals point into the view. The vertical slope of 0.75 gives (0.75, 0, -1) for the top
    // plane, and dividing by its length of 1.25 makes (0.6, 0, -0.8).
    const float h = std::sqrt(0.5f);
    struct Expected {
        float n[3];
    } const planes[4] = {{{h, -h, 0}}, {{h, h, 0}}, {{0.6f, 0, -0.8f}}, {{0.6f, 0, 0.8f}}};
    const int sizes[3][2] = {{320, 240}, {640, 480}, {1280, 1024}};
    Cvar_Set("viewsize", "100");
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]));
        Screen(size[0], size[1]);
        const float eye[3] = {10, 20, 30};
        // Eye position and axes have to be in place first, since R_TransformFrustum builds the
        // planes from them: the top plane's distance is 10 x 0.6 - 30 x 0.8 = -18.
        VectorCopy(eye, modelorg);
        AngleVectors(vec3_origin, vpn, vright, vup);
        R_TransformFrustum();
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(view_clipplanes[i].normal[k], planes[i].n[k], 1e-6);
            EXPECT_NEAR(view_clipplanes[i].dist, DotProduct(eye, planes[i].n), 1e-4);
        }
    }
    EXPECT_TRUE(view_clipplanes[0].leftedge);
    EXPECT_TRUE(view_clipplanes[1].rightedge);
    EXPECT_FALSE(view_clipplanes[2].leftedge || view_clipplanes[2].rightedge || view_clipplanes[3].leftedge ||
                 view_clipplanes[3].rightedge);
}

// Turned by yaw and pitch, the planes keep every point of the view inside
// and the points just past each edge outside.
TEST_F(View, FrustumFollowsTheViewAngles)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    const float angles[3] = {20, 135, 0};
    AngleVectors(angles, vpn, vright, vup);
    VectorClear(modelorg);
    R_TransformFrustum();
    // With the eye at 0, the view's side edges lie at x = -1 and 1, the lower and upper ones at y
    // = -0.75 and 0.75. The pairs below test 0.01 to either side of an edge.
    auto inside = [](float x, float y, int plane) {  // view space: x right, y up, depth 1
        float p[3];
        for (int k = 0; k < 3; k++)
            p[k] = vpn[k] + x * vright[k] + y * vup[k];
        return DotProduct(p, view_clipplanes[plane].normal) - view_clipplanes[plane].dist > 0;
    };
    EXPECT_TRUE(inside(0, 0, 0) && inside(0, 0, 1) && inside(0, 0, 2) && inside(0, 0, 3));
    EXPECT_TRUE(inside(-0.99f, 0, 0));
    EXPECT_FALSE(inside(-1.01f, 0, 0));
    EXPECT_TRUE(inside(0.99f, 0, 1));
    EXPECT_FALSE(inside(1.01f, 0, 1));
    EXPECT_TRUE(inside(0, 0.74f, 2));
    EXPECT_FALSE(inside(0, 0.76f, 2));
    EXPECT_TRUE(inside(0, -0.74f, 3));
    EXPECT_FALSE(inside(0, -0.76f, 3));

    // Reject corner along the normal, accept corner against it.
    view_clipplanes[0].normal[0] = 0.5f;
    view_clipplanes[0].normal[1] = -0.5f;
    view_clipplanes[0].normal[2] = 0;
    R_SetFrustumIndexes();
    // These index a box stored as three minimums, then three maximums. For the reject corner,
    // positive x picks maximum 3, negative y picks minimum 1, and a zero z counts as positive and
    // picks 5. The accept corner takes the opposite ones.
    const int expected[6] = {3, 1, 5, 0, 4, 2};
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(pfrustum_indexes[0][j], expected[j]) << j;
    EXPECT_EQ(pfrustum_indexes[3], r_frustum_indexes + 18);
}

struct VrectCase {
    int screen_w, screen_h;
    const char* viewsize;
    int lineadj;
    int intermission;
    vrect_t want;
};

// The size follows the whole screen, and the result is centred in what the status bar leaves: at
// 50 with 46 lines, 160 x 120 sits at y (194 - 120) / 2 = 37. Sizes over 100 act as 100, and a
// height that doesn't fit is cut, as from 240 to 194.
TEST_F(View, ViewRectangleFromViewSizeAndStatusBar)
{
    const VrectCase cases[] = {
        {320, 240, "110", 0, 0, {0, 0, 320, 240, nullptr}},
        {320, 240, "120", 0, 0, {0, 0, 320, 240, nullptr}},
        {320, 240, "100", 46, 0, {0, 0, 320, 194, nullptr}},
        {320, 240, "50", 46, 0, {80, 37, 160, 120, nullptr}},
        {320, 240, "57", 46, 0, {72, 29, 176, 136, nullptr}},  // 182 wide cut to a multiple of 8
        {320, 240, "30", 46, 0, {112, 61, 96, 72, nullptr}},
        {200, 150, "30", 0, 0, {52, 39, 96, 72, nullptr}},     // at least 96 wide, height at that scale
        {320, 240, "50", 46, 1, {0, 0, 320, 240, nullptr}},    // an intermission fills the screen
        {640, 480, "90", 46, 0, {32, 1, 576, 432, nullptr}},
    };
    for (const VrectCase& c : cases) {
        SCOPED_TRACE(std::string(c.viewsize) + " at " + std::to_string(c.screen_w));
        Cvar_Set("viewsize", c.viewsize);
        cl.intermission = c.intermission;
        const vrect_t in{0, 0, c.screen_w, c.screen_h, nullptr};
        vrect_t out{};
        R_SetVrect(&in, &out, c.lineadj);
        EXPECT_EQ(out.x, c.want.x);
        EXPECT_EQ(out.y, c.want.y);
        EXPECT_EQ(out.width, c.want.width);
        EXPECT_EQ(out.height, c.want.height);
    }
}

TEST_F(View, FieldOfViewAboveNinetyIsTestedByItsIntegerValue)
{
    // 90.7 counts as not above 90 because only its whole part is compared, yet the width still
    // uses the fraction: 2 x tan(45.35 degrees) is about 2.025. An hfov of 0 leaves the width
    // unchecked.
    const struct {
        const char* fov;
        int above;
        float hfov;
    } cases[] = {{"90", 0, 2.0f}, {"90.7", 0, 2.0f * std::tan(90.7f / 360 * 3.14159265f)}, {"91", 1, 0}, {"60", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fov);
        Cvar_Set("fov", c.fov);
        Screen(320, 240);
        EXPECT_EQ(r_fov_greater_than_90, c.above);
        if (c.hfov) {
            EXPECT_FLOAT_EQ(r_refdef.horizontalFieldOfView, c.hfov);
        }
    }
    // A narrow view at 320 wide: xscale passes 256, which 9.23 bits cannot hold.
    Cvar_Set("fov", "30");
    Screen(320, 240);
    // 160 / tan(15 degrees) is about 597, while signed 9.23 ends just below 256.
    EXPECT_GT(xscale, 256.0f);
    EXPECT_NEAR(static_cast<double>(xscale_fxp), xscale * 8388608.0, 1.0);
}

// Under water the view goes to the 320 x 200 warp buffer, its status-bar
// lines scaled and its aspect made to stretch back square.
TEST_F(View, WarpedViewFitsTheWarpBuffer)
{
    Cvar_Set("viewsize", "100");
    // The 46 status-bar lines shrink by 200 / screen height and are cut to whole lines: 46 x 200 /
    // 240 gives 38, 46 x 200 / 480 gives 19. In the second case 200 - 19 = 181 is then made even,
    // 180.
    const struct {
        int w, h, lineadj;
    } cases[] = {{320, 240, 38}, {640, 480, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        Screen(c.w, c.h, 46);
        r_dowarp = 1;
        R_ViewChangedForWarp();
        EXPECT_EQ(r_refdef.vrect.width, 320);
        EXPECT_EQ(r_refdef.vrect.height, (200 - c.lineadj) & ~1);
        EXPECT_NEAR(pixelAspect, 200.0 / 320 * 4 / 3, 1e-6);
        EXPECT_EQ(d_scantable[10], 3200);  // rows of the warp buffer
        // Going back has to restore the screen's own size, and it leaves the warp off for the next
        // case.
        r_dowarp = 0;
        R_ViewChangedForWarp();
        EXPECT_EQ(r_refdef.vrect.width, c.w);
        EXPECT_EQ(r_refdef.vrect.height, c.h - 46);
    }
}

TEST_F(View, TransformVectorAndPlane)
{
    const float angles[3] = {0, 90, 0};
    AngleVectors(angles, vpn, vright, vup);
    const float in[3] = {1, 2, 3};
    float out[3];
    // The result is ordered right, up, forward, so the input's y comes last here.
    TransformVector(in, out);
    EXPECT_NEAR(out[0], 1, 1e-6);  // facing +y, +x is to the right
    EXPECT_NEAR(out[1], 3, 1e-6);
    EXPECT_NEAR(out[2], 2, 1e-6);

    r_origin[0] = 5;
    r_origin[1] = 0;
    r_origin[2] = 0;
    plane_t p{};
    p.normal[0] = 1;
    p.dist = 8;
    float n[3], d;
    // The plane is shifted by r_origin, giving 8 - 5 x 1 = 3, and its normal is turned into view
    // space, where world x is now the first component.
    R_TransformPlane(&p, n, &d);
    EXPECT_FLOAT_EQ(d, 3);
    EXPECT_NEAR(n[0], 1, 1e-6);
}

} // namespace
} // namespace render_test
