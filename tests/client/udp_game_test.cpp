// Two processes over UDP on 127.0.0.1: the dedicated server program on the
// sample game, and a headless client (a fresh copy of this test program
// running the engine's start-up and frames) that connects, reaches the
// game, walks with "+forward" and disconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "kit/sample.h"
#include "support/e2e.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

struct Probe {
    int started;
    int connected;
    int signon;
    int moves_sent;     // move packets the client built while in the game
    float start[3];     // the player's origin as the client first had it
    float walked[3];    // and after walking
    int state_after;    // after "disconnect"
    int connection_after;
};

constexpr const char* kProbeFd = "IRONWAKE_UDP_GAME_PROBE_FD";
constexpr const char* kServerPort = "IRONWAKE_UDP_GAME_SERVER";
constexpr const char* kClientPort = "IRONWAKE_UDP_GAME_CLIENT";

// Frames at about 20 a second of real time, for the link's own timers.
void RunFrames(int n)
{
    for (int i = 0; i < n; i++) {
        Host_Frame(0.05f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

[[noreturn]] void ClientInFreshProcess(int fd)
{
    if (freopen("out.txt", "w", stdout) == nullptr)
        _exit(2);
    static std::string port = getenv(kClientPort) ? getenv(kClientPort) : "27600";
    static std::string server = std::string("127.0.0.1:") + (getenv(kServerPort) ? getenv(kServerPort) : "26000");
    static char args[][24] = {"ironwake", "-nosound", "-developer", "-ip", "127.0.0.1", "-port", ""};
    snprintf(args[6], sizeof(args[6]), "%s", port.c_str());
    static char* argv[] = {args[0], args[1], args[2], args[3], args[4], args[5], args[6], nullptr};
    static char dot[2][2] = {".", "."};
    static hostparms_t parms;
    parms.basedir = dot[0];
    parms.userdir = dot[1];
    parms.argc = 7;
    parms.argv = argv;
    parms.memsize = 32 << 20;
    parms.membase = std::aligned_alloc(64, static_cast<size_t>(parms.memsize));
    host_parms = &parms;
    Probe p{};
    try {
        Math_InitSineTable();
        Host_Init();
        p.started = 1;
        // The server may still be starting: a refused or unanswered connect is tried again.
        for (int attempt = 0; attempt < 10 && cls.state != CONN_CONNECTED; attempt++) {
            try {
                CL_EstablishConnection(server.c_str());
            } catch (const HostError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        p.connected = cls.state == CONN_CONNECTED;
        for (int frame = 0; frame < 400 && cls.signon < 4 && cls.state == CONN_CONNECTED; frame++)
            RunFrames(1);
        p.signon = cls.signon;
        RunFrames(10);
        const int moves_before = cl.move_count;
        const entity_t& me = cl_entities[cl.viewentity];
        memcpy(p.start, me.msg_origins[0], sizeof(p.start));
        Cbuf_AddText("+forward\n");
        RunFrames(20);
        Cbuf_AddText("-forward\n");
        RunFrames(5);
        memcpy(p.walked, me.msg_origins[0], sizeof(p.walked));
        p.moves_sent = cl.move_count - moves_before;
        Cbuf_AddText("disconnect\n");
        RunFrames(1);
        p.state_after = cls.state;
        p.connection_after = cls.connection != nullptr;
    } catch (const std::exception& e) {
        fprintf(stderr, "the client failed: %s\n", e.what());
    }
    fflush(stdout);
    if (write(fd, &p, sizeof(p)) != sizeof(p))
        _exit(3);
    _exit(0);
}

class FreshClient : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (const char* fd = getenv(kProbeFd))
            ClientInFreshProcess(atoi(fd));
    }
};
::testing::Environment* const fresh_client = ::testing::AddGlobalTestEnvironment(new FreshClient);

TEST(UdpGame, AClientOfTheDedicatedServerPlaysAndLeaves)
{
    START_SERVER(server, "+map demo1");
    const fs::path dir = fs::temp_directory_path() / ("ironwake-udp-client-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    kit::write_sample(dir.string());
    std::string out;
    const Probe p = support::ProbeFreshCopy<Probe>(
        dir.string(), "UdpGame.*", kProbeFd,
        {{"HOME", (dir / "home").string()},
         {kServerPort, std::to_string(server.port)},
         {kClientPort, std::to_string(support::FreeLocalPort())}},
        &out);
    server.Input("quit\n");
    const e2e::RunResult r = server.Wait(20);

    ASSERT_EQ(p.started, 1) << out;
    ASSERT_EQ(p.connected, 1) << out;
    EXPECT_EQ(p.signon, 4) << out;
    for (int stage = 1; stage <= 4; stage++)
        EXPECT_NE(out.find("CL_SignonReply: " + std::to_string(stage) + "\n"), std::string::npos) << stage;
    EXPECT_GE(p.moves_sent, 20);
    // The server moved the player as the moves asked, and told the client.
    EXPECT_GT(std::hypot(p.walked[0] - p.start[0], p.walked[1] - p.start[1]), 16)
        << p.start[0] << " " << p.start[1] << " -> " << p.walked[0] << " " << p.walked[1];
    EXPECT_EQ(p.state_after, CONN_DISCONNECTED);
    EXPECT_EQ(p.connection_after, 0);

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("entered the game"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Client player removed"), std::string::npos) << r.out;
}

}  // namespace
