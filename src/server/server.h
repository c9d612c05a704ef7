// The server's state records: the level being run (sv), the state that
// outlives a level (svs) and the client slots.
#pragma once

#include <cstdint>
#include <cstdio>

#include "client/client.h"
#include "core/cvar.h"
#include "core/sizebuf.h"
#include "models/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/pr_edict.h"
#include "server/world.h"

constexpr int MAX_SERVER_CLIENTS = 16;
constexpr int MAX_SV_MODELS = 512;  // index 0 always empty
constexpr int MAX_SV_SOUNDS = 512;
constexpr int MAX_SV_LIGHTSTYLES = 64;
constexpr int MAX_SV_EFFECTS = 256;
constexpr int SV_MESSAGE_BYTES = 16384;
constexpr int CLIENT_MESSAGE_BYTES = 20000;
constexpr int SENT_FIELDS_BYTES = 664;

// One reference frame of a client: the states it holds, in entity order.
constexpr int SV_FRAME_STATES = 150;
constexpr int SV_CLIENT_FRAMES = 7;  // frame 0 the base, 1..6 the series
struct sv_frame_t {
    entity_state_t states[SV_FRAME_STATES];
    int32_t count;
};

// A place where a reliable message may be cut: the end of a whole item, with
// a hash of every byte before it, so that a mark outlived by a rewrite of the
// message is known stale.
struct reliable_cut_t {
    int32_t at;
    uint32_t hash;
};
constexpr int SV_RELIABLE_CUTS = 64;
constexpr int SV_SIGNON_CUTS = 256;
constexpr int SV_CLASSMODEL_CACHE = 256;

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
    reliable_cut_t cuts[SV_RELIABLE_CUTS];  // in increasing order
    int32_t num_cuts;
    int32_t signon_step;  // sv_signon_*: how far the signon commands came
};

// The signon steps a client's commands walk through, in order.
enum : int {
    sv_signon_connected = 0,  // greeted
    sv_signon_prespawned = 1,
    sv_signon_spawned = 2,
    sv_signon_begun = 3,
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
    // Class-model lookups found in the precache list this level: the model
    // text's string value and the class digit, with the index found.
    struct {
        int32_t model;
        int16_t index;
        uint8_t digit;
    } classmodels[SV_CLASSMODEL_CACHE];
    // Ends of whole items in sv.signon, so that it can go out in pieces.
    int32_t signon_cuts[SV_SIGNON_CUTS];
    int32_t num_signon_cuts;
    // Temporary slots of this level, fixed when the edict area is reserved so
    // that a later change of max_temp_edicts cannot move the ranges.
    int32_t num_temp_edicts;
};

extern server_t sv;

// Slot n of the slots in use (0 <= n < sv.num_edicts): what EDICT_NUM gives,
// without its checks, for the loops over every entity of the step.
inline edict_t* SV_EdictInUse(int n)
{
    return reinterpret_cast<edict_t*>(reinterpret_cast<uint8_t*>(sv.edicts) +
                                      static_cast<ptrdiff_t>(n) * pr_edict_size);
}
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

// The engine version the greeting, the banner and "status" print.
constexpr float SV_VERSION = 1.19f;

// What the server needs of the program top and the local client. The host
// fills these at start-up; left NULL, the server runs as if no local client
// existed and nothing shows the loading progress.
struct server_hooks_t {
    int (*clientstate)();             // the local client's connection state (CONN_*)
    void (*disconnectclient)();       // disconnect the local client
    void (*clearmemory)();            // release the level's memory and zero sv
    void (*spawnbegins)();            // a spawn starts: the centred text goes away
    // Loading progress: stage and total set (with current = 0 when the
    // stage is not 0) ...
    void (*loadingstart)(int stage, int total);
    // ... then advanced by add (0 only shows it again).
    void (*loadingstep)(int add);
    // "map" with a server now running on a machine that has a client: the
    // client records the spawn arguments and connects locally.
    void (*maploaded)();
    // "map" before the server stops: the demo loop stops and the local
    // client disconnects ...
    void (*mapbegins)();
    // ... and once it stopped: the game takes the keys, the loading plaque shows.
    void (*loadingplaque)();
    // "map" without a level name on a connected client: names the client's level.
    void (*printclientlevel)();
    // "quit" typed while a menu could ask first: 1 when it asked instead.
    int (*quitmenu)();
    // 1 when the keys go to the game (not the console or a menu).
    int (*keysingame)();
    // The local client forwards the command being run to its server.
    void (*forward)();
    // "reconnect": the client's signon starts again.
    void (*reconnect)();
    // "connect": the client connects to the named server.
    void (*connect)(const char* name);
    // The demo loop: "startdemos" with its first count arguments (at most
    // 8), "demos", "stopdemo".
    void (*startdemos)(int count);
    void (*demos)();
    void (*stopdemo)();
    // The model viewer: the client's model table entry at index (NULL
    // outside the table).
    model_t** (*clientmodel)(int index);
    // "create": the view origin and forward vector of the last frame.
    void (*vieworigin)(vec3_t origin, vec3_t forward);
    // "create": puts the text on the console's edit line, cursor at its end.
    void (*editline)(const char* text);
    void (*quit)();  // ends the program (does not return)
    int (*demoplaying)();           // 1 while the local client plays a demo back
    const char* (*leveltitle)();    // the local client's level title (save comment)
    int (*intermission)();          // 1 while the local client shows an intermission
    void (*gamekeys)();             // the keys go to the game
    // "load" restored a level: the local client connects to it and signs on again.
    void (*connectlocal)();
};
extern server_hooks_t sv_hooks;

// ---- start, level spawn, signon ---------------------------------------------

// Enters the server's variables and commands and fills the hooks the core
// and the VM call into the server through.
void SV_Init();
void SV_SpawnServer(const char* server, const char* startspot);
void SV_CheckForNewClients();
int SV_ModelIndex(const char* name);
void SV_SaveSpawnparms();
// Appends the server information sequence to the client's reliable message.
void SV_SendServerinfo(client_t* client);
// Writes the list of edicts to user directory + "/" + path.
void SV_Edicts(const char* path);
void Sv_Edicts_f();

// ---- the server step, in the order the host frame runs it ----------------------

void SV_ClearDatagram();
// Reads every client's messages and runs the spawned players' moves.
void SV_RunClients();
// Whether a client may run the text: its first word is on the allow-list.
bool SV_CommandAllowed(const char* text);
// Whether the client is the server's own player (the loopback connection).
bool SV_ClientIsLocal(const client_t* c);
void SV_Physics();
// Frag announcements, the reliable broadcast, every spawned client's frame
// datagram, reliable messages and keepalives; then effect bit 2 is cleared.
void SV_SendClientMessages();

// ---- reliable messages in pieces -----------------------------------------------

// Notes the end of the client's reliable message as the end of a whole item.
void SV_MarkReliable(client_t* c);
// Notes the end of sv.signon as the end of a whole item.
void SV_MarkSignon();
// Appends sv.signon to the client's reliable message ("prespawn"), with the
// places where it may be cut.
void SV_AppendSignon(client_t* c);

// ---- frame datagrams ------------------------------------------------------------

// The most one unreliable message to this connection may hold.
int SV_DatagramLimit(const qsocket_t* sock);
// The entity section of client's frame datagram for the player ent: the
// series bookkeeping, svc_reference, the updates against the base and
// svc_clear_edicts, within `room` bytes of msg (which must have them).
void SV_WriteEntitiesToClient(client_t* client, edict_t* ent, sizebuf_t* msg, int room);
// The visibility rows of every world leaf within 8 units of point, ORed
// into fatpvs (whose first fatbytes bytes the caller has zeroed).
void SV_AddToFatPVS(const vec3_t point, node_t* node);
// One bit per world leaf; sized for the largest world the loader takes.
constexpr int SV_FATPVS_BYTES = (MAX_MAP_LEAFS + 31) / 8;
extern uint8_t fatpvs[SV_FATPVS_BYTES];
extern int fatbytes;
// The client's own player: damage, forced angles and view data into msg,
// inventory changes into its reliable message.
void SV_WriteClientdataToMessage(client_t* client, edict_t* ent, sizebuf_t* msg);
// Calls of the client data and the index of the field its rotation forces,
// shared by all clients.
extern int sv_clientdata_calls;
extern int sv_clientdata_rotation;

// ---- messages into sv.datagram ----------------------------------------------

void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count);
void SV_StartParticle2(const vec3_t org, const vec3_t dmin, const vec3_t dmax, int color, int effect, int count);
void SV_StartParticle3(const vec3_t org, const vec3_t box, int color, int effect, int count);
void SV_StartParticle4(const vec3_t org, float radius, int color, int effect, int count);
void SV_StartSound(edict_t* entity, int channel, const char* sample, int volume, float attenuation);
void SV_StopSound(edict_t* entity, int channel);
void SV_UpdateSoundPos(edict_t* entity, int channel);

// ---- printing, client drop, shutdown -----------------------------------------

void SV_ClientPrintf(unsigned int flags, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void SV_BroadcastPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Host_ClientCommands(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Drops host_client; crash set: nothing is sent, run or printed.
void SV_DropClient(bool crash);
// Ends the running level: flushes, says farewell, drops every client; crash
// set when it ends in an error (the clients are not told).
void Host_ShutdownServer(bool crash);
// The most a reliable message to this connection may hold: what the network
// takes in one send.
int SV_ReliableLimit(const qsocket_t* sock);

// ---- host commands --------------------------------------------------------------

// Enters the 37 host commands.
void Host_InitCommands();
void Host_Map_f();
void Host_Quit_f();

// ---- save games and level travel -------------------------------------------------

// Deletes the level-state work files (".gip") of the user directory, or of
// the named directory.
void Host_RemoveGIPFiles(const char* path);
// Copies every file of source matching pattern into target; 0 when all were
// copied, else the error of the first that failed.
int Host_CopyFiles(const char* source, const char* pattern, const char* target);
// Deletes a save slot (a path below the user directory).
void Host_DeleteSave(const char* path);
// Writes the running level's state file, or with clients_only the clients
// file; a failure is a host error.
int SaveGamestate(int clients_only);
// Reads a level-state file (modes 0, 2, 3) or the clients file (mode 1);
// -1 when it is missing, of another version or its map does not load.
int LoadGamestate(const char* level, const char* startspot, int mode);
// Enters "restart", "changelevel2", "load", "save" and "deletesave".
void Host_InitSaveCommands();
void Host_Restart_f();
void Host_Changelevel2_f();
void Host_Savegame_f();
void Host_Loadgame_f();
void Host_DeleteSave_f();
// sv.time of the level "changelevel2" left.
extern double old_time;
// The info plaque masks: sent to the clients, saved with the game.
extern int32_t info_mask;
extern int32_t info_mask2;

// ---- persistent effects ----------------------------------------------------------

// Creates an effect from the starteffect builtin's arguments (the slot goes
// to return_value) and sends it with sb.
void SV_ParseEffect(sizebuf_t* sb);
// svc_start_effect for the slot, into sb; for sv.reliable_datagram with
// sv_ce_scale above 0, into the datagrams of the spawned clients near it.
void SV_SendEffect(sizebuf_t* sb, int slot);
// Every live effect, in slot order, into sb (a joining client's message).
void SV_UpdateEffects(sizebuf_t* sb);
// The endeffect builtin: frees the slot and tells the clients; a slot
// outside the table is a program error.
void SV_EndEffect(int slot);
// The effects block of a level save file.
void SV_SaveEffects(FILE* f);
void SV_LoadEffects(FILE* f);

// ---- monster stepping ------------------------------------------------------------

// 1 when the entity's box stands on ground.
int SV_CheckBottom(edict_t* ent);
// Tries to move ent by move; 1 when it moved. relink: link with touches
// after a step; noenemy: a flier or swimmer ignores its enemy's height;
// settrace: every step trace goes to the trace globals.
int SV_movestep(edict_t* ent, const vec3_t move, int relink, int noenemy, int settrace);
// Turns ent toward yaw and steps dist that way.
int SV_StepDirection(edict_t* ent, float yaw, float dist);
// Chooses a new way toward goal among the eight compass directions and
// steps it; SV_MoveToGoal's change of course.
void SV_ChaseDirection(edict_t* actor, edict_t* goal, float dist);
// Builtin 67: steps this_ent toward its goal entity.
void SV_MoveToGoal();

// ---- physics ----------------------------------------------------------------

// Repairs non-finite velocity and origin components and limits the
// velocity's length to sv_maxvelocity.
void SV_CheckVelocity(edict_t* ent);
// Gravity of one frame, scaled by the entity's "gravity" field when the
// program has one and it is set.
void SV_AddGravity(edict_t* ent);
// Runs the entity's think when it is due this frame; false when the entity
// was freed.
bool SV_ThinkIfDue(edict_t* ent);
// The touch functions of both sides of a contact, the caller's this_ent and
// other_ent kept.
void SV_TouchBoth(edict_t* e1, edict_t* e2);
// Slides the box along its velocity for `time` seconds. Bits of the result:
// 1 floor, 2 wall or step; 3 stuck or out of planes, 7 caught in a corner.
// The last wall met is copied into steptrace when given.
int SV_FlyMove(edict_t* ent, float time, trace_t* steptrace);
// Moves the entity by push in one trace, links it and runs the touches.
trace_t SV_PushEntity(edict_t* ent, const vec3_t push);
// Think, then the tossed-object move of movetypes 5, 6, 9, 10, 11 and 14.
void SV_Physics_Toss(edict_t* ent);
// The tossed-object move without the think (shared with tossed clients).
void SV_TossMove(edict_t* ent);
// A brush-model mover's frame: its move on its own clock, then its think.
void SV_Physics_Pusher(edict_t* ent);
// One connected player's frame: pre-think, move, post-think.
void SV_Physics_Client(edict_t* ent);

// ---- player movement -------------------------------------------------------------

// Turns the client's last move into sv_player's angles and velocity.
void SV_ClientThink();
// Tilts sv_player's view toward the slope ahead (its idealpitch field).
void SV_SetIdealPitch();
// Enters the roll variables a dedicated server has no view to enter.
void SV_UserInit();
