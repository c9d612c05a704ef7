// The client's records: cls (the connection, for the whole run) and cl (the
// current level), the arrays the renderer draws from, and the client entry
// points the host frame, the server and the network call.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

#include "core/cvar.h"
#include "core/sizebuf.h"
#include "net/protocol.h"

struct model_t;
struct sfx_t;
struct qsocket_t;
struct leaf_t;
struct node_t;

using byte = uint8_t;

// Connection states of cls.state.
enum : int {
    CONN_DEDICATED = 0,
    CONN_DISCONNECTED = 1,
    CONN_CONNECTED = 2,
};

constexpr int CL_MAX_DEMOS = 8;
constexpr int CL_MAX_DEMONAME = 16;
constexpr int CL_MAX_EDICTS = 600;
constexpr int CL_MAX_STATIC_ENTITIES = 256;
constexpr int CL_MAX_VISEDICTS = 256;
constexpr int CL_MAX_DLIGHTS = 32;
constexpr int CL_MAX_LIGHTSTYLES = 64;
constexpr int CL_MAX_EFRAGS = 640;
constexpr int CL_MAX_MODELS = 512;
constexpr int CL_MAX_SOUNDS = 512;
constexpr int CL_MAX_CL_STATS = 32;
constexpr int CL_MAX_EFFECTS = 256;
constexpr int CL_MAX_FRAME_STATES = 300;
constexpr int CL_MAX_REMOVED = 150;
constexpr int CL_NUM_CSHIFTS = 5;
constexpr int CL_NUM_PLAYER_FIELDS = 166;
constexpr int CL_EFFECT_WORDS = 85;
constexpr int CL_MESSAGE_SIZE = 1024;

// One move: view angles, the three moves and the light level.
struct usercmd_t {
    float viewangles[3];
    float forwardmove;
    float sidemove;
    float upmove;
    byte light_level;
};

// One button command of the "+attack" kind.
struct button_t {
    int down[2];  // keys holding it; -1 = typed at the console
    int state;    // 1 held, 2 went down, 4 went up since the last move
};

// One entity's state as the server sends it.
// The first field keeps the server's name: the client uses its bit 0 as the
// present bit, the server its bit 0x2 as a pending clear.
struct entity_state_t {
    byte state_flags;
    int16_t number;
    float origin[3];
    float angles[3];
    int16_t modelindex;
    byte frame;
    byte colormap;
    byte skin;
    byte effects;
    byte scale;
    byte drawflags;
    byte abslight;
};

struct efrag_t;

// One client entity (server entities, statics, the view model, beams, effects).
struct entity_t {
    int forcelink;
    entity_state_t baseline;
    double msgtime;
    float msg_origins[2][3];
    float origin[3];
    float msg_angles[2][3];
    float angles[3];
    model_t* model;
    efrag_t* efrag;
    int frame;
    float syncbase;
    byte* colormap;
    byte* sourcecolormap;
    byte colorshade;
    int effects;
    int skinnum;
    int scale;
    int drawflags;
    int abslight;
    int visframe;
    int trivial_accept;
    node_t* topnode;
};

struct efrag_t {
    leaf_t* leaf;
    efrag_t* leafnext;
    entity_t* entity;
    efrag_t* entnext;
};

struct dlight_t {
    float origin[3];
    float radius;
    float die;
    float decay;
    float minlight;
    int key;
    int dark;
    float color[4];
};

struct lightstyle_t {
    int length;
    char map[64];
};

struct scoreboard_t {
    char name[32];
    int frags;
    int colors;
    byte translations[64 * 256];
    float playerclass;
};

struct cshift_t {
    int destcolor[3];
    int percent;
};

struct client_frame_t {
    entity_state_t states[CL_MAX_FRAME_STATES];
    int count;
};

// A word-numbered record (effects, the player's program fields): each 32-bit
// word is read as a float or an integer as its use says.
template <int N>
struct word_record_t {
    uint32_t words[N];
    float f(int i) const { return std::bit_cast<float>(words[i]); }
    int32_t i(int k) const { return static_cast<int32_t>(words[k]); }
    void setf(int k, float v) { words[k] = std::bit_cast<uint32_t>(v); }
    void seti(int k, int32_t v) { words[k] = static_cast<uint32_t>(v); }
};

// The client half of one persistent effect: 85 words, word 0 the type.
using effect_t = word_record_t<CL_EFFECT_WORDS>;
// The local player's program fields, word N = field word N.
using player_fields_t = word_record_t<CL_NUM_PLAYER_FIELDS>;

struct client_static_t {
    int state;
    char spawn_args[2048];
    int demo_index;
    char demo_list[CL_MAX_DEMOS][CL_MAX_DEMONAME];
    int demo_recording;
    int demo_playback;
    int timedemo;
    int forced_track;
    FILE* demo_file;
    int timedemo_lastframe;
    int timedemo_startframe;
    float timedemo_starttime;
    int signon;
    qsocket_t* connection;
    sizebuf_t message;
};

struct client_state_t {
    int move_count;
    usercmd_t cmd;
    int stats[CL_MAX_CL_STATS];
    int inv_order[15];
    int inv_count;
    int inv_startpos;
    int inv_selected;
    int items;
    float item_gettime[32];
    float faceanimtime;
    player_fields_t v;
    cshift_t cshifts[CL_NUM_CSHIFTS];
    cshift_t prev_cshifts[CL_NUM_CSHIFTS];
    char puzzle_pieces[8][10];
    float mviewangles[2][3];
    float viewangles[3];
    float mvelocity[2][3];
    float velocity[3];
    float punchangle[3];
    float idealroll;
    float rollvel;
    float idealpitch;
    float pitchvel;
    int nodrift;
    float driftmove;
    double laststop;
    float viewheight;
    int paused;
    int onground;
    int inwater;
    int intermission;
    int completed_time;
    double mtime[2];
    double time;
    double oldtime;
    float last_received_message;
    model_t* model_precache[CL_MAX_MODELS];
    sfx_t* sound_precache[CL_MAX_SOUNDS];
    char mapname[40];
    char levelname[40];
    int viewentity;
    int maxclients;
    int gametype;
    model_t* worldmodel;
    efrag_t* free_efrags;
    int num_entities;
    int num_statics;
    entity_t viewent;
    effect_t Effects[CL_MAX_EFFECTS];
    int cdtrack;
    int looptrack;
    char midi_name[128];
    byte current_frame;
    byte last_frame;
    byte reference_frame;
    byte current_sequence;
    byte last_sequence;
    byte update_state;
    scoreboard_t* scores;
    int light_level;
    client_frame_t frames[3];
    int16_t removed[CL_MAX_REMOVED];
    int16_t num_removed;
    int info_mask;
    int info_mask2;
};

extern client_static_t cls;
extern client_state_t cl;

extern entity_t cl_entities[CL_MAX_EDICTS];
extern entity_t cl_static_entities[CL_MAX_STATIC_ENTITIES];
extern entity_t* cl_visedicts[CL_MAX_VISEDICTS];
extern int cl_numvisedicts;
extern dlight_t cl_dlights[CL_MAX_DLIGHTS];
extern lightstyle_t cl_lightstyle[CL_MAX_LIGHTSTYLES];
extern efrag_t cl_efrags[CL_MAX_EFRAGS];
extern int cl_protocol;
// Server-message bytes received since the renderer's time graph last read it.
extern int LastServerMessageSize;
extern int intro_playing;
extern int stufftext_frame;
extern int demohack;
extern model_t* player_models[5];

// The client's variables (CL_Init enters them; the archived three are also
// set by the host commands).
extern cvar_t cl_name;
extern cvar_t cl_color;
extern cvar_t cl_playerclass;
extern cvar_t cl_upspeed;
extern cvar_t cl_forwardspeed;
extern cvar_t cl_backspeed;
extern cvar_t cl_sidespeed;
extern cvar_t cl_movespeedkey;
extern cvar_t cl_yawspeed;
extern cvar_t cl_pitchspeed;
extern cvar_t cl_anglespeedkey;
extern cvar_t cl_shownet;
extern cvar_t cl_nolerp;
extern cvar_t lookspring;
extern cvar_t lookstrafe;
extern cvar_t sensitivity;
extern cvar_t mwheelthreshold;
extern cvar_t m_pitch;
extern cvar_t m_yaw;
extern cvar_t m_forward;
extern cvar_t m_side;

// The button commands' states (cl_input.cpp). "config.cfg" records in_mlook
// while held; mouse motion sidesteps while in_strafe is held.
extern button_t in_up, in_down, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_strafe,
    in_moveleft, in_moveright, in_speed, in_attack, in_use, in_jump, in_klook, in_mlook, in_crouch, in_infoplaque;
// The impulse of the next move.
extern int in_impulse;

void CL_Init();
void CL_ClearState();
// Queues one clc_command with its text into cls.message, but only when the
// whole item fits; otherwise nothing is written and false is returned.
bool CL_QueueCommand(const char* text);
void CL_SignonReply();
// The model of a precache index as the server sends it: none outside 0..511.
model_t* CL_ModelByIndex(int index);
void CL_EstablishConnection(const char* host);
void CL_Disconnect();
void CL_Disconnect_f();
void CL_SendCmd();
void CL_ReadFromServer();
void CL_NextDemo();
dlight_t* CL_AllocDlight(int key);
void CL_DecayLights();

// The parser (cl_parse.cpp) and the readers it hands items to.
void CL_ParseServerMessage();
entity_t* CL_EntityNum(int number);
void CL_ParseUpdate(int bits);
void CL_ParseBaseline(entity_t* ent);
void CL_ParseStatic();
void CL_ParseReference();
void CL_ParseClearEdicts();
void CL_NewTranslation(int slot);

// The entities (cl_ents.cpp): the interpolation fraction of this frame
// (it may move cl.time and cl.mtime[1]), and the relink, which rebuilds
// cl_visedicts from the server's entities.
float CL_LerpPoint();
void CL_RelinkEntities();
// Appends to the frame's visible list (the relink, the beams, the effects);
// false when the list is full and the entity is not drawn.
bool CL_AddVisEdict(entity_t* ent);

// Moves (cl_input.cpp).
void CL_InitInput();
// The share of this frame a button counts for; clears its went-down and
// went-up bits.
float CL_KeyState(button_t* key);
void CL_BaseMove(usercmd_t* cmd);
void CL_SendMove(usercmd_t* cmd);

// Demos (cl_demo.cpp): the next message from the server or the demo file.
int CL_GetMessage();
void CL_StopPlayback();
void CL_Stop_f();
void CL_Record_f();
void CL_PlayDemo_f();
void CL_TimeDemo_f();
// Enters "record", "stop", "playdemo" and "timedemo".
void CL_InitDemos();

// Temporary entities and beams (cl_tent.cpp).
// One beam: a chain of model segments from source to dest, listed every
// frame until endTime. Free while models[0] is none.
struct stream_t {
    int type;
    int ent;
    int tag;
    int flags;
    int skin;
    model_t* models[4];
    float source[3];
    float dest[3];
    float offset[3];
    float endTime;
    float lastTrailTime;
};
constexpr int CL_MAX_STREAMS = 32;
constexpr int CL_MAX_STREAM_ENTITIES = 128;
extern stream_t cl_Streams[CL_MAX_STREAMS];
extern entity_t StreamEntities[CL_MAX_STREAM_ENTITIES];
extern int StreamEntityCount;

void CL_InitTEnts();
void CL_ClearTEnts();
void CL_ParseTEnt();
void CL_UpdateTEnts();

// Persistent effects (cl_effect.cpp).
constexpr int CL_MAX_EFFECT_ENTITIES = 256;
extern entity_t EffectEntities[CL_MAX_EFFECT_ENTITIES];
extern int EntityUsed[CL_MAX_EFFECT_ENTITIES];
extern int EffectEntityCount;

void CL_InitEffects();
void CL_ClearEffects();
void CL_ParseEffect();
void CL_EndEffect();
void CL_UpdateEffects();
// The lowest free effect entity, zeroed, or -1 when none is free or the
// visible list is full.
int CL_TakeEffectEntity();
void CL_ReleaseEffectEntities(int slot);

void CL_PrintEntities_f();
void CL_Sensitivity_save_f();

// "cmd" and the forwarding of server-side commands typed at the console.
void CL_Cmd_Init();
void Cmd_ForwardToServer();
void Cmd_ForwardToServer_f();
