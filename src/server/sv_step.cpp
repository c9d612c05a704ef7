// The server step's client input in the least form that lets a level run
// and a client be greeted: the client's messages are read for their end and
// their disconnect only (no move reaches SV_ClientThink yet).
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
