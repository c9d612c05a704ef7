// The player: its move (friction, acceleration, swimming, air control, the
// view tilt) and its physics (steps, stuck recovery, water level, bobbing).
#include <gtest/gtest.h>

#include <cmath>

#include "core/cvar.h"
#include "phys_fixture.h"

namespace world_test {
namespace {

// Puts one client's player in a small hand-made room, sets its fields and command, runs one part
// of the player code and compares the fields afterwards. StartWith comes first: it starts the
// level and points the globals at the player; Move then fills the command that SV_ClientThink
// works from. SV_Physics and Frames run the physics instead. Expected numbers rest on a frame of
// 0.1 s unless a case sets host_frametime. Tests that start several levels call PR_ClearProgs
// after each.
struct PlayerTest : PhysTest {
    edict_t* player = nullptr;

    // The level with one client whose player stands at (x, y, z).
    void StartWith(const kit::MapDesc& map, float x = 0, float y = 0, float z = 24.03125f)
    {
        Start(map, 1);
        // The player's box reaches 24 below its origin, so the default z leaves it 1/32 above a
        // floor at z 0.
        player = Player(x, y, z);
        // SV_ClientThink and SV_SetIdealPitch take no argument; the player reaches them through
        // these globals.
        sv_player = player;
        host_client = &clients[0];
    }
    void Move(float forward, float side = 0, float up = 0)
    {
        clients[0].cmd.forwardmove = forward;
        clients[0].cmd.sidemove = side;
        clients[0].cmd.upmove = up;
    }
};

TEST_F(PlayerTest, WalkingClimbsStepsOf18ButNot19)
{
    for (float h : {18.0f, 19.0f}) {
        SCOPED_TRACE(h);
        kit::MapDesc d = Room();
        d.brushes.push_back(kit::box({64, -100, 0}, {200, 100, h}));
        StartWith(d);
        player->v.flags = FLAG_ONGROUND;
        player->v.velocity[0] = 300;
        Frames(6);
        if (h == 18) {
            EXPECT_GT(player->v.origin[0], 80);
            EXPECT_NEAR(player->v.origin[2], 18 + 24, 0.1);
        } else {
            // The step's face is at x 64 and the box reaches 16 ahead of the origin, so the player
            // stops at 48.
            EXPECT_NEAR(player->v.origin[0], 48, 0.1);
            EXPECT_NEAR(player->v.origin[2], 24, 0.1);
        }
        PR_ClearProgs();
    }
}

// One frame at speed 300 covers 30 units, from x 30 to 60. A player that does not climb is held at
// 64 - 16 = 48, so x 50 tells the outcomes apart.
TEST_F(PlayerTest, NoStepWhileJumpingOutOfWaterOrWithStepsOff)
{
    kit::MapDesc d = Room();
    d.brushes.push_back(kit::box({64, -100, 0}, {200, 100, 16}));
    struct {
        const char* name;
        bool onground, nostep, waterjump;
        bool climbs;
    } cases[] = {
        {"on the ground", true, false, false, true},
        {"in mid-air", false, false, false, false},
        {"sv_nostep", true, true, false, false},
        {"water jump", true, false, true, false},
    };
    for (auto& c : cases) {
        StartWith(d, 30);
        SetVar(sv_nostep, c.nostep);
        SetVar(sv_gravity, 0);
        player->v.flags = (c.onground ? FLAG_ONGROUND : 0) | (c.waterjump ? FLAG_WATERJUMP : 0);
        player->v.velocity[0] = 300;
        SV_Physics();
        EXPECT_EQ(player->v.origin[0] > 50, c.climbs) << c.name;
        PR_ClearProgs();
    }
}

// Plain floor takes 40 off a speed of 100, a ledge ahead 80, and a friction field of 0.5 only 20.
// The 1.11 row leaves the field at 0 and still loses 40, as with friction 1.
TEST_F(PlayerTest, GroundFrictionDoublesAtALedge)
{
    kit::MapDesc d = Room();
    d.world_mins.z = -128;
    d.brushes.push_back(kit::box({-512, -512, -128}, {20, 512, 0}));  // the floor ends at x 20
    struct {
        const char* name;
        kit::Layout layout;
        float x, friction;
        float speed_after;
    } cases[] = {
        {"floor ahead", kit::Layout::v112, -20, 1, 60},
        {"ledge ahead", kit::Layout::v112, 10, 1, 20},
        {"program's friction field", kit::Layout::v112, -20, 0.5f, 80},
        {"1.11 program: friction 1", kit::Layout::v111, -20, 0, 60},
    };
    for (auto& c : cases) {
        Program(c.layout);
        // At x 10 the box still rests on the floor but hangs 6 units over the edge at x 20; at x
        // -20 the edge is 40 units away.
        StartWith(d, c.x);
        player->v.flags = FLAG_ONGROUND;
        player->v.friction = c.friction;
        player->v.velocity[0] = 100;
        SV_ClientThink();
        EXPECT_FLOAT_EQ(player->v.velocity[0], c.speed_after) << c.name;
        EXPECT_EQ(player->v.hull, 0) << c.name;
        PR_ClearProgs();
    }
}

// The sink speed is a share of 60: class 3 gets 0.7 (42) and class 5 gets 0.5 (30), while class 1
// grows with its level from 0.75 (45) to the full 60 at level 9.
TEST_F(PlayerTest, StillInWaterAPlayerSinksAtItsClassShare)
{
    StartWith(Room(), 0, 0, 100);
    struct {
        float player_class, level;
        float vz;
    } cases[] = {
        {1, 1, -45}, {1, 2, -48}, {1, 3, -51}, {1, 6, -54}, {1, 8, -57}, {1, 9, -60},
        {3, 1, -42}, {5, 1, -30}, {2, 4, -42},
    };
    for (auto& c : cases) {
        // The room holds no water; the move goes by this field alone.
        player->v.waterlevel = 2;
        player->v.player_class = c.player_class;
        player->v.exp_level = c.level;
        VectorClear(player->v.velocity);
        SV_ClientThink();
        EXPECT_FLOAT_EQ(player->v.velocity[2], c.vz) << c.player_class << " " << c.level;
        EXPECT_EQ(player->v.velocity[0], 0);
    }
    // swimming up: the wish is clamped to sv_maxspeed first
    Move(0, 0, 1000);
    // The wish of 1000 is cut to 640 before class 3's share of 0.7 applies, giving 448; the other
    // order would give 640.
    player->v.player_class = 3;
    VectorClear(player->v.velocity);
    SV_ClientThink();
    EXPECT_FLOAT_EQ(player->v.velocity[2], 640 * 0.7f);
}

// In the air the speed along the wish is filled up to 30 at most: 20 gains 10, while 40 gains
// nothing but is not slowed either. The gain per frame is 10 x wished speed x frame time, so 200
// over 0.01 s adds 20; a rate based on the capped 30 would add only 3.
TEST_F(PlayerTest, AirControlAddsAtMost30AlongTheWish)
{
    StartWith(Room(), 0, 0, 100);
    struct {
        float fmove;
        double frametime;
        float vx, vx_after;
    } cases[] = {
        {640, 0.1, 0, 30}, {640, 0.1, 20, 30}, {640, 0.1, 40, 40}, {20, 0.1, 0, 20},
        {200, 0.01, 0, 20},  // the rate follows the whole wished speed
        {-640, 0.1, 0, -30},
    };
    for (auto& c : cases) {
        host_frametime = c.frametime;
        Move(c.fmove);
        player->v.flags = 0;
        Set(player->v.velocity, c.vx, 0, 0);
        SV_ClientThink();
        EXPECT_FLOAT_EQ(player->v.velocity[0], c.vx_after) << c.fmove << " " << c.vx;
    }
}

// The kick (3, 4) has length 5 and shrinks by 1 a frame with its direction kept, so it becomes
// (2.4, 3.2). A dead player's kick still shrinks, but its command no longer moves it.
TEST_F(PlayerTest, TheMoveTurnsViewAnglesIntoAnglesAndStopsForTheDead)
{
    StartWith(Room(), 0, 0, 100);
    Set(player->v.view_angles, 30, 90, 0);
    Set(player->v.kick_angles, 3, 4, 0);
    SV_ClientThink();
    EXPECT_FLOAT_EQ(player->v.angles[0], (30 + 2.4f) * -0.33333334f);
    EXPECT_FLOAT_EQ(player->v.angles[1], 90 + 3.2f);
    EXPECT_FLOAT_EQ(player->v.kick_angles[0], 2.4f);  // length 5 - 10 x 0.1

    player->v.health = 0;
    Move(640);
    SV_ClientThink();
    EXPECT_FLOAT_EQ(player->v.kick_angles[1], 2.4f);  // length 4 - 1
    EXPECT_EQ(player->v.velocity[0], 0);

    player->v.health = 100;
    player->v.movetype = MOVETYPE_NONE;
    // With MOVETYPE_NONE the move ends before the kick is touched, so it stays at 2.4.
    SV_ClientThink();
    EXPECT_FLOAT_EQ(player->v.kick_angles[1], 2.4f);
    EXPECT_EQ(player->v.velocity[1], 0);
}

TEST_F(PlayerTest, IdealPitchFollowsStairsAheadAndLevelsOnFlatGround)
{
    kit::MapDesc d = Room();
    for (int i = 0; i < 6; i++)  // rising 8 every 12 units from x 30
        d.brushes.push_back(kit::box({30.0 + 12 * i, -50, 0}, {400, 50, 8.0 * (i + 1)}));
    StartWith(d);
    // Raises the eyes to about 124, well above the highest step at 48. Each step rises 8, and the
    // pitch is 0.8 of that with the sign turned: -6.4.
    player->v.view_offset[2] = 100;
    player->v.flags = FLAG_ONGROUND;
    SV_SetIdealPitch();
    EXPECT_FLOAT_EQ(player->v.idealpitch, -6.4f);
    EXPECT_EQ(player->v.hull, 0);

    player->v.origin[0] = -300;
    SV_LinkEdict(player, 0);
    SV_SetIdealPitch();
    EXPECT_EQ(player->v.idealpitch, 0);

    player->v.idealpitch = 5;
    // Off the ground the pitch is left as it was, not levelled to 0.
    player->v.flags = 0;
    SV_SetIdealPitch();
    EXPECT_EQ(player->v.idealpitch, 5);
}

// At (90, 0, 29) the box overlaps the 10-high block: it reaches x 106 and its bottom is at z 5.
// The old origin is tried first. If that is stuck too, nearby cells are searched, and the first
// free one is 5 higher, where the bottom just meets the block's top at z 10. Deep inside the big
// block no cell is free and the player stays put.
TEST_F(PlayerTest, AStuckPlayerGoesBackOrScootsToTheFirstFreeCell)
{
    kit::MapDesc d = Room();
    d.brushes.push_back(kit::box({100, -100, 0}, {200, 100, 10}));
    d.brushes.push_back(kit::box({-400, -100, 0}, {-200, 100, 256}));
    SetVar(developer, 1);
    struct {
        const char* name;
        vec3_t origin, old_origin;
        const char* message;
        vec3_t after;
    } cases[] = {
        {"free", {0, 0, 24.5f}, {0, 0, 0}, "", {0, 0, 24.5f}},
        {"back", {90, 0, 29}, {50, 0, 24.5f}, "moved back Unstuck.\n", {50, 0, 24.5f}},
        {"scoot", {90, 0, 29}, {95, 0, 29}, "scooted Unstuck.\n", {89, -1, 34}},
        {"stuck", {-300, 0, 100}, {-300, 0, 100}, "player is stuck.\n", {-300, 0, 100}},
    };
    for (auto& c : cases) {
        StartWith(d);
        SetVar(sv_gravity, 0);
        VectorCopy(c.origin, player->v.origin);
        VectorCopy(c.old_origin, player->v.old_origin);
        SV_LinkEdict(player, 0);
        support::PrintCapture out;
        SV_Physics();
        EXPECT_EQ(out.text(), c.message) << c.name;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(player->v.origin[i], c.after[i], 0.6) << c.name << " axis " << i;
        if (!*c.message) {
            EXPECT_EQ(player->v.old_origin[2], 24.5f);  // refreshed only when free
        } else {
            EXPECT_EQ(player->v.old_origin[0], c.old_origin[0]) << c.name;
        }
        PR_ClearProgs();
    }
}

// The box spans z 76 to 132. Water up to 80 wets only the feet, up to 110 also the middle at 104,
// and up to 200 the whole player. Gravity takes 80 a frame at levels 0 and 1 and nothing from
// level 2 on.
TEST_F(PlayerTest, WaterLevelAndGravityForWalkers)
{
    struct {
        double water_top;
        float level, vz;
    } cases[] = {
        {0, 0, -80}, {80, 1, -80}, {110, 2, 0}, {200, 3, 0},
    };
    for (auto& c : cases) {
        kit::MapDesc d = Room();
        if (c.water_top)
            d.brushes.push_back(kit::box({-100, -100, 0}, {100, 100, c.water_top}, "*water1", kit::CONTENTS_WATER));
        StartWith(d, 0, 0, 100);
        SV_Physics();
        EXPECT_EQ(player->v.waterlevel, c.level) << c.water_top;
        EXPECT_EQ(player->v.watertype, c.level ? CONTENTS_WATER : CONTENTS_EMPTY) << c.water_top;
        EXPECT_FLOAT_EQ(player->v.velocity[2], c.vz) << c.water_top;
        PR_ClearProgs();
    }
}

TEST_F(PlayerTest, FlyersBobAndAlwaysStandOnSomething)
{
    StartWith(Room(), 0, 0, 100);
    player->v.movetype = MOVETYPE_FLY;
    player->v.bob_step = 0.4f;
    SV_Physics();
    EXPECT_TRUE(Flags(player) & FLAG_ONGROUND);
    EXPECT_FLOAT_EQ(player->v.velocity[2], 0.4f);
    SV_Physics();
    EXPECT_FLOAT_EQ(player->v.velocity[2], 0.8f);
    int frames = 2;
    // The limit of 40 ends the loop if the step never changes sign. The turn comes on frame 15,
    // with a net 14 steps of 0.4 in the speed: 5.6.
    while (player->v.bob_step > 0 && frames < 40) {
        SV_Physics();
        frames++;
    }
    EXPECT_EQ(frames, 15);
    EXPECT_EQ(player->v.bob_step, -0.4f);
    EXPECT_NEAR(player->v.velocity[2], 5.6, 1e-4);

    player->v.movetype = MOVETYPE_SWIM;
    player->v.velocity[2] = 100;
    SV_Physics();
    // A swimmer loses a tenth of its speed each frame; the bob step of -0.4 does not show at this
    // speed.
    EXPECT_FLOAT_EQ(player->v.velocity[2], 90);
    SV_Physics();
    EXPECT_FLOAT_EQ(player->v.velocity[2], 81);
}

TEST_F(PlayerTest, OnlyADedicatedServerEntersTheRollVariables)
{
    for (int dedicated : {0, 1}) {
        // Emptying the list makes the lookups find only what this SV_UserInit call enters.
        cvar_vars = nullptr;
        isDedicated = dedicated;
        SV_UserInit();
        EXPECT_EQ(Cvar_FindVar("cl_rollspeed") != nullptr, dedicated != 0);
        EXPECT_EQ(Cvar_FindVar("cl_rollangle") != nullptr, dedicated != 0);
    }
    isDedicated = 0;
    cvar_vars = nullptr;
}

} // namespace
} // namespace world_test
