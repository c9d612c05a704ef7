// Monster stepping on kit maps: stairs, ledges and partial ground, the
// ground test, fliers and swimmers, turning toward a step, and the chase
// toward a goal under a fixed random seed.
#include <gtest/gtest.h>

#include "level_fixture.h"

namespace world_test {
namespace {

using kit::Val;
using namespace progs_test;

constexpr float kNear = 0.1f;

// Three lanes along x with a step at x >= 0 of 16, 18 and 19 units.
kit::MapDesc Steps()
{
    kit::MapDesc d = Room();
    d.brushes = {kit::box({0, -224, 0}, {128, -160, 16}), kit::box({0, -32, 0}, {128, 32, 18}),
                 kit::box({0, 160, 0}, {128, 224, 19})};
    return d;
}

// Floor at 0 for x < 0, a drop of 128 beyond.
kit::MapDesc Ledge()
{
    kit::MapDesc d;
    d.world_mins = {-256, -256, -128};
    d.world_maxs = {256, 256, 128};
    d.brushes = {kit::box({-256, -256, -128}, {0, 256, 0})};
    d.light = -1;
    return d;
}

// Floor at 0 with three square pits 16 wide: 128, 20 and 16 deep, centred
// on x = 0, 100 and 200 at y = 0.
kit::MapDesc Pits()
{
    kit::MapDesc d;
    d.world_mins = {-128, -128, -128};
    d.world_maxs = {320, 128, 128};
    d.light = -1;
    const double xs[3] = {0, 100, 200}, depth[3] = {128, 20, 16};
    double x0 = -128;
    for (int i = 0; i < 3; i++) {
        d.brushes.push_back(kit::box({x0, -128, -128}, {xs[i] - 8, 128, 0}));
        d.brushes.push_back(kit::box({xs[i] - 8, -128, -128}, {xs[i] + 8, -8, 0}));
        d.brushes.push_back(kit::box({xs[i] - 8, 8, -128}, {xs[i] + 8, 128, 0}));
        if (depth[i] < 128)
            d.brushes.push_back(kit::box({xs[i] - 8, -8, -128}, {xs[i] + 8, 8, -depth[i]}));
        x0 = xs[i] + 8;
    }
    d.brushes.push_back(kit::box({x0, -128, -128}, {320, 128, 0}));
    return d;
}

struct MonsterTest : LevelTest {
    void SetUp() override
    {
        LevelTest::SetUp();
        c.Case("walk", kWalkMove, {b.Float(0), b.Float(8), b.Float(0)});
        c.Case("goal", kMoveToGoal, {b.Float(8)});
        c.Case("reach", kMoveToGoal, {b.Float(70)});
    }
    float Walk(edict_t* e)
    {
        SetSelf(e);
        Run("walk");
        return Out().f;
    }
    float Goal(edict_t* e)
    {
        SetSelf(e);
        Run("goal");
        return Out().f;
    }
};

TEST_F(MonsterTest, StairsUpTo18UnitsAreClimbed)
{
    Begin(Steps());
    struct Case {
        float y, height;
        bool climbs;
    } cases[] = {{-192, 16, true}, {0, 18, true}, {192, 19, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.height);
        edict_t* e = Monster(-17, k.y, 24, FLAG_ONGROUND);
        EXPECT_EQ(Walk(e), k.climbs ? 1 : 0);
        EXPECT_EQ(e->v.origin[0], k.climbs ? -9 : -17);
        EXPECT_NEAR(e->v.origin[2], k.climbs ? 24 + k.height : 24, kNear);
        if (k.climbs) {
            EXPECT_EQ(e->v.ground_ent, 0);
            EXPECT_NEAR(e->v.abs_mins[2], k.height - 1, kNear);  // linked
        }
    }
}

TEST_F(MonsterTest, LedgesAndPartialGround)
{
    Begin(Ledge());
    // One corner pair over the drop: refused, unless already partly over.
    edict_t* e = Monster(-17, 0, 24, FLAG_ONGROUND);
    EXPECT_EQ(Walk(e), 0);
    EXPECT_EQ(e->v.origin[0], -17);
    e->v.flags = static_cast<float>(FLAG_ONGROUND | FLAG_PARTIALGROUND);
    EXPECT_EQ(Walk(e), 1);
    EXPECT_EQ(e->v.origin[0], -9);
    EXPECT_TRUE(Flags(e) & FLAG_PARTIALGROUND);  // kept while over the edge
    EXPECT_TRUE(Flags(e) & FLAG_ONGROUND);

    // Nothing within a step below the target: refused, or stepped off.
    edict_t* off = Monster(-9, 100, 24, FLAG_ONGROUND);
    SetSelf(off);
    const float far[3] = {32, 0, 0};
    EXPECT_EQ(SV_movestep(off, far, 1, 1, 0), 0);
    EXPECT_EQ(off->v.origin[0], -9);
    off->v.flags = static_cast<float>(FLAG_ONGROUND | FLAG_PARTIALGROUND);
    EXPECT_EQ(SV_movestep(off, far, 1, 1, 0), 1);
    EXPECT_EQ(off->v.origin[0], 23);
    EXPECT_EQ(off->v.origin[2], 24);
    EXPECT_FALSE(Flags(off) & FLAG_ONGROUND);

    // Back on full ground the partial flag goes.
    edict_t* back = Monster(-60, -100, 24, FLAG_ONGROUND | FLAG_PARTIALGROUND);
    const float west[3] = {-8, 0, 0};
    EXPECT_EQ(SV_movestep(back, west, 0, 1, 0), 1);
    EXPECT_FALSE(Flags(back) & FLAG_PARTIALGROUND);
}

TEST_F(MonsterTest, GroundTestCornersAndCentre)
{
    Begin(Pits());
    struct Case {
        const char* name;
        float x, y;
        int result;
    } cases[] = {
        // every corner on solid just below: passes though the centre is over a deep pit
        {"corners around the deep pit", 0, 0, 1},
        {"one corner over the deep pit", 20, 20, 0},
        {"one corner 20 below the centre's ground", 120, 20, 0},
        {"one corner 16 below", 220, 20, 1},
        {"open floor", 50, 50, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        edict_t* e = Monster(k.x, k.y, 24, FLAG_ONGROUND);
        EXPECT_EQ(SV_CheckBottom(e), k.result);
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }
}

TEST_F(MonsterTest, FliersKeepTheirHeightAboveTheEnemy)
{
    Begin(Room());
    edict_t* enemy = SpawnBox(0, -200, 100, 8);
    struct Case {
        float above, dz;
    } cases[] = {{50, -8}, {41, -8}, {40, 0}, {35, 0}, {30, 0}, {29, 8}, {20, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.above);
        edict_t* e = Monster(0, 0, 100 + k.above, FLAG_FLY);
        e->v.enemy = EDICT_TO_PROG(enemy);
        const float move[3] = {8, 0, 0};
        EXPECT_EQ(SV_movestep(e, move, 1, 0, 0), 1);
        EXPECT_EQ(e->v.origin[0], 8);
        EXPECT_EQ(e->v.origin[2], 100 + k.above + k.dz);
        // walkmove and movestep ignore the enemy.
        EXPECT_EQ(SV_movestep(e, move, 1, 1, 0), 1);
        EXPECT_EQ(e->v.origin[2], 100 + k.above + k.dz);
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }

    // Under the ceiling the rise is blocked: the second try goes level.
    edict_t* e = Monster(100, 0, 156, FLAG_FLY);
    enemy->v.origin[2] = 136;
    e->v.enemy = EDICT_TO_PROG(enemy);
    const float move[3] = {8, 0, 0};
    EXPECT_EQ(SV_movestep(e, move, 1, 0, 0), 1);
    EXPECT_EQ(e->v.origin[0], 108);
    EXPECT_EQ(e->v.origin[2], 156);

    // Against a wall both tries fail.
    edict_t* wall = Monster(238, 100, 100, FLAG_FLY);
    wall->v.enemy = EDICT_TO_PROG(enemy);
    EXPECT_EQ(SV_movestep(wall, move, 1, 0, 0), 0);
    EXPECT_EQ(wall->v.origin[0], 238);
}

TEST_F(MonsterTest, SwimmersStayInTheWater)
{
    // The features pool: water x 128..384, y -384..-128, up to z -16, in a pit to z 0.
    Begin(kit::map_features());
    struct Case {
        const char* name;
        float x, z;
        float move[3];
        int result;
        float x_after, z_after;
    } cases[] = {
        {"up within the water", 256, -60, {0, 0, 20}, 1, 256, -40},
        {"aiming into the air moves level", 256, -60, {16, 0, 50}, 1, 272, -60},
        {"level move blocked by the pit wall", 146, -60, {-16, 0, 50}, 0, 146, -60},
        {"level move ending out of the water", 256, -10, {16, 0, 0}, 0, 256, -10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        edict_t* e = Monster(k.x, -256, k.z, FLAG_SWIM);
        EXPECT_EQ(SV_movestep(e, k.move, 1, 1, 0), k.result);
        EXPECT_NEAR(e->v.origin[0], k.x_after, kNear);
        EXPECT_NEAR(e->v.origin[2], k.z_after, kNear);
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }
}

TEST_F(MonsterTest, StepOnlyFliersWalk)
{
    Begin(Steps());
    const float move[3] = {8, 0, 0};
    for (int bit : {0x10000, 0x20000}) {
        SCOPED_TRACE(bit);
        edict_t* e = Monster(-17, -192, 24, FLAG_FLY | bit);
        EXPECT_EQ(SV_movestep(e, move, 1, 1, 0), 1);
        EXPECT_NEAR(e->v.origin[2], 40, kNear);  // up the 16 step
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }
    edict_t* flier = Monster(-17, -192, 24, FLAG_FLY);
    EXPECT_EQ(SV_movestep(flier, move, 1, 1, 0), 0);  // a flier meets the step's side
}

TEST_F(MonsterTest, StepDirectionTakesBackAStepItDoesNotFace)
{
    Begin(Room());
    edict_t* e = Monster(0, 0, 24, FLAG_ONGROUND);
    SetSelf(e);
    e->v.yaw_speed = 20;
    EXPECT_EQ(SV_StepDirection(e, 270, 8), 1);
    EXPECT_NEAR(e->v.angles[1], 340, 0.01);
    EXPECT_EQ(e->v.origin[1], 0);  // taken back, still reported made

    e->v.angles[1] = 0;
    EXPECT_EQ(SV_StepDirection(e, 90, 8), 1);
    EXPECT_NEAR(e->v.angles[1], 20, 0.01);
    EXPECT_NEAR(e->v.origin[1], 8 * sint_table[256], 1e-4);
    EXPECT_EQ(e->v.ideal_yaw, 90);
}

TEST_F(MonsterTest, GoalStepRulesAndTraces)
{
    Begin(Room());
    edict_t* goal = SpawnBox(100, 0, 24, 16);
    edict_t* e = Monster(0, 0, 24, 0);
    e->v.goal_ent = EDICT_TO_PROG(goal);
    float* normal = PR_GlobalVector(GlobalVar::trace_plane_normal);

    // Neither on ground nor flying nor swimming.
    normal[2] = 5;
    EXPECT_EQ(Goal(e), 0);
    EXPECT_EQ(normal[2], 0);  // cleared by every call
    EXPECT_EQ(e->v.origin[0], 0);

    // With an enemy and the goal in reach: no step.
    e->v.flags = static_cast<float>(FLAG_ONGROUND);
    e->v.enemy = EDICT_TO_PROG(goal);
    SV_LinkEdict(e, 0);
    SetSelf(e);
    Run("reach");  // the boxes lie 66 apart (with the link margins), within 70
    EXPECT_EQ(Out().f, 0);
    EXPECT_EQ(e->v.origin[0], 0);
    EXPECT_EQ(Goal(e), 1);  // not within 8
    EXPECT_GT(e->v.origin[0], 0);
    e->v.origin[0] = 0;
    SV_LinkEdict(e, 0);

    // Too far: it steps, and with FLAG_SET_TRACE its traces reach the globals.
    e->v.enemy = 0;
    e->v.flags = static_cast<float>(FLAG_ONGROUND | FLAG_SET_TRACE);
    X_SeedRandom(2);
    EXPECT_EQ(Goal(e), 1);
    EXPECT_GT(e->v.origin[0], 0);
    EXPECT_EQ(normal[2], 1);  // the step's trace landed on the floor
    e->v.flags = static_cast<float>(FLAG_ONGROUND);
    EXPECT_EQ(Goal(e), 1);
    EXPECT_EQ(normal[2], 0);
}

// A corridor along y, one unit wider than the monster on each side, closed
// at its north end when asked.
kit::MapDesc Corridor(bool north_end, bool south_end)
{
    kit::MapDesc d = Room();
    d.brushes = {kit::box({17, -256, 0}, {256, 256, 192}), kit::box({-256, -256, 0}, {-17, 256, 192})};
    if (north_end)
        d.brushes.push_back(kit::box({-17, 17, 0}, {17, 256, 192}));
    if (south_end)
        d.brushes.push_back(kit::box({-17, -256, 0}, {17, -17, 192}));
    return d;
}

TEST_F(MonsterTest, ChaseSweepOrderFollowsTheSeed)
{
    // The goal lies east, behind the wall: east, the old direction and the
    // diagonals fail; the sweep's order decides between north and south.
    Begin(Corridor(false, false));
    edict_t* goal = SpawnBox(100, 0, 24, 8);
    int rising = 0, falling = 0;
    for (uint32_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(seed);
        X_SeedRandom(seed);
        X_Random();  // the chase's swap
        const bool up = X_Random() & 1;
        (up ? rising : falling)++;
        edict_t* e = Monster(0, 0, 24, FLAG_ONGROUND);
        e->v.goal_ent = EDICT_TO_PROG(goal);
        e->v.ideal_yaw = 0;
        X_SeedRandom(seed);
        EXPECT_EQ(Goal(e), 1);
        EXPECT_NEAR(e->v.origin[1], up ? 8 : -8, 1e-3);
        EXPECT_EQ(e->v.ideal_yaw, up ? 90 : 270);
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }
    EXPECT_GT(rising, 0);
    EXPECT_GT(falling, 0);
}

TEST_F(MonsterTest, ChaseAfterASuccessfulStepOneTimeInFour)
{
    // Heading north with the goal north: the step stands, and when the
    // draw says so a change of course steps once more (north again).
    Begin(Corridor(false, false));
    edict_t* goal = SpawnBox(0, 200, 24, 8);
    for (uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        X_SeedRandom(seed);
        const bool chase = (X_Random() & 3) == 1;
        edict_t* e = Monster(0, 0, 24, FLAG_ONGROUND);
        e->v.goal_ent = EDICT_TO_PROG(goal);
        e->v.ideal_yaw = 90;
        e->v.angles[1] = 90;
        X_SeedRandom(seed);
        EXPECT_EQ(Goal(e), 1);
        EXPECT_NEAR(e->v.origin[1], chase ? 16 : 8, 1e-3);
        e->v.solid = 0;
        SV_LinkEdict(e, 0);
    }
}

TEST_F(MonsterTest, TurningBackComesLast)
{
    // Heading north into a dead end with the goal east: only south, the
    // way back, is open.
    Begin(Corridor(true, false));
    edict_t* goal = SpawnBox(100, 0, 24, 8);
    edict_t* e = Monster(0, 0, 24, FLAG_ONGROUND);
    e->v.goal_ent = EDICT_TO_PROG(goal);
    e->v.ideal_yaw = 90;
    e->v.angles[1] = 90;
    X_SeedRandom(1);
    EXPECT_EQ(Goal(e), 1);
    EXPECT_NEAR(e->v.origin[1], -8, 1e-3);
    EXPECT_EQ(e->v.ideal_yaw, 270);
}

TEST_F(MonsterTest, ABoxedMonsterKeepsItsWay)
{
    Begin(Corridor(true, true));
    edict_t* goal = SpawnBox(100, 0, 24, 8);
    edict_t* e = Monster(0, 0, 24, FLAG_ONGROUND);
    e->v.goal_ent = EDICT_TO_PROG(goal);
    e->v.ideal_yaw = 100;  // olddir: 90
    X_SeedRandom(1);
    EXPECT_EQ(Goal(e), 1);
    EXPECT_EQ(e->v.origin[0], 0);
    EXPECT_EQ(e->v.origin[1], 0);
    EXPECT_EQ(e->v.ideal_yaw, 90);
    EXPECT_FALSE(Flags(e) & FLAG_PARTIALGROUND);  // still on ground

    // Boxed over a drop it may step off next time.
    e->v.origin[2] = 100;
    SV_LinkEdict(e, 0);
    EXPECT_EQ(Goal(e), 1);
    EXPECT_TRUE(Flags(e) & FLAG_PARTIALGROUND);
}

} // namespace
} // namespace world_test
