/*
 * Carries the client from connecting through the signon stages to play and back to disconnected,
 * and defines globals shared with the parser. CL_ReadFromServer advances the clock, has waiting
 * messages parsed and relinks the entities, while CL_SendCmd sends movement and whatever is queued
 * in cls.message. The parser calls CL_SignonReply when the server announces a stage, and the
 * answers only go into that queue. cls holds the connection and outlives a level; cl belongs to
 * one level and is wiped by CL_ClearState. CL_Init must run first, since it sets up cls.message
 * and registers the variables.
 */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/sys.h"
#include "core/zone.h"
#include "host/host.h"
#include "models/model.h"
#include "net/net.h"
#include "platform/in_sdl.h"
#include "render/render.h"
#include "server/server.h"
#include "sound/sound.h"
#include "ui/sbar.h"
#include "ui/screen.h"

client_static_t cls;
client_state_t cl;

entity_t cl_entities[CL_MAX_EDICTS];
entity_t cl_static_entities[CL_MAX_STATIC_ENTITIES];
entity_t* cl_visedicts[CL_MAX_VISEDICTS];
int cl_numvisedicts;
dlight_t cl_dlights[CL_MAX_DLIGHTS];
lightstyle_t cl_lightstyle[CL_MAX_LIGHTSTYLES];
efrag_t cl_efrags[CL_MAX_EFRAGS];
// Set by server info and svc_version; the parser picks the width or presence of some fields by it.
int cl_protocol;
int LastServerMessageSize;
int intro_playing;
int stufftext_frame;
int demohack;
model_t* player_models[5];

#define CL_CVAR(n, name, def, fl) cvar_t n = {name, const_cast<char*>(def), fl, 0, 0, nullptr}
CL_CVAR(cl_name, "_cl_name", "player", CVAR_ARCHIVE);
CL_CVAR(cl_color, "_cl_color", "0", CVAR_ARCHIVE);
CL_CVAR(cl_playerclass, "_cl_playerclass", "1", CVAR_ARCHIVE);
CL_CVAR(cl_upspeed, "cl_upspeed", "200", 0);
CL_CVAR(cl_forwardspeed, "cl_forwardspeed", "200", CVAR_ARCHIVE);
CL_CVAR(cl_backspeed, "cl_backspeed", "200", CVAR_ARCHIVE);
CL_CVAR(cl_sidespeed, "cl_sidespeed", "225", 0);
CL_CVAR(cl_movespeedkey, "cl_movespeedkey", "2.0", 0);
CL_CVAR(cl_yawspeed, "cl_yawspeed", "140", 0);
CL_CVAR(cl_pitchspeed, "cl_pitchspeed", "150", 0);
CL_CVAR(cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0);
CL_CVAR(cl_shownet, "cl_shownet", "0", 0);
CL_CVAR(cl_nolerp, "cl_nolerp", "0", 0);
CL_CVAR(lookspring, "lookspring", "0", CVAR_ARCHIVE);
CL_CVAR(lookstrafe, "lookstrafe", "0", CVAR_ARCHIVE);
CL_CVAR(sensitivity, "sensitivity", "3", CVAR_ARCHIVE);
CL_CVAR(mwheelthreshold, "mwheelthreshold", "120", CVAR_ARCHIVE);
CL_CVAR(m_pitch, "m_pitch", "0.022", CVAR_ARCHIVE);
CL_CVAR(m_yaw, "m_yaw", "0.022", CVAR_ARCHIVE);
CL_CVAR(m_forward, "m_forward", "1", CVAR_ARCHIVE);
CL_CVAR(m_side, "m_side", "0.8", CVAR_ARCHIVE);
#undef CL_CVAR

static bool local_server_active()
{
    return sv.active;
}

static void stop_local_server()
{
    if (sv.active)
        Host_ShutdownServer(false);
}

static void remove_gip_files()
{
    Host_RemoveGIPFiles(nullptr);
}

void CL_Init()
{
    static_assert(CL_MESSAGE_SIZE == 1024);
    SZ_Init(&cls.message, nullptr, CL_MESSAGE_SIZE);

    CL_InitInput();
    CL_InitTEnts();
    CL_InitEffects();

    // A variable defined above reaches the cvar system through this list, so a new one has to be
    // added in both places.
    cvar_t* vars[] = {&cl_name, &cl_color, &cl_playerclass, &cl_upspeed, &cl_forwardspeed,
                      &cl_backspeed, &cl_sidespeed, &cl_movespeedkey, &cl_yawspeed, &cl_pitchspeed,
                      &cl_anglespeedkey, &cl_shownet, &cl_nolerp, &lookspring, &lookstrafe,
                      &sensitivity, &mwheelthreshold, &m_pitch, &m_yaw, &m_forward, &m_side};
    for (cvar_t* v : vars)
        Cvar_RegisterVariable(v);
    CL_InitDemos();
    Cmd_AddCommand("entities", CL_PrintEntities_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    Cmd_AddCommand("sensitivity_save", CL_Sensitivity_save_f);
}

// Must run before a new level's data is read. Host_ClearMemory is skipped while a local server is
// active, because that server shares the process and its memory.
void CL_ClearState()
{
    if (!local_server_active())
        Host_ClearMemory();
    cl = client_state_t{};
    SZ_Clear(&cls.message);
    memset(cl_efrags, 0, sizeof(cl_efrags));
    memset(cl_entities, 0, sizeof(cl_entities));
    // The visible list points into the entities just cleared; until the next
    // relink it would name entities without a model.
    cl_numvisedicts = 0;
    memset(cl_dlights, 0, sizeof(cl_dlights));
    memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
    CL_ClearTEnts();
    CL_ClearEffects();
    // Threads every efrag into one free list, 0 to 1 to 2 and so on, with the last ending in null.
    // It has to follow both the reset of cl and the memset of cl_efrags, which would wipe the head
    // and the links.
    cl.free_efrags = cl_efrags;
    for (int i = 0; i < CL_MAX_EFRAGS - 1; i++)
        cl_efrags[i].entnext = &cl_efrags[i + 1];
    cl_efrags[CL_MAX_EFRAGS - 1].entnext = nullptr;
    cl.current_frame = 99;
    cl.last_frame = 199;
    cl.reference_frame = 199;
    cl.current_sequence = 99;
    cl.last_sequence = 199;
    cl.update_state = 2;
    plaquemessage = "";
    SB_InvReset();
}

// Demo playback and a live connection are ended by separate branches, and only the live one tells
// the server. In any other state this just silences sound and music, clears particles and resets
// the counters, so a repeated call does no harm to the connection.
void CL_Disconnect()
{
    R_ClearParticles();
    S_StopAllSounds(1);
    MIDI_Stop();
    CDAudio_Stop();
    loading_stage = 0;

    if (cls.demo_playback) {
        CL_StopPlayback();
    } else if (cls.state == CONN_CONNECTED) {
        if (cls.demo_recording)
            CL_Stop_f();
        CON_Printf(2, "Sending clc_disconnect\n");
        // Emptied first so that the packet holds the disconnect alone; commands still queued are
        // dropped. It goes out unreliably because the connection is closed at once and no
        // acknowledgement could be awaited.
        SZ_Clear(&cls.message);
        MSG_WriteByte(&cls.message, clc_disconnect);
        NET_SendUnreliableMessage(cls.connection, &cls.message);
        SZ_Clear(&cls.message);
        NET_Close(cls.connection);
        cls.connection = nullptr;
        cls.state = CONN_DISCONNECTED;
        stop_local_server();
        remove_gip_files();
    }
    cls.signon = 0;
    cls.timedemo = 0;
    cls.demo_playback = 0;
}

// CL_Disconnect stops the local server only in its connected branch. The second call covers a
// server that runs while the client is not connected.
void CL_Disconnect_f()
{
    CL_Disconnect();
    stop_local_server();
}

void CL_EstablishConnection(const char* host)
{
    if (cls.state == CONN_DEDICATED || cls.demo_playback)
        return;
    CL_Disconnect();
    cls.connection = NET_Connect(host);
    if (!cls.connection)
        Host_Error("%s: connect failed", "CL_EstablishConnection");
    CON_Printf(2, "%s: connected to %s\n", "CL_EstablishConnection", host);
    // An index of -1 makes CL_NextDemo return at once, so the demo loop does not cut into the
    // game. Signon starts at 0 because the parser accepts only a stage above the current one.
    cls.demo_index = -1;
    cls.state = CONN_CONNECTED;
    cls.signon = 0;
}

// Stages 1 to 3 are answered with commands and stage 4 sends nothing but takes the loading plaque
// down. The commands leave with the next successful CL_SendCmd, which also starts sending movement
// at stage 4.
void CL_SignonReply()
{
    CON_Printf(2, "%s: %i\n", "CL_SignonReply", cls.signon);
    switch (cls.signon) {
    case 1:
        if (!CL_QueueCommand("prespawn"))
            Host_Error("%s: signon reply does not fit", "CL_SignonReply");
        break;
    case 2: {
        static char spawn[8192];
        char name[128], playerclass[32], color[32];
        snprintf(name, sizeof(name), "name \"%s\"\n", cl_name.string);
        snprintf(playerclass, sizeof(playerclass), "playerclass %i\n", cl_playerclass.integer);
        // Both colours are packed into one number, four bits each: 77 is 4 * 16 + 13 and goes out
        // as "color 4 13".
        snprintf(color, sizeof(color), "color %i %i\n", cl_color.integer >> 4, cl_color.integer & 15);
        snprintf(spawn, sizeof(spawn), "spawn %s", cls.spawn_args);
        // All four or none: a half-sent stage would leave the server waiting.
        const int saved = cls.message.cursize;
        if (!CL_QueueCommand(name) || !CL_QueueCommand(playerclass) || !CL_QueueCommand(color) ||
            !CL_QueueCommand(spawn)) {
            cls.message.cursize = saved;
            Host_Error("%s: signon reply does not fit", "CL_SignonReply");
        }
        break;
    }
    case 3:
        if (!CL_QueueCommand("begin"))
            Host_Error("%s: signon reply does not fit", "CL_SignonReply");
        Cache_Report();
        break;
    case 4:
        SCR_EndLoadingPlaque();
        break;
    }
}

void CL_SendCmd()
{
    if (cls.state != CONN_CONNECTED)
        return;
    if (cls.signon == 4) {
        usercmd_t cmd;
        CL_BaseMove(&cmd);
        IN_Move(&cmd);
        CL_SendMove(&cmd);
    }
    // Playback has no server to answer, so the queue is emptied here instead of filling up.
    if (cls.demo_playback) {
        SZ_Clear(&cls.message);
        return;
    }
    if (!cls.message.cursize)
        return;
    // When the connection is not ready the queue is kept and tried again on a later call; it is
    // cleared only after a send that did not fail.
    if (!NET_CanSendMessage(cls.connection)) {
        CON_Printf(2, "%s: can't send\n", "CL_SendCmd");
        return;
    }
    if (NET_SendMessage(cls.connection, &cls.message) == -1)
        Host_Error("%s: lost server connection", "CL_SendCmd");
    SZ_Clear(&cls.message);
}

bool CL_AddVisEdict(entity_t* ent)
{
    if (cl_numvisedicts >= CL_MAX_VISEDICTS)
        return false;
    cl_visedicts[cl_numvisedicts++] = ent;
    return true;
}

void CL_ReadFromServer()
{
    cl.oldtime = cl.time;
    cl.time += host_frametime;
    for (;;) {
        const int ret = CL_GetMessage();
        if (ret == -1)
            Host_Error("%s: lost server connection", "CL_ReadFromServer");
        if (ret == 0)
            break;
        cl.last_received_message = static_cast<float>(realtime);
        CL_ParseServerMessage();
        // A parsed message can end the connection, after which there is nothing left to read from.
        if (cls.state != CONN_CONNECTED)
            break;
    }
    if (cl_shownet.value != 0)
        CON_Printf(0, "\n");
    CL_RelinkEntities();
    CL_UpdateTEnts();
}

// Running off the end of the list, or reaching an empty slot, wraps to the first demo. With two
// demos listed, the indexes go 0, 1, then slot 2 is empty and 0 is played again. demo_index is
// left one past the demo just started.
void CL_NextDemo()
{
    if (cls.demo_index == -1)
        return;
    if (cls.demo_index == CL_MAX_DEMOS || !cls.demo_list[cls.demo_index][0]) {
        cls.demo_index = 0;
        if (!cls.demo_list[0][0]) {
            CON_Printf(0, "No demos listed with startdemos\n");
            cls.demo_index = -1;
            CL_Disconnect();
            return;
        }
    }
    SCR_BeginLoadingPlaque();
    char str[1024];
    snprintf(str, sizeof(str), "playdemo %s\n", cls.demo_list[cls.demo_index]);
    Cbuf_InsertText(str);
    cls.demo_index++;
}

// Picks a slot in this order: the light already holding this key, the first expired one, then slot
// 0, whose light is lost. Key 0 skips the search by key, so such lights do not replace each other
// by key. The slot is zeroed and made white; the caller must set the rest, such as radius and die.
dlight_t* CL_AllocDlight(int key)
{
    dlight_t* dl = nullptr;
    if (key) {
        for (dlight_t& d : cl_dlights)
            if (d.key == key) {
                dl = &d;
                break;
            }
    }
    if (!dl) {
        for (dlight_t& d : cl_dlights)
            if (d.die < cl.time) {
                dl = &d;
                break;
            }
    }
    if (!dl)
        dl = &cl_dlights[0];
    *dl = dlight_t{};
    dl->key = key;
    dl->color[0] = dl->color[1] = dl->color[2] = dl->color[3] = 1.0f;
    return dl;
}

void CL_DecayLights()
{
    const float time = static_cast<float>(cl.time - cl.oldtime);
    for (dlight_t& dl : cl_dlights) {
        if (dl.die < cl.time || !dl.radius)
            continue;
        if (dl.radius > 0) {
            // A radius of 200 with decay 300 shrinks to 170 in a frame of 0.1 seconds. Negative
            // radii move up towards zero likewise, and the clamp keeps either kind from changing
            // sign.
            dl.radius -= time * dl.decay;
            if (dl.radius < 0)
                dl.radius = 0;
        } else {
            dl.radius += time * dl.decay;
            if (dl.radius > 0)
                dl.radius = 0;
        }
    }
}

// Callers must handle null, which stands for an index out of range as well as for an empty slot.
model_t* CL_ModelByIndex(int index)
{
    if (index < 0 || index >= CL_MAX_MODELS)
        return nullptr;
    return cl.model_precache[index];
}

void CL_PrintEntities_f()
{
    for (int i = 0; i < cl.num_entities; i++) {
        const entity_t& ent = cl_entities[i];
        CON_Printf(0, "%3i:", i);
        if (!ent.model) {
            CON_Printf(0, "EMPTY\n");
            continue;
        }
        CON_Printf(0, "%s:%2i  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]\n", ent.model->name, ent.frame, ent.origin[0],
                   ent.origin[1], ent.origin[2], ent.angles[0], ent.angles[1], ent.angles[2]);
    }
}

void CL_Sensitivity_save_f()
{
    static float saved;
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "sensitivity_save <save/restore>\n");
        return;
    }
    if (strcasecmp(Cmd_Argv(1), "save") == 0)
        saved = sensitivity.value;
    else if (strcasecmp(Cmd_Argv(1), "restore") == 0)
        Cvar_SetValue("sensitivity", saved);
}
