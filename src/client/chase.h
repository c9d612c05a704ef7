// The chase camera: the view from behind and above the player.
#pragma once

#include "core/cvar.h"

extern cvar_t chase_back;
extern cvar_t chase_up;
extern cvar_t chase_right;
extern cvar_t chase_active;

extern float chase_dest[3];

void Chase_Init();
void Chase_Reset();
// Moves the eye the view code placed back behind the player, out of walls,
// and pitches it at the point the player looks at.
void Chase_Update();
