// Host: start-up, the host frame, shutdown and the recovery from errors.
#pragma once

#include "core/errors.h"
#include "core/host_state.h"

// The recoveries the frame start runs for a caught HostError / HostEndGame:
// the local server stops, the client disconnects (or the demo loop goes on);
// on a dedicated server both end the program through Sys_Error.
void Host_RecoverError(const char* message);
void Host_RecoverEndGame(const char* message);

void Host_Init();
// Runs the queued start-up commands (the start-up script, a dedicated
// server's "+" arguments). There is no frame to return to: a recoverable
// error is reported and recovered from at once, the start-up commands still
// queued are dropped, and start-up goes on (also on a dedicated server).
void Host_RunStartupCommands();
void Host_Frame(float time);
// Seconds until Host_Frame runs a frame when `pending` seconds have passed
// since its last call (the rate cap); 0 or less when one is due.
double Host_FrameDueIn(double pending);
void _Host_Frame(float time);
void Host_ClearMemory();
void Host_Shutdown();
void Host_SaveConfig_f();
// Writes the bindings, the archived variables and "+mlook" into the named
// file under the user directory, through a temporary file that replaces it
// only once it is complete. False when it could not be written.
bool Host_WriteConfigFile(const char* name);
