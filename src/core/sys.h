// The operating-system services the foundation itself uses: the clock, the
// terminal, the directory search. The process layer proper (entry, pacing,
// quitting) is the host's.
#pragma once

#include "core/errors.h"

// Seconds since the first read (which gives 0). The first read also starts
// the loop's clock: both share one base.
double Sys_DoubleTime();
// The wall clock Sys_DoubleTime reads, in seconds; tests put a controllable
// clock here. Changing it does not move the base.
extern double (*sys_clock)();
// Forgets the base, so that the next read gives 0 again (tests).
void Sys_ResetClock();

// Writes to standard output unless sys_nostdout is set; used by CON_Printf only.
void Sys_PrintTerm(const char* text);

// The single directory search: regular files of the directory whose names
// match the wildcard pattern (the slash only matches itself).
const char* Sys_FindFirstFile(const char* path, const char* pattern);
const char* Sys_FindNextFile();
void Sys_FindClose();

// 0 when the directory was made or already exists, else -1.
int Sys_mkdir(const char* path);
