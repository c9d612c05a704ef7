// Two processes over UDP on 127.0.0.1: the dedicated server program on the
// sample game, and a headless client (a fresh copy of this test program
// running the engine's start-up and frames) that connects, reaches the
// game, walks with "+forward" and disconnects.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/errors.h"
#include "host/host.h"
#include "support/e2e.h"
#include "support/fresh_game.h"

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

std::vector<std::string> Args()
{
    return {"-nosound", "-developer", "-ip", "127.0.0.1", "-port", getenv(kClientPort) ? getenv(kClientPort) : "27600"};
}

void Play(Probe& p)
{
    static const std::string server = std::string("127.0.0.1:") + (getenv(kServerPort) ? getenv(kServerPort) : "26000");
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
}

::testing::Environment* const fresh_client = support::AddFreshGame<Probe>({kProbeFd, Args, Play});

TEST(UdpGame, AClientOfTheDedicatedServerPlaysAndLeaves)
{
    START_SERVER(server, "+map demo1");
    std::string out;
    const Probe p = support::RunFreshGame<Probe>(
        "udp-client", "UdpGame.*", kProbeFd,
        {{kServerPort, std::to_string(server.port)}, {kClientPort, std::to_string(support::FreeLocalPort())}}, &out);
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
