/*
 * Runs the game host inside the current process and sends a result back as raw bytes over a
 * descriptor. The run takes over stdout and ends in _exit, so control does not return to the
 * caller. The other helpers step the host by a fixed time and build a sample game directory on
 * disk.
 */
#include "support/fresh_game.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <unistd.h>

#include "core/host_state.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "kit/sample.h"

namespace support {

void PlayInThisProcess(int fd, const std::vector<std::string>& args, int memsize, const std::function<void()>& play,
                       const void* report, size_t size)
{
    if (std::freopen("out.txt", "w", stdout) == nullptr)
        _exit(2);
    static std::vector<std::string> strings;
    strings = {"ironwake"};
    strings.insert(strings.end(), args.begin(), args.end());
    static std::vector<char*> argv;
    // These pointers aim into strings, which must be complete by now: a later insertion could
    // reallocate and leave them dangling.
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    static char dot[2][2] = {".", "."};
    static hostparms_t parms;
    parms.basedir = dot[0];
    parms.userdir = dot[1];
    parms.argc = static_cast<int>(strings.size());
    parms.argv = argv.data();
    parms.memsize = memsize;
    parms.membase = std::aligned_alloc(64, static_cast<size_t>(memsize));
    host_parms = &parms;
    isDedicated = std::find(args.begin(), args.end(), "-dedicated") != args.end();  // as the entry sets it
    try {
        Math_InitSineTable();  // as the program's entry does first of all
        Host_Init();
        play();
    } catch (const std::exception& e) {
        // A throw still falls through to the report, sent as it stands with exit status 0.
        std::fprintf(stderr, "the game failed: %s\n", e.what());
    }
    // _exit skips stdio's flush, so buffered out.txt text would be lost without this.
    std::fflush(stdout);
    if (write(fd, report, size) != static_cast<ssize_t>(size))
        _exit(3);
    _exit(0);
}

void Frames(int n, float dt)
{
    for (int i = 0; i < n; i++)
        Host_Frame(dt);
}

std::string SampleGameDir(const std::string& name)
{
    // The pid keeps parallel processes apart; repeating a name within one process yields the same
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ironwake-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "home");
    kit::write_sample(dir.string());
    return dir.string();
}

}  // namespace support
