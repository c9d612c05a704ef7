// Monster stepping: monsters move in discrete steps through the builtins,
// walking up and down stairs, keeping off ledges, flying toward their
// enemy's height and staying in the water.
#include <cstdint>
#include <cstdlib>

#include "core/common.h"
#include "core/mathlib.h"
#include "progs/pr_cmds.h"
#include "progs/pr_edict.h"
#include "server/server.h"
#include "server/world.h"

namespace {

// The highest stair a monster climbs, and also the deepest drop SV_CheckBottom accepts under a
// corner.
constexpr float STEPSIZE = 18;
// Yaw 0 is a real direction, so "none" needs a value outside the range of yaws.
constexpr float DI_NODIR = -1;

int Flags(const edict_t* e) { return COM_FloatToInt(e->v.flags); }
void SetFlags(edict_t* e, int flags) { e->v.flags = static_cast<float>(flags); }

trace_t Step(const float* start, edict_t* ent, const float* end, int settrace)
{
    trace_t trace = SV_Move(start, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
    // With settrace the result is also copied to the game program's trace globals; the ground test
    // traces never are.
    if (settrace)
        PR_SetTraceGlobals(trace);
    return trace;
}

// A point trace of the ground test, with the hull field cleared so the
// point hull is used.
trace_t GroundTrace(edict_t* ent, const float* start, const float* stop)
{
    // The destructor puts the hull back however the function is left, so the entity never keeps
    // the cleared field.
    struct Restore {
        edict_t* e;
        float hull;
        ~Restore() { e->v.hull = hull; }
    } restore{ent, ent->v.hull};
    ent->v.hull = 0;
    return SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, ent);
}

int WalkStep(edict_t* ent, const float* move, int relink, int settrace)
{
    float oldorg[3], neworg[3], end[3];
    VectorCopy(ent->v.origin, oldorg);
    VectorAdd(ent->v.origin, move, neworg);
    // The box is lifted 18 units over the target and traced down 36. From height 24 the trace runs
    // from 42 to 6, so it finds stairs up to one step higher or lower; level ground stops it
    // halfway.
    neworg[2] += STEPSIZE;
    VectorCopy(neworg, end);
    end[2] -= STEPSIZE * 2;

    trace_t trace = Step(neworg, ent, end, settrace);
    if (trace.allsolid)
        return 0;
    // The raised box may be stuck in a low ceiling, so the trace is tried once more from the
    // monster's own height, with the same end point.
    if (trace.startsolid) {
        neworg[2] -= STEPSIZE;
        trace = Step(neworg, ent, end, settrace);
        if (trace.allsolid || trace.startsolid)
            return 0;
    }
    if (trace.fraction == 1) {
        // Nothing within a step below: only a monster already partly over
        // the edge steps off (and falls).
        if (Flags(ent) & FLAG_PARTIALGROUND) {
            // Clearing the ground flag matters: Physics_Step applies gravity only to a monster
            // that has it unset.
            VectorAdd(ent->v.origin, move, ent->v.origin);
            if (relink)
                SV_LinkEdict(ent, 1);
            SetFlags(ent, Flags(ent) & ~FLAG_ONGROUND);
            return 1;
        }
        return 0;
    }

    VectorCopy(trace.endpos, ent->v.origin);
    // SV_CheckBottom reads the entity's own origin, so the new place is stored first and taken
    // back if the footing fails.
    if (!SV_CheckBottom(ent)) {
        if (Flags(ent) & FLAG_PARTIALGROUND) {
            if (relink)
                SV_LinkEdict(ent, 1);
            return 1;
        }
        VectorCopy(oldorg, ent->v.origin);
        return 0;
    }
    // Full footing is found again, so the allowance to hang over an edge ends and ledges stop the
    // monster as before.
    if (Flags(ent) & FLAG_PARTIALGROUND)
        SetFlags(ent, Flags(ent) & ~FLAG_PARTIALGROUND);
    ent->v.ground_ent = trace.ent ? EDICT_TO_PROG(trace.ent) : 0;
    if (relink)
        SV_LinkEdict(ent, 1);
    return 1;
}

int FlyStep(edict_t* ent, const float* move, int relink, int noenemy, int settrace)
{
    float neworg[3];
    VectorAdd(ent->v.origin, move, neworg);
    // An empty enemy field refers to entity 0, so the world stands for "no enemy" below.
    const edict_t* enemy = noenemy ? sv.edicts : PROG_TO_EDICT(ent->v.enemy);
    if (enemy != sv.edicts) {
        // A flyer aims to stay 30 to 40 units above its enemy: at 50 above it sinks by 8, at 20 it
        // rises by 8, at 35 it keeps its height.
        float dz = ent->v.origin[2] - enemy->v.origin[2];
        if (dz > 40)
            neworg[2] -= 8;
        else if (dz < 30)
            neworg[2] += 8;
    }
    // The first try includes the height correction and the second uses the plain move. Without an
    // enemy both would be the same, so the second is skipped.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt == 1) {
            if (enemy == sv.edicts)
                return 0;
            VectorAdd(ent->v.origin, move, neworg);
        }
        trace_t trace;
        if ((Flags(ent) & FLAG_SWIM) && SV_PointContents(neworg) == CONTENTS_EMPTY) {
            // A swimmer does not rise into the air, and a step that would
            // end out of the water is refused outright.
            neworg[2] = ent->v.origin[2];
            trace = Step(ent->v.origin, ent, neworg, settrace);
            if (trace.fraction < 1 || SV_PointContents(trace.endpos) == CONTENTS_EMPTY)
                return 0;
        } else {
            trace = Step(ent->v.origin, ent, neworg, settrace);
            if (trace.fraction != 1)
                continue;
        }
        VectorCopy(trace.endpos, ent->v.origin);
        if (relink)
            SV_LinkEdict(ent, 1);
        return 1;
    }
    return 0;
}

bool CloseEnough(const edict_t* ent, const edict_t* goal, float dist)
{
    // Boxes are close when the gap on each axis is at most dist: a gap of 10 with a step of 16
    // counts as arrived.
    for (int i = 0; i < 3; i++) {
        if (goal->v.abs_mins[i] > ent->v.abs_maxs[i] + dist)
            return false;
        if (goal->v.abs_maxs[i] < ent->v.abs_mins[i] - dist)
            return false;
    }
    return true;
}

} // namespace

int SV_CheckBottom(edict_t* ent)
{
    float mins[3], maxs[3], start[3], stop[3];
    VectorAdd(ent->v.origin, ent->v.mins, mins);
    VectorAdd(ent->v.origin, ent->v.maxs, maxs);

    // All four bottom corners in solid just below: on ground, no trace needed.
    start[2] = mins[2] - 1;
    bool quick = true;
    for (int x = 0; x <= 1 && quick; x++)
        for (int y = 0; y <= 1 && quick; y++) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            quick = SV_PointContents(start) == CONTENTS_SOLID;
        }
    // A single corner that is not solid ends the quick test, and the traces below decide.
    if (quick)
        return 1;

    // Ground under the centre, and under every corner no further than a
    // step below it.
    start[2] = mins[2];
    start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
    start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
    stop[2] = start[2] - 2 * STEPSIZE;
    trace_t trace = GroundTrace(ent, start, stop);
    if (trace.fraction == 1)
        return 0;
    // The centre's ground height is the reference. A corner 20 units lower fails and one exactly
    // 18 lower passes; a higher corner gives a negative difference and passes.
    const float mid = trace.endpos[2];
    for (int x = 0; x <= 1; x++)
        for (int y = 0; y <= 1; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            trace = GroundTrace(ent, start, stop);
            if (trace.fraction == 1 || mid - trace.endpos[2] > STEPSIZE)
                return 0;
        }
    return 1;
}

int SV_movestep(edict_t* ent, const vec3_t move, int relink, int noenemy, int settrace)
{
    const int flags = Flags(ent);
    // FLAG_STEP_ONLY makes even a flyer or swimmer use the walking step.
    if (!(flags & (FLAG_FLY | FLAG_SWIM)) || (flags & FLAG_STEP_ONLY))
        return WalkStep(ent, move, relink, settrace);
    return FlyStep(ent, move, relink, noenemy, settrace);
}

int SV_StepDirection(edict_t* ent, float yaw, float dist)
{
    ent->v.ideal_yaw = yaw;
    // Takes no argument and turns toward ideal_yaw, which therefore has to be set first. The step
    // below follows the wanted yaw, not the angle reached so far.
    PF_changeyaw();
    const float move[3] = {dist * X_TableCos(yaw), dist * X_TableSin(yaw), 0};
    float oldorigin[3];
    VectorCopy(ent->v.origin, oldorigin);
    // Relinking is left out of the step because the origin may still be taken back; one link
    // follows once it is final.
    if (SV_movestep(ent, move, 0, 0, Flags(ent) & FLAG_SET_TRACE)) {
        // Not facing the way yet: take the step back, but report it made.
        float delta = ent->v.angles[1] - ent->v.ideal_yaw;
        // Differences near 360 also mean nearly aligned: angle 350 with a wanted yaw of 10 gives
        // 340, and the step is kept.
        if (delta > 45 && delta < 315)
            VectorCopy(oldorigin, ent->v.origin);
        SV_LinkEdict(ent, 1);
        return 1;
    }
    SV_LinkEdict(ent, 1);
    return 0;
}

void SV_ChaseDirection(edict_t* actor, edict_t* goal, float dist)
{
    // The factor is 1/45, so the yaw snaps down to a multiple of 45: 100 gives 2 and then 90.
    const float olddir = anglemod(static_cast<float>(45 * COM_FloatToInt(actor->v.ideal_yaw * 0.022222223f)));
    const float turnaround = anglemod(olddir - 180);

    const float deltax = goal->v.origin[0] - actor->v.origin[0];
    const float deltay = goal->v.origin[1] - actor->v.origin[1];
    // An offset of 10 units or less along an axis gives no direction for it, which stops jitter
    // around the goal's line.
    float d1 = deltax > 10 ? 0 : deltax < -10 ? 180 : DI_NODIR;
    float d2 = deltay < -10 ? 270 : deltay > 10 ? 90 : DI_NODIR;

    if (d1 != DI_NODIR && d2 != DI_NODIR) {
        float tdir = d1 == 0 ? (d2 == 90 ? 45 : 315) : (d2 == 90 ? 135 : 225);
        if (tdir != turnaround && SV_StepDirection(actor, tdir, dist))
            return;
    }

    // The y direction goes first when its distance is larger, and otherwise half the time, so a
    // blocked monster does not repeat the same choice for ever.
    if ((X_Random() & 1) ||
        std::llabs(COM_FloatToInt(deltay)) > std::llabs(COM_FloatToInt(deltax))) {
        float t = d1;
        d1 = d2;
        d2 = t;
    }
    if (d1 != DI_NODIR && d1 != turnaround && SV_StepDirection(actor, d1, dist))
        return;
    if (d2 != DI_NODIR && d2 != turnaround && SV_StepDirection(actor, d2, dist))
        return;

    if (SV_StepDirection(actor, olddir, dist))
        return;

    // Sweeps the eight directions from a random end; the way back is skipped and tried last.
    if (X_Random() & 1) {
        for (int tdir = 0; tdir <= 315; tdir += 45)
            if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist))
                return;
    } else {
        for (int tdir = 315; tdir >= 0; tdir -= 45)
            if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist))
                return;
    }

    if (SV_StepDirection(actor, turnaround, dist))
        return;

    // No way at all: face the old way and, hanging over an edge, be allowed
    // to step off it.
    actor->v.ideal_yaw = olddir;
    // WalkStep reads the flag on a later step and then lets the monster leave the edge; it is
    // cleared once full footing is found.
    if (!SV_CheckBottom(actor))
        SetFlags(actor, Flags(actor) | FLAG_PARTIALGROUND);
}

void SV_MoveToGoal()
{
    edict_t* ent = PROG_TO_EDICT(PR_GlobalInt(GlobalVar::this_ent));
    edict_t* goal = PROG_TO_EDICT(ent->v.goal_ent);
    const float dist = pr_globals[PR_GlobalWord(GlobalVar::parm0)].f;
    float* ret = &pr_globals[PR_GlobalWord(GlobalVar::return_value)].f;

    VectorClear(PR_GlobalVector(GlobalVar::trace_plane_normal));
    // A walker in the air cannot push itself along, so the builtin returns 0 without trying.
    if (!(Flags(ent) & (FLAG_ONGROUND | FLAG_FLY | FLAG_SWIM))) {
        *ret = 0;
        return;
    }
    // The enemy field only switches this test on; the distance is measured to the goal.
    if (ent->v.enemy && CloseEnough(ent, goal, dist)) {
        *ret = 0;
        return;
    }
    if (SV_StepDirection(ent, ent->v.ideal_yaw, dist)) {
        // One successful step in four still picks a new direction, so the heading keeps following
        // a moving goal. The builtin returns 1 even if no step could be made.
        if ((X_Random() & 3) == 1)
            SV_ChaseDirection(ent, goal, dist);
    } else {
        SV_ChaseDirection(ent, goal, dist);
    }
    *ret = 1;
}
