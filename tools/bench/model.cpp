// Load time of the kit's large map, and the cost of the leaf and visibility
// queries on it. Prints the figures; not run by the tests.
//
//   bench_model [loads]

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "host/host.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/map_builder.h"
#include "models/model.h"
#include "render/render.h"

#include "bench_host.h"

using bench::Now;

// Builds the large map, loads it repeatedly from a scratch directory, then runs leaf and
// visibility queries on the last copy loaded. Each load starts from the same hunk mark, and the
// model of the final one stays in place for the queries. Query results are summed into a sink that
// is printed at the end, so the compiler cannot drop the timed calls.
int main(int argc, char** argv)
{
    const int loads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;

    double t0 = Now();
    kit::MapStats stats;
    std::vector<uint8_t> file = kit::serialize(kit::build_map(kit::map_large(), &stats));
    double built = Now() - t0;
    dir.Put("maps/large.bsp", file);

    bench::Engine engine(dir, "bench_model", 64);

    // Taken after the engine's own allocations, so freeing back to it drops a loaded map and keeps
    // the engine's memory.
    const int mark = Hunk_LowMark();
    std::vector<double> times;
    model_t* m = nullptr;
    for (int i = 0; i < loads; i++) {
        // Forgets the loaded model before its memory is released; otherwise the table would point
        // into freed hunk space.
        Mod_ClearAll();
        Hunk_FreeToLowMark(mark);
        double a = Now();
        m = Mod_ForName("maps/large.bsp", 1);
        times.push_back(Now() - a);
    }
    std::sort(times.begin(), times.end());

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> ux(m->mins[0], m->maxs[0]), uy(m->mins[1], m->maxs[1]),
        uz(m->mins[2], m->maxs[2]);
    constexpr int kPoints = 4096, kRounds = 500;
    std::vector<float> pts(3 * kPoints);
    for (int i = 0; i < kPoints; i++)
        pts[3 * i] = ux(rng), pts[3 * i + 1] = uy(rng), pts[3 * i + 2] = uz(rng);
    uintptr_t sink = 0;
    double a = Now();
    for (int r = 0; r < kRounds; r++)
        for (int i = 0; i < kPoints; i++)
            sink += reinterpret_cast<uintptr_t>(Mod_PointInLeaf(&pts[3 * i], m));
    // 500 rounds of 4096 points make 2,048,000 calls; the seconds per call are scaled to
    // nanoseconds.
    double leafns = (Now() - a) / (double(kRounds) * kPoints) * 1e9;
    // nodes passed on the way down, the work each call does
    long steps = 0;
    // An untimed walk that counts depth. A negative contents marks a leaf and ends it; a point
    // exactly on a plane goes to child 1, like one behind it.
    for (int i = 0; i < kPoints; i++) {
        const node_t* n = m->nodes;
        const float* p = &pts[3 * i];
        while (n->contents >= 0) {
            const plane_t* pl = n->plane;
            n = n->children[p[0] * pl->normal[0] + p[1] * pl->normal[1] + p[2] * pl->normal[2] - pl->dist > 0 ? 0 : 1];
            steps++;
        }
    }

    int pvscalls = 0;
    a = Now();
    // The limit is tested only between full passes over the leafs, so the count can end above a
    // million; the division uses the real count.
    while (pvscalls < 1000000)
        for (int i = 1; i <= m->numleafs; i++, pvscalls++)
            sink += Mod_LeafPVS(&m->leafs[i], m)[i >> 4];
    double pvsus = (Now() - a) / pvscalls * 1e6;

    std::printf("map: %zu bytes, %d faces, %d leafs (%d visible), %d nodes, %d clip nodes (built in %.2f s)\n",
                file.size(), m->numsurfaces, int(stats.leaf_bounds.size()) + 1, m->numleafs, m->numnodes,
                m->numclipnodes, built);
    // times is sorted, so its front is the fastest load.
    std::printf("load: best %.2f ms, median %.2f ms over %d loads\n", times.front() * 1e3,
                times[times.size() / 2] * 1e3, loads);
    std::printf("Mod_PointInLeaf: %.1f ns per call (%.1f nodes deep on average)\n", leafns,
                double(steps) / kPoints);
    std::printf("Mod_LeafPVS: %.3f us per call (row of %d bytes)\n", pvsus, (m->numleafs + 7) / 8);
    std::printf("(%u)\n", unsigned(sink & 1));

    return 0;
}
