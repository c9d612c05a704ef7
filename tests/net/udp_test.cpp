// The UDP driver: address texts, and real sockets bound to 127.0.0.1 only.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "dgrm_fixture.h"
#include "host/sys_unix.h"
#include "net/net_udp.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A plain socket of the test on 127.0.0.1.
struct RawSock {
    // Owned from the constructor to the destructor. A copy of the struct would close the same
    // descriptor twice, so pass it by reference.
    int fd;
    // The port is left at 0, so the system picks a free one; Port() asks for it afterwards.
    RawSock()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~RawSock() { close(fd); }
    int Port() const
    {
        sockaddr_in a = {};
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void SendTo(int port, const Bytes& b) const
    {
        // The port is given in host order and converted here. An empty vector sends a datagram of
        // no bytes, which the accept test relies on.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // One datagram, or empty after the wait.
    Bytes Receive(int ms = 500) const
    {
        // The wait uses real time, not the fake clock. A time-out and a datagram without data both
        // come back as an empty result, so callers cannot tell them apart.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        uint8_t buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
};

// The socket is closed on return, which leaves the number free for the server to bind.
int FreePort()
{
    RawSock s;
    return s.Port();
}

constexpr const char* kNoUdp =
    "UDP does not start here, or its name lookups would not be answered on this machine";

}  // namespace

// Adds the real UDP row to the datagram fixture. Its SetUp must run the base one first, and then
// writes the saved row over entry 0 of the table, so tests here reach real sockets.
class UdpTest : public DgramTest {
protected:
    void SetUp() override
    {
        DgramTest::SetUp();
        net_landrivers[0] = savedLan;   // the real UDP row
    }
    // Starts UDP bound to 127.0.0.1; skips when the machine cannot run it.
    bool StartUdp(std::vector<std::string> extra = {})
    {
        // This is asked before anything starts, so no name lookup can leave the machine. The
        // callers skip their test when the result is false.
        if (!support::NameLookupsStayLocal())
            return false;
        port = FreePort();
        // Both the bound and the advertised address are the loopback one, so replies can be
        // compared with a fixed text. Extra options go to the end of the list.
        std::vector<std::string> args = {"-listen", "-port", std::to_string(port), "-ip", "127.0.0.1",
                                         "-localip", "127.0.0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        Start(args, false, true);
        return net_landrivers[0].initialized;
    }
    // The server's port in host order; 0 until StartUdp() has chosen one.
    int port = 0;
};

TEST_F(UdpTest, AddressFromNameReadsPartialAddressesWithoutLookups)
{
    // The network is not started: the parser needs only these two values. Missing leading parts of
    // an address come from myAddr and a missing port from net_hostport.
    myAddr = FakeIp("192.168.0.20");
    net_hostport = 26900;
    struct Case {
        std::string text;
        const char* address;   // nullptr: refused
    };
    const Case cases[] = {
        {"192.168.0.7", "192.168.0.7:26900"},
        {"7", "192.168.0.7:26900"},
        {"5.6:1000", "192.168.5.6:1000"},
        {"1.2.3.4:27001", "1.2.3.4:27001"},
        {"3server", nullptr},
        {"256.1.1.1", nullptr},
        {"1234.1.1.1", nullptr},
        {"1.2.3.4:", nullptr},
        {"1.2.3.4:99999", nullptr},
        {"1.2.3.4:80x", nullptr},
        {std::string(254, '1'), nullptr},
        {"1." + std::string(300, '1'), nullptr},
        // the length bound itself: 254 characters are read, 255 are refused
        {"1.2.3.4:" + std::string(241, '0') + "27001", "1.2.3.4:27001"},
        {"1.2.3.4:" + std::string(242, '0') + "27001", nullptr},
    };
    for (const Case& c : cases) {
        // Some texts run to hundreds of characters, so the trace shows only the start.
        SCOPED_TRACE(c.text.substr(0, 20));
        net_addr_t a;
        int r = UDP_GetAddrFromName(c.text.c_str(), &a);
        if (!c.address) {
            EXPECT_EQ(r, -1);
            continue;
        }
        // The address has no defined content unless the call succeeded, so this check has to stop
        // the test before it is read.
        ASSERT_EQ(r, 0);
        EXPECT_STREQ(UDP_AddrToString(&a), c.address);
        EXPECT_EQ(a.family, AF_INET);
    }
}

TEST_F(UdpTest, NumericAddressTextsAndComparison)
{
    net_addr_t a;
    ASSERT_EQ(UDP_StringToAddr("10.1.2.3:27000", &a), 0);
    EXPECT_STREQ(UDP_AddrToString(&a), "10.1.2.3:27000");
    EXPECT_EQ(UDP_GetSocketPort(&a), 27000);
    // This parser is stricter than UDP_GetAddrFromName: all four parts and the port must be there,
    // with nothing before or after them. The comparisons below also rely on a refused text leaving
    // a as it was.
    for (const char* bad : {"10.1.2.3", "10.1.2.3:5x", "host:1", "10.1.2.256:1", " 1.2.3.4:5",
                            "1.2.3.4:65536", "-1.2.3.4:5", ""})
        EXPECT_EQ(UDP_StringToAddr(bad, &a), -1) << bad;

    net_addr_t b = FakeAddr("10.1.2.3", 27000), c = FakeAddr("10.1.2.3", 27001),
               d = FakeAddr("10.1.2.4", 27000);
    // The result tells the kinds of difference apart: 0 for the same address and port, 1 for the
    // same address with another port, -1 for another address.
    EXPECT_EQ(UDP_AddrCompare(&a, &b), 0);
    EXPECT_EQ(UDP_AddrCompare(&a, &c), 1);
    EXPECT_EQ(UDP_AddrCompare(&a, &d), -1);
    UDP_SetSocketPort(&c, 27000);
    EXPECT_EQ(UDP_AddrCompare(&a, &c), 0);
}

TEST_F(UdpTest, OptionsThatKeepUdpOffOrStopTheProgram)
{
    if (!support::NameLookupsStayLocal())
        GTEST_SKIP() << kNoUdp;
    Start({"-noudp"}, false, true);
    EXPECT_EQ(net_landrivers[0].initialized, 0);
    // The datagram row does not come up either when UDP is switched off.
    EXPECT_EQ(net_drivers[1].initialized, 0);
    // The second start in the same test needs the first network taken down.
    NET_Shutdown();
    try {
        // A bad address in the option stops the program with an error naming the text, rather than
        // falling back to another address.
        Start({"-ip", "nonsense"}, false, true);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "UDP_Init: nonsense is not a valid IP address");
    }
    started_ = false;
}

TEST_F(UdpTest, BindOptionAndNoInterfaceScan)
{
    if (!support::NameLookupsStayLocal())
        GTEST_SKIP() << kNoUdp;
    Start({"-bindip", "127.0.0.1"}, false, true);
    if (!net_landrivers[0].initialized)
        GTEST_SKIP() << kNoUdp;
    EXPECT_NE(Printed().find("Binding to IP Interface Address of 127.0.0.1\n"), std::string::npos);
    // The system is asked for the bound address, so the check does not depend on what the program
    // recorded about itself.
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    getsockname(net_controlsocket, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_STREQ(ifname, "");                    // an address was given: no scan
    EXPECT_STRNE(hostname.string, "UNNAMED");    // the machine's name replaces it
}

TEST_F(UdpTest, OwnAddressesCarryTheLocalIpOption)
{
    if (!StartUdp())
        GTEST_SKIP() << kNoUdp;
    EXPECT_STREQ(my_tcpip_address, "127.0.0.1");
    Printed();
    NET_Shutdown();
    Start({"-ip", "127.0.0.1", "-localip", "10.9.9.9"}, false, true);
    net_addr_t a;
    UDP_GetSocketAddr(net_controlsocket, &a);
    EXPECT_EQ(a.ip, FakeIp("10.9.9.9"));
    EXPECT_NE(a.port, 0);
    EXPECT_STREQ(my_tcpip_address, "10.9.9.9");
    EXPECT_NE(Printed().find("Advertising 10.9.9.9 as the local IP in response packets\n"),
              std::string::npos);
}

TEST_F(UdpTest, ServerAnswersControlRequestsOnItsAcceptSocket)
{
    if (!StartUdp())
        GTEST_SKIP() << kNoUdp;
    Cvar_Set("hostname", "loopy");
    fake_sv.map = "start";
    fake_sv.maxclients = 4;
    RawSock probe;
    probe.SendTo(port, Control(Cat({{2}, Str("ZIZAROR"), {5}})));
    // Real sockets need real time: this gives the datagram 20 ms to arrive before the single poll
    // below.
    usleep(20000);
    // The request is answered inside the accept poll and makes no connection, hence the null
    // result.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    // The reply has to carry the values set above: the name "loopy", the level "start" and the 4
    // of maxclients.
    Bytes want = Control(Cat({{0x83}, Str("127.0.0.1:" + std::to_string(port)), Str("loopy"),
                              Str("start"), {0, 4, 5}}));
    EXPECT_EQ(probe.Receive(), want);

    // An empty datagram is absorbed, and nothing else waits.
    probe.SendTo(port, {});
    usleep(20000);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    // If the empty datagram were still queued, it would be reported here as waiting. It has to be
    // read off even though it holds no data.
    EXPECT_EQ(UDP_CheckNewConnections(), -1);

    // A second program on the same port keeps running without remote players.
    host_initialized = 1;
    // This socket keeps its port busy while the command tries to open the accept socket on it.
    // Because host_initialized is set, the failure is only printed; during the start the same
    // failure is fatal, as StartingToListenOnABusyPortIsFatal shows.
    RawSock taken;
    Command(("port " + std::to_string(taken.Port())).c_str());
    EXPECT_NE(Printed().find("UDP_Listen: Unable to open accept socket\n"), std::string::npos);
    EXPECT_EQ(UDP_CheckNewConnections(), -1);
    // Going back to the first port must work without a word, so a failed change does no lasting
    // harm.
    Command(("port " + std::to_string(port)).c_str());
    EXPECT_EQ(Printed(), "");

    // "listen 0" closes the accept socket.
    Command("listen 0");
    // The request goes to a port nobody listens on any more, so there is nothing to report.
    probe.SendTo(port, Control(Cat({{2}, Str("ZIZAROR"), {5}})));
    EXPECT_EQ(UDP_CheckNewConnections(), -1);
}

TEST_F(UdpTest, StartingToListenOnABusyPortIsFatal)
{
    if (!support::NameLookupsStayLocal())
        GTEST_SKIP() << kNoUdp;
    // The socket lives to the end of the test, so the port is still in use when the start tries to
    // bind it.
    RawSock taken;
    try {
        Start({"-listen", "-port", std::to_string(taken.Port()), "-ip", "127.0.0.1"}, false, true);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "UDP_Listen: Unable to open accept socket");
    }
}

TEST_F(UdpTest, ClientAndServerConnectAndTalkOverLoopbackSockets)
{
    if (!StartUdp())
        GTEST_SKIP() << kNoUdp;
    // Client and server share one thread, so while the connect call waits, each of its pauses has
    // to run the server's side. The short real sleep gives the datagrams time to pass through the
    // system.
    fake_pump = [this] {
        usleep(200);
        ServerPoll();
    };
    // Datagram_Connect is called directly instead of through NET_Connect, so the current driver
    // has to be set by hand.
    net_driverlevel = 1;
    std::string host = "127.0.0.1:" + std::to_string(port);
    qsocket_t* c = Datagram_Connect(host.c_str());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(accepted.size(), 1u);
    qsocket_t* s = accepted[0];
    EXPECT_NE(UDP_GetSocketPort(&c->addr), port);   // the game moved to the connection's own port

    // The value is i * 13 cut to a byte. As 13 is odd, the pattern repeats only after 256 bytes,
    // so most shifts of the data would show in the comparison.
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<uint8_t>(i * 13);
    sizebuf_t m = {};
    m.data = big.data();
    m.maxsize = m.cursize = static_cast<int>(big.size());
    ASSERT_EQ(NET_SendMessage(s, &m), 1);
    int got = 0;
    // Both ends are polled in each pass: the client to collect the message, the server to take in
    // what the client sends back. The count bounds the wait, at 2000 passes of at least 200
    // microseconds each.
    for (int i = 0; i < 2000 && got != 1; i++) {
        usleep(200);
        got = NET_GetMessage(c);
        NET_GetMessage(s);
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(Bytes(net_message.data, net_message.data + net_message.cursize), big);
}

// The probe tool talks to this process's server over real sockets.
TEST_F(UdpTest, ProbeChecksEveryReplyAndTimesTheResends)
{
    std::string probe = std::string(IRONWAKE_BINARY);
    // The tool is looked for in the directory of the program's binary: the text is cut at the last
    // slash and the tool's name is added.
    probe = probe.substr(0, probe.rfind('/')) + "/netprobe";
    if (access(probe.c_str(), X_OK) != 0)
        GTEST_SKIP() << "netprobe is not built";
    if (!StartUdp())
        GTEST_SKIP() << kNoUdp;
    // The tool is a separate process that measures resends in real time, so the server has to
    // leave the fake clock.
    net_clock = Sys_DoubleTime;
    Cvar_Set("hostname", "probed");
    fake_sv.map = "e1m2";
    fake_sv.maxclients = 6;
    ResetVariableForTest(fraglimit, "25");
    // The colours are written 0x3b here and 59 on the tool's command line, which is the same
    // number.
    players = {{"ranger", 0x3b, 7, nullptr}};

    // The error output is joined to the normal output, so one pipe carries everything and a
    // failure can be shown with the tool's own words.
    std::string cmd = probe + " -port " + std::to_string(port) +
                      " -hostname probed -map e1m2 -users 0 -maxusers 6 -player ranger 59 7"
                      " -rule fraglimit 25 -resends 2 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The pipe is polled and read through its descriptor. Buffered reads could hold back text that
    // poll() then no longer reports.
    int fd = fileno(p);
    std::string output;
    Bytes message(1500, 0x5a);
    sizebuf_t m = {};
    m.data = message.data();
    m.maxsize = m.cursize = static_cast<int>(message.size());
    qsocket_t* conn = nullptr;
    double end = Sys_DoubleTime() + 20;
    // This one thread has to serve the tool while waiting for its output, so each pass accepts,
    // reads and then waits at most 5 ms for text. The end of the pipe ends the loop, and 20
    // seconds without it fail the test.
    for (;;) {
        if (qsocket_t* s = NET_CheckNewConnections()) {
            conn = s;
            ASSERT_EQ(NET_SendMessage(conn, &m), 1);
        }
        if (conn)
            NET_GetMessage(conn);
        pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 5) == 1) {
            char buf[512];
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            output.append(buf, n);
        }
        ASSERT_LT(Sys_DoubleTime(), end) << output;
    }
    int status = pclose(p);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("netprobe: resend 2 after"), std::string::npos) << output;
    EXPECT_NE(output.find("reliable message of 1500 bytes"), std::string::npos) << output;
    // The tool's report of two resends must agree with the server's own counter.
    EXPECT_GE(packetsReSent, 2);
}

// ---------------------------------------------------------------------------
// Broadcasts only ever leave inside two network namespaces made here and
// joined by a veth pair: 10.99.0.1 (the searching client) and 10.99.0.2
// (the server).

namespace {

// True only when the command ends with status 0; its output is dropped.
bool Sh(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Waits for a child for up to `seconds`; -1 when it did not end in time.
int WaitChild(pid_t pid, double seconds)
{
    for (double t = 0; t < seconds; t += 0.01) {
        int status;
        // Does not block, so the steps of 10 ms add up to the time limit. A child ended by a
        // signal gives 100, which is above any sum of the failure bits used below (at most 63).
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // The killed child still has to be waited for, or it would stay behind as a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

// Two children each move into a network namespace of their own. The server reports 'y' through one
// pipe and waits; the client then builds the link between both namespaces, releases the server
// through the other pipe and runs the checks. The parent touches no network and only judges the
// client's exit status.
TEST_F(UdpTest, SearchFindsAServerInAnotherNetworkNamespace)
{
    if (geteuid() != 0 || !Sh("ip -V"))
        GTEST_SKIP() << "network namespaces cannot be made here (needs root and ip)";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // Anything still buffered would be copied into the children by fork() and could be printed
    // more than once.
    fflush(nullptr);

    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        char c = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        // The server must not start before the client has set up its address. A failure here ends
        // it with 10.
        if (write(ready[1], &c, 1) != 1 || c != 'y' || read(go[0], &c, 1) != 1)
            _exit(10);
        net_clock = Sys_DoubleTime;
        ResetVariableForTest(hostname, "nsserver");
        Start({"-listen", "-port", "26900"}, false, true);
        if (!net_landrivers[0].initialized)
            _exit(11);
        for (double end = Sys_DoubleTime() + 8; Sys_DoubleTime() < end;) {
            NET_CheckNewConnections();
            usleep(2000);
        }
        // _exit() leaves at once, so the child does not go on with the test run it inherited.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    if (c != 'y') {
        WaitChild(server, 1);
        GTEST_SKIP() << "cannot make a network namespace here";
    }

    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(10);
        // The server's process id names its namespace in the commands below.
        std::string s = std::to_string(server);
        bool ok = Sh("ip link set lo up") && Sh("ip link add va type veth peer name vb") &&
                  Sh("ip link set vb netns " + s) && Sh("ip addr add 10.99.0.1/24 dev va") &&
                  Sh("ip link set va up") && Sh("ip route add 255.255.255.255 dev va") &&
                  Sh("nsenter -t " + s + " -n ip link set lo up") &&
                  Sh("nsenter -t " + s + " -n ip addr add 10.99.0.2/24 dev vb") &&
                  Sh("nsenter -t " + s + " -n ip link set vb up") &&
                  Sh("nsenter -t " + s + " -n ip route add 255.255.255.255 dev vb");
        char g = 'g';
        // The write comes first in the condition, so the server is released even when a set-up
        // command failed.
        if (write(go[1], &g, 1) != 1 || !ok)
            _exit(12);
        usleep(300000);   // the server starts
        // From here the search and the connect wait in real time, since the server runs in another
        // process and cannot follow the fake clock.
        net_clock = Sys_DoubleTime;
        net_sleep = [] { usleep(1000); };
        Start({}, false, true);
        if (!net_landrivers[0].initialized)
            _exit(11);
        // A failed expectation in a child would not reach the parent, so each check sets its own
        // bit and the sum becomes the exit status. For example, 5 means that both the interface
        // scan (1) and the search (4) failed.
        int fails = 0;
        // the interface scan takes the veth address over the loopback one
        if (myAddr != FakeIp("10.99.0.1") || strcmp(ifname, "va") != 0)
            fails |= 1;
        net_addr_t a;
        if (UDP_GetAddrFromName("2", &a) != 0 || strcmp(UDP_AddrToString(&a), "10.99.0.2:26900") != 0)
            fails |= 2;
        slistSilent = 1;
        NET_Slist_f();
        while (slistInProgress) {
            NET_Poll();
            usleep(2000);
        }
        bool found = false;
        for (int i = 0; i < hostCacheCount; i++)
            found |= strcmp(hostcache[i].name, "nsserver") == 0 &&
                     strcmp(hostcache[i].cname, "10.99.0.2:26900") == 0;
        if (!found)
            fails |= 4;
        // the control socket is the broadcast socket; no other may broadcast
        if (net_broadcastsocket != net_controlsocket)
            fails |= 16;
        int other = UDP_OpenSocket(0);
        uint8_t one = 0;
        try {
            UDP_Broadcast(other, &one, 1);
            // Reached only when no error was raised, which counts as a failure.
            fails |= 16;
        } catch (const SysError& e) {
            if (strcmp(e.what(), "Attempted to use multiple broadcasts sockets") != 0)
                fails |= 16;
        }
        UDP_CloseSocket(other);
        // and a connect across
        fake_pump = nullptr;
        qsocket_t* conn = NET_Connect("nsserver");
        // Driver 0 is the loopback row, so a connection has to come from row 1 to prove that it
        // crossed the link.
        if (!conn || conn->driver != 1)
            fails |= 8;
        NET_Shutdown();
        if (net_broadcastsocket != 0)            // closing it forgets it
            fails |= 16;
        // "-noifscan": this machine's address stays what its name resolves to
        char name[64] = {};
        gethostname(name, sizeof(name) - 1);
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
            _exit(fails | 32);
        // The address is copied out before the list it belongs to is freed.
        uint32_t named = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
        Start({"-noifscan"}, false, true);
        if (!net_landrivers[0].initialized || myAddr != named || ifname[0])
            fails |= 32;
        _exit(fails);
    }
    int result = WaitChild(client, 20);
    // The server would run for 8 seconds by itself; it is no longer needed once the client has
    // finished.
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    // 10 and 12 mean the machine did not allow the set-up, so the test is skipped. Any other value
    // except 0, including the -1 of a client that hung, is a real failure.
    if (result == 10 || result == 12)
        GTEST_SKIP() << "cannot set up the namespaces here (" << result << ")";
    EXPECT_EQ(result, 0) << "1: interface scan, 2: partial address, 4: search, 8: connect, 16: broadcast socket, "
                             "32: -noifscan";
}
