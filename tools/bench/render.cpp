// Cost of the renderer's frame on the kit's maps without a display: the
// "timerefresh" turn (128 frames on the spot) at 320 x 240 and 640 x 480,
// best of a few runs, on the room and three views of the large map, with the
// surface-cache hit rate of the turn (1 - surfaces built / surfaces drawn);
// then the cycles per pixel of the textured span drawer over a synthetic
// plane; then 128 frames of the room at 320 x 240 with a full pool of 7,000
// particles in view (drawn, and drawn plus moved); and a room with 20 alias
// models (near, far and across the view's edges). Prints the figures; not run
// by the tests.
//
//   bench_render [runs] [world|room|large|spans|particles|models [width]]
//
// A section name (and a screen width) runs that part alone, for an
// instruction-count profiler, whose figures repeat on a loaded machine where
// times do not.
#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <x86intrin.h>

#include "client/client.h"
#include "kit/alias.h"
#include "kit/map_builder.h"
#include "kit/render_kit.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A ball of rings x segments quads (about the triangle count of a monster),
// its skin a gradient, front sides out.
kit::AliasModel Ball(int rings, int segments)
{
    kit::AliasModel m;
    m.skinwidth = 64;
    m.skinheight = 64;
    std::vector<uint8_t> skin(64 * 64);
    for (int i = 0; i < 64 * 64; i++)
        skin[static_cast<size_t>(i)] = static_cast<uint8_t>(16 + (i % 64) / 4 + 16 * ((i / 64) / 8));
    m.skins.push_back({0, {}, {}, {skin}});
    kit::AliasFrame f;
    f.name = "ball";
    std::vector<std::array<double, 3>> pos;
    for (int r = 0; r <= rings; r++)
        for (int g = 0; g <= segments; g++) {
            const double th = M_PI * r / rings, ph = 2 * M_PI * g / segments;
            const std::array<double, 3> p = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
            pos.push_back(p);
            f.verts.push_back({static_cast<uint8_t>(127.5 + 127 * p[0]), static_cast<uint8_t>(127.5 + 127 * p[1]),
                               static_cast<uint8_t>(127.5 + 127 * p[2]), 0});
            m.stverts.push_back({0, g * 63 / segments, r * 63 / rings});
        }
    auto tri = [&](int a, int b, int c) {
        // front sides are wound so that (b - a) x (c - a) points inwards
        const auto& pa = pos[static_cast<size_t>(a)];
        const auto& pb = pos[static_cast<size_t>(b)];
        const auto& pc = pos[static_cast<size_t>(c)];
        const double e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        if (n[0] * pa[0] + n[1] * pa[1] + n[2] * pa[2] > 0)
            std::swap(b, c);
        kit::AliasTri t;
        t.vert[0] = a, t.vert[1] = b, t.vert[2] = c;
        m.tris.push_back(t);
    };
    for (int r = 0; r < rings; r++)
        for (int g = 0; g < segments; g++) {
            const int a = r * (segments + 1) + g, b = a + 1, c = a + segments + 1, d = c + 1;
            if (r > 0)
                tri(a, b, d);
            if (r < rings - 1)
                tri(a, d, c);
        }
    f.bboxmin = {0, 0, 0, 0};
    f.bboxmax = {255, 255, 255, 0};
    kit::AliasFrameEntry e;
    e.frames.push_back(f);
    m.frames.push_back(e);
    m.scale[0] = m.scale[1] = m.scale[2] = 24.0f / 127;
    m.scale_origin[0] = m.scale_origin[1] = m.scale_origin[2] = -24;
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* only = argc > 2 ? argv[2] : nullptr;
    auto wanted = [only](const char* section) { return !only || std::strcmp(only, section) == 0; };
    const int only_width = argc > 3 ? std::atoi(argv[3]) : 0;
    auto wanted_size = [only_width](const int* size) { return !only_width || size[0] == only_width; };
    const struct {
        const char* map;
        float origin[3];
    } views[] = {{"room", {0, 0, 64}},
                 {"large", {-1400, -1400, 48}},
                 {"large", {-1000, -1400, 48}},
                 {"large", {-1400, -1000, 100}}};
    const int sizes[2][2] = {{320, 240}, {640, 480}};
    kit::HeadlessRenderer r(kit::build_map_bytes(*kit::named_map("room")), 320, 240);
    for (const auto& v : views) {
        if (!wanted("world") && !wanted(v.map))
            continue;
        r.Map(kit::build_map_bytes(*kit::named_map(v.map)));
        for (const auto& size : sizes) {
            if (!wanted_size(size))
                continue;
            r.Screen(size[0], size[1]);
            double best = 1e30;
            long built = 0, drawn = 0;
            for (int run = 0; run < runs; run++) {
                const double start = Now();
                VectorCopy(v.origin, r_refdef.vieworg);
                for (int i = 0; i < 128; i++) {
                    r_refdef.viewangles[1] = static_cast<float>(i * 2.8125);
                    VID_LockBuffer();
                    R_RenderView();
                    VID_UnlockBuffer();
                    built += c_surf;
                    drawn += r_drawnpolycount;
                    c_surf = 0;
                }
                best = std::min(best, Now() - start);
            }
            std::printf("%-6s (%5.0f,%5.0f,%4.0f) %4dx%-4d  %8.3f us per frame  %10.0f fps  cache hits %5.1f%%\n",
                        v.map, v.origin[0], v.origin[1], v.origin[2], size[0], size[1], best / 128 * 1e6, 128 / best,
                        drawn ? 100.0 * (1.0 - static_cast<double>(built) / static_cast<double>(drawn)) : 0.0);
        }
    }

    if (wanted("spans")) {
        // The textured span drawer over a floor-like plane filling 320 x 240.
        r.Screen(320, 240);
        std::vector<uint8_t> texture(256 * 256);
        for (size_t i = 0; i < texture.size(); i++)
            texture[i] = static_cast<uint8_t>(i * 7);
        std::vector<span_t> spans(240);
        for (int v = 0; v < 240; v++)
            spans[static_cast<size_t>(v)] = {0, v, 320, v + 1 < 240 ? &spans[static_cast<size_t>(v) + 1] : nullptr};
        d_viewbuffer = vid.buffer;
        screenwidth = static_cast<int>(vid.rowbytes);
        cacheblock = texture.data();
        cachewidth = 256;
        d_ziorigin = 0.01f, d_zistepu = 0.000001f, d_zistepv = 0.00004f;
        d_sdivzorigin = 0.1f, d_sdivzstepu = 0.004f, d_sdivzstepv = 0.0001f;
        d_tdivzorigin = 0.05f, d_tdivzstepu = 0.0f, d_tdivzstepv = 0.003f;
        sadjust = tadjust = 0;
        bbextents = bbextentt = (256 << 16) - 1;
        double cycles = 1e30;
        for (int run = 0; run < runs * 20; run++) {
            const unsigned long long start = __rdtsc();
            D_DrawSpans8(spans.data());
            cycles = std::min(cycles, static_cast<double>(__rdtsc() - start));
        }
        std::printf("D_DrawSpans8  %6.2f reference cycles per pixel (320x240 plane)\n", cycles / (320.0 * 240.0));
    }
    if (wanted("particles")) {
        // The particle pool full, spread through the room in front of the eye.
        r.Map(kit::build_map_bytes(*kit::named_map("room")));
        r.Screen(320, 240);
        cls.state = CONN_CONNECTED;
        cl.time = cl.oldtime = 1;
        R_SeedRandom(1);
        R_ClearParticles();
        int count = 0;
        while (particle_t* p = R_AllocParticle()) {
            p->origin[0] = static_cast<float>(R_Random() % 400 - 100);
            p->origin[1] = static_cast<float>(R_Random() % 400 - 200);
            p->origin[2] = static_cast<float>(R_Random() % 180 + 6);
            p->velocity[0] = p->velocity[1] = 0;
            p->velocity[2] = static_cast<float>(R_Random() % 40 - 20);
            p->color = static_cast<float>(R_Random() % 512);
            p->type = static_cast<uint8_t>(R_Random() & 1 ? PARTICLE_DRIFT : PARTICLE_GRAVITY);
            p->die_time = 1e6f;
            count++;
        }
        for (int moving = 0; moving < 2; moving++) {
            double best = 1e30;
            for (int run = 0; run < runs; run++) {
                const float eye[3] = {-200, 0, 96};
                VectorCopy(eye, r_refdef.vieworg);
                VectorClear(r_refdef.viewangles);
                const double start = Now();
                for (int i = 0; i < 128; i++) {
                    if (moving) {
                        cl.oldtime = cl.time;
                        cl.time += 0.001;
                        R_UpdateParticles();
                    }
                    VID_LockBuffer();
                    R_RenderView();
                    VID_UnlockBuffer();
                }
                best = std::min(best, Now() - start);
            }
            std::printf("room   320x240 + %d particles%s  %8.3f us per frame  %10.0f fps\n", count,
                        moving ? ", moved" : "       ", best / 128 * 1e6, 128 / best);
        }
    }
    if (wanted("models")) {
        // 20 balls of 224 triangles in the room: a block in front, far ones
        // drawn by subdivision, and some across the view's edges.
        r.Map(kit::build_map_bytes(*kit::named_map("room")));
        model_t* ball = r.Model("progs/ball.mdl", Ball(8, 16).build());
        static entity_t ents[20];
        for (int i = 0; i < 20; i++) {
            entity_t& e = ents[i];
            e = entity_t{};
            e.model = ball;
            e.colormap = vid.colormap;
            const int row = i / 5, col = i % 5;
            e.origin[0] = static_cast<float>(-120 + row * 90);
            e.origin[1] = static_cast<float>((col - 2) * (60 + row * 30));
            e.origin[2] = static_cast<float>(24 + (i % 3) * 20);
            cl_visedicts[i] = &e;
        }
        const float eye[3] = {-240, 0, 56};
        for (const auto& size : sizes) {
            if (!wanted_size(size))
                continue;
            for (const int count : {0, 20}) {
                cl_numvisedicts = count;
                r.Screen(size[0], size[1]);
                double best = 1e30;
                int drawn = 0;
                for (int run = 0; run < runs; run++) {
                    const double start = Now();
                    VectorCopy(eye, r_refdef.vieworg);
                    drawn = 0;
                    for (int i = 0; i < 128; i++) {
                        r_refdef.viewangles[1] = static_cast<float>((i % 16) - 8);
                        for (entity_t& e : ents)
                            e.angles[1] = static_cast<float>(i * 5);
                        VID_LockBuffer();
                        R_RenderView();
                        VID_UnlockBuffer();
                        drawn += r_amodels_drawn;
                    }
                    best = std::min(best, Now() - start);
                }
                std::printf("%-6s %4dx%-4d  %8.3f us per frame  %10.0f fps  (%d alias models, %d drawn a frame)\n",
                            "models", size[0], size[1], best / 128 * 1e6, 128 / best, count, drawn / 128);
            }
        }
    }
    cl_numvisedicts = 0;
    return 0;
}
