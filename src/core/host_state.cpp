/*
 * Defines the host's shared state and the defaults of its console variables. Until a variable is
 * registered its value and integer are 0 whatever its text says, so sys_ticrate reads 0, not 0.05.
 */
#include "core/host_state.h"

static hostparms_t empty_parms;
// Points at a zeroed structure from the start, so early argument lookups find argc 0.
hostparms_t* host_parms = &empty_parms;
int isDedicated;
int host_initialized;
int host_hunklevel;
double realtime;
double oldrealtime;
double host_frametime;
int host_framecount;
int host_frameslices;
unsigned char* host_basepal;
unsigned char* host_colormap;

// The const_cast holds because registration replaces the literal with a copy before anything
// writes to it.
#define HOST_CVAR(n, def, fl) cvar_t n = {#n, const_cast<char*>(def), fl, 0, 0, nullptr}
HOST_CVAR(developer, "0", CVAR_ARCHIVE);
HOST_CVAR(sys_nostdout, "0", 0);
HOST_CVAR(host_framerate, "0", 0);
HOST_CVAR(host_speeds, "0", 0);
HOST_CVAR(sys_ticrate, "0.05", 0);
HOST_CVAR(serverprofile, "0", 0);
HOST_CVAR(fraglimit, "0", CVAR_NOTIFY | CVAR_SERVERINFO);
HOST_CVAR(timelimit, "0", CVAR_NOTIFY | CVAR_SERVERINFO);
HOST_CVAR(teamplay, "0", CVAR_NOTIFY | CVAR_SERVERINFO);
HOST_CVAR(samelevel, "0", 0);
HOST_CVAR(noexit, "0", CVAR_NOTIFY | CVAR_SERVERINFO);
HOST_CVAR(skill, "1", 0);
HOST_CVAR(coop, "0", 0);
HOST_CVAR(deathmatch, "0", 0);
HOST_CVAR(randomclass, "0", 0);
HOST_CVAR(pausable, "1", 0);
HOST_CVAR(sys_adaptive, "1", CVAR_ARCHIVE);
HOST_CVAR(temp1, "0", 0);
#undef HOST_CVAR
