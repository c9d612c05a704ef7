// The real server and the real client in one process over the loopback
// driver: the sample level spawns, the client connects, answers every signon
// stage up to the game (4), and both end cleanly at "disconnect". Start-up runs once per process, so the
// game runs in a fresh copy of this program that reports what it saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "server/server.h"
#include "support/fresh_game.h"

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

std::vector<std::string> Args() { return {"-nosound", "-noudp", "-developer", "-ip", "127.0.0.1"}; }

void Play(Probe& p)
{
    p.started = 1;
    Cbuf_AddText("map demo1\n");
    support::Frames(1);
    p.server_active = sv.active;
    if (cls.state != CONN_CONNECTED)
        CL_EstablishConnection("local");
    p.connected = cls.state == CONN_CONNECTED;
    for (int frame = 1; frame <= 200 && cls.signon < 4; frame++) {
        support::Frames(1);
        p.frames = frame;
    }
    p.signon = cls.signon;
    p.maxclients = cl.maxclients;
    p.same_world = cl.worldmodel && cl.worldmodel == sv.worldmodel;
    snprintf(p.mapname, sizeof(p.mapname), "%s", cl.mapname);
    snprintf(p.levelname, sizeof(p.levelname), "%s", cl.levelname);
    support::Frames(1);
    Cbuf_AddText("disconnect\n");
    support::Frames(1);
    p.state_after = cls.state;
    p.server_after = sv.active;
    p.connection_after = cls.connection != nullptr;
}

::testing::Environment* const fresh_game = support::AddFreshGame<Probe>({kProbeFd, Args, Play});

Probe RunGame(std::string* out) { return support::RunFreshGame<Probe>("loopback", "Loopback.*", kProbeFd, {}, out); }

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
