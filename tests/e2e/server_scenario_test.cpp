// Scenarios against the dedicated server on the sample game, played by
// scripted clients over UDP on 127.0.0.1 and checked through the decoded
// server messages. Each is bounded by its own time-outs.
#include <gtest/gtest.h>

#include "support/e2e.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Decodes every reliable message that arrives within the time.
std::vector<SvcItem> LogFor(UdpPlayer& p, double seconds)
{
    // The wait comes first and the decoding after it, so the log keeps the order in which
    // TakeReliables hands the messages over. Callers also use this function just to empty a
    // player's queue before the step they want to observe.
    p.Drain(seconds);
    std::vector<SvcItem> log;
    for (const Bytes& m : p.TakeReliables())
        for (SvcItem& it : DecodeSvc(m))
            log.push_back(std::move(it));
    return log;
}

// Whether an item of the code arrives within the time.
bool Arrives(UdpPlayer& p, int code, double seconds)
{
    // The deadline is tested between waits of up to 0.2 s, so the call can overrun its limit by
    // about one wait. Messages without the wanted code are dropped on the way and are not there
    // for a later check.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        if (!ItemsOf(DecodeSvc(p.NextReliable(0.2)), code).empty())
            return true;
    return false;
}

// The match is by substring, so text before or after it in the print does no harm. An absence
// check should therefore pass the bare words, without the speaker's name or the line end.
bool HasPrint(const std::vector<SvcItem>& log, const std::string& text)
{
    for (const SvcItem& it : ItemsOf(log, kSvcPrint))
        if (it.strs[0].find(text) != std::string::npos)
            return true;
    return false;
}

TEST(ServerScenario, GreetingAndSignonDecodeInOrder)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer p;
    ASSERT_TRUE(p.Connect(server.port, 15));
    const auto greeting = DecodeSvc(p.NextReliable(10));
    std::vector<int> codes;
    for (const SvcItem& it : greeting)
        codes.push_back(it.code);
    EXPECT_EQ(codes, (std::vector<int>{kSvcPrint, kSvcServerInfo, kSvcCdTrack, kSvcMidiName, kSvcSetView,
                                       kSvcSignonNum}));
    // The comparison of the codes records a failure and goes on; this one ends the test, because
    // the lines below index up to greeting[5].
    ASSERT_EQ(greeting.size(), 6u);
    EXPECT_NE(greeting[0].strs[0].find("VERSION 1.19 SERVER ("), std::string::npos);
    const SvcItem& info = greeting[1];
    // No player count is on the command line here, and the server offers 8 slots.
    EXPECT_EQ(info.nums, (std::vector<double>{19, 8, 1, 0}));  // protocol, slots, deathmatch, king
    ASSERT_GE(info.strs.size(), 4u);
    EXPECT_EQ(info.strs[1], "maps/demo1.bsp");
    EXPECT_EQ(greeting[4].nums, std::vector<double>{1});  // the player's entity
    EXPECT_EQ(greeting[5].nums, std::vector<double>{1});

    // The signon goes in steps: "prespawn" is answered up to signon number 2, "spawn" up to 3, and
    // "begin" starts the frames. The next command waits for the number before it, so a stall shows
    // at the step that caused it.
    ASSERT_TRUE(p.SendReliable(StringCommand("prespawn")));
    ASSERT_FALSE(p.ReliableEndingWith({kSvcSignonNum, 2}, 10).empty());
    ASSERT_TRUE(p.SendReliable(StringCommand("spawn ")));
    const Bytes spawn = p.ReliableEndingWith({kSvcSignonNum, 3}, 10);
    ASSERT_FALSE(spawn.empty());
    EXPECT_EQ(spawn[0], kSvcTime);
    EXPECT_EQ(p.datagrams, 0);  // no frames before "begin"
    ASSERT_TRUE(p.SendReliable(Concat({StringCommand("begin"), StringCommand("name scout")})));
    const auto log = LogFor(p, 1.0);
    EXPECT_GT(p.datagrams, 0);
    EXPECT_LE(p.largest_datagram, 1024u);
    const auto names = ItemsOf(log, kSvcUpdateName);
    ASSERT_FALSE(names.empty());
    // Name updates count players from 0 while the view entity above counts from 1, so the same
    // lone player is 0 here and 1 there. Taking the last update lets an earlier one with another
    // name pass.
    EXPECT_EQ(names.back().nums, std::vector<double>{0});
    EXPECT_EQ(names.back().strs, std::vector<std::string>{"scout"});
    server.Input("quit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0);
    // The level's game code (monsters, items, scenery) ran without fault.
    EXPECT_EQ(r.out.find("Bad builtin"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Couldn't spawn"), std::string::npos) << r.out;
}

TEST(ServerScenario, SixteenPlayersAndTheSeventeenthIsRefused)
{
    START_SERVER(server, "16", "+map demo1");
    std::vector<std::unique_ptr<UdpPlayer>> players;
    for (int i = 0; i < 16; i++) {
        players.push_back(std::make_unique<UdpPlayer>());
        ASSERT_TRUE(players.back()->Connect(server.port, 15)) << i;
        // Waiting for signon number 1 is enough here: the players hold their slots without going
        // on to "prespawn".
        ASSERT_TRUE(EndsWith(players.back()->NextReliable(10), {kSvcSignonNum, 1})) << i;
    }
    UdpPlayer late;
    EXPECT_FALSE(late.Connect(server.port, 2));
    EXPECT_EQ(late.refusal, "Server is full.\n");
    // The refused client can still query the server, and the answer of 16 shows that its attempt
    // was not counted as a player.
    EXPECT_EQ(late.QueryPlayers(server.port, 5), 16);
    server.Input("quit\n");
    // "quit" says farewell to every one of them.
    for (auto& p : players)
        EXPECT_TRUE(Arrives(*p, kSvcDisconnect, 10));
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST(ServerScenario, ChatReachesTheRightPlayers)
{
    START_SERVER(server, "+teamplay 1", "+map demo1");
    UdpPlayer a, b, c;
    Signon(a, server.port, "alpha");
    Signon(b, server.port, "bravo");
    Signon(c, server.port, "charlie");
    // alpha and bravo on one team, charlie on another.
    ASSERT_TRUE(a.SendReliable(StringCommand("color 3")));
    ASSERT_TRUE(b.SendReliable(StringCommand("color 3")));
    ASSERT_TRUE(c.SendReliable(StringCommand("color 4")));
    // These logs are thrown away. The wait gives the server time to take in the colours before the
    // team chat, and the prints of the joining players stay out of the logs checked below.
    LogFor(a, 0.5), LogFor(b, 0.1), LogFor(c, 0.1);
    ASSERT_TRUE(a.SendReliable(StringCommand("say \"hello all\"")));
    ASSERT_TRUE(a.SendReliable(StringCommand("say_team \"team only\"")));
    ASSERT_TRUE(a.SendReliable(StringCommand("tell charlie \"psst\"")));
    // The players are drained one after another on a single thread. What is sent to bravo and
    // charlie during alpha's full second waits for them, so 0.2 s is enough for their turns.
    const auto la = LogFor(a, 1.0), lb = LogFor(b, 0.2), lc = LogFor(c, 0.2);
    for (const auto* log : {&la, &lb, &lc})
        EXPECT_TRUE(HasPrint(*log, "alpha: hello all\n"));
    EXPECT_TRUE(HasPrint(lb, "alpha: team only\n"));
    // Charlie must miss the team line but get the private one, and bravo the reverse, so a server
    // that sent everything to everyone would fail here.
    EXPECT_FALSE(HasPrint(lc, "team only"));
    EXPECT_TRUE(HasPrint(lc, "psst"));
    EXPECT_FALSE(HasPrint(lb, "psst"));
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST(ServerScenario, PauseIsBroadcast)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer a, b;
    Signon(a, server.port, "alpha");
    Signon(b, server.port, "bravo");
    LogFor(a, 0.5), LogFor(b, 0.1);
    ASSERT_TRUE(a.SendReliable(StringCommand("pause")));
    // The log is bravo's, not that of the player who paused, which is what shows the broadcast.
    const auto lb = LogFor(b, 1.0);
    EXPECT_TRUE(HasPrint(lb, "alpha paused the game\n"));
    const auto pauses = ItemsOf(lb, kSvcSetPause);
    // Exactly one pause item is expected: a second would mean a repeated or toggled pause.
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].nums, std::vector<double>{1});
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST(ServerScenario, KickAndDropReachTheOthers)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer a, b, c;
    Signon(a, server.port, "alpha");
    Signon(b, server.port, "bravo");
    Signon(c, server.port, "charlie");
    LogFor(a, 0.5), LogFor(b, 0.1), LogFor(c, 0.1);
    server.Input("kick bravo\n");
    const auto lb = LogFor(b, 1.0);
    EXPECT_TRUE(HasPrint(lb, "Kicked by"));
    EXPECT_FALSE(ItemsOf(lb, kSvcDisconnect).empty());
    // The slot empties for the others: its name, frags and colours cleared.
    ASSERT_TRUE(c.SendReliable({2}));  // charlie leaves by itself
    // Alpha has not been drained since before the kick, so this one log covers both departures.
    const auto la = LogFor(a, 1.0);
    int cleared = 0;
    for (const SvcItem& it : ItemsOf(la, kSvcUpdateName))
        cleared += it.strs[0].empty();
    // An empty name marks a cleared slot, and the bool adds 0 or 1: bravo's gives 1 and charlie's
    // makes it 2.
    EXPECT_EQ(cleared, 2);
    server.Input("quit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Client bravo removed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Client charlie removed"), std::string::npos) << r.out;
}

TEST(ServerScenario, ChangelevelGreetsThePlayersAgain)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer a;
    Signon(a, server.port, "alpha");
    LogFor(a, 0.5);
    server.Input("changelevel room\n");
    // Alpha is already signed on, so a new signon number 1 can only come from the level change.
    // The same connection is used throughout, with no second Connect.
    const Bytes again = a.ReliableEndingWith({kSvcSignonNum, 1}, 15);
    ASSERT_FALSE(again.empty());
    bool room = false;
    for (const SvcItem& it : ItemsOf(DecodeSvc(again), kSvcServerInfo))
        room |= it.strs.size() > 1 && it.strs[1] == "maps/room.bsp";
    EXPECT_TRUE(room);
    ASSERT_TRUE(a.SendReliable(StringCommand("prespawn")));
    EXPECT_FALSE(a.ReliableEndingWith({kSvcSignonNum, 2}, 10).empty());
    server.Input("quit\n");
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST(ServerScenario, SaveAndLoadOnTheConsole)
{
    START_SERVER(server, "+map demo1");
    UdpPlayer a;
    Signon(a, server.port, "alpha");
    LogFor(a, 0.5);
    server.Input("save s0\n");
    // The pause lets the save finish before the load asks for it, and clears alpha's queue so that
    // the greeting awaited next belongs to the load.
    LogFor(a, 1.0);
    server.Input("load s0\n");
    // The restored level greets the player again.
    EXPECT_FALSE(a.ReliableEndingWith({kSvcSignonNum, 1}, 15).empty());
    server.Input("quit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0);
    // The greeting alone does not show that a file was written and read, so the server's own
    // output is checked for both steps and for the absence of a failure text.
    EXPECT_NE(r.out.find("Saving game to"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading game from"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("could not"), std::string::npos) << r.out;
}

} // namespace
