#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/zone.h"
#include "host/host.h"
#include "net/net.h"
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

// The parser, moves, demos and effects come with the client proper; the
// start-up sets up the outgoing buffer, the variables and the commands that
// need nothing of them.
void CL_Init()
{
    static_assert(CL_MESSAGE_SIZE == 1024);
    cls.message.data = static_cast<byte*>(Hunk_AllocName(CL_MESSAGE_SIZE, "cls.message"));
    cls.message.maxsize = CL_MESSAGE_SIZE;
    cls.message.cursize = 0;
    cls.message.allowoverflow = 0;
    cls.message.overflowed = 0;

    cvar_t* vars[] = {&cl_name, &cl_color, &cl_playerclass, &cl_upspeed, &cl_forwardspeed,
                      &cl_backspeed, &cl_sidespeed, &cl_movespeedkey, &cl_yawspeed, &cl_pitchspeed,
                      &cl_anglespeedkey, &cl_shownet, &cl_nolerp, &lookspring, &lookstrafe,
                      &sensitivity, &mwheelthreshold, &m_pitch, &m_yaw, &m_forward, &m_side};
    for (cvar_t* v : vars)
        Cvar_RegisterVariable(v);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
}

void CL_ClearState()
{
    if (!local_server_active())
        Host_ClearMemory();
    cl = client_state_t{};
    SZ_Clear(&cls.message);
    memset(cl_efrags, 0, sizeof(cl_efrags));
    memset(cl_entities, 0, sizeof(cl_entities));
    memset(cl_dlights, 0, sizeof(cl_dlights));
    memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
    CL_ClearEffects();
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
        CON_Printf(2, "Sending clc_disconnect\n");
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
    cls.demo_index = -1;
    cls.state = CONN_CONNECTED;
    cls.signon = 0;
}

// Moves are built once the input side exists; queued reliable bytes (the
// forwarded commands) are sent now.
void CL_SendCmd()
{
    if (cls.state != CONN_CONNECTED)
        return;
    if (cls.demo_playback) {
        SZ_Clear(&cls.message);
        return;
    }
    if (!cls.message.cursize)
        return;
    if (!NET_CanSendMessage(cls.connection)) {
        CON_Printf(2, "%s: can't send\n", "CL_SendCmd");
        return;
    }
    if (NET_SendMessage(cls.connection, &cls.message) == -1)
        Host_Error("%s: lost server connection", "CL_SendCmd");
    SZ_Clear(&cls.message);
}

// The server-message parser is not built yet: the client only keeps its
// clock; a lost connection is still reported.
void CL_ReadFromServer()
{
    cl.oldtime = cl.time;
    cl.time += host_frametime;
    for (;;) {
        const int ret = NET_GetMessage(cls.connection);
        if (ret == -1)
            Host_Error("%s: lost server connection", "CL_ReadFromServer");
        if (ret == 0)
            break;
        cl.last_received_message = static_cast<float>(realtime);
    }
    if (cl_shownet.value != 0)
        CON_Printf(0, "\n");
}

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
