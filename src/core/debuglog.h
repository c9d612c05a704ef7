// The debug log "debug_v2.log" in the user directory.
#pragma once

#include "core/errors.h"
#include "core/host_state.h"

// Bit 1: the log is on ("-condebug", "-debuglog"); bit 2: full level
// ("-devlog", developer messages are logged while developer is 0).
extern int con_debuglog;

void LOG_Init(hostparms_t* parms);
// Writes the text unchanged when the log is open and the text is not empty.
void LOG_Print(const char* text);
void LOG_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LOG_Close();
