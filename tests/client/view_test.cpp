// The view: eye height and bob, angles, damage kick, offsets and their
// bounds, the view model, stair smoothing, the drifts, and bad indexes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "view_fixture.h"

namespace view_test {
namespace {

// Both tables go through the same checks. Comparing pointers shows that the registry finds the
// very variable the module reads, not another one under the same name.
TEST_F(ViewTest, InitEntersTheVariablesCommandsAndIdentityGamma)
{
    for (const ViewVar& v : kViewVars) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Cvar_FindVar(v.name), v.var);
        EXPECT_STREQ(v.var->string, v.def);
        // Compares the masked bit, so a table entry holds either 0 or CVAR_ARCHIVE itself, and
        // other flag bits are ignored.
        EXPECT_EQ(v.var->flags & CVAR_ARCHIVE, v.flags);
    }
    for (const ViewVar& v : kChaseVars) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Cvar_FindVar(v.name), v.var);
        EXPECT_STREQ(v.var->string, v.def);
        EXPECT_EQ(v.var->flags & CVAR_ARCHIVE, 0);
    }
    for (const char* c : {"v_cshift", "bf", "df", "wf", "centerview"})
        EXPECT_TRUE(Cmd_Exists(c)) << c;
    // ASSERT stops at the first wrong entry, so a broken table gives one failure, not up to 256.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(gammatable[i], i);
}

// The eye: entity origin, view height and bob, 1/32 off every plane.
TEST_F(ViewTest, EyeHeightAndBob)
{
    // The time sets the place in the cycle: 12.35 / 0.6 = 20.583, and 0.583 of a turn is 210
    // degrees, whose sine is -0.5. At 1000 u/s the speed term is 20, so the bottom would be 6 - 14
    // = -8, which is cut to -7.
    struct Case {
        const char* name;
        float vx, vy, vz;
        float movetype;
        const char* bobcycle;
        double time;  // cl.time after the frame
        float bob;
    } cases[] = {
        {"standing still", 0, 0, 0, 0, "0.6", 10.3, 0},
        // 320 u/s: speed 6.4, bob = 1.92 + 4.48 sin(cycle), cut at 4
        {"320 at the cycle's start", 320, 0, 0, 0, "0.6", 12.0, 1.92f},  // sin(2 pi) from the table: -0.006
        {"320 rising, cut at 4", 0, 320, 0, 0, "0.6", 12.05, 4},
        {"320 at the top, cut at 4", 320, 0, 0, 0, "0.6", 12.15, 4},
        {"320 falling", 320, 0, 0, 0, "0.6", 12.35, 1.92f - 4.48f * 0.5f},
        {"320 at the bottom", 0, -320, 0, 0, "0.6", 12.45, 1.92f - 4.48f},
        {"vertical speed does not bob", 0, 0, 500, 0, "0.6", 12.15, 0},
        {"1000 at the bottom, cut at -7", 1000, 0, 0, 0, "0.6", 12.45, -7},
        {"flying", 320, 0, 0, 5, "0.6", 12.45, 1},
        {"a cycle of 0 does not bob", 320, 0, 0, 0, "0", 12.15, 0},
        {"a negative cycle does not bob", 320, 0, 0, 0, "-0.6", 12.15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("cl_bobcycle", c.bobcycle);
        Set(Player().origin, 100, -50, 0);
        Set(cl.velocity, c.vx, c.vy, c.vz);
        cl.v.setf(kMovetype, c.movetype);
        // Frame moves the clock on by 0.1 before the view is worked out, so the start is set that
        // much earlier to land on the case's time.
        cl.time = c.time - 0.1;
        Frame(0.1);
        EXPECT_FLOAT_EQ(r_refdef.vieworg[0], 100 + kEps);
        EXPECT_FLOAT_EQ(r_refdef.vieworg[1], -50 + kEps);
        // The tolerance has to cover the sine table: an error of 0.006 times 4.48 is about 0.027
        // units.
        EXPECT_NEAR(r_refdef.vieworg[2], kViewHeight + c.bob + kEps, 0.035);
    }
}

TEST_F(ViewTest, Angles)
{
    // Idle sway at t = 1 with scale 1: roll sin(0.5) * 0.1, pitch sin(1) * 0.3, yaw sin(2) * 0.3.
    const float iroll = std::sin(0.5f) * 0.1f, ipitch = std::sin(1.0f) * 0.3f, iyaw = std::sin(2.0f) * 0.3f;
    // The punch and the roll of 80 when dead show in the view columns and leave the weapon's
    // angles alone. Idle sway does reach the weapon's angles: with ipitch about 0.252 the view
    // pitch is 10.252 and the weapon's is -10.505, one ipitch further than the plain mirror image,
    // while its yaw stays at 30.
    struct Case {
        const char* name;
        float health;
        const char* idlescale;
        float punch[3];
        float view[3];   // r_refdef.viewangles
        float model[3];  // the view model's angles
    } cases[] = {
        {"plain", 100, "0", {0, 0, 0}, {10, 30, 0}, {-10, 30, 0}},
        {"punch, on the eye only", 100, "0", {-2, 1, 0.5f}, {8, 31, 0.5f}, {-10, 30, 0}},
        {"dead", 0, "0", {0, 0, 0}, {10, 30, 80}, {-10, 30, 0}},
        {"dead below 0", -5, "0", {0, 0, 0}, {10, 30, 80}, {-10, 30, 0}},
        {"idle sway, not on the weapon", 100, "1", {0, 0, 0}, {10 + ipitch, 30 + iyaw, iroll},
         {-10 - 2 * ipitch, 30, -iroll}},
        {"dead, then idle sway", 0, "1", {0, 0, 0}, {10 + ipitch, 30 + iyaw, 80 + iroll},
         {-10 - 2 * ipitch, 30, -iroll}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cl.v.setf(kHealth, c.health);
        Cvar_Set("v_idlescale", c.idlescale);
        // Angles, punch and clock are set afresh for each case, so nothing carries over from the
        // frame before.
        Set(cl.viewangles, 10, 30, 0);
        cl.idealpitch = 10;  // no drift
        Set(cl.punchangle, c.punch[0], c.punch[1], c.punch[2]);
        // The frame brings the clock to 1, the time at which iroll, ipitch and iyaw were worked
        // out.
        cl.time = 0.9;
        Frame(0.1);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(r_refdef.viewangles[i], c.view[i], 0.005) << i;
            EXPECT_NEAR(cl.viewent.angles[i], c.model[i], 0.005) << i;
        }
        // the player entity faces the view, its pitch the other way
        EXPECT_EQ(Player().angles[PITCH], -10);
        // Exact in all the cases, so neither punch nor sway gets into the player entity's angles.
        EXPECT_EQ(Player().angles[YAW], 30);
    }
}

TEST_F(ViewTest, DamageCountShiftAndKick)
{
    // The count is half of armour plus blood, but at least 10: 20 and 10 give 15, 0 and 0 give 10.
    // Facing +x, a hit from the front or back kicks the pitch and one from the side kicks the
    // roll, with the sign telling which side. A hit from the player's own origin has no direction,
    // so it colours the screen without a kick.
    struct Case {
        const char* name;
        int armor, blood;
        float from[3];  // the player stands at the origin facing +x
        float count;
        int color[3];
        float roll, pitch;  // the kick per unit of count
    } cases[] = {
        {"nothing still counts 10", 0, 0, {100, 0, 0}, 10, {255, 0, 0}, 0, 1},
        {"blood only", 0, 60, {100, 0, 0}, 30, {255, 0, 0}, 0, 1},
        {"more armour than blood", 20, 10, {0, -100, 0}, 15, {200, 100, 100}, 1, 0},
        {"some armour", 10, 40, {0, 100, 0}, 25, {220, 50, 50}, -1, 0},
        {"from behind", 0, 60, {-50, 0, 0}, 30, {255, 0, 0}, 0, -1},
        {"from the player's own origin", 0, 60, {0, 0, 0}, 30, {255, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The percentage adds up from hit to hit, so it must be cleared for each case to show its
        // own 3 * count.
        cl.cshifts[1] = cshift_t{};
        Damage(c.armor, c.blood, c.from[0], c.from[1], c.from[2]);
        // The whole message has to be read whatever it holds, or the next one would be parsed from
        // the wrong place.
        EXPECT_EQ(msg_readcount, 8);
        EXPECT_FLOAT_EQ(cl.faceanimtime, static_cast<float>(cl.time + 0.2));
        EXPECT_EQ(cl.cshifts[1].percent, static_cast<int>(3 * c.count));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(cl.cshifts[1].destcolor[i], c.color[i]);
        // The factor 0.6 turns the count into degrees: 60 blood from the front is a count of 30
        // and a pitch kick of 18.
        EXPECT_NEAR(v_dmg_roll, c.count * c.roll * 0.6f, 1e-4);
        EXPECT_NEAR(v_dmg_pitch, c.count * c.pitch * 0.6f, 1e-4);
        EXPECT_FLOAT_EQ(v_dmg_time, 0.5f);
    }
    // Hits add up to at most 150.
    Damage(0, 60, 100, 0, 0);
    // The last case left 90 percent behind, so the first of these two hits already reaches the
    // limit (90 + 90 = 180, cut to 150) and the second must not go past it.
    Damage(0, 60, 100, 0, 0);
    EXPECT_EQ(cl.cshifts[1].percent, 150);
}

TEST_F(ViewTest, KickFadesOverTheKickTime)
{
    Damage(0, 0, 100, 0, 0);  // pitch kick 6
    std::vector<float> pitches;
    for (int i = 0; i < 6; i++) {
        Frame(0.1);
        pitches.push_back(r_refdef.viewangles[PITCH]);
    }
    // The count of 10 times 0.6 gives 6. The first frame shows the kick in full, and each 0.1 s of
    // the 0.5 s then takes a fifth of it, 1.2, so the sixth frame has none left.
    const std::vector<float> expected = {6, 4.8f, 3.6f, 2.4f, 1.2f, 0};
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_NEAR(pitches[i], expected[i], 1e-4) << i;
}

TEST_F(ViewTest, OffsetsAndTheirBounds)
{
    // Facing +x: forward +x, right -y, up +z. The player stands at (100, 200, 0).
    struct Case {
        // The expected eye has no kEps on an axis where a bound cuts in: the bounds are measured
        // from the entity's origin and applied after the 1/32 was added. Right 50 would put y near
        // 150, and the bound brings it back to 200 - 14 = 186.
        const char* name;
        const char *x, *y, *z;
        int maxclients;
        float eye[3];
    } cases[] = {
        {"none", "0", "0", "0", 1, {100 + kEps, 200 + kEps, kViewHeight + kEps}},
        {"forward within bounds", "10", "0", "0", 1, {110 + kEps, 200 + kEps, kViewHeight + kEps}},
        {"forward 50, at most 14", "50", "0", "0", 1, {114, 200 + kEps, kViewHeight + kEps}},
        {"right 50, at most 14", "0", "50", "0", 1, {100 + kEps, 186, kViewHeight + kEps}},
        {"up 100, at most 86 above the origin", "0", "0", "100", 1, {100 + kEps, 200 + kEps, 86}},
        {"down 100, not below the origin", "0", "0", "-100", 1, {100 + kEps, 200 + kEps, 0}},
        {"multiplayer sets them back to 0", "50", "50", "100", 2, {100 + kEps, 200 + kEps, kViewHeight + kEps}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("scr_ofsx", c.x);
        Cvar_Set("scr_ofsy", c.y);
        Cvar_Set("scr_ofsz", c.z);
        cl.maxclients = c.maxclients;
        Set(Player().origin, 100, 200, 0);
        Frame();
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(r_refdef.vieworg[i], c.eye[i], 1e-4) << i;
        // In multiplayer the variables themselves are written back to "0", not just passed over
        // for the frame.
        if (c.maxclients > 1) {
            for (const cvar_t* v : {&scr_ofsx, &scr_ofsy, &scr_ofsz})
                EXPECT_STREQ(v->string, "0") << v->name;
        }
    }
}

TEST_F(ViewTest, ViewModelHeightByViewSize)
{
    // The lift is not a steady slope: it peaks at 2 for size 100 and falls off on both sides.
    struct Case {
        const char* viewsize;
        float lift;
    } cases[] = {{"120", 1}, {"110", 1}, {"100", 2}, {"90", 1}, {"80", 0.5f}, {"70", 0}, {"30", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewsize);
        Cvar_Set("viewsize", c.viewsize);
        Set(Player().origin, 100, 200, 0);
        Frame();
        // The weapon sits at the plain origin, without the 1/32 that the eye gets.
        EXPECT_FLOAT_EQ(cl.viewent.origin[0], 100);
        EXPECT_FLOAT_EQ(cl.viewent.origin[1], 200);
        EXPECT_FLOAT_EQ(cl.viewent.origin[2], kViewHeight + c.lift);
    }
    // Flying (bob 1), facing +y: the weapon moves 0.4 forward and 1 up with the bob.
    cl.v.setf(kMovetype, 5);
    Set(cl.viewangles, 0, 90, 0);
    Cvar_Set("viewsize", "100");
    Frame();
    EXPECT_NEAR(cl.viewent.origin[0], 100, 1e-4);
    EXPECT_NEAR(cl.viewent.origin[1], 200.4f, 1e-4);
    // 1 from the bob and 2 from the lift at view size 100.
    EXPECT_NEAR(cl.viewent.origin[2], kViewHeight + 1 + 2, 1e-4);
}

TEST_F(ViewTest, ViewModelModelColormapAndDrawFlags)
{
    // A made-up address that serves as a mark to compare. It must not be dereferenced, so the
    // frame may do no more than copy the pointer.
    model_t* weapon = reinterpret_cast<model_t*>(0x1000);
    cl.model_precache[3] = weapon;
    cl.model_precache[CL_MAX_MODELS - 1] = weapon;
    struct Case {
        const char* name;
        int stat;
        model_t* model;
    } models[] = {
        {"in the table", 3, weapon},   {"the last entry", CL_MAX_MODELS - 1, weapon},
        {"none", 0, nullptr},          {"past the table", CL_MAX_MODELS, nullptr},
        {"far past", 9999, nullptr},   {"negative", -1, nullptr},
    };
    for (const Case& c : models) {
        SCOPED_TRACE(c.name);
        // Stat 2 picks the model and stat 5 the frame. A number outside the table gives a null
        // model, while the frame number is still copied.
        cl.stats[2] = c.stat;
        cl.stats[5] = 7;
        Frame();
        EXPECT_EQ(cl.viewent.model, c.model);
        EXPECT_EQ(cl.viewent.frame, 7);
    }

    EXPECT_EQ(cl.viewent.colormap, colormap);
    // A colorshade other than 0 switches the weapon to the global colormap.
    cl.viewent.colorshade = 5;
    Frame();
    EXPECT_EQ(cl.viewent.colormap, globalcolormap);

    // The low three bits come from the player and the upper five stay the weapon's own. A player
    // value of 2 is passed on, while 3 and 0 both leave 0. So 0xFF with player 2 becomes 0xF8 | 2
    // = 0xFA, and player 0xFA over 0x05 gives 0x02, without the player's upper bits.
    struct Flags {
        int player, before, after;
    } flags[] = {{2, 0xFF, 0xFA}, {3, 0xFF, 0xF8}, {0xFA, 0x05, 0x02}, {0, 0x07, 0}};
    for (const Flags& f : flags) {
        SCOPED_TRACE(f.player);
        Player().drawflags = f.player;
        cl.viewent.drawflags = f.before;
        Frame();
        EXPECT_EQ(cl.viewent.drawflags, f.after);
    }
}

// A 16-unit step climbed at 80 units per second, 4 units per 0.05 s frame.
TEST_F(ViewTest, StairSmoothing)
{
    Frame(0.05);  // settles at z 0
    Player().origin[2] = 16;
    // The first frame has already climbed 4 of the 16 units, so the view starts 12 behind. The
    // fifth entry checks that it stays level once it has caught up.
    const float lags[] = {12, 8, 4, 0, 0};
    for (float lag : lags) {
        Frame(0.05);
        EXPECT_NEAR(r_refdef.vieworg[2], 16 + kViewHeight + kEps - lag, 1e-4);
        // The weapon lags by the same amount as the eye, or it would jump on the screen at each
        // step.
        EXPECT_NEAR(cl.viewent.origin[2], 16 + kViewHeight + 1 - lag, 1e-4);
    }

    // A 40-unit rise lags 12 at most; a clock that went back adds nothing.
    Player().origin[2] = 56;
    // Climbing 4 of the 40 units would leave a lag of 36, so the limit of 12 makes the view jump
    // most of the way at once.
    Frame(0.05);
    EXPECT_NEAR(r_refdef.vieworg[2], 56 + kViewHeight + kEps - 12, 1e-4);
    Frame(-0.05);
    EXPECT_NEAR(r_refdef.vieworg[2], 56 + kViewHeight + kEps - 12, 1e-4);

    // Off the ground, or going down, there is no smoothing.
    cl.onground = 0;
    Player().origin[2] = 80;
    Frame(0.05);
    EXPECT_NEAR(r_refdef.vieworg[2], 80 + kViewHeight + kEps, 1e-4);
    cl.onground = 1;
    Player().origin[2] = 64;
    Frame(0.05);
    EXPECT_NEAR(r_refdef.vieworg[2], 64 + kViewHeight + kEps, 1e-4);
}

TEST_F(ViewTest, BadViewEntityReadsNothingOutside)
{
    for (int bad : {CL_MAX_EDICTS, 700, -1, 0x7FFF}) {
        SCOPED_TRACE(bad);
        cl.viewentity = bad;
        // Marker values: if the frame leaves them as they are, it gave up before working out a
        // view.
        Set(r_refdef.vieworg, 1, 2, 3);
        Set(r_refdef.viewangles, 4, 5, 6);
        Frame();
        EXPECT_EQ(r_refdef.vieworg[2], 3);
        EXPECT_EQ(r_refdef.viewangles[2], 6);
        cl.cshifts[1] = cshift_t{};
        Damage(0, 60, 100, 0, 0);
        // Even with a bad entity the message is read to its end and the colour shift applied. The
        // kick alone is left out, as its direction depends on where the player stands and faces.
        EXPECT_EQ(msg_readcount, 8);
        EXPECT_EQ(cl.cshifts[1].percent, 90);
        EXPECT_EQ(v_dmg_time, 0);
    }
}

TEST_F(ViewTest, PausedOrForcedUpTheViewStays)
{
    Set(r_refdef.vieworg, 1, 2, 3);
    Damage(0, 0, 100, 0, 0);
    cl.paused = 1;
    Frame();
    EXPECT_EQ(r_refdef.vieworg[2], 3);
    // A paused frame does not use up the kick time, so the kick is still whole when play goes on.
    EXPECT_EQ(v_dmg_time, 0.5f);

    cl.paused = 0;
    con_forcedup = 1;
    cl.maxclients = 4;
    Cvar_Set("scr_ofsz", "5");
    Frame();
    EXPECT_EQ(r_refdef.vieworg[2], 3);
    // With four clients a full frame would have put this back to "0", so the frame must have ended
    // before the offsets were handled.
    EXPECT_STREQ(scr_ofsz.string, "5");
}

// "centerview" from 30 above the ideal pitch, at 0.01 s frames: the pitch
// speeds up from 500 by 500 per second and lands on the ideal in the 6th frame.
TEST_F(ViewTest, CenterviewDriftsThePitchBack)
{
    Set(cl.viewangles, 30, 0, 0);
    Run("centerview");
    EXPECT_EQ(cl.pitchvel, 500);
    float last = 30;
    // The steps are 5, 5.05, 5.1, 5.15 and 5.2, 25.5 in all. The sixth would be 5.25 with 4.5 left
    // to go, so it is cut short to land on 0 exactly.
    for (int i = 1; i <= 6; i++) {
        Frame(0.01);
        EXPECT_LT(cl.viewangles[PITCH], last) << i;
        last = cl.viewangles[PITCH];
    }
    EXPECT_EQ(cl.viewangles[PITCH], 0);
    EXPECT_EQ(cl.pitchvel, 0);
    Frame(0.01);
    EXPECT_EQ(cl.viewangles[PITCH], 0);
}

TEST_F(ViewTest, NoPitchDriftOffTheGroundFlyingNoclipDemoOrCamera)
{
    struct Case {
        const char* name;
        int onground;
        float movetype;
        int demo;
        int camera;
        // V_StartPitchDrift sets the speed to 500. The first four cases show the frame putting it
        // back to 0; in camera mode it keeps its value.
        float pitchvel;  // after the frame
    } cases[] = {
        {"in the air", 0, 0, 0, 0, 0},
        {"flying", 1, 5, 0, 0, 0},
        {"no clipping", 1, 8, 0, 0, 0},
        {"demo playback", 1, 0, 1, 0, 0},
        {"camera mode", 1, 0, 0, 1, 500},  // no drift runs at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(cl.viewangles, 30, 0, 0);
        cl.onground = c.onground;
        cl.v.setf(kMovetype, c.movetype);
        cls.demo_playback = c.demo;
        cl.v.seti(kCameraEnt, c.camera);
        // A start is ignored in the frame of a stop, so the time of the last stop is put out of
        // the way first.
        cl.laststop = 0;
        V_StartPitchDrift();
        Frame(0.01);
        EXPECT_EQ(cl.viewangles[PITCH], 30);
        EXPECT_EQ(cl.pitchvel, c.pitchvel);
    }
}

// After a manual look the drift starts once the player has walked forward at
// nearly full speed for v_centermove seconds, with lookspring on.
TEST_F(ViewTest, WalkingForwardRestartsTheDrift)
{
    struct Case {
        const char* name;
        const char* lookspring;
        float forward, speed_factor;
        bool starts;
        // Walking too slowly sets the timer back to 0, and so does a started drift. With
        // lookspring off the timer keeps counting, 0.1 + 0.1, but starts nothing.
        float driftmove;  // after the two frames
    } cases[] = {
        {"full speed", "1", 200, 1, true, 0},
        {"just fast enough", "1", 190, 1, true, 0},
        {"too slow", "1", 189, 1, false, 0},
        {"slow, but a slowed player", "1", 100, 0.5f, true, 0},
        {"lookspring off", "0", 200, 1, false, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_Set("lookspring", c.lookspring);
        cl.v.setf(kSpeedFactor, c.speed_factor);
        // At factor 1 the limit lies between 189 and 190. It goes down with the player's speed
        // factor, so at 0.5 a forward move of 100 is enough.
        cl.cmd.forwardmove = c.forward;
        V_StopPitchDrift();
        EXPECT_EQ(cl.nodrift, 1);
        Run("centerview");  // stopped this very frame: nothing
        EXPECT_EQ(cl.nodrift, 1);
        Frame(0.1);
        // 0.1 s is still short of the 0.15 s needed.
        EXPECT_EQ(cl.nodrift, 1);
        Frame(0.1);  // 0.2 s > 0.15 s
        EXPECT_EQ(cl.nodrift, c.starts ? 0 : 1);
        EXPECT_EQ(cl.pitchvel, c.starts ? 500 : 0);
        EXPECT_FLOAT_EQ(cl.driftmove, c.driftmove);
    }
}

TEST_F(ViewTest, RollDriftsToTheIdealUnlessNoclip)
{
    cl.idealroll = 10;
    for (int i = 0; i < 20; i++)
        Frame(0.1);
    // Exact, because the last step is cut to end on the ideal roll. Otherwise the view would swing
    // past it and back.
    EXPECT_EQ(cl.viewangles[ROLL], 10);
    EXPECT_EQ(cl.rollvel, 0);

    cl.idealroll = -10;
    // Movetype 8 is no clipping: the roll keeps the 10 it had reached, although the ideal is now
    // -10.
    cl.v.setf(kMovetype, 8);
    for (int i = 0; i < 20; i++)
        Frame(0.1);
    EXPECT_EQ(cl.viewangles[ROLL], 10);
}

} // namespace
} // namespace view_test
