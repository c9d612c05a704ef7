// The end-to-end tests' scripted player in process, over the loopback
// driver: the server's step runs between its messages with a fixed frame
// time, so what it sees is exact and the same at every run.
#include "server_fixture.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/host_state.h"
#include "net/net_loop.h"
#include "support/e2e.h"

namespace server_test {
namespace {

using e2e::FrameMirror;
using e2e::Move;

constexpr double kFrameTime = 0.05;

// The local client's socket driven by hand: each wait runs server steps as
// the host's frame does.
class LoopPlayer {
public:
    void Step()
    {
        host_frametime = kFrameTime;
        realtime += kFrameTime;
        SV_ClearDatagram();
        SV_CheckForNewClients();
        SV_RunClients();
        if (!sv.paused)
            SV_Physics();
        SV_SendClientMessages();
        for (int r; (r = NET_GetMessage(loop_client)) > 0;) {
            e2e::Bytes m(net_message.data, net_message.data + net_message.cursize);
            if (r == 1)
                reliables.push_back(std::move(m));
            else
                frames.push_back(std::move(m));
        }
    }
    e2e::Bytes NextReliable(double seconds)
    {
        for (int n = Steps(seconds); reliables.empty() && n > 0; n--)
            Step();
        if (reliables.empty())
            return {};
        e2e::Bytes m = std::move(reliables.front());
        reliables.pop_front();
        return m;
    }
    bool SendReliable(const e2e::Bytes& data, double seconds = 5)
    {
        for (int n = Steps(seconds); !NET_CanSendMessage(loop_client); n--) {
            if (n <= 0)
                return false;
            Step();
        }
        return Send(data, NET_SendMessage) == 1;
    }
    void SendUnreliable(const e2e::Bytes& data) { Send(data, NET_SendUnreliableMessage); }

    // One step of the move: the acknowledgement and the move go out, the
    // server steps, and the frames that came back are applied to the mirror.
    void Play(FrameMirror& m, const Move& move)
    {
        SendUnreliable(e2e::Concat({m.Ack(), e2e::MoveCommand(m.time, move)}));
        Step();
        for (const e2e::Bytes& d : frames)
            m.Apply(d);
        frames.clear();
    }

    std::deque<e2e::Bytes> reliables;
    std::vector<e2e::Bytes> frames;

private:
    static int Steps(double seconds) { return static_cast<int>(std::ceil(seconds / kFrameTime)); }
    static int Send(const e2e::Bytes& data, int (*send)(qsocket_t*, sizebuf_t*))
    {
        std::vector<uint8_t> copy(data.begin(), data.end());
        sizebuf_t buf{};
        buf.data = copy.data();
        buf.maxsize = buf.cursize = static_cast<int>(copy.size());
        return send(loop_client, &buf);
    }
};

struct LoopbackPlay : ServerTest {
    // Spawns the level and signs the loopback player on; the prespawn's
    // baselines go to the mirror.
    void Begin(const char* map)
    {
        SV_SpawnServer(map, nullptr);
        ASSERT_TRUE(sv.active);
        ConnectLocal();
        std::vector<e2e::Bytes> replies;
        e2e::Join(p, "local", &replies);
        ASSERT_FALSE(HasFatalFailure());
        m.Baselines(replies[1]);
    }
    LoopPlayer p;
    FrameMirror m;
};

// With the player walking and one acknowledgement in three left out, what
// the client merges from the updates stays what the server holds, entity
// by entity, at every step: on demo1, whose door and lift move all the
// time, and on the crowd, whose 208 grenades fill more than a frame.
struct MergedFrames : LoopbackPlay, ::testing::WithParamInterface<const char*> {};

TEST_P(MergedFrames, MatchTheServerAtEveryStep)
{
    Begin(GetParam());
    int checked = 0;
    for (int step = 0; step < 120; step++) {
        Move move{.yaw = static_cast<float>(step * 3), .forward = step % 40 < 30 ? 240 : 0};
        if (step % 3 == 2) {
            p.SendUnreliable(e2e::MoveCommand(m.time, move));  // no acknowledgement this time
            p.Step();
            for (const e2e::Bytes& d : p.frames)
                m.Apply(d);
            p.frames.clear();
        } else {
            p.Play(m, move);
        }
        ASSERT_FALSE(m.present.empty());
        for (const auto& [n, st] : m.present) {
            ASSERT_LT(n, sv.num_edicts);
            const edict_t* e = EDICT_NUM(n);
            ASSERT_FALSE(e->free) << n;
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(st.origin[k], e->v.origin[k], 0.1 + 1.0 / 16) << "entity " << n << " axis " << k;
                // Angles go out as bytes of 360/256 degrees.
                const float d = std::remainder(st.angles[k] - e->v.angles[k], 360.0f);
                EXPECT_LE(std::fabs(d), 360.0f / 256) << "entity " << n << " axis " << k;
            }
            checked++;
        }
    }
    EXPECT_GE(checked, 120 * 2);  // the player and at least the door each step
    EXPECT_LE(m.present.size(), 150u);
}

INSTANTIATE_TEST_SUITE_P(Levels, MergedFrames, ::testing::Values("demo1", "crowd"));

// The proving ground walked step by step: the wall, the step and the ledge
// give exact heights and the wall an exact stop.
TEST_F(LoopbackPlay, WalksEndAtExactPlaces)
{
    Begin("moves");
    struct Case {
        float yaw;
        float x, y, z;  // where the player ends
    } cases[] = {
        {90, 0, 192 - 16, 24},    // into the wall
        {0, NAN, 0, 24 + 18},     // up the step
        {180, NAN, 0, -64 + 24},  // off the ledge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        for (int step = 0; step < 4; step++)
            p.Play(m, {});
        ASSERT_TRUE(p.SendReliable(e2e::StringCommand("kill")));
        for (int step = 0; step < 10; step++)
            p.Play(m, {});
        const e2e::EntState start = m.present[1];
        EXPECT_EQ(start.origin[0], 0);
        EXPECT_EQ(start.origin[2], 24);
        for (int step = 0; step < 30; step++)
            p.Play(m, {.yaw = c.yaw, .forward = 200});
        for (int step = 0; step < 10; step++)
            p.Play(m, {.yaw = c.yaw});
        const e2e::EntState end = m.present[1];
        if (!std::isnan(c.x)) {
            EXPECT_EQ(end.origin[0], c.x);
        }
        EXPECT_EQ(end.origin[1], c.y);
        EXPECT_EQ(end.origin[2], c.z);
        EXPECT_TRUE(m.clientdata_bits & 0x400) << "on the ground";
    }
}

} // namespace
} // namespace server_test
