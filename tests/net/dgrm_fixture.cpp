/*
 * Runs a datagram server and its clients in one process by putting an in-memory LAN row into
 * net_landrivers[0] and pointing the net hooks at the current test's members. SetUp keeps pointers
 * to those members in file-level statics, because the hook functions have no fixture object to
 * work on. StartLan starts the network and installs fake_pump, so a client that sleeps while
 * waiting for an answer polls the server from inside its own wait. The packet builders make raw
 * bytes, which AskServer queues at the server before draining the replies.
 */
#include "dgrm_fixture.h"

#include <arpa/inet.h>

#include "net/net_udp.h"

static std::vector<FakePlayer>* current_players;
static std::vector<std::string>* current_reasons;
static int* current_screen;
static int H_playerinfo(int n, const char** name, int* colors, int* frags, qsocket_t** sock)
{
    if (n < 0 || n >= static_cast<int>(current_players->size()))
        return 0;
    const FakePlayer& p = (*current_players)[n];
    *name = p.name.c_str();
    *colors = p.colors;
    *frags = p.frags;
    *sock = p.sock;
    return 1;
}

static void H_updatescreen() { (*current_screen)++; }
static void H_connectresult(int accepted, const char* reason)
{
    // An accepted connect is kept as an empty string whatever its reason. A null reason becomes
    // "(none)", since a std::string can't be built from null.
    current_reasons->push_back(accepted ? "" : reason ? reason : "(none)");
}

void DgramTest::SetUp()
{
    // Comes first because it replaces fake_sv with a fresh FakeServer, which would wipe the client
    // limits set below.
    NetTest::SetUp();
    current_players = &players;
    current_reasons = &reasons;
    current_screen = &screenUpdates;
    FakeLanReset(FakeIp("10.0.0.1"));
    savedLan = net_landrivers[0];
    net_landrivers[0] = FakeLanRow();
    serverAddr = FakeAddr("10.0.0.1", 26900);
    net_hooks.updatescreen = H_updatescreen;
    net_hooks.connectresult = H_connectresult;
    net_hooks.playerinfo = H_playerinfo;
    fake_sv.maxclients = 32;
    fake_sv.maxclientslimit = 32;
    packetsSent = packetsReSent = packetsReceived = 0;
    receivedDuplicateCount = shortPacketCount = droppedDatagrams = 0;
    banAddr = 0;
    banMask = 0xffffffff;
}

void DgramTest::TearDown()
{
    fake_pump = nullptr;
    // NET_Shutdown can run in here, so the fake row stays installed until this returns.
    NetTest::TearDown();
    net_landrivers[0] = savedLan;
    net_hooks.updatescreen = [] {};
    net_hooks.connectresult = [](int, const char*) {};
    net_hooks.playerinfo = [](int, const char**, int*, int*, qsocket_t**) { return 0; };
}

void DgramTest::StartLan(std::vector<std::string> args)
{
    Start(args, false, true);
    // A failed ASSERT returns from StartLan alone, leaving the pump unset while the calling test
    // goes on.
    ASSERT_EQ(net_drivers[1].initialized, 1);
    fake_pump = [this] { ServerPoll(); };
}

qsocket_t* DgramTest::ServerPoll()
{
    uint32_t ip = fake_lan.hostIp;
    fake_lan.hostIp = serverAddr.ip;     // the server's sockets are opened on its own address
    qsocket_t* s = NET_CheckNewConnections();
    // The poll may run inside a client's wait, so that client's address must be put back.
    fake_lan.hostIp = ip;
    if (s && s->driver == 1)
        accepted.push_back(s);
    return s;
}

qsocket_t* DgramTest::ConnectFrom(const char* clientIp, const char* host)
{
    fake_lan.hostIp = FakeIp(clientIp);
    net_driverlevel = 1;
    qsocket_t* s = Datagram_Connect(host);
    fake_lan.hostIp = serverAddr.ip;
    return s;
}

std::vector<uint8_t> DgramTest::Control(const std::vector<uint8_t>& body)
{
    // The length counts the four header bytes: a 3-byte body gives 80 00 00 07.
    size_t len = body.size() + 4;
    std::vector<uint8_t> p = {0x80, 0x00, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> DgramTest::Str(const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

std::vector<uint8_t> DgramTest::Long(int32_t v)
{
    // Low byte first, unlike the headers: 0x01020304 becomes 04 03 02 01.
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

std::vector<uint8_t> DgramTest::Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v;
    for (auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

std::vector<uint8_t> DgramTest::Data(uint32_t flags, uint32_t seq, const std::vector<uint8_t>& body)
{
    // The length includes the 8-byte header, so a 4-byte body adds 12. The flags must lie above
    // the length bits.
    uint32_t w = flags | static_cast<uint32_t>(body.size() + 8);
    std::vector<uint8_t> p = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 8),  static_cast<uint8_t>(w),
                              static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                              static_cast<uint8_t>(seq >> 8),  static_cast<uint8_t>(seq)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<std::vector<uint8_t>> DgramTest::Drain(int socket)
{
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[20000];
    net_addr_t from;
    int n;
    while ((n = net_landrivers[0].Read(socket, buf, sizeof(buf), &from)) > 0)
        out.emplace_back(buf, buf + n);
    return out;
}

std::vector<std::vector<uint8_t>> DgramTest::AskServer(const net_addr_t& from,
                                                       const std::vector<uint8_t>& pkt)
{
    uint32_t ip = fake_lan.hostIp;
    fake_lan.hostIp = from.ip;
    // An existing socket is reused, because opening a second one at the same address returns -1.
    int s = FakeSocketAt(from);
    if (s == -1)
        s = net_landrivers[0].OpenSocket(ntohs(from.port));
    fake_lan.hostIp = ip;
    FakeInject(from, serverAddr, pkt);
    ServerPoll();
    return Drain(s);
}
