// The real server and the real client in one process over the loopback
// driver: the sample level spawns, the client connects, answers every signon
// stage up to the game (4), and both end cleanly at "disconnect". Start-up runs once per process, so the
// game runs in a fresh copy of this program that reports what it saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "client/client.h"
#include "core/cmd.h"
#include "host/host.h"
#include "kit/sample.h"
#include "server/server.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

struct Probe {
    int started;            // Host_Init returned
    int server_active;      // the level runs
    int connected;          // cls.state once connected
    int signon;             // the stage reached
    int frames;             // frames run until then
    int maxclients;         // cl.maxclients
    int same_world;         // the client's map is the model the server runs
    char mapname[40];
    char levelname[40];
    int state_after;        // after "disconnect"
    int server_after;
    int connection_after;
};

constexpr const char* kProbeFd = "IRONWAKE_LOOPBACK_PROBE_FD";

// In the fresh copy: the game in the current directory; the probe goes down
// the pipe and the program ends before any test runs.
[[noreturn]] void GameInFreshProcess(int fd)
{
    if (freopen("out.txt", "w", stdout) == nullptr)
        _exit(2);
    static char args[][16] = {"ironwake", "-nosound", "-noudp", "-developer", "-ip", "127.0.0.1"};
    static char* argv[] = {args[0], args[1], args[2], args[3], args[4], args[5], nullptr};
    static char dot[2][2] = {".", "."};
    static hostparms_t parms;
    parms.basedir = dot[0];
    parms.userdir = dot[1];
    parms.argc = 6;
    parms.argv = argv;
    parms.memsize = 32 << 20;
    parms.membase = std::aligned_alloc(64, static_cast<size_t>(parms.memsize));
    host_parms = &parms;
    Probe p{};
    try {
        Host_Init();
        p.started = 1;
        Cbuf_AddText("map demo1\n");
        Host_Frame(0.05f);
        p.server_active = sv.active;
        if (cls.state != CONN_CONNECTED)
            CL_EstablishConnection("local");
        p.connected = cls.state == CONN_CONNECTED;
        for (int frame = 1; frame <= 200 && cls.signon < 4; frame++) {
            Host_Frame(0.05f);
            p.frames = frame;
        }
        p.signon = cls.signon;
        p.maxclients = cl.maxclients;
        p.same_world = cl.worldmodel && cl.worldmodel == sv.worldmodel;
        snprintf(p.mapname, sizeof(p.mapname), "%s", cl.mapname);
        snprintf(p.levelname, sizeof(p.levelname), "%s", cl.levelname);
        Host_Frame(0.05f);
        Cbuf_AddText("disconnect\n");
        Host_Frame(0.05f);
        p.state_after = cls.state;
        p.server_after = sv.active;
        p.connection_after = cls.connection != nullptr;
    } catch (const std::exception& e) {
        fprintf(stderr, "the game failed: %s\n", e.what());
    }
    fflush(stdout);
    if (write(fd, &p, sizeof(p)) != sizeof(p))
        _exit(3);
    _exit(0);
}

class FreshGame : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (const char* fd = getenv(kProbeFd))
            GameInFreshProcess(atoi(fd));
    }
};
::testing::Environment* const fresh_game = ::testing::AddGlobalTestEnvironment(new FreshGame);

Probe RunGame(std::string* out)
{
    const fs::path dir = fs::temp_directory_path() / ("ironwake-loopback-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    kit::write_sample(dir.string());
    return support::ProbeFreshCopy<Probe>(dir.string(), "Loopback.*", kProbeFd, {{"HOME", (dir / "home").string()}},
                                          out);
}

TEST(Loopback, TheClientReachesTheGameAndLeavesCleanly)
{
    std::string out;
    const Probe p = RunGame(&out);
    ASSERT_EQ(p.started, 1) << out;
    EXPECT_EQ(p.server_active, 1) << out;
    EXPECT_EQ(p.connected, 1) << out;
    EXPECT_EQ(p.signon, 4) << out;
    EXPECT_EQ(p.maxclients, 1);
    EXPECT_EQ(p.same_world, 1);
    EXPECT_STREQ(p.mapname, "demo1");
    EXPECT_NE(out.find("\nServer using protocol 19\n"), std::string::npos) << out;
    EXPECT_GT(p.frames, 0);
    for (int stage = 1; stage <= 4; stage++)
        EXPECT_NE(out.find("CL_SignonReply: " + std::to_string(stage) + "\n"), std::string::npos) << stage;
    EXPECT_EQ(p.state_after, CONN_DISCONNECTED);
    EXPECT_EQ(p.server_after, 0);
    EXPECT_EQ(p.connection_after, 0);
}

}  // namespace
