// The host's state every floor reads: the process parameters, the frame's
// clock, the palette and the host's console variables. Defined here, at the
// bottom, so that the core reads them without reaching up; the host sets them.
#pragma once

#include "core/cvar.h"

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
