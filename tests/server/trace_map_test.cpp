// Traces through kit maps: the world's hulls, contents, box and brush
// entities, the trace types and the skips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "world_fixture.h"

namespace world_test {
namespace {

// Runs SV_Move and its helpers through ready-made maps and compares the whole trace result with
// distances worked out by hand. A fixture loads a map and starts the level, a test spawns boxes or
// a door into it, and a table of cases drives the traces. World cases turn on which of the map's
// prebuilt hulls stands in for the moving box, and entity cases on which entities the trace type,
// owner and size let it meet. Many cases change the world entity's or the mover's fields between
// traces, so each pass sets them again.
const vec3_t kPoint = {0, 0, 0};
const vec3_t kPlayerMins = {-16, -16, -24}, kPlayerMaxs = {16, 16, 32};  // hull 1
const vec3_t kCrouchMins = {-16, -16, -12}, kCrouchMaxs = {16, 16, 16};  // hull 3
const vec3_t kLargeMins = {-48, -48, -50}, kLargeMaxs = {48, 48, 50};    // hull 5
const vec3_t kTinyMins = {-4, -4, -4}, kTinyMaxs = {4, 4, 4};            // hull 3, or 4 by the world's flag

// A trace stops this far in front of the plane it hits, measured along the plane's normal, so a
// stop on an axis-aligned face is the face, less the box's reach, less 1/32.
constexpr float kEps = 1.0f / 32;
// Compared exactly, which works because a float holds this whole number without rounding and no
// expected value comes near it.
constexpr float NA = -12345;  // not checked

struct FeaturesTest : WorldTest {
    void SetUp() override
    {
        // The base SetUp runs first, and the map must be loaded before the level that uses it
        // starts.
        WorldTest::SetUp();
        LoadMap(kit::map_features());
        StartLevel();
    }
};

// One trace and its expected result. The mins and maxs point at the shared boxes above, and
// spawnflags goes to the world entity, not to a mover.
struct WorldCase {
    const char* name;
    vec3_t start, end;
    const float* mins;
    const float* maxs;
    int type;
    int spawnflags;
    // expectations
    int allsolid, startsolid;
    float fraction;  // NA: below 1, not checked
    vec3_t endpos;   // components of NA are not checked
    vec3_t normal;   // all zero: no hit
    int inopen, inwater;
};

// Distances in the features map: floor at z 0; stairs of 16-unit steps from
// y -256 at x -448..-320; a ledge x -512..-320, y -64..192, 96 high; a pool
// x 128..384, y -384..-128 with water up to z -16; a ramp z <= (y - 256) / 2
// at x -128..128; a 45-degree wall x + y >= 768.
const WorldCase kWorldCases[] = {
    {"open segment", {0, 0, 64}, {64, 0, 64}, kPoint, kPoint, MOVE_NORMAL, 0,
     0, 0, 1, {64, 0, 64}, {0, 0, 0}, 1, 0},
    {"drop onto the floor", {0, 0, 64}, {0, 0, -64}, kPoint, kPoint, MOVE_NORMAL, 0,
     0, 0, (64 - kEps) / 128, {0, 0, kEps}, {0, 0, 1}, 1, 0},
    {"start in the floor and leave it", {0, 0, -32}, {0, 0, 64}, kPoint, kPoint, MOVE_NORMAL, 0,
     0, 1, 1, {0, 0, 64}, {0, 0, 0}, 1, 0},
    {"wholly inside the floor", {0, 0, -64}, {10, 0, -64}, kPoint, kPoint, MOVE_NORMAL, 0,
     1, 1, 1, {10, 0, -64}, {0, 0, 0}, 0, 0},
    {"player lands on the floor", {0, 0, 100}, {0, 0, 0}, kPlayerMins, kPlayerMaxs, MOVE_NORMAL, 0,
     0, 0, NA, {0, 0, 24 + kEps}, {0, 0, 1}, 1, 0},
    {"player against the first step", {-384, -320, 32}, {-384, -200, 32}, kPlayerMins, kPlayerMaxs, MOVE_NORMAL,
     0, 0, 0, NA, {-384, -272 - kEps, 32}, {0, -1, 0}, 1, 0},
    {"player over the first step to the second", {-384, -320, 41}, {-384, -200, 41}, kPlayerMins, kPlayerMaxs,
     MOVE_NORMAL, 0, 0, 0, NA, {-384, -240 - kEps, 41}, {0, -1, 0}, 1, 0},
    {"crouched against the first step", {-384, -320, 14}, {-384, -200, 14}, kCrouchMins, kCrouchMaxs,
     MOVE_NORMAL, 0, 0, 0, NA, {-384, -272 - kEps, 14}, {0, -1, 0}, 1, 0},
    {"large against the first step", {-384, -420, 54}, {-384, -200, 54}, kLargeMins, kLargeMaxs, MOVE_NORMAL, 0,
     0, 0, NA, {-384, -304 - kEps, 54}, {0, -1, 0}, 1, 0},
    // a tiny box is traced with a larger hull placed at its min corner
    {"tiny box in the 8-unit hull", {-384, -320, 10}, {-384, -200, 10}, kTinyMins, kTinyMaxs, MOVE_NORMAL, 1,
     0, 0, NA, {-384, -268 - kEps, 10}, {0, -1, 0}, 1, 0},
    {"tiny box in the crouch hull", {-384, -320, 10}, {-384, -200, 10}, kTinyMins, kTinyMaxs, MOVE_NORMAL, 0,
     0, 0, NA, {-384, -284 - kEps, 10}, {0, -1, 0}, 1, 0},
    {"point against the ledge", {-200, 64, 50}, {-400, 64, 50}, kPoint, kPoint, MOVE_NORMAL, 0,
     0, 0, NA, {-320 + kEps, 64, 50}, {1, 0, 0}, 1, 0},
    {"player against the ledge", {-200, 64, 100}, {-400, 64, 100}, kPlayerMins, kPlayerMaxs, MOVE_NORMAL, 0,
     0, 0, NA, {-304 + kEps, 64, 100}, {1, 0, 0}, 1, 0},
    {"player clears the ledge", {-200, 64, 121}, {-400, 64, 121}, kPlayerMins, kPlayerMaxs, MOVE_NORMAL, 0,
     0, 0, 1, {-400, 64, 121}, {0, 0, 0}, 1, 0},
    {"into the pool", {256, -256, 64}, {256, -256, -64}, kPoint, kPoint, MOVE_NORMAL, 0,
     0, 0, 1, {256, -256, -64}, {0, 0, 0}, 1, 1},
    {"water trace stays in the water", {256, -256, -64}, {300, -256, -64}, kPoint, kPoint, MOVE_WATER, 0,
     0, 0, 1, {300, -256, -64}, {0, 0, 0}, 0, 1},
    {"water trace ending in air is cancelled", {256, -256, -64}, {256, -256, 64}, kPoint, kPoint, MOVE_WATER, 0,
     0, 0, 0, {256, -256, -64}, {0, 0, 0}, 1, 1},
};

// Stops follow from the face and the hull's reach. The first step's face is at y -256, so the
// player, reaching 16 ahead, stops at -272 - 1/32. At z 41 its feet are at 17, over the 16-high
// step, and it goes on to the second face at y -224, stopping at -240 - 1/32. The ledge is cleared
// from z 96 + 24 = 120 up, hence the case at 121.
TEST_F(FeaturesTest, WorldTraces)
{
    for (const WorldCase& c : kWorldCases) {
        SCOPED_TRACE(c.name);
        // The flag picks the hull for the tiny box. Both hulls start at the box's own min corner,
        // 4 behind its origin: with the flag the hull is 16 wide and reaches 12 ahead, stopping at
        // -268; without it the hull is 32 wide, reaches 28 ahead and stops at -284.
        sv.edicts->v.spawnflags = static_cast<float>(c.spawnflags);
        trace_t t = SV_Move(c.start, c.mins, c.maxs, c.end, c.type, nullptr);
        EXPECT_EQ(t.allsolid, c.allsolid);
        EXPECT_EQ(t.startsolid, c.startsolid);
        EXPECT_EQ(t.inopen, c.inopen);
        EXPECT_EQ(t.inwater, c.inwater);
        if (c.fraction != NA) {
            EXPECT_NEAR(t.fraction, c.fraction, 1e-6);
        } else {
            EXPECT_LT(t.fraction, 1);
        }
        for (int i = 0; i < 3; i++) {
            if (c.endpos[i] != NA) {
                EXPECT_NEAR(t.endpos[i], c.endpos[i], 2e-3) << "endpos " << i;
            }
            EXPECT_NEAR(t.plane.normal[i], c.normal[i], 1e-6) << "normal " << i;
        }
        // A trace that starts in solid but reaches its end has fraction 1 and still names the
        // world as what it hit; only a trace that met nothing leaves ent null. A cancelled water
        // trace, with fraction 0, names the world too.
        bool hit = t.fraction < 1 || t.startsolid;
        EXPECT_EQ(t.ent, hit ? sv.edicts : nullptr);
    }
}

TEST_F(FeaturesTest, SlopesStopOneThirtySecondAlongTheirNormal)
{
    struct {
        const char* name;
        vec3_t start, end;
        vec3_t normal;
    } cases[] = {
        {"ramp", {0, 384, 200}, {0, 384, 0}, {0, -1, 2}},
        {"45-degree wall", {256, 384, 64}, {500, 384, 64}, {-1, -1, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vec3_t n;
        VectorCopy(c.normal, n);
        // The table gives directions of any length, while the trace's plane has a unit normal.
        VectorNormalize(n);
        trace_t t = SV_Move(c.start, kPoint, kPoint, c.end, MOVE_NORMAL, nullptr);
        ASSERT_LT(t.fraction, 1);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(t.plane.normal[i], n[i], 1e-4);
        // Measures the gap along the normal rather than along the path; on a slope the path falls
        // short by more than 1/32.
        EXPECT_NEAR(DotProduct(t.endpos, t.plane.normal) - t.plane.dist, kEps, 1e-3);
    }
    // the player's box meets the 45-degree wall with its corner: 16 + 16 earlier on x
    const vec3_t start = {256, 384, 64}, end = {500, 384, 64};
    trace_t t = SV_Move(start, kPlayerMins, kPlayerMaxs, end, MOVE_NORMAL, nullptr);
    // On this wall the sum x + y grows by the square root of 2 for each unit along the normal, so
    // the gap of 1/32 takes that much more off the sum.
    EXPECT_NEAR(t.endpos[0] + t.endpos[1], 768 - 32 - kEps * std::sqrt(2.0), 0.05);
}

// The mover chooses the world's hull too: an explicit hull number, and the
// monster placement by origin.
TEST_F(FeaturesTest, MoverChoosesTheWorldHull)
{
    edict_t* mover = Spawn();
    const vec3_t thin_mins = {-10, -10, -24}, thin_maxs = {10, 10, 40};
    struct {
        const char* name;
        const float* mins;
        const float* maxs;
        float z;
        float hull;
        int flags;
        float stop_y;  // where the origin stops in front of the first step
    } cases[] = {
        {"point", kPoint, kPoint, 2, 0, 0, -256 - kEps},
        {"point in hull 2 (explicit 3): the 48-unit box from its min corner", kPoint, kPoint, 2, 3, 0, -304 - kEps},
        {"thin box in hull 1 from its min corner", thin_mins, thin_maxs, 32, 0, 0, -278 - kEps},
        {"thin monster centred in hull 1", thin_mins, thin_maxs, 32, 0, FLAG_MONSTER, -272 - kEps},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A hull field of 0 leaves the choice to the box's size; other values are one above the
        // hull number, so 3 means hull 2. That hull is 48 wide and starts at the point itself, so
        // it reaches 48 ahead and stops at -256 - 48 = -304.
        mover->v.hull = c.hull;
        // The thin box is 20 wide but traced with the 32-wide hull 1. Placed by its min corner the
        // hull reaches 22 ahead (-278); for a monster it is centred on the origin and reaches 16
        // (-272).
        mover->v.flags = static_cast<float>(c.flags);
        const vec3_t start = {-384, -320, c.z}, end = {-384, -200, c.z};
        trace_t t = SV_Move(start, c.mins, c.maxs, end, MOVE_NORMAL, mover);
        EXPECT_NEAR(t.endpos[1], c.stop_y, 2e-3);
        // The hull's shift must be taken out of the end position again, or the height would change
        // along the way.
        EXPECT_NEAR(t.endpos[2], c.z, 2e-3);
    }
}

// The pool's water ends at z -16, so -8 is air inside the pool. A point exactly on the floor plane
// at z 0 counts as in front of it, thus empty.
TEST_F(FeaturesTest, PointContentsReportsWaterAndSolid)
{
    const struct {
        vec3_t p;
        int contents;
    } cases[] = {{{0, 0, 64}, CONTENTS_EMPTY}, {{0, 0, -64}, CONTENTS_SOLID}, {{256, -256, -64}, CONTENTS_WATER},
                 {{256, -256, -8}, CONTENTS_EMPTY}, {{0, 0, 0}, CONTENTS_EMPTY}};
    for (auto& c : cases)
        EXPECT_EQ(SV_PointContents(c.p), c.contents) << c.p[0] << " " << c.p[1] << " " << c.p[2];
}

// Loads no map of its own, since its test builds one.
struct ContentsTest : WorldTest {};

TEST_F(ContentsTest, LiquidValuesBelowMinusEightCountAsWater)
{
    kit::MapDesc d = kit::map_room();
    const int values[] = {CONTENTS_SLIME, CONTENTS_LAVA, CONTENTS_SKY, -8, -9, -10, -14, -15};
    for (int i = 0; i < 8; i++) {
        // The brushes are 32 wide and 56 apart, so each sample at a brush's middle lies in exactly
        // one liquid.
        double x = -224 + 56 * i;
        d.brushes.push_back(kit::box({x, -32, 0}, {x + 32, 32, 32}, "*liquid", values[i]));
    }
    LoadMap(d);
    StartLevel();
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(values[i]);
        float x = -224 + 56 * i + 16;
        const vec3_t p = {x, 0, 16}, above = {x, 0, 64};
        // The raw hull check returns the stored value; only SV_PointContents folds the values from
        // -9 to -14 into water. The list goes one past each end of that range, with -8 and -15.
        EXPECT_EQ(SV_HullPointContents(&sv.worldmodel->hulls[0], 0, p), values[i]);
        bool water = values[i] <= -9 && values[i] >= -14;
        EXPECT_EQ(SV_PointContents(p), water ? CONTENTS_WATER : values[i]);
        // a water trace is kept only where it ends in water
        const vec3_t q = {x, 4, 16};
        trace_t t = SV_Move(above, kPoint, kPoint, q, MOVE_WATER, nullptr);
        EXPECT_EQ(t.fraction, water ? 1.0f : 0.0f);
        // inwater is set by each of these contents, sky included, so it does not tell that the
        // trace ended in water; the fraction does.
        EXPECT_EQ(t.inwater, 1);
    }
}

// ---- entities ----------------------------------------------------------------------

struct RoomTest : WorldTest {
    void SetUp() override
    {
        WorldTest::SetUp();
        LoadMap(kit::map_room());
        StartLevel();
    }
};

TEST_F(RoomTest, BoxEntityStopsTheMoverOneThirtySecondShort)
{
    edict_t* box = SpawnBox(100, 0, 64, 16);
    const vec3_t start = {0, 0, 64}, end = {200, 0, 64};
    trace_t t = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, box);
    EXPECT_NEAR(t.endpos[0], 84 - kEps, 1e-4);
    EXPECT_EQ(t.plane.normal[0], -1);
    const vec3_t m = {-8, -8, -8}, p = {8, 8, 8};
    // Entity boxes are met at the mover's exact size, with no world hull standing in: the face at
    // 84 less 8 gives 76.
    t = SV_Move(start, m, p, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, box);
    EXPECT_NEAR(t.endpos[0], 76 - kEps, 1e-4);
}

// The pass entity decides the rule for zero-size targets, not the box being traced: the same
// 8-unit box misses the point entity with the missile as mover and hits it with none. A missile
// trace grows by 15 on each side against monsters only, so at y 120 it reaches down to 105 and
// meets the monster, whose side is at 116. The plain box, with its side at y 16, is still missed
// from y 20.
TEST_F(RoomTest, TraceTypesAndSkips)
{
    edict_t* box = SpawnBox(100, 0, 64, 16);
    edict_t* monster = SpawnBox(100, 100, 64, 16, SOLID_BOX, FLAG_MONSTER);
    edict_t* missile = SpawnBox(0, -100, 64, 2);
    edict_t* point = SpawnBox(150, 0, 64, 0);  // zero size
    edict_t* ghost = SpawnBox(50, 0, 64, 16);
    ghost->v.solid = SOLID_NONE;  // changed without a relink: skipped

    struct {
        const char* name;
        vec3_t start, end;
        float half;  // of the moving box
        int type;
        edict_t* pass;
        bool missile_owned_by_box;
        bool box_owned_by_missile;
        edict_t* hit;
    } cases[] = {
        {"normal meets the box", {0, 0, 64}, {200, 0, 64}, 0, MOVE_NORMAL, nullptr, false, false, box},
        {"no monsters skips boxes", {0, 0, 64}, {200, 0, 64}, 0, MOVE_NOMONSTERS, nullptr, false, false, nullptr},
        {"phase skips boxes", {0, 0, 64}, {200, 0, 64}, 0, MOVE_PHASE, nullptr, false, false, nullptr},
        {"the mover itself is skipped", {80, 0, 64}, {120, 0, 64}, 0, MOVE_NORMAL, box, false, false, nullptr},
        {"a sized mover meets the box", {0, 0, 64}, {140, 0, 64}, 0, MOVE_NORMAL, missile, false, false, box},
        {"own missile skipped", {0, 0, 64}, {140, 0, 64}, 0, MOVE_NORMAL, missile, false, true, nullptr},
        {"owner skipped", {0, 0, 64}, {140, 0, 64}, 0, MOVE_NORMAL, missile, true, false, nullptr},
        {"zero-size entities are not met by sized movers", {130, 0, 64}, {200, 0, 64}, 8, MOVE_NORMAL, missile,
         false, false, nullptr},
        {"but by movers without a size", {130, 0, 64}, {200, 0, 64}, 8, MOVE_NORMAL, nullptr, false, false, point},
        {"missile meets monsters with a 30-unit cube", {0, 120, 64}, {200, 120, 64}, 0, MOVE_MISSILE, nullptr, false,
         false, monster},
        {"normal point passes beside the monster", {0, 120, 64}, {200, 120, 64}, 0, MOVE_NORMAL, nullptr, false,
         false, nullptr},
        {"missile cube is for monsters only", {0, 20, 64}, {200, 20, 64}, 0, MOVE_MISSILE, nullptr, false, false,
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Owners are stored as program references, and 0 is the world, which here means no owner.
        // The skip works both ways: a mover passes through its owner and through what it owns.
        // Both fields are written on each pass so no ownership carries over.
        missile->v.owner = c.missile_owned_by_box ? EDICT_TO_PROG(box) : 0;
        box->v.owner = c.box_owned_by_missile ? EDICT_TO_PROG(missile) : 0;
        const vec3_t mins = {-c.half, -c.half, -c.half}, maxs = {c.half, c.half, c.half};
        trace_t t = SV_Move(c.start, mins, maxs, c.end, c.type, c.pass);
        EXPECT_EQ(t.ent, c.hit) << (t.ent ? Num(t.ent) : -1);
        if (c.hit == monster) {
            // The monster's near face is at x 84, and the grown missile stops 15 before it.
            EXPECT_NEAR(t.endpos[0], 100 - 16 - 15 - kEps, 1e-4);
        }
    }
}

TEST_F(RoomTest, StartsolidFromTheWorldIsKeptWhenAnEntityIsHit)
{
    edict_t* box = SpawnBox(100, 0, 32, 16);
    // The line starts 4 below the floor and climbs 64 over 200 units. At x 84 it is at about z
    // 22.9, within the box's 16 to 48, so it meets the box's near face after leaving the solid.
    const vec3_t start = {0, 0, -4}, end = {200, 0, 60};
    trace_t t = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, box);
    EXPECT_EQ(t.startsolid, 1);
    EXPECT_EQ(t.allsolid, 0);
    // wholly in the world's solid: entities are not even looked at
    edict_t* buried = SpawnBox(0, 0, -8, 16);
    const vec3_t a = {-8, 0, -8}, b = {8, 0, -8};
    t = SV_Move(a, kPoint, kPoint, b, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.allsolid, 1);
    EXPECT_EQ(t.ent, sv.edicts);
    (void)buried;
}

// The box reaches 8 each way: at x 90 it overlaps the obstacle, which starts at 84, and at z 4 its
// bottom is below the floor. The result only says that the place is blocked; even the spawned box
// is answered with the world entity.
TEST_F(RoomTest, TestEntityPositionAnswersTheWorldForAnyBlocker)
{
    SpawnBox(100, 0, 64, 16);
    edict_t* e = Spawn();
    Set(e->v.mins, -8, -8, -8);
    Set(e->v.maxs, 8, 8, 8);
    Set(e->v.size, 16, 16, 16);
    e->v.solid = SOLID_BOX;
    struct {
        vec3_t origin;
        bool blocked;
    } cases[] = {{{0, 0, 64}, false}, {{90, 0, 64}, true}, {{0, 0, 4}, true}, {{0, 0, 9}, false}};
    for (auto& c : cases) {
        VectorCopy(c.origin, e->v.origin);
        EXPECT_EQ(SV_TestEntityPosition(e), c.blocked ? sv.edicts : nullptr) << c.origin[0] << " " << c.origin[2];
    }
}

TEST_F(RoomTest, FatalEntityErrors)
{
    kit::ProgsBuilder b;
    kit::Func f = b.Function("main");
    b.Begin(f);
    b.End();
    // The classname must be a string of the running programs, because the error text reads it back
    // from there.
    int name = b.String("trigger_once");
    StartLevel(b);
    const vec3_t start = {0, 0, 64}, end = {200, 0, 64};
    edict_t* e = SpawnBox(100, 0, 64, 16);
    e->v.classname = name;
    e->v.solid = SOLID_TRIGGER;  // changed without a relink
    EXPECT_EQ(SysErrorOf([&] { SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nullptr); }),
              "Trigger in clipping list (trigger_once)");

    e->v.solid = SOLID_BSP;
    // The movetype is judged before the model, so this error comes even though no model index has
    // been set yet.
    e->v.movetype = MOVETYPE_NONE;
    EXPECT_EQ(SysErrorOf([&] { SV_ClipMoveToEntity(e, start, kPoint, kPoint, end, nullptr); }),
              "SOLID_BSP without MOVETYPE_PUSH");
    e->v.movetype = MOVETYPE_PUSH;
    // NaN is false in every ordering comparison, so a check that only rejects values below or
    // above the limits would let it through.
    for (float index : {0.0f, 3.0f, -1.0f, 512.0f, 1e9f, NAN}) {
        e->v.modelindex = index;
        EXPECT_EQ(SysErrorOf([&] { SV_ClipMoveToEntity(e, start, kPoint, kPoint, end, nullptr); }),
                  "SOLID_BSP with a non bsp model")
            << index;
    }
}

// ---- brush entities -----------------------------------------------------------------

struct DoorTest : WorldTest {
    edict_t* door = nullptr;
    void SetUp() override
    {
        WorldTest::SetUp();
        LoadMap(kit::map_tworooms());  // door "*1": x -8..8, y -64..64, z 0..128
        StartLevel();
    }
};

TEST_F(DoorTest, HullChoiceAndOffset)
{
    door = SpawnBrush(1);
    Set(door->v.origin, 5, 6, 7);
    // Index 1 holds the world itself, so the door's model "*1" is at 2.
    model_t* m = sv.models[2];
    edict_t* chooser = Spawn();
    struct {
        const char* name;
        vec3_t mins, maxs;
        float hull;
        int spawnflags;
        int flags;
        int want;
        vec3_t offset;  // before the origin
    } cases[] = {
        {"point", {0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, {0, 0, 0}},
        {"under 3 wide", {-1, -1, -1}, {1, 1, 1}, 0, 0, 0, 0, {1, 1, 1}},
        {"8 wide without the flag: by height", {-4, -4, -4}, {4, 4, 4}, 0, 0, 0, 3, {-12, -12, -8}},
        {"8 wide with the flag", {-4, -4, -4}, {4, 4, 4}, 0, 1, 0, 4, {-4, -4, -4}},
        {"player", {-16, -16, -24}, {16, 16, 32}, 0, 0, 0, 1, {0, 0, 0}},
        {"28 high", {-16, -16, -12}, {16, 16, 16}, 0, 0, 0, 3, {0, 0, 0}},
        {"over 32 wide", {-17, -17, -17}, {17, 17, 17}, 0, 0, 0, 5, {-31, -31, -33}},
        {"explicit hull 3 is hull 2", {-16, -16, -24}, {16, 16, 32}, 3, 0, 0, 2, {-8, -8, 4}},
        {"explicit hull 1 is the point hull", {-16, -16, -24}, {16, 16, 32}, 1, 0, 0, 0, {16, 16, 24}},
        {"explicit 0.5 is hull (int)(0.5 - 1), the point hull", {-16, -16, -24}, {16, 16, 32}, 0.5f, 0, 0, 0,
         {16, 16, 24}},
        {"explicit 6.5 is hull 5", {-16, -16, -24}, {16, 16, 32}, 6.5f, 0, 0, 5, {-32, -32, -26}},
        {"explicit 7 is not built: size rule", {-16, -16, -24}, {16, 16, 32}, 7, 0, 0, 1, {0, 0, 0}},
        {"explicit -1: size rule", {-16, -16, -24}, {16, 16, 32}, -1, 0, 0, 1, {0, 0, 0}},
        {"explicit NaN: size rule", {-16, -16, -24}, {16, 16, 32}, NAN, 0, 0, 1, {0, 0, 0}},
        {"not a monster", {-10, -10, -24}, {10, 10, 40}, 0, 0, 0, 1, {-6, -6, 0}},
        {"monster: placed by its origin", {-10, -10, -24}, {10, 10, 40}, 0, 0, FLAG_MONSTER, 1, {0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        chooser->v.hull = c.hull;
        // The monster flag is read from the chooser, the tiny-box flag from the world entity; the
        // door has no say in either.
        chooser->v.flags = static_cast<float>(c.flags);
        sv.edicts->v.spawnflags = static_cast<float>(c.spawnflags);
        vec3_t offset;
        hull_t* h = SV_HullForEntity(door, c.mins, c.maxs, offset, chooser);
        // The difference of the two pointers is the hull's number within the model.
        EXPECT_EQ(h - m->hulls, c.want);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(offset[i], c.offset[i] + door->v.origin[i]) << i;
    }
}

TEST_F(DoorTest, RotationAboveOneDegree)
{
    door = SpawnBrush(1);
    const vec3_t start = {-40, 40, 64}, end = {40, 40, 64};
    trace_t straight = SV_ClipMoveToEntity(door, start, kPoint, kPoint, end, nullptr);
    EXPECT_NEAR(straight.endpos[0], -8 - kEps, 1e-4);
    EXPECT_EQ(straight.ent, door);

    door->v.angles[1] = 1;  // not above 1: traced unrotated
    trace_t one = SV_ClipMoveToEntity(door, start, kPoint, kPoint, end, nullptr);
    EXPECT_EQ(one.fraction, straight.fraction);
    EXPECT_TRUE(VectorCompare(one.endpos, straight.endpos));

    door->v.angles[1] = 1.5f;
    trace_t turned = SV_ClipMoveToEntity(door, start, kPoint, kPoint, end, nullptr);
    // At y 40 the slight turn moves the near face from x -8 to about -9.05, so the hit comes
    // earlier. An angle of exactly 1 gave the unturned result.
    EXPECT_LT(turned.fraction, straight.fraction);

    // a quarter turn lays the door across the corridor
    door->v.angles[1] = 90;
    // SV_Move finds entities by their linked bounds. Turned by 90 degrees the door spans x -64 to
    // 64 and y -8 to 8, so with the old bounds the trace at x 40 would miss it. The direct calls
    // above name the door and need no relink.
    SV_LinkEdict(door, 0);
    trace_t across = SV_Move(start, kPoint, kPoint, end, MOVE_NORMAL, nullptr);
    EXPECT_EQ(across.fraction, 1);
    const vec3_t s2 = {40, -40, 64}, e2 = {40, 40, 64};
    trace_t t = SV_Move(s2, kPoint, kPoint, e2, MOVE_NORMAL, nullptr);
    EXPECT_EQ(t.ent, door);
    EXPECT_NEAR(t.endpos[0], 40, 1e-3);
    EXPECT_NEAR(t.endpos[1], -8 - kEps, 1e-3);
    EXPECT_NEAR(t.plane.normal[0], 0, 1e-5);
    // The trace runs in the door's own frame, where the face hit looks along x; end point and
    // normal have to be turned back, giving -y here.
    EXPECT_NEAR(t.plane.normal[1], -1, 1e-5);
}

// The box at x -60 lies right in the path but is skipped by this trace type, so the first hit is
// the door's face at -8.
TEST_F(DoorTest, NoMonstersStillMeetsBrushEntities)
{
    door = SpawnBrush(1);
    SpawnBox(-60, 0, 64, 8);
    const vec3_t start = {-100, 0, 64}, end = {100, 0, 64};
    trace_t t = SV_Move(start, kPoint, kPoint, end, MOVE_NOMONSTERS, nullptr);
    EXPECT_EQ(t.ent, door);
    EXPECT_NEAR(t.endpos[0], -8 - kEps, 1e-4);
}

} // namespace
} // namespace world_test
