// Host: start-up, the host frame, shutdown and the recoverable errors.
#pragma once

#include <stdexcept>
#include <string>

#include "core/cvar.h"

// Recoverable errors unwind to the start of the host frame.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& msg) : std::runtime_error(msg) {}
};

class HostEndGame : public std::runtime_error {
public:
    explicit HostEndGame(const std::string& msg) : std::runtime_error(msg) {}
};

struct hostparms_t {
    char* basedir;
    char* userdir;
    int argc;
    char** argv;
    void* membase;
    int memsize;
};

extern hostparms_t* host_parms;
extern int isDedicated;
extern int host_initialized;
extern int host_hunklevel;
extern double realtime;
extern double oldrealtime;
extern double host_frametime;
extern int host_framecount;
// Simulation steps run by the last frame that was not skipped (one, or the
// 0.05 s slices of a long frame).
extern int host_frameslices;
extern unsigned char* host_basepal;
extern unsigned char* host_colormap;

// The host console variables, entered by Host_Init.
extern cvar_t developer;
extern cvar_t sys_nostdout;
extern cvar_t host_framerate;
extern cvar_t host_speeds;
extern cvar_t sys_ticrate;
extern cvar_t serverprofile;
extern cvar_t fraglimit;
extern cvar_t timelimit;
extern cvar_t teamplay;
extern cvar_t samelevel;
extern cvar_t noexit;
extern cvar_t skill;
extern cvar_t coop;
extern cvar_t deathmatch;
extern cvar_t randomclass;
extern cvar_t pausable;
extern cvar_t sys_adaptive;
extern cvar_t temp1;

// Recoverable errors: both throw; the frame start (or the start-up's command
// execution) catches them and runs the recovery. Host_Error raised while a
// recovery runs is fatal ("Host_Error: recursive error!").
[[noreturn]] void Host_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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
void _Host_Frame(float time);
void Host_ClearMemory();
void Host_Shutdown();
void Host_SaveConfig_f();
// Writes the bindings, the archived variables and "+mlook" into the named
// file under the user directory, through a temporary file that replaces it
// only once it is complete. False when it could not be written.
bool Host_WriteConfigFile(const char* name);
