// Frame datagrams for 16 clients on the large map with 500 moving models
// (one in three a class model):
// the time of SV_SendClientMessages per step, and the bytes each client
// gets per frame (unreliable over the datagram limit, and reliable).
//
//     bench_frames [steps]
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/host_state.h"
#include "kit/map_builder.h"
#include "kit/progs_asm.h"
#include "net/net.h"
#include "progs/pr_strng.h"

#include "bench_host.h"

namespace {

// Times the server's message building with no network behind it. The send functions of driver slot
// 1 are swapped for counters, so each message handed to a client's socket ends up as sizes in that
// client's Counts. main writes the map and program files, starts the engine and level over them,
// sets up clients and things, then runs steps that move things, acknowledge frames and time one
// SV_SendClientMessages. The first 50 steps only warm up; the counts are cleared at step 0, so
// times and bytes cover the same steps.
constexpr int kClients = 16;
constexpr int kThings = 500;

struct Counts {
    long unreliable = 0, reliable = 0, datagrams = 0;
    int biggest = 0;
};
Counts counts[kClients];
// Parallel to counts: socket i belongs to client i and its sizes go to counts[i].
qsocket_t sockets[kClients];

// The socket's position in the array is the client number, so &sockets[3] gives counts[3]. Only
// pointers into sockets may be passed.
Counts& Of(qsocket_t* s) { return counts[s - sockets]; }
int Send(qsocket_t* s, sizebuf_t* m)
{
    Of(s).reliable += m->cursize;
    return 1;
}
// Keeps the size alone and drops the bytes. The number of calls is kept too, since it is the
// divisor of the printed means.
int SendUnreliable(qsocket_t* s, sizebuf_t* m)
{
    Counts& c = Of(s);
    c.unreliable += m->cursize;
    c.datagrams++;
    c.biggest = std::max(c.biggest, m->cursize);
    return 1;
}
int Yes(qsocket_t*) { return 1; }

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and so becomes 10 steps, which keeps the sample list
    // from being empty.
    const int steps = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    dir.Put("maps/large.bsp", kit::build_map_bytes(kit::map_large()));
    kit::ProgsBuilder b(kit::Layout::v112);
    dir.Put("progs.dat", b.Bytes());
    bench::Engine engine(dir, "bench_frames", 96);
    PR_LoadProgs("large");
    bench::StartLevel("maps/large.bsp");
    // StartLevel fills sv.models[1] but no name, so the world's precache name is set here.
    std::strcpy(sv.model_precache[1], "maps/large.bsp");
    // A long precache list with the things' model at its end; one thing in
    // three shows a model by the class of each client.
    for (int i = 2; i < 300; i++)
        std::snprintf(sv.model_precache[i], sizeof(sv.model_precache[i]), "models/other%d.mdl", i);
    // Slot 300 must agree with the modelindex given to the things below.
    std::strcpy(sv.model_precache[300], "models/thing1.mdl");
    for (cvar_t* v : {&sv_update_player, &sv_update_monsters, &sv_update_missiles, &sv_update_misc})
        v->integer = 1;

    // Slot 1 because the sockets below get driver = 1.
    net_drivers[1].QSendMessage = Send;
    net_drivers[1].SendUnreliableMessage = SendUnreliable;
    net_drivers[1].CanSendMessage = Yes;
    std::vector<client_t> clients(kClients);
    svs.maxclients = kClients;
    svs.clients = clients.data();
    // Comes after StartLevel, which zeroes sv and would lose this pointer. The block has room for
    // SV_CLIENT_FRAMES frames per client.
    sv.states = Hunk_AllocName(static_cast<int>(sizeof(sv_frame_t) * SV_CLIENT_FRAMES * kClients), "states");
    sv.num_edicts = 1 + kClients;
    sv.active = 1;

    model_t* w = sv.worldmodel;
    // A fixed seed repeats the same places and moves on each run.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> ux(w->mins[0] + 64, w->maxs[0] - 64), uy(w->mins[1] + 64, w->maxs[1] - 64),
        uv(-8, 8), u(0, 1);
    auto place = [&](edict_t* e) {
        e->v.origin[0] = ux(rng);
        e->v.origin[1] = uy(rng);
        e->v.origin[2] = 24;
        SV_LinkEdict(e, 0);
    };
    for (int i = 0; i < kClients; i++) {
        client_t& c = clients[static_cast<size_t>(i)];
        sockets[i].driver = 1;
        c.active = c.spawned = 1;
        c.connection = &sockets[i];
        c.send_all_fields = 1;
        c.playerclass = 1;
        SZ_Init(&c.message, c.msgbuf, sizeof(c.msgbuf));
        c.message.allowoverflow = 1;
        SZ_Init(&c.datagram, c.datagram_buf, sizeof(c.datagram_buf));
        c.edict = EDICT_NUM(1 + i);
        c.edict->free = 0;
        c.edict->v.view_offset[2] = 22;
        c.edict->v.flags = FLAG_PLAYER;
        place(c.edict);
    }
    const int model = PR_SetEngineString("models/thing1.mdl");
    std::vector<edict_t*> things;
    for (int i = 0; i < kThings; i++) {
        // Takes the next slot and raises the count: the world is 0, the clients 1 to 16, the
        // things 17 to 516.
        edict_t* e = EDICT_NUM(sv.num_edicts++);
        e->free = 0;
        e->v.model = model;
        e->v.modelindex = 300;
        e->v.scale = 1;
        // i = 0, 3, 6 and so on are the class models, 167 of the 500; the other 333 are monsters.
        e->v.flags = i % 3 ? FLAG_MONSTER : FLAG_CLASS_MODEL;
        e->v.movetype = i % 3 ? MOVETYPE_STEP : MOVETYPE_FLYMISSILE;
        std::memset(e->baseline.clear_counters, 99, sizeof(e->baseline.clear_counters));
        place(e);
        things.push_back(e);
    }

    std::vector<double> us;
    us.reserve(static_cast<size_t>(steps));
    for (int s = -50; s < steps; s++) {
        if (s == 0)
            for (Counts& c : counts)
                c = Counts{};
        for (edict_t* e : things) {
            // About half the things stay still in a step. The others shift by up to 8 units on x
            // and y, turn, and are linked again at their new place.
            if (u(rng) < 0.5f)
                continue;
            e->v.origin[0] += uv(rng);
            e->v.origin[1] += uv(rng);
            e->v.angles[1] += 5;
            SV_LinkEdict(e, 0);
        }
        // Nine acknowledgements in ten reach the server.
        for (client_t& c : clients)
            if (u(rng) < 0.9f) {
                // Runs before this step's send, so it acknowledges the frame of the step before. A
                // client that misses out keeps its older acknowledged frame.
                c.acked_frame = c.sent_frame;
                c.acked_seq = c.sent_seq;
            }
        realtime += 0.05;
        sv.time += 0.05;
        // The clock starts after the moves, so only the sending is timed.
        const double a = bench::Now();
        SV_SendClientMessages();
        if (s >= 0)
            us.push_back((bench::Now() - a) * 1e6);
    }

    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double x : us)
        sum += x;
    long unreliable = 0, reliable = 0, datagrams = 0;
    int biggest = 0;
    for (const Counts& c : counts) {
        unreliable += c.unreliable;
        reliable += c.reliable;
        datagrams += c.datagrams;
        biggest = std::max(biggest, c.biggest);
    }
    std::printf("map: %d leafs; %d clients, %d moving models, %d steps\n", w->numleafs, kClients, kThings, steps);
    // The sorted times are indexed by rank: with 2000 steps the median is entry 1000 and p95 entry
    // 1900.
    std::printf("SV_SendClientMessages: mean %.1f us, median %.1f us, p95 %.1f us, max %.1f us\n", sum / steps,
                sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100], sorted.back());
    // Both means divide by the number of datagrams, so the reliable figure is spread over all
    // client frames, not over the reliable messages.
    std::printf("bytes per client per frame: unreliable mean %.1f, max %d (limit %d); reliable mean %.2f\n",
                double(unreliable) / double(datagrams), biggest, MAX_DATAGRAM, double(reliable) / double(datagrams));
    return 0;
}
