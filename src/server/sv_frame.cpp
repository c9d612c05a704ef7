// The end of every server step: frag announcements, the reliable broadcast,
// each spawned client's frame datagram, reliable messages and keepalives.
//
// Nothing is handed to the network that it would refuse: a frame datagram
// is built within what one unreliable message to its connection may hold,
// and a reliable message longer than one send goes out in pieces, cut at
// the ends of whole items noted as it was written.
#include <cstring>

#include "core/common.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "server/server.h"

int SV_DatagramLimit(const qsocket_t* sock)
{
    // The loopback queue takes a frame header beside the message.
    return sock && sock->driver == 0 ? NET_MAXMESSAGE - 4 : MAX_DATAGRAM;
}

// ---- reliable messages in pieces ---------------------------------------------------

namespace {

constexpr uint32_t kHashStart = 2166136261u;

uint32_t Hash(uint32_t h, const uint8_t* p, int n)
{
    for (int i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Keeps every other mark of a full list.
template <typename T>
int Thin(T* list, int count)
{
    int n = 0;
    for (int i = 1; i < count; i += 2)
        list[n++] = list[i];
    return n;
}

// Keeps the marks of c up to the first that no longer matches its message
// (the message was emptied or rewritten since); with rehash set, the marks
// kept are hashed anew instead of checked (after the message moved).
void CheckMarks(client_t* c, bool rehash)
{
    uint32_t h = kHashStart;
    int pos = 0, n = 0;
    for (int i = 0; i < c->num_cuts; i++) {
        const int at = c->cuts[i].at;
        if (at <= pos || at > c->message.cursize)
            break;
        h = Hash(h, c->message.data + pos, at - pos);
        pos = at;
        if (!rehash && h != c->cuts[i].hash)
            break;
        c->cuts[n++] = {at, h};
    }
    c->num_cuts = n;
}

// The longest front part of c's message that ends at a mark and fits limit
// bytes; 0 when there is none.
int CutPoint(const client_t* c, int limit)
{
    int best = 0;
    for (int i = 0; i < c->num_cuts && c->cuts[i].at <= limit; i++)
        best = c->cuts[i].at;
    return best;
}

} // namespace

void SV_MarkReliable(client_t* c)
{
    const int at = c->message.cursize;
    while (c->num_cuts && c->cuts[c->num_cuts - 1].at >= at)
        c->num_cuts--;
    if (at <= 0 || c->message.overflowed)
        return;
    if (c->num_cuts == SV_RELIABLE_CUTS)
        c->num_cuts = Thin(c->cuts, c->num_cuts);
    c->cuts[c->num_cuts++] = {at, Hash(kHashStart, c->message.data, at)};
}

void SV_MarkSignon()
{
    const int at = sv.signon.cursize;
    if (at <= 0 || (sv.num_signon_cuts && sv.signon_cuts[sv.num_signon_cuts - 1] >= at))
        return;
    if (sv.num_signon_cuts == SV_SIGNON_CUTS)
        sv.num_signon_cuts = Thin(sv.signon_cuts, sv.num_signon_cuts);
    sv.signon_cuts[sv.num_signon_cuts++] = at;
}

void SV_AppendSignon(client_t* c)
{
    SV_MarkReliable(c);
    int pos = 0;
    for (int i = 0; i < sv.num_signon_cuts; i++) {
        const int at = sv.signon_cuts[i];
        if (at <= pos || at > sv.signon.cursize)
            continue;
        SZ_Write(&c->message, sv.signon.data + pos, at - pos);
        SV_MarkReliable(c);
        pos = at;
    }
    SZ_Write(&c->message, sv.signon.data + pos, sv.signon.cursize - pos);
    SV_MarkReliable(c);
}

// Sends what the network takes of c's reliable message: the whole of it, or
// its front part up to a mark. False when the client was dropped.
static bool SV_SendReliable(client_t* c)
{
    const int limit = SV_ReliableLimit(c->connection);
    int n = c->message.cursize;
    if (n > limit) {
        CheckMarks(c, false);
        n = CutPoint(c, limit);
        if (!n) {
            CON_Printf(CON_NORMAL, "%s: reliable message of %d bytes is too long, %s dropped\n",
                       "SV_SendClientMessages", c->message.cursize, c->name);
            SZ_Clear(&c->message);
            c->num_cuts = 0;
            SV_DropClient(1);
            return false;
        }
    }
    sizebuf_t piece = c->message;
    piece.cursize = n;
    const int r = NET_SendMessage(c->connection, &piece);
    c->last_send = realtime;
    if (n == c->message.cursize) {
        SZ_Clear(&c->message);
        c->num_cuts = 0;
        c->signon_pending = 0;
    } else {
        // The rest waits for the next send; a client in its signon gets it
        // although it is not spawned.
        std::memmove(c->message.data, c->message.data + n, static_cast<size_t>(c->message.cursize - n));
        c->message.cursize -= n;
        for (int i = 0; i < c->num_cuts; i++)
            c->cuts[i].at -= n;
        int skip = 0;
        while (skip < c->num_cuts && c->cuts[skip].at <= 0)
            skip++;
        c->num_cuts -= skip;
        std::memmove(c->cuts, c->cuts + skip, sizeof(c->cuts[0]) * static_cast<size_t>(c->num_cuts));
        CheckMarks(c, true);
    }
    if (r == -1) {
        SV_DropClient(1);
        return false;
    }
    return true;
}

// ---- the frame datagram ----------------------------------------------------------------

// The bytes of an entity section without updates: svc_reference and an
// empty svc_clear_edicts.
constexpr int kEmptyEntitySection = 5;

static uint8_t frame_buf[NET_MAXMESSAGE];

static int SV_SendClientDatagram(client_t* c)
{
    sizebuf_t msg;
    SZ_Init(&msg, frame_buf, SV_DatagramLimit(c->connection));
    MSG_WriteByte(&msg, svc_time);
    MSG_WriteFloat(&msg, static_cast<float>(sv.time));
    SV_WriteClientdataToMessage(c, c->edict, &msg);

    // Sounds and particles left out are lost, while entity updates left out
    // are sent again: the frame's own data gets its room first.
    int tail = 0;
    const bool shared = msg.cursize + kEmptyEntitySection + sv.datagram.cursize <= msg.maxsize;
    if (shared)
        tail += sv.datagram.cursize;
    const bool own = msg.cursize + kEmptyEntitySection + tail + c->datagram.cursize <= msg.maxsize;
    if (own)
        tail += c->datagram.cursize;
    SV_WriteEntitiesToClient(c, c->edict, &msg, msg.maxsize - msg.cursize - tail);
    if (shared)
        SZ_Write(&msg, sv.datagram.data, sv.datagram.cursize);
    if (own)
        SZ_Write(&msg, c->datagram.data, c->datagram.cursize);
    SZ_Clear(&c->datagram);
    return NET_SendUnreliableMessage(c->connection, &msg);
}

// ---- the step's sending ---------------------------------------------------------------

static void SV_UpdateFrags()
{
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->edict || static_cast<float>(c->sent_frags) == c->edict->v.frags)
            continue;
        const int frags = COM_FloatToInt(c->edict->v.frags);
        for (int j = 0; j < svs.maxclients; j++) {
            client_t* to = &svs.clients[j];
            if (!to->active)
                continue;
            MSG_WriteByte(&to->message, svc_updatefrags);
            MSG_WriteByte(&to->message, i);
            MSG_WriteShort(&to->message, frags);
        }
        c->sent_frags = frags;
    }
}

void SV_SendClientMessages()
{
    // What the clients' messages hold now are whole items.
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active)
            SV_MarkReliable(&svs.clients[i]);

    SV_UpdateFrags();
    for (int i = 0; i < svs.maxclients; i++) {
        client_t* c = &svs.clients[i];
        if (!c->active)
            continue;
        SV_MarkReliable(c);
        SZ_Write(&c->message, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
        SV_MarkReliable(c);
    }
    SZ_Clear(&sv.reliable_datagram);

    for (int i = 0; i < svs.maxclients; i++) {
        host_client = &svs.clients[i];
        client_t* c = host_client;
        if (!c->active)
            continue;
        if (c->spawned) {
            if (SV_SendClientDatagram(c) == -1) {
                SV_DropClient(1);
                continue;
            }
        } else if (!c->signon_pending) {
            if (realtime - c->last_send > 5.0) {
                uint8_t data[4];
                sizebuf_t nop;
                SZ_Init(&nop, data, sizeof(data));
                MSG_WriteByte(&nop, svc_nop);
                if (NET_SendUnreliableMessage(c->connection, &nop) == -1) {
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
            c->num_cuts = 0;
            continue;
        }
        if (c->message.cursize && NET_CanSendMessage(c->connection))
            SV_SendReliable(c);
    }

    for (int e = 1; e < sv.num_edicts; e++) {
        edict_t* ent = SV_EdictInUse(e);
        ent->v.effects = static_cast<float>(COM_FloatToInt(ent->v.effects) & ~2);
    }
}
