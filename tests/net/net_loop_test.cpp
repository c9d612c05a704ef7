// The loopback pair: frames, size limits, the can-send rule, close, the
// search entry, and the two mended faults.
#include "net_fixture.h"

#include <cstring>

#include "host/host.h"
#include "host/sys_unix.h"
#include "net/net_loop.h"

class LoopTest : public NetTest {
protected:
    void Pair()
    {
        fake_sv.active = 1;
        fake_sv.maxclients = 4;
        Start();
        hostcache[0] = {};
        strcpy(hostcache[0].name, "local");
        strcpy(hostcache[0].cname, "local");
        hostCacheCount = 1;                  // skips the search
        client = NET_Connect("local");
        ASSERT_NE(client, nullptr);
        server = NET_CheckNewConnections();
        ASSERT_EQ(server, loop_server);
    }
    // Receives one message and checks that it is m, byte for byte.
    void ExpectMessage(qsocket_t* s, int type, const Msg& m)
    {
        ASSERT_EQ(NET_GetMessage(s), type);
        ASSERT_EQ(net_message.cursize, m.buf.cursize);
        EXPECT_EQ(memcmp(net_message.data, m.bytes.data(), m.buf.cursize), 0);
    }
    qsocket_t* client = nullptr;
    qsocket_t* server = nullptr;
};

TEST_F(LoopTest, PairExchangesReliableAndUnreliableMessagesInOrder)
{
    Pair();
    EXPECT_STREQ(client->address, "localhost");
    EXPECT_STREQ(server->address, "LOCAL");
    Msg r1(300, 1), u1(40, 2), u2(0, 3), r2(16380, 4);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &u1.buf), 1);
    EXPECT_EQ(NET_SendMessage(server, &r1.buf), 1);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &u2.buf), 1);
    ExpectMessage(client, 2, u1);
    ExpectMessage(client, 1, r1);
    ExpectMessage(client, 2, u2);
    EXPECT_EQ(NET_GetMessage(client), 0);
    EXPECT_EQ(NET_SendMessage(client, &r2.buf), 1);   // the largest reliable message
    ExpectMessage(server, 1, r2);
    EXPECT_EQ(NET_GetMessage(server), 0);
}

TEST_F(LoopTest, FrameSizesArePaddedToFourBytes)
{
    Pair();
    const int cases[][2] = {{0, 4}, {1, 8}, {4, 8}, {5, 12}, {1023, 1028}};
    for (auto& c : cases) {
        Msg m(c[0]);
        int before = client->receiveMessageLength;
        ASSERT_EQ(NET_SendUnreliableMessage(server, &m.buf), 1);
        EXPECT_EQ(client->receiveMessageLength - before, c[1]) << c[0];
    }
    const uint8_t* q = client->receiveMessage;
    EXPECT_EQ(q[0], 2);                      // type, then the length little-endian
    EXPECT_EQ(q[4], 2);                      // 0 bytes of data: next frame at 4
    EXPECT_EQ(q[5], 1);
    EXPECT_EQ(q[21] | q[22] << 8, 5);        // frames at 0, 4, 12, 20
}

TEST_F(LoopTest, SizeLimitsOfAnEmptyQueue)
{
    Pair();
    Msg fits(16380), over(16381);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &over.buf), 0);   // dropped
    EXPECT_EQ(client->receiveMessageLength, 0);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &fits.buf), 1);
    EXPECT_EQ(client->receiveMessageLength, 16384);
    Msg none(0);
    EXPECT_EQ(NET_SendUnreliableMessage(server, &none.buf), 0);   // full: even an empty one
    ExpectMessage(client, 2, fits);
    try {
        NET_SendMessage(server, &over.buf);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Loop_SendMessage: overflow");
    }
    EXPECT_EQ(client->receiveMessageLength, 0);
}

TEST_F(LoopTest, CanSendReturnsOnlyWhenThePeerReadsTheReliableFrame)
{
    Pair();
    Msg u(8), r(8);
    EXPECT_EQ(NET_CanSendMessage(server), 1);
    NET_SendUnreliableMessage(server, &u.buf);
    NET_SendMessage(server, &r.buf);
    EXPECT_EQ(NET_CanSendMessage(server), 0);
    EXPECT_EQ(NET_GetMessage(client), 2);
    EXPECT_EQ(NET_CanSendMessage(server), 0);   // an earlier unreliable frame does not count
    EXPECT_EQ(NET_GetMessage(client), 1);
    EXPECT_EQ(NET_CanSendMessage(server), 1);
    EXPECT_EQ(NET_CanSendMessage(client), 1);   // each side has its own flag
}

TEST_F(LoopTest, AfterOneSideClosesTheOtherDrainsItsQueueAndCannotSend)
{
    Pair();
    Msg m(12);
    NET_SendMessage(server, &m.buf);
    NET_Close(server);
    EXPECT_EQ(loop_server, nullptr);
    EXPECT_EQ(NET_SendMessage(client, &m.buf), -1);
    EXPECT_EQ(NET_SendUnreliableMessage(client, &m.buf), -1);
    EXPECT_EQ(NET_CanSendMessage(client), 0);
    ExpectMessage(client, 1, m);             // what was queued still arrives
    EXPECT_EQ(NET_GetMessage(client), 0);
    Advance(10000);
    EXPECT_EQ(NET_GetMessage(client), 0);    // loopback never times out
    EXPECT_EQ(client->disconnected, 0);
    NET_Close(client);
    EXPECT_EQ(loop_client, nullptr);
}

TEST_F(LoopTest, ConnectTakesOnlyTheExactTextLocal)
{
    Start();
    EXPECT_EQ(Loop_Connect("LOCAL"), nullptr);
    EXPECT_EQ(Loop_Connect("localhost"), nullptr);
    EXPECT_EQ(loop_client, nullptr);
    EXPECT_EQ(Loop_CheckNewConnections(), nullptr);
}

TEST_F(LoopTest, SearchEntryShowsTheHostNameOrLocal)
{
    fake_sv.maxclients = 4;
    fake_sv.map = "e1m1_with_a_long_name";
    Start();
    Loop_SearchForHosts(1);
    EXPECT_EQ(hostCacheCount, 0);            // no local server
    fake_sv.active = 1;
    net_activeconnections = 2;
    Loop_SearchForHosts(1);
    ASSERT_EQ(hostCacheCount, 1);
    EXPECT_STREQ(hostcache[0].name, "local");
    EXPECT_STREQ(hostcache[0].map, "e1m1_with_a_lon");
    EXPECT_STREQ(hostcache[0].cname, "local");
    EXPECT_EQ(hostcache[0].users, 2);
    EXPECT_EQ(hostcache[0].maxusers, 4);
    Cvar_Set("hostname", "a very long server name");
    hostCacheCount = 5;
    Loop_SearchForHosts(0);
    EXPECT_EQ(hostCacheCount, 1);            // each call starts the list afresh
    EXPECT_STREQ(hostcache[0].name, "a very long ser");
}

TEST_F(LoopTest, FrameDatagramThenItsReliableMessageDoesNotOverflowFatally)
{
    Pair();
    Msg old(100, 1), datagram(12000, 2), reliable(8000, 3), late(40, 4);
    NET_SendUnreliableMessage(server, &old.buf);
    ASSERT_EQ(NET_SendUnreliableMessage(server, &datagram.buf), 1);
    // The reliable message does not fit behind the queued datagrams: the
    // oldest unreliable frames give way, the reliable one is never lost.
    EXPECT_EQ(NET_SendMessage(server, &reliable.buf), 1);
    NET_SendUnreliableMessage(server, &late.buf);
    ExpectMessage(client, 1, reliable);
    ExpectMessage(client, 2, late);
    EXPECT_EQ(NET_GetMessage(client), 0);

    // Room enough: nothing is dropped.
    NET_SendUnreliableMessage(server, &old.buf);
    NET_SendMessage(server, &reliable.buf);
    ExpectMessage(client, 2, old);
    ExpectMessage(client, 1, reliable);
}

TEST_F(LoopTest, FailedLocalConnectLeavesNoPendingAccept)
{
    fake_sv.active = 1;
    fake_sv.maxclients = 1;
    fake_sv.maxclientslimit = 1;             // a pool of 2 records
    Start();
    qsocket_t* other = ScriptedConnection();   // one of them is taken elsewhere
    hostcache[0] = {};
    strcpy(hostcache[0].name, "local");
    strcpy(hostcache[0].cname, "local");
    hostCacheCount = 1;
    Printed();
    EXPECT_EQ(NET_Connect("local"), nullptr);
    EXPECT_EQ(Printed().rfind("Loop_Connect: no qsocket available\n", 0), 0u);
    EXPECT_NE(loop_client, nullptr);         // the client side keeps its record
    EXPECT_EQ(loop_server, nullptr);
    EXPECT_EQ(localconnectpending, 0);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);

    NET_Close(other);
    qsocket_t* c = NET_Connect("local");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, loop_client);
    EXPECT_EQ(NET_CheckNewConnections(), loop_server);
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);   // one accept per connect
}

TEST_F(LoopTest, DedicatedServerHasNoLoopbackRow)
{
    Start({}, true);
    EXPECT_EQ(net_drivers[0].initialized, 0);
    EXPECT_EQ(NET_Connect("local"), nullptr);
}
