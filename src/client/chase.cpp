#include "client/chase.h"

#include <cmath>

#include "client/client.h"
#include "core/mathlib.h"
#include "models/model.h"
#include "render/render.h"
#include "server/world.h"

cvar_t chase_back = {"chase_back", const_cast<char*>("100"), 0, 0, 0, nullptr};
cvar_t chase_up = {"chase_up", const_cast<char*>("16"), 0, 0, 0, nullptr};
cvar_t chase_right = {"chase_right", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t chase_active = {"chase_active", const_cast<char*>("0"), 0, 0, 0, nullptr};

float chase_dest[3];

void Chase_Init()
{
    Cvar_RegisterVariable(&chase_back);
    Cvar_RegisterVariable(&chase_up);
    Cvar_RegisterVariable(&chase_right);
    Cvar_RegisterVariable(&chase_active);
}

void Chase_Reset() {}

// Where the line from start to end first meets the world's point hull;
// false when it meets nothing (or there is no world to meet).
static bool trace_world(const vec3_t start, const vec3_t end, vec3_t impact)
{
    if (!cl.worldmodel)
        return false;
    trace_t trace{};
    if (SV_RecursiveHullCheck(&cl.worldmodel->hulls[0], 0, 0, 1, start, end, &trace))
        return false;
    VectorCopy(trace.endpos, impact);
    return true;
}

void Chase_Update()
{
    vec3_t forward, right, up;
    AngleVectors(cl.viewangles, forward, right, up);

    const float* eye = r_refdef.vieworg;
    for (int i = 0; i < 2; i++)
        chase_dest[i] = eye[i] - forward[i] * chase_back.value - right[i] * chase_right.value;
    chase_dest[2] = eye[2] + chase_up.value;

    // pitch at the point the player looks at: the first wall ahead, or the
    // aim point itself when there is none within reach
    vec3_t dest, stop;
    VectorMA(eye, 4096, forward, dest);
    if (!trace_world(eye, dest, stop))
        VectorCopy(dest, stop);
    VectorSubtract(stop, eye, stop);
    float dist = DotProduct(stop, forward);
    if (dist < 1)
        dist = 1;
    r_refdef.viewangles[0] = static_cast<float>(-std::atan(stop[2] / dist) * 180 / M_PI);

    // stay out of walls: 8 units in front of the impact, toward the player
    vec3_t impact;
    if (trace_world(eye, chase_dest, impact))
        VectorMA(impact, 8, forward, chase_dest);

    VectorCopy(chase_dest, r_refdef.vieworg);
}
