// Pushers: brush movers on their own clock that shove and carry riders, and
// give their whole move back when something cannot be placed.
#include <gtest/gtest.h>

#include <cmath>

#include "phys_fixture.h"

namespace world_test {
namespace {

struct Pushers : PhysTest {
    // A door slab at the origin ("*1"), a lift plate ("*2") over x 200..300,
    // a turning platform ("*3", placed at y 300), a wall at x 41 and a
    // low ceiling over the near end of the lift.
    static kit::MapDesc Map()
    {
        kit::MapDesc d = Room();
        d.brushes.push_back(kit::box({41, -64, 0}, {80, 64, 128}));
        d.brushes.push_back(kit::box({180, -70, 40}, {240, 70, 50}));
        d.brush_entities.push_back({{{"classname", "func_door"}}, {kit::box({-8, -64, 0}, {8, 64, 128}, "door1")}});
        d.brush_entities.push_back({{{"classname", "func_plat"}}, {kit::box({200, -50, 0}, {300, 50, 8}, "plat1")}});
        d.brush_entities.push_back(
            {{{"classname", "func_rotating"}}, {kit::box({-64, -64, 0}, {64, 64, 8}, "plat1")}});
        return d;
    }
    edict_t* OnTop(edict_t* ground, int movetype, float x, float y, float z, float half, int solid = SOLID_BOX)
    {
        edict_t* e = Mover(movetype, x, y, z, half, solid);
        e->v.flags = FLAG_ONGROUND;
        e->v.ground_ent = EDICT_TO_PROG(ground);
        return e;
    }
    static void Place(edict_t* e, float x, float y, float z)
    {
        Set(e->v.origin, x, y, z);
        SV_LinkEdict(e, 0);
    }
};

TEST_F(Pushers, ABlockedDoorTakesEverythingBackAndRunsBlocked)
{
    Logged("blocked");
    Logged("dthink");
    Start(Map());
    host_frametime = 0.05;
    edict_t* door = SpawnBrush(1);
    door->v.velocity[0] = 400;
    door->v.blocked = Fn("blocked");
    door->v.think = Fn("dthink");
    door->v.next_think = 0.025f;  // reached in this move: the move stops there
    edict_t* crate = OnTop(door, MOVETYPE_TOSS, 0, 0, 136.03125f, 8);
    // the monster stands between the door and the wall and cannot give way
    edict_t* monster = Mover(MOVETYPE_STEP, 24.5f, 0, 40, 16);
    monster->v.flags = FLAG_MONSTER | FLAG_ONGROUND;

    SV_Physics_Pusher(door);
    EXPECT_EQ(door->v.origin[0], 0);
    EXPECT_EQ(door->v.local_time, 0);
    EXPECT_EQ(door->v.next_think, 0.025f);  // no think after a blocked move
    EXPECT_EQ(crate->v.origin[0], 0);
    EXPECT_EQ(crate->v.origin[2], 136.03125f);
    EXPECT_EQ(monster->v.origin[0], 24.5f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(0, 12), "blocked:1:3@");
    EXPECT_EQ(door->v.solid, SOLID_BSP);

    // without the monster the door reaches its think time and thinks
    monster->free = 1;
    SV_UnlinkEdict(monster);
    crate->v.flags = FLAG_ONGROUND;  // the push took its ground away
    calls.clear();
    SV_Physics_Pusher(door);
    EXPECT_FLOAT_EQ(door->v.origin[0], 10);
    EXPECT_FLOAT_EQ(crate->v.origin[0], 10);
    EXPECT_EQ(door->v.local_time, 0.025f);
    EXPECT_EQ(calls, std::vector<std::string>{"dthink:1:0@1"});
}

TEST_F(Pushers, ABlockedFunctionThatRemovesTheBlockerLeavesNothingBehind)
{
    Logged("crush", [&] { b.Call(remove, {other}); });
    Start(Map());
    host_frametime = 0.05;
    edict_t* door = SpawnBrush(1);
    door->v.velocity[0] = 400;
    door->v.next_think = 10;
    door->v.blocked = Fn("crush");
    edict_t* monster = Mover(MOVETYPE_STEP, 24.5f, 0, 40, 16);
    monster->v.flags = FLAG_MONSTER | FLAG_ONGROUND;
    SV_Physics_Pusher(door);
    EXPECT_TRUE(monster->free);
    EXPECT_EQ(monster->area.prev, nullptr);
    EXPECT_EQ(door->v.origin[0], 0);
    SV_Physics_Pusher(door);  // the way is free now
    EXPECT_FLOAT_EQ(door->v.origin[0], 20);
}

TEST_F(Pushers, ALiftCarriesItsWalkerDownAndShrinksACorpseItCrushes)
{
    Start(Map(), 1);
    edict_t* lift = SpawnBrush(2);
    // down: the walker standing on it follows, even as the boxes part
    Place(lift, 0, 0, 0);
    lift->v.velocity[2] = -50;
    lift->v.next_think = 10;
    edict_t* walker = Player(270, 0, 8.03125f + 24);
    walker->v.flags = FLAG_ONGROUND;
    walker->v.ground_ent = EDICT_TO_PROG(lift);
    SV_Physics_Pusher(lift);
    EXPECT_FLOAT_EQ(lift->v.origin[2], -5);
    EXPECT_FLOAT_EQ(walker->v.origin[2], 27.03125f);
    EXPECT_TRUE(Flags(walker) & FLAG_ONGROUND);  // a walker keeps its ground

    // up into the ceiling: a corpse shrinks to a point, a crate blocks
    walker->free = 1;
    SV_UnlinkEdict(walker);
    lift->v.velocity[2] = 200;
    lift->v.local_time = 0;
    // the box of hull 3: 32 wide, 28 high
    edict_t* corpse = OnTop(lift, MOVETYPE_TOSS, 210, 0, 3.03125f + 12, 16, SOLID_NONE);
    Set(corpse->v.mins, -16, -16, -12);
    SV_LinkEdict(corpse, 0);
    SV_Physics_Pusher(lift);  // plate top 23; the ceiling at 40 holds the corpse
    EXPECT_FLOAT_EQ(lift->v.origin[2], 15);
    EXPECT_EQ(corpse->v.mins[0], 0);
    EXPECT_EQ(corpse->v.mins[1], 0);
    EXPECT_EQ(corpse->v.mins[2], -12);
    EXPECT_EQ(corpse->v.maxs[0], 0);
    EXPECT_EQ(corpse->v.maxs[1], 0);
    EXPECT_EQ(corpse->v.maxs[2], -12);
    EXPECT_FALSE(Flags(corpse) & FLAG_ONGROUND);

    // a crate 2 wide (it meets the world as a point at its lowest corner)
    edict_t* crate = OnTop(lift, MOVETYPE_TOSS, 220, 0, 23.03125f + 1, 1);
    SV_Physics_Pusher(lift);
    EXPECT_FLOAT_EQ(lift->v.origin[2], 15);
    EXPECT_FLOAT_EQ(lift->v.local_time, 0.1f);
    EXPECT_FLOAT_EQ(crate->v.origin[2], 24.03125f);
}

TEST_F(Pushers, ARotatorTurnsItsRiderOncePerFrameAndLeavesType12)
{
    Start(Map());
    edict_t* rot = SpawnBrush(3);
    Place(rot, 0, 300, 0);  // turns about its centre
    rot->v.angle_velocity[1] = 90;
    rot->v.next_think = 10;
    edict_t* rider = OnTop(rot, MOVETYPE_WALK, 40, 300, 8.03125f + 8, 8);
    edict_t* still = OnTop(rot, 12, -40, 300, 8.03125f + 8, 8);
    SV_Physics_Pusher(rot);
    EXPECT_FLOAT_EQ(rot->v.angles[1], 9);
    EXPECT_FLOAT_EQ(rider->v.angles[1], 9);
    // carried round its centre by the table sine's 9 degrees
    EXPECT_NEAR(rider->v.origin[0], 40 * X_TableCos(-9), 0.01);
    EXPECT_NEAR(rider->v.origin[1], 300 - 40 * X_TableSin(-9), 0.01);
    EXPECT_EQ(still->v.origin[0], -40);
    EXPECT_EQ(still->v.angles[1], 0);
    SV_Physics_Pusher(rot);
    EXPECT_FLOAT_EQ(rider->v.angles[1], 18);

    // a straight mover pushes type 12 like any other
    edict_t* lift = SpawnBrush(2);
    lift->v.velocity[2] = -50;
    lift->v.next_think = 10;
    edict_t* carried = OnTop(lift, 12, 250, 0, 8.03125f + 8, 8);
    SV_Physics_Pusher(lift);
    EXPECT_FLOAT_EQ(carried->v.origin[2], 11.03125f);
}

TEST_F(Pushers, TheClockRunsOnlyTowardTheNextThink)
{
    Logged("pthink");
    Start(Map());
    struct {
        const char* name;
        float velocity, next_think, local_time;
        float origin_after, local_after;
        bool thinks;
    } cases[] = {
        {"next_think 0: no move", 100, 0, 0, 0, 0, false},
        {"think ahead of the frame", 100, 5, 0, 10, 0.1f, false},
        {"think within the frame: stops there", 100, 0.04f, 0, 4, 0.04f, true},
        {"standing still: the clock runs", 0, 0.04f, 0, 0, 0.04f, true},
        {"think behind the clock", 100, 1, 2, 0, 2, false},
    };
    for (auto& c : cases) {
        calls.clear();
        edict_t* p = SpawnBrush(1);
        Place(p, 0, -300, 0);
        p->v.velocity[0] = c.velocity;
        p->v.next_think = c.next_think;
        p->v.local_time = c.local_time;
        p->v.think = Fn("pthink");
        SV_Physics_Pusher(p);
        EXPECT_FLOAT_EQ(p->v.origin[0], c.origin_after) << c.name;
        EXPECT_FLOAT_EQ(p->v.local_time, c.local_after) << c.name;
        EXPECT_EQ(calls.size(), c.thinks ? 1u : 0u) << c.name;
        p->free = 1;
        SV_UnlinkEdict(p);
    }
}

} // namespace
} // namespace world_test
