// Scripted players moving through the dedicated server's levels, checked
// through the entity updates of the frame datagrams as the client merges
// them: walking, reference frames, visibility between rooms, frags, live
// effects for a late joiner and travel between the levels of a unit.
#include <gtest/gtest.h>

#include "support/e2e.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// The player's own entity: slot 0 is entity 1.
constexpr int kPlayer = 1;

// The entity whose baseline shows the model (by precache name).
int EntityWithModel(const FrameMirror& m, const Bytes& greeting, const std::string& model)
{
    int index = 0;
    for (const SvcItem& it : ItemsOf(DecodeSvc(greeting), kSvcServerInfo))
        index = PrecacheIndex(it, 0, model);
    for (int n = 1; n < 600 && index; n++)
        if (const EntState* b = m.Baseline(n); b && b->model == index)
            return n;
    return 0;
}

// Where the player went during one walk, and what it heard.
struct Track {
    float last[3] = {};
    float max_z = -1e9f;
    bool left_ground = false, on_ground_at_end = false;
};

Track Walk(UdpPlayer& p, FrameMirror& m, const Move& move, double seconds)
{
    Track t;
    Play(p, m, move, seconds, [&](const FrameMirror& fm, const std::vector<SvcItem>&) {
        const auto i = fm.present.find(kPlayer);
        if (i == fm.present.end())
            return;
        std::copy(i->second.origin, i->second.origin + 3, t.last);
        t.max_z = std::max(t.max_z, t.last[2]);
        const bool on_ground = fm.clientdata_bits & 0x400;
        t.left_ground |= !on_ground;
        t.on_ground_at_end = on_ground;
    });
    return t;
}

// Moves until the player's x passes the mark (then it stands); false when
// it does not within ten seconds.
template <typename Pred, typename Each>
bool WalkUntil(UdpPlayer& p, FrameMirror& m, const Move& move, Pred reached, Each&& each)
{
    for (int k = 0; k < 100; k++) {
        Play(p, m, move, 0.1, each);
        if (m.present.count(kPlayer) && reached(m.present[kPlayer].origin[0])) {
            Play(p, m, {}, 0.3, each);
            return true;
        }
    }
    return false;
}

TEST(ServerPlay, WalkingIntoAWallUpAStepOffALedgeIntoWaterAndJumping)
{
    START_SERVER(server, "+map moves");
    UdpPlayer p;
    std::vector<Bytes> replies;
    Signon(p, server.port, "walker", &replies);
    ASSERT_FALSE(HasFatalFailure());
    FrameMirror m;
    m.Baselines(replies[1]);

    // Each walk starts over at the spawn spot (0, 0, 24), at rest.
    const Move still;
    auto respawn = [&] {
        Walk(p, m, still, 0.2);  // the last move holds until the next one
        ASSERT_TRUE(p.SendReliable(StringCommand("kill")));
        const Track t = Walk(p, m, still, 0.6);
        ASSERT_NEAR(t.last[0], 0, 0.2);
        ASSERT_NEAR(t.last[1], 0, 0.2);
        ASSERT_NEAR(t.last[2], 24, 0.2);
    };

    respawn();
    Track t = Walk(p, m, {.yaw = 90, .forward = 200}, 1.8);  // north, into the wall at y 192
    EXPECT_NEAR(t.last[1], 192 - 16, 0.5) << "the wall stops the player's box";
    EXPECT_NEAR(t.last[0], 0, 0.5);
    EXPECT_NEAR(t.last[2], 24, 0.2);

    respawn();
    t = Walk(p, m, {.yaw = 0, .forward = 200}, 1.5);  // east, up the 18-unit step
    EXPECT_GT(t.last[0], 96 + 16);
    EXPECT_NEAR(t.last[2], 24 + 18, 0.2);

    respawn();
    t = Walk(p, m, {.yaw = 180, .forward = 200}, 2.0);  // west, off the ledge
    EXPECT_LT(t.last[0], -160 - 16);
    EXPECT_NEAR(t.last[2], -64 + 24, 0.2);
    EXPECT_TRUE(t.left_ground);
    EXPECT_TRUE(t.on_ground_at_end);

    respawn();
    t = Walk(p, m, {.yaw = 270, .forward = 200}, 1.8);  // south, into the pool
    EXPECT_LT(t.last[1], -160);
    EXPECT_LT(t.last[2], -16);
    // Without a move the player sinks, slowly: in water nothing pulls it
    // down but its wish to sink (a fall would take it 400 units in a second).
    const float in_water = t.last[2];
    t = Walk(p, m, still, 1.0);
    EXPECT_LT(t.last[2], in_water - 10);
    EXPECT_GT(t.last[2], in_water - 120);

    respawn();
    t = Walk(p, m, {.buttons = 2}, 0.2);  // the game program's jump
    const Track down = Walk(p, m, still, 1.2);
    EXPECT_GT(std::max(t.max_z, down.max_z), 24 + 30);
    EXPECT_TRUE(t.left_ground);
    EXPECT_NEAR(down.last[2], 24, 0.2);
    EXPECT_TRUE(down.on_ground_at_end);

    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

// The series of reference frames while the player withholds its
// acknowledgements, and the rebase on the frame it finally acknowledges.
TEST(ServerPlay, ReferenceFramesFollowTheAcknowledgements)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer p;
    Signon(p, server.port, "scout");
    ASSERT_FALSE(HasFatalFailure());
    p.keep_frames = true;
    struct Ref {
        int frame, seq;
        bool player;  // the player's entity was written
    };
    // The frames of the time; with after, those of the series that follow it
    // (frames sent before an acknowledgement arrived are passed over).
    auto frames = [&](double seconds, int after = -1) {
        p.Drain(seconds);
        std::vector<Ref> refs;
        for (const Bytes& d : p.TakeFrames()) {
            const auto log = DecodeSvc(d);
            const auto ref = ItemsOf(log, kSvcReference);
            if (ref.empty())
                continue;
            bool player = false;
            for (const SvcItem& u : ItemsOf(log, kSvcUpdate))
                player |= u.ent.num == kPlayer;
            const Ref r{static_cast<int>(ref[0].nums[0]), static_cast<int>(ref[0].nums[1]), player};
            if (refs.empty() && r.seq == after)
                continue;
            refs.push_back(r);
        }
        return refs;
    };
    // No acknowledgement: frames 1..6 of one series, then 6 again, each
    // against the empty base.
    std::vector<Ref> refs = frames(0.8);
    ASSERT_GE(refs.size(), 8u);
    const int seq = refs[0].seq;
    for (size_t i = 0; i < refs.size(); i++) {
        EXPECT_EQ(refs[i].frame, std::min<int>(static_cast<int>(i) + 1, 6)) << i;
        EXPECT_EQ(refs[i].seq, seq) << i;
        EXPECT_TRUE(refs[i].player) << i;
    }

    // Frame 3 acknowledged: it becomes the base of the next series, so the
    // player, standing still, is no longer written.
    p.SendUnreliable({6, 3, static_cast<uint8_t>(seq)});
    refs = frames(0.5, seq);
    ASSERT_GE(refs.size(), 3u);
    EXPECT_EQ(refs[0].frame, 1);
    EXPECT_EQ(refs[0].seq, (seq + 1) & 255);
    for (size_t i = 0; i < refs.size(); i++) {
        EXPECT_EQ(refs[i].seq, (seq + 1) & 255) << i;
        EXPECT_FALSE(refs[i].player) << i;
    }

    // An acknowledgement of frame 6 starts a new series on the same base.
    p.SendUnreliable({6, 6, static_cast<uint8_t>((seq + 1) & 255)});
    refs = frames(0.3, (seq + 1) & 255);
    ASSERT_FALSE(refs.empty());
    EXPECT_EQ(refs[0].frame, 1);
    EXPECT_EQ(refs[0].seq, (seq + 2) & 255);
    EXPECT_FALSE(refs[0].player);
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

// demo1's two rooms do not see each other's far ends: the lift in the east
// room is sent only while the player is there, and removed when it leaves.
TEST(ServerPlay, EntitiesOutOfSightAreNotSentAndAreRemoved)
{
    START_SERVER(server, "+deathmatch 0", "+map demo1");
    UdpPlayer p;
    std::vector<Bytes> replies;
    Signon(p, server.port, "ghost", &replies);
    ASSERT_FALSE(HasFatalFailure());
    FrameMirror m;
    m.Baselines(replies[1]);
    const int lift = EntityWithModel(m, replies[0], "*2"), door = EntityWithModel(m, replies[0], "*1");
    ASSERT_GT(lift, 0);
    ASSERT_GT(door, 0);

    bool lift_sent = false, lift_removed = false;
    auto watch = [&](const FrameMirror&, const std::vector<SvcItem>& log) {
        for (const SvcItem& u : ItemsOf(log, kSvcUpdate))
            lift_sent |= u.ent.num == lift;
        for (const SvcItem& c : ItemsOf(log, kSvcClearEdicts))
            lift_removed |= std::find(c.nums.begin(), c.nums.end(), lift) != c.nums.end();
    };
    Play(p, m, {}, 0.5, watch);  // at the spawn spot in the west room
    EXPECT_FALSE(lift_sent);
    EXPECT_TRUE(m.present.count(door)) << "the door in the corridor is seen from both rooms";

    ASSERT_TRUE(p.SendReliable(StringCommand("noclip")));
    // Through the door to the east room, past its pillar.
    ASSERT_TRUE(WalkUntil(p, m, {.yaw = 0, .forward = 320}, [](float x) { return x >= 400; }, watch));
    EXPECT_TRUE(lift_sent);
    EXPECT_TRUE(m.present.count(lift));

    lift_removed = false;
    ASSERT_TRUE(WalkUntil(p, m, {.yaw = 180, .forward = 320}, [](float x) { return x <= -300; }, watch));  // back
    EXPECT_TRUE(lift_removed);
    EXPECT_FALSE(m.present.count(lift));
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

// The crowd's 208 grenades, all moving, are more than a frame holds (150
// states) and more than a datagram carries: each datagram is cut to the
// limit and the client still holds one frame's worth of them.
TEST(ServerPlay, ACrowdIsCutToTheDatagramAndTheFrame)
{
    START_SERVER(server, "+map crowd");
    UdpPlayer p;
    std::vector<Bytes> replies;
    Signon(p, server.port, "watcher", &replies);
    ASSERT_FALSE(HasFatalFailure());
    FrameMirror m;
    m.Baselines(replies[1]);
    size_t most = 0;
    Play(p, m, {}, 1.5,
         [&](const FrameMirror& fm, const std::vector<SvcItem>&) { most = std::max(most, fm.present.size()); });
    EXPECT_GT(p.datagrams, 10);
    EXPECT_LE(p.largest_datagram, 1024u);
    EXPECT_GT(p.largest_datagram, 900u) << "the updates fill the datagram";
    EXPECT_EQ(most, 150u);
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST(ServerPlay, FragsReachEveryPlayer)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer a, b;
    Signon(a, server.port, "alpha");
    Signon(b, server.port, "bravo");
    ASSERT_FALSE(HasFatalFailure());
    b.Drain(0.5);
    b.TakeReliables();
    ASSERT_TRUE(a.SendReliable(StringCommand("kill")));  // a suicide costs alpha a frag
    b.Drain(1.0);
    std::vector<std::vector<double>> frags;
    for (const Bytes& msg : b.TakeReliables())
        for (const SvcItem& it : ItemsOf(DecodeSvc(msg), kSvcUpdateFrags))
            frags.push_back(it.nums);
    EXPECT_EQ(frags, (std::vector<std::vector<double>>{{0, -1}}));
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

// unit2's spawner starts effects when the first player lands in it; a
// player joining later gets every effect that is still live in its spawn
// reply.
TEST(ServerPlay, AJoiningPlayerReceivesTheLiveEffects)
{
    START_SERVER(server, "+map unit2");
    UdpPlayer a, b;
    std::vector<Bytes> replies;
    Signon(a, server.port, "alpha", &replies);
    ASSERT_FALSE(HasFatalFailure());
    std::set<int> started;
    a.Drain(1.0);
    std::vector<Bytes> messages = a.TakeReliables();
    messages.push_back(replies[2]);
    for (const Bytes& msg : messages)
        for (const SvcItem& it : ItemsOf(DecodeSvc(msg), kSvcStartEffect))
            started.insert(static_cast<int>(it.nums[1]));
    EXPECT_EQ(started, (std::set<int>{1, 2, 3, 4, 5, 18, 38, 39, 40, 43, 44, 55}));

    Signon(b, server.port, "bravo", &replies);
    ASSERT_FALSE(HasFatalFailure());
    std::set<int> live;
    for (const SvcItem& it : ItemsOf(DecodeSvc(replies[2]), kSvcStartEffect))
        live.insert(static_cast<int>(it.nums[1]));
    // Every slot still held, those past their time included (a slot is
    // only freed by the next effect that takes it).
    EXPECT_EQ(live, started);
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

// Walking through unit1's east trigger takes the player to unit2 and keeps
// unit1's state for the way back; unit2's west trigger brings it back.
TEST(ServerPlay, TriggersTakeThePlayerThroughTheUnit)
{
    START_SERVER(server, "+map unit1");
    UdpPlayer p;
    Signon(p, server.port, "traveller");
    ASSERT_FALSE(HasFatalFailure());
    FrameMirror m;
    auto walk_to = [&](float yaw, const std::string& map) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (std::chrono::steady_clock::now() < end) {
            Play(p, m, {.yaw = yaw, .forward = 320}, 0.2);
            for (const Bytes& msg : p.TakeReliables())
                for (const SvcItem& it : ItemsOf(DecodeSvc(msg), kSvcServerInfo))
                    if (it.strs.size() > 1 && it.strs[1] == map) {
                        m = FrameMirror{};  // a new level: new baselines and frames
                        p.TakeFrames();
                        Join(p, "traveller", nullptr, true);
                        return !::testing::Test::HasFatalFailure();
                    }
        }
        return false;
    };
    ASSERT_TRUE(walk_to(0, "maps/unit2.bsp"));
    bool saved = false;
    for (const auto& f : std::filesystem::recursive_directory_iterator(box.root))
        saved |= f.path().filename() == "unit1.gip";
    EXPECT_TRUE(saved) << "unit1's state kept for the way back";
    ASSERT_TRUE(walk_to(180, "maps/unit1.bsp"));
    server.Input("quit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

} // namespace
