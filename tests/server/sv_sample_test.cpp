// The sample game's levels in motion: the start level's movers, riders and
// thrown things, its lava and the gates between the levels, under the
// physics frame of a spawned server.
#include "server_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/host_state.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"

namespace server_test {
namespace {

struct SampleLevel : ServerTest {
    // The n-th entity (from 0) of a class.
    static edict_t* Find(const char* classname, int n = 0)
    {
        for (int i = 1; i < sv.num_edicts; i++) {
            edict_t* e = EDICT_NUM(i);
            if (!e->free && !std::strcmp(PR_GetString(e->v.classname), classname) && n-- == 0)
                return e;
        }
        ADD_FAILURE() << "no " << classname;
        return sv.edicts;
    }
    // A player of the first slot, spawned by the program into the level.
    edict_t* Player()
    {
        Connect();
        SV_CheckForNewClients();
        client_t& c = svs.clients[0];
        EXPECT_TRUE(c.active);
        c.spawned = 1;
        PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(c.edict);
        PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_spawn));
        return c.edict;
    }
    static void Place(edict_t* e, float x, float y, float z)
    {
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        VectorClear(e->v.velocity);
        SV_LinkEdict(e, 0);
    }
};

TEST_F(SampleLevel, MoversCarryTheirRidersAndThrownThingsFlyAndStartOver)
{
    SV_SpawnServer("start", nullptr);
    ASSERT_TRUE(sv.active);
    host_frametime = 0.1;
    edict_t* door = Find("func_door");
    edict_t* lift = Find("func_plat");
    edict_t* rotator = Find("func_rotating");
    edict_t* lift_crate = Find("misc_crate", 0);
    edict_t* rider = Find("misc_crate", 1);
    edict_t* floor_crate = Find("misc_crate", 2);
    edict_t* grenade = Find("misc_grenade");
    edict_t* missile = Find("misc_missile");
    edict_t* phase = Find("misc_phase_missile");
    edict_t* gib = Find("misc_gib");

    for (int i = 0; i < 10; i++)
        SV_Physics();
    // 1.2 s of the door's and lift's clocks (two frames ran at the spawn)
    EXPECT_NEAR(door->v.origin[2], 64 * 1.2, 0.01);
    EXPECT_NEAR(lift->v.origin[2], 32 * 1.2, 0.01);
    EXPECT_GT(lift_crate->v.origin[2], 8 + 8 + 32);  // rides up with the plate
    EXPECT_NEAR(rotator->v.angles[1], 60 * 1.2, 0.01);
    EXPECT_GT(rider->v.angles[1], 30);  // turned with the platform
    EXPECT_TRUE(static_cast<int>(floor_crate->v.flags) & FLAG_ONGROUND);
    EXPECT_NEAR(floor_crate->v.origin[2], 8, 0.1);
    EXPECT_TRUE(static_cast<int>(gib->v.flags) & FLAG_ONGROUND);  // landed
    EXPECT_NE(grenade->v.origin[0], -200);
    EXPECT_NEAR(missile->v.origin[0], -300 + 400 * 1.2, 0.5);
    EXPECT_NEAR(phase->v.origin[0], -300 + 400 * 1.2, 0.5);

    // past the door's first turn it comes down again
    for (int i = 0; i < 10; i++)
        SV_Physics();
    EXPECT_LT(door->v.origin[2], 64 * 1.5);
    // the missiles hit the far wall and began again from their start; the
    // gib started over at its third second
    for (int i = 0; i < 15; i++)
        SV_Physics();
    EXPECT_LT(missile->v.origin[0], 512);
    EXPECT_FLOAT_EQ(missile->v.velocity[0], 400);
    EXPECT_GT(gib->v.next_think, 6.9);
}

// The pool in the start level's east floor: a player standing in it burns
// every half second with a sound, one burnt out starts over at the spawn
// spot, and out of the lava nothing burns. Above the middle of the level
// the ceiling opens on sky.
TEST_F(SampleLevel, LavaBurnsAPlayerInItWithASoundAndOneBurntOutStartsOver)
{
    SV_SpawnServer("start", nullptr);
    ASSERT_TRUE(sv.active);
    host_frametime = 0.1;
    const vec3_t lava = {448, -416, -10}, sky = {0, 112, 330}, floor = {0, -256, 1};
    EXPECT_EQ(SV_PointContents(lava), CONTENTS_LAVA);
    EXPECT_EQ(SV_PointContents(sky), CONTENTS_SKY);
    EXPECT_EQ(SV_PointContents(floor), CONTENTS_EMPTY);
    int burn = 0;
    while (burn < MAX_SV_SOUNDS && std::strcmp(sv.sound_precache[burn], "player/burn.wav"))
        burn++;
    ASSERT_LT(burn, MAX_SV_SOUNDS);
    edict_t* p = Player();
    ASSERT_EQ(p->v.health, 100);
    // Burn sounds of the player (entity 1) on its voice channel (2).
    auto sounds = [&] {
        const Bytes want = Bytes().b(svc_sound).b(0).s(1 * 8 + 2).b(burn);
        int n = 0;
        for (int i = 0; i + 5 <= sv.datagram.cursize; i++)
            n += std::memcmp(sv.datagram.data + i, want.v.data(), 5) == 0;
        return n;
    };
    auto run = [&](int frames) {
        SZ_Clear(&sv.datagram);
        for (int i = 0; i < frames; i++)
            SV_Physics();
    };

    Place(p, 448, -416, 8.5f);  // on the bottom of the pool, 12 deep
    run(12);
    EXPECT_EQ(p->v.watertype, CONTENTS_LAVA);
    EXPECT_EQ(p->v.waterlevel, 1);
    EXPECT_NEAR(p->v.origin[2], 8, 0.1);  // standing on the bottom
    EXPECT_TRUE(p->v.health == 85 || p->v.health == 90) << p->v.health;  // 2 or 3 burns of 5 in 1.2 s
    EXPECT_EQ(sounds(), (100 - p->v.health) / 5);

    p->v.health = 3;
    run(6);
    EXPECT_EQ(p->v.health, 100);
    EXPECT_EQ(p->v.origin[0], 0);
    EXPECT_EQ(p->v.origin[1], -256);
    EXPECT_GE(sounds(), 1);
    run(12);
    EXPECT_EQ(p->v.health, 100);
    EXPECT_EQ(p->v.watertype, CONTENTS_EMPTY);
    EXPECT_EQ(sounds(), 0);
}

// The unit's levels in motion: each mover leaves its place along its axis,
// and each monster makes for the mark its level gives it.
TEST_F(SampleLevel, TheUnitsMoversMoveAndItsMonstersMakeForTheirMarks)
{
    struct Case {
        const char* level;
        const char* mover;
        int axis;
        const char* monster;
        const char* mark;
    } cases[] = {
        {"unit1", nullptr, 0, "monster_walker", "walk_mark"},
        {"unit2", "func_plat", 2, "monster_flier", "fly_mark"},
        {"unit3", "func_door", 0, "monster_walker", "walk_mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Start();
        SV_SpawnServer(c.level, nullptr);
        ASSERT_TRUE(sv.active);
        host_frametime = 0.1;
        edict_t* monster = Find(c.monster);
        edict_t* mark = Find(c.mark);
        ASSERT_EQ(monster->v.goal_ent, EDICT_TO_PROG(mark));
        auto distance = [&] {
            vec3_t d;
            VectorSubtract(monster->v.origin, mark->v.origin, d);
            return VectorLength(d);
        };
        const float far = distance();
        edict_t* mover = c.mover ? Find(c.mover) : nullptr;
        float moved = 0;
        for (int i = 0; i < 50; i++) {
            SV_Physics();
            if (mover)
                moved = std::max(moved, mover->v.origin[c.axis]);
        }
        EXPECT_LT(distance(), far - 100) << far;
        if (mover) {
            EXPECT_GE(moved, 60);
        }
    }
}

// A player walking into a gate goes to its level: from demo1 (where a new
// game begins) into the start and back, from the start into the unit, and
// from the unit's first and last levels back to the start.
TEST_F(SampleLevel, GatesTakeAPlayerBetweenTheStartAndTheUnit)
{
    struct Case {
        const char* from;
        float x, y;
        const char* to;
    } cases[] = {
        {"demo1", 472, 152, "start"},
        {"start", -472, 472, "demo1"},
        {"start", -472, -472, "unit1"},
        {"unit1", -220, 0, "start"},
        {"unit3", 220, 0, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Start();
        SV_SpawnServer(c.from, nullptr);
        ASSERT_TRUE(sv.active);
        host_frametime = 0.1;
        edict_t* p = Player();
        SV_Physics();
        EXPECT_FALSE(svs.changelevel_issued);  // at the spawn spot, in no gate
        Place(p, c.x, c.y, 25);
        SV_Physics();
        EXPECT_TRUE(svs.changelevel_issued);
        Cbuf_Execute();
        EXPECT_TRUE(sv.active);
        EXPECT_STREQ(sv.name, c.to);
    }
}

} // namespace
} // namespace server_test
