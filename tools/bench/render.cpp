// Cost of the renderer's frame on the kit's maps without a display: the
// "timerefresh" turn (128 frames on the spot) at 320 x 240 and 640 x 480,
// best of a few runs. Prints the figures; not run by the tests.
//
//   bench_render [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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
    } views[] = {{"room", {0, 0, 64}}, {"large", {-1400, -1400, 48}}};
    const int sizes[2][2] = {{320, 240}, {640, 480}};
    kit::HeadlessRenderer r(kit::build_map_bytes(*kit::named_map("room")), 320, 240);
    for (const auto& v : views) {
        r.Map(kit::build_map_bytes(*kit::named_map(v.map)));
        for (const auto& size : sizes) {
            r.Screen(size[0], size[1]);
            double best = 1e30;
            for (int run = 0; run < runs; run++) {
                const double start = Now();
                VectorCopy(v.origin, r_refdef.vieworg);
                for (int i = 0; i < 128; i++) {
                    r_refdef.viewangles[1] = static_cast<float>(i * 2.8125);
                    VID_LockBuffer();
                    R_RenderView();
                    VID_UnlockBuffer();
                }
                best = std::min(best, Now() - start);
            }
            std::printf("%-6s %4dx%-4d  %8.3f us per frame  %10.0f fps\n", v.map, size[0], size[1], best / 128 * 1e6,
                        128 / best);
        }
    }
    return 0;
}
