// Cost of the physics frame on the kit's large map with 500 entities: four
// walking players, hopping monsters, fliers, missiles (a third of them phase
// missiles), lifts, sliding doors and turning platforms with riders,
// triggers and items. Prints microseconds per SV_Physics call and traces per
// frame; not run by the tests.
//
//   bench_physics [frames]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/host_state.h"
#include "kit/map_builder.h"
#include "kit/progs_asm.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"

#include "bench_host.h"

namespace {

using bench::Now;

// Builds a map and a small game program, fills a level with entities driven by that program, and
// times SV_Physics on it. BenchMap appends the pushers in the order in which main later spawns
// them, so model numbers and entities match. BenchProgram emits the think and touch functions that
// main looks up by name, and main fills the launch and home fields they read. The files must be
// written before the engine loads them. In the frame loop the players think first, outside the
// timed call, and the first 100 frames are not recorded.
void SetVar(cvar_t& v, float value)
{
    v.value = value;
    v.integer = static_cast<int>(value);
}

constexpr int kCells = 14;
// The grid is centred on the origin: 14 * 272 / 2 = 1904, so it runs from -1904 to 1904.
constexpr double kCell = 272, kHalf = kCells * kCell / 2;
// BenchMap and main both go through lifts, then doors, then rotators; the order must stay the same
// in both.
constexpr int kLifts = 10, kDoors = 6, kRotators = 4;
constexpr int kPlayers = 4;

// The room of cell n of the grid (its low corner).
void Room(int n, double& x0, double& y0)
{
    x0 = -kHalf + (n % kCells) * kCell;
    // The row wraps too, so an n past the last cell still gives a room: 503 is column 13, row 35 %
    // 14 = 7.
    y0 = -kHalf + (n / kCells % kCells) * kCell;
}

// The large map with the pushers as inline models: lifts and doors built in
// place, turning platforms around their model origin.
kit::MapDesc BenchMap()
{
    kit::MapDesc d = kit::map_large();
    for (int i = 0; i < kLifts; i++) {
        double x0, y0;
        Room(i * 17 + 3, x0, y0);
        // Built at its place in the room, so its entity can keep a zero origin.
        d.brush_entities.push_back(
            {{{"classname", "func_plat"}}, {kit::box({x0 + 100, y0 + 200, 0}, {x0 + 150, y0 + 250, 8}, "plat1")}});
    }
    for (int i = 0; i < kDoors; i++) {
        double x0, y0;
        Room(i * 23 + 5, x0, y0);
        d.brush_entities.push_back(
            {{{"classname", "func_door"}}, {kit::box({x0 + 100, y0 + 10, 0}, {x0 + 108, y0 + 60, 96}, "door1")}});
    }
    // The same box around 0,0 each time; main moves each platform to its room through v.origin.
    for (int i = 0; i < kRotators; i++)
        d.brush_entities.push_back(
            {{{"classname", "func_rotating"}}, {kit::box({-24, -24, 0}, {24, 24, 8}, "plat1")}});
    return d;
}

struct Program {
    kit::ProgsBuilder b;
    // Handles of the two fields the program adds. main needs their word offsets to write them into
    // entities.
    kit::Field launch, home;
};

Program BenchProgram()
{
    Program p;
    kit::ProgsBuilder& b = p.b;
    p.launch = b.NewField("launch", TYPE_VECTOR);
    p.home = b.NewField("home", TYPE_VECTOR);
    kit::Val self = b.Global(GlobalVar::this_ent), time = b.Global(GlobalVar::time);
    kit::Val touches = b.NewGlobal("touches", TYPE_FLOAT);
    auto f = [&](FieldVar v) { return b.EngineField(v); };
    // Defines a function whose statements are whatever body emits between Begin and End.
    auto func = [&](const char* name, const std::function<void()>& body) {
        kit::Func fn = b.Function(name);
        b.Begin(fn);
        body();
        b.End();
        return fn;
    };
    // Emits next_think = time + s for the entity that is running.
    auto think_in = [&](float s) { b.StoreField(self, f(FieldVar::next_think), b.Op(OP_ADD_F, time, b.Float(s))); };

    for (auto [name, g] : {std::pair{"StartFrame", GlobalVar::start_frame},
                           std::pair{"PlayerPreThink", GlobalVar::player_prethink},
                           std::pair{"PlayerPostThink", GlobalVar::player_postthink}})
        b.SetFunc(g, func(name, [] {}));
    // a monster on the ground hops the other way every half second
    func("walker_think", [&] {
        kit::Val flags = b.LoadField(self, f(FieldVar::flags));
        b.If(b.Op(OP_BITAND, flags, b.Float(FLAG_ONGROUND)), [&] {
            // Subtraction clears the bit only because the test above found it set.
            b.StoreField(self, f(FieldVar::flags), b.Op(OP_SUB_F, flags, b.Float(FLAG_ONGROUND)));
            kit::Val l = b.LoadField(self, p.launch);
            b.StoreField(self, f(FieldVar::velocity), l);
            // Turns the sideways part round and keeps the upward 200: (50, -30, 200) becomes (-50,
            // 30, 200).
            b.StoreField(self, p.launch, b.Op(OP_SUB_V, b.Vector(0, 0, 400), l));
        });
        // Outside the If, so a walker still in the air looks again half a second later.
        think_in(0.5f);
    });
    func("flier_think", [&] {
        b.StoreField(self, f(FieldVar::flags), b.Float(0));
        // Reverses the stored launch rather than the current velocity, so speed lost in a
        // collision comes back. (100, 40, 0) becomes (-100, -40, 0), and 1.5 s later the reverse.
        b.StoreField(self, f(FieldVar::velocity), b.Op(OP_SUB_V, b.Vector(0, 0, 0), b.LoadField(self, p.launch)));
        b.StoreField(self, p.launch, b.LoadField(self, f(FieldVar::velocity)));
        think_in(1.5f);
    });
    // a missile that hits something starts again from home the next frame
    func("missile_touch", [&] { think_in(0); });
    // Sets no next_think, so the missile flies on until missile_touch schedules it again.
    func("missile_think", [&] {
        b.StoreField(self, f(FieldVar::origin), b.LoadField(self, p.home));
        b.StoreField(self, f(FieldVar::velocity), b.LoadField(self, p.launch));
        b.StoreField(self, f(FieldVar::flags), b.Float(0));
    });
    func("pusher_think", [&] {
        b.StoreField(self, f(FieldVar::velocity), b.Op(OP_SUB_V, b.Vector(0, 0, 0), b.LoadField(self, f(FieldVar::velocity))));
        // Counted on the pusher's local_time, not the global time. Each stroke lasts one second: a
        // lift at 48 units per second goes 48 up, then 48 down.
        b.StoreField(self, f(FieldVar::next_think), b.Op(OP_ADD_F, b.LoadField(self, f(FieldVar::local_time)), b.Float(1)));
    });
    func("rotator_think", [&] {
        // Leaves the turning speed alone and only moves the next think 10 s on.
        b.StoreField(self, f(FieldVar::next_think), b.Op(OP_ADD_F, b.LoadField(self, f(FieldVar::local_time)), b.Float(10)));
    });
    func("count_touch", [&] { b.Store(touches, b.Op(OP_ADD_F, touches, b.Float(1))); });
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;

    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    dir.Put("maps/large.bsp", kit::build_map_bytes(BenchMap()));
    Program prog = BenchProgram();
    dir.Put("progs.dat", prog.b.Bytes());

    bench::Engine engine(dir, "bench_physics", 96);
    PR_LoadProgs("large");
    // All entries are null, which is enough because BenchProgram emits no builtin calls.
    builtin_t builtins[PR_MAX_BUILTINS] = {};
    pr_builtins = builtins;
    pr_numbuiltins = PR_MAX_BUILTINS;
    bench::StartLevel("maps/large.bsp");

    // A fixed step: each SV_Physics call simulates 1/20 s however long it takes.
    host_frametime = 0.05;
    SetVar(sv_gravity, 800);
    SetVar(sv_maxvelocity, 2000);
    SetVar(sv_friction, 4);
    SetVar(edgefriction, 2);
    SetVar(sv_stopspeed, 100);
    SetVar(sv_maxspeed, 640);
    SetVar(sv_accelerate, 10);

    std::vector<client_t> clients(kPlayers);
    svs.maxclients = kPlayers;
    svs.clients = clients.data();
    // Holds slots 1 to 4 for the players before spawn starts to append.
    sv.num_edicts = 1 + kPlayers;

    // think and touch store a function's index in pr_functions. The name must be one that
    // BenchProgram defined.
    auto fn = [](const char* n) { return static_cast<int>(PR_FunctionByName(n) - pr_functions); };
    // Reaches a field by its word offset, which is the only way to fields the engine's struct does
    // not name. For a vector the result points at the first of its three floats.
    auto field = [](edict_t* e, kit::Field f) { return &reinterpret_cast<eval_t*>(&e->v)[f.word].f; };
    auto set = [](float* v, float x, float y, float z) { v[0] = x, v[1] = y, v[2] = z; };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(static_cast<float>(-kHalf + 32), static_cast<float>(kHalf - 48)),
        uv(-200, 200);
    auto box = [&](edict_t* e, float half, float low, float high) {
        set(e->v.mins, -half, -half, low);
        set(e->v.maxs, half, half, high);
        VectorSubtract(e->v.maxs, e->v.mins, e->v.size);
    };
    // a free place for e's box at height z
    auto place = [&](edict_t* e, float z) {
        // Draws spots until the box is free of solids. The box must be set first, and z must be a
        // height where it fits somewhere, or the loop does not end.
        do
            set(e->v.origin, ux(rng), ux(rng), z);
        while (SV_TestEntityPosition(e));
        SV_LinkEdict(e, 0);
    };
    // Returns the entity unlinked: the caller still has to set its box and origin and link it.
    auto spawn = [&](int movetype, int solid) {
        edict_t* e = EDICT_NUM(sv.num_edicts++);
        e->free = 0;
        e->v.movetype = static_cast<float>(movetype);
        e->v.solid = static_cast<float>(solid);
        e->v.classname = PR_SetEngineString("bench");
        return e;
    };

    for (int i = 0; i < kPlayers; i++) {
        edict_t* e = EDICT_NUM(1 + i);
        e->free = 0;
        clients[i].active = 1;
        clients[i].spawned = 1;
        clients[i].edict = e;
        clients[i].cmd.forwardmove = 200;
        e->v.movetype = MOVETYPE_WALK;
        e->v.solid = SOLID_BOX_ALT;
        e->v.health = 100;
        e->v.friction = 1;
        e->v.view_offset[2] = 22;
        box(e, 16, -24, 32);
        place(e, 24.5f);
        e->v.view_angles[1] = static_cast<float>(i * 90);
    }
    // pushers, each with a crate riding it
    for (int i = 0; i < kLifts + kDoors + kRotators; i++) {
        edict_t* p = spawn(MOVETYPE_PUSH, SOLID_BSP);
        // StartLevel puts inline model "*1" in slot 2, so pusher i uses slot 2 + i. This relies on
        // the pushers being the map's first inline models.
        model_t* m = sv.models[2 + i];
        p->v.modelindex = static_cast<float>(2 + i);
        VectorCopy(m->mins, p->v.mins);
        VectorCopy(m->maxs, p->v.maxs);
        VectorSubtract(m->maxs, m->mins, p->v.size);
        p->v.next_think = 1;
        float cx = (m->mins[0] + m->maxs[0]) / 2, cy = (m->mins[1] + m->maxs[1]) / 2, top = m->maxs[2];
        if (i < kLifts) {
            p->v.velocity[2] = 48;
            p->v.think = fn("pusher_think");
        } else if (i < kLifts + kDoors) {
            p->v.velocity[1] = 64;
            p->v.think = fn("pusher_think");
        } else {
            double x0, y0;
            Room(i * 31 + 7, x0, y0);
            set(p->v.origin, static_cast<float>(x0 + 128), static_cast<float>(y0 + 128), 0);
            // The model's own centre is 0,0, so the crate needs the platform's real place.
            cx = p->v.origin[0], cy = p->v.origin[1];
            p->v.angle_velocity[1] = 45;
            p->v.next_think = 10;
            p->v.think = fn("rotator_think");
        }
        SV_LinkEdict(p, 0);
        edict_t* c = spawn(MOVETYPE_TOSS, SOLID_BOX);
        box(c, 8, -8, 8);
        set(c->v.origin, cx + (i >= kLifts + kDoors ? 12 : 0), cy, top + 8.03125f);
        // Already standing on its pusher at the start, so it need not land first to be a rider.
        c->v.flags = FLAG_ONGROUND;
        c->v.ground_ent = EDICT_TO_PROG(p);
        SV_LinkEdict(c, 0);
    }
    const int others = MAX_EDICTS - 100 - sv.num_edicts;  // 500 entities in all
    // The world, 4 players and 20 pushers with crates take 45 slots. Of 500 that leaves 455, and
    // less the 360 spawned below, 95 walkers.
    const int walkers = others - 60 - 100 - 100 - 100;
    for (int i = 0; i < walkers; i++) {
        edict_t* e = spawn(MOVETYPE_STEP, SOLID_BOX_ALT);
        e->v.flags = FLAG_MONSTER;
        box(e, 16, -24, 32);
        place(e, 24.5f);
        set(field(e, prog.launch), uv(rng) / 2, uv(rng) / 2, 200);
        e->v.think = fn("walker_think");
        // First thinks are spread from 1.00 to 1.49 s, so the walkers do not all hop in the same
        // frame.
        e->v.next_think = 1 + 0.01f * static_cast<float>(i % 50);
    }
    for (int i = 0; i < 60; i++) {
        edict_t* e = spawn(MOVETYPE_FLY, SOLID_BOX);
        e->v.flags = FLAG_FLY | FLAG_MONSTER;
        box(e, 12, -12, 12);
        place(e, 120);
        set(e->v.velocity, uv(rng), uv(rng), 0);
        // launch must start equal to the velocity, since flier_think reverses launch.
        VectorCopy(e->v.velocity, field(e, prog.launch));
        e->v.think = fn("flier_think");
        e->v.next_think = 1.5f;
    }
    for (int i = 0; i < 100; i++) {
        // i % 3 picks the kind: 0 bounces as SOLID_BOX, 1 flies as SOLID_PHASE, 2 flies as
        // SOLID_BOX.
        edict_t* e = spawn(i % 3 ? MOVETYPE_FLYMISSILE : MOVETYPE_BOUNCEMISSILE, i % 3 == 1 ? SOLID_PHASE : SOLID_BOX);
        box(e, 0, 0, 0);
        place(e, 40);
        // Saved after place has found a free spot, as missile_think puts the missile back here.
        VectorCopy(e->v.origin, field(e, prog.home));
        set(field(e, prog.launch), uv(rng) * 3, uv(rng) * 3, uv(rng) / 4);
        VectorCopy(field(e, prog.launch), e->v.velocity);
        e->v.touch = fn("missile_touch");
        e->v.think = fn("missile_think");
    }
    for (int i = 0; i < 100; i++) {
        edict_t* e = spawn(MOVETYPE_NONE, SOLID_TRIGGER);
        box(e, 24, -24, 32);
        place(e, 24.5f);
        e->v.touch = fn("count_touch");
    }
    for (int i = 0; i < 100; i++) {
        edict_t* e = spawn(MOVETYPE_TOSS, SOLID_TRIGGER);
        e->v.flags = FLAG_ITEM;
        box(e, 8, 0, 16);
        place(e, 30);
        e->v.touch = fn("count_touch");
    }

    // settle, then measure
    std::vector<double> us;
    std::vector<long> traces;
    us.reserve(frames);
    traces.reserve(frames);
    // The 100 negative frames are 5 simulated seconds in which dropped items can land and thinks
    // get going.
    for (int f = -100; f < frames; f++) {
        for (int i = 0; i < kPlayers; i++) {
            // SV_ClientThink takes no arguments and works on these two globals, so both must be
            // set for each player.
            host_client = &clients[i];
            sv_player = clients[i].edict;
            // With a steady forward move, 3 degrees a frame makes a full circle in 120 frames, or
            // 6 s.
            sv_player->v.view_angles[1] += 3;
            SV_ClientThink();
        }
        // sv_move_count is a running total; the difference after the call is this frame's traces,
        // without those of SV_ClientThink.
        const long t0 = sv_move_count;
        const double a = Now();
        SV_Physics();
        const double b = Now();
        if (f >= 0) {
            us.push_back((b - a) * 1e6);
            traces.push_back(sv_move_count - t0);
        }
    }
    int live = 0;
    // num_edicts counts slots, freed ones included, so the entities in use are counted here, the
    // world among them.
    for (int i = 0; i < sv.num_edicts; i++)
        live += !EDICT_NUM(i)->free;
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    long trace_sum = 0;
    for (int i = 0; i < frames; i++)
        sum += us[i], trace_sum += traces[i];
    std::printf("map: %d leafs, %d clip nodes, %d inline models; %d entities in use, %d frames of %.2f s\n",
                sv.worldmodel->numleafs, sv.worldmodel->numclipnodes, sv.worldmodel->numsubmodels - 1, live, frames,
                host_frametime);
    std::printf("SV_Physics: mean %.1f us, median %.1f us, p95 %.1f us, max %.1f us\n", sum / frames,
                sorted[frames / 2], sorted[frames * 95 / 100], sorted.back());
    std::printf("traces per frame: mean %.1f, max %ld\n", double(trace_sum) / frames,
                *std::max_element(traces.begin(), traces.end()));

    return 0;
}
