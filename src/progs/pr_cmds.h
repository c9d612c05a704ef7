// The builtin table: the engine procedures the game program calls.
#pragma once

#include "progs/pr_exec.h"
#include "server/world.h"

// The 114 slots, constant; PR_Init points pr_builtins at it.
extern const builtin_t pr_builtin[PR_MAX_BUILTINS];

// Turns this_ent toward its ideal_yaw by at most its yaw_speed; the result
// (the whole wanted turn) goes to return_value.
void PF_changeyaw();

// Copies a trace into the program's trace globals.
void PR_SetTraceGlobals(const trace_t& trace);
