// A level on a kit map with the engine's builtin table and a program of
// builtin calls, for the world builtins and monster stepping.
#pragma once

#include <string>

#include "progs/builtin_calls.h"
#include "progs/pr_cmds.h"
#include "progs/pr_strng.h"
#include "world_fixture.h"

namespace world_test {

constexpr float kMonsterMins[3] = {-16, -16, -24};
constexpr float kMonsterMaxs[3] = {16, 16, 32};  // hull 1

struct LevelTest : WorldTest {
    kit::ProgsBuilder b;
    progs_test::BuiltinCalls c{b};

    void TearDown() override
    {
        svs.maxclients = 0;
        svs.clients = nullptr;
        WorldTest::TearDown();
    }
    // The map, the program built so far, and the real builtin table.
    void Begin(const kit::MapDesc& map)
    {
        LoadMap(map);
        StartLevel(b);
        pr_builtins = pr_builtin;
        pr_numbuiltins = PR_MAX_BUILTINS;
    }
    // A monster-sized box standing with its origin at (x, y, z), linked.
    edict_t* Monster(float x, float y, float z, int flags)
    {
        edict_t* e = Spawn();
        Set(e->v.origin, x, y, z);
        VectorCopy(kMonsterMins, e->v.mins);
        VectorCopy(kMonsterMaxs, e->v.maxs);
        VectorSubtract(kMonsterMaxs, kMonsterMins, e->v.size);
        e->v.solid = static_cast<float>(SOLID_BOX_ALT);
        e->v.flags = static_cast<float>(flags);
        e->v.yaw_speed = 360;
        SV_LinkEdict(e, 0);
        return e;
    }
    void SetSelf(const edict_t* e) { PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(e); }
    void SetEnt(kit::Val g, const edict_t* e) { pr_globals[b.WordOf(g)].i = EDICT_TO_PROG(e); }
    eval_t& Out(int k = 0) { return pr_globals[b.WordOf(c.out) + k]; }
    void Run(const std::string& name) { PR_ExecuteProgram(Fn(name.c_str())); }
    std::string RunError(const std::string& name)
    {
        support::PrintCapture cap;
        try {
            Run(name);
        } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), "Program error");
            return cap.text();
        }
        ADD_FAILURE() << "no error from " << name;
        return cap.text();
    }
    static int Flags(const edict_t* e) { return static_cast<int>(e->v.flags); }
};

// A room of the given floor size with walls 128 high.
inline kit::MapDesc Room(double half = 256)
{
    kit::MapDesc d;
    d.world_mins = {-half, -half, 0};
    d.world_maxs = {half, half, 192};
    d.vis = kit::VisMode::All;
    d.light = -1;
    return d;
}

} // namespace world_test
