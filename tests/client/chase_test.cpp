// The chase camera on a kit map: behind and above the eye, kept out of walls,
// pitched at the point the player looks at.
#include <gtest/gtest.h>

#include <cmath>

#include "server/world_fixture.h"
#include "view_fixture.h"

namespace view_test {
namespace {

// A long hall, x -512..8192, y -512..512, z 0..512, with a wall across
// x -256..256 at y 300..316.
kit::MapDesc Hall()
{
    kit::MapDesc d;
    d.world_mins = {-512, -512, 0};
    d.world_maxs = {8192, 512, 512};
    d.brushes = {kit::box({-256, 300, 0}, {256, 316, 512})};
    d.light = -1;
    return d;
}

struct ChaseTest : world_test::WorldTest {
    void SetUp() override
    {
        WorldTest::SetUp();
        EnterViewVariables();
        LoadMap(Hall());
        cl = client_state_t{};
        cl.worldmodel = sv.worldmodel;
        r_refdef = refdef_t{};
        PrepareRenderer();
    }
    void TearDown() override
    {
        lockcount = 0;
        cl = client_state_t{};
        WorldTest::TearDown();
    }
    // The camera for an eye and view angles; the pitch it takes is in r_refdef.
    void Chase(float x, float y, float z, float pitch, float yaw)
    {
        Set(r_refdef.vieworg, x, y, z);
        Set(cl.viewangles, pitch, yaw, 0);
        VectorCopy(cl.viewangles, r_refdef.viewangles);
        Chase_Update();
    }
    static float Degrees(double radians) { return static_cast<float>(radians * 180 / M_PI); }
    vec3_t forward, right, up;
    void Axes() { AngleVectors(cl.viewangles, forward, right, up); }
};

// In the open the camera sits 100 behind and 16 above the eye and looks at
// where the eye's line meets the wall ahead.
TEST_F(ChaseTest, OpenSpace)
{
    Chase(0, 0, 100, -10, 90);
    Axes();
    EXPECT_NEAR(r_refdef.vieworg[0], -100 * forward[0], 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[1], -100 * forward[1], 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[2], 116, 1e-3);
    // the wall is met at t * forward: pitch = -atan(t forward z / (t forward . forward))
    EXPECT_NEAR(r_refdef.viewangles[0], -Degrees(std::atan(forward[2] / DotProduct(forward, forward))), 0.01);
}

// A wall 40 behind the eye: the camera stands 8 in front of the impact point.
TEST_F(ChaseTest, WallBehind)
{
    Chase(0, 356, 100, 0, 90);
    EXPECT_NEAR(r_refdef.vieworg[0], 0, 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[1], 316 + kEps + 8, 0.01);
    EXPECT_NEAR(r_refdef.vieworg[2], 100 + 16 * (40 - kEps) / 100, 0.01);
    EXPECT_NEAR(r_refdef.viewangles[0], 0, 0.01);
}

// A wall 1 ahead: the distance along the view is held at 1 at least.
TEST_F(ChaseTest, WallJustAhead)
{
    Chase(0, 299, 100, -5, 90);
    Axes();
    const float t = (1 - kEps) / forward[1];  // the trace stops 1/32 short of the wall
    ASSERT_LT(t * DotProduct(forward, forward), 1);
    EXPECT_NEAR(r_refdef.viewangles[0], -Degrees(std::atan(t * forward[2])), 0.01);
    EXPECT_NEAR(r_refdef.vieworg[1], 299 - 100 * forward[1], 1e-3);
}

// Nothing within 4096: the camera pitches at the aim point, not at the
// world's origin.
TEST_F(ChaseTest, NothingWithinReach)
{
    Chase(0, 0, 100, -1, 0);
    Axes();
    EXPECT_NEAR(r_refdef.viewangles[0], -Degrees(std::atan(forward[2] / DotProduct(forward, forward))), 0.001);
    EXPECT_NEAR(r_refdef.vieworg[0], -100 * forward[0], 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[2], 116, 1e-3);
}

// Without a world there is nothing to trace: behind the eye, aimed ahead.
TEST_F(ChaseTest, NoWorld)
{
    cl.worldmodel = nullptr;
    Chase(0, 356, 100, 0, 90);
    EXPECT_NEAR(r_refdef.vieworg[1], 256, 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[2], 116, 1e-3);
    EXPECT_NEAR(r_refdef.viewangles[0], 0, 1e-3);
}

// The view runs the camera last, from the eye it placed.
TEST_F(ChaseTest, TheViewRunsItWhenActive)
{
    cl.viewentity = kPlayer;
    cl.maxclients = 1;
    cl.onground = 1;
    cl.viewheight = kViewHeight;
    cl.v.setf(kHealth, 100);
    cl_entities[kPlayer] = entity_t{};
    Set(cl_entities[kPlayer].origin, 0, 0, 78);
    oldz = 78;  // no step to smooth
    host_frametime = 0.1;

    V_RenderView();
    EXPECT_NEAR(r_refdef.vieworg[0], kEps, 1e-4);

    Cvar_Set("chase_active", "1");
    V_RenderView();
    EXPECT_NEAR(r_refdef.vieworg[0], kEps - 100, 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[1], kEps, 1e-3);
    EXPECT_NEAR(r_refdef.vieworg[2], 100 + kEps + 16, 1e-3);
    host_frametime = 0;
}

} // namespace
} // namespace view_test
