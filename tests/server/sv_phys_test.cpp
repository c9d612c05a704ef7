// The physics frame and its movement primitives: thinks, the slot loop,
// gravity, the velocity check, sliding moves, pushes, tossed objects, water
// transitions and carried entities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "phys_fixture.h"

namespace world_test {
namespace {

using PhysicsFrame = PhysTest;

TEST_F(PhysicsFrame, ThinksRunOnceWhenDueWithTheirScheduledTime)
{
    host_frametime = 0.125;  // sv.time 1 + 0.125 is exact
    kit::Func think = Logged("think");
    // Storing the current time leaves the entity due again at once. A loop that kept running due
    // thinks would call it more than once in the frame.
    Logged("again", [&] { b.StoreField(self, b.EngineField(FieldVar::next_think), b.Global(GlobalVar::time)); });
    Start(Room());
    // A think runs when next_think is above 0 and not later than the end of the frame, 1 + 0.125.
    // The program sees the later of next_think and sv.time, so 1.125 is logged as 1.125 but the
    // overdue 0.5 as 1.
    struct {
        float next_think;
        const char* fn;
        const char* expect;  // the log, "" when it does not run
    } cases[] = {
        {1.125f, "think", "think:1:0@1.125"},                    // exactly one frame ahead
        {std::nextafter(1.125f, 2.0f), "think", ""},             // a hair later
        {0.5f, "think", "think:3:0@1"},                          // late: runs now
        {0, "think", ""},
        {-1, "think", ""},
        {1.0f, "again", "again:6:0@1"},                          // reschedules itself: once
    };
    for (auto& c : cases) {
        edict_t* e = Mover(MOVETYPE_NONE, 0, 0, 64);
        e->v.think = Fn(c.fn);
        e->v.next_think = c.next_think;
    }
    (void)think;
    SV_Physics();
    std::vector<std::string> want;
    // Entities take slots from 1 in table order and are run in slot order, so the expected log
    // follows the table.
    for (auto& c : cases)
        if (*c.expect)
            want.push_back(c.expect);
    EXPECT_EQ(calls, want);
    EXPECT_EQ(EDICT_NUM(1)->v.next_think, 0);
    EXPECT_EQ(EDICT_NUM(2)->v.next_think, std::nextafter(1.125f, 2.0f));
    // next_think is cleared before the function runs, not after it; otherwise the value the
    // function stored would be lost here.
    EXPECT_EQ(EDICT_NUM(6)->v.next_think, 1.0f);
    EXPECT_DOUBLE_EQ(sv.time, 1.125);
}

// It stands outside the test because the builtin below is a lambda without captures and cannot
// reach the test's locals.
int child_think;

TEST_F(PhysicsFrame, AnEntitySpawnedByAThinkMovesThisFrameOnlyInAHigherSlot)
{
    kit::Func spawn = b.Builtin("spawn", 3);
    Logged("child");
    Logged("parent", [&] { b.Call(spawn); });
    table[3] = [] {
        edict_t* e = ED_Alloc();
        e->v.think = child_think;
        e->v.next_think = static_cast<float>(sv.time);
    };
    // The slot loop goes upwards and takes in entities added on the way. A child in slot 2 of a
    // parent in slot 1 is still reached in this frame; a child in slot 1 of a parent in slot 2 has
    // to wait for the next.
    for (bool lower : {false, true}) {
        SCOPED_TRACE(lower ? "lower free slot" : "higher slot");
        calls.clear();
        Start(Room());
        child_think = Fn("child");
        if (lower) {
            edict_t* hole = Spawn();
            hole->free = 1;  // freed long ago: reusable
        }
        edict_t* parent = Mover(MOVETYPE_NONE, 0, 0, 64);
        parent->v.think = Fn("parent");
        parent->v.next_think = 1;
        SV_Physics();
        if (lower)
            EXPECT_EQ(calls, (std::vector<std::string>{"parent:2:0@1"}));
        else
            EXPECT_EQ(calls, (std::vector<std::string>{"parent:1:0@1", "child:2:0@1"}));
        SV_Physics();
        if (lower) {
            // By now the child's next_think of 1 is overdue, so it is logged with the new frame's
            // time, 1.1.
            EXPECT_EQ(calls.back(), "child:1:0@1.1");
        }
        PR_ClearProgs();
    }
}

TEST_F(PhysicsFrame, VelocityCheckRepairsNonFiniteValuesAndLimitsTheLength)
{
    Start(Room());
    edict_t* e = Mover(MOVETYPE_NONE, 0, 0, 0);
    // The limit is on the length and scales all axes together: 1500 * 2000 / 2121.32 = 1414.21. In
    // the last row no component exceeds 2000, but the length 2078.46 does, so 1200 becomes
    // 1154.70. A length of exactly 2000 is left alone.
    struct {
        vec3_t in, out;
    } cases[] = {
        {{1500, 1500, 0}, {1414.2136f, 1414.2136f, 0}},  // length 2121 cut to 2000
        {{2000, 0, 0}, {2000, 0, 0}},
        {{-1200, 1200, 1200}, {-1154.7006f, 1154.7006f, 1154.7006f}},
    };
    for (auto& c : cases) {
        VectorCopy(c.in, e->v.velocity);
        SV_CheckVelocity(e);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(e->v.velocity[i], c.out[i], 0.001) << c.in[0] << " axis " << i;
    }

    SetVar(developer, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Set(e->v.velocity, nan, 5, -inf);
    Set(e->v.origin, 1, inf, 2);
    support::PrintCapture out;
    SV_CheckVelocity(e);
    EXPECT_EQ(e->v.velocity[0], 0);
    EXPECT_EQ(e->v.velocity[1], 5);
    EXPECT_EQ(e->v.velocity[2], 0);
    EXPECT_EQ(e->v.origin[1], 0);
    // The order of the lines shows that each axis has its velocity and then its origin checked
    // before the next axis: velocity x, origin y, velocity z. Infinity is reported as NaN too.
    EXPECT_EQ(out.text(), "Got a NaN velocity on mover\nGot a NaN origin on mover\nGot a NaN velocity on mover\n");
}

TEST_F(PhysicsFrame, GravityUsesTheProgramsGravityFieldWhenSet)
{
    kit::Field gravity = b.NewField("gravity", TYPE_FLOAT);
    Start(Room());
    edict_t* plain = Mover(MOVETYPE_TOSS, 0, 0, 128);
    edict_t* light = Mover(MOVETYPE_TOSS, 64, 0, 128);
    // The field exists only in the program, so it is reached by its word offset from the entity's
    // variables. One frame of 0.1 s at gravity 800 adds -80, and half of that with 0.5. The plain
    // entity's 0 counts as not set and gives full gravity.
    reinterpret_cast<eval_t*>(&light->v)[gravity.word].f = 0.5f;
    SV_Physics();
    EXPECT_FLOAT_EQ(plain->v.velocity[2], -80);
    EXPECT_FLOAT_EQ(light->v.velocity[2], -40);
}

TEST_F(PhysicsFrame, BouncesLandBelow60UnitsPerSecondAndTossesOnAnyFloor)
{
    // Without gravity the speed at the floor is exactly the one in the table.
    SetVar(sv_gravity, 0);
    Start(Room());
    // A bounce returns half the speed, so 118 gives 59 and lands while 122 gives 61 and goes on.
    // The bounce missile returns all of it.
    struct {
        int movetype;
        float vz;
        bool lands;
        float vz_after;
    } cases[] = {
        {MOVETYPE_BOUNCE, -118, true, 0},     // leaves the floor at 59
        {MOVETYPE_BOUNCE, -122, false, 61},   // at 61: bounces on
        {MOVETYPE_TOSS, -1000, true, 0},
        {MOVETYPE_FLY, -1000, true, 0},
        {MOVETYPE_BOUNCEMISSILE, -60, false, 60},  // overbounce 2, never lands
    };
    float x = -400;
    for (auto& c : cases) {
        // From height 5 even the slowest row falls 60 * 0.1 = 6 units, so all five meet the floor
        // within one frame. The spacing of 100 in x keeps them apart.
        edict_t* e = Mover(c.movetype, x, 0, 5);
        e->v.velocity[2] = c.vz;
        // The spin is there to show that landing also stops the rotation.
        Set(e->v.angle_velocity, 0, 90, 0);
        x += 100;
    }
    SV_Physics();
    for (int i = 0; i < 5; i++) {
        const edict_t* e = EDICT_NUM(1 + i);
        EXPECT_EQ((Flags(e) & FLAG_ONGROUND) != 0, cases[i].lands) << i;
        EXPECT_NEAR(e->v.velocity[2], cases[i].vz_after, 1e-3) << i;
        if (cases[i].lands) {
            EXPECT_EQ(e->v.ground_ent, 0) << i;
            EXPECT_EQ(e->v.angle_velocity[1], 0) << i;
        }
    }
    // landed objects stay until the flag is cleared
    edict_t* landed = EDICT_NUM(3);
    const float z = landed->v.origin[2];
    SetVar(sv_gravity, 800);
    Frames(3);
    EXPECT_EQ(landed->v.origin[2], z);
    EXPECT_EQ(landed->v.velocity[2], 0);
}

TEST_F(PhysicsFrame, ATossLandsOnlyWhereTheNormalIsSteeperThan07)
{
    kit::MapDesc d = Room();
    // two slopes: normal z exactly 0.7f, and a little more
    d.brushes.push_back(kit::sloped({-300, -128, 0}, {-100, 128, 128}, {std::sqrt(0.51), 0, 0.7}, {-200, 0, 64}));
    // This normal comes out at about 0.714 in z, just past the limit.
    d.brushes.push_back(kit::sloped({100, -128, 0}, {300, 128, 128}, {0.7, 0, 0.714}, {200, 0, 64}));
    Start(d);
    const vec3_t start = {-200, 0, 100}, end = {-200, 0, 0};
    // The trace has to report exactly 0.7f. Otherwise the test would no longer stand on the limit,
    // where a comparison that let in equality would wrongly land the first object.
    ASSERT_EQ(SV_Move(start, vec3_origin, vec3_origin, end, MOVE_NORMAL, nullptr).plane.normal[2], 0.7f);
    // Both start 6 units above the middle of their slope and fall at least 200 * 0.1 = 20 units,
    // so both hit it in this frame.
    edict_t* steep = Mover(MOVETYPE_TOSS, -200, 0, 70);
    edict_t* floor = Mover(MOVETYPE_TOSS, 200, 0, 70);
    steep->v.velocity[2] = floor->v.velocity[2] = -200;
    SV_Physics();
    EXPECT_FALSE(Flags(steep) & FLAG_ONGROUND);
    EXPECT_NE(steep->v.velocity[0], 0);  // slides along
    EXPECT_TRUE(Flags(floor) & FLAG_ONGROUND);
    EXPECT_EQ(floor->v.velocity[0], 0);
}

TEST_F(PhysicsFrame, ClippedComponentsBelowOneTenthVanish)
{
    Start(Room());
    // The move would end at 505 + 100 * 0.1 = 515, beyond the wall, so the velocity is clipped
    // there.
    edict_t* e = Mover(MOVETYPE_FLYMISSILE, 505, 0, 100);
    Set(e->v.velocity, 100, 0.09f, 0.1f);
    SV_Physics();  // into the wall at x 512
    EXPECT_EQ(e->v.velocity[0], 0);
    EXPECT_EQ(e->v.velocity[1], 0);
    // Exactly 0.1f survives while 0.09 is zeroed, although neither axis points into the wall: the
    // small-value cut applies to the whole clipped vector.
    EXPECT_EQ(e->v.velocity[2], 0.1f);
    EXPECT_NEAR(e->v.origin[0], 512 - DIST_EPSILON, 1e-4);
    EXPECT_FALSE(Flags(e) & FLAG_ONGROUND);
}

// A point DIST_EPSILON from the surfaces of a corner meets each at once.
TEST_F(PhysicsFrame, FlyMoveSlidesAlongACreaseAndStopsInACorner)
{
    Start(Room());
    const float near_wall = 512 - static_cast<float>(DIST_EPSILON), near_floor = static_cast<float>(DIST_EPSILON);
    // The result is a set of bits: 1 for a floor, 2 for a wall, and 4 in addition when the mover
    // is stuck, hence 3 and 7. In the crease row only y runs along both planes, so just the 50
    // remains.
    struct {
        const char* name;
        vec3_t origin, velocity;
        int blocked;
        vec3_t velocity_after;
    } cases[] = {
        {"wall and floor: the crease", {near_wall, 0, near_floor}, {100, 50, -100}, 3, {0, 50, 0}},
        {"three planes: stuck", {near_wall, near_wall, near_floor}, {100, 100, -100}, 7, {0, 0, 0}},
        {"open space", {0, 0, 100}, {100, 0, 0}, 0, {100, 0, 0}},
        {"into the floor: slides", {0, 0, 5}, {100, 0, -100}, 1, {100, 0, 0}},
    };
    for (auto& c : cases) {
        edict_t* e = Mover(MOVETYPE_FLY, c.origin[0], c.origin[1], c.origin[2]);
        VectorCopy(c.velocity, e->v.velocity);
        trace_t wall{};
        EXPECT_EQ(SV_FlyMove(e, 0.1f, &wall), c.blocked) << c.name;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(e->v.velocity[i], c.velocity_after[i], 1e-4) << c.name << " axis " << i;
        // The wall trace is only looked at when the wall bit is set; a wall's normal has no z
        // part.
        if (c.blocked & 2) {
            EXPECT_EQ(wall.plane.normal[2], 0) << c.name;
        }
        // Setting the flag alone would leave the entity linked in the world, so it is unlinked as
        // well before the next row places its own mover.
        e->free = 1;
        SV_UnlinkEdict(e);
    }
}

TEST_F(PhysicsFrame, PhaseMissilesPassMonstersAndWalkersButStopAtOthers)
{
    Logged("mtouch");
    Start(Room(), 1);
    edict_t* player = Player(0, 200, 24);
    player->v.movetype = MOVETYPE_WALK;
    edict_t* monster = Mover(MOVETYPE_STEP, 0, 0, 24, 16);
    monster->v.flags = FLAG_MONSTER | FLAG_ONGROUND;
    edict_t* crate = Mover(MOVETYPE_NONE, 0, -200, 24, 16);
    clients[0].active = 0;  // the player stands still
    // The target column holds slots: 1 is the player, 2 the monster, 3 the crate. A free path
    // covers 2000 * 0.1 = 200 units, from x -100 to 100; a blocked one ends before the box face at
    // -16.
    struct {
        float y;
        int solid;
        bool passes;
        int target;
    } cases[] = {
        {0, SOLID_PHASE, true, 2}, {200, SOLID_PHASE, true, 1}, {-200, SOLID_PHASE, false, 3},
        {0, SOLID_BOX, false, 2},
    };
    for (auto& c : cases) {
        calls.clear();
        edict_t* m = Mover(MOVETYPE_FLYMISSILE, -100, c.y, 24, 0, c.solid);
        m->v.touch = Fn("mtouch");
        m->v.velocity[0] = 2000;
        SV_Physics();
        const int slot = Num(m);
        if (c.passes)
            EXPECT_FLOAT_EQ(m->v.origin[0], 100) << c.y;
        else
            EXPECT_LT(m->v.origin[0], -15) << c.y;
        ASSERT_FALSE(calls.empty()) << c.y;
        // The touch function is called in the passing rows too: a phase missile goes through its
        // target but still touches it.
        EXPECT_EQ(calls[0], "mtouch:" + std::to_string(slot) + ":" + std::to_string(c.target) + "@1") << c.y;
        m->free = 1;
        SV_UnlinkEdict(m);
        // The clock is put back so that each row logs its touch at time 1.
        sv.time = 1;
    }
    (void)monster;
    (void)crate;
}

TEST_F(PhysicsFrame, WaterTransitionsRecordTheLiquidAndItsLevel)
{
    kit::MapDesc d = Room();
    d.brushes.push_back(kit::box({-128, -128, 0}, {128, 128, 64}, "*water1", kit::CONTENTS_WATER));
    Start(d);
    SetVar(sv_gravity, 0);
    edict_t* e = Mover(MOVETYPE_STEP, 0, 0, 80);  // checked every frame; tosses only when they hit
    e->v.velocity[2] = -100;
    SV_Physics();  // z 70, first check: records the air, no sound
    EXPECT_EQ(e->v.watertype, CONTENTS_EMPTY);
    EXPECT_EQ(e->v.waterlevel, 1);
    EXPECT_EQ(Sounds(), 0);
    SV_Physics();  // z 60: in
    EXPECT_EQ(e->v.watertype, CONTENTS_WATER);
    EXPECT_EQ(e->v.waterlevel, 1);
    EXPECT_EQ(Sounds(), 1);
    SV_Physics();  // z 50: still in
    EXPECT_EQ(Sounds(), 1);
    e->v.velocity[2] = 100;
    // From z 50 the first frame reaches 60, still under the surface at 64, and the second reaches
    // 70, which gives the one further sound.
    Frames(2);  // z 70: out
    EXPECT_EQ(e->v.watertype, CONTENTS_EMPTY);
    // After leaving, the level holds the contents code itself, unlike the 1 recorded by the first
    // check in air.
    EXPECT_EQ(e->v.waterlevel, CONTENTS_EMPTY);
    EXPECT_EQ(Sounds(), 2);
}

TEST_F(PhysicsFrame, StepPhysicsSkipsTheWaterCheckWhenTheThinkFreedTheEntity)
{
    Logged("stay");
    Logged("vanish", [&] { b.Call(remove, {self}); });
    kit::MapDesc d = Room();
    d.brushes.push_back(kit::box({-128, -128, 0}, {128, 128, 64}, "*water1", kit::CONTENTS_WATER));
    Start(d);
    // Both entities stand in water but are marked as being in air, so a water check would change
    // the type and play a sound. Only slot 1 may show that.
    for (const char* fn : {"stay", "vanish"}) {
        edict_t* e = Mover(MOVETYPE_STEP, 0, 0, 32, 8);
        // On the ground they do not fall, so the think is the only difference between them.
        e->v.flags = FLAG_ONGROUND;
        e->v.watertype = CONTENTS_EMPTY;
        e->v.think = Fn(fn);
        e->v.next_think = 1;
    }
    SV_Physics();
    EXPECT_EQ(EDICT_NUM(1)->v.watertype, CONTENTS_WATER);
    EXPECT_TRUE(EDICT_NUM(2)->free);
    EXPECT_EQ(EDICT_NUM(2)->v.watertype, CONTENTS_EMPTY);
    EXPECT_EQ(Sounds(), 1);  // the one that stayed; none at the world's origin

    // an unlisted type 13 moves as step physics: it falls
    edict_t* e = Mover(13, 300, 0, 100);
    SV_Physics();
    EXPECT_LT(e->v.origin[2], 100);
}

TEST_F(PhysicsFrame, CarriedChainsFollowAtMostTenAndStopAtTheWorld)
{
    Logged("moved");
    Start(Room());
    edict_t* carrier = Mover(MOVETYPE_NOCLIP, 0, 0, 100);
    carrier->v.velocity[0] = 10;  // one unit a frame
    edict_t* prev = carrier;
    // The followers have no movement of their own, so a change in x comes from the chain alone.
    // The carrier is slot 1; slots 2 to 11 are the ten that follow, and slot 12 is left behind.
    for (int i = 0; i < 11; i++) {
        edict_t* n = Mover(MOVETYPE_NONE, 0, 0, 0);
        prev->v.move_chain = EDICT_TO_PROG(n);
        prev = n;
    }
    SV_Physics();
    for (int i = 0; i < 11; i++)
        EXPECT_FLOAT_EQ(EDICT_NUM(2 + i)->v.origin[0], i < 10 ? 1 : 0) << i;

    // a cycle stops at the count; only a change of origin calls chain_moved,
    // angles go to entities that ask for them
    Start(Room());
    carrier = Mover(MOVETYPE_NOCLIP, 0, 0, 100);
    edict_t* a = Mover(MOVETYPE_NONE, 0, 0, 0);
    edict_t* c = Mover(MOVETYPE_NONE, 0, 0, 0);
    carrier->v.move_chain = EDICT_TO_PROG(a);
    a->v.move_chain = EDICT_TO_PROG(c);
    // This closes the cycle. Ten steps visit each of the two five times, and each visit adds the
    // carrier's move of one unit and one degree, so both origins and the one angle reach 5.
    c->v.move_chain = EDICT_TO_PROG(a);
    a->v.chain_moved = Fn("moved");
    c->v.flags = FLAG_CHAIN_ANGLES;
    carrier->v.velocity[0] = 10;
    carrier->v.angle_velocity[1] = 10;
    calls.clear();
    SV_Physics();
    EXPECT_FLOAT_EQ(a->v.origin[0], 5);
    EXPECT_FLOAT_EQ(c->v.origin[0], 5);
    EXPECT_FLOAT_EQ(c->v.angles[1], 5);
    EXPECT_EQ(a->v.angles[1], 0);
    EXPECT_EQ(calls, std::vector<std::string>(5, "moved:2:1@1"));
    // The carrier now only turns: the angle goes on from 5 to 10 while chain_moved is not called.
    carrier->v.velocity[0] = 0;
    calls.clear();
    SV_Physics();
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(c->v.angles[1], 10);

    // a free entity ends the chain
    a->free = 1;
    // The freed entity is the first link, so the walk ends before it reaches the second, which
    // stays at 5.
    carrier->v.velocity[0] = 10;
    SV_Physics();
    EXPECT_FLOAT_EQ(c->v.origin[0], 5);
}

TEST_F(PhysicsFrame, RetouchCountRelinksEveryEntityForThatManyFrames)
{
    Logged("trig");
    Start(Room());
    edict_t* trigger = Mover(MOVETYPE_NONE, 0, 0, 32, 16, SOLID_TRIGGER);
    trigger->v.touch = Fn("trig");
    Mover(MOVETYPE_NONE, 8, 0, 32, 8);
    SV_LinkEdict(trigger, 0);
    // Each frame that relinks takes one off the count, so the first two of the three frames touch
    // the trigger and the last does not.
    PR_GlobalFloat(GlobalVar::retouch_count) = 2;
    Frames(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"trig:1:2@1", "trig:1:2@1.1"}));
    EXPECT_EQ(PR_GlobalFloat(GlobalVar::retouch_count), 0);
}

TEST_F(PhysicsFrame, ClientSlotsMoveOnlyWithAnActiveClient)
{
    b.SetFunc(GlobalVar::player_prethink, Logged("pre"));
    b.SetFunc(GlobalVar::player_postthink, Logged("post"));
    b.SetFunc(GlobalVar::start_frame, Logged("start"));
    Start(Room(), 2);
    edict_t* p = Player(0, 0, 100);
    // The player's edict is in use, but without an active client neither think runs and gravity
    // does not pull it. start_frame runs all the same.
    clients[0].active = 0;
    SV_Physics();
    EXPECT_EQ(calls, std::vector<std::string>{"start:0:0@1"});
    EXPECT_EQ(p->v.origin[2], 100);
    clients[0].active = 1;
    calls.clear();
    SV_Physics();
    EXPECT_EQ(calls, (std::vector<std::string>{"start:0:0@1.1", "pre:1:0@1.1", "post:1:0@1.1"}));
    EXPECT_LT(p->v.origin[2], 100);
}

TEST_F(PhysicsFrame, UnlistedMovementTypesAreFatal)
{
    Start(Room(), 1);
    // Clients and other entities have separate lists: walking is fatal outside a client slot, step
    // movement inside one, and 13 is refused here although other entities accept it. The fraction
    // is dropped first, so 3.5 is reported as 3 and 3.7 walks.
    struct {
        bool client;
        float movetype;
        const char* error;
    } cases[] = {
        {false, 12, "SV_Physics: bad movetype 12"},
        {false, 3.5f, "SV_Physics: bad movetype 3"},
        {false, 1, "SV_Physics: bad movetype 1"},
        {false, MOVETYPE_WALK, "SV_Physics: bad movetype 3"},
        {true, MOVETYPE_STEP, "SV_Physics_Client: bad movetype 4"},
        {true, MOVETYPE_PUSH, "SV_Physics_Client: bad movetype 7"},
        {true, 13, "SV_Physics_Client: bad movetype 13"},
        {true, 3.7f, ""},  // the integer part: walking
    };
    edict_t* p = Player(0, 0, 100);
    for (auto& c : cases) {
        edict_t* e = c.client ? p : Mover(MOVETYPE_NONE, 0, 0, 0);
        e->v.movetype = c.movetype;
        EXPECT_EQ(SysErrorOf([] { SV_Physics(); }), c.error) << c.movetype;
        // The bad entity must be gone, or the next row's frame would stop at it again. The
        // player's slot is visited in each frame, so it gets a valid type back instead.
        if (!c.client)
            e->free = 1;
        else
            e->v.movetype = MOVETYPE_WALK;
    }
}

} // namespace
} // namespace world_test
