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
extern double host_frametime;
extern int host_framecount;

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

[[noreturn]] void Host_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
