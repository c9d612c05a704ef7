// The front end: pool, options, commands, time-out, poll order, search,
// connect and the send-to-all flush.
#include "net_fixture.h"

#include <cstring>

#include "core/cmd.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "net/net_loop.h"
#include "progs/pr_edict.h"
#include "server/server.h"
#include "ui/keys.h"
#include "ui/menu.h"

// Runs the network front end with a scripted driver row in place of the datagram driver, so
// refusals, time-outs and acknowledgements can be staged without sockets. Tests that need the
// network call Start() with program arguments, then drive it through console commands or direct
// calls, and check the socket lists, the global counters, the printed text and the calls the
// scripted row recorded. Time is the fake clock, so waits end only when a test or a busy-wait
// pause moves it. Printed() hands out the output since its last call, so a bare call drops earlier
// text before a check.
static int CountList(qsocket_t* s)
{
    int n = 0;
    for (; s; s = s->next)
        n++;
    return n;
}

// The pool is sized from maxclientslimit, not from maxclients: the limit of 4 plus the local
// client gives 5 records, all of them free after the start.
TEST_F(NetTest, PoolHasOneRecordPerClientSlotPlusTheLocalClient)
{
    fake_sv.maxclientslimit = 4;
    Start();
    EXPECT_EQ(CountList(net_freeSockets), 5);
    EXPECT_EQ(CountList(net_activeSockets), 0);
}

// Compare the test above: the limit of 16 gives exactly 16 records here, with no extra one,
// because a dedicated server never plays locally.
TEST_F(NetTest, DedicatedPoolHasNoRecordForALocalClient)
{
    fake_sv.maxclientslimit = 16;
    Start({}, true);
    EXPECT_EQ(CountList(net_freeSockets), 16);
    EXPECT_FALSE(net_drivers[0].initialized);   // no loopback on a dedicated server
}

// There are two separate reasons for a refusal, and each is staged alone: first the connection
// count with free records left, then an empty pool with the count at 0.
TEST_F(NetTest, NewQSocketStopsAtTheClientCountAndAtAnEmptyPool)
{
    fake_sv.maxclients = 2;
    Start();
    net_driverlevel = 1;                     // records go to the scripted row
    // The count is set by hand: 2 connections with maxclients at 2 means full, although all 5
    // records are still free.
    net_activeconnections = 2;
    EXPECT_EQ(NET_NewQSocket(), nullptr);     // free records remain, but the server is full
    // Back to 0, so that only the pool can refuse. All five calls below succeed with maxclients at
    // 2, which shows that NET_NewQSocket does not raise this count itself.
    net_activeconnections = 0;
    qsocket_t* taken[5];
    for (auto& t : taken) {
        t = NET_NewQSocket();
        ASSERT_NE(t, nullptr);
    }
    // The sixth request meets an empty pool and gets null rather than a fatal error.
    EXPECT_EQ(NET_NewQSocket(), nullptr);
    EXPECT_EQ(net_activeSockets, taken[4]);   // handed out to the head of the active list
    EXPECT_STREQ(taken[0]->address, "UNSET ADDRESS");
    EXPECT_EQ(taken[0]->canSend, 1);
    EXPECT_EQ(taken[0]->disconnected, 0);
    // taken[2] sits in the middle of the active list, so this checks unlinking away from the head:
    // 5 records less one leaves 4.
    NET_FreeQSocket(taken[2]);
    EXPECT_EQ(taken[2]->disconnected, 1);
    EXPECT_EQ(CountList(net_activeSockets), 4);
}

TEST_F(NetTest, FreeingARecordThatIsNotActiveIsFatal)
{
    Start();
    qsocket_t* s = NET_NewQSocket();
    // The first free moves the record off the active list; the second one below no longer finds it
    // there and must stop the program instead of linking it twice.
    NET_FreeQSocket(s);
    try {
        NET_FreeQSocket(s);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "NET_FreeQSocket: not active");
    }
}

TEST_F(NetTest, NoDriverOnADedicatedServerIsFatal)
{
    // A dedicated server has no loopback row, so when the scripted row also fails to start, no
    // driver is left. That is fatal only because a dedicated server is useless without a network.
    scripted.initResult = -1;
    try {
        Start({}, true);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Network not available!");
    }
    // Start() ended in an exception, so the fixture's flag is cleared by hand.
    started_ = false;
}

TEST_F(NetTest, PortOptions)
{
    struct Case {
        std::vector<std::string> args;
        int port;
        const char* message;
    };
    // The table tries both edges of the range: 1 and 65534 are taken, while 0 and 65535 are
    // refused and leave the default 26900. An option with no value after it is reported and
    // ignored.
    const Case cases[] = {
        {{}, 26900, nullptr},
        {{"-port", "27001"}, 27001, nullptr},
        {{"-udpport", "1"}, 1, nullptr},
        {{"-ipxport", "65534"}, 65534, nullptr},
        {{"-udpport", "5", "-port", "6"}, 6, nullptr},   // "-port" is looked for first
        {{"-port", "0"}, 26900, "Bad value, must be between 1 and 65534\n"},
        {{"-port", "65535"}, 26900, "Bad value, must be between 1 and 65534\n"},
        {{"-port"}, 26900, "NET_Init: ignoring -port argument\n"},
    };
    for (const Case& c : cases) {
        // The empty case needs its own label, since args[0] and back() may not be used on an empty
        // vector.
        SCOPED_TRACE(c.args.empty() ? "none" : c.args[0] + " " + c.args.back());
        Start(c.args);
        EXPECT_EQ(net_hostport, c.port);
        EXPECT_EQ(DEFAULTnet_hostport, c.port);
        std::string out = Printed();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        NET_Shutdown();
        // The option also overwrites this default, as the check above shows. Without putting it
        // back, the case "-port 0" would start from the 6 of the case before it, not from 26900.
        DEFAULTnet_hostport = 26900;
    }
}

// The option alone is enough: the start itself sets the listening flag and calls the driver's
// listen entry once with 1, with no console command.
TEST_F(NetTest, ListenOptionAndDedicatedOpenEveryDriverForRemotePlayers)
{
    Start({"-listen"});
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(scripted.listenCalls, std::vector<int>{1});
}

TEST_F(NetTest, PortCommandTakesOneTo65534AndReopensTheAcceptSocket)
{
    Start({"-listen"});
    Printed();
    Command("port");
    EXPECT_EQ(Printed(), "\"port\" is \"26900\"\n");
    // These are the values just outside the range and a negative one; each must print the message
    // and leave the port alone.
    for (const char* bad : {"port 0", "port 65535", "port -3"}) {
        Command(bad);
        EXPECT_EQ(Printed(), "Bad value, must be between 1 and 65534\n");
        EXPECT_EQ(net_hostport, 26900);
    }
    // Drops the listen call made by the start, so that the list below holds only what the port
    // changes cause.
    scripted.listenCalls.clear();
    Command("port 1");
    EXPECT_EQ(net_hostport, 1);
    Command("port 65534");
    EXPECT_EQ(net_hostport, 65534);
    EXPECT_EQ(DEFAULTnet_hostport, 65534);
    // Each accepted change while listening closes the accept socket and opens it again on the new
    // port, which makes a 0 and a 1 per command and four calls for two commands.
    EXPECT_EQ(scripted.listenCalls, (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(NetTest, ListenCommand)
{
    Start();
    Printed();
    Command("listen");
    EXPECT_EQ(Printed(), "\"listen\" is \"0\"\n");
    // Any value other than 0 is stored as 1, so the flag can be compared with 1 elsewhere.
    Command("listen 7");
    EXPECT_EQ(listening, 1);
    Command("listen 0");
    EXPECT_EQ(listening, 0);
    // The list has exactly two entries, so a start without the option made no listen call of its
    // own.
    EXPECT_EQ(scripted.listenCalls, (std::vector<int>{1, 0}));
}

TEST_F(NetTest, MaxPlayersCommand)
{
    fake_sv.maxclientslimit = 8;
    Start();
    Printed();
    Command("maxplayers");
    EXPECT_EQ(Printed(), "\"maxplayers\" is \"1\"\n");

    // 20 is above the limit of 8 and is cut to it. Going from one player to several also opens the
    // server to remote players and turns deathmatch on.
    Command("maxplayers 20");
    EXPECT_EQ(Printed(), "\"maxplayers\" set to \"8\"\n");
    EXPECT_EQ(fake_sv.maxclients, 8);
    EXPECT_EQ(listening, 1);                 // "listen 1" was queued
    EXPECT_EQ(deathmatch.value, 1);

    // With coop set, a count above 1 must not bring deathmatch back, so 3 players end up with
    // deathmatch 0.
    Cvar_Set("coop", "1");
    Command("maxplayers 3");
    EXPECT_EQ(fake_sv.maxclients, 3);
    EXPECT_EQ(deathmatch.value, 0);

    Command("maxplayers 0");                 // 0 means 1
    EXPECT_EQ(fake_sv.maxclients, 1);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(coop.value, 0);

    // The count is fixed while a server runs: the command prints its refusal and maxclients keeps
    // the 1 from the step before.
    fake_sv.active = 1;
    Command("maxplayers 4");
    EXPECT_EQ(Printed(), "maxplayers can not be changed while a server is running.\n");
    EXPECT_EQ(fake_sv.maxclients, 1);
}

TEST_F(NetTest, RefusedOperationsOnMissingOrClosedConnections)
{
    Start();
    Msg m(4);
    Printed();
    // A null connection is refused without any output, while the closed one further down is
    // refused with a message.
    EXPECT_EQ(NET_SendMessage(nullptr, &m.buf), -1);
    EXPECT_EQ(NET_GetMessage(nullptr), -1);
    EXPECT_EQ(NET_CanSendMessage(nullptr), 0);
    EXPECT_EQ(Printed(), "");
    qsocket_t* s = ScriptedConnection();
    NET_Close(s);
    EXPECT_EQ(scripted.closeCalls, 1);
    NET_Close(s);                            // a second close is ignored
    EXPECT_EQ(scripted.closeCalls, 1);
    EXPECT_EQ(NET_SendMessage(s, &m.buf), -1);
    EXPECT_EQ(NET_SendUnreliableMessage(s, &m.buf), -1);
    EXPECT_EQ(NET_GetMessage(s), -1);
    EXPECT_EQ(NET_CanSendMessage(s), 0);
    // Four calls were made but three lines are expected: NET_CanSendMessage answers 0 for a closed
    // connection without printing.
    EXPECT_EQ(Printed(),
              "NET_SendMessage: disconnected socket\n"
              "NET_SendUnreliableMessage: disconnected socket\n"
              "NET_GetMessage: disconnected socket\n");
}

TEST_F(NetTest, SilentDatagramConnectionTimesOutAfterStrictlyMoreThanTheLimit)
{
    Start();
    qsocket_t* s = ScriptedConnection();
    scripted.getResult = 1;
    // With the connection made at time t, the message arrives at t + 100. The silence is counted
    // from there, so t + 400 is exactly 300 seconds and still open, and t + 400.001 is too long.
    // Without the refresh the check at t + 400 would already see 400 seconds.
    Advance(100);
    EXPECT_EQ(NET_GetMessage(s), 1);         // a message refreshes the time
    EXPECT_EQ(messagesReceived, 1);
    scripted.getResult = 2;
    EXPECT_EQ(NET_GetMessage(s), 2);
    EXPECT_EQ(unreliableMessagesReceived, 1);
    scripted.getResult = 0;
    Advance(300);
    EXPECT_EQ(NET_GetMessage(s), 0);         // exactly the limit: still open
    Advance(0.001);
    // The time-out happens inside the receive call: it returns -1, has the driver close the
    // connection once and takes the record off the active list.
    EXPECT_EQ(NET_GetMessage(s), -1);
    EXPECT_EQ(s->disconnected, 1);
    EXPECT_EQ(scripted.closeCalls, 1);
    EXPECT_EQ(CountList(net_activeSockets), 0);
}

TEST_F(NetTest, SendCountersCountDatagramConnectionsOnly)
{
    fake_sv.active = 1;
    Start();
    qsocket_t* d = ScriptedConnection();
    Msg m(10);
    EXPECT_EQ(NET_SendMessage(d, &m.buf), 1);
    EXPECT_EQ(NET_SendUnreliableMessage(d, &m.buf), 1);
    qsocket_t* c = NET_Connect("local");
    ASSERT_NE(c, nullptr);
    // This third send goes over loopback and succeeds, but the counters below stay at 1 each
    // because they cover only the datagram row.
    EXPECT_EQ(NET_SendMessage(c, &m.buf), 1);
    EXPECT_EQ(messagesSent, 1);
    EXPECT_EQ(unreliableMessagesSent, 1);
}

static std::string poll_order;
static void Mark(void* arg) { poll_order += static_cast<const char*>(arg); }
// A poll procedure receives only its argument, here the text to append, so MarkAndReschedule needs
// this pointer to find its own record.
static pollprocedure_t* self_ref;
static void MarkAndReschedule(void* arg)
{
    poll_order += static_cast<const char*>(arg);
    SchedulePollProcedure(self_ref, 0.5);
}

TEST_F(NetTest, PollProceduresRunInTimeOrderAndSameTimeInReverseOrderOfScheduling)
{
    Start();
    poll_order.clear();
    pollprocedure_t a = {nullptr, 0, Mark, const_cast<char*>("a")};
    pollprocedure_t b = {nullptr, 0, Mark, const_cast<char*>("b")};
    pollprocedure_t c = {nullptr, 0, Mark, const_cast<char*>("c")};
    // a and b fall due at the same time and c earlier. A new record goes in front of those with an
    // equal time, so b runs before a. The offsets are powers of two, which binary floating point
    // holds exactly.
    SchedulePollProcedure(&a, 0.25);
    SchedulePollProcedure(&b, 0.25);
    SchedulePollProcedure(&c, 0.125);
    NET_Poll();
    EXPECT_EQ(poll_order, "");
    Advance(0.125);
    NET_Poll();
    EXPECT_EQ(poll_order, "c");
    Advance(0.125);
    NET_Poll();
    EXPECT_EQ(poll_order, "cba");
    // A record leaves the list when it runs, so nothing remains once all three have had their
    // turn.
    EXPECT_EQ(pollProcedureList, nullptr);
}

TEST_F(NetTest, ProcedureThatReschedulesItselfLosesNoOtherRecord)
{
    Start();
    poll_order.clear();
    pollprocedure_t r = {nullptr, 0, MarkAndReschedule, const_cast<char*>("r")};
    pollprocedure_t x = {nullptr, 0, Mark, const_cast<char*>("x")};
    pollprocedure_t y = {nullptr, 0, Mark, const_cast<char*>("y")};
    self_ref = &r;
    // r runs first and changes the list while NET_Poll is working through it. If the walk held on
    // to a stale link, x or y would be lost.
    SchedulePollProcedure(&r, 0.0);
    SchedulePollProcedure(&x, 0.125);
    SchedulePollProcedure(&y, 0.625);
    Advance(0.125);
    NET_Poll();                              // r goes back in at +0.625, before y; x still runs
    EXPECT_EQ(poll_order, "rx");
    // At +0.625 both r and y are due, and r comes first because it was scheduled later for the
    // same time. It puts itself back at +1.125, so only r is left to count below.
    Advance(0.5);
    NET_Poll();
    EXPECT_EQ(poll_order, "rxry");
    int n = 0;
    for (pollprocedure_t* p = pollProcedureList; p; p = p->next)
        n++;
    EXPECT_EQ(n, 1);
}

// The search advances through poll procedures, and those fall due by the fake clock. Each pass
// therefore moves the clock 0.01 seconds; without that the loop would never end.
static void RunSearchToItsEnd()
{
    while (slistInProgress) {
        NET_Poll();
        fake_now += 0.01;
    }
}

TEST_F(NetTest, SearchSendsTwiceEndsAfterOneAndAHalfSecondsAndPrintsTheList)
{
    Start();
    hostcache_t h = {};
    strcpy(h.name, "arena");
    strcpy(h.map, "demo1");
    strcpy(h.cname, "10.0.0.5:26900");
    h.users = 2;
    h.maxusers = 8;
    h.driver = 1;
    // The list takes a copy, so h can be changed below to describe the second server.
    scripted.found = {h};
    // A server with maxusers 0 gets an empty users column in the printed list, and its
    // 15-character name is cut to the 11 characters of the name column.
    h.maxusers = 0;
    strcpy(h.name, "quiet place her");
    strcpy(h.cname, "10.0.0.6:26900");
    scripted.found.push_back(h);
    Printed();
    double start = fake_now;
    Command("slist");
    Command("slist");                        // a second one while it runs does nothing
    EXPECT_EQ(slistInProgress, 1);
    RunSearchToItsEnd();
    ASSERT_EQ(scripted.searchTimes.size(), 2u);
    // The tolerance covers one step of 0.01 seconds in the loop above, plus rounding.
    EXPECT_NEAR(scripted.searchTimes[0] - start, 0.0, 0.011);
    EXPECT_NEAR(scripted.searchTimes[1] - start, 0.75, 0.011);
    EXPECT_GE(fake_now - start, 1.5);
    EXPECT_LT(fake_now - start, 1.62);
    EXPECT_EQ(Printed(),
              "Looking for Vardo II servers...\n"
              "Server      Connect  Map         Users\n"
              "----------- -------- ----------- -----\n"
              "arena       UDP      demo1       2/ 8\n"
              "quiet place UDP      demo1     \n"
              "== end list ==\n\n");
    // The request went out twice, yet each server is listed once.
    EXPECT_EQ(hostCacheCount, 2);
}

TEST_F(NetTest, SearchWithNothingFoundAndTheLocalServer)
{
    Start();
    Printed();
    Command("slist");
    RunSearchToItsEnd();
    EXPECT_NE(Printed().find("No Vardo II servers found.\n\n"), std::string::npos);

    // The second search adds the local server from the loopback row: 1 active connection of 4
    // slots is printed as "1/ 4".
    fake_sv.active = 1;
    fake_sv.maxclients = 4;
    net_activeconnections = 1;
    Command("slist");
    RunSearchToItsEnd();
    EXPECT_NE(Printed().find("local       Loopback start       1/ 4\n== end list =="),
              std::string::npos);
    EXPECT_EQ(slistLocal, 1);
}

TEST_F(NetTest, SilentSearchWithoutTheLocalServerAsTheMenusStartIt)
{
    fake_sv.active = 1;
    Start();
    Printed();
    // Both flags hold for one search only. A server is active, yet the list stays empty because
    // slistLocal is 0, and at the end they return to 0 and 1 for the next caller.
    slistSilent = 1;
    slistLocal = 0;
    NET_Slist_f();
    RunSearchToItsEnd();
    EXPECT_EQ(Printed(), "");
    EXPECT_EQ(hostCacheCount, 0);
    EXPECT_EQ(slistSilent, 0);
    EXPECT_EQ(slistLocal, 1);
}

TEST_F(NetTest, ConnectLocalRunsTheSearchThenTheLoopbackDriver)
{
    fake_sv.active = 1;
    Start();
    double start = fake_now;
    // The cache is empty, so NET_Connect first runs a whole search; its own pauses move the fake
    // clock past 1.5 seconds.
    qsocket_t* c = NET_Connect("local");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, loop_client);
    EXPECT_GE(fake_now - start, 1.5);        // no shortcut for "local"
    EXPECT_EQ(NET_CheckNewConnections(), loop_server);
}

TEST_F(NetTest, ConnectByListedNameUsesItsAddressAndFailurePrintsTheList)
{
    Start();
    hostcache_t h = {};
    strcpy(h.name, "Arena");
    strcpy(h.map, "demo1");
    strcpy(h.cname, "10.0.0.5:26900");
    h.driver = 1;
    hostcache[0] = h;
    hostCacheCount = 1;
    Printed();
    double start = fake_now;
    // Listed names are matched without regard to case, so "arena" finds "Arena", and the driver is
    // given the listed address rather than the name. The scripted row records it and makes no
    // connection, so the list is printed.
    EXPECT_EQ(NET_Connect("arena"), nullptr);     // no search: the name is listed
    EXPECT_EQ(fake_now, start);
    EXPECT_EQ(scripted.connectHosts, std::vector<std::string>{"10.0.0.5:26900"});
    EXPECT_EQ(Printed(),
              "\n"
              "Server      Connect  Map         Users\n"
              "----------- -------- ----------- -----\n"
              "Arena       UDP      demo1     \n"
              "== end list ==\n\n");
}

TEST_F(NetTest, ConnectWithoutAHostTakesTheOnlyServerFound)
{
    Start();
    hostcache_t h = {};
    strcpy(h.name, "solo");
    strcpy(h.cname, "10.0.0.9:26900");
    h.driver = 1;
    scripted.found = {h};
    Printed();
    EXPECT_EQ(NET_Connect(""), nullptr);
    std::string out = Printed();             // the search is not silent without a host
    EXPECT_NE(out.find("solo        UDP"), std::string::npos) << out;
    EXPECT_NE(out.find("== end list ==\n\nConnecting to...\nsolo @ 10.0.0.9:26900\n\n"),
              std::string::npos) << out;
    EXPECT_EQ(scripted.connectHosts, std::vector<std::string>{"10.0.0.9:26900"});

    scripted.found.push_back(h);
    strcpy(scripted.found[1].cname, "10.0.0.10:26900");
    scripted.connectHosts.clear();
    // A null host is treated like the empty one above. With two servers in the list there is no
    // clear choice, so no driver is asked to connect.
    EXPECT_EQ(NET_Connect(nullptr), nullptr);    // two found: nobody is chosen
    EXPECT_TRUE(scripted.connectHosts.empty());
}

TEST_F(NetTest, AcceptPollsOnlyTheLoopbackRowWhileNotListening)
{
    Start();
    // The scripted row is not even asked until listening is on; its accept count stays 0 here and
    // becomes 1 after the command.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    EXPECT_EQ(scripted.acceptCalls, 0);
    Command("listen 1");
    NET_CheckNewConnections();
    EXPECT_EQ(scripted.acceptCalls, 1);
}

TEST_F(NetTest, SendToAllWithOnlyALocalClientReturnsAtOnce)
{
    fake_sv.active = 1;
    Start();
    ASSERT_NE(NET_Connect("local"), nullptr);
    fake_sv.clients[0] = NET_CheckNewConnections();
    double start = fake_now;
    Msg m(16);
    EXPECT_EQ(NET_SendToAll(&m.buf, 5.0), 0);
    EXPECT_EQ(fake_now, start);
    // The frame is already in the client's queue: 16 bytes of data plus 4 of header make 20, which
    // needs no padding.
    EXPECT_EQ(loop_client->receiveMessageLength, 20);
}

TEST_F(NetTest, SendToAllWaitsForAcknowledgementUntilTheLimit)
{
    fake_sv.maxclients = 3;
    Start();
    fake_sv.clients[0] = ScriptedConnection();
    // Slot 1 is left empty on purpose and must be skipped. The result is the number of clients
    // still waiting, so two silent connections give 2 after the full 5 seconds.
    fake_sv.clients[2] = ScriptedConnection();
    Msg m(16);
    scripted.canSend = 0;                    // nobody ever acknowledges
    double start = fake_now;
    EXPECT_EQ(NET_SendToAll(&m.buf, 5.0), 2);
    EXPECT_NEAR(fake_now - start, 5.0, 0.02);

    scripted.canSend = 1;                    // sent at once, acknowledged next pass
    EXPECT_EQ(NET_SendToAll(&m.buf, 5.0), 0);
}

TEST_F(NetTest, SendToAllStopsWaitingForAConnectionThatClosed)
{
    fake_sv.maxclients = 1;
    Start();
    qsocket_t* s = ScriptedConnection();
    fake_sv.clients[0] = s;
    scripted.canSend = 0;
    Cvar_Set("net_messagetimeout", "1");
    // Silent for 2 seconds with a limit of 1, the connection is closed by the time-out during the
    // wait. It then no longer counts as waiting, so the call returns 0 long before its 5 seconds,
    // without using the closed connection and printing the message about it.
    Advance(2);                              // silent for longer than the limit
    Msg m(16);
    Printed();
    double start = fake_now;
    EXPECT_EQ(NET_SendToAll(&m.buf, 5.0), 0);
    EXPECT_LT(fake_now - start, 0.1);
    EXPECT_EQ(s->disconnected, 1);
    EXPECT_EQ(Printed().find("disconnected socket"), std::string::npos);
}

TEST_F(NetTest, ShutdownClosesOpenConnectionsThenTheDrivers)
{
    Start();
    qsocket_t* a = ScriptedConnection();
    ScriptedConnection();
    NET_Close(a);
    NET_Shutdown();
    started_ = false;
    // One close came from the test and one from the shutdown, so the connection that was already
    // closed is not closed again.
    EXPECT_EQ(scripted.closeCalls, 2);
    EXPECT_EQ(scripted.shutdownCalls, 1);
    EXPECT_EQ(CountList(net_activeSockets), 0);
    EXPECT_FALSE(net_drivers[1].initialized);
}

TEST_F(NetTest, HooksReadTheServersAndTheMenusRecords)
{
    const net_hooks_t saved = net_hooks;
    const svs_t savedSvs = svs;
    net_hooks = default_net_hooks;
    std::vector<client_t> clients(3);
    auto ed1 = std::make_unique<edict_t>(), ed2 = std::make_unique<edict_t>();
    auto q1 = std::make_unique<qsocket_t>(), q2 = std::make_unique<qsocket_t>();
    ed1->v.frags = 7;
    ed2->v.frags = 1e20f;                    // beyond int: reported as 0
    clients[1] = {};
    clients[1].active = 1;
    clients[1].connection = q1.get();
    clients[1].edict = ed1.get();
    clients[1].colors = 0x12;
    strcpy(clients[1].name, "first");
    clients[2].active = 1;
    clients[2].connection = q2.get();
    clients[2].edict = ed2.get();
    svs.clients = clients.data();
    svs.maxclients = 3;
    svs.maxclientslimit = 8;
    sv.active = 1;
    strcpy(sv.name, "e1m1");

    EXPECT_EQ(net_hooks.maxclients(), 3);
    EXPECT_EQ(net_hooks.maxclientslimit(), 8);
    EXPECT_EQ(net_hooks.serveractive(), 1);
    EXPECT_STREQ(net_hooks.levelname(), "e1m1");
    EXPECT_EQ(net_hooks.clientconnection(0), nullptr);   // not active
    EXPECT_EQ(net_hooks.clientconnection(1), q1.get());
    EXPECT_EQ(net_hooks.clientconnection(3), nullptr);
    const char* name = nullptr;
    int colors = 0, frags = -1;
    qsocket_t* sock = nullptr;
    // The index counts active players, not slots: slot 0 is inactive, so 0 means slot 1 and 1
    // means slot 2, and 2 finds nobody.
    ASSERT_EQ(net_hooks.playerinfo(0, &name, &colors, &frags, &sock), 1);   // the first active one
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(colors, 0x12);
    EXPECT_EQ(frags, 7);
    EXPECT_EQ(sock, q1.get());
    ASSERT_EQ(net_hooks.playerinfo(1, &name, &colors, &frags, &sock), 1);
    EXPECT_EQ(frags, 0);
    EXPECT_EQ(net_hooks.playerinfo(2, &name, &colors, &frags, &sock), 0);
    net_hooks.setmaxclients(2);
    EXPECT_EQ(svs.maxclients, 2);

    // A failed connect leaves its reason and, when the menus asked, shows their screen.
    m_return_onerror = 1;
    m_return_state = 7;
    m_state = 0;
    key_dest = KD_GAME;
    net_hooks.connectresult(0, "A reason far longer than the menus can show");
    // The reason is cut to 31 characters.
    EXPECT_STREQ(m_return_reason, "A reason far longer than the me");
    EXPECT_EQ(m_return_onerror, 0);
    EXPECT_EQ(key_dest, KD_MENU);
    EXPECT_EQ(m_state, 7);
    m_return_onerror = 1;
    key_dest = KD_GAME;
    net_hooks.connectresult(1, nullptr);    // success only clears the request
    EXPECT_EQ(m_return_onerror, 0);
    EXPECT_EQ(key_dest, KD_GAME);

    // svs.clients points into the local vector, so the old records must be back before this
    // function returns.
    svs = savedSvs;
    sv.active = 0;
    sv.name[0] = 0;
    m_return_state = m_state = 0;
    m_return_reason[0] = 0;
    net_hooks = saved;
}
