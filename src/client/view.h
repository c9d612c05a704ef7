// The view: its start-up and the roll the server also computes.
#pragma once

#include "core/cvar.h"

extern cvar_t cl_rollspeed;
extern cvar_t cl_rollangle;

void V_Init();
// View roll in degrees for a velocity seen from the given angles.
float V_CalcRoll(const float angles[3], const float velocity[3]);
