// Input: the handheld's buttons turned into commands and key events.
#pragma once

#include "core/cvar.h"

extern cvar_t m_filter;

void IN_Init();
void IN_Shutdown();
void IN_Commands();
void IN_SendKeyEvents();
