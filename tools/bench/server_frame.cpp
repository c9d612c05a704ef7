// The server's step in process on the kit's large map with the sample game:
// scripted clients joined through the network layer (a driver row of this
// program stands in for their connections) move at random, and the level
// holds walkers on movetogoal, fliers, missiles and bouncers, lifts with
// crates riding them, triggers and items. Each step runs as the host runs
// it with host_framerate 0.05; reported: microseconds per step for client
// input (SV_RunClients), physics (SV_Physics) and sending
// (SV_SendClientMessages), traces and links per step, bytes per client per
// frame, heap allocations per step, and the median step over 1, 4 and 16
// clients by 100, 250 and 500 entities.
//
//     bench_server_frame [steps [growth-steps]]
//
// steps is 2000 by default; the growth table runs a fifth as many unless
// growth-steps says otherwise (0 leaves the table out, for profiling runs).
// With IRONWAKE_BENCH_DIGEST set it also prints a digest of the bytes sent.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/host_state.h"
#include "host/host.h"
#include "kit/map_builder.h"
#include "kit/sample.h"
#include "net/net.h"
#include "server/server.h"
#include "server/world.h"

#include "bench_host.h"

// ---- counters: heap allocations, traces and links -----------------------------------------

namespace {
bool counting = false;
long allocations = 0, traces = 0, links = 0;
} // namespace

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

// Every heap allocation of the program (operator new included) comes here.
extern "C" void* malloc(size_t n)
{
    allocations += counting;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    allocations += counting;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n)
{
    allocations += counting;
    return __libc_realloc(p, n);
}

// The link step wraps the engine's SV_Move and SV_LinkEdict (calls from
// inside world.cpp itself are not seen).
trace_t __real__Z7SV_MovePKfS0_S0_S0_iP7edict_t(const float*, const float*, const float*, const float*, int,
                                                edict_t*) asm("__real__Z7SV_MovePKfS0_S0_S0_iP7edict_t");
extern "C" trace_t __wrap__Z7SV_MovePKfS0_S0_S0_iP7edict_t(const float* a, const float* b, const float* c,
                                                           const float* d, int type, edict_t* e)
{
    traces++;
    return __real__Z7SV_MovePKfS0_S0_S0_iP7edict_t(a, b, c, d, type, e);
}
void __real__Z12SV_LinkEdictP7edict_ti(edict_t*, int) asm("__real__Z12SV_LinkEdictP7edict_ti");
extern "C" void __wrap__Z12SV_LinkEdictP7edict_ti(edict_t* e, int touch)
{
    links++;
    __real__Z12SV_LinkEdictP7edict_ti(e, touch);
}

namespace {

// ---- the level --------------------------------------------------------------------------

struct Mix {
    int walkers, fliers, missiles, bouncers, lifts, triggers, items;  // each lift carries a crate
    int total() const { return walkers + fliers + missiles + bouncers + 2 * lifts + triggers + items; }
};
constexpr Mix kFull = {120, 40, 50, 50, 20, 100, 100};  // 500

Mix Scaled(int entities)
{
    auto part = [&](int n) { return static_cast<int>(std::lround(n * entities / 500.0)); };
    return {part(kFull.walkers), part(kFull.fliers), part(kFull.missiles), part(kFull.bouncers),
            part(kFull.lifts), part(kFull.triggers), part(kFull.items)};
}

std::string Vec(double x, double y, double z)
{
    std::ostringstream o;
    o << x << " " << y << " " << z;
    return o.str();
}

// The large map's rooms of 256 (cells of 272), each with three free spots
// for things, a corner for a trigger and a place for a lift.
kit::MapDesc Level(const Mix& mix)
{
    kit::MapDesc d = kit::map_large();
    constexpr int kCells = 14;
    constexpr double kCell = 272, half = kCells * kCell / 2;
    auto room = [&](int r) {
        return std::pair<double, double>{-half + (r % kCells) * kCell, -half + (r / kCells) * kCell};
    };
    const double spots[3][2] = {{40, 140}, {128, 40}, {220, 220}};
    int next = 0;
    auto point = [&](const char* classname, double z, kit::KeyValues extra = {}) {
        const auto [x0, y0] = room(next / 3 % (kCells * kCells));
        const double* s = spots[next % 3];
        next++;
        kit::KeyValues kv{{"classname", classname}, {"origin", Vec(x0 + s[0], y0 + s[1], z)}};
        kv.insert(kv.end(), extra.begin(), extra.end());
        d.point_entities.push_back(kv);
    };
    for (int i = 0; i < mix.walkers; i++)
        point("monster_walker", 40);
    for (int i = 0; i < mix.fliers; i++)
        point("monster_flier", 120);
    for (int i = 0; i < mix.missiles; i++)
        point("misc_missile", 48, {{"velocity", i % 2 ? "400 0 0" : "0 400 0"}});
    for (int i = 0; i < mix.bouncers; i++)
        point("misc_grenade", 64, {{"velocity", "150 80 250"}, {"angle_velocity", "0 300 0"}});
    for (int i = 0; i < mix.items; i++)
        point("item_health", 24);
    for (int i = 0; i < mix.triggers; i++) {
        const auto [x0, y0] = room(i);
        d.point_entities.push_back({{"classname", "trigger_multiple"}, {"origin", Vec(x0 + 36, y0 + 36, 0)}});
    }
    for (int i = 0; i < mix.lifts; i++) {
        const auto [x0, y0] = room(i * 9 % (kCells * kCells));
        d.brush_entities.push_back({{{"classname", "func_plat"}, {"height", "64"}},
                                    {kit::box({x0 + 96, y0 + 200, 0}, {x0 + 144, y0 + 248, 8}, "plat1")}});
        d.point_entities.push_back({{"classname", "misc_crate"}, {"origin", Vec(x0 + 120, y0 + 224, 32)}});
    }
    return d;
}

// ---- the scripted clients: a driver row in place of their connections --------------------

struct Client {
    qsocket_t* socket = nullptr;
    std::deque<std::pair<int, std::vector<uint8_t>>> inbound;  // (1 reliable / 2 unreliable, bytes)
    long unreliable_bytes = 0, reliable_bytes = 0, datagrams = 0;
    int biggest = 0;
    int seq = 0;  // of its last frame datagram
};
Client clients[16];
std::deque<qsocket_t*> pending;

// A digest of every message sent to the clients, so that a change meant to
// make the step faster can show it sends the same bytes. Taken only when
// IRONWAKE_BENCH_DIGEST is set: it would be timed with the step.
bool digesting = false;
uint32_t sent_digest = 2166136261u;
void Digest(const sizebuf_t* m)
{
    for (int i = 0; digesting && i < m->cursize; i++)
        sent_digest = (sent_digest ^ m->data[i]) * 16777619u;
}

Client& Of(qsocket_t* s) { return *static_cast<Client*>(s->driverdata); }

int D_Init() { return 0; }
void D_Listen(int) {}
void D_Search(int) {}
qsocket_t* D_Connect(const char*) { return nullptr; }
qsocket_t* D_Accept()
{
    if (pending.empty())
        return nullptr;
    qsocket_t* s = pending.front();
    pending.pop_front();
    return s;
}
int D_Get(qsocket_t* s)
{
    Client& c = Of(s);
    if (c.inbound.empty())
        return 0;
    const auto item = std::move(c.inbound.front());  // moved, not copied: the count is the server's
    c.inbound.pop_front();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, item.second.data(), static_cast<int>(item.second.size()));
    s->lastMessageTime = net_time;
    return item.first;
}
int D_Send(qsocket_t* s, sizebuf_t* m)
{
    Of(s).reliable_bytes += m->cursize;
    Digest(m);
    return 1;
}
int D_SendU(qsocket_t* s, sizebuf_t* m)
{
    Client& c = Of(s);
    c.unreliable_bytes += m->cursize;
    c.datagrams++;
    c.biggest = std::max(c.biggest, m->cursize);
    Digest(m);
    // The series number of the frame, as the client would read it.
    const client_t& sc = svs.clients[&c - clients];
    c.seq = sc.sent_seq;
    return 1;
}
int D_Yes(qsocket_t*) { return 1; }
void D_Close(qsocket_t*) {}
void D_Shutdown() {}

std::vector<uint8_t> Command(const std::string& text)
{
    std::vector<uint8_t> b(text.size() + 2, 0);
    b[0] = 4;
    std::copy(text.begin(), text.end(), b.begin() + 1);
    return b;
}

void ServerStep()
{
    host_frametime = 0.05;
    realtime += 0.05;
    SV_ClearDatagram();
    SV_CheckForNewClients();
    SV_RunClients();
    if (!sv.paused)
        SV_Physics();
    SV_SendClientMessages();
}

// One step as ServerStep runs it, with the clock read between its parts.
// Kept out of line so a profiler can count just the steps measured
// (valgrind --tool=callgrind --toggle-collect='*MeasuredStep*').
[[gnu::noinline]] void MeasuredStep(double at[4])
{
    host_frametime = 0.05;
    realtime += 0.05;
    at[0] = bench::Now();
    SV_ClearDatagram();
    SV_CheckForNewClients();
    SV_RunClients();
    at[1] = bench::Now();
    if (!sv.paused)
        SV_Physics();
    at[2] = bench::Now();
    SV_SendClientMessages();
    at[3] = bench::Now();
}

struct Timing {
    std::vector<double> input, physics, sending, whole;
    long traces = 0, links = 0, allocations = 0;
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Spawns the level with the entity mix, joins n clients and runs the steps.
Timing Run(const char* map, int n, int steps, std::mt19937& rng)
{
    Cbuf_AddText(("map " + std::string(map) + "\n").c_str());
    Cbuf_Execute();
    for (int i = 0; i < n; i++) {
        clients[i] = Client{};
        net_driverlevel = 1;
        clients[i].socket = NET_NewQSocket();
        clients[i].socket->driverdata = &clients[i];
        std::snprintf(clients[i].socket->address, sizeof(clients[i].socket->address), "bench:%d", i);
        pending.push_back(clients[i].socket);
        for (const char* step : {"prespawn", "spawn ", "begin"})
            clients[i].inbound.push_back({1, Command(step)});
    }
    for (int s = 0; s < 10; s++)
        ServerStep();
    // Spread the players over the rooms (they all start on one spot). A
    // spot inside a pillar, a ramp or another player is drawn again: a
    // player stuck there would cost its unstick search every step.
    std::uniform_int_distribution<int> cell(0, 13 * 14 - 1);
    for (int i = 0; i < n; i++) {
        edict_t* e = svs.clients[i].edict;
        for (int tries = 0; tries < 100; tries++) {
            const int r = cell(rng);
            e->v.origin[0] = static_cast<float>(-1904 + (r % 14) * 272 + 180);
            e->v.origin[1] = static_cast<float>(-1904 + (r / 14) * 272 + 128);
            e->v.origin[2] = 25;
            SV_LinkEdict(e, 0);
            if (!SV_TestEntityPosition(e))
                break;
        }
    }

    Timing t;
    std::uniform_real_distribution<float> turn(-20, 20), u(0, 1);
    std::vector<float> yaw(static_cast<size_t>(n), 0);
    for (int s = -20; s < steps; s++) {
        for (int i = 0; i < n; i++) {
            yaw[static_cast<size_t>(i)] += turn(rng);
            std::vector<uint8_t> m = {6, 1, static_cast<uint8_t>(clients[i].seq), 3};  // acknowledgement, move
            const float time = static_cast<float>(sv.time);
            uint8_t tb[4];
            std::memcpy(tb, &time, 4);
            m.insert(m.end(), tb, tb + 4);
            const int forward = u(rng) < 0.8f ? 320 : 0, jump = u(rng) < 0.05f ? 2 : 0;
            const uint8_t angle = static_cast<uint8_t>(static_cast<int>(yaw[static_cast<size_t>(i)] * 256 / 360) & 255);
            m.insert(m.end(), {0, angle, 0,
                               static_cast<uint8_t>(forward & 255), static_cast<uint8_t>(forward >> 8), 0, 0, 0, 0,
                               static_cast<uint8_t>(jump), 0, 0});
            clients[i].inbound.push_back({2, m});
        }
        if (s == 0) {
            traces = links = allocations = 0;
            for (int i = 0; i < n; i++) {
                clients[i].unreliable_bytes = clients[i].reliable_bytes = clients[i].datagrams = 0;
                clients[i].biggest = 0;
            }
        }
        counting = s >= 0;
        double at[4];
        MeasuredStep(at);
        counting = false;
        if (s >= 0) {
            t.input.push_back((at[1] - at[0]) * 1e6);
            t.physics.push_back((at[2] - at[1]) * 1e6);
            t.sending.push_back((at[3] - at[2]) * 1e6);
            t.whole.push_back((at[3] - at[0]) * 1e6);
        }
    }
    t.traces = traces;
    t.links = links;
    t.allocations = allocations;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
    digesting = std::getenv("IRONWAKE_BENCH_DIGEST") != nullptr;
    const int growth_steps = argc > 2 ? std::max(0, std::atoi(argv[2])) : std::max(20, steps / 5);

    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    kit::write_sample(dir.c_str());
    const int sizes[3] = {100, 250, 500};
    for (int size : sizes) {
        if (size != 500 && !growth_steps)
            continue;
        const Mix mix = Scaled(size);
        dir.Put("maps/bench" + std::to_string(size) + ".bsp", kit::build_map_bytes(Level(mix)));
    }

    static char arg0[] = "bench_server_frame", arg1[] = "-dedicated", arg2[] = "16", arg3[] = "-noudp",
                arg4[] = "-noriftways";
    static char* args[] = {arg0, arg1, arg2, arg3, arg4, nullptr};
    static hostparms_t parms{};
    std::vector<uint8_t> block(size_t{128} << 20);
    parms.basedir = dir.c_str();
    parms.userdir = dir.c_str();
    parms.argc = 5;
    parms.argv = args;
    parms.membase = block.data();
    parms.memsize = static_cast<int>(block.size());
    host_parms = &parms;
    isDedicated = 1;
    // The server's own printing goes nowhere; the report goes to the real output.
    std::fflush(stdout);
    const int out = dup(1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    // The clients' driver row in place of the datagram driver's.
    net_drivers[1] = {"Bench", 0, D_Init, D_Listen, D_Search, D_Connect, D_Accept, D_Get, D_Send, D_SendU,
                      D_Yes, D_Yes, D_Close, D_Shutdown, 0};
    Host_Init();
    Cvar_Set("host_framerate", "0.05");

    std::mt19937 rng(7);
    const Timing full = Run("bench500", 16, steps, rng);
    const int entities = sv.num_edicts - 1 - svs.maxclients;
    long unreliable = 0, reliable = 0, datagrams = 0;
    int biggest = 0;
    for (const Client& c : clients) {
        unreliable += c.unreliable_bytes;
        reliable += c.reliable_bytes;
        datagrams += c.datagrams;
        biggest = std::max(biggest, c.biggest);
    }
    std::map<int, std::map<int, double>> growth;
    for (int n : {1, 4, 16})
        for (int size : sizes)
            if (growth_steps)
                growth[n][size] = Percentile(
                    Run(("bench" + std::to_string(size)).c_str(), n, std::max(20, growth_steps), rng).whole, 0.5);

    std::fflush(stdout);
    dup2(out, 1);
    std::printf("large map (%d leafs), 16 clients, %d edict slots beyond the players, %d steps of 0.05 s\n",
                sv.worldmodel ? sv.worldmodel->numleafs : 0, entities, steps);
    auto row = [&](const char* what, const std::vector<double>& v) {
        std::printf("  %-26s median %8.1f us  p95 %8.1f us  max %8.1f us\n", what, Percentile(v, 0.5),
                    Percentile(v, 0.95), Percentile(v, 1.0));
    };
    row("client input (RunClients)", full.input);
    row("physics (SV_Physics)", full.physics);
    row("sending (SendClientMsgs)", full.sending);
    row("whole step", full.whole);
    std::printf("  traces per step %.1f, links per step %.1f (calls from outside world.cpp)\n",
                double(full.traces) / steps, double(full.links) / steps);
    std::printf("  bytes per client per frame: unreliable mean %.1f, max %d (limit 1024); reliable mean %.2f\n",
                datagrams ? double(unreliable) / double(datagrams) : 0.0, biggest,
                datagrams ? double(reliable) / double(datagrams) : 0.0);
    std::printf("  heap allocations per step %.3f\n", double(full.allocations) / steps);
    if (digesting)
        std::printf("  digest of the messages sent %08x\n", sent_digest);
    if (growth.empty())
        return 0;
    std::printf("median whole step (us), clients x entities:\n  clients %10d %10d %10d\n", sizes[0], sizes[1],
                sizes[2]);
    for (const auto& [n, by] : growth)
        std::printf("  %7d %10.1f %10.1f %10.1f\n", n, by.at(100), by.at(250), by.at(500));
    return 0;
}
