/*
 * Stands between the game and the network drivers: it owns the pool of connection records, the
 * list of found servers and the timed procedures that fill that list. NET_Init must run first,
 * since it builds the pool and starts the drivers. Loops over the drivers use the global
 * net_driverlevel as their index, because drivers and NET_NewQSocket read it to learn which driver
 * is current. Once a record exists, calls on it go through sock->driver instead. A server search
 * advances only while NET_Poll is called; NET_Connect does that itself and blocks until the search
 * ends.
 */
#include "net/net.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/zone.h"
#include "net/net_dgrm.h"
#include "net/net_loop.h"
#include "progs/pr_edict.h"
#include "server/server.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screen.h"

// ---------------------------------------------------------------------------
// Hooks into the server, the client and the menus: by default their own
// records; tests point the entries at stand-ins.

static int hook_maxclients() { return svs.maxclients; }
static int hook_maxclientslimit() { return svs.maxclientslimit; }
static void hook_setmaxclients(int n) { svs.maxclients = n; }
static int hook_serveractive() { return sv.active; }
static const char* hook_levelname() { return sv.name; }

// Null covers a missing client array, a slot out of range and an inactive client, so callers can
// walk slot numbers without checking the server's state.
static qsocket_t* hook_clientconnection(int slot)
{
    if (!svs.clients || slot < 0 || slot >= svs.maxclients || !svs.clients[slot].active)
        return nullptr;
    return svs.clients[slot].connection;
}

static int hook_playerinfo(int n, const char** name, int* colors, int* frags, qsocket_t** sock)
{
    // n counts active clients, not slots. With slots 0 and 2 active and n = 1, slot 0 uses up the
    // count, slot 1 is skipped without touching it, and slot 2 is reported.
    for (int i = 0; svs.clients && i < svs.maxclients; i++) {
        const client_t& c = svs.clients[i];
        if (!c.active || n-- > 0)
            continue;
        *name = c.name;
        *colors = c.colors;
        // the game program's value, kept inside int
        float f = c.edict ? c.edict->v.frags : 0.0f;
        *frags = f > -2147483648.0f && f < 2147483648.0f ? static_cast<int>(f) : 0;
        *sock = c.connection;
        return 1;
    }
    return 0;
}

static void hook_updatescreen() { SCR_UpdateScreen(); }

static void hook_connectresult(int accepted, const char* reason)
{
    // The reason is stored even when no menu is waiting for the result.
    if (!accepted && reason)
        x_strlcpy(m_return_reason, reason, sizeof(m_return_reason));
    if (!m_return_onerror)
        return;
    // The request to return to the menu works once; it is cleared on success as well as on
    // failure.
    m_return_onerror = 0;
    if (!accepted) {
        key_dest = KD_MENU;
        m_state = m_return_state;
    }
}

static void hook_forwardtoserver() { Cmd_ForwardToServer(); }

// Filled by position, so the order must match the fields of net_hooks_t.
net_hooks_t net_hooks = {
    hook_maxclients, hook_maxclientslimit, hook_setmaxclients, hook_serveractive,
    hook_levelname,  hook_clientconnection, hook_playerinfo,   hook_updatescreen,
    hook_connectresult, hook_forwardtoserver,
};

// Busy-wait loops pause this long between polls instead of spinning.
static void net_sleep_brief() { usleep(1000); }

// Time and waiting go through these two pointers. A replacement clock has to advance while the
// wait loops run, or they would not end.
double (*net_clock)() = Sys_DoubleTime;
void (*net_sleep)() = net_sleep_brief;

// ---------------------------------------------------------------------------

net_driver_t net_drivers[MAX_NET_DRIVERS] = {
    {"Loopback", 0, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect,
     Loop_CheckNewConnections, Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliableMessage,
     Loop_CanSendMessage, Loop_CanSendUnreliableMessage, Loop_Close, Loop_Shutdown, 0},
    {"Datagram", 0, Datagram_Init, Datagram_Listen, Datagram_SearchForHosts, Datagram_Connect,
     Datagram_CheckNewConnections, Datagram_GetMessage, Datagram_SendMessage,
     Datagram_SendUnreliableMessage, Datagram_CanSendMessage, Datagram_CanSendUnreliableMessage,
     Datagram_Close, Datagram_Shutdown, 0},
};
// Entry 0 must stay the loopback driver: the search, accept, timeout, statistics and NET_SendToAll
// code all recognise local connections by index 0.
int net_numdrivers = MAX_NET_DRIVERS;
int net_driverlevel;

// Both lists are linked through the same next field, so a record can be on only one of them at a
// time.
qsocket_t* net_activeSockets;
qsocket_t* net_freeSockets;
int net_numsockets;
int net_activeconnections;

double net_time;
sizebuf_t net_message;
int net_hostport;
int DEFAULTnet_hostport = 26900;
// Gates accepting on every driver except loopback.
int listening;

int messagesSent;
int messagesReceived;
int unreliableMessagesSent;
int unreliableMessagesReceived;

int slistInProgress;
int slistSilent;
int slistLocal = 1;
// Index of the first host entry not yet printed.
int slistLastShown;
double slistStartTime;

hostcache_t hostcache[HOSTCACHESIZE];
int hostCacheCount;

pollprocedure_t* pollProcedureList;
// These records are themselves the list nodes, so neither may be scheduled again while still
// queued. slistInProgress prevents that by refusing a second search.
pollprocedure_t slistSendProcedure = {nullptr, 0.0, Slist_Send, nullptr};
pollprocedure_t slistPollProcedure = {nullptr, 0.0, Slist_Poll, nullptr};

char my_tcpip_address[NET_NAMELEN];
char my_ipx_address[NET_NAMELEN];
int tcpipAvailable;
int ipxAvailable;

cvar_t net_messagetimeout = {"net_messagetimeout", const_cast<char*>("300"), 0, 0, 0, nullptr};
cvar_t hostname = {"hostname", const_cast<char*>("UNNAMED"), 0, 0, 0, nullptr};
cvar_t net_allowmultiple = {"net_allowmultiple", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};

static constexpr int PORT_MIN = 1;
static constexpr int PORT_MAX = 65534;

double SetNetTime()
{
    net_time = net_clock();
    return net_time;
}

// ---------------------------------------------------------------------------
// The pool

qsocket_t* NET_NewQSocket()
{
    if (!net_freeSockets)
        return nullptr;
    // The current player limit applies even when the pool still has free records.
    if (net_activeconnections >= net_hooks.maxclients())
        return nullptr;

    qsocket_t* sock = net_freeSockets;
    net_freeSockets = sock->next;
    sock->next = net_activeSockets;
    net_activeSockets = sock;

    // Records are recycled, so flags, sequence numbers and lengths of the previous connection must
    // all be reset here.
    sock->disconnected = 0;
    sock->connecttime = net_time;
    // Starting from now gives a new connection the full timeout before its first message.
    sock->lastMessageTime = net_time;
    x_strlcpy(sock->address, "UNSET ADDRESS", sizeof(sock->address));
    // Fixes which driver serves this record for its whole life, so net_driverlevel must be right
    // when the record is taken.
    sock->driver = net_driverlevel;
    sock->socket = 0;
    sock->driverdata = nullptr;
    sock->canSend = 1;
    sock->sendNext = 0;
    sock->ackSequence = 0;
    sock->sendSequence = 0;
    sock->unreliableSendSequence = 0;
    sock->sendMessageLength = 0;
    sock->receiveSequence = 0;
    sock->unreliableReceiveSequence = 0;
    sock->receiveMessageLength = 0;
    return sock;
}

void NET_FreeQSocket(qsocket_t* sock)
{
    if (sock == net_activeSockets) {
        net_activeSockets = sock->next;
    } else {
        // The list is singly linked, so removal needs the predecessor. Running off the end means
        // the record was not active, which is fatal.
        qsocket_t* s = net_activeSockets;
        while (s && s->next != sock)
            s = s->next;
        if (!s)
            Sys_Error("%s: not active", "NET_FreeQSocket");
        s->next = sock->next;
    }
    // Overwrites the link into the active list; code walking that list must save next before
    // freeing.
    sock->next = net_freeSockets;
    net_freeSockets = sock;
    // Lets the calls above the drivers refuse a pointer that is still held after the close.
    sock->disconnected = 1;
}

void NET_Close(qsocket_t* sock)
{
    // Makes closing null or closing twice harmless, as long as the record has not been handed out
    // again.
    if (!sock || sock->disconnected)
        return;
    SetNetTime();
    // The driver closes first, while the record and its driverdata still belong to this
    // connection.
    net_drivers[sock->driver].Close(sock);
    NET_FreeQSocket(sock);
}

// ---------------------------------------------------------------------------
// Poll procedures

void SchedulePollProcedure(pollprocedure_t* proc, double timeOffset)
{
    // Stored as an absolute time from a fresh clock reading, not from net_time, which may be
    // older.
    proc->nextTime = net_clock() + timeOffset;
    pollprocedure_t* prev = nullptr;
    pollprocedure_t* pp = pollProcedureList;
    // Keeps the list sorted by due time, which lets NET_Poll stop at the first record not yet due.
    // On a tie the new record goes in front: adding 2.0 to 1.0, 2.0 puts it second.
    while (pp && pp->nextTime < proc->nextTime) {
        prev = pp;
        pp = pp->next;
    }
    proc->next = pp;
    if (prev)
        prev->next = proc;
    else
        pollProcedureList = proc;
}

void NET_Poll()
{
    SetNetTime();
    // Take every record that is due off the list first, then run them in
    // order: a procedure that reschedules itself goes back into the list and
    // waits for the next poll, and no other record is lost on the way.
    pollprocedure_t* due = nullptr;
    // tail points at the link to fill next, so the first record and later ones are appended the
    // same way.
    pollprocedure_t** tail = &due;
    while (pollProcedureList && pollProcedureList->nextTime <= net_time) {
        pollprocedure_t* pp = pollProcedureList;
        pollProcedureList = pp->next;
        pp->next = nullptr;
        *tail = pp;
        tail = &pp->next;
    }
    while (due) {
        pollprocedure_t* pp = due;
        // The record is unlinked before its procedure runs, because rescheduling writes to the
        // same next field.
        due = pp->next;
        pp->next = nullptr;
        pp->procedure(pp->arg);
    }
}

// ---------------------------------------------------------------------------
// Server search

void PrintSlistHeader()
{
    CON_Printf(0, "Server      Connect  Map         Users\n");
    CON_Printf(0, "----------- -------- ----------- -----\n");
    slistLastShown = 0;
}

// Prints only entries added since the last call, so repeated polls during a search extend one
// table.
void PrintSlist()
{
    int n;
    for (n = slistLastShown; n < hostCacheCount; n++) {
        const hostcache_t& h = hostcache[n];
        // Loopback entries name their driver directly; others name the LAN driver that found them.
        const char* dname = h.driver == 0 ? net_drivers[0].name : net_landrivers[h.ldriver].name;
        // A maxusers of 0 leaves the Users column blank.
        if (h.maxusers)
            CON_Printf(0, "%-11.11s %-8.8s %-10.10s %2d/%2d\n", h.name, dname, h.map, h.users,
                       h.maxusers);
        else
            CON_Printf(0, "%-11.11s %-8.8s %-10.10s\n", h.name, dname, h.map);
    }
    slistLastShown = n;
}

void PrintSlistTrailer()
{
    if (hostCacheCount)
        CON_Printf(0, "== end list ==\n\n");
    else
        CON_Printf(0, "No Vardo II servers found.\n\n");
}

// Only starts the search and returns; sending, collecting and printing happen in later NET_Poll
// calls.
void NET_Slist_f()
{
    if (slistInProgress)
        return;
    if (!slistSilent) {
        CON_Printf(0, "Looking for Vardo II servers...\n");
        PrintSlistHeader();
    }
    slistInProgress = 1;
    slistStartTime = net_clock();
    // The query goes out at the next poll, and replies are first collected 0.1 later.
    SchedulePollProcedure(&slistSendProcedure, 0.0);
    SchedulePollProcedure(&slistPollProcedure, 0.1);
    hostCacheCount = 0;
}

void Slist_Send(void*)
{
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!slistLocal && net_driverlevel == 0)
            continue;
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        // The argument 1 asks the driver to transmit a query; Slist_Poll passes 0.
        net_drivers[net_driverlevel].SearchForHosts(1);
    }
    // With prompt polling this gives two queries: the first runs near 0 and schedules another for
    // 0.75, which is past the 0.5 limit and schedules no more.
    if (net_clock() - slistStartTime < 0.5)
        SchedulePollProcedure(&slistSendProcedure, 0.75);
}

void Slist_Poll(void*)
{
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!slistLocal && net_driverlevel == 0)
            continue;
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        net_drivers[net_driverlevel].SearchForHosts(0);
    }
    if (!slistSilent)
        PrintSlist();
    // Collects every 0.1 until 1.5 has passed since the start, leaving time for answers to the
    // second query.
    if (net_clock() - slistStartTime < 1.5) {
        SchedulePollProcedure(&slistPollProcedure, 0.1);
        return;
    }
    if (!slistSilent)
        PrintSlistTrailer();
    // Silent and local settings hold for one search only; the defaults return before the search is
    // marked finished.
    slistSilent = 0;
    slistLocal = 1;
    slistInProgress = 0;
}

// ---------------------------------------------------------------------------
// Connecting and accepting

static const char* CachedConnectName(const char* host)
{
    // Case is ignored and the first match wins. The result points into hostcache, so it is good
    // only until the list changes.
    for (int n = 0; n < hostCacheCount; n++)
        if (strcasecmp(host, hostcache[n].name) == 0)
            return hostcache[n].cname;
    return nullptr;
}

qsocket_t* NET_Connect(const char* host)
{
    // The connect name is copied: the drivers' searches rewrite the list.
    char target[32];
    SetNetTime();
    // An empty name means the same as none: connect to the one server the search finds.
    if (host && *host == 0)
        host = nullptr;
    // Remembered now, because host may later be pointed at the copied connect name.
    const bool named = host != nullptr;

    const char* cached = nullptr;
    if (host && hostCacheCount)
        cached = CachedConnectName(host);

    if (!cached) {
        // A search for a given name stays quiet; one without a name shows its list.
        slistSilent = host ? 1 : 0;
        NET_Slist_f();
        // If a search was already running, NET_Slist_f did nothing and this waits for that one to
        // end.
        while (slistInProgress) {
            NET_Poll();
            if (slistInProgress)
                net_sleep();
        }
        if (!host) {
            // Without a name there must be exactly one candidate; none or several end the attempt.
            if (hostCacheCount != 1)
                return nullptr;
            cached = hostcache[0].cname;
            CON_Printf(0, "Connecting to...\n%s @ %s\n\n", hostcache[0].name, cached);
        } else {
            // May still be null. Then host goes to the drivers as typed, which lets a name that is
            // not in the list be tried.
            cached = CachedConnectName(host);
        }
    }
    if (cached) {
        x_strlcpy(target, cached, sizeof(target));
        host = target;
    }

    // The first driver to return a connection wins. Loopback refuses everything but "local", so
    // other names fall through to the next driver.
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        qsocket_t* ret = net_drivers[net_driverlevel].Connect(host);
        if (ret)
            return ret;
    }

    // A failed connect by name shows what the quiet search found.
    if (named) {
        CON_Printf(0, "\n");
        PrintSlistHeader();
        PrintSlist();
        PrintSlistTrailer();
    }
    return nullptr;
}

qsocket_t* NET_CheckNewConnections()
{
    SetNetTime();
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        // The local client can connect even when the server does not listen on the network.
        if (net_driverlevel && !listening)
            continue;
        qsocket_t* ret = net_drivers[net_driverlevel].CheckNewConnections();
        if (ret)
            return ret;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Sending and receiving

int NET_GetMessage(qsocket_t* sock)
{
    if (!sock)
        return -1;
    if (sock->disconnected) {
        CON_Printf(0, "%s: disconnected socket\n", "NET_GetMessage");
        return -1;
    }
    SetNetTime();
    // The result is 0 for nothing, 1 for a reliable message, 2 for an unreliable one and -1 for a
    // dead connection.
    int ret = net_drivers[sock->driver].QGetMessage(sock);

    if (ret == 0 && sock->driver) {
        // Checked only when nothing arrived, and not for loopback. After the close the record is
        // back in the pool, so a caller that gets -1 must drop its pointer.
        if (net_time - sock->lastMessageTime > net_messagetimeout.value) {
            NET_Close(sock);
            return -1;
        }
    }
    if (ret > 0 && sock->driver) {
        // Either kind of message restarts the timeout.
        sock->lastMessageTime = net_time;
        if (ret == 1)
            messagesReceived++;
        else if (ret == 2)
            unreliableMessagesReceived++;
    }
    return ret;
}

int NET_SendMessage(qsocket_t* sock, sizebuf_t* data)
{
    if (!sock)
        return -1;
    if (sock->disconnected) {
        CON_Printf(0, "%s: disconnected socket\n", "NET_SendMessage");
        return -1;
    }
    SetNetTime();
    int r = net_drivers[sock->driver].QSendMessage(sock, data);
    // Loopback traffic is left out of the statistics.
    if (r == 1 && sock->driver)
        messagesSent++;
    return r;
}

int NET_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data)
{
    if (!sock)
        return -1;
    if (sock->disconnected) {
        CON_Printf(0, "%s: disconnected socket\n", "NET_SendUnreliableMessage");
        return -1;
    }
    SetNetTime();
    int r = net_drivers[sock->driver].SendUnreliableMessage(sock, data);
    if (r == 1 && sock->driver)
        unreliableMessagesSent++;
    return r;
}

int NET_CanSendMessage(qsocket_t* sock)
{
    // A dead connection gives 0, the same as a busy one; callers that must tell them apart check
    // disconnected or call NET_GetMessage.
    if (!sock || sock->disconnected)
        return 0;
    SetNetTime();
    return net_drivers[sock->driver].CanSendMessage(sock);
}

// Sends one reliable message to each connected client, then waits until each can send again or
// blocktime has passed. A return of 0 means nobody is still waited for.
int NET_SendToAll(sizebuf_t* data, double blocktime)
{
    constexpr int MAX_SCOREBOARD = 16;
    bool pending[MAX_SCOREBOARD] = {};
    bool sent[MAX_SCOREBOARD] = {};

    int slots = net_hooks.maxclients();
    if (slots > MAX_SCOREBOARD)
        slots = MAX_SCOREBOARD;
    for (int i = 0; i < slots; i++) {
        qsocket_t* sock = net_hooks.clientconnection(i);
        if (!sock)
            continue;
        // Local clients are served at once and not waited for.
        if (sock->driver == 0) {
            NET_SendMessage(sock, data);
            continue;
        }
        pending[i] = true;
    }

    double start = net_clock();
    int count = 0;
    for (int i = 0; i < slots; i++)
        count += pending[i];
    while (count) {
        // Checked between passes, so the wait can exceed blocktime by the length of one pass.
        if (net_clock() - start > blocktime)
            break;
        count = 0;
        for (int i = 0; i < slots; i++) {
            if (!pending[i])
                continue;
            qsocket_t* sock = net_hooks.clientconnection(i);
            // A connection that is gone (closed or timed out while we
            // waited) can never be served: stop waiting for it.
            if (!sock || sock->disconnected) {
                pending[i] = false;
                continue;
            }
            int r = 0;
            if (!sent[i]) {
                if (NET_CanSendMessage(sock)) {
                    sent[i] = true;
                    NET_SendMessage(sock, data);
                } else {
                    // Reading keeps the connection moving while it is busy and notices a timeout.
                    // Whatever message it fetches is discarded.
                    r = NET_GetMessage(sock);
                }
            } else {
                // Being able to send again after the send means the message is no longer in
                // flight, so this client is done.
                if (NET_CanSendMessage(sock))
                    pending[i] = false;
                else
                    r = NET_GetMessage(sock);
            }
            if (r == -1)
                pending[i] = false;
            // A client finished in this pass is still counted, so the loop needs one more pass to
            // reach 0.
            count++;
        }
        if (count)
            net_sleep();
    }
    return count;
}

// ---------------------------------------------------------------------------
// Commands

static int PortInRange(int n) { return n >= PORT_MIN && n <= PORT_MAX; }

static void NET_Listen_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "\"listen\" is \"%d\"\n", listening ? 1 : 0);
        return;
    }
    // Any nonzero number turns listening on; text that is not a number reads as 0 and turns it
    // off.
    listening = atoi(Cmd_Argv(1)) ? 1 : 0;
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (!net_drivers[net_driverlevel].initialized)
            continue;
        net_drivers[net_driverlevel].Listen(listening);
    }
}

static void MaxPlayers_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "\"maxplayers\" is \"%d\"\n", net_hooks.maxclients());
        return;
    }
    // The limit stays fixed while a server runs.
    if (net_hooks.serveractive()) {
        CON_Printf(0, "maxplayers can not be changed while a server is running.\n");
        return;
    }
    // Clamped to 1 up to the limit: with a limit of 16, 20 becomes 16 and is announced, while 0 or
    // plain text becomes 1.
    int n = atoi(Cmd_Argv(1));
    if (n < 1)
        n = 1;
    int limit = net_hooks.maxclientslimit();
    if (n > limit) {
        n = limit;
        CON_Printf(0, "\"maxplayers\" set to \"%d\"\n", n);
    }
    // Listening follows the player count: a single player needs no network accept, several do. The
    // change is queued as a command rather than made here.
    if (n == 1 && listening)
        Cbuf_AddText("listen 0\n");
    if (n > 1 && !listening)
        Cbuf_AddText("listen 1\n");
    net_hooks.setmaxclients(n);
    // One player clears both game modes. With more, coop wins if set and deathmatch is turned on
    // otherwise.
    if (n == 1) {
        Cvar_Set("deathmatch", "0");
        Cvar_Set("coop", "0");
    } else if (coop.value) {
        Cvar_Set("deathmatch", "0");
    } else {
        Cvar_Set("deathmatch", "1");
    }
}

static void NET_Port_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "\"port\" is \"%d\"\n", net_hostport);
        return;
    }
    int n = atoi(Cmd_Argv(1));
    // Text that is not a number gives 0 and is rejected here, leaving the old port in place.
    if (!PortInRange(n)) {
        CON_Printf(0, "Bad value, must be between 1 and 65534\n");
        return;
    }
    DEFAULTnet_hostport = n;
    net_hostport = n;
    if (listening) {
        // reopen the accept socket on the new port
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

void NET_Init()
{
    // COM_CheckParm gives 0 when the option is absent. The three spellings are tried in order and
    // only the first found is used.
    int i = COM_CheckParm("-port");
    if (!i)
        i = COM_CheckParm("-udpport");
    if (!i)
        i = COM_CheckParm("-ipxport");
    if (i) {
        // The option needs a value after it: with 3 arguments, -port at index 1 passes, but at
        // index 2 nothing follows it.
        if (i < COM_Argc() - 1) {
            // the same range as the "port" command
            int n = atoi(COM_Argv(i + 1));
            if (PortInRange(n))
                DEFAULTnet_hostport = n;
            else
                CON_Printf(4, "Bad value, must be between 1 and 65534\n");
        } else {
            CON_Printf(4, "%s: ignoring -port argument\n", "NET_Init");
        }
    }
    net_hostport = DEFAULTnet_hostport;

    if (COM_CheckParm("-listen") || isDedicated)
        listening = 1;

    // One record per possible client, plus one more when a local client can exist, because a
    // loopback connection uses two. A limit of 16 gives 17.
    net_numsockets = net_hooks.maxclientslimit();
    if (!isDedicated)
        net_numsockets++;

    SetNetTime();
    net_activeSockets = nullptr;
    net_freeSockets = nullptr;
    for (i = 0; i < net_numsockets; i++) {
        auto* s = static_cast<qsocket_t*>(Hunk_AllocName(sizeof(qsocket_t), "qsocket"));
        s->next = net_freeSockets;
        net_freeSockets = s;
        // Marks the record as unused until NET_NewQSocket takes it.
        s->disconnected = 1;
    }

    SZ_Init(&net_message, Hunk_AllocName(NET_MAXMESSAGE, "net_message"), NET_MAXMESSAGE);

    Cvar_RegisterVariable(&net_messagetimeout);
    Cvar_RegisterVariable(&hostname);
    Cvar_RegisterVariable(&net_allowmultiple);

    Cmd_AddCommand("slist", NET_Slist_f);
    Cmd_AddCommand("listen", NET_Listen_f);
    Cmd_AddCommand("maxplayers", MaxPlayers_f);
    Cmd_AddCommand("port", NET_Port_f);

    int started = 0;
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        // A driver that returns -1 keeps initialized at 0, and the loops over the drivers skip it.
        int controlSocket = net_drivers[net_driverlevel].Init();
        if (controlSocket == -1)
            continue;
        net_drivers[net_driverlevel].initialized = 1;
        net_drivers[net_driverlevel].controlSock = controlSocket;
        started++;
        if (listening)
            net_drivers[net_driverlevel].Listen(1);
    }
    // Without any driver a dedicated server is useless, so only there is it fatal.
    if (!started && isDedicated)
        Sys_Error("Network not available!");

    if (*my_tcpip_address)
        CON_Printf(2, "TCP/IP address %s\n", my_tcpip_address);
}

void NET_Shutdown()
{
    SetNetTime();
    qsocket_t* sock = net_activeSockets;
    while (sock) {
        // Saved first, because NET_Close moves the record to the free list and changes its next.
        qsocket_t* next = sock->next;
        NET_Close(sock);
        sock = next;
    }
    // Drivers stop only after the connections are closed, since each close still calls into its
    // driver.
    for (net_driverlevel = 0; net_driverlevel < net_numdrivers; net_driverlevel++) {
        if (net_drivers[net_driverlevel].initialized) {
            net_drivers[net_driverlevel].Shutdown();
            net_drivers[net_driverlevel].initialized = 0;
        }
    }
}
