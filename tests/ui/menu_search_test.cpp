// The search and the server list over the real network front end and
// datagram driver, with a LAN row in memory in place of UDP: a search
// broadcast is answered by a server at 127.0.0.1, and nothing leaves this
// process.
#include "ui/menu_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "net/net_dgrm.h"
#include "net/net_udp.h"

namespace {

using namespace menutest;

constexpr uint32_t DOWN = GP2X_DOWN, UP = GP2X_UP, ENTER = GP2X_R;

double fake_clock;
int broadcasts;
bool answer;      // the server replies to a search
bool reply_due;   // a reply waits to be read
net_addr_t me;    // this machine, another address than the server's

net_addr_t Addr(const char* text)
{
    net_addr_t a{};
    UDP_StringToAddr(text, &a);
    return a;
}

// The server's answer to a search: a control header, then its info.
std::vector<uint8_t> ServerInfo()
{
    std::vector<uint8_t> body = {0x83};
    for (const char* s : {"127.0.0.1:26900", "sample host", "demo1"})
        body.insert(body.end(), s, s + std::strlen(s) + 1);
    body.insert(body.end(), {1, 4, 5});  // users, user limit, protocol
    const size_t len = body.size() + 4;
    std::vector<uint8_t> p = {0x80, 0x00, uint8_t(len >> 8), uint8_t(len)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

net_landriver_t MemoryLan()
{
    net_landriver_t r{};
    r.name = "UDP";
    r.Init = [] {
        tcpipAvailable = 1;
        std::strcpy(my_tcpip_address, "192.168.7.2");
        return 1;
    };
    r.Shutdown = [] { tcpipAvailable = 0; };
    r.Listen = [](int) {};
    r.OpenSocket = [](int) { return 2; };
    r.CloseSocket = [](int) { return 0; };
    r.Connect = [](int, net_addr_t*) { return 0; };
    r.CheckNewConnections = [] { return -1; };
    r.Read = [](int, uint8_t* buf, int len, net_addr_t* from) {
        if (!reply_due)
            return 0;
        reply_due = false;
        const std::vector<uint8_t> p = ServerInfo();
        const int n = std::min(len, static_cast<int>(p.size()));
        std::memcpy(buf, p.data(), static_cast<size_t>(n));
        *from = Addr("127.0.0.1:26900");
        return n;
    };
    r.Write = [](int, const uint8_t*, int len, const net_addr_t*) { return len; };
    r.Broadcast = [](int, const uint8_t*, int len) {
        broadcasts++;
        reply_due = answer;
        return len;
    };
    r.AddrToString = UDP_AddrToString;
    r.StringToAddr = UDP_StringToAddr;
    r.GetSocketAddr = [](int, net_addr_t* a) {
        *a = me;
        return 0;
    };
    r.GetNameFromAddr = [](const net_addr_t* a, char* name) {
        std::strcpy(name, UDP_AddrToString(a));
        return 0;
    };
    r.GetAddrFromName = [](const char* name, net_addr_t* a) { return UDP_StringToAddr(name, a); };
    r.AddrCompare = UDP_AddrCompare;
    r.GetSocketPort = UDP_GetSocketPort;
    r.SetSocketPort = UDP_SetSocketPort;
    return r;
}

class MenuSearchTest : public MenuTest {
protected:
    net_landriver_t saved_;
    void SetUp() override
    {
        MenuTest::SetUp();
        saved_ = net_landrivers[0];
        net_landrivers[0] = MemoryLan();
        fake_clock = 100;
        net_clock = [] { return fake_clock; };
        broadcasts = 0;
        me = Addr("192.168.7.2:26900");
        support::PrintCapture quiet;
        NET_Init();
        hostCacheCount = 0;
    }
    void TearDown() override
    {
        NET_Shutdown();
        net_landrivers[0] = saved_;
        net_clock = Sys_DoubleTime;
        tcpipAvailable = 0;
        MenuTest::TearDown();
    }
    // Frames of the search page, the clock moving a tenth of a second each.
    void Search(int frames)
    {
        for (int i = 0; i < frames && m_state == m_search; i++) {
            fake_clock += 0.1;
            Draw();
        }
    }
    // From the main page to the search: JOIN A GAME, TCP/IP, the search row.
    void StartSearch()
    {
        Cmd_ExecuteString("menu_main", src_command);
        Buttons({DOWN, ENTER, ENTER, ENTER, ENTER});
    }
};

TEST_F(MenuSearchTest, TheServerListShowsTheServerFoundOn127001)
{
    answer = true;
    StartSearch();
    ASSERT_EQ(m_state, m_search);
    Buttons({UP, ENTER});  // the search page takes no keys
    EXPECT_EQ(m_state, m_search);
    Search(30);
    EXPECT_GE(broadcasts, 1);
    ASSERT_EQ(m_state, m_slist);
    Draw();
    EXPECT_EQ(TextAt(16, 60, 37), "sample host demo1    UDP         1/ 4");
    EXPECT_EQ(At(0, 60) & ~1, 12);  // the arrow
    Queued();
    Buttons({ENTER});
    EXPECT_EQ(Queued(), "connect \"127.0.0.1:26900\"\n");
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(m_return_state, m_slist);
    EXPECT_EQ(m_return_onerror, 1);
}

TEST_F(MenuSearchTest, ASearchThatFindsNothingSaysSoAndGoesBack)
{
    answer = false;
    StartSearch();
    Search(20);
    EXPECT_EQ(m_state, m_search);
    EXPECT_EQ(TextAt(72, 92, 25), "No Vardo II servers found");
    realtime += 3;
    Draw();
    EXPECT_EQ(m_state, m_lanconfig);
}

}  // namespace
