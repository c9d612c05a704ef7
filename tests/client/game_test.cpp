// The real server and client in one process on the sample level: the
// player walks with "+forward" and the client draws it where the server
// has it; then over a link of datagram size with loss, delay and
// reordering, a crowd of changing entities keeps the client's reference
// frame equal to the server's base frame for it, frame after frame. Start-up
// runs once per process, so the game runs in a fresh copy of this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "host/host.h"
#include "net/net.h"
#include "net/net_loop.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"
#include "ui/keys.h"
#include "support/fresh_game.h"

namespace {

struct Probe {
    int signon;
    int walked;                 // frames of "+forward"
    float start[3];             // the player's origin before
    float client_origin[3];     // the client's player entity after
    float server_origin[3];     // the server's, at wire precision
    int frames;                 // frames on the impaired link
    int compared;               // frames the client was in the server's series
    int mismatches;
    char first_mismatch[256];
    int series;                 // new series the client merged
    int lost, delayed, stale;   // datagrams
    int largest;                // the largest datagram the server sent
    int state_after;            // after "disconnect"
};

constexpr const char* kProbeFd = "IRONWAKE_GAME_PROBE_FD";

float WireCoord(float v)
{
    uint8_t b[2];
    sizebuf_t s;
    SZ_Init(&s, b, 2);
    MSG_WriteCoord(&s, v);
    return static_cast<float>(static_cast<int16_t>(b[0] | (b[1] << 8)) * (1.0 / 8));
}

float WireAngle(float v)
{
    uint8_t b[1];
    sizebuf_t s;
    SZ_Init(&s, b, 1);
    MSG_WriteAngle(&s, v);
    return static_cast<float>(b[0] * (360.0 / 256));
}

// ---- a link of datagram size with loss, delay and reordering ----------------------------
//
// Both loopback sockets are handed to a driver row that forwards to the
// loopback functions, so the server builds its datagrams within the
// 1024 bytes of a real link. Each unreliable message is lost with a chance
// of 0.2, or held back for one or two sends; a held message that arrives
// after a newer one is discarded, as the datagram layer discards stale ones.
struct Held {
    qsocket_t* sock;
    std::vector<uint8_t> data;
    int seq;
    int sends_left;
};

struct Link {
    std::mt19937 rng{24};
    std::deque<Held> held;
    int next_seq[2] = {};
    int delivered_seq[2] = {-1, -1};
    int lost = 0, delayed = 0, stale = 0, largest = 0;
    net_driver_t saved;
} link;

int Side(const qsocket_t* s) { return s == loop_server ? 0 : 1; }

void Deliver(qsocket_t* sock, const std::vector<uint8_t>& data, int seq)
{
    const int side = Side(sock);
    if (seq < link.delivered_seq[side]) {
        link.stale++;
        return;
    }
    link.delivered_seq[side] = seq;
    uint8_t buf[NET_MAXMESSAGE];
    sizebuf_t msg;
    SZ_Init(&msg, buf, sizeof(buf));
    SZ_Write(&msg, data.data(), static_cast<int>(data.size()));
    Loop_SendUnreliableMessage(sock, &msg);
}

int ImpairedSendUnreliable(qsocket_t* sock, sizebuf_t* data)
{
    if (sock != loop_client && sock != loop_server)
        return link.saved.SendUnreliableMessage(sock, data);
    if (sock == loop_server)
        link.largest = std::max(link.largest, data->cursize);
    std::uniform_real_distribution<double> u(0, 1);
    // Messages held back on this side fall due: each arrives before the new
    // one, or is overtaken by it.
    std::vector<Held> before, after;
    for (auto it = link.held.begin(); it != link.held.end();) {
        if (it->sock == sock && --it->sends_left <= 0) {
            (u(link.rng) < 0.5 ? before : after).push_back(*it);
            it = link.held.erase(it);
        } else {
            ++it;
        }
    }
    for (const Held& h : before)
        Deliver(h.sock, h.data, h.seq);
    const int seq = link.next_seq[Side(sock)]++;
    const std::vector<uint8_t> bytes(data->data, data->data + data->cursize);
    const double r = u(link.rng);
    if (r < 0.2) {
        link.lost++;
    } else if (r < 0.3) {
        link.delayed++;
        link.held.push_back({sock, bytes, seq, r < 0.25 ? 1 : 2});
    } else {
        Deliver(sock, bytes, seq);
    }
    for (const Held& h : after)
        Deliver(h.sock, h.data, h.seq);
    return 1;
}

int FwdGet(qsocket_t* s) { return s == loop_client || s == loop_server ? Loop_GetMessage(s) : link.saved.QGetMessage(s); }
int FwdSend(qsocket_t* s, sizebuf_t* d)
{
    return s == loop_client || s == loop_server ? Loop_SendMessage(s, d) : link.saved.QSendMessage(s, d);
}
int FwdCanSend(qsocket_t* s)
{
    return s == loop_client || s == loop_server ? Loop_CanSendMessage(s) : link.saved.CanSendMessage(s);
}
int FwdCanSendUnreliable(qsocket_t* s)
{
    return s == loop_client || s == loop_server ? Loop_CanSendUnreliableMessage(s)
                                                : link.saved.CanSendUnreliableMessage(s);
}
void FwdClose(qsocket_t* s)
{
    if (s == loop_client || s == loop_server)
        Loop_Close(s);
    else
        link.saved.Close(s);
}

void ImpairLink()
{
    net_driver_t& row = net_drivers[1];
    link.saved = row;
    row.QGetMessage = FwdGet;
    row.QSendMessage = FwdSend;
    row.SendUnreliableMessage = ImpairedSendUnreliable;
    row.CanSendMessage = FwdCanSend;
    row.CanSendUnreliableMessage = FwdCanSendUnreliable;
    row.Close = FwdClose;
    loop_client->driver = 1;
    loop_server->driver = 1;
}

// ---- the crowd ----------------------------------------------------------------------------

std::vector<edict_t*> crowd;

void Spawn(edict_t* e, const edict_t* player, std::mt19937& rng)
{
    std::uniform_real_distribution<float> x(-500, -150), y(-180, 180);
    e->v.model = player->v.model;
    e->v.modelindex = player->v.modelindex;
    e->v.origin[0] = x(rng);
    e->v.origin[1] = y(rng);
    e->v.origin[2] = 24;
    e->v.scale = 1;
    for (int i = 0; i < 3; i++) {
        e->v.mins[i] = -8;
        e->v.maxs[i] = 8;
    }
    SV_LinkEdict(e, 0);
}

void Stir(const edict_t* player, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(0, 1), x(-500, -150);
    for (edict_t* e : crowd) {
        const float r = u(rng);
        if (r < 0.3f) {
            e->v.origin[0] = x(rng);
            e->v.angles[1] = static_cast<float>(static_cast<int>(u(rng) * 360));
        } else if (r < 0.34f) {
            e->v.effects = e->v.effects == 128 ? 0 : 128;  // out of sight and back
        } else if (r < 0.37f) {
            e->v.frame = static_cast<float>(static_cast<int>(u(rng) * 10));
        } else if (r < 0.375f) {
            ED_ClearEdict(e);  // freed and taken again: sent against zero until acknowledged
            Spawn(e, player, rng);
        }
        SV_LinkEdict(e, 0);
    }
}

// The client's reference frame against the server's base frame for slot 0;
// "" when equal. An entity whose clear the client has not acknowledged is
// only ever sent against zero, so neither side's copy of it counts yet.
std::string CompareFrames()
{
    const sv_frame_t& base = static_cast<sv_frame_t*>(sv.states)[0];
    const client_frame_t& mine = cl.frames[0];
    if (base.count != mine.count)
        return "server holds " + std::to_string(base.count) + " states, client " + std::to_string(mine.count);
    for (int i = 0; i < base.count; i++) {
        const entity_state_t& s = base.states[i];
        const entity_state_t& c = mine.states[i];
        if (s.number != c.number)
            return "state " + std::to_string(i) + ": #" + std::to_string(s.number) + " vs #" + std::to_string(c.number);
        if (s.number > 0 && s.number < sv.num_edicts && EDICT_NUM(s.number)->baseline.clear_counters[0] <= 1)
            continue;
        bool same = s.modelindex == c.modelindex && s.frame == c.frame && s.colormap == c.colormap &&
                    s.skin == c.skin && s.effects == c.effects && s.scale == c.scale &&
                    s.drawflags == c.drawflags && s.abslight == c.abslight;
        for (int k = 0; k < 3; k++)
            same = same && WireCoord(s.origin[k]) == WireCoord(c.origin[k]) &&
                   WireAngle(s.angles[k]) == WireAngle(c.angles[k]);
        if (!same) {
            char t[200];
            snprintf(t, sizeof(t), "#%d: server o(%g %g %g) m%d f%d e%d, client o(%g %g %g) m%d f%d e%d", s.number,
                     s.origin[0], s.origin[1], s.origin[2], s.modelindex, s.frame, s.effects, c.origin[0],
                     c.origin[1], c.origin[2], c.modelindex, c.frame, c.effects);
            return t;
        }
    }
    return "";
}

std::vector<std::string> Args() { return {"-nosound", "-noudp", "-ip", "127.0.0.1"}; }

void Play(Probe& p)
{
    Cbuf_AddText("map demo1\n");
    Host_Frame(0.05f);
    if (cls.state != CONN_CONNECTED)
        CL_EstablishConnection("local");
    for (int frame = 0; frame < 200 && cls.signon < 4; frame++)
        Host_Frame(0.05f);
    support::Frames(5);
    p.signon = cls.signon;
    // In the west room beside its pillar, facing east along it, with a
    // model (the sample's player has none), so the client draws it.
    edict_t* player = svs.clients[0].edict;
    for (int i = 2; i < MAX_SV_MODELS && sv.model_precache[i][0]; i++)
        if (!strncmp(sv.model_precache[i], "models/", 7)) {
            player->v.model = PR_SetEngineString(sv.model_precache[i]);
            player->v.modelindex = static_cast<float>(i);
            break;
        }
    player->v.origin[0] = -400;
    player->v.origin[1] = 100;
    player->v.origin[2] = 24;
    player->v.angles[1] = 0;
    SV_LinkEdict(player, 0);
    memcpy(p.start, player->v.origin, sizeof(p.start));

    key_dest = KD_GAME;  // a single player moves only while the keys go to the game
    Cbuf_AddText("+forward\n");
    for (; p.walked < 15; p.walked++)
        Host_Frame(0.05f);
    const entity_t& me = cl_entities[cl.viewentity];
    for (int i = 0; i < 3; i++) {
        p.client_origin[i] = me.origin[i];
        p.server_origin[i] = WireCoord(player->v.origin[i]);
    }
    Cbuf_AddText("-forward\n");
    Host_Frame(0.05f);

    ImpairLink();
    std::mt19937 rng(7);
    for (int i = 0; i < 140; i++) {
        edict_t* e = ED_Alloc();
        Spawn(e, player, rng);
        crowd.push_back(e);
    }
    int last_sequence = cl.current_sequence;
    for (; p.frames < 400; p.frames++) {
        Stir(player, rng);
        Host_Frame(0.05f);
        if (cl.current_sequence != last_sequence) {
            p.series++;
            last_sequence = cl.current_sequence;
        }
        if (sv.states && cl.current_sequence == svs.clients[0].sent_seq) {
            p.compared++;
            const std::string diff = CompareFrames();
            if (!diff.empty() && p.mismatches++ == 0)
                snprintf(p.first_mismatch, sizeof(p.first_mismatch), "frame %d: %s", p.frames, diff.c_str());
        }
    }
    p.lost = link.lost;
    p.delayed = link.delayed;
    p.stale = link.stale;
    p.largest = link.largest;
    Cbuf_AddText("disconnect\n");
    Host_Frame(0.05f);
    p.state_after = cls.state;
}

::testing::Environment* const fresh_game = support::AddFreshGame<Probe>({kProbeFd, Args, Play, 48 << 20});

TEST(Game, TheClientFollowsTheServerThroughALossyLink)
{
    std::string out;
    const Probe p = support::RunFreshGame<Probe>("game", "Game.*", kProbeFd, {}, &out);
    ASSERT_EQ(p.signon, 4) << out;

    // Walking: the client's player stands where the server has it.
    ASSERT_EQ(p.walked, 15);
    const float moved = std::hypot(p.server_origin[0] - p.start[0], p.server_origin[1] - p.start[1]);
    EXPECT_GT(moved, 50) << "the player walked from " << p.start[0] << " " << p.start[1] << " " << p.start[2];

    for (int i = 0; i < 3; i++)
        EXPECT_EQ(p.client_origin[i], p.server_origin[i]) << i;

    // The lossy link: every frame the client shares the server's series, the
    // reference frames are equal.
    EXPECT_EQ(p.frames, 400);
    EXPECT_EQ(p.mismatches, 0) << p.first_mismatch;
    EXPECT_GT(p.compared, 150);
    EXPECT_GT(p.series, 40);
    EXPECT_GT(p.lost, 40);
    EXPECT_GT(p.delayed, 20);
    EXPECT_GT(p.stale, 5);
    EXPECT_LE(p.largest, MAX_DATAGRAM);
    EXPECT_GT(p.largest, 900) << "the crowd fills the datagram, so the server cuts its updates";
    EXPECT_EQ(p.state_after, CONN_DISCONNECTED);
}

}  // namespace
