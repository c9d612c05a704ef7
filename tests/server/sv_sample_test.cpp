// The sample game's start level in motion: its movers, riders and thrown
// things under the physics frame of a spawned server.
#include "server_fixture.h"

#include <cstring>
#include <string>

#include "core/host_state.h"
#include "progs/pr_edict.h"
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

} // namespace
} // namespace server_test
