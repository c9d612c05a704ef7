// The builtins that act on the level: placing entities and giving them
// models and boxes, traces, dropping to the floor, contents, aiming and the
// choice of a visible client.
#include <gtest/gtest.h>

#include <cstring>

#include "kit/alias.h"
#include "level_fixture.h"

namespace world_test {
namespace {

using kit::Val;
using namespace progs_test;

// In the tests below, calls are declared as named cases before the level starts and run by name
// afterwards. Whatever has to change between runs, such as the entity passed in, goes through a
// program global that the test rewrites.
struct WorldBuiltins : LevelTest {};

// One entity goes through the whole test, so each step starts from the model, box and origin the
// step before it left behind.
TEST_F(WorldBuiltins, ModelsAndBoxes)
{
    Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    c.Case("door", kSetModel, {ent, b.Str("*1")});
    c.Case("none", kSetModel, {ent, b.Str("")});
    c.Case("unloaded", kSetModel, {ent, b.Str("models/gone.mdl")});
    c.Case("unknown", kSetModel, {ent, b.Str("models/other.mdl")});
    c.Case("flat", kSetSize, {ent, b.Vector(-8, -8, 0), b.Vector(8, 8, 0)});
    c.Case("backwards", kSetSize, {ent, b.Vector(-8, 8, 0), b.Vector(8, -8, 0)});
    c.Case("place", kSetOrigin, {ent, b.Vector(40, 50, 60)});
    c.Case("puzzle", kSetPuzzleModel, {ent, b.Str("key")});
    Begin(kit::map_tworooms());
    // The precache table is filled by hand: slot 2 has a name and a model, slot 3 a name with a
    // null model. That separates an unloaded model from a name that is not in the table at all.
    std::strcpy(sv.model_precache[1], "maps/test.bsp");
    std::strcpy(sv.model_precache[2], "*1");
    std::strcpy(sv.model_precache[3], "models/gone.mdl");  // named, never loaded
    sv.models[2] = Mod_ForName("*1", 1);
    sv.models[3] = nullptr;
    Put("models/puzzle/key.mdl", kit::alias_simple().build());
    edict_t* e = Spawn();
    SetEnt(ent, e);

    Run("door");
    EXPECT_EQ(e->v.modelindex, 2);
    EXPECT_STREQ(PR_GetString(e->v.model), "*1");
    // Compares addresses, not text: the entity's model string must resolve to the table's own
    // storage rather than to a copy.
    EXPECT_EQ(PR_GetString(e->v.model), sv.model_precache[2]);  // the entry's own text
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(e->v.mins[i], sv.models[2]->mins[i]);
        EXPECT_EQ(e->v.size[i], sv.models[2]->maxs[i] - sv.models[2]->mins[i]);
    }
    EXPECT_EQ(e->v.abs_mins[0], sv.models[2]->mins[0] - 1);  // linked

    for (const char* fn : {"none", "unloaded"}) {
        SCOPED_TRACE(fn);
        Run(fn);
        // strcmp gives 0 only for "none", so an empty name expects index 0, while "unloaded" still
        // expects its slot number 3. Both must end with an empty box, not the door's.
        EXPECT_EQ(e->v.modelindex, std::strcmp(fn, "none") ? 3 : 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(e->v.mins[i], 0);
            EXPECT_EQ(e->v.maxs[i], 0);
            EXPECT_EQ(e->v.size[i], 0);
        }
    }
    EXPECT_NE(RunError("unknown").find("no precache: models/other.mdl"), std::string::npos);

    Run("flat");  // equal on an axis is a box
    // 8 - (-8) = 16 across, and 0 - 0 = 0 in height, which is accepted. The backwards case has
    // mins 8 above maxs -8 on y and must raise an error.
    EXPECT_EQ(e->v.size[0], 16);
    EXPECT_EQ(e->v.size[2], 0);
    EXPECT_NE(RunError("backwards").find("backwards mins/maxs"), std::string::npos);
    Run("place");
    EXPECT_EQ(e->v.origin[1], 50);
    // The -8 is the mins of the flat box, so this also shows that the refused backwards call left
    // the box alone. The last 1 is the margin that linking adds.
    EXPECT_EQ(e->v.abs_mins[1], 50 - 8 - 1);

    // A puzzle piece not precached is named and loaded on the spot.
    {
        support::PrintCapture cap;
        Run("puzzle");
        EXPECT_EQ(cap.text(), "NO PRECACHE FOR PUZZLE PIECE: models/puzzle/key.mdl\n");
    }
    EXPECT_STREQ(sv.model_precache[4], "models/puzzle/key.mdl");
    ASSERT_NE(sv.models[4], nullptr);
    EXPECT_EQ(e->v.modelindex, 4);
    EXPECT_EQ(e->v.mins[0], sv.models[4]->mins[0]);
    {
        // On the second run the name is found in slot 4, so nothing is printed and slot 5 stays
        // empty.
        support::PrintCapture cap;
        Run("puzzle");
        EXPECT_EQ(cap.text(), "");
    }
    EXPECT_EQ(sv.model_precache[5][0], 0);
}

TEST_F(WorldBuiltins, ModelPrecacheLoadsTheModel)
{
    c.Case("model", kPrecacheModel, {b.Str("*2")});
    c.Case("again", kPrecacheModel2, {b.Str("*2")});
    c.Case("piece", kPrecachePuzzleModel, {b.Str("key")});
    Begin(kit::map_tworooms());
    std::strcpy(sv.model_precache[1], "maps/test.bsp");
    Put("models/puzzle/key.mdl", kit::alias_simple().build());
    // Precaching belongs to level loading in Quake, so the state is set before any of these cases
    // runs.
    sv.state = ss_loading;
    Run("model");
    // The repeated name must reuse slot 2. A duplicate entry would push the puzzle piece from slot
    // 3 to slot 4.
    Run("again");
    EXPECT_STREQ(sv.model_precache[2], "*2");
    EXPECT_EQ(sv.models[2], Mod_ForName("*2", 1));
    Run("piece");
    // The builtin hands back the short name it was given, while the table stores the full path
    // built from it.
    EXPECT_STREQ(PR_GetString(Out().i), "key");
    EXPECT_STREQ(sv.model_precache[3], "models/puzzle/key.mdl");
    EXPECT_NE(sv.models[3], nullptr);
    EXPECT_EQ(sv.model_precache[4][0], 0);
}

TEST_F(WorldBuiltins, TracesFillTheGlobalsInBothLayouts)
{
    LoadMap(kit::map_features());
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112}) {
        SCOPED_TRACE(layout == kit::Layout::v111 ? "1.11" : "1.12");
        // Each layout needs its own builder and its own calls, because the globals sit at
        // different offsets. The fixture's shared builder is therefore not used here.
        kit::ProgsBuilder p(layout);
        BuiltinCalls calls(p);
        Val ent = p.NewGlobal("ent", TYPE_ENTITY);
        calls.Case("down", kTraceLine, {p.Vector(0, 0, 64), p.Vector(0, 0, -64), p.Float(0), ent});
        calls.Case("open", kTraceLine, {p.Vector(0, 0, 64), p.Vector(64, 0, 64), p.Float(0), ent});
        calls.Case("box", kTraceArea, {p.Vector(0, 0, 100), p.Vector(0, 0, 0), p.Vector(-16, -16, -24),
                                       p.Vector(16, 16, 32), p.Float(0), ent});
        calls.Case("water", kPointContents, {p.Vector(256, -256, -64)});
        StartLevel(p);
        pr_builtins = pr_builtin;
        pr_numbuiltins = PR_MAX_BUILTINS;
        edict_t* e = SpawnBox(0, 0, 300, 4);
        // An arbitrary nonzero hull, set so that the check after the trace can tell whether the
        // builtin put it back.
        e->v.hull = 3;
        pr_globals[p.WordOf(ent)].i = EDICT_TO_PROG(e);
        // The trace globals lie in a row from here: g[2] is the fraction, g[3] to g[5] the end
        // point, g[6] to g[8] the plane normal, g[9] its distance and word 10 the entity hit. The
        // newer layout starts one word later.
        const int base = layout == kit::Layout::v111 ? 72 : 73;  // trace_allsolid
        const float* g = &pr_globals[base].f;

        Run("down");
        EXPECT_EQ(g[0], 0);
        EXPECT_EQ(g[1], 0);
        // The line runs 128 units from z 64 to z -64 and stops 1/32 above the floor at 0, so the
        // fraction is 63.96875 / 128, about 0.49976.
        EXPECT_FLOAT_EQ(g[2], (64 - 1.0f / 32) / 128);
        EXPECT_FLOAT_EQ(g[5], 1.0f / 32);
        EXPECT_EQ(g[8], 1);  // normal z
        EXPECT_EQ(g[9], 0);  // plane dist
        EXPECT_EQ(pr_globals[base + 10].i, 0);  // the world
        EXPECT_EQ(g[11], 1);  // in open
        EXPECT_EQ(g[12], 0);
        EXPECT_EQ(e->v.hull, 3);  // put back after the point trace

        Run("open");
        // Nothing is hit, so the fraction is 1 and the end point is the requested one.
        EXPECT_EQ(g[2], 1);
        EXPECT_EQ(g[3], 64);
        EXPECT_EQ(g[5], 64);
        EXPECT_EQ(pr_globals[base + 10].i, 0);

        Run("box");
        // The box reaches 24 below its origin, so the origin comes to rest about 24 above the
        // floor.
        EXPECT_NEAR(g[5], 24, 0.1);
        Run("water");
        EXPECT_EQ(pr_globals[p.WordOf(calls.out)].f, CONTENTS_WATER);
        PR_ClearProgs();
    }
}

TEST_F(WorldBuiltins, DropToFloor)
{
    c.Case("drop", kDropToFloor);
    Begin(kit::map_features());
    edict_t* e = SpawnBox(0, 0, 100, 8);
    SetSelf(e);
    Run("drop");
    EXPECT_EQ(Out().f, 1);
    // The box reaches 8 below its origin, so it rests at 8. Linking then puts abs_mins at 8 - 8 -
    // 1 = -1.
    EXPECT_NEAR(e->v.origin[2], 8, 0.1);
    EXPECT_TRUE(Flags(e) & FLAG_ONGROUND);
    EXPECT_EQ(e->v.ground_ent, 0);
    EXPECT_NEAR(e->v.abs_mins[2], -1, 0.1);  // relinked

    // More than 256 units above the floor: stays.
    edict_t* high = SpawnBox(0, 0, 300, 8);
    SetSelf(high);
    Run("drop");
    EXPECT_EQ(Out().f, 0);
    EXPECT_EQ(high->v.origin[2], 300);
    EXPECT_FALSE(Flags(high) & FLAG_ONGROUND);
}

TEST_F(WorldBuiltins, AimAtTheTargetInFront)
{
    Val shooter = b.NewGlobal("shooter", TYPE_ENTITY);
    c.Case("aim", kAim, {shooter, b.Vector(0, 0, 24)});
    Begin(Room());
    // sv_aim is the smallest cosine between the forward vector and a target that still counts. The
    // direction expected below, (200, 0, 64), has a cosine of about 0.952 and passes.
    sv_aim.value = 0.93f;
    edict_t* me = SpawnBox(0, 0, 24, 16);
    SetEnt(shooter, me);
    float* fwd = PR_GlobalVector(GlobalVar::v_forward);
    Set(fwd, 1, 0, 0);
    Run("aim");
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(Out(k).f, fwd[k]);  // nothing to aim at

    // A target a little above the line: the shot rises toward its middle.
    edict_t* target = SpawnBox(200, 0, 80, 16);
    target->v.take_damage = 1;
    SV_LinkEdict(target, 0);
    Run("aim");
    float d[3] = {200, 0, 80 + 8 - 24};
    VectorNormalize(d);
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(Out(k).f, d[k]) << k;

    // A team mate is passed over.
    teamplay.integer = 1;
    me->v.team = target->v.team = 2;
    Run("aim");
    teamplay.integer = 0;
    // With the team mate skipped the result falls back to v_forward, whose z is 0.
    EXPECT_EQ(Out(2).f, 0);
}

TEST_F(WorldBuiltins, CheckClientRotatesAndSeesByTheRow)
{
    c.Case("check", kCheckClient);
    Begin(kit::map_tworooms());
    svs.maxclients = 2;
    edict_t* west = Spawn();  // client 1
    edict_t* east = Spawn();  // client 2
    Set(west->v.origin, -400, 0, 24);
    Set(east->v.origin, 400, 0, 24);
    west->v.health = east->v.health = 100;
    edict_t* looker = SpawnBox(-350, 50, 24, 8);
    SetSelf(looker);
    // Moves the clock and runs the builtin as the looker. The result is an entity reference, where
    // 0 means the world, so nobody was seen. The client chosen is recorded apart from that, in
    // sv.check_client.
    auto check = [&](double t) {
        sv.time = t;
        Run("check");
        return Out().i;
    };
    EXPECT_EQ(check(1.0), 0);  // chooses client 2, who is out of sight
    EXPECT_EQ(sv.check_client, 2);
    EXPECT_EQ(check(1.05), 0);  // within 0.1 s: the same client
    EXPECT_EQ(sv.check_client, 2);
    EXPECT_EQ(check(1.1), EDICT_TO_PROG(west));  // the next one, in sight
    EXPECT_EQ(sv.check_client, 1);

    // Client 2 skipped when it cannot be a target.
    east->v.flags = static_cast<float>(FLAG_NOTARGET);
    // The search passes client 2 and comes round to client 1 again.
    EXPECT_EQ(check(1.3), EDICT_TO_PROG(west));
    EXPECT_EQ(sv.check_client, 1);

    // The only client, dead: chosen, but the world is returned.
    svs.maxclients = 1;
    west->v.health = 0;
    EXPECT_EQ(check(1.5), 0);
    EXPECT_EQ(sv.check_client, 1);
}

TEST_F(WorldBuiltins, WalkmoveNeedsGroundFlightOrWater)
{
    c.Case("walk", kWalkMove, {b.Float(0), b.Float(8), b.Float(0)});
    // Unlike walkmove, which takes a yaw and a distance, movestep takes the move by axis. The same
    // 8 therefore moves the monster along y here and along x above.
    c.Case("step", kMoveStep, {b.Float(0), b.Float(8), b.Float(0), b.Float(0)});
    Begin(Room());
    edict_t* e = Monster(0, 0, 24, 0);
    SetSelf(e);
    Run("walk");
    EXPECT_EQ(Out().f, 0);
    EXPECT_EQ(e->v.origin[0], 0);
    e->v.flags = static_cast<float>(FLAG_ONGROUND);
    Run("walk");
    EXPECT_EQ(Out().f, 1);
    EXPECT_EQ(e->v.origin[0], 8);
    EXPECT_EQ(e->v.abs_mins[0], 8 - 16 - 1);  // relinked
    Run("step");  // movestep does not look at the flags and does not relink
    EXPECT_EQ(Out().f, 1);
    EXPECT_EQ(e->v.origin[1], 8);
    // The origin is now at y 8 but abs_mins still belongs to y 0. Relinking would have given 8 -
    // 16 - 1 = -9.
    EXPECT_EQ(e->v.abs_mins[1], -16 - 1);
    EXPECT_EQ(PR_GlobalInt(GlobalVar::this_ent), EDICT_TO_PROG(e));
}

TEST_F(WorldBuiltins, CheckBottomBuiltin)
{
    Val ent = b.NewGlobal("ent", TYPE_ENTITY);
    c.Case("bottom", kCheckBottom, {ent});
    Begin(Room());
    edict_t* standing = Monster(0, 0, 24, FLAG_ONGROUND);
    edict_t* floating = Monster(100, 0, 100, 0);
    SetEnt(ent, standing);
    Run("bottom");
    EXPECT_EQ(Out().f, 1);
    // The same case runs again with the global pointing at the monster in mid-air, which has no
    // floor under its corners.
    SetEnt(ent, floating);
    Run("bottom");
    EXPECT_EQ(Out().f, 0);
}

} // namespace
} // namespace world_test
