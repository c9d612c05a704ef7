// What the server reads from its clients each step: moves, string commands
// (only the words of the allow-list), the selected item and the reference
// acknowledgements. Every byte here comes from a remote peer.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "server/server.h"

// The words a client may run. The whole first word must match: a prefix
// would let through any command or alias that merely begins with one.
static constexpr const char* sv_allowed[] = {
    "status", "god",  "notarget", "fly",   "name",  "playerclass", "noclip", "say",  "say_team", "tell",
    "color",  "kill", "pause",    "spawn", "begin", "prespawn",    "kick",   "ping", "give",     "ban",
};

// A burst of commands in one step cannot flood the broadcast buffers.
constexpr int SV_MAX_COMMANDS_PER_STEP = 32;

bool SV_CommandAllowed(const char* text)
{
    COM_Parse(text);
    for (const char* word : sv_allowed)
        if (!strcasecmp(com_token, word))
            return true;
    return false;
}

bool SV_ClientIsLocal(const client_t* c)
{
    return c->connection && c->connection->driver == 0;
}

static void SV_ReadMove(client_t* c)
{
    const float time = MSG_ReadFloat();
    float angles[3];
    for (float& a : angles)
        a = MSG_ReadAngle();
    const int forward = MSG_ReadShort();
    const int side = MSG_ReadShort();
    const int up = MSG_ReadShort();
    const int buttons = MSG_ReadByte();
    const int impulse = MSG_ReadByte();
    const int light = MSG_ReadByte();
    if (msg_badread)
        return;  // a cut move changes nothing; the reader drops the client

    // Only a finite, sane round trip enters the ring that "ping" averages.
    if (std::isfinite(time)) {
        double sample = sv.time - static_cast<double>(time);
        sample = sample < 0 ? 0 : sample > 10 ? 10 : sample;
        c->ping_times[c->num_pings % 16] = static_cast<float>(sample);
        c->num_pings = (c->num_pings + 1) % 16;
    }

    edict_t* ent = c->edict;
    for (int i = 0; i < 3; i++)
        ent->v.view_angles[i] = angles[i];
    c->cmd.forwardmove = static_cast<float>(forward);
    c->cmd.sidemove = static_cast<float>(side);
    c->cmd.upmove = static_cast<float>(up);
    ent->v.button_attack = static_cast<float>(buttons & 1);
    ent->v.button_jump = static_cast<float>((buttons >> 1) & 1);
    int flags2 = COM_FloatToInt(ent->v.flags2);
    flags2 = (buttons & 4) ? (flags2 | FLAG2_CROUCH) : (flags2 & ~FLAG2_CROUCH);
    ent->v.flags2 = static_cast<float>(flags2);
    if (impulse)
        ent->v.impulse_num = static_cast<float>(impulse);
    c->cmd.light_level = static_cast<byte>(light);
}

static void SV_ReadCommand(client_t* c, int& commands)
{
    const char* text = MSG_ReadString();
    if (msg_badread)
        return;
    if (++commands > SV_MAX_COMMANDS_PER_STEP) {
        if (commands == SV_MAX_COMMANDS_PER_STEP + 1)
            CON_Printf(CON_DEVELOPER, "%s sent more than %d commands in one frame, the rest are dropped\n", c->name,
                       SV_MAX_COMMANDS_PER_STEP);
        return;
    }
    if (!SV_CommandAllowed(text)) {
        CON_Printf(CON_DEVELOPER, "%s tried to %s\n", c->name, text);
        return;
    }
    // Kicking and banning stay with the server's own player.
    if ((!strcasecmp(com_token, "kick") || !strcasecmp(com_token, "ban")) && !SV_ClientIsLocal(c))
        return;
    Cmd_ExecuteString(text, src_client);
}

// Reads every pending message of host_client; false when it must be dropped.
static bool SV_ReadClientMessage()
{
    client_t* c = host_client;
    int commands = 0;
    for (;;) {
        const int ret = NET_GetMessage(c->connection);
        if (ret == -1) {
            CON_Printf(CON_TERMLOG, "%s: NET_GetMessage failed\n", "SV_ReadClientMessage");
            return false;
        }
        if (ret == 0)
            return true;
        MSG_BeginReading();
        for (;;) {
            if (!c->active)
                return true;  // a command dropped it already
            if (msg_badread) {
                CON_Printf(CON_TERMLOG, "%s: badread\n", "SV_ReadClientMessage");
                return false;
            }
            const int code = MSG_ReadChar();
            if (code == -1)
                break;
            switch (code) {
            case clc_nop:
                break;
            case clc_disconnect:
                return false;
            case clc_move:
                SV_ReadMove(c);
                break;
            case clc_command:
                SV_ReadCommand(c, commands);
                break;
            case clc_inv_select: {
                const int item = MSG_ReadByte();
                if (!msg_badread)
                    c->edict->v.arti_selected = static_cast<float>(item);
                break;
            }
            case clc_reference: {
                const int frame = MSG_ReadByte();
                const int seq = MSG_ReadByte();
                if (!msg_badread) {
                    c->acked_frame = static_cast<uint8_t>(frame);
                    c->acked_seq = static_cast<uint8_t>(seq);
                }
                break;
            }
            default:
                CON_Printf(CON_TERMLOG, "%s: unknown command char\n", "SV_ReadClientMessage");
                return false;
            }
        }
    }
}

void SV_RunClients()
{
    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        if (!host_client->active)
            continue;
        sv_player = host_client->edict;
        if (!SV_ReadClientMessage()) {
            if (host_client->active)
                SV_DropClient(0);
            continue;
        }
        if (!host_client->active)
            continue;
        if (!host_client->spawned) {
            std::memset(&host_client->cmd, 0, sizeof(host_client->cmd));
            continue;
        }
        const bool keys_to_game = !sv_hooks.keysingame || sv_hooks.keysingame();
        if (!sv.paused && (svs.maxclients > 1 || keys_to_game))
            SV_ClientThink();
    }
}
