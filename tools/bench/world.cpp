// Cost of traces and links on the kit's large map: a point trace through the
// world, a player-sized box trace among 200 linked entities, and a link.
// Prints the figures; not run by the tests.
//
//   bench_world [rounds]

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/map_builder.h"
#include "kit/progs_asm.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"

#include "bench_host.h"

namespace {

using bench::Now;

struct Segment {
    vec3_t start, end;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    dir.Put("maps/large.bsp", kit::build_map_bytes(kit::map_large()));
    kit::ProgsBuilder b;
    kit::Func f = b.Function("main");
    b.Begin(f);
    b.End();
    dir.Put("progs.dat", b.Bytes());

    bench::Engine engine(dir, "bench_world", 96);
    PR_LoadProgs("large");
    bench::StartLevel("maps/large.bsp");

    const model_t* w = sv.worldmodel;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> ux(w->mins[0] + 32, w->maxs[0] - 32), uy(w->mins[1] + 32, w->maxs[1] - 32),
        uz(8, 184), ud(-128, 128);
    constexpr int kSegments = 4096;
    std::vector<Segment> segs(kSegments);
    // segments start in open space: a trace from inside a wall ends at once
    auto open_point = [&](float* p, float z) {
        do {
            p[0] = ux(rng), p[1] = uy(rng), p[2] = z < 0 ? uz(rng) : z;
        } while (SV_PointContents(p) != CONTENTS_EMPTY);
    };
    for (Segment& s : segs) {
        open_point(s.start, -1);
        s.end[0] = s.start[0] + ud(rng), s.end[1] = s.start[1] + ud(rng), s.end[2] = s.start[2] + ud(rng) / 4;
    }
    const vec3_t point = {0, 0, 0}, pmins = {-16, -16, -24}, pmaxs = {16, 16, 32};

    auto time_traces = [&](const float* mins, const float* maxs) {
        float sink = 0;
        double a = Now();
        for (int r = 0; r < rounds; r++)
            for (const Segment& s : segs)
                sink += SV_Move(s.start, mins, maxs, s.end, MOVE_NORMAL, nullptr).fraction;
        double ns = (Now() - a) / (double(rounds) * kSegments) * 1e9;
        return std::make_pair(ns, sink);
    };

    auto [point_world, s1] = time_traces(point, point);
    auto [box_world, s2] = time_traces(pmins, pmaxs);

    // 200 monsters and triggers of player size spread over the open level
    std::vector<edict_t*> ents;
    for (int i = 0; i < 200; i++) {
        edict_t* e = EDICT_NUM(sv.num_edicts++);
        e->free = 0;
        open_point(e->v.origin, 24);
        VectorCopy(pmins, e->v.mins);
        VectorCopy(pmaxs, e->v.maxs);
        VectorSubtract(pmaxs, pmins, e->v.size);
        e->v.solid = i % 4 ? SOLID_BOX : SOLID_TRIGGER;
        e->v.flags = i % 2 ? FLAG_MONSTER : 0;
        e->v.modelindex = 2;
        SV_LinkEdict(e, 0);
        ents.push_back(e);
    }
    auto [point_ents, s3] = time_traces(point, point);
    auto [box_ents, s4] = time_traces(pmins, pmaxs);

    // relinking an entity at a new place, with its touched leaves
    std::vector<float> moves(3 * kSegments);
    for (float& v : moves)
        v = ud(rng) / 8;
    double a = Now();
    long links = 0;
    for (int r = 0; r < rounds; r++)
        for (int i = 0; i < kSegments; i++, links++) {
            // every other round walks the same steps back, so entities stay near their places
            edict_t* e = ents[i % ents.size()];
            float sign = r & 1 ? -1.0f : 1.0f;
            e->v.origin[0] += sign * moves[3 * i];
            e->v.origin[1] += sign * moves[3 * i + 1];
            SV_LinkEdict(e, 0);
        }
    double link_ns = (Now() - a) / links * 1e9;
    int leaves = 0;
    for (edict_t* e : ents)
        leaves += e->num_leafs;

    std::printf("map: %d leafs, %d nodes, %d clip nodes; %d segments up to 128 units, %d rounds\n", w->numleafs,
                w->numnodes, w->numclipnodes, kSegments, rounds);
    std::printf("point trace, world only:        %7.1f ns\n", point_world);
    std::printf("player box trace, world only:   %7.1f ns\n", box_world);
    std::printf("point trace, 200 entities:      %7.1f ns\n", point_ents);
    std::printf("player box trace, 200 entities: %7.1f ns\n", box_ents);
    std::printf("link (player box, leaves):      %7.1f ns (%.1f leaves each)\n", link_ns,
                double(leaves) / ents.size());
    std::printf("(%g)\n", double(s1 + s2 + s3 + s4));

    return 0;
}
