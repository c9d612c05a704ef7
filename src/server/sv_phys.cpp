// The physics frame: every entity moved by its movement type, the movement
// primitives the pushers and the player physics share, and the pushers.
#include <array>
#include <cmath>

#include "core/errors.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/sv_phys.h"

namespace {

using namespace sv_phys;

constexpr int kMaxClipPlanes = 5;
constexpr int kMaxBumps = 4;
// Also the bound that ends a chain linked back to itself.
constexpr int kMaxChain = 10;
// Movement type 12 is pushed only by straight movers.
constexpr float kMovetypeNotRotated = 12;
// Step physics also serves this unnamed movement type.
constexpr float kMovetypeStepAlias = 13;

// These return references into the game program's globals, so an assignment such as Self() = x
// changes what the program sees.
int32_t& Self() { return PR_GlobalInt(GlobalVar::this_ent); }
int32_t& Other() { return PR_GlobalInt(GlobalVar::other_ent); }
float& Time() { return PR_GlobalFloat(GlobalVar::time); }

// A phase missile passes through monsters and walking players.
bool PhasesThrough(const edict_t* h)
{
    return h && ((Flags(h) & FLAG_MONSTER) || h->v.movetype == kMoveWalk);
}

// out = in less its part along normal times overbounce; tiny components vanish.
void ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
    // Falling at -200 onto a floor with normal (0,0,1), a factor of 1 leaves 0, 1.5 gives a rise
    // of 100 and 2 a rise of 200. SV_TossMove passes the same vector as in and out; that works
    // because backoff is computed before the first write.
    const float backoff = DotProduct(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -0.1 && out[i] < 0.1)
            out[i] = 0;
    }
}

void CheckWaterTransition(edict_t* ent)
{
    const int cont = SV_PointContents(ent->v.origin);
    if (!ent->v.watertype) {  // the first check only records where it is
        ent->v.watertype = static_cast<float>(cont);
        ent->v.waterlevel = 1;
        return;
    }
    if (cont <= kContentsWater) {
        // The splash plays only on crossing the surface: here from empty space into liquid, below
        // on the way out.
        if (ent->v.watertype == kContentsEmpty)
            SV_StartSound(ent, 0, "misc/hith2o.wav", 255, 1);
        ent->v.watertype = static_cast<float>(cont);
        ent->v.waterlevel = 1;
    } else {
        if (ent->v.watertype != kContentsEmpty)
            SV_StartSound(ent, 0, "misc/hith2o.wav", 255, 1);
        ent->v.watertype = kContentsEmpty;
        ent->v.waterlevel = static_cast<float>(cont);
    }
}

void Physics_None(edict_t* ent)
{
    SV_ThinkIfDue(ent);
}

void Physics_Noclip(edict_t* ent)
{
    // False means the think freed the entity, so there is nothing left to move.
    if (!SV_ThinkIfDue(ent))
        return;
    const float t = static_cast<float>(host_frametime);
    VectorMA(ent->v.angles, t, ent->v.angle_velocity, ent->v.angles);
    VectorMA(ent->v.origin, t, ent->v.velocity, ent->v.origin);
    SV_LinkEdict(ent, 0);
}

// Monsters standing, flying or swimming move only through the stepping
// builtins; here they only fall.
void Physics_Step(edict_t* ent)
{
    // SV_FlyMove sets the ground flag when the fall ends on a brush model, and that stops the
    // falling from the next frame on.
    if (!(Flags(ent) & (FLAG_FLY | FLAG_SWIM | FLAG_ONGROUND))) {
        SV_AddGravity(ent);
        SV_CheckVelocity(ent);
        SV_FlyMove(ent, static_cast<float>(host_frametime), nullptr);
        SV_LinkEdict(ent, 1);
    }
    // An entity freed by its think (or a touch) leaves nothing to splash.
    SV_ThinkIfDue(ent);
    if (!ent->free)
        CheckWaterTransition(ent);
}

// Carries the chain hanging from ent by ent's change of origin and angles
// during its turn.
void CarryChain(edict_t* ent, edict_t* n, const vec3_t old_origin, const vec3_t old_angles)
{
    const bool moved = !VectorCompare(ent->v.origin, old_origin);
    // Most frames change nothing, and then no link of the chain is visited.
    if (!moved && VectorCompare(ent->v.angles, old_angles))
        return;
    vec3_t d_origin, d_angles;
    VectorSubtract(ent->v.origin, old_origin, d_origin);
    VectorSubtract(ent->v.angles, old_angles, d_angles);
    for (int k = 0; k < kMaxChain; k++) {
        if (n->free)
            break;
        VectorAdd(n->v.origin, d_origin, n->v.origin);
        // Position is handed on to each link reached, turning only to those that carry this flag.
        if (Flags(n) & FLAG_CHAIN_ANGLES)
            VectorAdd(n->v.angles, d_angles, n->v.angles);
        // The callback answers a change of position; a pure turn does not run it.
        if (moved && n->v.chain_moved) {
            Self() = EDICT_TO_PROG(n);
            Other() = EDICT_TO_PROG(ent);
            PR_ExecuteProgram(n->v.chain_moved);
        }
        // The link is read after the callback, so a chain the callback has changed is followed in
        // its new form.
        if (!n->v.move_chain)
            break;
        n = PROG_TO_EDICT(n->v.move_chain);
    }
}

// ---- pushers --------------------------------------------------------------------

bool PushedByMovetype(const edict_t* check, bool rotating)
{
    const float mt = check->v.movetype;
    return !(mt == kMovePush || mt == kMoveNone || mt == kMoveNoclip || (rotating && mt == kMovetypeNotRotated));
}

// Whether check rides on or is caught by the pusher (pusher_value its
// entity value) whose swept box is mins..maxs (the pusher already at its new
// place): one that can be pushed and stands on it, or whose box meets the
// swept box and is in solid. Every slot is asked, so the tests that turn
// most slots away come first: the ground entity, then the boxes; the
// position test stays last.
inline bool IsRider(int32_t pusher_value, edict_t* check, const vec3_t mins, const vec3_t maxs, bool rotating)
{
    if (check->free)
        return false;
    // Standing on the pusher is enough, without any box test, so a rider is also carried by a lift
    // that moves away from it downward.
    if (check->v.ground_ent == pusher_value && (Flags(check) & FLAG_ONGROUND))
        return PushedByMovetype(check, rotating);
    // Boxes whose faces just touch do not overlap.
    for (int i = 0; i < 3; i++)
        if (check->v.abs_mins[i] >= maxs[i] || check->v.abs_maxs[i] <= mins[i])
            return false;
    return PushedByMovetype(check, rotating) && SV_TestEntityPosition(check) != nullptr;
}

void PushRider(edict_t* pusher, edict_t* check, const vec3_t move)
{
    // With the pusher solid, the rider's own trace would hit it and stop at once. The value put
    // back is fixed, so a pusher is expected to be a brush model.
    pusher->v.solid = kSolidNone;
    SV_PushEntity(check, move);
    pusher->v.solid = kSolidBsp;
}

// What becomes of a rider left in solid: true when it blocks the pusher.
// Boxes of no width stay put, non-solid ones shrink to a point.
bool RiderBlocks(edict_t* check)
{
    if (check->v.mins[0] == check->v.maxs[0])
        return false;
    if (check->v.solid == kSolidNone || check->v.solid == kSolidTrigger) {
        // The box becomes a point at its old bottom, mins[2]. On a later push its width is zero,
        // so the test above lets it through at once.
        check->v.mins[0] = check->v.mins[1] = 0;
        VectorCopy(check->v.mins, check->v.maxs);
        return false;
    }
    return true;
}

void RunBlocked(edict_t* pusher, edict_t* check)
{
    // Without a blocked function the pusher just stays where it was put back and tries again on a
    // later frame.
    if (pusher->v.blocked) {
        Self() = EDICT_TO_PROG(pusher);
        Other() = EDICT_TO_PROG(check);
        PR_ExecuteProgram(pusher->v.blocked);
    }
}

// The entities one pusher move has shoved, with their origins before it,
// and where the pusher itself was.
struct PushMove {
    struct Moved {
        edict_t* ent;
        vec3_t origin;
    };
    // Entries below num_moved are filled, the rest hold no values. The push loops visit each slot
    // once, so an entity is entered at most once and the array cannot run over.
    std::array<Moved, MAX_EDICTS> moved;
    int num_moved = 0;
    vec3_t origin, angles;

    // Has to be built before the pusher is moved, since it copies the place to return to.
    explicit PushMove(const edict_t* pusher)
    {
        VectorCopy(pusher->v.origin, origin);
        VectorCopy(pusher->v.angles, angles);
    }
    // A rider joins; unless it walks it loses its ground.
    void Add(edict_t* check)
    {
        if (check->v.movetype != kMoveWalk)
            ClearFlag(check, FLAG_ONGROUND);
        // The origin is recorded before the push; adding a rider after moving it would make
        // TakeBack restore the wrong place.
        Moved& m = moved[num_moved++];
        m.ent = check;
        VectorCopy(check->v.origin, m.origin);
    }
    // The last rider could not be placed: it, the pusher and everything
    // pushed before go back (a turning pusher's angles too, and its riders'
    // yaw by yaw), and the game's blocked function decides what happens.
    void TakeBack(edict_t* pusher, float movetime, bool turned, float yaw)
    {
        edict_t* check = moved[num_moved - 1].ent;
        VectorCopy(moved[num_moved - 1].origin, check->v.origin);
        SV_LinkEdict(check, 1);
        VectorCopy(origin, pusher->v.origin);
        if (turned)
            VectorCopy(angles, pusher->v.angles);
        SV_LinkEdict(pusher, 0);
        // The pusher's clock goes back as well, so its next think is not reached early and the
        // same stretch is tried again.
        pusher->v.local_time -= movetime;
        RunBlocked(pusher, check);
        // The blocked function has already run when the earlier riders return. The last rider is
        // in this list too. Each yaw is reduced once, matching the one turn given in
        // SV_PushRotate; a linear push passes 0.
        for (int k = 0; k < num_moved; k++) {
            VectorCopy(moved[k].origin, moved[k].ent->v.origin);
            moved[k].ent->v.angles[1] -= yaw;
            SV_LinkEdict(moved[k].ent, 0);
        }
    }
};

void SV_PushLinear(edict_t* pusher, float movetime)
{
    // A pusher at rest still has to advance its clock, because its thinks are timed by local_time.
    if (!pusher->v.velocity[0] && !pusher->v.velocity[1] && !pusher->v.velocity[2]) {
        pusher->v.local_time += movetime;
        return;
    }
    vec3_t move, mins, maxs;
    for (int i = 0; i < 3; i++) {
        // A velocity of 100 over 0.1 seconds moves it by 10. The box is shifted here, before
        // SV_LinkEdict updates the pusher's own bounds.
        move[i] = pusher->v.velocity[i] * movetime;
        mins[i] = pusher->v.abs_mins[i] + move[i];
        maxs[i] = pusher->v.abs_maxs[i] + move[i];
    }
    PushMove pm(pusher);
    VectorAdd(pusher->v.origin, move, pusher->v.origin);
    pusher->v.local_time += movetime;
    // The pusher is linked at its new place first, so that the position tests below meet it there.
    SV_LinkEdict(pusher, 0);

    const int32_t pusher_value = EDICT_TO_PROG(pusher);
    for (int e = 1; e < sv.num_edicts; e++) {
        edict_t* check = SV_EdictInUse(e);
        if (!IsRider(pusher_value, check, mins, maxs, false))
            continue;
        pm.Add(check);
        PushRider(pusher, check, move);
        // The rider has been pushed by now; if it is still in solid and cannot be ignored, the
        // whole move is undone and the remaining slots are not visited.
        if (SV_TestEntityPosition(check) && RiderBlocks(check)) {
            pm.TakeBack(pusher, movetime, false, 0);
            return;
        }
    }
}

// The placement tries of a rider of a turning pusher: base is the push that
// carries its centre along, o its centre's offset from the pusher.
void RotateTry(int n, const vec3_t base, const vec3_t o, float movetime, vec3_t v)
{
    // Try 0 is the exact carry. The later ones drop, reverse or double parts of it, or nudge the
    // rider along its offset from the pusher, until one leaves it out of solid.
    const float bx = base[0], by = base[1], bz = base[2];
    const float ox = o[0] * movetime, oy = o[1] * movetime, oz = o[2] * movetime;
    const float tries[13][3] = {
        {bx, by, bz},         {bx, by, 0},          {0, 0, bz},          {0, 0, 0},
        {-bx, -by, bz},       {bx, by, -bz},        {-bx, -by, -bz},     {2 * bx, 2 * by, 2 * bz},
        {ox, oy, oz},         {0, 0, 3 * oz},       {2 * ox, 2 * oy, 0}, {-2 * ox, -2 * oy, oz},
        {ox, oy, -3 * oz},
    };
    VectorCopy(tries[n], v);
}

// Both constants follow the table in RotateTry: its number of rows, and the index of the row of
// zeros, where the rider is tested without being pushed.
constexpr int kRotateTries = 13;
constexpr int kTestOnlyTry = 3;

void SV_PushRotate(edict_t* pusher, float movetime)
{
    vec3_t amove, move, mins, maxs, a, forward, right, up;
    for (int i = 0; i < 3; i++) {
        amove[i] = pusher->v.angle_velocity[i] * movetime;
        move[i] = pusher->v.velocity[i] * movetime;
        mins[i] = pusher->v.abs_mins[i] + move[i];
        maxs[i] = pusher->v.abs_maxs[i] + move[i];
    }
    // AngleVectors is given the turn negated, so that projecting an offset onto its axes rotates
    // that offset forward by the turn.
    VectorSubtract(vec3_origin, amove, a);
    AngleVectors(a, forward, right, up);

    PushMove pm(pusher);
    VectorAdd(pusher->v.origin, move, pusher->v.origin);
    VectorAdd(pusher->v.angles, amove, pusher->v.angles);
    pusher->v.local_time += movetime;
    SV_LinkEdict(pusher, 0);

    const int32_t pusher_value = EDICT_TO_PROG(pusher);
    for (int e = 1; e < sv.num_edicts; e++) {
        edict_t* check = SV_EdictInUse(e);
        if (!IsRider(pusher_value, check, mins, maxs, true))
            continue;
        pm.Add(check);

        vec3_t o, r, base;
        // The offset runs from the pusher's origin after its move to the centre of the rider's box
        // before its own.
        for (int i = 0; i < 3; i++)
            o[i] = (check->v.abs_mins[i] + check->v.abs_maxs[i]) * 0.5f - pusher->v.origin[i];
        // For a yaw of 90 degrees an offset of (10, 0, 0) becomes (0, 10, 0). The middle term is
        // negated because the right vector points toward negative y. The push without linear
        // motion is then (-10, 10, 0).
        r[0] = DotProduct(o, forward);
        r[1] = -DotProduct(o, right);
        r[2] = DotProduct(o, up);
        for (int i = 0; i < 3; i++)
            base[i] = move[i] + r[i] - o[i];

        bool placed = false;
        for (int n = 0; n < kRotateTries; n++) {
            vec3_t v;
            RotateTry(n, base, o, movetime, v);
            if (n != kTestOnlyTry)
                PushRider(pusher, check, v);
            if (n == 0)
                check->v.angles[1] += amove[1];  // a rider turns with the pusher once
            if (!SV_TestEntityPosition(check)) {
                placed = true;
                break;
            }
            // Takes this try back before the next one. The last try stays applied, and TakeBack
            // restores the recorded origin if the rider blocks.
            if (n + 1 < kRotateTries)
                VectorSubtract(check->v.origin, v, check->v.origin);
        }
        // A rider that fits nowhere but does not block is left behind, and the loop goes on with
        // the next slot.
        if (!placed && RiderBlocks(check)) {
            pm.TakeBack(pusher, movetime, true, amove[1]);
            return;
        }
    }
}

} // namespace

// ---- primitives ---------------------------------------------------------------------

void SV_CheckVelocity(edict_t* ent)
{
    for (int i = 0; i < 3; i++) {
        // isfinite also rejects infinities, not just NaN. Only the bad component is zeroed.
        if (!std::isfinite(ent->v.velocity[i])) {
            CON_Printf(CON_DEVELOPER, "Got a NaN velocity on %s\n", PR_GetString(ent->v.classname));
            ent->v.velocity[i] = 0;
        }
        if (!std::isfinite(ent->v.origin[i])) {
            CON_Printf(CON_DEVELOPER, "Got a NaN origin on %s\n", PR_GetString(ent->v.classname));
            ent->v.origin[i] = 0;
        }
    }
    const float length = VectorLength(ent->v.velocity);
    // The whole vector is scaled, so the direction stays: a speed of 4000 with a limit of 2000
    // halves each component.
    if (length > sv_maxvelocity.value)
        VectorScale(ent->v.velocity, sv_maxvelocity.value * (1 / length), ent->v.velocity);
}

void SV_AddGravity(edict_t* ent)
{
    float factor = 1.0f;
    // The field is optional in a game program. A missing field and a value of 0 both mean normal
    // gravity, so 0 does not make an entity weightless.
    if (const eval_t* val = GetEdictFieldValue(ent, "gravity"); val && val->f)
        factor = val->f;
    const float g = factor * sv_gravity.value;
    // With gravity 800 and a frame of 0.1 seconds the upward speed drops by 80.
    ent->v.velocity[2] = static_cast<float>(ent->v.velocity[2] - g * host_frametime);
}

bool SV_ThinkIfDue(edict_t* ent)
{
    float thinktime = ent->v.next_think;
    if (thinktime <= 0)
        return true;
    // A think is due if it falls before the end of this frame. At time 5.0 with a frame of 0.1,
    // one set for 5.05 runs now and sees 5.05; one set for 4.0 runs and sees 5.0.
    if (static_cast<double>(thinktime) > sv.time + host_frametime)
        return true;
    if (thinktime < sv.time)
        thinktime = static_cast<float>(sv.time);  // late thinks run now, never in the past
    // Cleared before the call, so that the think can set its own next time.
    ent->v.next_think = 0;
    Time() = thinktime;
    Self() = EDICT_TO_PROG(ent);
    Other() = 0;
    PR_ExecuteProgram(ent->v.think);
    // False tells the caller that the think freed the entity and that it must not be moved.
    return !ent->free;
}

void SV_TouchBoth(edict_t* e1, edict_t* e2)
{
    // A touch can start while another game function is running, so that function's self and other
    // are put back afterwards.
    const int32_t old_self = Self();
    const int32_t old_other = Other();
    Time() = static_cast<float>(sv.time);
    if (e1->v.touch && e1->v.solid != kSolidNone) {
        Self() = EDICT_TO_PROG(e1);
        Other() = EDICT_TO_PROG(e2);
        PR_ExecuteProgram(e1->v.touch);
    }
    // Read after the first touch has run, so a change it made to e2, such as removing its
    // solidity, counts here.
    if (e2->v.touch && e2->v.solid != kSolidNone) {
        Self() = EDICT_TO_PROG(e2);
        Other() = EDICT_TO_PROG(e1);
        PR_ExecuteProgram(e2->v.touch);
    }
    Self() = old_self;
    Other() = old_other;
}

int SV_FlyMove(edict_t* ent, float time, trace_t* steptrace)
{
    // Bit 1 reports a floor and bit 2 a vertical wall. A return of 3 means stuck or too many
    // planes, and 7 means the planes left no way out; in those cases the velocity is zero.
    int blocked = 0;
    vec3_t entry, base, new_velocity;
    // entry stays fixed for the final direction test. base is the velocity at the last point of
    // progress, and clipping starts from it so that cuts by several planes do not pile up.
    VectorCopy(ent->v.velocity, entry);
    VectorCopy(ent->v.velocity, base);
    vec3_t planes[kMaxClipPlanes];
    int numplanes = 0;
    float time_left = time;

    for (int bump = 0; bump < kMaxBumps; bump++) {
        float* velocity = ent->v.velocity;
        if (!velocity[0] && !velocity[1] && !velocity[2])
            break;
        vec3_t end;
        for (int i = 0; i < 3; i++)
            end[i] = ent->v.origin[i] + time_left * velocity[i];
        trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
        if (trace.allsolid) {
            VectorClear(velocity);
            return 3;
        }
        // Once the entity has moved, the planes met at the former spot no longer hold it.
        if (trace.fraction > 0) {
            VectorCopy(trace.endpos, ent->v.origin);
            VectorCopy(velocity, base);
            numplanes = 0;
        }
        if (trace.fraction == 1)
            break;
        if (!trace.ent)
            Sys_Error("%s: !trace.ent", "SV_FlyMove");

        // A normal above 0.7 is a slope of less than about 45 degrees. Only a brush model counts
        // as ground to stand on; landing on another entity sets the bit but not the flag.
        if (trace.plane.normal[2] > 0.7) {
            blocked |= 1;
            if (trace.ent->v.solid == kSolidBsp) {
                SetFlag(ent, FLAG_ONGROUND);
                ent->v.ground_ent = EDICT_TO_PROG(trace.ent);
            }
        }
        if (!trace.plane.normal[2]) {
            blocked |= 2;
            if (steptrace)
                *steptrace = trace;
        }
        SV_TouchBoth(ent, trace.ent);
        // The touch functions may free the entity, and then no more of its fields may be used.
        if (ent->free)
            break;

        // Hitting something at fraction 0.25 of a 0.1 second move leaves 0.075 seconds for the
        // next pass.
        time_left -= time_left * trace.fraction;
        if (numplanes >= kMaxClipPlanes) {
            VectorClear(velocity);
            return 3;
        }
        VectorCopy(trace.plane.normal, planes[numplanes]);
        numplanes++;

        int i = 0;
        // Looks for a plane whose slide does not lead into one of the others. With a single plane
        // the first try succeeds.
        for (; i < numplanes; i++) {
            ClipVelocity(base, planes[i], new_velocity, 1);
            int j = 0;
            for (; j < numplanes; j++)
                if (j != i && DotProduct(new_velocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }
        if (i != numplanes) {
            VectorCopy(new_velocity, velocity);
        } else {
            // Two planes form a crease to slide along; three or more leave no direction and the
            // entity stops.
            if (numplanes != 2) {
                VectorClear(velocity);
                return 7;
            }
            vec3_t dir;
            // Two walls with normals (1,0,0) and (0,1,0) give the direction (0,0,1), so only the
            // vertical speed remains.
            CrossProduct(planes[0], planes[1], dir);
            VectorScale(dir, DotProduct(dir, velocity), velocity);
        }
        // Never turn back against the direction of entry.
        if (DotProduct(velocity, entry) <= 0) {
            VectorClear(velocity);
            break;
        }
    }
    return blocked;
}

trace_t SV_PushEntity(edict_t* ent, const vec3_t push)
{
    vec3_t end;
    VectorAdd(ent->v.origin, push, end);
    const float mt = ent->v.movetype, solid = ent->v.solid;
    int type;
    // The missile test comes first, so a missile that is also a trigger still gets the missile
    // trace.
    if (mt == kMoveFlyMissile || mt == kMoveBounceMissile)
        type = MOVE_MISSILE;
    else if (solid == kSolidTrigger || solid == kSolidNone)
        type = MOVE_NOMONSTERS;
    else if (mt == kMoveSwim)
        type = MOVE_WATER;
    else
        type = MOVE_NORMAL;

    trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, type, ent);
    if (solid == kSolidPhase) {
        if (PhasesThrough(trace.ent)) {
            edict_t* hit = trace.ent;
            vec3_t p;
            // The entity is set at the point of contact for the touch, while the second trace,
            // which ignores such targets, supplies the place where it ends up below.
            VectorCopy(trace.endpos, p);
            trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_PHASE, ent);
            VectorCopy(p, ent->v.origin);
            SV_TouchBoth(ent, hit);
        }
    } else if (mt == kMoveBounce && (trace.allsolid || trace.startsolid)) {
        // A bouncer that starts in solid is not moved, linked or touched; the fraction of 0 tells
        // the caller that it was stopped.
        trace.fraction = 0;
        return trace;
    }
    VectorCopy(trace.endpos, ent->v.origin);
    SV_LinkEdict(ent, 1);
    // Triggers and touches can free ent, so callers that use it afterwards have to test ent->free,
    // as SV_TossMove does.
    if (trace.ent)
        SV_TouchBoth(ent, trace.ent);
    return trace;
}

void SV_TossMove(edict_t* ent)
{
    // An entity at rest costs nothing until something clears the flag, as PushMove::Add does when
    // a pusher carries it.
    if (Flags(ent) & FLAG_ONGROUND)
        return;
    SV_CheckVelocity(ent);
    const float mt = ent->v.movetype;
    if (mt != kMoveFly && mt != kMoveFlyMissile && mt != kMoveBounceMissile && mt != kMoveSwim)
        SV_AddGravity(ent);
    const float t = static_cast<float>(host_frametime);
    VectorMA(ent->v.angles, t, ent->v.angle_velocity, ent->v.angles);
    vec3_t move;
    VectorScale(ent->v.velocity, t, move);
    const trace_t trace = SV_PushEntity(ent, move);
    if (trace.fraction == 1 || ent->free)
        return;

    float overbounce = 1;
    if (mt == kMoveBounce) {
        overbounce = 1.5f;
    } else if (mt == kMoveBounceMissile) {
        // A phase missile that met a monster or a walking player flies on with its velocity
        // unchanged.
        if (ent->v.solid == kSolidPhase && PhasesThrough(trace.ent))
            return;
        overbounce = 2;
    }
    ClipVelocity(ent->v.velocity, trace.plane.normal, ent->v.velocity, overbounce);

    // A bouncer comes to rest once its rebound is below 60: landing at 100 gives 50 and it stops,
    // landing at 200 gives 100 and it goes on. Bouncing missiles never settle.
    if (trace.plane.normal[2] > 0.7 && mt != kMoveBounceMissile &&
        (ent->v.velocity[2] < 60 || mt != kMoveBounce)) {
        SetFlag(ent, FLAG_ONGROUND);
        ent->v.ground_ent = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
        VectorClear(ent->v.velocity);
        VectorClear(ent->v.angle_velocity);
    }
    CheckWaterTransition(ent);
}

void SV_Physics_Toss(edict_t* ent)
{
    if (SV_ThinkIfDue(ent))
        SV_TossMove(ent);
}

void SV_Physics_Pusher(edict_t* ent)
{
    const float thinktime = ent->v.next_think;
    const float oldltime = ent->v.local_time;
    float movetime;
    // A pusher's next_think is measured on its own local_time, not on sv.time. With a clock of
    // 2.0, a think at 2.05 and a frame of 0.1 it moves for 0.05 only, and so halts exactly where
    // the think expects it.
    if (static_cast<double>(thinktime) < static_cast<double>(oldltime) + host_frametime) {
        movetime = thinktime - oldltime;  // stop at the next think
        if (movetime < 0)
            movetime = 0;
    } else {
        movetime = static_cast<float>(host_frametime);
    }
    if (movetime) {
        // SV_PushRotate also applies the linear velocity, so a pusher that turns and slides needs
        // just this one call.
        if (ent->v.angle_velocity[0] || ent->v.angle_velocity[1] || ent->v.angle_velocity[2])
            SV_PushRotate(ent, movetime);
        else
            SV_PushLinear(ent, movetime);
    }
    // local_time is read again after the move: a blocked push has set it back, so the think waits
    // until the stretch is really covered.
    if (thinktime > oldltime && thinktime <= ent->v.local_time) {
        ent->v.next_think = 0;
        Time() = static_cast<float>(sv.time);
        Self() = EDICT_TO_PROG(ent);
        Other() = 0;
        PR_ExecuteProgram(ent->v.think);
    }
}

// ---- the frame ---------------------------------------------------------------------

void SV_Physics()
{
    Self() = 0;
    Other() = 0;
    Time() = static_cast<float>(sv.time);
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::start_frame));

    // Thinks may spawn: the count is read again for every slot.
    for (int i = 0; i < sv.num_edicts; i++) {
        edict_t* ent = SV_EdictInUse(i);
        if (ent->free)
            continue;
        edict_t* chain = nullptr;
        vec3_t chain_origin = {}, chain_angles = {};
        // Position and angles are kept before the entity's turn, because CarryChain works from the
        // difference afterwards.
        if (ent->v.move_chain) {
            chain = PROG_TO_EDICT(ent->v.move_chain);
            VectorCopy(ent->v.origin, chain_origin);
            VectorCopy(ent->v.angles, chain_angles);
        }
        // While the game's counter is above zero, entities are linked again each frame so that
        // they meet triggers without moving.
        if (PR_GlobalFloat(GlobalVar::retouch_count))
            SV_LinkEdict(ent, 1);

        // Slot i belongs to client i - 1. An unused player slot is skipped whatever its movement
        // type says.
        if (i > 0 && i <= svs.maxclients) {
            if (svs.clients[i - 1].active)
                SV_Physics_Client(ent);
        } else {
            const float mt = ent->v.movetype;
            if (mt == kMovePush)
                SV_Physics_Pusher(ent);
            else if (mt == kMoveNone)
                Physics_None(ent);
            else if (mt == kMoveNoclip)
                Physics_Noclip(ent);
            else if (mt == kMoveStep || mt == kMovetypeStepAlias)
                Physics_Step(ent);
            else if (mt == kMoveFly || mt == kMoveToss || mt == kMoveFlyMissile ||
                     mt == kMoveBounce || mt == kMoveBounceMissile || mt == kMoveSwim)
                SV_Physics_Toss(ent);
            else
                Sys_Error("%s: bad movetype %i", "SV_Physics", static_cast<int>(X_TruncWrap(mt)));
        }
        if (chain)
            CarryChain(ent, chain, chain_origin, chain_angles);
    }

    // Counted down once per frame after the loop, so a value of 2 relinks the entities during two
    // frames.
    if (float& retouch = PR_GlobalFloat(GlobalVar::retouch_count); retouch)
        retouch -= 1;
    // The clock advances last, so the entities handled in one frame share the same sv.time.
    sv.time += host_frametime;
}
