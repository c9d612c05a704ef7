// Control packets of the datagram driver over the in-memory LAN: the
// server's answers byte by byte, connecting and its failures, the same-IP
// rule, bans, the search with its name endings, and the test commands.
#include "dgrm_fixture.h"

#include <arpa/inet.h>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host/sys_unix.h"

using Bytes = std::vector<uint8_t>;

// Shared packet builders for the tests below. Control puts a four-byte header holding the length
// in front of its argument, so the command byte of a finished packet sits at index 4. Requests use
// small command values and replies have the top bit set.
class ControlTest : public DgramTest {
protected:
    // The version can be changed so that a test can pose as an incompatible client; 5 is the value
    // the server accepts.
    Bytes ConnectRequest(int version = 5) { return Control(Cat({{1}, Str("ZIZAROR"), {static_cast<uint8_t>(version)}})); }
    Bytes AcceptReply(int port) { return Control(Cat({{0x81}, Long(port)})); }
    Bytes RejectReply(const char* reason) { return Control(Cat({{0x82}, Str(reason)})); }
    // Addresses hold the port in network byte order, so it is swapped before it is compared with a
    // plain number or put into AcceptReply.
    int ConnPort(const qsocket_t* s) { return ntohs(FakeSocketAddr(s->socket).port); }
};

TEST_F(ControlTest, ServerInfoReply)
{
    StartLan();
    Cvar_Set("hostname", "arena");
    fake_sv.map = "e1m1";
    fake_sv.maxclients = 8;
    // The reply ends with the players, the player limit and the protocol version as single bytes,
    // here 3, 8 and 5. Setting the counter directly avoids making three real connections.
    net_activeconnections = 3;
    net_addr_t from = FakeAddr("10.0.0.9", 5000);
    auto replies = AskServer(from, Control(Cat({{2}, Str("ZIZAROR"), {5}})));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], Control(Cat({{0x83}, Str("10.0.0.1:26900"), Str("arena"), Str("e1m1"), {3, 8, 5}})));

    // The version byte is not read; anything malformed gets no answer.
    EXPECT_EQ(AskServer(from, Control(Cat({{2}, Str("ZIZAROR")}))).size(), 1u);
    // Each entry breaks one rule: a different game name, a string without its terminator, one byte
    // more than the header counts, a header of all ones, a packet shorter than the header, and an
    // unknown command. The extra zero is added outside Control so that the length field stays one
    // too small.
    const Bytes bad[] = {
        Control(Cat({{2}, Str("OTHER"), {5}})),
        Control(Cat({{2}, {'Z', 'I', 'Z'}})),                 // name runs off the end
        Cat({Control(Cat({{2}, Str("ZIZAROR"), {5}})), {0}}), // length field disagrees
        {0xff, 0xff, 0xff, 0xff, 2},
        {0x80, 0x00, 0x00},
        Control({0x7f}),
    };
    for (const Bytes& p : bad)
        EXPECT_TRUE(AskServer(from, p).empty());
}

TEST_F(ControlTest, PlayerInfoReply)
{
    StartLan();
    qsocket_t* conn = ConnectFrom("10.0.0.2");
    ASSERT_NE(conn, nullptr);
    // The request carries a zero-based player number, so number 1 selects "second". That entry is
    // tied to the accepted connection, which supplies the address and the connection time in the
    // reply.
    players = {{"first", 0x4d, 3, nullptr}, {"second", 0x12, -2, accepted[0]}};
    // The connection was made just before this, so the reply has to report 125 seconds of play.
    Advance(125);
    net_addr_t from = FakeAddr("10.0.0.9", 5000);
    auto replies = AskServer(from, Control({3, 1}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], Control(Cat({{0x84, 1}, Str("second"), Long(0x12), Long(-2), Long(125),
                                       Str("10.0.0.2:40001")})));
    EXPECT_TRUE(AskServer(from, Control({3, 2})).empty());   // no such player
    EXPECT_TRUE(AskServer(from, Control({3})).empty());      // number missing
}

// A client reads the rules one at a time: it sends the name it got last and receives the next one.
// An empty name asks for the first rule, and a reply that holds nothing but its command byte ends
// the chain.
TEST_F(ControlTest, RuleInfoChain)
{
    StartLan();
    ResetVariableForTest(fraglimit, "20");
    ResetVariableForTest(timelimit, "0");
    net_addr_t from = FakeAddr("10.0.0.9", 5000);
    std::vector<std::string> names;
    std::string prev;
    // The bound keeps a chain that never ends from hanging the test; the comparison of names after
    // the loop would then fail.
    for (int i = 0; i < 10; i++) {
        auto r = AskServer(from, Control(Cat({{4}, Str(prev)})));
        ASSERT_EQ(r.size(), 1u);
        if (r[0] == Control({0x85}))
            break;
        // Ensures that there is something after the header and command byte before the strings are
        // read from the raw bytes.
        ASSERT_GT(r[0].size(), 5u);
        // The name starts after four header bytes and one command byte. The value follows the
        // name's terminator, so for "timelimit", nine characters long, it starts at byte 6 + 9 =
        // 15.
        std::string name(reinterpret_cast<const char*>(r[0].data() + 5));
        std::string value(reinterpret_cast<const char*>(r[0].data() + 6 + name.size()));
        // Rebuilding the packet from the two parsed strings shows that it holds nothing else and
        // that its length field is right.
        EXPECT_EQ(r[0], Control(Cat({{0x85}, Str(name), Str(value)})));
        names.push_back(name + "=" + value);
        prev = name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"timelimit=0", "fraglimit=20"}));
    EXPECT_TRUE(AskServer(from, Control({4, 'x'})).empty());   // name runs off the end
}

// The refusals are tried one after another on the same server, so the single connection accepted
// midway is still there when the full server is tested.
TEST_F(ControlTest, ConnectRequestsThatAreRefused)
{
    StartLan();
    net_addr_t from = FakeAddr("10.2.3.4", 5000);
    EXPECT_EQ(AskServer(from, ConnectRequest(4)), std::vector<Bytes>{RejectReply("Incompatible version.\n")});
    EXPECT_TRUE(AskServer(from, Control(Cat({{1}, Str("ZIZAROR")}))).empty());   // no version byte

    banAddr = FakeIp("10.0.0.0");
    banMask = FakeIp("255.0.0.0");
    EXPECT_EQ(AskServer(from, ConnectRequest()), std::vector<Bytes>{RejectReply("You have been banned.\n")});
    net_addr_t outside = FakeAddr("11.0.0.4", 5000);
    auto r = AskServer(outside, ConnectRequest());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][4], 0x81);
    banAddr = 0;

    // Both numbers are set by hand to make the server full. The request comes from an IP not used
    // before, so it cannot be taken for a repeat from the client accepted above.
    fake_sv.maxclients = 2;
    net_activeconnections = 2;
    EXPECT_EQ(AskServer(FakeAddr("11.0.0.5", 5000), ConnectRequest()),
              std::vector<Bytes>{RejectReply("Server is full.\n")});
    EXPECT_EQ(accepted.size(), 1u);
}

// A client whose accept reply was lost asks again from the same address and port. The server must
// repeat its answer and not open a second connection, or one player would take two slots.
TEST_F(ControlTest, RepeatedRequestWithinTwoSecondsGetsTheSamePort)
{
    StartLan();
    net_addr_t from = FakeAddr("10.0.0.2", 5000);
    auto first = AskServer(from, ConnectRequest());
    ASSERT_EQ(accepted.size(), 1u);
    Advance(1.5);
    auto again = AskServer(from, ConnectRequest());
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_EQ(again, first);
    // The port in the reply is that of the new connection's own socket, not the port on which the
    // server listens for requests.
    EXPECT_EQ(first, std::vector<Bytes>{AcceptReply(ConnPort(accepted[0]))});
    EXPECT_STREQ(accepted[0]->address, "10.0.0.2:5000");
}

// A request from the address of a connection that has gone silent closes that connection and gets
// no answer. The client has to ask once more to be let in.
TEST_F(ControlTest, SameAddressBackAfterSilenceFindsItsOldConnectionClosed)
{
    StartLan();
    net_addr_t from = FakeAddr("10.0.0.2", 5000);
    AskServer(from, ConnectRequest());
    ASSERT_EQ(accepted.size(), 1u);
    Advance(6);                                  // silent for longer than the guard
    EXPECT_TRUE(AskServer(from, ConnectRequest()).empty());
    EXPECT_EQ(accepted[0]->disconnected, 1);
    EXPECT_EQ(AskServer(from, ConnectRequest()).size(), 1u);   // the next attempt is accepted
    EXPECT_EQ(accepted.size(), 2u);
}

TEST_F(ControlTest, RequestFromAKnownIpOnANewPortNeverDropsALivePlayer)
{
    StartLan();
    qsocket_t* a = ConnectFrom("10.0.0.2");
    ASSERT_NE(a, nullptr);
    qsocket_t* serverSide = accepted[0];
    // A forged request, or a second player behind the same address, while the
    // first one is talking: the first keeps its connection.
    Advance(3);
    // Stands in for a packet that has just arrived from the first player. The driver's clock is
    // moved to the fake clock too, so that the silence measured for this connection is zero.
    serverSide->lastMessageTime = net_time = fake_now;
    auto r = AskServer(FakeAddr("10.0.0.2", 6000), ConnectRequest());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][4], 0x81);
    EXPECT_EQ(serverSide->disconnected, 0);
    // The second request got a connection of its own although the IP is the same, because the port
    // differs and the first player is still active.
    ASSERT_EQ(accepted.size(), 2u);

    // Both play.
    Bytes one = {1, 2, 3};
    sizebuf_t m = {};
    m.data = one.data();
    m.maxsize = m.cursize = 3;
    EXPECT_EQ(NET_SendUnreliableMessage(a, &m), 1);
    // The result 2 marks an unreliable message. Its arrival shows that the first connection still
    // works after the second was accepted.
    EXPECT_EQ(NET_GetMessage(serverSide), 2);

    // Silent for long: the same request now closes the old connection first.
    Advance(6);
    EXPECT_TRUE(AskServer(FakeAddr("10.0.0.2", 7000), ConnectRequest()).empty());
    // Both connections from this IP have now been silent for six seconds. The sum accepts either
    // one as the one closed, but requires that one request closes exactly one.
    EXPECT_EQ(serverSide->disconnected + accepted[1]->disconnected, 1);
}

// A fake server at 10.0.0.7:26900 answering each request with one canned reply.
class ConnectTest : public ControlTest {
protected:
    // Opens the server's socket under another host address, puts the address of this machine back,
    // and installs a pump that drains the socket and answers each sender. The reply is captured by
    // value because the pump outlives this call. An empty reply makes a server that hears requests
    // but stays silent.
    void Serve(const Bytes& reply)
    {
        fake_lan.hostIp = FakeIp("10.0.0.7");
        fakeServer = net_landrivers[0].OpenSocket(26900);
        fake_lan.hostIp = serverAddr.ip;
        fake_pump = [this, reply] {
            uint8_t buf[2000];
            net_addr_t from;
            while (net_landrivers[0].Read(fakeServer, buf, sizeof(buf), &from) > 0) {
                requests++;
                if (!reply.empty())
                    FakeInject(FakeAddr("10.0.0.7", 26900), from, reply);
            }
        };
    }
    int fakeServer = -1;
    // Counts the requests read by the pump. Serve does not reset it, so a test that checks it
    // calls Serve once.
    int requests = 0;
};

TEST_F(ConnectTest, AcceptedConnectionTakesThePortFromTheReply)
{
    StartLan({});
    Serve(AcceptReply(31000));
    // Printed hands over the text collected so far and empties it, so this call drops the start-up
    // output before the exact comparison below.
    Printed();
    qsocket_t* s = ConnectFrom("10.0.0.2", "10.0.0.7:26900");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->addr.ip, FakeIp("10.0.0.7"));
    // Later traffic goes to port 31000 from the reply, while the printable address keeps the port
    // the user typed.
    EXPECT_EQ(ntohs(s->addr.port), 31000);
    EXPECT_STREQ(s->address, "10.0.0.7:26900");
    EXPECT_EQ(Printed(), "trying...\nConnection accepted\n");
    // Success is reported through the same hook as failure, once and with an empty reason.
    EXPECT_EQ(reasons, std::vector<std::string>{""});
    EXPECT_EQ(screenUpdates, 1);
}

// Each case is a complete connection attempt that must fail at the first reply, print its message,
// report one reason and leave no socket record behind.
TEST_F(ConnectTest, FailuresAndTheirReasons)
{
    struct Case {
        const char* what;
        Bytes reply;
        const char* printed;
        const char* reason;
    };
    // The printed text is the full reason, but the one kept for the menus is cut to 31 characters.
    // Text from the server is passed on with its own line ending, while "Bad Response" gets one
    // only when printed.
    const Case cases[] = {
        {"rejected", RejectReply("Server is full.\n"), "Server is full.\n", "Server is full.\n"},
        {"long reason", RejectReply("A reason far longer than the menus can show"),
         "A reason far longer than the menus can show", "A reason far longer than the me"},
        {"reason without its end", Control({0x82, 'n', 'o'}), "Bad Response\n", "Bad Response"},
        {"accept without a port", Control({0x81, 1, 2}), "Bad Response\n", "Bad Response"},
        {"accept with port 0", AcceptReply(0), "Bad Response\n", "Bad Response"},
        {"another command", Control({0x83}), "Bad Response\n", "Bad Response"},
    };
    StartLan({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reasons.clear();
        Serve(c.reply);
        Printed();
        EXPECT_EQ(ConnectFrom("10.0.0.2", "10.0.0.7:26900"), nullptr);
        EXPECT_EQ(Printed(), std::string("trying...\n") + c.printed);
        EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(net_activeSockets, nullptr);   // the record went back
        // The next case opens the same address and port again, so the socket has to be released
        // first.
        net_landrivers[0].CloseSocket(fakeServer);
    }
}

TEST_F(ConnectTest, NoResponseAfterThreeAttempts)
{
    StartLan({});
    Serve({});
    Printed();
    double start = fake_now;
    EXPECT_EQ(ConnectFrom("10.0.0.2", "10.0.0.7:26900"), nullptr);
    EXPECT_NEAR(fake_now - start, 7.5, 0.05);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(Printed(), "trying...\nstill trying...\nstill trying...\nstill trying...\nNo Response\n");
    EXPECT_EQ(reasons, std::vector<std::string>{"No Response"});
    EXPECT_EQ(screenUpdates, 4);
}

TEST_F(ConnectTest, AnswerFromAnotherAddressIsNotTaken)
{
    StartLan({});
    Serve({});
    // Replaces the silent pump from Serve with one that sends a well-formed accept from the right
    // IP but from port 26901. The client must ignore it and run through its attempts as if nothing
    // had come.
    fake_pump = [this] {
        uint8_t buf[2000];
        net_addr_t from;
        while (net_landrivers[0].Read(fakeServer, buf, sizeof(buf), &from) > 0)
            FakeInject(FakeAddr("10.0.0.7", 26901), from, AcceptReply(31000));
    };
    EXPECT_EQ(ConnectFrom("10.0.0.2", "10.0.0.7:26900"), nullptr);
    EXPECT_EQ(reasons, std::vector<std::string>{"No Response"});
}

TEST_F(ControlTest, ConnectThroughTheFrontEndAndExchangeMessages)
{
    StartLan();
    // The client's sockets are opened under whatever host address is set at the time, so it is
    // switched for the connect and put back for the server.
    fake_lan.hostIp = FakeIp("10.0.0.2");
    qsocket_t* c = NET_Connect("10.0.0.1:26900");   // the search first, then the datagram driver
    fake_lan.hostIp = serverAddr.ip;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(c->driver, 1);
    Bytes hello = {'h', 'i'};
    sizebuf_t m = {};
    m.data = hello.data();
    m.maxsize = m.cursize = 2;
    EXPECT_EQ(NET_SendMessage(c, &m), 1);
    EXPECT_EQ(NET_GetMessage(accepted[0]), 1);
    EXPECT_EQ(Bytes(net_message.data, net_message.data + net_message.cursize), hello);
    // Both ends live in this process and share the counters, so one message across the connection
    // gives one sent and one received.
    EXPECT_EQ(messagesSent, 1);
    EXPECT_EQ(messagesReceived, 1);
}

// ---------------------------------------------------------------------------

class SearchTest : public ControlTest {
protected:
    // The address written inside the reply is separate from the address the packet comes from.
    // Tests can set the two apart to see which one the list uses.
    Bytes Info(const std::string& addr, const std::string& name, int version = 5)
    {
        return Control(Cat({{0x83}, Str(addr), Str(name), Str("e1m1"), {1, 8, static_cast<uint8_t>(version)}}));
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> v;
        for (int i = 0; i < hostCacheCount; i++)
            v.push_back(hostcache[i].name);
        return v;
    }
    // The packet waits at the control socket until the next call of Datagram_SearchForHosts reads
    // it.
    void Reply(const char* ip, const Bytes& pkt)
    {
        FakeInject(FakeAddr(ip, 26900), FakeSocketAddr(fake_lan.controlSocket), pkt);
    }
};

TEST_F(SearchTest, RepliesAreListedWithUniqueNames)
{
    StartLan({});
    // The search is called directly here, so the test sets the driver index and empties the list
    // itself.
    net_driverlevel = 1;
    hostCacheCount = 0;
    Datagram_SearchForHosts(1);
    EXPECT_EQ(fake_lan.broadcasts, 1);
    // Names are compared without regard to case. "GAME" clashes with "game" and becomes "GAME0";
    // the third one tries "game0", clashes again and becomes "game1". A second empty name becomes
    // "0", and a second "game9" gets a further digit, "game90".
    Reply("10.0.0.5", Info("10.0.0.5:26900", "game"));
    Reply("10.0.0.6", Info("10.0.0.6:26900", "GAME"));
    Reply("10.0.0.7", Info("10.0.0.7:26900", "game"));
    Reply("10.0.0.8", Info("10.0.0.8:26900", ""));
    Reply("10.0.0.9", Info("10.0.0.9:26900", ""));
    Reply("10.0.0.10", Info("10.0.0.10:26900", "older server", 4));
    Reply("10.0.0.11", Info("10.0.0.5:26900", "again"));             // already listed
    Reply("10.0.0.12", Info("evil.example:26900", "named"));         // never looked up
    Reply("10.0.0.13", Control(Cat({{0x83}, Str("10.0.0.13:26900"), Str("cut")})));
    Reply("10.0.0.1", Info("10.0.0.1:26900", "ourselves"));          // this machine
    Reply("10.0.0.14", Info("10.0.0.14:26900", "game9"));
    Reply("10.0.0.15", Info("10.0.0.15:26900", "game9"));
    // Reads all the waiting replies in one call. Of the twelve, four are skipped: the repeated
    // address, the host name, the packet cut short and this machine. The other eight fill the
    // list.
    Datagram_SearchForHosts(0);
    EXPECT_EQ(fake_lan.nameLookups, 0);          // reply addresses are read as numbers only
    EXPECT_EQ(Names(), (std::vector<std::string>{"game", "GAME0", "game1", "", "0", "*older server",
                                                 "game9", "game90"}));
    EXPECT_STREQ(hostcache[2].cname, "10.0.0.7:26900");
    EXPECT_EQ(hostcache[2].users, 1);
    EXPECT_EQ(hostcache[2].maxusers, 8);
    EXPECT_EQ(hostcache[2].driver, 1);
    EXPECT_EQ(hostcache[2].addr.ip, FakeIp("10.0.0.7"));

    Reply("10.0.0.16", Info("10.0.0.16:26900", "late"));
    Datagram_SearchForHosts(0);                  // the list is full
    EXPECT_EQ(hostCacheCount, 8);
}

TEST_F(SearchTest, SlistFindsAServerOnAnotherHost)
{
    StartLan({});
    fake_lan.hostIp = FakeIp("10.0.0.5");
    int other = net_landrivers[0].OpenSocket(26900);
    fake_lan.hostIp = serverAddr.ip;
    Printed();
    Command("slist");
    // Plays the remote server while the search runs through the poll procedures. The loop ends
    // when the search reports that it is done, or after 200 steps of 0.01, which is two seconds of
    // fake time.
    for (int i = 0; i < 200 && slistInProgress; i++) {
        uint8_t buf[100];
        net_addr_t from;
        while (net_landrivers[0].Read(other, buf, sizeof(buf), &from) > 0)
            FakeInject(FakeAddr("10.0.0.5", 26900), from, Info("10.0.0.5:26900", "far away"));
        NET_Poll();
        Advance(0.01);
    }
    EXPECT_EQ(fake_lan.broadcasts, 2);
    EXPECT_NE(Printed().find("far away    UDP      e1m1        1/ 8\n== end list =="), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST_F(ControlTest, BanCommand)
{
    // With a local server running, the command acts here; without one it is forwarded, as the next
    // test shows.
    fake_sv.active = 1;
    StartLan();
    Printed();
    struct Step {
        const char* line;
        const char* printed;
    };
    const Step steps[] = {
        {"ban", "Banning not active\n"},
        {"ban 10.0.0.0 255.0.0.0", ""},
        {"ban", "Banning 10.0.0.0 [255.0.0.0]\n"},
        {"ban 192.168.4.1", ""},
        {"ban", "Banning 192.168.4.1 [255.255.255.255]\n"},
        {"ban nonsense", "BAN ip_address [mask]\n"},
        {"ban 1.2.3.4 nonsense", "BAN ip_address [mask]\n"},
        {"ban 1 2 3", "BAN ip_address [mask]\n"},
        {"ban", "Banning 192.168.4.1 [255.255.255.255]\n"},
        {"ban OFF", ""},
        {"ban", "Banning not active\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        Command(s.line);
        EXPECT_EQ(Printed(), s.printed);
    }
    Command("ban 10.0.0.0 255.0.0.0");
    Command("ban off");                          // one argument: the mask goes back to the whole address
    EXPECT_EQ(banAddr, 0u);
    EXPECT_EQ(banMask, 0xffffffffu);
    Cmd_ExecuteString("ban 10.0.0.0 255.0.0.0", src_client);   // a remote player may not
    EXPECT_EQ(banAddr, 0u);
    EXPECT_EQ(Printed(), "");
}

// Kept outside the test so that the hook, a lambda without captures, can reach it.
static int forwarded;
TEST_F(ControlTest, BanWithoutALocalServerGoesToTheServer)
{
    forwarded = 0;
    net_hooks.forwardtoserver = [] { forwarded++; };
    StartLan();
    Command("ban 10.0.0.1");
    EXPECT_EQ(forwarded, 1);
    EXPECT_EQ(banAddr, 0u);
    // The hooks are global and outlast this test, so the one that counts is taken out again.
    net_hooks.forwardtoserver = [] {};
}

TEST_F(ControlTest, NetStats)
{
    StartLan();
    qsocket_t* c = ConnectFrom("10.0.0.2");
    ASSERT_NE(c, nullptr);
    Printed();
    Command("net_stats");
    std::string out = Printed();
    // A search backwards from position 0 can match only at the start, so this checks that the
    // output begins with this line.
    EXPECT_EQ(out.rfind("unreliable messages sent   = 0\n", 0), 0u) << out;
    EXPECT_NE(out.find("packetsReceived            = 0\n"), std::string::npos);
    EXPECT_NE(out.find("droppedDatagrams           = 0\n"), std::string::npos);
    // The argument picks a connection by its printable address. This one belongs to the server's
    // record of the client, on which nothing has been sent or received yet.
    Command("net_stats 10.0.0.2:40001");
    EXPECT_EQ(Printed(), "canSend =    1   \nsendSeq =    0   recvSeq =    0   \n\n");
    Command("net_stats nobody");
    EXPECT_EQ(Printed(), "");
}

TEST_F(ControlTest, NoLanOptionKeepsTheDriverOff)
{
    Start({"-nolan"}, false, true);
    EXPECT_EQ(net_drivers[1].initialized, 0);
    EXPECT_EQ(net_landrivers[0].initialized, 0);
}

// ---------------------------------------------------------------------------

class TestCommandTest : public ControlTest {
protected:
    // Polls the server and the network for a while.
    void Run(double seconds)
    {
        // The server is polled before the network, so a request already waiting can be answered
        // and its reply read within the same step of 0.01 seconds.
        for (double t = 0; t < seconds; t += 0.01) {
            ServerPoll();
            NET_Poll();
            Advance(0.01);
        }
    }
};

TEST_F(TestCommandTest, TestListsThePlayersThenEnds)
{
    StartLan();
    ASSERT_NE(ConnectFrom("10.0.0.2"), nullptr);
    // The colors byte is printed as its two halves, so 0x4d gives 4 and 13. The time is printed in
    // whole minutes, and 125 seconds give 2.
    players = {{"first", 0x4d, 3, accepted[0]}, {"second", 0x12, 12, accepted[0]}};
    Advance(125);
    Printed();
    Command("test 10.0.0.1:26900");
    Run(2.5);
    EXPECT_EQ(Printed(),
              "first\n  frags:  3  colors:4 13  time:2\n  10.0.0.2:40001\n"
              "second\n  frags: 12  colors:1 2  time:2\n  10.0.0.2:40001\n");
    Command("test 10.0.0.1:26900");              // the first one has ended
    Run(0.2);
    EXPECT_NE(Printed().find("first\n"), std::string::npos);
}

TEST_F(TestCommandTest, UnexpectedRepliesEndTheTestsCleanly)
{
    StartLan();
    Printed();
    Command("test 10.0.0.9:26900");
    int sock = FakeSocketAt(FakeAddr("10.0.0.1", fake_lan.nextPort - 1));
    ASSERT_NE(sock, -1);
    FakeInject(FakeAddr("10.0.0.9", 26900), FakeSocketAddr(sock), Control({0x85}));
    Run(0.2);
    EXPECT_EQ(Printed(), "Unexpected repsonse to Player Info request\n");
    EXPECT_FALSE(FakeIsOpen(sock));

    Command("test2 10.0.0.9:26900");
    sock = FakeSocketAt(FakeAddr("10.0.0.1", fake_lan.nextPort - 1));
    // The reverse of the first half: a player reply reaches the command that waits for rules. It
    // too has to print its message and close its socket.
    FakeInject(FakeAddr("10.0.0.9", 26900), FakeSocketAddr(sock), Control({0x84, 0}));
    Run(0.2);
    EXPECT_EQ(Printed(), "Unexpected repsonse to Rule Info request\n");
    EXPECT_FALSE(FakeIsOpen(sock));
}

TEST_F(TestCommandTest, Test2ListsTheRulesThenEndsSilently)
{
    StartLan();
    ResetVariableForTest(fraglimit, "20");
    ResetVariableForTest(timelimit, "15");
    Printed();
    Command("test2 10.0.0.1:26900");
    Run(1.0);
    EXPECT_EQ(Printed(), "timelimit         15              \nfraglimit         20              \n");
    // An empty list shows that the command did not schedule itself again after the reply that ends
    // the chain.
    EXPECT_EQ(pollProcedureList, nullptr);
}
