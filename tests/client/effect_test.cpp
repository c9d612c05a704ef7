// Client effects: each type's start (record words, entities, models and
// looks), the end message, the entity pool, and the per-frame advance.
#include <cmath>
#include <cstring>
#include <limits>

#include "client_fixture.h"
#include "kit/effect_models.h"
#include "core/mathlib.h"
#include "models/model.h"
#include "render/render.h"

namespace {

using kit::SvcBuilder;

class EffectTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Math_InitSineTable();
        Connect();
        StartLevel();
        cl.time = cl.oldtime = 20;
    }

    static kit::Effect Make(int type, int slot = 1)
    {
        kit::Effect e;
        e.type = type;
        e.slot = slot;
        e.w[2] = 16, e.w[3] = 32, e.w[4] = 48;
        return e;
    }

    static std::string Start(const kit::Effect& e) { return Outcome(SvcBuilder().start_effect(e)); }

    // One client frame of ft seconds; returns how many effect entities were listed.
    static int Update(double ft)
    {
        cl.oldtime = cl.time;
        cl.time += ft;
        cl_numvisedicts = 0;
        CL_UpdateEffects();
        return cl_numvisedicts;
    }

    static const entity_t& Ent(int slot, int word) { return EffectEntities[cl.Effects[slot].i(word)]; }

    static int UsedEntries()
    {
        int n = 0;
        for (int u : EntityUsed)
            n += u;
        return n;
    }
};

// The single-entity sprites and models: model, looks and entity word by type.
TEST_F(EffectTest, SingleEntityTypes)
{
    struct Case {
        int type;
        const char* model;
        int drawflags;
        int abslight;
    };
    const std::vector<Case> cases = {
        {4, "models/whtsmk1.spr", 0x80, 0},   {5, "models/bspark.spr", 0, 0},      {6, "models/spark.spr", 0, 0},
        {7, "models/fcircle.spr", 0, 0},      {8, "models/xplod29.spr", 0, 0},     {9, "models/sm_white.spr", 0, 0},
        {10, "models/gryspt.spr", 0x80, 0},   {11, "models/yr_flsh.spr", 0x80, 0}, {12, "models/bluflash.spr", 0x80, 0},
        {13, "models/sm_blue.spr", 0x80, 0},  {14, "models/redspt.spr", 0x80, 0},  {15, "models/sm_expld.spr", 0, 0},
        {16, "models/bg_expld.spr", 0, 0},    {17, "models/fl_expld.spr", 0, 0},   {19, "models/xpspblue.spr", 0, 0},
        {20, "models/grnsmk1.spr", 0x80, 0},  {21, "models/grysmk1.spr", 0x80, 0}, {22, "models/redsmk1.spr", 0x80, 0},
        {23, "models/whtsmk1.spr", 0x80, 0},  {24, "models/rspark.spr", 0, 0},     {25, "models/gspark.spr", 0, 0},
        {26, "models/telesmk1.spr", 0x80, 0}, {27, "models/telesmk2.spr", 0x80, 0}, {28, "models/icehit.spr", 0, 0},
        {29, "models/medhit.spr", 0, 0},      {30, "models/mezzoref.spr", 0, 0},   {31, "models/flrexpl2.spr", 0, 0},
        {32, "models/xbowexpl.spr", 0, 0},    {33, "models/gen_expl.spr", 0, 0},   {34, "models/mm_expld.spr", 0, 0},
        {35, "models/ghost.spr", 0x87, 0},    {36, "models/bonexpld.spr", 0, 0},   {37, "models/rcloud.spr", 0, 0},
        {40, "models/boneshot.mdl", 0, 0},    {41, "models/boneshrd.mdl", 0, 0},   {42, "models/flamestr.spr", 0x87, 1},
        {45, "models/xplsn_1.spr", 0, 0},     {46, "models/muzzle1.spr", 0x87, 0}, {47, "models/axplsn_2.spr", 0, 0},
        {48, "models/firewal1.spr", 0, 0},    {49, "models/firewal5.spr", 0, 0},   {50, "models/firewal4.spr", 0, 0},
        {51, "models/Bluexp3.spr", 0, 0},     {52, "models/axplsn_1.spr", 0, 0},   {53, "models/axplsn_5.spr", 7, 1},
        {54, "models/fboom.spr", 0, 0},       {56, "models/pow.spr", 0, 0},        {57, "models/spark.spr", 0, 0},
        {58, "models/vorpshok.mdl", 3, 0},    {59, "models/firewal1.spr", 0, 0},   {60, "models/firewal2.spr", 0x80, 0},
        {61, "models/biggy.spr", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CL_ClearEffects();
        kit::Effect e = Make(c.type, 9);
        e.w[5] = 1, e.w[6] = 2, e.w[7] = 3;  // moving: displacement; 40/41: origin
        e.w[10] = 0.1f;
        e.w[11] = 2;                         // first frame (42, 62)
        ASSERT_EQ(Start(e), "");
        const effect_t& r = cl.Effects[9];
        EXPECT_EQ(r.i(0), c.type);
        const int word = (c.type >= 10 && c.type <= 14) ? 5 : (c.type == 40 || c.type == 41) ? 14 : 8;
        EXPECT_EQ(r.i(word), 0);
        EXPECT_EQ(EffectEntityCount, 1);
        const entity_t& ent = Ent(9, word);
        EXPECT_STREQ(ent.model->name, c.model);
        EXPECT_EQ(ent.drawflags, c.drawflags);
        EXPECT_EQ(ent.abslight, c.abslight);
        EXPECT_EQ(ent.origin[0], c.type == 40 || c.type == 41 ? 1 : 16);
        EXPECT_EQ(ent.frame, c.type == 42 ? 2 : 0);
        EXPECT_EQ(ent.scale, c.type == 58 ? 255 : 0);
        EXPECT_EQ(ent.angles[2], c.type == 58 ? 90 : 0);
    }
    // 62 picks one of three fire walls and starts at word 11's frame, which
    // protocol 18 does not send.
    for (int protocol : {19, 18}) {
        CL_ClearEffects();
        cl_protocol = protocol;
        kit::Effect e = Make(62, 3);
        e.protocol = protocol;
        e.w[11] = 4;
        ASSERT_EQ(Start(e), "");
        const std::string name = Ent(3, 8).model->name;
        EXPECT_EQ(name.rfind("models/firewal", 0), 0u) << name;
        EXPECT_EQ(Ent(3, 8).frame, protocol == 18 ? 0 : 4);
    }
    cl_protocol = 19;
    EXPECT_EQ(Start(Make(63)), "fatal: CL_ParseEffect: bad type");
    EXPECT_EQ(Start(Make(0)), "fatal: CL_ParseEffect: bad type");
}

// The entity-less kinds keep their words; the fountain derives its axes.
TEST_F(EffectTest, RecordTypes)
{
    kit::Effect e = Make(2);
    e.w[5] = 0, e.w[6] = 90, e.w[7] = 0;
    e.w[20] = 7, e.w[21] = 12;
    ASSERT_EQ(Start(e), "");
    const effect_t& f = cl.Effects[1];
    EXPECT_NEAR(f.f(12), 1, 1e-6);   // forward of yaw 90 is +y
    EXPECT_NEAR(f.f(17), 1, 1e-6);   // right is +x
    EXPECT_NEAR(f.f(18), 0, 1e-6);
    EXPECT_NEAR(f.f(16), 1, 1e-6);   // up is +z
    EXPECT_EQ(f.i(20), 7);
    EXPECT_EQ(f.i(21), 12);
    for (int type : {1, 3, 18, 43, 44}) {
        EXPECT_EQ(Start(Make(type, type)), "");
        EXPECT_EQ(cl.Effects[type].i(0), type);
    }
    EXPECT_EQ(EffectEntityCount, 0);

    // Teleporter model: skin from the extra float, scale 100.
    e = Make(39, 4);
    e.w[18] = 5, e.w[71] = 2;
    ASSERT_EQ(Start(e), "");
    EXPECT_STREQ(Ent(4, 2).model->name, "models/teleport.mdl");
    EXPECT_EQ(Ent(4, 2).drawflags, 0x88);
    EXPECT_EQ(Ent(4, 2).scale, 100);
    EXPECT_EQ(Ent(4, 2).skinnum, 2);
    EXPECT_EQ(Ent(4, 2).origin[0], 5);
    EXPECT_FLOAT_EQ(cl.Effects[4].f(70), 0.05f);

    // Smoke ring: eight puffs going out at 45 degree steps, 10 units a second.
    e = Make(38, 6);
    e.w[18] = 8;
    ASSERT_EQ(Start(e), "");
    const effect_t& ring = cl.Effects[6];
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(ring.i(2 + k), 1 + k);
        EXPECT_NEAR(ring.f(21 + 3 * k), 10 * std::cos(k * M_PI / 4), 0.1) << k;
        EXPECT_NEAR(ring.f(22 + 3 * k), 10 * std::sin(k * M_PI / 4), 0.1) << k;
        EXPECT_EQ(EffectEntities[ring.i(2 + k)].drawflags, 0x80);
    }
    EXPECT_EQ(EffectEntityCount, 9);
}

TEST_F(EffectTest, DebrisChunks)
{
    struct Case {
        int material;
        int count;
        int chunks;
        float base_scale;
        const char* family;  // every chunk's model name starts so
        int skin;
    };
    for (const Case& c : std::vector<Case>{{2, 20, 16, 80, "models/splnter", 0},
                                           {9, 4, 4, 40, "models/schunk", 1},
                                           {5, 2, 2, 35, "models/schunk", 0},
                                           {18, 3, 3, 37.5f, "models/shard.mdl", 0},
                                           {16, 5, 5, 42.5f, "models/shard", 3},
                                           {22, 1, 1, 32.5f, "models/tempmetr.mdl", 0}}) {
        SCOPED_TRACE(c.material);
        CL_ClearEffects();
        kit::Effect e = Make(55, 7);
        e.w[75] = 1, e.w[76] = 2, e.w[77] = 100;
        e.w[78] = static_cast<float>(c.material);
        e.w[79] = 0, e.w[80] = 0, e.w[81] = 100;
        e.w[82] = static_cast<float>(c.count);
        ASSERT_EQ(Start(e), "");
        const effect_t& r = cl.Effects[7];
        EXPECT_EQ(r.i(82), c.chunks);
        EXPECT_EQ(r.f(83), 4.0f);
        EXPECT_EQ(r.f(84), c.base_scale);
        EXPECT_EQ(EffectEntityCount, c.chunks);
        for (int i = 0; i < c.chunks; i++) {
            const entity_t& ent = Ent(7, 2 + i);
            EXPECT_EQ(std::string(ent.model->name).rfind(c.family, 0), 0u) << ent.model->name;
            EXPECT_EQ(ent.skinnum, c.skin);
            EXPECT_GE(ent.scale, static_cast<int>(c.base_scale));
            EXPECT_LT(ent.scale, c.base_scale + 40);
            EXPECT_EQ(ent.origin[2], 100);
            EXPECT_GE(r.f(20 + 3 * i), 80 - 70);
            EXPECT_LT(r.f(20 + 3 * i), 110 + 70);
            if (c.material == 18) {
                EXPECT_EQ(ent.drawflags, 0x87);
                EXPECT_LT(ent.frame, 2);
            }
        }
        for (int w = 66; w <= 74; w++) {
            EXPECT_GE(r.f(w), -425);
            EXPECT_LT(r.f(w), 425);
        }
    }
}

// A start on a busy slot frees the old entity first; the end message frees it
// too; ending a free slot changes nothing.
TEST_F(EffectTest, SlotsAndThePool)
{
    ASSERT_EQ(Start(Make(8, 5)), "");
    ASSERT_EQ(Start(Make(8, 6)), "");
    EXPECT_EQ(EffectEntityCount, 2);
    ASSERT_EQ(Start(Make(16, 5)), "");
    EXPECT_EQ(EffectEntityCount, 2);
    EXPECT_EQ(cl.Effects[5].i(8), 0);  // the freed index is taken again
    EXPECT_STREQ(Ent(5, 8).model->name, "models/bg_expld.spr");
    Parse(SvcBuilder().end_effect(5));
    EXPECT_EQ(cl.Effects[5].i(0), 0);
    EXPECT_EQ(EffectEntityCount, 1);
    Parse(SvcBuilder().end_effect(5).end_effect(200));
    EXPECT_EQ(EffectEntityCount, 1);
    EXPECT_EQ(UsedEntries(), 1);

    // All 256 entities in use: a sprite is dropped, the smoke ring and the
    // teleporter run without theirs.
    CL_ClearEffects();
    for (int& u : EntityUsed)
        u = 1;
    EffectEntityCount = CL_MAX_EFFECT_ENTITIES;
    ASSERT_EQ(Start(Make(16, 1)), "");
    EXPECT_EQ(cl.Effects[1].i(0), 0);
    ASSERT_EQ(Start(Make(38, 2)), "");
    EXPECT_EQ(cl.Effects[2].i(0), 38);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(cl.Effects[2].i(2 + k), -1);
    ASSERT_EQ(Start(Make(39, 3)), "");
    EXPECT_EQ(cl.Effects[3].i(2), -1);
    EXPECT_EQ(Update(0.05), 0);
    Parse(SvcBuilder().end_effect(2).end_effect(3));
    EXPECT_EQ(EffectEntityCount, CL_MAX_EFFECT_ENTITIES);

    // A full visible list gives out no entity either.
    CL_ClearEffects();
    cl_numvisedicts = CL_MAX_VISEDICTS;
    ASSERT_EQ(Start(Make(16, 1)), "");
    EXPECT_EQ(cl.Effects[1].i(0), 0);
    cl_numvisedicts = 0;
}

// How many updates each animation lasts, and what it shows on the way.
TEST_F(EffectTest, Animations)
{
    struct Case {
        int type;
        double ft;
        int updates;  // the update that ends it
    };
    // bspark (5) and xplod29 (8) have 10 frames, gryspt (10) 4, vorpshok (58)
    // 1. Frames of 0.07 s take one step of 0.066667 each (type 8: every other).
    for (const Case& c : std::vector<Case>{{5, 0.07, 10}, {8, 0.07, 20}, {10, 0.07, 6}, {58, 0.05, 25}, {39, 0.07, 6}}) {
        SCOPED_TRACE(c.type);
        CL_ClearEffects();
        ASSERT_EQ(Start(Make(c.type, 2)), "");
        int n = 0;
        std::vector<int> frames;
        while (cl.Effects[2].i(0) && n < 100) {
            n++;
            if (Update(c.ft) && c.type == 10)
                frames.push_back(Ent(2, 5).frame);
        }
        EXPECT_EQ(n, c.updates);
        EXPECT_EQ(EffectEntityCount, 0);
        if (c.type == 10) {
            EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 2, 1}));
        }
    }
}

// A frame with no time advances nothing and lists nothing.
TEST_F(EffectTest, AFrameWithoutTime)
{
    ASSERT_EQ(Start(Make(5, 2)), "");
    Update(0.1);
    const int frame = Ent(2, 8).frame;
    const float timer = cl.Effects[2].f(9);
    EXPECT_EQ(Update(0), 0);
    EXPECT_EQ(Ent(2, 8).frame, frame);
    EXPECT_EQ(cl.Effects[2].f(9), timer);
    // Disconnected: nothing either.
    cls.state = CONN_DISCONNECTED;
    EXPECT_EQ(Update(0.1), 0);
    EXPECT_EQ(Ent(2, 8).frame, frame);
    cls.state = CONN_CONNECTED;
    // A full visible list: advanced, not listed.
    cl.oldtime = cl.time;
    cl.time += 0.1;
    cl_numvisedicts = CL_MAX_VISEDICTS;
    CL_UpdateEffects();
    EXPECT_EQ(cl_numvisedicts, CL_MAX_VISEDICTS);
    EXPECT_GT(Ent(2, 8).frame, frame);
}

// Moving sprites step at their own interval (0.066667 when it is not above 0)
// and move by their displacement per step; server steps that would never end
// or never stop still end in bounded time.
TEST_F(EffectTest, MovingSprites)
{
    kit::Effect e = Make(20, 3);  // grnsmk1: 4 frames
    e.w[5] = 6.6667f, e.w[10] = 0;
    ASSERT_EQ(Start(e), "");
    Update(0.05);
    EXPECT_NEAR(Ent(3, 8).origin[0], 16 + 0.05 / 0.066667 * 6.6667, 1e-3);
    EXPECT_EQ(Ent(3, 8).frame, 0);
    Update(0.05);
    EXPECT_EQ(Ent(3, 8).frame, 1);

    for (float step : {-1.0f, 1e-30f, std::numeric_limits<float>::quiet_NaN(), 0.5f}) {
        SCOPED_TRACE(step);
        CL_ClearEffects();
        e.w[10] = step;
        ASSERT_EQ(Start(e), "");
        int n = 0;
        while (cl.Effects[3].i(0) && n < 1000) {
            n++;
            if (Update(0.05)) {
                EXPECT_TRUE(std::isfinite(Ent(3, 8).origin[0]));
            }
        }
        EXPECT_EQ(n, step == 1e-30f ? 1 : step == 0.5f ? 40 : 6);
    }

    // A first frame far below 0 with a step too small to count down: the
    // frames are used up in the first update, not in billions of steps.
    kit::Effect flame = Make(42, 4);  // flamestr: 10 frames
    flame.w[10] = 1e-30f;
    flame.w[11] = -2e9f;
    ASSERT_EQ(Start(flame), "");
    ASSERT_EQ(Ent(4, 8).frame, -2000000000);
    EXPECT_EQ(Update(0.05), 0);
    EXPECT_EQ(cl.Effects[4].i(0), 0);
    // Below 0 by a few frames, each step still counts.
    flame.w[10] = 0.02f;
    flame.w[11] = -3;
    ASSERT_EQ(Start(flame), "");
    Update(0.05);
    EXPECT_EQ(Ent(4, 8).frame, -1);
}

TEST_F(EffectTest, RiderAndGravitySwirls)
{
    ASSERT_EQ(Start(Make(18, 4)), "");
    int n = 0;
    bool flashed_early = false;
    while (cl.Effects[4].i(0) && n < 1000) {
        n++;
        cl.cshifts[2].percent = 0;
        Update(0.25);
        if (cl.Effects[4].i(0) && cl.Effects[4].i(19) != 7)
            flashed_early |= cl.cshifts[2].percent != 0;
        if (cl.Effects[4].i(19) == 7) {
            EXPECT_EQ(cl.cshifts[2].percent, 256);
            EXPECT_EQ(cl.cshifts[2].destcolor[1], 255);
        }
    }
    EXPECT_FALSE(flashed_early);
    EXPECT_EQ(n, 56);  // 14 seconds

    kit::Effect g = Make(44, 5);
    g.w[21] = static_cast<float>(cl.time + 0.5);
    ASSERT_EQ(Start(g), "");
    Update(0.3);
    EXPECT_EQ(cl.Effects[5].i(0), 44);
    EXPECT_FLOAT_EQ(cl.Effects[5].f(18), 0.6f);
    Update(0.3);
    EXPECT_EQ(cl.Effects[5].i(0), 0);
}

TEST_F(EffectTest, TimedShowersAndSpinners)
{
    kit::Effect rain = Make(1, 1);
    rain.w[15] = 0.2f;
    ASSERT_EQ(Start(rain), "");
    Update(0.15);
    EXPECT_FLOAT_EQ(cl.Effects[1].f(14), 0.15f);
    Update(0.1);
    EXPECT_EQ(cl.Effects[1].f(14), 0);

    kit::Effect snow = Make(43, 2);
    snow.w[8] = 2000, snow.w[11] = 2100;  // far from the view
    ASSERT_EQ(Start(snow), "");
    r_origin[0] = r_origin[1] = 0;
    Update(0.25);
    EXPECT_FLOAT_EQ(cl.Effects[2].f(14), 0.25f);
    r_origin[0] = 1500;
    Update(0.05);
    EXPECT_EQ(cl.Effects[2].f(14), 0);
    r_origin[0] = 0;

    kit::Effect spin = Make(40, 3);
    spin.w[5] = 10, spin.w[8] = 90, spin.w[11] = 100;
    ASSERT_EQ(Start(spin), "");
    EXPECT_EQ(Update(0.5), 1);
    EXPECT_EQ(Ent(3, 14).angles[0], 45);
    EXPECT_EQ(Ent(3, 14).origin[0], 60);
}

// Debris flies, falls, shrinks at the end, and stops where it meets a wall;
// without a world there is no wall.
TEST_F(EffectTest, DebrisFliesAndStopsAtWalls)
{
    kit::Effect e = Make(55, 8);
    e.w[75] = 0, e.w[76] = 0, e.w[77] = 100;
    e.w[78] = 2;
    e.w[81] = 2000;  // straight up into the ceiling at 192
    e.w[82] = 3;
    ASSERT_EQ(Start(e), "");
    const float z0 = Ent(8, 2).origin[2];
    const float vz = cl.Effects[8].f(20);
    EXPECT_EQ(Update(0.02), 3);
    EXPECT_FLOAT_EQ(Ent(8, 2).origin[2], z0 + 0.02f * vz);
    EXPECT_FLOAT_EQ(cl.Effects[8].f(20), vz - 500 * 0.02f);
    const float before = Ent(8, 2).origin[2];
    Update(0.1);  // over the ceiling: back where it was, velocity gone
    EXPECT_EQ(Ent(8, 2).origin[2], before);
    EXPECT_EQ(cl.Effects[8].f(18), 0);
    EXPECT_FLOAT_EQ(cl.Effects[8].f(20), -50);
    int n = 2;
    while (cl.Effects[8].i(0) && n < 1000) {
        n++;
        Update(0.1);
    }
    EXPECT_EQ(n, 41);
    EXPECT_EQ(EffectEntityCount, 0);

    // Effects before any level: no leaf test.
    cl.worldmodel = nullptr;
    ASSERT_EQ(Start(e), "");
    Update(0.02);
    const float z1 = Ent(8, 2).origin[2];
    Update(0.1);
    EXPECT_GT(Ent(8, 2).origin[2], z1);
}

}  // namespace
