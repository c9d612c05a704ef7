// The server step's client input and sending, in the least forms that let a
// level run and a client be greeted: the client's messages are read for
// their end and their disconnect only (no move reaches SV_ClientThink yet),
// and the sending carries reliable messages, keepalives and the reliable
// broadcast but no frame datagram yet.
#include "core/print.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "server/server.h"

// Reads what a client sent; false when it was dropped.
static bool SV_ReadClientMessages(client_t* c)
{
    for (;;) {
        const int ret = NET_GetMessage(c->connection);
        if (ret == -1) {
            CON_Printf(CON_DEVELOPER, "%s: NET_GetMessage failed\n", "SV_ReadClientMessage");
            return false;
        }
        if (ret == 0)
            return true;
        MSG_BeginReading();
        while (!msg_badread) {
            const int code = MSG_ReadChar();
            if (code == -1 || msg_badread)
                break;
            if (code == clc_disconnect)
                return false;
            if (code != clc_nop)
                break;  // moves and string commands are not read yet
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
        if (!SV_ReadClientMessages(host_client))
            SV_DropClient(0);
    }
}

void SV_SendClientMessages()
{
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (c->active)
            SZ_Write(&c->message, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
    }
    SZ_Clear(&sv.reliable_datagram);

    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        client_t* c = host_client;
        if (!c->active)
            continue;
        if (!c->spawned && !c->signon_pending) {
            if (realtime - c->last_send > 5.0) {
                uint8_t data[4];
                sizebuf_t msg;
                SZ_Init(&msg, data, sizeof(data));
                MSG_WriteByte(&msg, svc_nop);
                if (NET_SendUnreliableMessage(c->connection, &msg) == -1) {
                    SV_DropClient(1);
                    continue;
                }
                c->last_send = realtime;
            }
            continue;
        }
        if (c->message.overflowed) {
            SV_DropClient(1);
            c->message.overflowed = 0;
            continue;
        }
        if (!c->message.cursize || !NET_CanSendMessage(c->connection))
            continue;
        if (c->message.cursize > SV_ReliableLimit(c->connection)) {
            CON_Printf(CON_NORMAL, "%s: reliable message of %d bytes is too long, %s dropped\n",
                       "SV_SendClientMessages", c->message.cursize, c->name);
            SZ_Clear(&c->message);
            SV_DropClient(1);
            continue;
        }
        if (NET_SendMessage(c->connection, &c->message) == -1)
            SV_DropClient(1);
        SZ_Clear(&c->message);
        c->last_send = realtime;
        c->signon_pending = 0;
    }
}
