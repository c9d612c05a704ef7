// Input: the handheld's buttons turned into commands and key events.
#pragma once

#include "core/cvar.h"

extern cvar_t m_filter;

void IN_Init();
void IN_Shutdown();
void IN_Commands();
void IN_SendKeyEvents();
struct usercmd_t;
// Adds the handheld's analogue input to a move.
void IN_Move(usercmd_t* cmd);
void IN_HideMouse();
// Grab and release of the mouse (the grab comes with the input layer proper).
void IN_ActivateMouse();
void IN_DeactivateMouse();
