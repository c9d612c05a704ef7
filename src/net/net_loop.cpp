/*
 * Carries messages between two endpoints of one process by writing frames straight into the peer's
 * receive buffer. Loop_Connect makes both records, links them through driverdata and raises
 * localconnectpending, which Loop_CheckNewConnections consumes to hand out the server end. A send
 * appends to the peer's buffer and a get takes the oldest frame from the socket's own. Reading a
 * reliable frame gives the sender its canSend back, so callers should ask Loop_CanSendMessage
 * before each reliable send.
 */
#include "net/net_loop.h"

#include <cstring>

#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "core/sys.h"

qsocket_t* loop_client;
qsocket_t* loop_server;
int localconnectpending;

// A frame: type byte, 16-bit little-endian length, one unused byte, the data,
// padded so that the next frame starts on a 4-byte boundary.
static constexpr int FRAME_HEADER = 4;

// Adding 3 and clearing the low two bits rounds up to a multiple of 4: n = 5 gives 12, n = 0 gives
// 4.
static int FrameSize(int n) { return (n + FRAME_HEADER + 3) & ~3; }

static void ResetRecord(qsocket_t* s)
{
    s->sendMessageLength = 0;
    s->receiveMessageLength = 0;
    s->canSend = 1;
}

int Loop_Init()
{
    // With -1, NET_Init leaves this driver uninitialized and its loops pass over it.
    if (isDedicated)
        return -1;
    return 0;
}

void Loop_Listen(int) {}

void Loop_SearchForHosts(int)
{
    if (!net_hooks.serveractive())
        return;
    // Slot 0 is rewritten rather than appended to, so repeated polls don't list the local server
    // twice.
    hostCacheCount = 1;
    hostcache_t& h = hostcache[0];
    if (strcmp(hostname.string, "UNNAMED") == 0)
        x_strlcpy(h.name, "local", sizeof(h.name));
    else
        x_strlcpy(h.name, hostname.string, sizeof(h.name));
    x_strlcpy(h.map, net_hooks.levelname(), sizeof(h.map));
    h.users = net_activeconnections;
    h.maxusers = net_hooks.maxclients();
    h.driver = net_driverlevel;
    x_strlcpy(h.cname, "local", sizeof(h.cname));
}

static qsocket_t* TakeRecord(const char* address)
{
    // The new record takes its driver index from net_driverlevel, which must select this driver
    // during the call.
    qsocket_t* s = NET_NewQSocket();
    if (!s) {
        CON_Printf(0, "%s: no qsocket available\n", "Loop_Connect");
        return nullptr;
    }
    x_strlcpy(s->address, address, sizeof(s->address));
    return s;
}

qsocket_t* Loop_Connect(const char* host)
{
    if (strcmp(host, "local") != 0)
        return nullptr;

    // Records left from an earlier connect are reused and only reset.
    if (!loop_client) {
        loop_client = TakeRecord("localhost");
        if (!loop_client)
            return nullptr;
    }
    ResetRecord(loop_client);

    if (!loop_server) {
        loop_server = TakeRecord("LOCAL");
        if (!loop_server)
            return nullptr;
    }
    ResetRecord(loop_server);

    // Only now that both records exist may the server's accept take the pair.
    localconnectpending = 1;
    loop_client->driverdata = loop_server;
    loop_server->driverdata = loop_client;
    return loop_client;
}

qsocket_t* Loop_CheckNewConnections()
{
    if (!localconnectpending)
        return nullptr;
    // Cleared before the check, so one connect gives at most one accept, even when an end has
    // closed meanwhile.
    localconnectpending = 0;
    if (!loop_client || !loop_server)
        return nullptr;
    ResetRecord(loop_server);
    ResetRecord(loop_client);
    return loop_server;
}

int Loop_GetMessage(qsocket_t* sock)
{
    if (sock->receiveMessageLength == 0)
        return 0;

    const uint8_t* q = sock->receiveMessage;
    int type = q[0];
    // Low byte first: q[1] = 0x34 and q[2] = 0x12 give 4660.
    int n = q[1] | (q[2] << 8);
    SZ_Clear(&net_message);
    SZ_Write(&net_message, q + FRAME_HEADER, n);

    // Must be the same padded size WriteFrame added, or the next header would be read from the
    // wrong place.
    int size = FrameSize(n);
    sock->receiveMessageLength -= size;
    if (sock->receiveMessageLength)
        memmove(sock->receiveMessage, sock->receiveMessage + size, sock->receiveMessageLength);

    // Only type 1 is acknowledged. The peer may have closed already, which leaves driverdata null.
    if (type == 1 && sock->driverdata)
        static_cast<qsocket_t*>(sock->driverdata)->canSend = 1;
    return type;
}

// Does no bounds check itself; callers test Fits first.
static void WriteFrame(qsocket_t* peer, int type, const sizebuf_t* data)
{
    uint8_t* f = peer->receiveMessage + peer->receiveMessageLength;
    f[0] = static_cast<uint8_t>(type);
    f[1] = static_cast<uint8_t>(data->cursize & 0xff);
    f[2] = static_cast<uint8_t>(data->cursize >> 8);
    if (data->cursize)
        memcpy(f + FRAME_HEADER, data->data, data->cursize);
    peer->receiveMessageLength += FrameSize(data->cursize);
}

static int Fits(const qsocket_t* peer, int n)
{
    return peer->receiveMessageLength + n + FRAME_HEADER <= NET_MAXMESSAGE;
}

// Unreliable frames may be lost; drop the oldest queued ones until a reliable
// frame of n bytes fits, keeping the order of what stays.
static void EvictUnreliable(qsocket_t* peer, int n)
{
    uint8_t* q = peer->receiveMessage;
    int read = 0, write = 0, len = peer->receiveMessageLength;
    while (read < len) {
        int size = FrameSize(q[read + 1] | (q[read + 2] << 8));
        // len - (read - write) is the length after the drops so far: with len 100 and a first
        // frame of 12 dropped, 88 counts for the next one. Type 1 frames always stay.
        bool drop = q[read] == 2 && (len - (read - write)) + n + FRAME_HEADER > NET_MAXMESSAGE;
        if (!drop) {
            if (write != read)
                memmove(q + write, q + read, size);
            write += size;
        }
        read += size;
    }
    peer->receiveMessageLength = write;
}

int Loop_SendMessage(qsocket_t* sock, sizebuf_t* data)
{
    auto* peer = static_cast<qsocket_t*>(sock->driverdata);
    if (!peer)
        return -1;
    if (!Fits(peer, data->cursize))
        EvictUnreliable(peer, data->cursize);
    if (!Fits(peer, data->cursize))
        Sys_Error("%s: overflow", "Loop_SendMessage");
    WriteFrame(peer, 1, data);
    sock->canSend = 0;
    return 1;
}

int Loop_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data)
{
    auto* peer = static_cast<qsocket_t*>(sock->driverdata);
    if (!peer)
        return -1;
    // A full buffer loses the new unreliable frame; queued ones are not evicted for it.
    if (!Fits(peer, data->cursize))
        return 0;
    WriteFrame(peer, 2, data);
    return 1;
}

int Loop_CanSendMessage(qsocket_t* sock)
{
    if (!sock->driverdata)
        return 0;
    return sock->canSend;
}

int Loop_CanSendUnreliableMessage(qsocket_t*) { return 1; }

void Loop_Close(qsocket_t* sock)
{
    // Unlinks the peer, so its later sends return -1 instead of writing into a released record.
    // Frames it has already received stay readable.
    if (sock->driverdata)
        static_cast<qsocket_t*>(sock->driverdata)->driverdata = nullptr;
    ResetRecord(sock);
    if (sock == loop_client)
        loop_client = nullptr;
    else
        loop_server = nullptr;
}

void Loop_Shutdown() {}
