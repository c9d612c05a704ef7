// Cost of the sound mixer: 16 looping sounds (8 entity sounds, 8 static
// sounds; half 8-bit, half 16-bit) placed around the listener and mixed
// into a 22050 Hz 16-bit stereo ring buffer for 10 s of output, one host
// frame (1/72 s) at a time through S_Update. Target: at least 500 times
// real time. Prints the figures; not run by the tests.
//
//   bench_mixer [seconds]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/pak.h"
#include "kit/wav.h"
#include "sound/snd_local.h"

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A ring buffer whose play position follows the simulated clock.
constexpr int kRingSamples = 16384;
std::vector<uint8_t> ring(kRingSamples * 2);
int play_frame;

int RingInit()
{
    sn = {2, kRingSamples, 1, 0, 16, 22050, ring.data()};
    shm = &sn;
    return 1;
}
int RingPos() { return (play_frame * 2) & (kRingSamples - 1); }
void RingSubmit() {}
void RingShutdown() {}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;

    char tmpl[] = "/tmp/ironwake-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = tmpl;
    std::filesystem::create_directories(base + "/rira1");
    kit::PakWriter pak;
    for (int i = 0; i < 16; i++) {
        const int rate = i % 2 ? 11025 : 22050;
        std::vector<int16_t> s = kit::tone(rate, 200.0 + 50 * i, 1.5 + 0.1 * i, 12000);
        kit::WavFile w = i % 4 < 2 ? kit::wav_pcm8(rate, kit::to_8bit(s)) : kit::wav_pcm16(rate, s);
        w.loopstart = 0;
        pak.add("sound/b" + std::to_string(i) + ".wav", w.build());
    }
    pak.write(base + "/rira1/pak0.pak");

    std::vector<uint8_t> block(64 << 20);
    const char* args[] = {"bench_mixer", "-noriftways", nullptr};
    hostparms_t parms{};
    parms.basedir = parms.userdir = const_cast<char*>(base.c_str());
    parms.argc = 2;
    parms.argv = const_cast<char**>(args);
    parms.membase = block.data();
    parms.memsize = static_cast<int>(block.size());
    host_parms = &parms;
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    FS_Init();
    S_Init();
    SNDDMA_Init = RingInit;
    SNDDMA_GetDMAPos = RingPos;
    SNDDMA_Submit = RingSubmit;
    SNDDMA_Shutdown = RingShutdown;
    S_Startup();
    S_StopAllSounds(1);
    cl.viewentity = 1;

    for (int i = 0; i < 16; i++) {
        sfx_t* sfx = S_PrecacheSound(("b" + std::to_string(i) + ".wav").c_str());
        const float origin[3] = {static_cast<float>(40 * (i % 5) - 80), static_cast<float>(30 * i - 200), 20};
        if (i < 8)
            S_StartSound(2 + i, 1, sfx, origin, 0.8f, 0.5f);
        else
            S_StaticSound(sfx, origin, 200, 32);
    }
    const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    // Every sound has a loop start, so the entity sounds keep playing too.

    const int total = static_cast<int>(seconds * 22050);
    const double frame_time = 1.0 / 72;
    double clock = 0;
    int updates = 0;
    const double t0 = Now();
    while (paintedtime < total) {
        clock += frame_time;
        play_frame = static_cast<int>(clock * 22050);
        S_Update(vec3_origin, forward, right, up);
        updates++;
    }
    const double elapsed = Now() - t0;

    int audible = 0;
    for (int i = 0; i < total_channels; i++)
        if (snd_channels[i].sfx && (snd_channels[i].leftvol || snd_channels[i].rightvol))
            audible++;
    std::printf("mixer: %d channels (%d audible at the end), %.1f s of 22050 Hz stereo in %d updates\n", 16, audible,
                paintedtime / 22050.0, updates);
    std::printf("mixer: %.3f s, %.0f x real time (target 500 x)\n", elapsed, (paintedtime / 22050.0) / elapsed);
    std::filesystem::remove_all(base);
    return 0;
}
