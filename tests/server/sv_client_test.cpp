// Prints to clients, the drop of a client with what the others are told,
// the shutdown with its bounded flush, and the commands "map" and "quit".
#include "server_fixture.h"

#include "core/cmd.h"
#include "core/msg_io.h"

#include <cstdio>

namespace server_test {
namespace {

// Level accepts the connections in the order they were made, so conns_[i] belongs to slot i and to
// the client named "p" plus i; the tests below count on this.
struct Clients : ServerTest {
    // A level with `n` remote clients, all spawned and with empty messages,
    // on the test program (its ClientDisconnect counts).
    void Level(int n, int slots = 4, bool failing_farewell = false)
    {
        // Replaces the server that SetUp started, because the program has to be in the pak before
        // the file system opens it.
        Start(slots, {}, {{"progs.dat", TestProgram(failing_farewell)}});
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        for (int i = 0; i < n; i++)
            Connect();
        SV_CheckForNewClients();
        for (int i = 0; i < n; i++) {
            // Set by hand in place of the signon exchange; the greeting written on connecting is
            // then cleared, so that tests can compare whole messages.
            svs.clients[i].spawned = 1;
            svs.clients[i].signon_pending = 0;
            SZ_Clear(&svs.clients[i].message);
            std::snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "p%d", i);
        }
        // Drops the output of the set-up, so that later checks can match the printed text exactly.
        Printed();
    }
};

TEST_F(Clients, PrintsGoToOneClientOrToEverySpawnedOne)
{
    Level(3);
    svs.clients[2].spawned = 0;  // still in its signon
    host_client = &svs.clients[1];
    const std::string longtext(2000, 'x');
    SV_ClientPrintf(0, "%s", longtext.c_str());
    // The 2000 characters are cut to 1023, which with the leading code byte and the closing zero
    // makes a message of 1025 bytes.
    EXPECT_EQ(Message(1), Bytes().b(8).str(std::string(1023, 'x')).v);
    SZ_Clear(&svs.clients[1].message);

    SV_BroadcastPrintf("%s joined\n", "p0");
    const std::vector<uint8_t> print = Bytes().b(8).str("p0 joined\n").v;
    EXPECT_EQ(Message(0), print);
    EXPECT_EQ(Message(1), print);
    EXPECT_TRUE(Message(2).empty());

    host_client = &svs.clients[2];
    // Commands go to host_client whether it has spawned or not, unlike the broadcast above, which
    // passed slot 2 by.
    Host_ClientCommands("%s", "bf\n");
    EXPECT_EQ(Message(2), Bytes().b(9).str("bf\n").v);
}

TEST_F(Clients, DroppedClientIsToldAndTheOthersLearnItsSlotIsEmpty)
{
    Level(4);
    host_client = &svs.clients[2];
    SV_DropClient(0);
    EXPECT_EQ(conns_[2].reliable.back(), std::vector<uint8_t>{svc_disconnect});
    EXPECT_EQ(conns_[2].closed, 1);
    EXPECT_EQ(Disconnects(), 1);
    EXPECT_EQ(Printed(), "Client p2 removed\n");
    EXPECT_EQ(net_activeconnections, 3);
    const client_t& gone = svs.clients[2];
    EXPECT_FALSE(gone.active);
    EXPECT_EQ(gone.name[0], 0);
    EXPECT_EQ(gone.sent_frags, -999999);
    EXPECT_EQ(gone.send_all_fields, 1);
    EXPECT_EQ(gone.connection, nullptr);
    // Three records, each with a code byte, slot 2 and an emptied value: 3 + 4 + 3 = 10 bytes.
    const std::vector<uint8_t> told = Bytes().b(13).b(2).str("").b(14).b(2).s(0).b(17).b(2).b(0).v;
    for (int i : {0, 1, 3})
        EXPECT_EQ(Message(i), told) << i;
}

TEST_F(Clients, DropOfTheOnlyClientWritesNowhereElse)
{
    Level(1);
    svs.clients[0].spawned = 0;  // not spawned: the game is not told
    host_client = &svs.clients[0];
    SV_DropClient(0);
    EXPECT_EQ(Disconnects(), 0);
    EXPECT_EQ(Printed(), "Client p0 removed\n");
    EXPECT_EQ(net_activeconnections, 0);
    // Runs to the limit and not just over the clients in play, as every allocated slot has a
    // message buffer to check.
    for (int i = 1; i < svs.maxclientslimit; i++)
        EXPECT_TRUE(Message(i).empty());
}

// With the argument 1 the connection is still closed and the slot freed, but the client gets no
// farewell and the program's ClientDisconnect is not run.
TEST_F(Clients, CrashDropSendsRunsAndPrintsNothing)
{
    Level(2);
    host_client = &svs.clients[0];
    SV_DropClient(1);
    EXPECT_TRUE(conns_[0].reliable.empty());
    EXPECT_EQ(conns_[0].closed, 1);
    EXPECT_EQ(Disconnects(), 0);
    EXPECT_EQ(Printed(), "");
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_FALSE(Message(1).empty());  // the other is still told
}

TEST_F(Clients, FarewellGoesAloneWhenTheBacklogIsTooLongForOneMessage)
{
    Level(1);
    host_client = &svs.clients[0];
    // The farewell would normally follow the waiting bytes; 17000 of them leave no room in one
    // message, so the last one sent must be the single disconnect byte.
    const std::vector<uint8_t> filler(17000, svc_nop);
    SZ_Write(&svs.clients[0].message, filler.data(), static_cast<int>(filler.size()));
    SV_DropClient(0);
    EXPECT_EQ(conns_[0].reliable.back(), std::vector<uint8_t>{svc_disconnect});
}

TEST_F(Clients, ShutdownFlushesSaysFarewellAndEmptiesTheTable)
{
    int disconnects = 0;
    // The hooks below capture nothing, so they reach the local counter through a static pointer,
    // set anew on each run.
    static int* count;
    count = &disconnects;
    Level(2);
    // Set after Level, because Start resets the hooks. It replaces the fixture's dedicated state,
    // so that the shutdown has a local client to disconnect.
    sv_hooks.clientstate = [] { return int(CONN_CONNECTED); };
    sv_hooks.disconnectclient = [] { ++*count; };
    host_client = &svs.clients[0];
    SV_ClientPrintf(0, "bye\n");
    Host_ShutdownServer(0);
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(disconnects, 1);
    ASSERT_EQ(conns_[0].reliable.size(), 3u);
    EXPECT_EQ(conns_[0].reliable[0], Bytes().b(8).str("bye\n").v);        // the flush
    EXPECT_EQ(conns_[0].reliable[1], std::vector<uint8_t>{svc_disconnect});  // to everyone
    EXPECT_EQ(conns_[0].reliable[2], std::vector<uint8_t>{svc_disconnect});  // its own drop
    // This client had no text waiting, so it gets the two farewells without a flush before them.
    EXPECT_EQ(conns_[1].reliable.size(), 2u);
    EXPECT_EQ(Disconnects(), 2);
    EXPECT_EQ(net_activeconnections, 0);
    for (int i = 0; i < svs.maxclientslimit; i++)
        EXPECT_FALSE(svs.clients[i].active || svs.clients[i].name[0] || svs.clients[i].message.data);

    // No server: nothing, not even the local client's disconnect.
    Host_ShutdownServer(0);
    EXPECT_EQ(disconnects, 1);
}

// The two limits add up: 3 seconds for the flush and 5 for the farewell to everyone. Time here is
// fake_time, moved on by the driver's reads and by sleeps, so the test itself does not wait. The
// margin of 0.2 allows for 20 reads of 0.01 beyond the limits.
TEST_F(Clients, ShutdownAgainstConnectionsThatNeverAcceptReturnsAfterItsLimits)
{
    Level(2);
    for (int i = 0; i < 2; i++) {
        conns_[static_cast<size_t>(i)].canSend = 0;
        host_client = &svs.clients[i];
        SV_ClientPrintf(0, "pending\n");
    }
    const double start = fake_time;
    Host_ShutdownServer(0);
    const double took = fake_time - start;
    EXPECT_GT(took, 3.0 + 5.0);
    EXPECT_LT(took, 3.0 + 5.0 + 0.2);
    EXPECT_NE(Printed().find("Host_ShutdownServer: NET_SendToAll failed for 2 clients\n"), std::string::npos);
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(conns_[static_cast<size_t>(i)].reliable.empty());
        EXPECT_EQ(conns_[static_cast<size_t>(i)].closed, 1);
    }
    EXPECT_EQ(Disconnects(), 2);  // the game is told all the same
}

// ClientDisconnect counts and then fails for each client. The error still reaches the caller, but
// only after both clients were counted, closed and made inactive.
TEST_F(Clients, ProgramErrorInTheFarewellStillDropsEveryClient)
{
    Level(2, 4, true);
    EXPECT_THROW(Host_ShutdownServer(0), HostError);
    EXPECT_EQ(Disconnects(), 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(conns_[static_cast<size_t>(i)].closed, 1);
        EXPECT_FALSE(svs.clients[i].active);
    }
    EXPECT_EQ(net_activeconnections, 0);
    EXPECT_NO_THROW(Host_ShutdownServer(0));  // the recovery's shutdown finds nothing left
}

TEST_F(Clients, ClientThatSaysGoodbyeIsDropped)
{
    Level(2);
    // The nop in front shows that reading goes on through the message until the goodbye is found.
    conns_[1].inbound.push_back({1, {clc_nop, clc_disconnect}});
    SV_RunClients();
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_FALSE(svs.clients[1].active);
    EXPECT_EQ(conns_[1].reliable.back(), std::vector<uint8_t>{svc_disconnect});
    EXPECT_EQ(Disconnects(), 1);
}

TEST_F(Clients, ReliableMessagesGoOutWholeOrTheClientIsDropped)
{
    Level(3);
    for (int k : {0, 1}) {  // greeted, not spawned: no frame datagram
        svs.clients[k].spawned = 0;
        svs.clients[k].signon_pending = 1;
    }
    host_client = &svs.clients[0];
    SV_ClientPrintf(0, "hello\n");
    const std::vector<uint8_t> filler(17000, svc_nop);
    SZ_Write(&svs.clients[1].message, filler.data(), static_cast<int>(filler.size()));
    // Marked by hand, as if an earlier write had not fitted.
    svs.clients[2].message.overflowed = 1;
    SV_BroadcastPrintf("to all\n");
    // The broadcast skips slot 1 because it is not spawned, so the same 9 bytes are added
    // directly: the code, seven characters and the zero. With the filler and the one byte of the
    // reliable datagram that makes 17000 + 9 + 1 = 17010, the size in the expected print.
    SZ_Write(&svs.clients[1].message, "\x08to all\n", 9);
    MSG_WriteByte(&sv.reliable_datagram, svc_killedmonster);
    SV_SendClientMessages();

    // The shared reliable datagram is appended to the client's own text, hence the 27 at the end;
    // afterwards it is empty, so nothing is sent twice.
    EXPECT_EQ(conns_[0].reliable.back(), Bytes().b(8).str("hello\n").b(27).v);
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
    EXPECT_TRUE(svs.clients[0].active);
    // Too long for the network, and overflowed: both dropped, neither told.
    EXPECT_NE(Printed().find("SV_SendClientMessages: reliable message of 17010 bytes is too long, p1 dropped\n"),
              std::string::npos);
    for (size_t k : {1, 2}) {
        EXPECT_FALSE(svs.clients[k].active);
        EXPECT_TRUE(conns_[k].reliable.empty());
    }
}

TEST_F(Clients, MapStartsALevelAndQuitStopsItFirst)
{
    // Static so that hooks without captures can count in it, and therefore zeroed at the start of
    // each run.
    static int calls[4];
    calls[0] = calls[1] = calls[2] = calls[3] = 0;
    Command("map");
    EXPECT_EQ(Printed(), "map <levelname>: start a new server\nServer not active\n");
    sv_hooks.mapbegins = [] { calls[0]++; };
    sv_hooks.loadingplaque = [] { calls[1]++; };
    sv_hooks.quit = [] { calls[2]++; };
    sv_hooks.quitmenu = [] { return calls[3]++ == 0 ? 1 : 0; };  // the menu asks the first time
    // The second argument has no effect: the level started is demo1.
    Command("map demo1 extra");
    EXPECT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "demo1");
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    Command("map");
    EXPECT_NE(Printed().find("Currently on: demo1\n"), std::string::npos);

    // Gives the shutdown at the end a client to say farewell to.
    Connect();
    SV_CheckForNewClients();
    Cmd_ExecuteString("map room", src_client);  // from a client: nothing
    EXPECT_STREQ(sv.name, "demo1");

    // The quit menu returns 1 on this first call, so the command stops there and the level stays
    // up. On the second it returns 0: the server is shut down and the quit hook runs, which here
    // only counts.
    Command("quit");
    EXPECT_TRUE(sv.active);
    EXPECT_EQ(calls[2], 0);
    Command("quit");
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(calls[2], 1);
    EXPECT_EQ(conns_[0].reliable.back(), std::vector<uint8_t>{svc_disconnect});
}

} // namespace
} // namespace server_test
