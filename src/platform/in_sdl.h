// Input: the handheld's buttons turned into commands and key events, and
// the mouse path (grab, cursor, motion into the move).
#pragma once

#include <cstdint>

#include "core/cvar.h"

struct usercmd_t;

extern cvar_t m_filter;

// The button mask of the previous read, and the run toggle (bit 9).
extern uint32_t GP2X_JoystickStatePrev;
extern int GP2X_Run;

extern int mouseinitialized;
extern int mouseactive;
extern int mouseactivatetoggle;
extern int mouseshowtoggle;
extern int mouse_x, mouse_y;
extern int old_mouse_x, old_mouse_y;

// Where the mouse motion since the last read comes from, and where the
// buttons' key events go (Key_Event); tests script and record them.
extern void (*in_relative_motion)(int* x, int* y);
extern void (*in_key_event)(int key, int down);

void IN_Init();
void IN_ReInit();
void IN_Shutdown();
void IN_Commands();
void IN_SendKeyEvents();
// Adds the mouse part of a move.
void IN_Move(usercmd_t* cmd);
void IN_ActivateMouse();
void IN_DeactivateMouse();
void IN_HideMouse();
void IN_ShowMouse();
