#include "server/server.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "progs/pr_strng.h"

server_t sv;
svs_t svs;
client_t* host_client;
edict_t* sv_player;
int sv_protocol = PROTOCOL_DEFAULT;
int sv_kingofhill;
int current_skill;
char localmodels[MAX_SV_MODELS][5];

#define SV_CVAR(var, def, flags) cvar_t var = {#var, const_cast<char*>(def), flags, 0, 0, nullptr}
SV_CVAR(sv_maxvelocity, "2000", 0);
SV_CVAR(sv_gravity, "800", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(sv_friction, "4", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(edgefriction, "2", 0);
SV_CVAR(sv_stopspeed, "100", 0);
SV_CVAR(sv_maxspeed, "640", CVAR_NOTIFY | CVAR_SERVERINFO);
SV_CVAR(sv_accelerate, "10", 0);
SV_CVAR(sv_idealpitchscale, "0.8", 0);
SV_CVAR(sv_idealrollscale, "0.8", 0);
SV_CVAR(sv_aim, "0.93", 0);
SV_CVAR(sv_nostep, "0", 0);
SV_CVAR(sv_walkpitch, "0", 0);
SV_CVAR(sv_flypitch, "20", 0);
SV_CVAR(sv_sound_distance, "800", 0);
SV_CVAR(sv_update_player, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_monsters, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_missiles, "1", CVAR_ARCHIVE);
SV_CVAR(sv_update_misc, "1", CVAR_ARCHIVE);
SV_CVAR(sv_ce_scale, "0", CVAR_ARCHIVE);
SV_CVAR(sv_ce_max_size, "0", CVAR_ARCHIVE);
#undef SV_CVAR

// The edict list is written before a fatal error too, so a bad string or
// function index in it shows as "?" instead of raising a second error.
static const char* SV_ListString(int index)
{
    try {
        return PR_GetString(index);
    } catch (const HostError&) {
        return "?";
    }
}

static const char* SV_ListFunction(int32_t index)
{
    if (!progs || index < 0 || index >= progs->functions_count)
        return "?";
    return SV_ListString(pr_functions[index].name);
}

void SV_Edicts(const char* path)
{
    char name[MAX_OSPATH];
    if (std::snprintf(name, sizeof(name), "%s/%s", fs_userdir, path) >= static_cast<int>(sizeof(name)))
        Sys_Error("%s: %d: string buffer overflow!", "SV_Edicts", __LINE__);
    // Written paths stay below the user directory.
    FILE* f = std::strstr(path, "..") || path[0] == '/' ? nullptr : std::fopen(name, "w");
    if (!f) {
        CON_Printf(CON_NORMAL, "Could not open %s\n", path);
        return;
    }
    std::fprintf(f, "Number of Edicts: %d\n", sv.num_edicts);
    std::fprintf(f, "Server Time: %f\n", sv.time);
    std::fprintf(f, "\n");
    std::fprintf(f, "Num.     Time Class Name                     Model                          Think"
                    "                                    Touch                                    Use\n");
    std::fprintf(f, "---- -------- ------------------------------ ------------------------------ "
                    "---------------------------------------- ---------------------------------------- "
                    "----------------------------------------\n");
    for (int n = 1; n < sv.num_edicts; n++) {
        const edict_t* e = EDICT_NUM(n);
        std::fprintf(f, "%3d. %8.2f %-30s %-30s %-40s %-40s %-40s\n", n, e->v.next_think,
                     SV_ListString(e->v.classname), SV_ListString(e->v.model), SV_ListFunction(e->v.think),
                     SV_ListFunction(e->v.touch), SV_ListFunction(e->v.use));
    }
    std::fclose(f);
}

// ---- Least forms of the server's entry points --------------------------------
// The server proper replaces these; until then no level runs (sv.active stays
// 0), so the host never steps it.

static int SV_Protocol()
{
    return sv_protocol;
}

void SV_Init()
{
    fs_hooks.protocol = SV_Protocol;
}

void SV_ClearDatagram() {}
void SV_CheckForNewClients() {}
void SV_RunClients() {}
void SV_Physics() {}
void SV_SendClientMessages() {}
