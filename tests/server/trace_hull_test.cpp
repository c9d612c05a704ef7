// Hull checks over hand-made hulls: the box hull, the epsilon, the back-off
// and bad node numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/host.h"
#include "host/sys_unix.h"
#include "server/world.h"
#include "support/support.h"

namespace {

trace_t FreshTrace(const vec3_t end)
{
    trace_t t{};
    t.allsolid = 1;
    t.fraction = 1;
    VectorCopy(end, t.endpos);
    return t;
}

TEST(BoxHull, ClipNodesAndPlanesFollowTheTable)
{
    SV_InitBoxHull();
    const int children[6][2] = {{-1, 1}, {2, -1}, {-1, 3}, {4, -1}, {-1, 5}, {-2, -1}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(box_clipnodes[i].planenum, i);
        EXPECT_EQ(box_clipnodes[i].children[0], children[i][0]) << i;
        EXPECT_EQ(box_clipnodes[i].children[1], children[i][1]) << i;
        EXPECT_EQ(box_planes[i].type, i >> 1);
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(box_planes[i].normal[a], a == (i >> 1) ? 1.0f : 0.0f);
    }
    EXPECT_EQ(box_hull.firstclipnode, 0);
    EXPECT_EQ(box_hull.lastclipnode, 5);
}

TEST(BoxHull, PointOnAPlaneBelongsToTheFront)
{
    const vec3_t mins = {-1, -2, -3}, maxs = {1, 2, 3};
    hull_t* h = SV_HullForBox(mins, maxs);
    struct {
        vec3_t p;
        int contents;
    } cases[] = {
        {{0, 0, 0}, CONTENTS_SOLID},     {{1, 0, 0}, CONTENTS_EMPTY},  // on the max plane: in front, outside
        {{0.999f, 0, 0}, CONTENTS_SOLID}, {{-1, 0, 0}, CONTENTS_SOLID},  // on the min plane: in front, inside
        {{-1.001f, 0, 0}, CONTENTS_EMPTY}, {{0, 2, 0}, CONTENTS_EMPTY},
        {{0, 0, -3}, CONTENTS_SOLID},     {{0, 0, 3}, CONTENTS_EMPTY},
    };
    for (auto& c : cases)
        EXPECT_EQ(SV_HullPointContents(h, 0, c.p), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

TEST(HullCheck, StopsOneThirtySecondInFrontOfThePlane)
{
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    hull_t* h = SV_HullForBox(mins, maxs);
    const vec3_t p1 = {-50, 0, 0}, p2 = {50, 0, 0};
    trace_t t = FreshTrace(p2);
    EXPECT_EQ(SV_RecursiveHullCheck(h, 0, 0, 1, p1, p2, &t), 0);
    EXPECT_NEAR(t.endpos[0], -10 - 1.0 / 32, 1e-4);
    EXPECT_NEAR(t.fraction, (40 - 1.0 / 32) / 100, 1e-6);
    EXPECT_EQ(t.plane.normal[0], -1);  // towards the start
    EXPECT_EQ(t.plane.dist, 10);       // the min plane negated
    EXPECT_EQ(t.allsolid, 0);
    EXPECT_EQ(t.startsolid, 0);
    EXPECT_EQ(t.inopen, 1);
}

TEST(HullCheck, SegmentLyingOnAPlaneStaysInFront)
{
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    hull_t* h = SV_HullForBox(mins, maxs);
    const vec3_t p1 = {10, -50, 0}, p2 = {10, 50, 0};  // along the +x face
    trace_t t = FreshTrace(p2);
    EXPECT_EQ(SV_RecursiveHullCheck(h, 0, 0, 1, p1, p2, &t), 1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.allsolid, 0);
}

// Node 0 (x >= -0.5 solid) is the hull's first node, but the check starts at
// node 1 (x >= 0 solid): the stop point 1/32 before x = 0 is still solid from
// node 0, so it is moved back in tenths of the segment until it is not.
struct BackOffHull {
    clipnode_t nodes[2] = {{0, {CONTENTS_SOLID, CONTENTS_EMPTY}}, {1, {CONTENTS_SOLID, CONTENTS_EMPTY}}};
    plane_t planes[2] = {{{1, 0, 0}, -0.5f, 0, 0, {}}, {{1, 0, 0}, 0, 0, 0, {}}};
    hull_t hull{nodes, planes, 0, 1, {}, {}};
};

TEST(HullCheck, BacksOffWhileTheStopPointIsSolid)
{
    BackOffHull b;
    const vec3_t p1 = {-1, 0, 0}, p2 = {1, 0, 0};
    trace_t t = FreshTrace(p2);
    EXPECT_EQ(SV_RecursiveHullCheck(&b.hull, 1, 0, 1, p1, p2, &t), 0);
    // frac 0.484375, then three steps back of 0.1
    float frac = 0.484375f;
    for (int i = 0; i < 3; i++)
        frac = static_cast<float>(frac - 0.1);
    EXPECT_FLOAT_EQ(t.fraction, frac);
    EXPECT_FLOAT_EQ(t.endpos[0], -1 + 2 * frac);
    EXPECT_LT(t.endpos[0], -0.5f);
    EXPECT_EQ(t.plane.normal[0], -1);
}

TEST(HullCheck, BackingOffPastTheStartEndsThereWithADeveloperMessage)
{
    BackOffHull b;
    b.planes[0].dist = -5;  // everything from x = -5 on is solid from node 0
    const vec3_t p1 = {-1, 0, 0}, p2 = {1, 0, 0};
    trace_t t = FreshTrace(p2);
    developer.value = 1;
    developer.integer = 1;
    support::PrintCapture cap;
    EXPECT_EQ(SV_RecursiveHullCheck(&b.hull, 1, 0, 1, p1, p2, &t), 0);
    developer.value = 0;
    developer.integer = 0;
    EXPECT_NE(cap.text().find("backup past 0\n"), std::string::npos);
    // the last step that was still at or past 0
    float frac = 0.484375f;
    for (int i = 0; i < 4; i++)
        frac = static_cast<float>(frac - 0.1);
    EXPECT_FLOAT_EQ(t.fraction, frac);
    EXPECT_GE(t.fraction, 0);
}

// A NaN coordinate (a game program's 0/0) makes every distance NaN: the
// trace must still end, stopped at its start.
TEST(HullCheck, NanPointEndsTheTraceAtItsStart)
{
    plane_t planes[1] = {};
    planes[0].normal[0] = 1;
    clipnode_t nodes[1] = {{0, {CONTENTS_SOLID, CONTENTS_EMPTY}}};  // solid in front of x = 0
    hull_t hull{nodes, planes, 0, 0, {}, {}};
    const vec3_t p1 = {-10, 0, 0}, p2 = {NAN, 0, 0};
    trace_t t = FreshTrace(p2);
    EXPECT_EQ(SV_RecursiveHullCheck(&hull, 0, 0, 1, p1, p2, &t), 0);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.allsolid, 0);
}

TEST(HullCheck, WhollyInSolidKeepsAllsolidAndTheEnd)
{
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    hull_t* h = SV_HullForBox(mins, maxs);
    const vec3_t p1 = {-5, 0, 0}, p2 = {5, 1, 0};
    trace_t t = FreshTrace(p2);
    EXPECT_EQ(SV_RecursiveHullCheck(h, 0, 0, 1, p1, p2, &t), 1);
    EXPECT_EQ(t.allsolid, 1);
    EXPECT_EQ(t.startsolid, 1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_TRUE(VectorCompare(t.endpos, p2));
    EXPECT_EQ(t.plane.normal[0], 0);
    EXPECT_EQ(t.plane.dist, 0);
}

TEST(HullCheck, LeavingSolidClearsAllsolid)
{
    const vec3_t mins = {-10, -10, -10}, maxs = {10, 10, 10};
    hull_t* h = SV_HullForBox(mins, maxs);
    const vec3_t p1 = {0, 0, 0}, p2 = {50, 0, 0};
    trace_t t = FreshTrace(p2);
    SV_RecursiveHullCheck(h, 0, 0, 1, p1, p2, &t);
    EXPECT_EQ(t.startsolid, 1);
    EXPECT_EQ(t.allsolid, 0);
    EXPECT_EQ(t.fraction, 1);
}

TEST(HullCheck, BadNodeNumbersAreFatal)
{
    clipnode_t nodes[1] = {{0, {3, CONTENTS_EMPTY}}};
    plane_t planes[1] = {{{1, 0, 0}, 0, 0, 0, {}}};
    hull_t hull{nodes, planes, 0, 0, {}, {}};
    const vec3_t p1 = {1, 0, 0}, p2 = {2, 0, 0};
    trace_t t = FreshTrace(p2);
    try {
        SV_RecursiveHullCheck(&hull, 0, 0, 1, p1, p2, &t);
        ADD_FAILURE() << "no error";
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "SV_RecursiveHullCheck: bad node number");
    }
    try {
        SV_HullPointContents(&hull, 0, p1);
        ADD_FAILURE() << "no error";
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "SV_HullPointContents: bad node number");
    }
}

} // namespace
