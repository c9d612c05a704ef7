// The sample's first level spawned by the server: its monsters, items and
// scenery go through the builtins, and one think of each monster steps it
// toward its goal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mathlib.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/world.h"
#include "server_fixture.h"

namespace server_test {
namespace {

struct SampleMonsters : ServerTest {
    edict_t* Find(const char* classname, int after = 0)
    {
        for (int n = after + 1; n < sv.num_edicts; n++) {
            edict_t* e = EDICT_NUM(n);
            if (!e->free && !std::strcmp(PR_GetString(e->v.classname), classname))
                return e;
        }
        return nullptr;
    }
    // One think of e at the level's time.
    void Think(edict_t* e)
    {
        PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e);
        PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
        PR_ExecuteProgram(e->v.think);
    }
};

TEST_F(SampleMonsters, StartLevelSpawnsMonstersItemsAndScenery)
{
    SV_SpawnServer("start", nullptr);
    ASSERT_TRUE(sv.active);

    // Scenery and sound went into the signon: the torch as a static entity,
    // the water as a static sound; a light style flickers.
    bool torch = false, water = false;
    for (int i = 0; i + 1 < sv.signon.cursize; i++) {
        if (sv.signon.data[i] == svc_spawnstatic && i + 2 < sv.signon.cursize)
            torch |= (sv.signon.data[i + 1] | sv.signon.data[i + 2] << 8) == SV_ModelIndex("models/w_l1_c1.mdl");
        if (sv.signon.data[i] == svc_spawnstaticsound)
            water = true;
    }
    EXPECT_TRUE(torch);
    EXPECT_TRUE(water);
    EXPECT_STREQ(sv.lightstyles[1], "mmnmmommommnonmmonqnmmo");
    EXPECT_EQ(Find("decor_torch"), nullptr);
    EXPECT_EQ(Find("ambient_water"), nullptr);
    EXPECT_EQ(Find("light_flicker"), nullptr);
    bool sound = false;
    for (int i = 1; i < MAX_SV_SOUNDS && sv.sound_precache[i][0]; i++)
        sound |= !std::strcmp(sv.sound_precache[i], "ambience/water1.wav");
    EXPECT_TRUE(sound);

    edict_t* spot = Find("info_player_start");
    edict_t* walker = Find("monster_walker");
    edict_t* flier = Find("monster_flier");
    edict_t* swimmer = Find("monster_swimmer");
    ASSERT_TRUE(spot && walker && flier && swimmer);
    EXPECT_EQ(walker->v.goal_ent, EDICT_TO_PROG(spot));
    EXPECT_EQ(flier->v.enemy, EDICT_TO_PROG(spot));
    EXPECT_EQ(swimmer->v.goal_ent, EDICT_TO_PROG(Find("swim_mark")));
    EXPECT_TRUE(static_cast<int>(walker->v.flags) & FLAG_ONGROUND);  // dropped to the floor
    EXPECT_NEAR(walker->v.origin[2], 24, 0.1);

    // Turning at once, every step of a think stands.
    for (edict_t* m : {walker, flier, swimmer})
        m->v.yaw_speed = 360;
    const float walker_x = walker->v.origin[0], walker_y = walker->v.origin[1];
    const float flier_z = flier->v.origin[2], swimmer_z = swimmer->v.origin[2];
    const float swimmer_x = swimmer->v.origin[0], swimmer_y = swimmer->v.origin[1];
    X_SeedRandom(4);
    Think(walker);
    Think(flier);
    Think(swimmer);
    EXPECT_TRUE(walker->v.origin[0] != walker_x || walker->v.origin[1] != walker_y);
    EXPECT_LE(flier->v.origin[2], flier_z - 8);  // sinking toward its enemy
    EXPECT_EQ(swimmer->v.origin[2], swimmer_z);
    EXPECT_TRUE(swimmer->v.origin[0] != swimmer_x || swimmer->v.origin[1] != swimmer_y);
    EXPECT_EQ(SV_PointContents(swimmer->v.origin), CONTENTS_WATER);
    EXPECT_GT(walker->v.next_think, sv.time);

    // The spark fountain sends particles.
    edict_t* sparks = Find("fx_sparks");
    ASSERT_NE(sparks, nullptr);
    SZ_Clear(&sv.datagram);
    Think(sparks);
    ASSERT_GT(sv.datagram.cursize, 0);
    EXPECT_EQ(sv.datagram.data[0], svc_particle);

    // A player walking into a health item takes it.
    edict_t* item = Find("item_health");
    ASSERT_NE(item, nullptr);
    EXPECT_NE(Find("item_health", NUM_FOR_EDICT(item)), nullptr);  // two of them
    edict_t* player = EDICT_NUM(1);
    player->v.classname = PR_SetEngineString("player");
    player->v.health = 50;
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(item);
    PR_GlobalInt(GlobalVar::other_ent) = EDICT_TO_PROG(player);
    PR_ExecuteProgram(item->v.touch);
    EXPECT_EQ(player->v.health, 75);
    EXPECT_TRUE(item->free);
}

} // namespace
} // namespace server_test
