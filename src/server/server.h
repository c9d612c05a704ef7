// The server's state records: the level being run (sv), the state that
// outlives a level (svs) and the client slots.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "core/cvar.h"
#include "core/sizebuf.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/pr_edict.h"

constexpr int MAX_SERVER_CLIENTS = 16;
constexpr int MAX_SV_MODELS = 512;  // index 0 always empty
constexpr int MAX_SV_SOUNDS = 512;
constexpr int MAX_SV_LIGHTSTYLES = 64;
constexpr int MAX_SV_EFFECTS = 256;
constexpr int SV_MESSAGE_BYTES = 16384;
constexpr int CLIENT_MESSAGE_BYTES = 20000;
constexpr int SENT_FIELDS_BYTES = 664;

struct client_t {
    int32_t active;
    int32_t spawned;
    int32_t signon_pending;
    double last_send;
    qsocket_t* connection;
    usercmd_t cmd;
    sizebuf_t message;  // overflow allowed
    uint8_t msgbuf[CLIENT_MESSAGE_BYTES];
    sizebuf_t datagram;
    uint8_t datagram_buf[SV_MESSAGE_BYTES];
    edict_t* edict;  // slot = client index + 1
    char name[32];
    int32_t colors;  // top * 16 + bottom
    float playerclass;
    float ping_times[16];
    int32_t num_pings;
    float spawn_parms[16];
    int32_t sent_frags;
    uint8_t sent_fields[SENT_FIELDS_BYTES];
    int32_t send_all_fields;
    uint8_t sent_frame;
    uint8_t acked_frame;
    uint8_t sent_seq;
    uint8_t acked_seq;
    int32_t sent_info_mask;
    int32_t sent_info_mask2;
};

struct svs_t {
    int32_t maxclients;
    int32_t maxclientslimit;
    client_t* clients;  // hunk block "clients"
    int32_t serverflags;
    int32_t changelevel_issued;
};

enum : int { ss_loading = 0, ss_active = 1 };

// Zeroed whole before every spawn.
struct server_t {
    int32_t active;
    int32_t paused;
    int32_t loadgame;
    double time;
    int32_t check_client;
    double check_time;
    char name[64];
    char midi_name[128];
    uint8_t cd_track;
    char startspot[64];
    char modelname[64];
    model_t* worldmodel;
    char model_precache[MAX_SV_MODELS][64];
    model_t* models[MAX_SV_MODELS];
    char sound_precache[MAX_SV_SOUNDS][64];
    char lightstyles[MAX_SV_LIGHTSTYLES][64];
    effect_t effects[MAX_SV_EFFECTS];
    void* states;  // hunk block "states": the clients' reference frames
    int32_t num_edicts;
    edict_t* edicts;  // hunk block "edicts" of pr_edict_size x 600 bytes
    int32_t state;    // ss_loading, ss_active
    sizebuf_t datagram;
    uint8_t datagram_buf[SV_MESSAGE_BYTES];
    sizebuf_t reliable_datagram;
    uint8_t reliable_datagram_buf[SV_MESSAGE_BYTES];
    sizebuf_t signon;
    uint8_t signon_buf[SV_MESSAGE_BYTES];
    // Temporary slots of this level, fixed when the edict area is reserved so
    // that a later change of max_temp_edicts cannot move the ranges.
    int32_t num_temp_edicts;
};

extern server_t sv;
extern svs_t svs;
extern client_t* host_client;
extern edict_t* sv_player;
extern int sv_protocol;
extern int sv_kingofhill;
extern int current_skill;
extern char localmodels[MAX_SV_MODELS][5];

extern cvar_t sv_maxvelocity;
extern cvar_t sv_gravity;
extern cvar_t sv_friction;
extern cvar_t edgefriction;
extern cvar_t sv_stopspeed;
extern cvar_t sv_maxspeed;
extern cvar_t sv_accelerate;
extern cvar_t sv_idealpitchscale;
extern cvar_t sv_idealrollscale;
extern cvar_t sv_aim;
extern cvar_t sv_nostep;
extern cvar_t sv_walkpitch;
extern cvar_t sv_flypitch;
extern cvar_t sv_sound_distance;
extern cvar_t sv_update_player;
extern cvar_t sv_update_monsters;
extern cvar_t sv_update_missiles;
extern cvar_t sv_update_misc;
extern cvar_t sv_ce_scale;
extern cvar_t sv_ce_max_size;

// Writes the list of edicts to user directory + "/" + path.
void SV_Edicts(const char* path);

// ---- What the host calls -------------------------------------------------------

// Enters the server's variables and fills the hooks the core calls into the
// server through.
void SV_Init();
// Enters the host commands (map, connect, save, quit, ...).
void Host_InitCommands();
// One step of the local server, in the order the host frame runs them.
void SV_ClearDatagram();
void SV_CheckForNewClients();
void SV_RunClients();
void SV_Physics();
void SV_SendClientMessages();
// Ends the running level; crash set when it ends in an error (the clients
// are not told).
void Host_ShutdownServer(bool crash);
// Deletes the level-state work files (".gip") of the user directory, or of
// the named directory.
void Host_RemoveGIPFiles(const char* path);
