// The server step's sending, in the least form that lets a level run and a
// client be greeted: it carries reliable messages, keepalives and the
// reliable broadcast but no frame datagram yet.
#include "core/print.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "server/server.h"

// The client data of the "spawn" reply joins with the frame messages.
void SV_WriteClientdataToMessage(client_t*, edict_t*, sizebuf_t*) {}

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
