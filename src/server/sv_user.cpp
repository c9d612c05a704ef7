// The player: its move turned into angles and velocity (SV_ClientThink), the
// view tilt toward slopes ahead, and its physics in the frame (walking with
// steps, stuck recovery, water level, flying and swimming).
#include <cmath>

#include "client/client.h"
#include "client/view.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "server/server.h"
#include "server/sv_phys.h"

namespace {

using namespace sv_phys;

// Turns a player's command into velocity and then moves the player through the world.
// SV_ClientThink picks one of the water, flying or walking moves, which change only velocity;
// SV_Physics_Client applies that velocity between the program's prethink and postthink functions.
// The two halves meet in the entity's fields: the water level and ground flag left by the physics
// decide which move and which friction the command gets. Rates are mostly scaled by
// host_frametime, while the bob is counted per call. SV_SetIdealPitch stands apart and only reads
// the floor ahead.
constexpr float kStepSize = 18;
// This is 1/32 of a unit, compared on each horizontal axis; a lifted slide that covers less on
// both counts as blocked.
constexpr double kNoProgress = 0.03125;
constexpr float kAirWishCap = 30;
constexpr float kSinkSpeed = 60;
constexpr float kBobLimit = 6;
constexpr float kBobStep = 0.4f;


void RunPlayerFunction(edict_t* ent, GlobalVar fn)
{
    // The program reads its time and its own entity from these globals, so both must be set before
    // it runs.
    PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(PR_GlobalInt(fn));
}

// Water level from the contents at the feet, the middle and the eyes.
void CheckWater(edict_t* ent)
{
    // The first probe sits one unit above the bottom of the box, so that it tests the space the
    // player stands in rather than the floor.
    vec3_t p = {ent->v.origin[0], ent->v.origin[1], ent->v.origin[2] + ent->v.mins[2] + 1};
    ent->v.waterlevel = 0;
    ent->v.watertype = kContentsEmpty;
    // Liquids have contents numbers below kContentsSolid, so this test leaves out both empty space
    // and solid. The probes go upward and stop at the first one out of liquid; watertype comes
    // from the feet alone.
    const int cont = SV_PointContents(p);
    if (cont >= kContentsSolid)
        return;  // not a liquid
    ent->v.watertype = static_cast<float>(cont);
    ent->v.waterlevel = 1;
    p[2] = static_cast<float>(ent->v.origin[2] + (ent->v.mins[2] + ent->v.maxs[2]) * 0.5);
    if (SV_PointContents(p) < kContentsSolid) {
        ent->v.waterlevel = 2;
        p[2] = ent->v.origin[2] + ent->v.view_offset[2];
        if (SV_PointContents(p) < kContentsSolid)
            ent->v.waterlevel = 3;
    }
}

// Puts a player whose box overlaps solid back at its last free place, or
// the nearest free cell above and around it.
void CheckStuck(edict_t* ent)
{
    if (!SV_TestEntityPosition(ent)) {
        // Each call that finds the player free records the place, and a later stuck call goes back
        // to it.
        VectorCopy(ent->v.origin, ent->v.old_origin);
        return;
    }
    vec3_t org;
    VectorCopy(ent->v.origin, org);
    VectorCopy(ent->v.old_origin, ent->v.origin);
    if (!SV_TestEntityPosition(ent)) {
        CON_Printf(CON_DEVELOPER, "moved back Unstuck.\n");
        SV_LinkEdict(ent, 1);
        return;
    }
    // Tries 9 columns at each of 18 heights, lowest first, so the player is raised no more than
    // needed. The offsets count from the stuck position, not from old_origin.
    for (int z = 0; z < kStepSize; z++)
        for (int x = -1; x <= 1; x++)
            for (int y = -1; y <= 1; y++) {
                ent->v.origin[0] = org[0] + x;
                ent->v.origin[1] = org[1] + y;
                ent->v.origin[2] = org[2] + z;
                if (!SV_TestEntityPosition(ent)) {
                    CON_Printf(CON_DEVELOPER, "scooted Unstuck.\n");
                    SV_LinkEdict(ent, 1);
                    return;
                }
            }
    // No cell was free, so the player returns to where it was found and a later call can try
    // again.
    VectorCopy(org, ent->v.origin);
    CON_Printf(CON_DEVELOPER, "player is stuck.\n");
}

// Slows a player who faces into the wall it slides along.
void WallFriction(edict_t* ent, const trace_t* trace)
{
    vec3_t forward, right, up;
    AngleVectors(ent->v.view_angles, forward, right, up);
    // Facing straight into the wall gives -1 + 0.5 = -0.5, which halves the speed along the wall.
    // From 60 degrees off head-on the sum reaches 0 and nothing is slowed.
    const float d = DotProduct(trace->plane.normal, forward) + 0.5f;
    if (d >= 0)
        return;
    const float i = DotProduct(trace->plane.normal, ent->v.velocity);
    // Taking out the part of the velocity along the normal leaves the slide along the wall.
    // Vertical speed is kept.
    for (int k = 0; k < 2; k++)
        ent->v.velocity[k] = (ent->v.velocity[k] - trace->plane.normal[k] * i) * (1 + d);
}

// Nudges a player that a step did not get past 2 units each way and slides
// it for 0.1 s; the first nudge that gets it 4 units away stands.
int TryUnstick(edict_t* ent, const vec3_t oldvel)
{
    static constexpr float kDirs[8][2] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    vec3_t oldorg;
    VectorCopy(ent->v.origin, oldorg);
    for (const auto& d : kDirs) {
        const vec3_t dir = {d[0], d[1], 0};
        SV_PushEntity(ent, dir);
        ent->v.velocity[0] = oldvel[0];
        ent->v.velocity[1] = oldvel[1];
        ent->v.velocity[2] = 0;
        // A separate trace leaves the caller's steptrace alone, so WallFriction still sees the
        // wall met by the lifted slide.
        trace_t own{};
        const int clip = SV_FlyMove(ent, 0.1f, &own);
        // The nudge itself can give 2 of the 4 units, so the slide has to add real movement before
        // the new place is accepted.
        if (std::fabs(oldorg[1] - ent->v.origin[1]) > 4 || std::fabs(oldorg[0] - ent->v.origin[0]) > 4)
            return clip;
        VectorCopy(oldorg, ent->v.origin);
    }
    VectorClear(ent->v.velocity);
    // With every direction refused, the player is back at its starting place without speed, and 7
    // includes the wall bit that WalkMove tests next.
    return 7;
}

// The plain sliding move, then, when a wall stopped a player on the ground
// or in water, the same move lifted by a step and dropped back onto what it
// reached.
void WalkMove(edict_t* ent)
{
    // The old state is saved because the flag is cleared for the slide to find the ground anew,
    // and the step rule below still needs to know it.
    const bool oldonground = Flags(ent) & FLAG_ONGROUND;
    ClearFlag(ent, FLAG_ONGROUND);
    vec3_t oldorg, oldvel;
    VectorCopy(ent->v.origin, oldorg);
    VectorCopy(ent->v.velocity, oldvel);
    const float t = static_cast<float>(host_frametime);

    trace_t steptrace{};
    int clip = SV_FlyMove(ent, t, &steptrace);
    if (!(clip & 2))
        return;
    // A player that was in the air and dry does not climb steps.
    if (!oldonground && ent->v.waterlevel == 0)
        return;
    if (ent->v.movetype != kMoveWalk || sv_nostep.integer || (Flags(ent) & FLAG_WATERJUMP))
        return;

    // The result of the plain slide is kept as the fallback in case the stepped move ends on no
    // floor.
    vec3_t nosteporg, nostepvel;
    VectorCopy(ent->v.origin, nosteporg);
    VectorCopy(ent->v.velocity, nostepvel);

    // The second attempt starts again from the original place and horizontal velocity, so the two
    // moves are alternatives and do not add up.
    VectorCopy(oldorg, ent->v.origin);
    const vec3_t upmove = {0, 0, kStepSize};
    SV_PushEntity(ent, upmove);
    ent->v.velocity[0] = oldvel[0];
    ent->v.velocity[1] = oldvel[1];
    ent->v.velocity[2] = 0;
    clip = SV_FlyMove(ent, t, &steptrace);
    if (clip && std::fabs(oldorg[1] - ent->v.origin[1]) < kNoProgress &&
        std::fabs(oldorg[0] - ent->v.origin[0]) < kNoProgress)
        clip = TryUnstick(ent, oldvel);
    if (clip & 2)
        WallFriction(ent, &steptrace);

    // Undoes the lift and adds the fall of this frame: at -100 units per second and 0.05 s the
    // drop is -5 - 18 = -23.
    const vec3_t downmove = {0, 0, static_cast<float>(oldvel[2] * host_frametime - kStepSize)};
    const trace_t downtrace = SV_PushEntity(ent, downmove);
    // A normal z above 0.7 means a surface tilted less than about 45 degrees. On anything steeper
    // the stepped move is thrown away and the plain slide stands.
    if (downtrace.plane.normal[2] > 0.7) {
        // Only a brush mover can take the ground here; a player finds it in
        // the next frame's sliding move.
        if (ent->v.solid == kSolidBsp) {
            SetFlag(ent, FLAG_ONGROUND);
            ent->v.ground_ent = downtrace.ent ? EDICT_TO_PROG(downtrace.ent) : 0;
        }
    } else {
        VectorCopy(nosteporg, ent->v.origin);
        VectorCopy(nostepvel, ent->v.velocity);
    }
}

// The gentle vertical bob of flying and swimming players.
void Bob(edict_t* ent)
{
    float vz = ent->v.velocity[2];
    if (vz >= -kBobLimit && vz <= kBobLimit) {
        // The speed climbs or falls by bob_step per call and turns at the limit: 5.8 + 0.4 passes
        // 6, so the step becomes -0.4 and the speed goes back to 5.8.
        vz += ent->v.bob_step;
        ent->v.velocity[2] = vz;
        if (vz >= kBobLimit) {
            ent->v.bob_step = -kBobStep;
            ent->v.velocity[2] = vz - kBobStep;
        } else if (vz <= -kBobLimit) {
            ent->v.bob_step = kBobStep;
            ent->v.velocity[2] = vz + kBobStep;
        }
    } else {
        // Outside the bob range a tenth of the speed is lost per call, 20 becoming 18, until the
        // bob can take over.
        ent->v.velocity[2] = static_cast<float>(vz - 0.1 * vz);
    }
}

// ---- player move (SV_ClientThink) ----------------------------------------------

struct PlayerMove {
    edict_t* ent;
    usercmd_t cmd;
    // Taken once when the think starts; AirMove chooses between ground and air handling by it.
    bool onground;
    // Filled by the chosen move itself: from the view angles in water and flight, from the body
    // angles in AirMove.
    vec3_t forward, right, up;
};

// Friction by frame time f, then acceleration toward wish (wishspeed long).
void Accelerate(edict_t* ent, vec3_t wish, float wishspeed)
{
    float* velocity = ent->v.velocity;
    const float speed = VectorLength(velocity);
    float newspeed = 0;
    // The test also keeps the division below from dividing by zero. At speed 200, friction 4 and
    // 0.05 s the new speed is 160.
    if (speed) {
        newspeed = static_cast<float>(speed - host_frametime * speed * sv_friction.value);
        if (newspeed < 0)
            newspeed = 0;
        VectorScale(velocity, newspeed / speed, velocity);
    }
    if (!wishspeed)
        return;
    // The whole speed is compared here, not the part along the wish as in AirMove, so a swimmer at
    // full speed can turn only as fast as friction frees some speed.
    const float addspeed = wishspeed - newspeed;
    if (addspeed <= 0)
        return;
    // Normalizes the caller's vector in place; from here only its direction counts and wishspeed
    // carries the size.
    VectorNormalize(wish);
    float accelspeed = static_cast<float>(sv_accelerate.value * wishspeed * host_frametime);
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    for (int i = 0; i < 3; i++)
        velocity[i] += accelspeed * wish[i];
}

// Shortens the wish in place, keeping its direction, and returns the resulting length. With a
// maximum of 320, a wish of 400 is scaled by 0.8.
float ClampWish(vec3_t wish)
{
    float wishspeed = VectorLength(wish);
    if (wishspeed > sv_maxspeed.value) {
        VectorScale(wish, sv_maxspeed.value / wishspeed, wish);
        wishspeed = sv_maxspeed.value;
    }
    return wishspeed;
}

// Swimmers of each class move at their own share of the wished speed.
float ClassWaterFactor(const edict_t* ent)
{
    const float cls = ent->v.player_class;
    if (cls == 5)
        return 0.5f;
    if (cls != 1)
        return 0.7f;
    const float level = ent->v.exp_level;
    if (level == 1)
        return 0.75f;
    if (level == 2)
        return 0.8f;
    if (level == 3 || level == 4)
        return 0.85f;
    if (level == 5 || level == 6)
        return 0.9f;
    if (level == 7 || level == 8)
        return 0.95f;
    // Class 1 at a level not listed above, such as 9, swims at the full wished speed.
    return 1;
}

void WaterMove(PlayerMove& pm)
{
    AngleVectors(pm.ent->v.view_angles, pm.forward, pm.right, pm.up);
    const float fmove = pm.cmd.forwardmove, smove = pm.cmd.sidemove, umove = pm.cmd.upmove;
    vec3_t wish;
    for (int i = 0; i < 3; i++)
        wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    // Without input the swimmer sinks slowly. The 60 passes through the class factor too, so a
    // factor of 0.75 leaves 45.
    if (!fmove && !smove && !umove)
        wish[2] -= kSinkSpeed;
    else
        wish[2] += umove;
    const float wishspeed = ClampWish(wish) * ClassWaterFactor(pm.ent);
    Accelerate(pm.ent, wish, wishspeed);
}

void FlyingMove(PlayerMove& pm)
{
    // These are fields of the global client state and not of the entity, so the server writes to
    // the client of its own process.
    cl.nodrift = 0;
    cl.driftmove = 0;
    AngleVectors(pm.ent->v.view_angles, pm.forward, pm.right, pm.up);
    vec3_t wish;
    for (int i = 0; i < 3; i++)
        wish[i] = pm.forward[i] * pm.cmd.forwardmove + pm.right[i] * pm.cmd.sidemove + pm.up[i] * pm.cmd.upmove;
    const float wishspeed = ClampWish(wish);
    Accelerate(pm.ent, wish, wishspeed);
}

// Ground friction, doubled (edgefriction) where no floor lies 16 units ahead.
void UserFriction(edict_t* ent)
{
    float* vel = ent->v.velocity;
    const float speed = std::sqrt(vel[0] * vel[0] + vel[1] * vel[1]);
    if (!speed)
        return;
    vec3_t start, stop;
    // Probes from the bottom of the box, 16 units along the direction of travel, down 34 units. A
    // fraction of 1 means nothing was hit, so the player is heading over an edge.
    start[0] = ent->v.origin[0] + vel[0] / speed * 16;
    start[1] = ent->v.origin[1] + vel[1] / speed * 16;
    start[2] = ent->v.origin[2] + ent->v.mins[2];
    stop[0] = start[0];
    stop[1] = start[1];
    stop[2] = start[2] - 34;
    // The hull is 0 just for this point trace and is put back at once, because the field belongs
    // to the entity and outlives the call.
    const float savehull = ent->v.hull;
    ent->v.hull = 0;
    const trace_t trace = SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, ent);
    ent->v.hull = savehull;

    if (progs && progs->crc == PROGHEADER_CRC_V111)
        ent->v.friction = 1.0f;  // the 1.11 program leaves the field unset
    const float friction = trace.fraction == 1.0f ? sv_friction.value * edgefriction.value * ent->v.friction
                                                  : sv_friction.value * ent->v.friction;
    // Below the stop speed the loss no longer shrinks with the speed, so a slow player really
    // comes to rest: at speed 50, stop speed 100, friction 4 and 0.05 s it loses 20, not 10.
    const float control = speed < sv_stopspeed.value ? sv_stopspeed.value : speed;
    float newspeed = static_cast<float>(speed - host_frametime * control * friction);
    if (newspeed < 0)
        newspeed = 0;
    newspeed /= speed;
    VectorScale(vel, newspeed, vel);
}

// Handles walking and noclip as well as falling. All three build the same wish, then part ways by
// movetype and ground flag.
void AirMove(PlayerMove& pm)
{
    edict_t* ent = pm.ent;
    AngleVectors(ent->v.angles, pm.forward, pm.right, pm.up);
    float fmove = pm.cmd.forwardmove;
    const float smove = pm.cmd.sidemove;
    // Until teleport_time has passed, backward input is ignored, so a player is not walked
    // straight back.
    if (sv.time < ent->v.teleport_time && fmove < 0)
        fmove = 0;
    vec3_t wish, wishdir;
    for (int i = 0; i < 2; i++)
        wish[i] = pm.forward[i] * fmove + pm.right[i] * smove;
    wish[2] = ent->v.movetype == kMoveWalk ? 0 : pm.cmd.upmove;
    // The copy is normalized for its direction and yields the length, while wish keeps its size
    // for the noclip case.
    VectorCopy(wish, wishdir);
    float wishspeed = VectorNormalize(wishdir);
    if (wishspeed > sv_maxspeed.value) {
        VectorScale(wish, sv_maxspeed.value / wishspeed, wish);
        wishspeed = sv_maxspeed.value;
    }
    float* velocity = ent->v.velocity;
    // Noclip takes the wish as its velocity outright, without friction or acceleration.
    if (ent->v.movetype == kMoveNoclip) {
        VectorCopy(wish, velocity);
        return;
    }
    if (!pm.onground) {
        // In the air the speed along the wish grows to 30 at most, at the
        // full rate of the wished speed.
        vec3_t u;
        VectorCopy(wish, u);
        float wishspd = VectorNormalize(u);
        if (wishspd > kAirWishCap)
            wishspd = kAirWishCap;
        // Only the speed along the wish is capped. A player with 10 along it gains up to 20, and
        // one moving at right angles to it gains up to 30 however fast it goes.
        const float addspeed = wishspd - DotProduct(velocity, u);
        if (addspeed <= 0)
            return;
        float accelspeed = static_cast<float>(sv_accelerate.value * wishspeed * host_frametime);
        if (accelspeed > addspeed)
            accelspeed = addspeed;
        for (int i = 0; i < 3; i++)
            velocity[i] += accelspeed * u[i];
        return;
    }
    // Friction must come first, so that the missing speed is measured on the slowed velocity.
    UserFriction(ent);
    const float addspeed = wishspeed - DotProduct(velocity, wishdir);
    if (addspeed <= 0)
        return;
    float accelspeed = static_cast<float>(sv_accelerate.value * host_frametime * wishspeed);
    if (accelspeed > addspeed)
        accelspeed = addspeed;
    for (int i = 0; i < 3; i++)
        velocity[i] += accelspeed * wishdir[i];
}

} // namespace

void SV_Physics_Client(edict_t* ent)
{
    // The program may change the velocity here, so it is checked afterwards and before any move
    // uses it.
    RunPlayerFunction(ent, GlobalVar::player_prethink);
    SV_CheckVelocity(ent);

    const int mt = static_cast<int>(X_TruncWrap(ent->v.movetype));
    switch (mt) {
    case MOVETYPE_NONE:
        // A false result ends the player's frame at once: no move, no relinking and no postthink.
        if (!SV_ThinkIfDue(ent))
            return;
        break;
    case MOVETYPE_WALK:
        if (!SV_ThinkIfDue(ent))
            return;
        // The water level has to be fresh before the gravity test, since a player in water above
        // level 1 gets no gravity.
        CheckWater(ent);
        if (!(ent->v.waterlevel > 1 || (Flags(ent) & FLAG_WATERJUMP)))
            SV_AddGravity(ent);
        // Freeing the player first lets the walk start from a place outside solid whenever one was
        // found.
        CheckStuck(ent);
        WalkMove(ent);
        break;
    case MOVETYPE_FLY:
    case MOVETYPE_SWIM:
        if (!SV_ThinkIfDue(ent))
            return;
        CheckWater(ent);
        SV_FlyMove(ent, static_cast<float>(host_frametime), nullptr);
        // Flyers and swimmers count as grounded, so a swimmer in water below level 2, whose
        // command goes to AirMove, gets ground friction and acceleration there.
        SetFlag(ent, FLAG_ONGROUND);
        Bob(ent);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE:
        if (SV_ThinkIfDue(ent))
            SV_TossMove(ent);
        break;
    case MOVETYPE_NOCLIP:
        if (!SV_ThinkIfDue(ent))
            return;
        // The origin is advanced directly without a trace, so nothing stops the player.
        VectorMA(ent->v.origin, static_cast<float>(host_frametime), ent->v.velocity, ent->v.origin);
        break;
    default:
        Sys_Error("%s: bad movetype %i", "SV_Physics_Client", mt);
    }

    // Linking follows the move so that the world knows the new position before postthink runs.
    SV_LinkEdict(ent, 1);
    RunPlayerFunction(ent, GlobalVar::player_postthink);
}

void SV_ClientThink()
{
    edict_t* ent = sv_player;
    if (ent->v.movetype == kMoveNone)
        return;
    PlayerMove pm{};
    pm.ent = ent;
    pm.onground = Flags(ent) & FLAG_ONGROUND;

    // The kick angles keep their direction while their length shrinks by 10 per second: 5 becomes
    // 4.5 after 0.05 s. This comes before the health test, so it goes on for a dead player.
    float len = VectorNormalize(ent->v.kick_angles);
    len = static_cast<float>(len - 10 * host_frametime);
    if (len < 0)
        len = 0;
    VectorScale(ent->v.kick_angles, len, ent->v.kick_angles);

    if (ent->v.health <= 0)
        return;
    pm.cmd = host_client->cmd;

    vec3_t v;
    VectorAdd(ent->v.view_angles, ent->v.kick_angles, v);
    // Roll is worked out from the body angles of the previous think, before pitch and yaw are
    // replaced below.
    ent->v.angles[2] = V_CalcRoll(ent->v.angles, ent->v.velocity) * 4;
    if (!ent->v.force_angle) {
        // The body takes a third of the view pitch with the sign reversed: a view pitch of 30
        // gives -10.
        ent->v.angles[0] = v[0] * -0.33333334f;
        ent->v.angles[1] = v[1];
    }

    if (Flags(ent) & FLAG_WATERJUMP) {
        // The water jump ends when its time is up or the player has left the water. Until then
        // input is ignored and move_dir sets the horizontal speed, leaving the vertical speed
        // alone.
        if (sv.time > ent->v.teleport_time || !ent->v.waterlevel) {
            ClearFlag(ent, FLAG_WATERJUMP);
            ent->v.teleport_time = 0;
        }
        ent->v.velocity[0] = ent->v.move_dir[0];
        ent->v.velocity[1] = ent->v.move_dir[1];
        return;
    }
    // Water is tested before flight, so a flyer in water of level 2 or more swims; noclip is let
    // through to AirMove.
    if (ent->v.waterlevel >= 2 && ent->v.movetype != kMoveNoclip) {
        WaterMove(pm);
        return;
    }
    if (ent->v.movetype == kMoveFly) {
        FlyingMove(pm);
        return;
    }
    AirMove(pm);
}

void SV_SetIdealPitch()
{
    edict_t* ent = sv_player;
    if (!(Flags(ent) & FLAG_ONGROUND) || ent->v.movetype == kMoveFly)
        return;
    const float yaw = ent->v.angles[1];
    const float sinv = X_TableSin(yaw), cosv = X_TableCos(yaw);

    constexpr int kProbes = 6;
    float z[kProbes];
    const float savehull = ent->v.hull;
    ent->v.hull = 0;
    for (int i = 0; i < kProbes; i++) {
        // The six probes stand 36 to 96 units ahead, 12 apart, and each drops 160 units from eye
        // height.
        const float d = static_cast<float>(12 * (i + 3));
        vec3_t top = {ent->v.origin[0] + cosv * d, ent->v.origin[1] + sinv * d,
                      ent->v.origin[2] + ent->v.view_offset[2]};
        vec3_t bottom = {top[0], top[1], top[2] - 160};
        const trace_t tr = SV_Move(top, vec3_origin, vec3_origin, bottom, MOVE_NOMONSTERS, ent);
        if (tr.allsolid || tr.fraction == 1) {
            // The hull must be restored on this early exit as well as after the loop.
            ent->v.hull = savehull;
            return;  // no floor ahead within reach: keep the pitch
        }
        z[i] = top[2] + tr.fraction * (bottom[2] - top[2]);
    }
    ent->v.hull = savehull;

    int dir = 0, steps = 0;
    for (int j = 1; j < kProbes; j++) {
        // Truncation makes height changes of less than one unit count as level. The remaining
        // steps must all be equal: 8, 0, 8 passes, while 8, 7 gives up.
        const int step = static_cast<int>(X_TruncWrap(z[j] - z[j - 1]));
        if (!step)
            continue;
        if (dir && step != dir)
            return;  // uneven ground: keep the pitch
        steps++;
        dir = step;
    }
    if (!dir) {
        ent->v.idealpitch = 0;
        return;
    }
    // A single step is too little to call a slope, so the pitch stays as it was.
    if (steps < 2)
        return;
    // dir is the height change per 12 units: a rise of 8 with a scale of 0.8 gives -6.4, which
    // looks up.
    ent->v.idealpitch = -dir * sv_idealpitchscale.value;
}

void SV_UserInit()
{
    // Only a dedicated server registers the roll variables here; in any other process this does
    // nothing.
    if (isDedicated) {
        Cvar_RegisterVariable(&cl_rollspeed);
        Cvar_RegisterVariable(&cl_rollangle);
    }
}
