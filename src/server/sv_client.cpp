// What the server tells its clients outside the frame messages: prints and
// console text, the drop of one client and the shutdown of the whole server.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/print.h"
#include "core/errors.h"
#include "core/msg_io.h"
#include "core/sys.h"
#include "progs/pr_exec.h"
#include "server/server.h"

void SV_ClientPrintf(unsigned int /*flags*/, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    MSG_WriteByte(&host_client->message, svc_print);
    MSG_WriteString(&host_client->message, text);
}

void SV_BroadcastPrintf(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active || !c->spawned)
            continue;
        MSG_WriteByte(&c->message, svc_print);
        MSG_WriteString(&c->message, text);
    }
}

void Host_ClientCommands(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    MSG_WriteByte(&host_client->message, svc_stufftext);
    MSG_WriteString(&host_client->message, text);
}

int SV_ReliableLimit(const qsocket_t* sock)
{
    // The loopback frame header takes its share of the peer's queue.
    return sock && sock->driver == 0 ? NET_MAXMESSAGE - 4 : NET_MAXMESSAGE;
}

// Sends a client's whole reliable message when the network takes it in one
// piece; a longer backlog cannot be cut safely here, so it is dropped with a
// printed reason. False when nothing was sent.
static bool SV_SendWhole(client_t* c)
{
    if (c->message.cursize > SV_ReliableLimit(c->connection)) {
        CON_Printf(CON_NORMAL, "%s: %d bytes for %s do not fit one message, dropped\n", "SV_SendWhole",
                   c->message.cursize, c->name);
        SZ_Clear(&c->message);
        return false;
    }
    NET_SendMessage(c->connection, &c->message);
    return true;
}

// The second half of a drop: the slot is freed and the others are told.
static void SV_FreeClientSlot(client_t* c)
{
    NET_Close(c->connection);
    c->connection = nullptr;
    c->active = 0;
    c->name[0] = 0;
    c->sent_frags = -999999;
    std::memset(c->sent_fields, 0, sizeof(c->sent_fields));
    c->send_all_fields = 1;
    if (c->edict)
        ED_ClearEdict(c->edict);
    net_activeconnections--;

    const int n = static_cast<int>(c - svs.clients);
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* other = &svs.clients[i];
        if (!other->active)
            continue;
        MSG_WriteByte(&other->message, svc_updatename);
        MSG_WriteByte(&other->message, n);
        MSG_WriteString(&other->message, "");
        MSG_WriteByte(&other->message, svc_updatefrags);
        MSG_WriteByte(&other->message, n);
        MSG_WriteShort(&other->message, 0);
        MSG_WriteByte(&other->message, svc_updatecolors);
        MSG_WriteByte(&other->message, n);
        MSG_WriteByte(&other->message, 0);
    }
}

void SV_DropClient(bool crash)
{
    client_t* c = host_client;
    if (!crash) {
        if (NET_CanSendMessage(c->connection)) {
            MSG_WriteByte(&c->message, svc_disconnect);
            if (c->message.cursize > SV_ReliableLimit(c->connection)) {
                // The farewell goes out alone rather than not at all.
                SZ_Clear(&c->message);
                MSG_WriteByte(&c->message, svc_disconnect);
            }
            NET_SendMessage(c->connection, &c->message);
        }
        if (c->edict && c->spawned) {
            // A program error in the farewell function still frees the slot,
            // so the recovery's shutdown does not drop this client again.
            const int32_t saved = PR_GlobalInt(GlobalVar::this_ent);
            PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(c->edict);
            try {
                PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_disconnect));
            } catch (const HostError&) {
                PR_GlobalInt(GlobalVar::this_ent) = saved;
                SV_FreeClientSlot(c);
                throw;
            } catch (const HostEndGame&) {
                PR_GlobalInt(GlobalVar::this_ent) = saved;
                SV_FreeClientSlot(c);
                throw;
            }
            PR_GlobalInt(GlobalVar::this_ent) = saved;
        }
        CON_Printf(CON_TERMLOG, "Client %s removed\n", c->name);
    }
    SV_FreeClientSlot(c);
}

void Host_ShutdownServer(bool crash)
{
    if (!sv.active)
        return;
    sv.active = 0;

    if (sv_hooks.clientstate && sv_hooks.clientstate() == CONN_CONNECTED && sv_hooks.disconnectclient)
        sv_hooks.disconnectclient();

    // What the clients still have to receive, for at most 3 seconds.
    const double start = Sys_DoubleTime();
    int count;
    do {
        count = 0;
        for (int i = 0; i < svs.maxclients; i++) {
            host_client = &svs.clients[i];
            if (!host_client->active || !host_client->message.cursize)
                continue;
            // A connection that is gone can never take it.
            if (!host_client->connection || host_client->connection->disconnected)
                continue;
            if (NET_CanSendMessage(host_client->connection)) {
                SV_SendWhole(host_client);
                SZ_Clear(&host_client->message);
            } else {
                NET_GetMessage(host_client->connection);
                count++;
            }
        }
        if (Sys_DoubleTime() - start > 3.0)
            break;
    } while (count);

    uint8_t data[4];
    sizebuf_t msg;
    SZ_Init(&msg, data, sizeof(data));
    MSG_WriteByte(&msg, svc_disconnect);
    count = NET_SendToAll(&msg, 5.0);
    if (count)
        CON_Printf(CON_NORMAL, "%s: NET_SendToAll failed for %d clients\n", "Host_ShutdownServer", count);

    // A program error in one client's farewell function still leaves every
    // client dropped and the table empty; the error is raised afterwards.
    std::exception_ptr error;
    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        if (!host_client->active)
            continue;
        try {
            SV_DropClient(crash);
        } catch (const HostError&) {
            if (!error)
                error = std::current_exception();
        } catch (const HostEndGame&) {
            if (!error)
                error = std::current_exception();
        }
    }
    std::memset(svs.clients, 0, sizeof(client_t) * static_cast<size_t>(svs.maxclientslimit));
    if (error)
        std::rethrow_exception(error);
}
