// Data packets of the datagram driver over the in-memory LAN: fragments,
// acknowledgements and resends, unreliable sequencing, the header checks,
// the mended limits, and soaks under injected faults.
#include "dgrm_fixture.h"

#include <arpa/inet.h>
#include <cstring>

#include "core/cvar.h"
#include "host/sys_unix.h"

namespace {

// Reads the first header word in network byte order: flags in the upper half, packet length in the
// lower 16 bits. The packet must hold at least four bytes.
uint32_t Word(const std::vector<uint8_t>& p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The same size and seed give the same bytes, so a receiver can rebuild what it should have got
// without a stored copy. The unsigned arithmetic may wrap, and the top byte is taken because it
// varies more than the lowest.
std::vector<uint8_t> Pattern(int n, int seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(seed);
    for (int i = 0; i < n; i++) {
        x = x * 16777619u + 1;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Owns the bytes and the sizebuf_t that points into them, so it must outlive the call it is passed
// to. A copy would still point at the storage of the first.
struct Buf {
    std::vector<uint8_t> bytes;
    sizebuf_t sb;
    explicit Buf(std::vector<uint8_t> b) : bytes(std::move(b))
    {
        // An empty vector may have no storage at all; reserving one byte gives the zero-length
        // message a real pointer and a nonzero maximum size.
        if (bytes.empty())
            bytes.reserve(1);
        sb = {};
        sb.data = bytes.data();
        sb.maxsize = static_cast<int>(bytes.capacity());
        sb.cursize = static_cast<int>(bytes.size());
    }
};

// Copies the message out because net_message is shared by all connections and the next read may
// overwrite it.
std::vector<uint8_t> Received() { return {net_message.data, net_message.data + net_message.cursize}; }

}  // namespace

class DataTest : public DgramTest {
protected:
    void Pair()
    {
        StartLan();
        client = ConnectFrom("10.0.0.2");
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(accepted.size(), 1u);
        server = accepted[0];
        // Drops the packets of the connection set-up, so that the log holds data traffic alone.
        fake_lan.log.clear();
    }
    // The server's connection socket, where packets "from the server" come from.
    net_addr_t ServerConn() const { return client->addr; }
    // Delivers what the server sends until the client has a reliable message.
    std::vector<uint8_t> ReceiveReliable(int maxTicks = 200)
    {
        for (int i = 0; i < maxTicks; i++) {
            if (NET_GetMessage(client) == 1)
                return Received();
            NET_GetMessage(server);
            Advance(0.05);
        }
        ADD_FAILURE() << "no reliable message";
        return {};
    }
    qsocket_t* client = nullptr;
    qsocket_t* server = nullptr;
};

TEST_F(DataTest, ReliableMessagesAreSplitAtFragmentBoundaries)
{
    struct Case {
        int size;
        std::vector<int> lengths;   // packet lengths on the wire; the last one ends the message
    };
    std::vector<int> sixteen(16, 1032);
    // A fragment carries up to 1024 bytes behind an 8-byte header. So 1025 bytes travel as packets
    // of 1032 and 9, an empty message is a bare header, and 16384 bytes fill sixteen packets
    // exactly, with no empty one after them.
    const Case cases[] = {{0, {8}}, {1024, {1032}}, {1025, {1032, 9}}, {16384, sixteen}};
    Pair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fake_lan.log.clear();
        Buf m(Pattern(c.size, c.size));
        ASSERT_EQ(NET_SendMessage(server, &m.sb), 1);
        EXPECT_EQ(NET_CanSendMessage(server), 0);
        EXPECT_EQ(ReceiveReliable(), m.bytes);
        NET_GetMessage(server);                  // the last acknowledgement
        EXPECT_EQ(server->sendMessageLength, 0); // only the fragment's own bytes left
        EXPECT_EQ(NET_CanSendMessage(server), 1);

        std::vector<int> lengths;
        bool eomOnlyLast = true;
        // Keeps the server's data packets and skips the client's acknowledgements. A resent
        // fragment would appear as an extra length and fail the comparison.
        for (const FakePacket& p : fake_lan.log) {
            if (p.from.ip != serverAddr.ip || !(Word(p.data) & NETFLAG_DATA))
                continue;
            lengths.push_back(static_cast<int>(Word(p.data) & 0xffff));
            bool eom = Word(p.data) & NETFLAG_EOM;
            // The end flag must be set on the packet that completes the expected count and clear
            // on those before it.
            eomOnlyLast &= eom == (lengths.size() == c.lengths.size());
        }
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_TRUE(eomOnlyLast);
    }
}

TEST_F(DataTest, LostAcknowledgementIsResentAfterOneSecondAndNotDeliveredTwice)
{
    Pair();
    // The message itself arrives, but the acknowledgement does not, so the server cannot know that
    // it was delivered.
    fake_lan.faults.loss = 1;
    fake_lan.faults.onlyFromIp = FakeIp("10.0.0.2");   // the client's packets are lost
    Buf m(Pattern(10, 1));
    NET_SendMessage(server, &m.sb);
    ASSERT_EQ(NET_GetMessage(client), 1);
    // Exactly one second is not enough, because the resend needs more than that; the further 0.01
    // below triggers it.
    Advance(1.0);
    NET_GetMessage(server);
    EXPECT_EQ(packetsReSent, 0);                 // not more than 1.0 s yet
    Advance(0.01);
    NET_GetMessage(server);
    EXPECT_EQ(packetsReSent, 1);
    fake_lan.faults.loss = 0;
    EXPECT_EQ(NET_GetMessage(client), 0);        // the duplicate is acknowledged, not delivered
    EXPECT_EQ(receivedDuplicateCount, 1);
    // The client answered the duplicate with a fresh acknowledgement, now that nothing is lost.
    // Reading it frees the server to send again.
    NET_GetMessage(server);
    EXPECT_EQ(NET_CanSendMessage(server), 1);
}

TEST_F(DataTest, UnreliableSequencesOnlyIncrease)
{
    Pair();
    // The driver's notes about dropped and stale packets are printed when developer is set, and
    // the test compares them.
    developer.value = 1;
    // The client expects 0 first, so 5 counts five as dropped. It then expects 6, so 7 adds one
    // more, and 6 comes too late to be delivered.
    const int sequences[] = {5, 7, 6};
    for (int seq : sequences)
        FakeInject(ServerConn(), FakeSocketAddr(client->socket),
                   Data(NETFLAG_UNRELIABLE, seq, {static_cast<uint8_t>(seq)}));
    Printed();
    EXPECT_EQ(NET_GetMessage(client), 2);
    EXPECT_EQ(Received(), std::vector<uint8_t>{5});
    EXPECT_EQ(droppedDatagrams, 5);              // 0 to 4 never came
    EXPECT_EQ(NET_GetMessage(client), 2);
    EXPECT_EQ(Received(), std::vector<uint8_t>{7});
    EXPECT_EQ(droppedDatagrams, 6);
    EXPECT_EQ(NET_GetMessage(client), 0);        // 6 is stale and ends the read
    EXPECT_EQ(Printed(), "Dropped 5 datagram(s)\nDropped 1 datagram(s)\nGot a stale datagram\n");

    // A jump to the last sequence number is counted with unsigned arithmetic.
    FakeInject(ServerConn(), FakeSocketAddr(client->socket), Data(NETFLAG_UNRELIABLE, 0xffffffff, {}));
    EXPECT_EQ(NET_GetMessage(client), 2);
    // After 7 the client expects 8, so the jump adds 4294967295 - 8 = 4294967287 and the total is
    // 4294967293. The cast compares it as unsigned, since it does not fit a signed 32-bit counter.
    EXPECT_EQ(static_cast<uint32_t>(droppedDatagrams), 6u + (0xffffffffu - 8u));
}

// An acknowledgement for the newest fragment counts once and is a duplicate after that; one for a
// different sequence number is stale. Neither may move the message forward, or a fragment that was
// lost could be skipped.
TEST_F(DataTest, StaleAndDuplicateAcknowledgements)
{
    Pair();
    developer.value = 1;
    Buf m(Pattern(2000, 2));
    NET_SendMessage(server, &m.sb);              // fragment 0 in flight
    net_addr_t from = FakeSocketAddr(client->socket);
    Printed();
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 7, {}));
    NET_GetMessage(server);
    EXPECT_EQ(Printed(), "Stale ACK received\n");
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 0, {}));
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 0, {}));
    NET_GetMessage(server);                      // the first delivers fragment 0, then fragment 1 goes out
    EXPECT_EQ(Printed(), "Duplicate ACK received\n");
    // Of the 2000 bytes the first 1024 are acknowledged, so 976 remain; the duplicate must not
    // have taken off a second fragment.
    EXPECT_EQ(server->sendMessageLength, 2000 - 1024);
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 1, {}));
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 1, {}));
    NET_GetMessage(server);
    EXPECT_EQ(Printed(), "Duplicate ACK received\n");
    EXPECT_EQ(NET_CanSendMessage(server), 1);
    // Number 0 was a duplicate while it was the newest fragment. Now that fragment 1 has been
    // sent, the same number is stale.
    FakeInject(from, ServerConn(), Data(NETFLAG_ACK, 0, {}));
    NET_GetMessage(server);
    EXPECT_EQ(Printed(), "Stale ACK received\n");
}

TEST_F(DataTest, HeaderChecksOnAConnection)
{
    Pair();
    net_addr_t to = FakeSocketAddr(client->socket);
    net_addr_t otherPort = ServerConn();
    otherPort.port = htons(1234);
    auto u = Data(NETFLAG_UNRELIABLE, 0, {1, 2, 3});
    // Overwrites the length, which is the last two bytes of the first header word, and leaves the
    // flags and the real size of the packet alone.
    auto lenField = [](std::vector<uint8_t> p, int len) {
        p[2] = static_cast<uint8_t>(len >> 8);
        p[3] = static_cast<uint8_t>(len);
        return p;
    };
    struct Case {
        const char* what;
        net_addr_t from;
        std::vector<uint8_t> pkt;
        int result;
    };
    // The valid packet has 11 bytes, so 7 is less than the header and 12 is more than arrived. The
    // last case reuses sequence number 0 and is still delivered, which shows that none of the
    // refused packets advanced the sequence.
    const Case cases[] = {
        {"length field below 8", ServerConn(), lenField(u, 7), 0},
        {"length field above the bytes", ServerConn(), lenField(u, 12), 0},
        {"control flag", ServerConn(), Data(NETFLAG_CTL | NETFLAG_UNRELIABLE, 0, {1}), 0},
        {"no known flag", ServerConn(), Data(0x00400000, 0, {1}), 0},
        {"another port of the peer", otherPort, u, 0},
        {"shorter length field: the rest is ignored", ServerConn(), Cat({lenField(u, 9), {9, 9}}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInject(c.from, to, c.pkt);
        EXPECT_EQ(NET_GetMessage(client), c.result);
    }
    // A length field of 9 leaves one byte after the header, so just the first byte of the payload
    // is delivered.
    EXPECT_EQ(Received(), std::vector<uint8_t>{1});
    // Three bytes cannot hold a header. This is the one packet counted as short; those with a
    // wrong length field left the counter alone.
    FakeInject(ServerConn(), to, {0x00, 0x10, 0x00});
    EXPECT_EQ(NET_GetMessage(client), 0);
    EXPECT_EQ(shortPacketCount, 1);
}

TEST_F(DataTest, PeerGrowingAMessagePastTheLimitLosesItsConnection)
{
    Pair();
    net_addr_t to = FakeSocketAddr(client->socket);
    // None of the fragments carries the end flag, so the client keeps collecting. Sixteen of them
    // fill the 16384 bytes exactly and the seventeenth no longer fits.
    for (uint32_t seq = 0; seq < 17; seq++)
        FakeInject(ServerConn(), to, Data(NETFLAG_DATA, seq, Pattern(1024, seq)));
    Printed();
    EXPECT_EQ(NET_GetMessage(client), -1);       // the caller then drops the connection
    EXPECT_NE(Printed().find("reliable message over 16384 bytes"), std::string::npos);
    NET_Close(client);
}

TEST_F(DataTest, OversizedMessagesFromCallersAreNeverWritten)
{
    Pair();
    Buf big(Pattern(16385, 3)), datagram(Pattern(1025, 4)), fits(Pattern(1024, 5));
    // Each message is one byte over its limit. The reliable send reports -1 and the unreliable one
    // 0, but both leave the log empty and the connection ready for the next message.
    EXPECT_EQ(NET_SendMessage(server, &big.sb), -1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &datagram.sb), 0);
    EXPECT_TRUE(fake_lan.log.empty());
    EXPECT_EQ(NET_CanSendMessage(server), 1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &fits.sb), 1);
    EXPECT_EQ(NET_GetMessage(client), 2);
    EXPECT_EQ(Received(), fits.bytes);
}

// A reliable message is held until its last fragment is acknowledged. Accepting a second one
// meanwhile would overwrite it, so the send is refused and the first must still arrive unchanged.
TEST_F(DataTest, SendWhileAMessageIsInFlightIsRefused)
{
    Pair();
    Buf first(Pattern(3000, 6)), second(Pattern(10, 7));
    ASSERT_EQ(NET_SendMessage(server, &first.sb), 1);
    EXPECT_EQ(NET_SendMessage(server, &second.sb), -1);
    EXPECT_EQ(ReceiveReliable(), first.bytes);
}

// ---------------------------------------------------------------------------
// Soaks: traffic both ways on several connections while faults are injected.

struct Soak {
    const char* name;
    FakeFaults faults;
    int connections;
};

// The test framework finds this function by its name and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const Soak& s, std::ostream* os) { *os << s.name; }

class SoakTest : public DgramTest, public ::testing::WithParamInterface<Soak> {};

TEST_P(SoakTest, EveryReliableMessageArrivesOnceInOrderAndIntact)
{
    const Soak& soak = GetParam();
    // One end of a connection. The two ends of a pair have their seed bases crossed, so each can
    // rebuild what the other sends. With eight messages per end, connection 1 uses seeds 1000 to
    // 1007 one way and 1500 to 1507 the other, and no two ranges overlap.
    struct End {
        qsocket_t* sock;
        int seedBase;       // the seed of what this end sends
        int peerSeedBase;   // the seed of what it receives
        int sent = 0;
        int received = 0;
        // Starts below the first tick number, 0, so that the very first unreliable message passes
        // the check for increasing numbers.
        long lastUnreliable = -1;
        int unreliable = 0;
    };
    // The sizes lie on and around the fragment boundary and include the empty message and the
    // largest one allowed.
    const std::vector<int> sizes = {0, 1, 1023, 1024, 1025, 5000, 16384, 777};
    StartLan();
    std::vector<End> ends;
    for (int i = 0; i < soak.connections; i++) {
        char ip[32];
        snprintf(ip, sizeof(ip), "10.0.1.%d", i + 1);
        qsocket_t* c = ConnectFrom(ip);
        ASSERT_NE(c, nullptr) << ip;
        ASSERT_EQ(static_cast<int>(accepted.size()), i + 1);
        ends.push_back(End{c, 1000 * i, 1000 * i + 500});
        ends.push_back(End{accepted[i], 1000 * i + 500, 1000 * i});
    }
    fake_pump = nullptr;
    // Faults start after all connections are up, so that the set-up itself cannot fail. The outage
    // times are given relative to the start and are moved onto the fake clock here.
    fake_lan.faults = soak.faults;
    fake_lan.faults.outageStart += fake_now;
    fake_lan.faults.outageEnd += fake_now;
    fake_lan.logging = false;

    const double tick = 0.05;
    int tickNumber = 0;
    auto done = [&] {
        for (const End& e : ends)
            if (e.received < static_cast<int>(sizes.size()))
                return false;
        return true;
    };
    // The limit of 20000 ticks, 1000 seconds of fake time, turns a stalled connection into a
    // failure instead of an endless loop.
    while (!done() && tickNumber < 20000) {
        for (End& e : ends) {
            if (e.sent < static_cast<int>(sizes.size()) && NET_CanSendMessage(e.sock)) {
                Buf m(Pattern(sizes[e.sent], e.seedBase + e.sent));
                ASSERT_EQ(NET_SendMessage(e.sock, &m.sb), 1);
                e.sent++;
            }
            Buf u(Pattern(4, 0));
            // The payload is the tick number, which lets the receiver check the order. The result
            // of the send is not checked, since these messages may be lost.
            memcpy(u.bytes.data(), &tickNumber, 4);
            NET_SendUnreliableMessage(e.sock, &u.sb);
        }
        for (End& e : ends) {
            int r;
            // Reads until nothing is waiting. Zero ends the loop normally, while a negative result
            // means that the connection was dropped and fails the check after it.
            while ((r = NET_GetMessage(e.sock)) > 0) {
                if (r == 1) {
                    ASSERT_LT(e.received, static_cast<int>(sizes.size())) << "delivered twice";
                    ASSERT_EQ(Received(), Pattern(sizes[e.received], e.peerSeedBase + e.received))
                        << "message " << e.received;
                    e.received++;
                } else {
                    ASSERT_EQ(net_message.cursize, 4);
                    int n;
                    memcpy(&n, net_message.data, 4);
                    // The number must strictly increase: gaps are allowed, but a duplicated or
                    // reordered packet must not be delivered again or late.
                    ASSERT_GT(n, e.lastUnreliable);
                    e.lastUnreliable = n;
                    e.unreliable++;
                }
            }
            ASSERT_EQ(r, 0) << "connection lost";
        }
        Advance(tick);
        tickNumber++;
    }
    EXPECT_TRUE(done()) << "after " << tickNumber << " ticks";
    for (const End& e : ends) {
        EXPECT_GT(e.unreliable, 0);
    }
    // Without this, a run in which the injected loss never hit a reliable fragment would pass and
    // prove nothing about resending.
    if (soak.faults.loss > 0) {
        EXPECT_GT(packetsReSent, 0);
    }
}

// The outage begins one second into the run and lasts for the given time; with the default of 0
// its start and end coincide.
static FakeFaults Faults(double loss, double dup, double reorder, double garble, double trunc,
                         double outage = 0)
{
    FakeFaults f;
    f.loss = loss;
    f.duplicate = dup;
    f.reorder = reorder;
    f.garble = garble;
    f.truncate = trunc;
    f.outageStart = 1.0;
    f.outageEnd = 1.0 + outage;
    return f;
}

// The label becomes part of the test's name, so it has to be unique and made of letters and
// digits. The last entry mixes five kinds of faults over sixteen connections, which makes 32 ends.
INSTANTIATE_TEST_SUITE_P(Faults, SoakTest,
    ::testing::Values(Soak{"clean", Faults(0, 0, 0, 0, 0), 2},
                      Soak{"loss5", Faults(0.05, 0, 0, 0, 0), 2},
                      Soak{"loss20", Faults(0.20, 0, 0, 0, 0), 2},
                      Soak{"duplicates", Faults(0, 0.10, 0, 0, 0), 2},
                      Soak{"reordering", Faults(0, 0, 0.25, 0, 0), 2},
                      Soak{"garbled", Faults(0, 0, 0, 0.05, 0), 2},
                      Soak{"truncated", Faults(0, 0, 0, 0, 0.05), 2},
                      Soak{"outage", Faults(0, 0, 0, 0, 0, 2.0), 2},
                      Soak{"sixteen", Faults(0.05, 0.05, 0.10, 0.02, 0.02), 16}),
    [](const ::testing::TestParamInfo<Soak>& info) { return std::string(info.param.name); });

TEST_F(DataTest, LongOutageTimesBothEndsOut)
{
    Pair();
    fake_pump = nullptr;
    fake_lan.faults.outageStart = fake_now;
    fake_lan.faults.outageEnd = fake_now + 400;
    Buf u(Pattern(4, 0));
    // The last turn reads after exactly 300 seconds of silence and still finds both connections
    // alive; one second later they time out. Both ends keep sending throughout, which shows that
    // sent packets do not count as signs of life, only received ones.
    for (int t = 0; t < 301; t++) {
        NET_SendUnreliableMessage(client, &u.sb);
        NET_SendUnreliableMessage(server, &u.sb);
        ASSERT_EQ(NET_GetMessage(client), 0) << t;
        ASSERT_EQ(NET_GetMessage(server), 0) << t;
        Advance(1.0);
    }
    EXPECT_EQ(NET_GetMessage(client), -1);
    EXPECT_EQ(NET_GetMessage(server), -1);
    EXPECT_EQ(client->disconnected, 1);
    EXPECT_EQ(server->disconnected, 1);
}
