/*
 * Carries game connections over datagram sockets. A reliable message is copied into its connection
 * and sent one fragment at a time, each repeated until acknowledged, while an unreliable message
 * goes out once as a single numbered packet. Datagram_GetMessage handles acknowledgements, repeats
 * and reassembly, so it must be called regularly for a long send to advance. Searches, queries and
 * connection requests are control packets built and read in the shared net_message, which they
 * overwrite. They use the LAN driver selected by net_landriverlevel, whereas an established
 * connection uses the row stored in it. Datagram_Init must come first, because the loops skip rows
 * it has not marked initialized.
 */
#include "net/net_dgrm.h"

#include <arpa/inet.h>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "core/strlcpy.h"
#include "net/net_udp.h"

// The entries follow the member order of net_landriver_t. The two zeros are the initialized flag
// and the control socket, both filled in by Datagram_Init.
net_landriver_t net_landrivers[MAX_NET_LANDRIVERS] = {
    {"UDP", 0, 0, UDP_Init, UDP_Shutdown, UDP_Listen, UDP_OpenSocket, UDP_CloseSocket,
     UDP_Connect, UDP_CheckNewConnections, UDP_Read, UDP_Write, UDP_Broadcast, UDP_AddrToString,
     UDP_StringToAddr, UDP_GetSocketAddr, UDP_GetNameFromAddr, UDP_GetAddrFromName,
     UDP_AddrCompare, UDP_GetSocketPort, UDP_SetSocketPort},
};
int net_numlandrivers = MAX_NET_LANDRIVERS;

// Counts first sends of reliable fragments and unreliable packets. Repeats go to packetsReSent,
// and acknowledgements and control packets are not counted.
int packetsSent;
int packetsReSent;
int packetsReceived;
// Counts reliable fragments whose number is not the one expected next.
int receivedDuplicateCount;
int shortPacketCount;
int droppedDatagrams;

// Address and mask are in network byte order, like net_addr_t::ip, so they can be compared without
// conversion. A zero address means that no ban is active.
uint32_t banAddr = 0;
uint32_t banMask = 0xffffffff;

// This driver's own row in net_drivers, noted at start-up because console commands run when
// net_driverlevel may name another driver.
int myDriverLevel;
int net_landriverlevel;

// Shared by sending and receiving. Data read into it must be copied out before the next fragment
// or unreliable message is built.
static uint8_t packetBuffer[NET_HEADERSIZE + MAX_DATAGRAM];

// A connection whose peer has been silent this long may be replaced by a new
// connect request from the same IP address.
static constexpr double SAME_IP_SILENCE = 5.0;

// The index must name a valid row. A loop that runs to its end leaves it one past the last row,
// which is why such loops reset it to 0 afterwards.
static net_landriver_t& dfunc() { return net_landrivers[net_landriverlevel]; }

static void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

static uint32_t GetBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// ---------------------------------------------------------------------------
// Control packets, built and read in net_message

static void BeginControl(int command)
{
    // The first four bytes only reserve room for the header word, since its length part is not
    // known until EndControl.
    SZ_Clear(&net_message);
    MSG_WriteLong(&net_message, 0);
    MSG_WriteByte(&net_message, command);
}

static void EndControl()
{
    // The length covers the header itself: a command with one byte of argument gives 4 + 1 + 1 =
    // 6. The word is written big-endian, whatever order MSG_WriteLong uses.
    PutBE32(net_message.data, NETFLAG_CTL | (net_message.cursize & NETFLAG_LENGTH_MASK));
}

// True when the len bytes in net_message form a control packet; leaves the
// reader past the header word.
static bool ControlPacket(int len)
{
    // This also catches the 0 and -1 that a LAN driver's Read returns for no packet and for an
    // error, so callers can pass its result straight in.
    if (len < 4)
        return false;
    // The message readers stop at cursize, so it has to be set before anything is read.
    net_message.cursize = len;
    uint32_t word = GetBE32(net_message.data);
    if (word == 0xffffffff)
        return false;
    if ((word & ~NETFLAG_LENGTH_MASK) != NETFLAG_CTL)
        return false;
    // The stated length must equal the received length exactly. Data packets are treated more
    // loosely and may carry extra bytes at the end.
    if (static_cast<int>(word & NETFLAG_LENGTH_MASK) != len)
        return false;
    MSG_BeginReading();
    MSG_ReadLong();
    return true;
}

// ---------------------------------------------------------------------------
// Data packets

static int WriteFragment(qsocket_t* sock, uint32_t sequence)
{
    // Sends the front of the send buffer and leaves it there for a possible repeat. A 2500-byte
    // message goes out as 1024, 1024 and 452 bytes, and only the last fragment carries the
    // end-of-message flag.
    int dataLen = sock->sendMessageLength <= MAX_DATAGRAM ? sock->sendMessageLength : MAX_DATAGRAM;
    uint32_t eom = sock->sendMessageLength <= MAX_DATAGRAM ? NETFLAG_EOM : 0;
    int packetLen = NET_HEADERSIZE + dataLen;
    PutBE32(packetBuffer, NETFLAG_DATA | eom | static_cast<uint32_t>(packetLen));
    PutBE32(packetBuffer + 4, sequence);
    memcpy(packetBuffer + NET_HEADERSIZE, sock->sendMessage, dataLen);
    return net_landrivers[sock->landriver].Write(sock->socket, packetBuffer, packetLen, &sock->addr);
}

// Returns 1 when the first fragment went out, and -1 when the message was refused or the write
// failed. The caller's buffer is free again afterwards, because the bytes are copied and later
// fragments come from the copy.
int Datagram_SendMessage(qsocket_t* sock, sizebuf_t* data)
{
    // One message in flight per connection, and never more than the buffer holds.
    if (!sock->canSend || data->cursize > NET_MAXMESSAGE || data->cursize < 0)
        return -1;
    // An empty message is allowed. It travels as a bare header with the end-of-message flag and is
    // acknowledged like any other.
    if (data->cursize)
        memcpy(sock->sendMessage, data->data, data->cursize);
    sock->sendMessageLength = data->cursize;
    sock->canSend = 0;
    if (WriteFragment(sock, sock->sendSequence++) == -1)
        return -1;
    sock->lastSendTime = net_time;
    packetsSent++;
    return 1;
}

// Sends the next fragment under a new sequence number, after FragmentDelivered has moved it to the
// front of the buffer. If the write fails, canSend is still 0, so the timer in Datagram_GetMessage
// tries the fragment again.
static void SendMessageNext(qsocket_t* sock)
{
    sock->sendNext = 0;
    if (WriteFragment(sock, sock->sendSequence++) == -1)
        return;
    sock->lastSendTime = net_time;
    packetsSent++;
}

static void ReSendMessage(qsocket_t* sock)
{
    sock->sendNext = 0;
    // The repeat keeps the number of the fragment already sent, which lets the receiver recognise
    // a copy it has and acknowledge it without storing it twice.
    if (WriteFragment(sock, sock->sendSequence - 1) == -1)
        return;
    sock->lastSendTime = net_time;
    packetsReSent++;
}

// Besides answering, this pushes out a fragment that is waiting its turn. The answer stays 0 until
// the last fragment of the current message has been acknowledged.
int Datagram_CanSendMessage(qsocket_t* sock)
{
    if (sock->sendNext)
        SendMessageNext(sock);
    return sock->canSend;
}

int Datagram_CanSendUnreliableMessage(qsocket_t*) { return 1; }

// Returns 1 when sent, 0 when the size is out of range and -1 when the write fails. Nothing is
// kept for a repeat, and the numbering is separate from that of the reliable fragments.
int Datagram_SendUnreliableMessage(qsocket_t* sock, sizebuf_t* data)
{
    if (data->cursize > MAX_DATAGRAM || data->cursize < 0) {
        CON_Printf(CON_DEVELOPER, "%s: %d bytes dropped\n", "Datagram_SendUnreliableMessage",
                   data->cursize);
        return 0;
    }
    int packetLen = NET_HEADERSIZE + data->cursize;
    PutBE32(packetBuffer, NETFLAG_UNRELIABLE | static_cast<uint32_t>(packetLen));
    PutBE32(packetBuffer + 4, sock->unreliableSendSequence++);
    if (data->cursize)
        memcpy(packetBuffer + NET_HEADERSIZE, data->data, data->cursize);
    if (net_landrivers[sock->landriver].Write(sock->socket, packetBuffer, packetLen, &sock->addr) == -1)
        return -1;
    packetsSent++;
    return 1;
}

// The newest fragment was acknowledged: its bytes leave the send buffer.
static void FragmentDelivered(qsocket_t* sock)
{
    // The length is worked out just as in WriteFragment, so exactly the bytes sent are removed. A
    // 2500-byte message shrinks to 1476, then 452, then 0, and only then may a new message start.
    int n = sock->sendMessageLength <= MAX_DATAGRAM ? sock->sendMessageLength : MAX_DATAGRAM;
    sock->sendMessageLength -= n;
    if (sock->sendMessageLength > 0) {
        memmove(sock->sendMessage, sock->sendMessage + n, sock->sendMessageLength);
        // The next fragment is only flagged here. Sending it now would overwrite packetBuffer
        // while Datagram_GetMessage is still reading packets.
        sock->sendNext = 1;
    } else {
        sock->sendMessageLength = 0;
        sock->canSend = 1;
    }
}

// Returns 1 for a complete reliable message and 2 for an unreliable one, both left in net_message,
// 0 when there is nothing to deliver and -1 on an error. At most one message is delivered per
// call, so the caller repeats it until it gets 0.
int Datagram_GetMessage(qsocket_t* sock)
{
    net_landriver_t& lan = net_landrivers[sock->landriver];
    int ret = 0;

    // A fragment unacknowledged for more than a second is sent again. Without this, one lost
    // packet would stall the connection's reliable messages for good.
    if (!sock->canSend && net_time - sock->lastSendTime > 1.0)
        ReSendMessage(sock);

    for (;;) {
        net_addr_t readaddr;
        int length = lan.Read(sock->socket, packetBuffer, sizeof(packetBuffer), &readaddr);
        if (length == 0)
            break;
        if (length == -1) {
            CON_Printf(0, "Read error\n");
            return -1;
        }
        // Zero means that both IP address and port match. Packets from elsewhere are skipped
        // before they can affect the connection's state.
        if (lan.AddrCompare(&readaddr, &sock->addr) != 0)
            continue;
        if (length < NET_HEADERSIZE) {
            shortPacketCount++;
            continue;
        }
        uint32_t word = GetBE32(packetBuffer);
        int packetLen = static_cast<int>(word & NETFLAG_LENGTH_MASK);
        uint32_t flags = word & ~NETFLAG_LENGTH_MASK;
        // The stated length may be shorter than what arrived, and the excess is ignored, but never
        // longer. This keeps dataLen at zero or more and within the bytes just read.
        if (packetLen < NET_HEADERSIZE || packetLen > length)
            continue;
        if (flags & NETFLAG_CTL)
            continue;

        uint32_t sequence = GetBE32(packetBuffer + 4);
        packetsReceived++;
        const uint8_t* data = packetBuffer + NET_HEADERSIZE;
        int dataLen = packetLen - NET_HEADERSIZE;

        if (flags & NETFLAG_UNRELIABLE) {
            // Older than one already delivered, so it is discarded: late state must not replace
            // newer state. This also ends reading for this call.
            if (sequence < sock->unreliableReceiveSequence) {
                CON_Printf(CON_DEVELOPER, "Got a stale datagram\n");
                ret = 0;
                break;
            }
            if (sequence != sock->unreliableReceiveSequence) {
                // The gap is the number of packets lost. With 7 expected and 10 received, 3 were
                // dropped and 11 is expected next.
                uint32_t count = sequence - sock->unreliableReceiveSequence;
                // Added as unsigned because the sequence number comes from the network, and a huge
                // gap must not overflow a signed int.
                droppedDatagrams = static_cast<int>(static_cast<uint32_t>(droppedDatagrams) + count);
                CON_Printf(CON_DEVELOPER, "Dropped %u datagram(s)\n", count);
            }
            sock->unreliableReceiveSequence = sequence + 1;
            SZ_Clear(&net_message);
            SZ_Write(&net_message, data, dataLen);
            ret = 2;
            break;
        }

        if (flags & NETFLAG_ACK) {
            // Only the newest fragment can be outstanding, and its number is sendSequence - 1.
            if (sequence != sock->sendSequence - 1) {
                CON_Printf(CON_DEVELOPER, "Stale ACK received\n");
                continue;
            }
            if (sequence != sock->ackSequence) {
                CON_Printf(CON_DEVELOPER, "Duplicate ACK received\n");
                continue;
            }
            // Moving this on makes a second copy of the same acknowledgement fail the test above.
            // With sendSequence 5 and ackSequence 4, the first ACK of 4 passes and sets 5, and a
            // repeated 4 is then a duplicate. Otherwise the copy would remove a fragment that has
            // not been delivered.
            sock->ackSequence = sock->sendSequence;
            FragmentDelivered(sock);
            continue;
        }

        if (flags & NETFLAG_DATA) {
            // The reply has its own buffer because data still points into packetBuffer.
            uint8_t ack[NET_HEADERSIZE];
            PutBE32(ack, NETFLAG_ACK | NET_HEADERSIZE);
            PutBE32(ack + 4, sequence);
            // Duplicates are acknowledged too. A repeated fragment usually means our earlier
            // answer was lost, and without another the peer would keep sending it.
            lan.Write(sock->socket, ack, NET_HEADERSIZE, &readaddr);

            if (sequence != sock->receiveSequence) {
                receivedDuplicateCount++;
                continue;
            }
            sock->receiveSequence++;
            // Checked before either copy below, so neither the collected fragments nor the final
            // message can exceed NET_MAXMESSAGE.
            if (sock->receiveMessageLength + dataLen > NET_MAXMESSAGE) {
                // The peer breaks the protocol: the caller drops the connection.
                CON_Printf(0, "%s: reliable message over %d bytes from %s\n", "Datagram_GetMessage",
                           NET_MAXMESSAGE, sock->address);
                sock->receiveMessageLength = 0;
                return -1;
            }
            if (!(flags & NETFLAG_EOM)) {
                memcpy(sock->receiveMessage + sock->receiveMessageLength, data, dataLen);
                sock->receiveMessageLength += dataLen;
                continue;
            }
            // The last fragment skips receiveMessage: the earlier pieces and then this one are
            // joined directly in net_message.
            SZ_Clear(&net_message);
            SZ_Write(&net_message, sock->receiveMessage, sock->receiveMessageLength);
            SZ_Write(&net_message, data, dataLen);
            sock->receiveMessageLength = 0;
            ret = 1;
            break;
        }
    }

    // By now any received data has been copied out of packetBuffer, so it can be reused for the
    // next fragment.
    if (sock->sendNext)
        SendMessageNext(sock);
    return ret;
}

// ---------------------------------------------------------------------------
// Commands

static void PrintStats(const qsocket_t* s)
{
    CON_Printf(0, "canSend = %4u   \n", s->canSend);
    CON_Printf(0, "sendSeq = %4u   ", s->sendSequence);
    CON_Printf(0, "recvSeq = %4u   \n", s->receiveSequence);
    CON_Printf(0, "\n");
}

static void NET_Stats_f()
{
    // Without an argument this prints the global counters, with "*" every connection, and
    // otherwise the one whose address matches. Active connections are searched before free ones,
    // so a closed connection can still be found.
    if (Cmd_Argc() == 1) {
        CON_Printf(0, "unreliable messages sent   = %i\n", unreliableMessagesSent);
        CON_Printf(0, "unreliable messages recv   = %i\n", unreliableMessagesReceived);
        CON_Printf(0, "reliable messages sent     = %i\n", messagesSent);
        CON_Printf(0, "reliable messages received = %i\n", messagesReceived);
        CON_Printf(0, "packetsSent                = %i\n", packetsSent);
        CON_Printf(0, "packetsReSent              = %i\n", packetsReSent);
        CON_Printf(0, "packetsReceived            = %i\n", packetsReceived);
        CON_Printf(0, "receivedDuplicateCount     = %i\n", receivedDuplicateCount);
        CON_Printf(0, "shortPacketCount           = %i\n", shortPacketCount);
        CON_Printf(0, "droppedDatagrams           = %i\n", droppedDatagrams);
        return;
    }
    if (strcmp(Cmd_Argv(1), "*") == 0) {
        for (qsocket_t* s = net_activeSockets; s; s = s->next)
            PrintStats(s);
        for (qsocket_t* s = net_freeSockets; s; s = s->next)
            PrintStats(s);
        return;
    }
    qsocket_t* s;
    for (s = net_activeSockets; s; s = s->next)
        if (strcasecmp(Cmd_Argv(1), s->address) == 0)
            break;
    if (!s)
        for (s = net_freeSockets; s; s = s->next)
            if (strcasecmp(Cmd_Argv(1), s->address) == 0)
                break;
    if (s)
        PrintStats(s);
}

// Accepts only a numeric IPv4 address and never looks up a name. The result is in network byte
// order.
static int ParseDotted(const char* text, uint32_t* out)
{
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1)
        return -1;
    *out = a.s_addr;
    return 0;
}

static const char* Dotted(uint32_t addr)
{
    static char text[2][INET_ADDRSTRLEN];
    static int n;
    // Two buffers are used in turn so that one CON_Printf can show an address and a mask. A third
    // call overwrites the first result.
    char* t = text[n++ & 1];
    in_addr a;
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, t, INET_ADDRSTRLEN);
    return t;
}

static void NET_Ban_f()
{
    if (cmd_source == src_command) {
        // With no local level running, the command is meant for the remote server and is passed
        // on.
        if (!net_hooks.serveractive()) {
            net_hooks.forwardtoserver();
            return;
        }
    } else {
        // Only the server's own console may change the ban.
        return;
    }

    uint32_t addr, mask;
    switch (Cmd_Argc()) {
    case 1:
        if (banAddr)
            CON_Printf(0, "Banning %s [%s]\n", Dotted(banAddr), Dotted(banMask));
        else
            CON_Printf(0, "Banning not active\n");
        return;
    // A single address is banned with a full mask, so it matches that host alone. Text that is
    // neither "off" nor an address falls through to the usage line.
    case 2:
        if (strcasecmp(Cmd_Argv(1), "off") == 0) {
            banAddr = 0;
            banMask = 0xffffffff;
            return;
        }
        if (ParseDotted(Cmd_Argv(1), &addr) == 0) {
            banAddr = addr;
            banMask = 0xffffffff;
            return;
        }
        break;
    case 3:
        // Both arguments are parsed before either is stored, so a bad mask leaves the current ban
        // as it was.
        if (ParseDotted(Cmd_Argv(1), &addr) == 0 && ParseDotted(Cmd_Argv(2), &mask) == 0) {
            banAddr = addr;
            banMask = mask;
            return;
        }
        break;
    default:
        break;
    }
    CON_Printf(0, "BAN ip_address [mask]\n");
}

// "test" and "test2": query a server's players and rules.

static bool testInProgress;
// Polls left before the test ends. It starts at 20 with 0.1 seconds between them, about two
// seconds in all.
static int testPollCount;
// The LAN driver row that opened testSocket. Polling and closing go through this row, because
// net_landriverlevel changes between polls.
static int testDriver;
static int testSocket;
static void Test_Poll(void*);
// Has static storage because it stays scheduled after Test_f returns. testInProgress keeps a
// second command from scheduling the same node twice.
static pollprocedure_t testPollProcedure = {nullptr, 0.0, Test_Poll, nullptr};

static bool test2InProgress;
static int test2Driver;
static int test2Socket;
static void Test2_Poll(void*);
static pollprocedure_t test2PollProcedure = {nullptr, 0.0, Test2_Poll, nullptr};

// Finds the host among the listed servers of this driver (taking its player
// limit), else by the LAN driver's name lookup (16 players).
static bool ResolveTestHost(const char* host, net_addr_t* addr, int* maxusers)
{
    *maxusers = 16;
    for (int n = 0; n < hostCacheCount; n++) {
        if (hostcache[n].driver != myDriverLevel || strcasecmp(host, hostcache[n].name) != 0)
            continue;
        // The row is left selected as part of the result: the callers open their socket through
        // dfunc() straight after a successful return.
        net_landriverlevel = hostcache[n].ldriver;
        *maxusers = hostcache[n].maxusers;
        *addr = hostcache[n].addr;
        return true;
    }
    for (net_landriverlevel = 0; net_landriverlevel < net_numlandrivers; net_landriverlevel++) {
        if (!net_landrivers[net_landriverlevel].initialized)
            continue;
        if (dfunc().GetAddrFromName(host, addr) != -1)
            return true;
    }
    net_landriverlevel = 0;
    return false;
}

static void EndTest()
{
    net_landrivers[testDriver].CloseSocket(testSocket);
    testInProgress = false;
}

static void Test_f()
{
    if (testInProgress || Cmd_Argc() < 2)
        return;
    net_addr_t sendaddr;
    int maxusers;
    if (!ResolveTestHost(Cmd_Argv(1), &sendaddr, &maxusers))
        return;
    testSocket = dfunc().OpenSocket(0);
    if (testSocket == -1)
        return;
    testInProgress = true;
    testPollCount = 20;
    testDriver = net_landriverlevel;
    // One request goes out per possible player. A server stays silent about numbers it has no
    // player for, so the number of replies is unknown and they are collected for a fixed time
    // instead.
    for (int n = 0; n < maxusers; n++) {
        BeginControl(CCREQ_PLAYER_INFO);
        MSG_WriteByte(&net_message, n);
        EndControl();
        dfunc().Write(testSocket, net_message.data, net_message.cursize, &sendaddr);
    }
    SZ_Clear(&net_message);
    SchedulePollProcedure(&testPollProcedure, 0.1);
}

static void Test_Poll(void*)
{
    if (!testInProgress)
        return;
    net_landriverlevel = testDriver;
    for (;;) {
        net_addr_t clientaddr;
        int len = dfunc().Read(testSocket, net_message.data, net_message.maxsize, &clientaddr);
        // An empty queue, a read error and a packet that is not a control packet all end this
        // round, and the next scheduled poll carries on.
        if (!ControlPacket(len))
            break;
        if (MSG_ReadByte() != CCREP_PLAYER_INFO) {
            CON_Printf(0, "Unexpected repsonse to Player Info request\n");
            EndTest();
            return;
        }
        // The player number is skipped, but it has to be read to reach the name.
        MSG_ReadByte();
        char name[32];
        x_strlcpy(name, MSG_ReadString(), sizeof(name));
        int colors = MSG_ReadLong();
        int frags = MSG_ReadLong();
        int connectTime = MSG_ReadLong();
        char address[NET_NAMELEN];
        x_strlcpy(address, MSG_ReadString(), sizeof(address));
        if (msg_badread)
            continue;
        // The two colours share one number: 77 prints as 4 and 13. The server sends the connect
        // time in seconds, and it is shown in whole minutes.
        CON_Printf(0, "%s\n  frags:%3i  colors:%d %d  time:%d\n  %s\n", name, frags, colors / 16,
                   colors % 16, connectTime / 60, address);
    }
    SZ_Clear(&net_message);
    if (--testPollCount > 0) {
        SchedulePollProcedure(&testPollProcedure, 0.1);
        return;
    }
    EndTest();
}

static void EndTest2()
{
    net_landrivers[test2Driver].CloseSocket(test2Socket);
    test2InProgress = false;
}

// Names the last rule received, and the server answers with the one after it. The whole list is
// walked this way, one rule per exchange, with no state kept on the server.
static void SendRuleRequest(const char* after, const net_addr_t* to)
{
    BeginControl(CCREQ_RULE_INFO);
    MSG_WriteString(&net_message, after);
    EndControl();
    net_landrivers[test2Driver].Write(test2Socket, net_message.data, net_message.cursize, to);
    SZ_Clear(&net_message);
}

static void Test2_f()
{
    if (test2InProgress || Cmd_Argc() < 2)
        return;
    net_addr_t sendaddr;
    int maxusers;
    if (!ResolveTestHost(Cmd_Argv(1), &sendaddr, &maxusers))
        return;
    test2Socket = dfunc().OpenSocket(0);
    if (test2Socket == -1)
        return;
    test2InProgress = true;
    test2Driver = net_landriverlevel;
    SendRuleRequest("", &sendaddr);
    SchedulePollProcedure(&test2PollProcedure, 0.05);
}

static void Test2_Poll(void*)
{
    if (!test2InProgress)
        return;
    net_landriverlevel = test2Driver;
    net_addr_t clientaddr;
    int len = dfunc().Read(test2Socket, net_message.data, net_message.maxsize, &clientaddr);
    if (len < 4) {
        SchedulePollProcedure(&test2PollProcedure, 0.05);
        return;
    }
    if (!ControlPacket(len) || MSG_ReadByte() != CCREP_RULE_INFO) {
        CON_Printf(0, "Unexpected repsonse to Rule Info request\n");
        EndTest2();
        return;
    }
    // A reply holding nothing after its command byte is how the server says that no rule is left.
    if (msg_readcount == net_message.cursize) {   // after the last rule
        EndTest2();
        return;
    }
    char name[256];
    x_strlcpy(name, MSG_ReadString(), sizeof(name));
    char value[256];
    x_strlcpy(value, MSG_ReadString(), sizeof(value));
    if (msg_badread || !name[0]) {
        if (msg_badread)
            CON_Printf(0, "Unexpected repsonse to Rule Info request\n");
        EndTest2();
        return;
    }
    CON_Printf(0, "%-16.16s  %-16.16s\n", name, value);
    // The name just received becomes the key of the next request, which goes back to the address
    // that answered.
    SendRuleRequest(name, &clientaddr);
    SchedulePollProcedure(&test2PollProcedure, 0.05);
}

// ---------------------------------------------------------------------------
// Start-up, listening, closing

int Datagram_Init()
{
    myDriverLevel = net_driverlevel;
    Cmd_AddCommand("net_stats", NET_Stats_f);
    // The driver is left unavailable in these cases, but net_stats is already registered and keeps
    // working.
    if (safemode || COM_CheckParm("-nolan"))
        return -1;
    int started = 0;
    for (int i = 0; i < net_numlandrivers; i++) {
        int csock = net_landrivers[i].Init();
        if (csock == -1)
            continue;
        // A row whose Init failed keeps its zero flag and is skipped from then on. One working row
        // is enough for the driver to start.
        net_landrivers[i].initialized = 1;
        net_landrivers[i].controlSock = csock;
        started++;
    }
    if (!started)
        return -1;
    Cmd_AddCommand("ban", NET_Ban_f);
    Cmd_AddCommand("test", Test_f);
    Cmd_AddCommand("test2", Test2_f);
    return 0;
}

void Datagram_Shutdown()
{
    // a test still running ends with the drivers
    if (testInProgress)
        EndTest();
    // The tests must end before the loop below, since closing their sockets calls into the LAN
    // drivers being shut down.
    if (test2InProgress)
        EndTest2();
    for (int i = 0; i < net_numlandrivers; i++) {
        if (net_landrivers[i].initialized) {
            net_landrivers[i].Shutdown();
            net_landrivers[i].initialized = 0;
        }
    }
}

void Datagram_Listen(int state)
{
    for (int i = 0; i < net_numlandrivers; i++)
        if (net_landrivers[i].initialized)
            net_landrivers[i].Listen(state);
}

void Datagram_Close(qsocket_t* sock)
{
    net_landrivers[sock->landriver].CloseSocket(sock->socket);
}

// ---------------------------------------------------------------------------
// Accepting

static void SendControl(int acceptsock, const net_addr_t* to)
{
    EndControl();
    dfunc().Write(acceptsock, net_message.data, net_message.cursize, to);
    SZ_Clear(&net_message);
}

static void Reject(int acceptsock, const net_addr_t* to, const char* reason)
{
    BeginControl(CCREP_REJECT);
    MSG_WriteString(&net_message, reason);
    SendControl(acceptsock, to);
}

static void Accept(int acceptsock, const net_addr_t* to, int connsock)
{
    net_addr_t newaddr;
    // The client is told the port of the connection's own socket and sends its game traffic there.
    // The answer itself leaves through the accepting socket, because InternalConnect ignores
    // replies from any address other than the one it wrote to.
    dfunc().GetSocketAddr(connsock, &newaddr);
    BeginControl(CCREP_ACCEPT);
    MSG_WriteLong(&net_message, dfunc().GetSocketPort(&newaddr));
    SendControl(acceptsock, to);
}

// Handles at most one waiting packet. Queries are answered on the spot and return null, and only a
// newly accepted connection returns a socket.
static qsocket_t* CheckNewConnections()
{
    const int landriver = net_landriverlevel;
    int acceptsock = dfunc().CheckNewConnections();
    if (acceptsock == -1)
        return nullptr;

    SZ_Clear(&net_message);
    net_addr_t clientaddr;
    int len = dfunc().Read(acceptsock, net_message.data, net_message.maxsize, &clientaddr);
    if (!ControlPacket(len)) {
        SZ_Clear(&net_message);
        return nullptr;
    }

    int command = MSG_ReadByte();
    if (command == CCREQ_SERVER_INFO) {
        if (strcmp(MSG_ReadString(), NET_GAMENAME) != 0 || msg_badread)
            return nullptr;
        net_addr_t newaddr;
        dfunc().GetSocketAddr(acceptsock, &newaddr);
        BeginControl(CCREP_SERVER_INFO);
        // SearchForHosts parses this text as a numeric address and uses it, not the packet's
        // sender, as the address of the listed server.
        MSG_WriteString(&net_message, dfunc().AddrToString(&newaddr));
        MSG_WriteString(&net_message, hostname.string);
        MSG_WriteString(&net_message, net_hooks.levelname());
        MSG_WriteByte(&net_message, net_activeconnections);
        MSG_WriteByte(&net_message, net_hooks.maxclients());
        MSG_WriteByte(&net_message, NET_PROTOCOL_VERSION);
        SendControl(acceptsock, &clientaddr);
        return nullptr;
    }

    if (command == CCREQ_PLAYER_INFO) {
        // The number counts active clients from 0 and is not a slot number, so empty slots leave
        // no gaps.
        int playerNumber = MSG_ReadByte();
        if (msg_badread)
            return nullptr;
        const char* name;
        int colors, frags;
        qsocket_t* psock;
        if (!net_hooks.playerinfo(playerNumber, &name, &colors, &frags, &psock))
            return nullptr;
        BeginControl(CCREP_PLAYER_INFO);
        MSG_WriteByte(&net_message, playerNumber);
        MSG_WriteString(&net_message, name);
        MSG_WriteLong(&net_message, colors);
        MSG_WriteLong(&net_message, frags);
        // A player without a network connection is reported with a time of 0 seconds and a blank
        // address.
        MSG_WriteLong(&net_message, psock ? static_cast<int>(net_time - psock->connecttime) : 0);
        MSG_WriteString(&net_message, psock ? psock->address : "");
        SendControl(acceptsock, &clientaddr);
        return nullptr;
    }

    if (command == CCREQ_RULE_INFO) {
        char prevCvarName[256];
        x_strlcpy(prevCvarName, MSG_ReadString(), sizeof(prevCvarName));
        if (msg_badread)
            return nullptr;
        cvar_t* var = Cvar_FindVarAfter(prevCvarName, CVAR_SERVERINFO);
        BeginControl(CCREP_RULE_INFO);
        // When no variable follows the given name, the reply goes out without a rule, which
        // Test2_Poll takes as the end of the list.
        if (var) {
            MSG_WriteString(&net_message, var->name);
            MSG_WriteString(&net_message, var->string);
        }
        SendControl(acceptsock, &clientaddr);
        return nullptr;
    }

    if (command != CCREQ_CONNECT)
        return nullptr;
    if (strcmp(MSG_ReadString(), NET_GAMENAME) != 0)
        return nullptr;
    int version = MSG_ReadByte();
    // One check covers both the name and the version, as the flag stays set once a read has run
    // past the packet.
    if (msg_badread)
        return nullptr;

    // A mismatched version gets a reason, whereas a request for another game is ignored without a
    // reply.
    if (version != NET_PROTOCOL_VERSION) {
        Reject(acceptsock, &clientaddr, "Incompatible version.\n");
        return nullptr;
    }

    // The mask is applied to the client's address only. A mask that clears the last byte therefore
    // bans a whole range when banAddr ends in zero.
    if (banAddr && (clientaddr.ip & banMask) == banAddr) {
        Reject(acceptsock, &clientaddr, "You have been banned.\n");
        return nullptr;
    }

    // A match of 0 is the same IP and port, a positive one the same IP with another port. The same
    // port connected 1 second ago gets its answer again; the same port connected 60 seconds ago
    // and silent for 6 is closed; another port heard from 1 second ago is a different player and
    // is passed over. Returning right after the close also avoids following the link of a socket
    // that has left the list.
    for (qsocket_t* s = net_activeSockets; s; s = s->next) {
        if (s->driver != net_driverlevel || s->disconnected)
            continue;
        int same = dfunc().AddrCompare(&clientaddr, &s->addr);
        if (same < 0)
            continue;
        bool silent = net_time - s->lastMessageTime > SAME_IP_SILENCE;
        if (same == 0 && (net_time - s->connecttime < 2.0 || !silent)) {
            // the client did not hear our answer: tell it again
            Accept(acceptsock, &clientaddr, s->socket);
            return nullptr;
        }
        if (silent) {
            // a client coming back from the same IP: its old connection goes
            // first, the next attempt is accepted afresh
            NET_Close(s);
            return nullptr;
        }
        // another live player behind the same address: not this one
    }

    // The connection record is taken first, then the system socket. Each failure below gives back
    // what has been obtained so far, so a failed attempt leaks neither.
    qsocket_t* sock = NET_NewQSocket();
    if (!sock) {
        Reject(acceptsock, &clientaddr, "Server is full.\n");
        return nullptr;
    }
    int newsock = dfunc().OpenSocket(0);
    if (newsock == -1) {
        NET_FreeQSocket(sock);
        return nullptr;
    }
    if (dfunc().Connect(newsock, &clientaddr) == -1) {
        dfunc().CloseSocket(newsock);
        NET_FreeQSocket(sock);
        return nullptr;
    }
    sock->socket = newsock;
    sock->landriver = landriver;
    sock->addr = clientaddr;
    x_strlcpy(sock->address, dfunc().AddrToString(&clientaddr), sizeof(sock->address));

    // Sent last, when the new socket is open and recorded, because the client may start using the
    // port as soon as it hears of it.
    Accept(acceptsock, &clientaddr, newsock);
    return sock;
}

qsocket_t* Datagram_CheckNewConnections()
{
    // The loop variable is the global that dfunc() reads, so advancing it also selects the driver
    // that CheckNewConnections uses.
    for (net_landriverlevel = 0; net_landriverlevel < net_numlandrivers; net_landriverlevel++) {
        if (!net_landrivers[net_landriverlevel].initialized)
            continue;
        if (qsocket_t* ret = CheckNewConnections()) {
            net_landriverlevel = 0;
            return ret;
        }
    }
    net_landriverlevel = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Searching

// A repeated name changes its ending: game, game0 .. game9, game90, ...
static void MakeNameUnique(int n)
{
    char* name = hostcache[n].name;
    for (int i = 0, guard = 0; i < hostCacheCount && guard < 1000; i++) {
        if (i == n || strcasecmp(name, hostcache[i].name) != 0)
            continue;
        size_t len = strlen(name);
        // A name of 15 characters fills the field, so its last character is raised instead of a
        // digit being added. An empty name becomes "0".
        if (len == 0 || (len < 15 && static_cast<unsigned char>(name[len - 1]) > '8')) {
            name[len] = '0';
            name[len + 1] = 0;
        } else {
            name[len - 1] = static_cast<char>(static_cast<unsigned char>(name[len - 1]) + 1);
        }
        // The changed name may now equal an entry already passed, so the comparison restarts from
        // the first one. The guard ends this after 1000 changes.
        i = -1;
        guard++;
    }
}

// With xmit set, a request is broadcast first. Either way, the replies that have already arrived
// are collected without waiting, so later calls with xmit at 0 pick up the slower servers.
static void SearchForHosts(int xmit)
{
    net_addr_t myaddr;
    dfunc().GetSocketAddr(dfunc().controlSock, &myaddr);
    if (xmit) {
        BeginControl(CCREQ_SERVER_INFO);
        MSG_WriteString(&net_message, NET_GAMENAME);
        MSG_WriteByte(&net_message, NET_PROTOCOL_VERSION);
        EndControl();
        dfunc().Broadcast(dfunc().controlSock, net_message.data, net_message.cursize);
        SZ_Clear(&net_message);
    }

    int ret;
    net_addr_t readaddr;
    while ((ret = dfunc().Read(dfunc().controlSock, net_message.data, net_message.maxsize,
                               &readaddr)) > 0) {
        if (ret < 4)
            continue;
        if (dfunc().AddrCompare(&readaddr, &myaddr) >= 0)
            continue;   // our own machine is listed through the loopback entry
        // Replies are still read when the list is full, so they do not stay queued on the control
        // socket.
        if (hostCacheCount == HOSTCACHESIZE)
            continue;
        if (!ControlPacket(ret) || MSG_ReadByte() != CCREP_SERVER_INFO)
            continue;

        char addrtext[64], name[64], map[64];
        x_strlcpy(addrtext, MSG_ReadString(), sizeof(addrtext));
        x_strlcpy(name, MSG_ReadString(), sizeof(name));
        x_strlcpy(map, MSG_ReadString(), sizeof(map));
        int users = MSG_ReadByte();
        int maxusers = MSG_ReadByte();
        int version = MSG_ReadByte();
        if (msg_badread)
            continue;

        // numeric only: a packet never makes us look a name up
        net_addr_t addr;
        if (dfunc().StringToAddr(addrtext, &addr) == -1)
            continue;
        bool known = false;
        // Servers answer every broadcast, so one already listed is recognised by its full address
        // and not added again.
        for (int i = 0; i < hostCacheCount; i++)
            known |= dfunc().AddrCompare(&addr, &hostcache[i].addr) == 0;
        if (known)
            continue;

        int n = hostCacheCount++;
        hostcache_t& h = hostcache[n];
        if (version != NET_PROTOCOL_VERSION) {
            // The star marks a server with another protocol version. It takes one of the 16 bytes,
            // leaving 14 characters of the name and the terminator.
            h.name[0] = '*';
            x_strlcpy(h.name + 1, name, sizeof(h.name) - 1);
        } else {
            x_strlcpy(h.name, name, sizeof(h.name));
        }
        x_strlcpy(h.map, map, sizeof(h.map));
        h.users = users;
        h.maxusers = maxusers;
        h.driver = net_driverlevel;
        h.ldriver = net_landriverlevel;
        h.addr = addr;
        x_strlcpy(h.cname, dfunc().AddrToString(&addr), sizeof(h.cname));
        MakeNameUnique(n);
    }
    SZ_Clear(&net_message);
}

void Datagram_SearchForHosts(int xmit)
{
    for (net_landriverlevel = 0; net_landriverlevel < net_numlandrivers; net_landriverlevel++) {
        if (hostCacheCount == HOSTCACHESIZE)
            break;
        if (net_landrivers[net_landriverlevel].initialized)
            SearchForHosts(xmit);
    }
    net_landriverlevel = 0;
}

// ---------------------------------------------------------------------------
// Connecting

static qsocket_t* InternalConnect(const char* host)
{
    // The row stays fixed: the wait below may run other network code.
    const int landriver = net_landriverlevel;
    net_landriver_t& lan = net_landrivers[landriver];
    net_addr_t sendaddr;
    if (lan.GetAddrFromName(host, &sendaddr) == -1)
        return nullptr;
    int newsock = lan.OpenSocket(0);
    if (newsock == -1)
        return nullptr;

    // Stays null when the failure comes before any exchange with the server, and the menus then
    // keep their last reason.
    const char* reason = nullptr;
    // Holds the 31 characters the menus accept. It is declared out here because reason may point
    // to it until connectresult is called at the end.
    char rejected[32];
    qsocket_t* sock = NET_NewQSocket();
    if (!sock)
        goto ErrorReturn2;
    sock->socket = newsock;
    sock->landriver = landriver;

    if (lan.Connect(newsock, &sendaddr) == -1)
        goto ErrorReturn;

    CON_Printf(0, "trying...\n");
    net_hooks.updatescreen();
    {
        // The inner block keeps ret and command out of scope at the labels below, since C++ does
        // not allow a goto to jump past an initialised variable into its scope.
        int ret = 0;
        // Up to three requests are sent with a wait of 2.5 seconds after each, so a silent server
        // is given up after about 7.5 seconds.
        for (int reps = 0; reps < 3; reps++) {
            BeginControl(CCREQ_CONNECT);
            MSG_WriteString(&net_message, NET_GAMENAME);
            MSG_WriteByte(&net_message, NET_PROTOCOL_VERSION);
            EndControl();
            lan.Write(newsock, net_message.data, net_message.cursize, &sendaddr);
            SZ_Clear(&net_message);

            double start_time = SetNetTime();
            do {
                net_addr_t readaddr;
                ret = lan.Read(newsock, net_message.data, net_message.maxsize, &readaddr);
                if (ret > 0) {
                    // only an answer from exactly where we sent the request
                    if (lan.AddrCompare(&readaddr, &sendaddr) != 0 || !ControlPacket(ret))
                        ret = 0;
                } else if (ret == 0) {
                    // Pauses only when nothing was waiting. After a packet that was turned down
                    // the next read follows at once, and an error of -1 ends the wait.
                    net_sleep();
                }
            } while (ret == 0 && SetNetTime() - start_time < 2.5);
            if (ret)
                break;
            CON_Printf(0, "still trying...\n");
            net_hooks.updatescreen();
        }

        if (ret == 0) {
            reason = "No Response";
            CON_Printf(0, "%s\n", reason);
            goto ErrorReturn;
        }
        if (ret == -1) {
            reason = "Network Error";
            CON_Printf(0, "%s\n", reason);
            goto ErrorReturn;
        }

        // ControlPacket has already placed the reader after the header word. An unknown command, a
        // cut-off reply or a port out of range all reach "Bad Response" below.
        int command = MSG_ReadByte();
        if (command == CCREP_REJECT) {
            const char* text = MSG_ReadString();
            if (!msg_badread) {
                CON_Printf(0, "%s", text);
                x_strlcpy(rejected, text, sizeof(rejected));
                reason = rejected;
                goto ErrorReturn;
            }
        } else if (command == CCREP_ACCEPT) {
            int port = MSG_ReadLong();
            if (!msg_badread && port > 0 && port <= 65535) {
                // The game address is the server's address with only the port replaced by the one
                // it assigned.
                sock->addr = sendaddr;
                lan.SetSocketPort(&sock->addr, port);
                goto Accepted;
            }
        }
        reason = "Bad Response";
        CON_Printf(0, "%s\n", reason);
        goto ErrorReturn;
    }

Accepted:
    SZ_Clear(&net_message);
    lan.GetNameFromAddr(&sendaddr, sock->address);
    CON_Printf(0, "Connection accepted\n");
    sock->lastMessageTime = SetNetTime();
    // The socket was first connected to the address that takes requests and is now pointed at the
    // connection's own port.
    if (lan.Connect(newsock, &sock->addr) == -1) {
        reason = "Connect to Game failed";
        CON_Printf(0, "%s\n", reason);
        goto ErrorReturn;
    }
    net_hooks.connectresult(1, nullptr);
    return sock;

// The labels undo the steps in reverse. Failures after the record was obtained enter here, and a
// failure to get one enters at the second label, where only the system socket needs closing.
ErrorReturn:
    SZ_Clear(&net_message);
    NET_FreeQSocket(sock);
ErrorReturn2:
    lan.CloseSocket(newsock);
    net_hooks.connectresult(0, reason);
    return nullptr;
}

// Tries each initialized LAN driver in turn and returns the first connection made. The selected
// row is reset to 0 on both ways out.
qsocket_t* Datagram_Connect(const char* host)
{
    for (net_landriverlevel = 0; net_landriverlevel < net_numlandrivers; net_landriverlevel++) {
        if (!net_landrivers[net_landriverlevel].initialized)
            continue;
        if (qsocket_t* ret = InternalConnect(host)) {
            net_landriverlevel = 0;
            return ret;
        }
    }
    net_landriverlevel = 0;
    return nullptr;
}
