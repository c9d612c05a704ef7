// A whole game in a fresh copy of the test program: start-up (Host_Init)
// runs once per process, so a test that needs the real program start writes
// the sample game into a scratch directory and runs itself again there; the
// copy starts the engine as the program's entry does, plays, and sends a
// report record back down a pipe.
//
//   std::vector<std::string> Args() { return {"-nosound", "-noudp"}; }
//   void Play(Probe& p) { Cbuf_AddText("map demo1\n"); support::Frames(3); p.x = ...; }
//   ::testing::Environment* const fresh = support::AddFreshGame<Probe>({"MY_PROBE_FD", Args, Play});
//
//   TEST(My, Game) { std::string out; const Probe p = support::RunFreshGame<Probe>("my", "My.*", "MY_PROBE_FD", {}, &out); }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace support {

template <typename Report>
struct FreshGame {
    const char* fd_var;  // where the copy finds its pipe; unset in the test run itself
    // The command line after "ironwake", worked out in the copy (it may read
    // the variables the test set); anything Host_Init needs set up goes here too.
    std::vector<std::string> (*args)();
    void (*play)(Report&);  // after Host_Init; a recoverable error ends the play
    int memsize = 32 << 20;
};

// In the copy: standard output into "out.txt" of the current directory,
// host_parms with "." as base and user directory and {"ironwake", args...},
// isDedicated set when "-dedicated" is among them, Math_InitSineTable and
// Host_Init, then play; then size bytes at report go
// down the pipe fd and the process ends. An exception ends the play early,
// with its text on standard error.
[[noreturn]] void PlayInThisProcess(int fd, const std::vector<std::string>& args, int memsize,
                                    const std::function<void()>& play, const void* report, size_t size);

// Host frames of dt seconds each.
void Frames(int n, float dt = 0.05f);

template <typename Report>
class FreshGameEnvironment : public ::testing::Environment {
public:
    explicit FreshGameEnvironment(FreshGame<Report> game) : game_(game) {}
    void SetUp() override
    {
        const char* fd = std::getenv(game_.fd_var);
        if (!fd)
            return;
        static Report report{};
        PlayInThisProcess(std::atoi(fd), game_.args(), game_.memsize, [this] { game_.play(report); }, &report,
                          sizeof(report));
    }

private:
    FreshGame<Report> game_;
};

// Registers the game: in the copy, the environment's set-up plays it and
// ends the process before any test runs.
template <typename Report>
::testing::Environment* AddFreshGame(FreshGame<Report> game)
{
    return ::testing::AddGlobalTestEnvironment(new FreshGameEnvironment<Report>(game));
}

// A new scratch directory (named after name and this process) holding the
// sample game and a "home" directory for HOME.
std::string SampleGameDir(const std::string& name);

// In the test: the sample game in SampleGameDir(name), the copy run there
// with the tests of filter and the variables of env (HOME at the scratch
// home), its report back (all zero when it sent less); printed receives what
// it printed. The directory is removed afterwards.
template <typename Report>
Report RunFreshGame(const std::string& name, const std::string& filter, const char* fd_var,
                    std::vector<std::pair<std::string, std::string>> env, std::string* printed)
{
    const std::string dir = SampleGameDir(name);
    env.insert(env.begin(), {"HOME", dir + "/home"});
    return ProbeFreshCopy<Report>(dir, filter, fd_var, env, printed);
}

}  // namespace support
