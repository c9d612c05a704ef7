// "timedemo" of the sample's intro demo: the sample built by the sample
// builder (which records the intro), then the demo timed a few passes in a
// fresh engine headless at 320 x 240 and again in a real window on an X
// display (the one in DISPLAY, else an Xvfb of the benchmark's own; skipped
// when neither exists). Prints frames per second (target: 2,000 headless)
// and the mean time per frame of the r_dspeeds phases.
//
//     bench_timedemo [passes]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "kit/intro.h"
#include "render/r_local.h"

#include "bench_host.h"

#ifdef IRONWAKE_HAVE_X11
#include "platform/own_xvfb.h"
#endif

namespace {

constexpr int kMaxPasses = 16;

// The r_dspeeds phases, as the engine prints them.
enum Phase { kTotal, kWorld, kBrushModels, kScan, kEntities, kViewModel, kParticles, kPhases };
constexpr const char* kPhaseNames[kPhases] = {"whole view", "world edges", "brush models", "edge scan",
                                              "entities", "view model", "particles"};

struct Result {
    int ok;
    int passes;
    int frames[kMaxPasses];
    double seconds[kMaxPasses];
    double phase_sum[kPhases];  // seconds over phase_frames frames
    int phase_frames;
    double dspeeds_fps;
};

// Plays the intro once as "timedemo" with the frame times of the real main
// loop; returns frames and seconds as the engine counts them.
void TimeOnce(int& frames, double& seconds, bool phases, Result& r)
{
    Cbuf_AddText((std::string("timedemo ") + kit::kIntroDemo + "\n").c_str());
    double last = bench::Now();
    auto frame = [&] {
        const double now = bench::Now();
        Host_Frame(static_cast<float>(now - last));
        last = now;
    };
    while (!cls.timedemo)  // the rate cap holds until the command runs
        frame();
    double seen = -1;
    do {
        frame();
        if (phases && cls.signon == 4 && dp_time2 != seen) {
            seen = dp_time2;
            r.phase_sum[kTotal] += dp_time2 - r_time1;
            r.phase_sum[kWorld] += rw_time2 - rw_time1;
            r.phase_sum[kBrushModels] += db_time2 - db_time1;
            r.phase_sum[kScan] += se_time2 - se_time1;
            r.phase_sum[kEntities] += de_time2 - de_time1;
            r.phase_sum[kViewModel] += dv_time2 - dv_time1;
            r.phase_sum[kParticles] += dp_time2 - dp_time1;
            r.phase_frames++;
        }
    } while (cls.timedemo);
    frames = host_framecount - cls.timedemo_startframe - 1;
    seconds = realtime - cls.timedemo_starttime;
}

[[noreturn]] void Child(const std::string& base, bool window, int passes, int fd)
{
    if (!std::freopen((base + (window ? "/out-window.txt" : "/out-headless.txt")).c_str(), "w", stdout))
        _exit(2);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!window)
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    static std::string dir;
    dir = base;
    static char args[][16] = {"ironwake", "-nosound", "-noudp", "-width", "320", "-height", "240", "-window"};
    static char* argv[] = {args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], nullptr};
    static hostparms_t parms;
    parms.basedir = dir.data();
    parms.userdir = dir.data();
    parms.argc = window ? 8 : 7;
    parms.argv = argv;
    parms.memsize = 32 << 20;
    parms.membase = std::aligned_alloc(64, static_cast<size_t>(parms.memsize));
    host_parms = &parms;
    static Result r{};
    try {
        Math_InitSineTable();  // as the program's entry does first of all
        Host_Init();
        cls.demo_index = -1;  // the start-up loop would restart the intro after each pass
        r.passes = std::min(passes, kMaxPasses);
        for (int i = 0; i < r.passes; i++)
            TimeOnce(r.frames[i], r.seconds[i], false, r);
        Cvar_Set("r_dspeeds", "1");
        Cvar_Set("r_wholeframe", "0");  // the whole view's time from its own start
        int frames;
        double seconds;
        TimeOnce(frames, seconds, true, r);
        r.dspeeds_fps = seconds > 0 ? frames / seconds : 0;
        r.ok = 1;
        Host_Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_timedemo: %s\n", e.what());
    }
    std::fflush(stdout);
    if (write(fd, &r, sizeof(r)) != sizeof(r))
        _exit(3);
    _exit(0);
}

Result Run(const std::string& base, bool window, int passes, const char* display)
{
    Result r{};
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (display)
            setenv("DISPLAY", display, 1);
        Child(base, window, passes, fds[1]);
    }
    close(fds[1]);
    size_t n = 0;
    auto* p = reinterpret_cast<char*>(&r);
    for (ssize_t got; n < sizeof(r) && (got = read(fds[0], p + n, sizeof(r) - n)) > 0;)
        n += static_cast<size_t>(got);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof(r))
        r = Result{};
    return r;
}

void Report(const char* title, const Result& r)
{
    if (!r.ok) {
        std::printf("%s: the engine failed (see its output in the scratch folder's out-*.txt)\n", title);
        return;
    }
    std::printf("%s:\n", title);
    double best = 0;
    for (int i = 0; i < r.passes; i++) {
        const double fps = r.seconds[i] > 0 ? r.frames[i] / r.seconds[i] : 0;
        best = std::max(best, fps);
        std::printf("  pass %d: %d frames %.3f s %.0f frames/s\n", i + 1, r.frames[i], r.seconds[i], fps);
    }
    std::printf("  best %.0f frames/s\n", best);
    std::printf("  r_dspeeds phases, mean per frame over %d frames (that pass %.0f frames/s with the printing):\n",
                r.phase_frames, r.dspeeds_fps);
    for (int ph = 0; ph < kPhases; ph++)
        std::printf("    %-13s %8.1f us\n", kPhaseNames[ph],
                    r.phase_frames ? r.phase_sum[ph] / r.phase_frames * 1e6 : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, kMaxPasses) : 5;
    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    const std::string base = dir.c_str();
    const std::string build = std::string("'") + IRONWAKE_MKSAMPLE + "' '" + base + "' >/dev/null";
    if (std::system(build.c_str()) != 0) {
        std::fprintf(stderr, "bench_timedemo: the sample builder failed\n");
        return 1;
    }
    Report("headless, 320x240", Run(base, false, passes, nullptr));

    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string where = "DISPLAY " + display;
#ifdef IRONWAKE_HAVE_X11
    std::optional<xvfb_test::OwnXvfb> xvfb;
    if (display.empty()) {
        xvfb.emplace();
        display = xvfb->display();
        where = "an Xvfb of its own, " + display;
    }
#endif
    if (display.empty()) {
        std::printf("window: skipped (no DISPLAY and no Xvfb to start)\n");
        return 0;
    }
    Report(("window 320x240 on " + where).c_str(), Run(base, true, passes, display.c_str()));
    return 0;
}
