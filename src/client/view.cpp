/*
 * Works out where the eye is and how it is turned for each rendered view, and tints the palette.
 * V_RenderView drifts cl.viewangles toward their ideals, then calc_normal_view builds r_refdef and
 * the weapon entity cl.viewent from them before the renderer runs. Separately, V_UpdatePalette
 * blends the tints in cl.cshifts over the base palette and applies gamma. V_ParseDamage feeds both
 * sides, setting a view kick and a damage tint. V_Init has to register the variables before any of
 * this uses their values.
 */
#include "client/view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "client/chase.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/screen.h"

#define V_CVAR(n, name, def, fl) cvar_t n = {name, const_cast<char*>(def), fl, 0, 0, nullptr}
V_CVAR(v_centermove, "v_centermove", "0.15", 0);
V_CVAR(v_centerspeed, "v_centerspeed", "500", 0);
V_CVAR(v_centerrollspeed, "v_centerrollspeed", "125", 0);
V_CVAR(v_iyaw_cycle, "v_iyaw_cycle", "2", 0);
V_CVAR(v_iroll_cycle, "v_iroll_cycle", "0.5", 0);
V_CVAR(v_ipitch_cycle, "v_ipitch_cycle", "1", 0);
V_CVAR(v_iyaw_level, "v_iyaw_level", "0.3", 0);
V_CVAR(v_iroll_level, "v_iroll_level", "0.1", 0);
V_CVAR(v_ipitch_level, "v_ipitch_level", "0.3", 0);
V_CVAR(v_idlescale, "v_idlescale", "0", 0);
V_CVAR(crosshair, "crosshair", "0", CVAR_ARCHIVE);
V_CVAR(cl_crossx, "cl_crossx", "0", CVAR_ARCHIVE);
V_CVAR(cl_crossy, "cl_crossy", "0", CVAR_ARCHIVE);
V_CVAR(crosshaircolor, "crosshaircolor", "75", CVAR_ARCHIVE);
V_CVAR(scr_ofsx, "scr_ofsx", "0", 0);
V_CVAR(scr_ofsy, "scr_ofsy", "0", 0);
V_CVAR(scr_ofsz, "scr_ofsz", "0", 0);
V_CVAR(cl_rollspeed, "cl_rollspeed", "200", 0);
V_CVAR(cl_rollangle, "cl_rollangle", "2.0", 0);
V_CVAR(cl_bob, "cl_bob", "0.02", 0);
V_CVAR(cl_bobcycle, "cl_bobcycle", "0.6", 0);
V_CVAR(cl_bobup, "cl_bobup", "0.5", 0);
V_CVAR(v_kicktime, "v_kicktime", "0.5", 0);
V_CVAR(v_kickroll, "v_kickroll", "0.6", 0);
V_CVAR(v_kickpitch, "v_kickpitch", "0.6", 0);
V_CVAR(v_gamma, "gamma", "1", CVAR_ARCHIVE);
#undef V_CVAR

// v_dmg_time is the seconds left of a damage kick; the other two hold its full strength.
float v_dmg_time, v_dmg_roll, v_dmg_pitch;
float oldz;

cshift_t cshift_empty = {{130, 80, 50}, 0};
cshift_t cshift_water = {{130, 80, 50}, 128};
cshift_t cshift_slime = {{0, 25, 5}, 150};
cshift_t cshift_lava = {{255, 80, 0}, 150};

uint8_t gammatable[256];
// Starts outside the accepted range, so the first check of the default gamma of 1 counts as a
// change.
float oldgammavalue;

namespace {

enum { PITCH = 0, YAW = 1, ROLL = 2 };

// Words of the player's program fields in cl.v.
constexpr int kFieldMovetype = 8;
constexpr int kFieldHealth = 57;
constexpr int kFieldArtiActive = 143;
constexpr int kFieldSpeedFactor = 145;
constexpr int kFieldCameraEnt = 162;

constexpr float kMovetypeFly = 5;
constexpr float kMovetypeNoclip = 8;

constexpr int kStatWeapon = 2;
constexpr int kStatWeaponFrame = 5;

enum { CSHIFT_CONTENTS = 0, CSHIFT_DAMAGE = 1, CSHIFT_BONUS = 2, CSHIFT_POWERUP = 3 };

constexpr double kRadToIndex = 162.97466172610083;  // 1024 / (2 pi)

// The table sine of x radians.
float table_sin(double x)
{
    // The mask wraps any angle, negative ones included, and relies on the table size being a power
    // of two.
    return sint_table[X_TruncWrap(x * kRadToIndex) & (SINT_TABLE_SIZE - 1)];
}

float movetype() { return cl.v.f(kFieldMovetype); }

// ---- drifts ------------------------------------------------------------------

// One step of an angle toward its ideal value at an accelerating speed.
void drift_toward(float ideal, float& angle, float& vel, float accel)
{
    const float delta = ideal - angle;
    if (delta == 0) {
        vel = 0;
        return;
    }
    const float frametime = static_cast<float>(host_frametime);
    // The step uses the speed from before this frame's gain: at 0.02 seconds, speed 500 and
    // acceleration 500 it is 10 degrees and the speed becomes 510. With only 4 degrees to go it is
    // cut to 4 and the speed cleared, so the angle does not overshoot.
    float move = frametime * vel;
    vel += frametime * accel;
    if (delta > 0) {
        if (move > delta) {
            vel = 0;
            move = delta;
        }
        angle += move;
    } else {
        if (move > -delta) {
            vel = 0;
            move = -delta;
        }
        angle -= move;
    }
}

// The pitch returns to the server's ideal while the player walks forward on
// the ground without looking around.
void drift_pitch()
{
    if (!cl.onground || movetype() == kMovetypeFly || movetype() == kMovetypeNoclip || cls.demo_playback) {
        cl.pitchvel = 0;
        cl.driftmove = 0;
        return;
    }
    // While drifting is off, this times how long the player moves at nearly full speed, backward
    // as well since only the size counts. With cl_forwardspeed 200 and a factor of 1 the threshold
    // is 190; any slower frame restarts the count.
    if (cl.nodrift) {
        const float threshold = cl_forwardspeed.value * cl.v.f(kFieldSpeedFactor) - 10;
        if (std::fabs(cl.cmd.forwardmove) < threshold)
            cl.driftmove = 0;
        else
            cl.driftmove += static_cast<float>(host_frametime);
        if (cl.driftmove > v_centermove.value && lookspring.value)
            V_StartPitchDrift();
        return;
    }
    drift_toward(cl.idealpitch, cl.viewangles[PITCH], cl.pitchvel, v_centerspeed.value);
}

void drift_roll()
{
    if (movetype() == kMovetypeNoclip || cls.demo_playback)
        return;
    drift_toward(cl.idealroll, cl.viewangles[ROLL], cl.rollvel, v_centerrollspeed.value);
}

// ---- the normal view ---------------------------------------------------------

float calc_bob()
{
    if (movetype() == kMovetypeFly)
        return 1.0f;
    // A cycle of no length has no phase: no bob rather than a division by zero.
    const double period = cl_bobcycle.value;
    if (!(period > 0))
        return 0;
    const double t = cl.time;
    // The phase runs from 0 to 1, and the part below cl_bobup is stretched over the first half of
    // the sine. With the defaults, time 0.75 is 0.15 into a 0.6 cycle: phase 0.25, which maps to
    // pi / 2, the peak.
    double cycle = (t - std::trunc(t / period) * period) / period;
    const double up = cl_bobup.value;
    if (cycle < up)
        cycle = M_PI * cycle / up;
    else
        cycle = M_PI + M_PI * (cycle - up) / (1.0 - up);
    const float speed =
        std::sqrt(cl.velocity[0] * cl.velocity[0] + cl.velocity[1] * cl.velocity[1]) * cl_bob.value;
    const float bob = static_cast<float>(speed * 0.3 + speed * 0.7 * table_sin(cycle));
    // At speed 320 and cl_bob 0.02 the swing is 6.4 at the top, cut to 4, and -2.56 at the bottom.
    return std::clamp(bob, -7.0f, 4.0f);
}

// The view-model lift per "viewsize": the smaller the view, the higher the weapon.
float viewsize_lift()
{
    const int size = scr_viewsize.integer;
    if (size >= 110)
        return 1;
    if (size == 100)
        return 2;
    if (size == 90)
        return 1;
    if (size == 80)
        return 0.5f;
    return 0;
}

void calc_normal_view()
{
    // A bad view entity number has no entity to follow: the last view stays.
    if (cl.viewentity < 0 || cl.viewentity >= CL_MAX_EDICTS)
        return;
    entity_t* ent = &cl_entities[cl.viewentity];
    entity_t* view = &cl.viewent;

    // the entity's pitch runs the other way
    ent->angles[YAW] = cl.viewangles[YAW];
    ent->angles[PITCH] = -cl.viewangles[PITCH];

    const float bob = calc_bob();
    VectorCopy(ent->origin, r_refdef.vieworg);
    r_refdef.vieworg[2] += cl.viewheight + bob;
    // never exactly on a plane of the map
    for (float& c : r_refdef.vieworg)
        c += 1.0f / 32;

    // The lean, kick and sway go onto this copy. Added to cl.viewangles they would pile up from
    // frame to frame.
    VectorCopy(cl.viewangles, r_refdef.viewangles);
    r_refdef.viewangles[ROLL] += V_CalcRoll(ent->angles, cl.velocity);

    if (v_dmg_time > 0) {
        // The kick fades in a straight line: with v_kicktime 0.5 and 0.25 seconds left, half of it
        // applies.
        const float f = v_dmg_time / v_kicktime.value;
        r_refdef.viewangles[ROLL] += f * v_dmg_roll;
        r_refdef.viewangles[PITCH] += f * v_dmg_pitch;
        v_dmg_time -= static_cast<float>(host_frametime);
    }
    // This replaces the lean and kick gathered so far; the sway and punch below still add to it.
    if (cl.v.f(kFieldHealth) <= 0)
        r_refdef.viewangles[ROLL] = 80;

    const double t = cl.time;
    const float idle_roll = v_idlescale.value * table_sin(t * v_iroll_cycle.value) * v_iroll_level.value;
    const float idle_pitch = v_idlescale.value * table_sin(t * v_ipitch_cycle.value) * v_ipitch_level.value;
    const float idle_yaw = v_idlescale.value * table_sin(t * v_iyaw_cycle.value) * v_iyaw_level.value;
    r_refdef.viewangles[ROLL] += idle_roll;
    r_refdef.viewangles[PITCH] += idle_pitch;
    r_refdef.viewangles[YAW] += idle_yaw;

    const vec3_t axes = {cl.viewangles[PITCH], ent->angles[YAW], ent->angles[ROLL]};
    vec3_t forward, right, up;
    AngleVectors(axes, forward, right, up);
    for (int i = 0; i < 3; i++)
        r_refdef.vieworg[i] += scr_ofsx.value * forward[i] + scr_ofsy.value * right[i] + scr_ofsz.value * up[i];

    // Keeps bob and the scr_ofs offsets from moving the eye more than 14 units along x or y, below
    // the entity's origin or more than 86 above it. The stair smoothing and chase camera come
    // later and are not bound by this.
    for (int i = 0; i < 2; i++)
        r_refdef.vieworg[i] = std::clamp(r_refdef.vieworg[i], ent->origin[i] - 14, ent->origin[i] + 14);
    r_refdef.vieworg[2] = std::clamp(r_refdef.vieworg[2], ent->origin[2], ent->origin[2] + 86);

    // the weapon in front of the eye, without the idle sway
    VectorCopy(cl.viewangles, view->angles);
    view->angles[ROLL] -= idle_roll;
    view->angles[PITCH] = -r_refdef.viewangles[PITCH] - idle_pitch;
    view->angles[YAW] = r_refdef.viewangles[YAW] - idle_yaw;
    VectorCopy(ent->origin, view->origin);
    view->origin[2] += cl.viewheight;
    for (int i = 0; i < 3; i++)
        view->origin[i] += forward[i] * bob * 0.4f;
    view->origin[2] += bob;
    view->origin[2] += viewsize_lift();
    // A weapon index the model table does not hold shows no view model.
    const int weapon = cl.stats[kStatWeapon];
    view->model = weapon >= 0 && weapon < CL_MAX_MODELS ? cl.model_precache[weapon] : nullptr;
    view->frame = cl.stats[kStatWeaponFrame];
    view->colormap = view->colorshade ? globalcolormap : vid.colormap;
    // Of the entity's low three bits only the exact value 2 carries over to the weapon; any other
    // leaves them zero.
    view->drawflags &= ~7;
    if ((ent->drawflags & 7) == 2)
        view->drawflags |= 2;

    // Added after the weapon's angles were taken, so a punch moves the eye but not the weapon
    // entity.
    VectorAdd(r_refdef.viewangles, cl.punchangle, r_refdef.viewangles);

    // smooth out stair steps
    const float z = ent->origin[2];
    // On the ground, a rise is caught up at 80 units a second, at most 12 units behind. After a
    // 16-unit step from 0 in a 0.02-second frame, oldz goes to 1.6, is raised to 4, and eye and
    // weapon sit 12 low. Falling or leaving the ground snaps oldz to the real height.
    if (cl.onground && z - oldz > 0) {
        const float steptime = static_cast<float>(std::max(0.0, cl.time - cl.oldtime));
        oldz += steptime * 80;
        oldz = std::min(oldz, z);
        oldz = std::max(oldz, z - 12);
        r_refdef.vieworg[2] += oldz - z;
        view->origin[2] += oldz - z;
    } else {
        oldz = z;
    }

    if (chase_active.value)
        Chase_Update();
}

// ---- colour shifts -------------------------------------------------------------

void set_shift(cshift_t& s, int r, int g, int b, int percent)
{
    s.destcolor[0] = r;
    s.destcolor[1] = g;
    s.destcolor[2] = b;
    s.percent = percent;
}

// A base-10 integer argument; missing or out of range saturates, not wraps.
int int_arg(int i)
{
    const long v = std::strtol(Cmd_Argv(i), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

void build_gamma_table(float gamma)
{
    for (int i = 0; i < 256; i++) {
        if (gamma == 1.0f) {
            gammatable[i] = static_cast<uint8_t>(i);
            continue;
        }
        const double v = 255 * std::pow((i + 0.5) / 255.5, static_cast<double>(gamma)) + 0.5;
        gammatable[i] = static_cast<uint8_t>(std::clamp(COM_FloatToInt(v), 0, 255));
    }
}

// Whether the gamma changed; a value outside 1/3..1 (or not a number) is set back to 1.
bool check_gamma()
{
    if (v_gamma.value == oldgammavalue)
        return false;
    // Written as a negated range test because a NaN fails both comparisons. Cvar_SetValue changes
    // v_gamma itself, so the lines below read the corrected value.
    if (!(v_gamma.value >= 1.0 / 3 && v_gamma.value <= 1.0f))
        Cvar_SetValue("gamma", 1);
    oldgammavalue = v_gamma.value;
    build_gamma_table(v_gamma.value);
    vid.recalc_refdef = 1;
    return true;
}

// One channel blended by a shift. Shifts whose percents leave 0..256 can take
// a channel out of range; each blend stays a colour.
int64_t blend(int64_t c, int dest, int percent)
{
    // Percent is a share of 256: 100 toward 200 at 128 gives 150, and 256 gives the target itself.
    // The 64-bit product holds any int percent that v_cshift can set.
    c += ((static_cast<int64_t>(dest) - c) * percent) >> 8;
    return std::clamp<int64_t>(c, 0, 255);
}

} // namespace

// ---- view --------------------------------------------------------------------

void V_StartPitchDrift()
{
    if (cl.laststop == cl.time)
        return;  // stopped this very frame
    // A drift already under way keeps its speed; only a stopped one is started afresh.
    if (cl.nodrift || !cl.pitchvel) {
        cl.pitchvel = v_centerspeed.value;
        cl.nodrift = 0;
        cl.driftmove = 0;
    }
}

void V_StopPitchDrift()
{
    cl.laststop = cl.time;
    cl.nodrift = 1;
    cl.pitchvel = 0;
}

float V_CalcRoll(const float angles[3], const float velocity[3])
{
    vec3_t forward, right, up;
    AngleVectors(angles, forward, right, up);
    // Only the sideways part of the velocity leans the view, in proportion up to cl_rollspeed.
    // With the defaults, a sideways speed of 100 gives 1 degree, and 200 or more gives 2, with the
    // sign put back at the end.
    float side = DotProduct(velocity, right);
    const float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    const float value = cl_rollangle.value;
    if (side < cl_rollspeed.value)
        side = side * value / cl_rollspeed.value;
    else
        side = value;
    return side * sign;
}

void V_ParseDamage()
{
    const int armor = MSG_ReadByte();
    const int blood = MSG_ReadByte();
    vec3_t from;
    for (float& c : from)
        c = MSG_ReadCoord();

    // The mean of armor and blood, at least 10, drives both tint and kick: 10 and 30 make 20,
    // which adds 60 to the damage percent. Repeated hits build up to 150 at most.
    float count = blood * 0.5f + armor * 0.5f;
    if (count < 10)
        count = 10;
    cl.faceanimtime = static_cast<float>(cl.time + 0.2);

    cshift_t& shift = cl.cshifts[CSHIFT_DAMAGE];
    shift.percent = std::clamp(COM_FloatToInt(shift.percent + 3 * count), 0, 150);
    if (armor > blood)
        set_shift(shift, 200, 100, 100, shift.percent);
    else if (armor)
        set_shift(shift, 220, 50, 50, shift.percent);
    else
        set_shift(shift, 255, 0, 0, shift.percent);

    if (cl.viewentity < 0 || cl.viewentity >= CL_MAX_EDICTS)
        return;  // no player entity to kick
    const entity_t* ent = &cl_entities[cl.viewentity];
    // The vector becomes the unit direction from player to damage. A hit of count 20 from straight
    // right gives roll 20 * 0.6 = 12 and no pitch.
    VectorSubtract(from, ent->origin, from);
    VectorNormalize(from);
    vec3_t forward, right, up;
    AngleVectors(ent->angles, forward, right, up);
    v_dmg_roll = count * DotProduct(from, right) * v_kickroll.value;
    v_dmg_pitch = count * DotProduct(from, forward) * v_kickpitch.value;
    v_dmg_time = v_kicktime.value;
}

void V_RenderView()
{
    if (con_forcedup)
        return;
    // no view offsets in multiplayer
    if (cl.maxclients > 1) {
        Cvar_Set("scr_ofsx", "0");
        Cvar_Set("scr_ofsy", "0");
        Cvar_Set("scr_ofsz", "0");
    }
    if (!cl.paused) {
        if (cl.v.i(kFieldCameraEnt) == 0) {
            drift_pitch();
            drift_roll();
        }
        calc_normal_view();
    }
    R_PushDlights();
    R_RenderView();
    if (crosshair.value)
        Draw_Crosshair();
}

// ---- colour shifts, gamma and palette ------------------------------------------

void V_SetContentsColor(int contents)
{
    switch (contents) {
    case CONTENTS_EMPTY:
    case CONTENTS_SOLID:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_empty;
        break;
    case CONTENTS_SLIME:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_slime;
        break;
    case CONTENTS_LAVA:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_lava;
        break;
    default:
        cl.cshifts[CSHIFT_CONTENTS] = cshift_water;
        break;
    }
}

void V_cshift_f()
{
    // Changes the stored tint only; it takes effect when V_SetContentsColor next copies it for
    // empty or solid contents.
    set_shift(cshift_empty, int_arg(1), int_arg(2), int_arg(3), int_arg(4));
}

// The three flashes share one slot, so a new one replaces what is left of the last.
void V_BonusFlash_f() { set_shift(cl.cshifts[CSHIFT_BONUS], 215, 186, 69, 50); }
void V_DarkFlash_f() { set_shift(cl.cshifts[CSHIFT_BONUS], 0, 0, 0, 255); }
void V_WhiteFlash_f() { set_shift(cl.cshifts[CSHIFT_BONUS], 255, 255, 255, 255); }

void V_UpdatePalette()
{
    const int bits = COM_FloatToInt(cl.v.f(kFieldArtiActive));
    // Set again on every update while the bit is on, which undoes the fade below; a percent of 256
    // replaces the colors blended so far with white.
    if (bits & 0x200)
        set_shift(cl.cshifts[CSHIFT_BONUS], 255, 255, 255, 256);
    cshift_t& powerup = cl.cshifts[CSHIFT_POWERUP];
    // The first matching bit wins. The 11000 is no blend amount: above 10000 the loop below turns
    // the color grey.
    if (bits & 0x80)
        set_shift(powerup, 20, 70, 255, 65);
    else if (bits & 0x100)
        set_shift(powerup, 205, 205, 205, 11000);
    else if (bits & 0x8)
        set_shift(powerup, 100, 100, 100, 100);
    else if (bits & 0x2)
        set_shift(powerup, 255, 255, 0, 30);
    else
        powerup.percent = 0;

    bool changed = false;
    // There is no early exit: every slot's previous value has to be brought up to date, or a
    // second change would show up again on the next update.
    for (int i = 0; i < CL_NUM_CSHIFTS; i++) {
        cshift_t& now = cl.cshifts[i];
        cshift_t& prev = cl.prev_cshifts[i];
        if (now.percent != prev.percent || now.destcolor[0] != prev.destcolor[0] ||
            now.destcolor[1] != prev.destcolor[1] || now.destcolor[2] != prev.destcolor[2]) {
            prev = now;
            changed = true;
        }
    }

    // the flashes fade after the test, so the next update sees them change
    int& damage = cl.cshifts[CSHIFT_DAMAGE].percent;
    damage = std::max(0, COM_FloatToInt(damage - host_frametime * 150));
    int& bonus = cl.cshifts[CSHIFT_BONUS].percent;
    bonus = std::max(0, COM_FloatToInt(bonus - host_frametime * 100));

    if (check_gamma())
        changed = true;
    if (!changed || !host_basepal)
        return;

    uint8_t pal[768];
    for (int i = 0; i < 256; i++) {
        int64_t r = host_basepal[i * 3], g = host_basepal[i * 3 + 1], b = host_basepal[i * 3 + 2];
        // Shifts apply in slot order, each to the result of the one before, so grey wipes out the
        // hue of the tints ahead of it.
        for (const cshift_t& s : cl.cshifts) {
            if (s.percent > 10000) {  // grey
                // The weights add up to 255, so white becomes 254 and the result stays a valid
                // table index.
                r = g = b = (r * 76 + g * 141 + b * 38) / 256;
                continue;
            }
            r = blend(r, s.destcolor[0], s.percent);
            g = blend(g, s.destcolor[1], s.percent);
            b = blend(b, s.destcolor[2], s.percent);
        }
        pal[i * 3] = gammatable[r];
        pal[i * 3 + 1] = gammatable[g];
        pal[i * 3 + 2] = gammatable[b];
    }
    VID_ShiftPalette(pal);
}

// ---- start-up ----------------------------------------------------------------

void V_Init()
{
    cvar_t* vars[] = {&v_centermove, &v_centerspeed, &v_centerrollspeed, &v_iyaw_cycle, &v_iroll_cycle,
                      &v_ipitch_cycle, &v_iyaw_level, &v_iroll_level, &v_ipitch_level, &v_idlescale,
                      &crosshair, &cl_crossx, &cl_crossy, &crosshaircolor, &scr_ofsx, &scr_ofsy, &scr_ofsz,
                      &cl_rollspeed, &cl_rollangle, &cl_bob, &cl_bobcycle, &cl_bobup, &v_kicktime,
                      &v_kickroll, &v_kickpitch, &v_gamma};
    for (cvar_t* v : vars)
        Cvar_RegisterVariable(v);
    Cmd_AddCommand("v_cshift", V_cshift_f);
    Cmd_AddCommand("bf", V_BonusFlash_f);
    Cmd_AddCommand("df", V_DarkFlash_f);
    Cmd_AddCommand("wf", V_WhiteFlash_f);
    Cmd_AddCommand("centerview", V_StartPitchDrift);
    // An identity table until the first V_UpdatePalette checks the real gamma.
    build_gamma_table(1.0f);
}
