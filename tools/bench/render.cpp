// Cost of the renderer's frame on the kit's maps without a display: the
// "timerefresh" turn (128 frames on the spot) at 320 x 240 and 640 x 480,
// best of a few runs, on the room and three views of the large map, with the
// surface-cache hit rate of the turn (1 - surfaces built / surfaces drawn);
// then the cycles per pixel of the textured span drawer over a synthetic
// plane; then 128 frames of the room at 320 x 240 with a full pool of 7,000
// particles in view (drawn, and drawn plus moved). Prints the figures; not
// run by the tests.
//
//   bench_render [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <x86intrin.h>

#include "client/client.h"
#include "kit/map_builder.h"
#include "kit/render_kit.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
        r.Map(kit::build_map_bytes(*kit::named_map(v.map)));
        for (const auto& size : sizes) {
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
    return 0;
}
