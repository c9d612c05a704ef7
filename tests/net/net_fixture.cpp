/*
 * Gives a net test a fresh network layer that runs on a simulated clock. SetUp clears the globals,
 * makes a new memory block and installs hooks that answer from fake_sv; Start then runs NET_Init,
 * and TearDown shuts down and puts the globals back. Unless the real datagram driver is asked for,
 * Start puts a scripted row at driver 1, whose functions record calls in scripted and return
 * results set there. When the net code sleeps, FakeSleep advances the clock and runs fake_pump, so
 * timeouts pass without real waiting.
 */
#include "net_fixture.h"

#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "net/net_loop.h"

double fake_now;
std::function<void()> fake_pump;
FakeServer fake_sv;
ScriptedDriver scripted;

static double FakeClock() { return fake_now; }
static void FakeSleep()
{
    // Time moves before the pump runs, so the other end already sees packets that have just come
    // due.
    fake_now += FAKE_SLEEP;
    if (fake_pump)
        fake_pump();
}

static int S_maxclients() { return fake_sv.maxclients; }
static int S_maxclientslimit() { return fake_sv.maxclientslimit; }
static void S_setmaxclients(int n) { fake_sv.maxclients = n; }
static int S_active() { return fake_sv.active; }
static const char* S_levelname() { return fake_sv.map.c_str(); }
// The client limit can be set above 16, as the datagram tests do with 32; slots from 16 up answer
// null.
static qsocket_t* S_clientconnection(int i) { return i < 16 ? fake_sv.clients[i] : nullptr; }

// The scripted row.
static int D_Init() { return scripted.initResult; }
static void D_Listen(int s) { scripted.listenCalls.push_back(s); }
static void D_Search(int xmit)
{
    scripted.searchCalls.push_back(xmit);
    // Only transmitting searches add a time, so searchTimes can be shorter than searchCalls.
    if (xmit)
        scripted.searchTimes.push_back(fake_now);
    // The check covers hosts added earlier in this same loop, so repeated names in found are
    // entered once. Hosts beyond HOSTCACHESIZE are dropped.
    for (const hostcache_t& h : scripted.found) {
        bool known = false;
        for (int i = 0; i < hostCacheCount; i++)
            known |= strcmp(hostcache[i].cname, h.cname) == 0;
        if (!known && hostCacheCount < HOSTCACHESIZE)
            hostcache[hostCacheCount++] = h;
    }
}
static qsocket_t* D_Connect(const char* host)
{
    scripted.connectHosts.push_back(host);
    return nullptr;
}
static qsocket_t* D_Accept()
{
    scripted.acceptCalls++;
    return nullptr;
}
static int D_Get(qsocket_t*) { return scripted.getResult; }
static int D_Send(qsocket_t*, sizebuf_t*) { return 1; }
static int D_SendU(qsocket_t*, sizebuf_t*) { return 1; }
static int D_CanSend(qsocket_t*) { return scripted.canSend; }
static int D_CanSendU(qsocket_t*) { return 1; }
static void D_Close(qsocket_t*) { scripted.closeCalls++; }
static void D_Shutdown() { scripted.shutdownCalls++; }

static const net_driver_t scripted_row = {
    "Datagram", 0, D_Init, D_Listen, D_Search, D_Connect, D_Accept, D_Get, D_Send, D_SendU,
    D_CanSend, D_CanSendU, D_Close, D_Shutdown, 0};

net_hooks_t default_net_hooks = net_hooks;
static net_driver_t saved_rows[MAX_NET_DRIVERS];
static bool rows_saved;

qsocket_t* ScriptedConnection()
{
    // The socket is made directly, without D_Connect, so the driver index must be set by hand
    // first.
    net_driverlevel = 1;
    return NET_NewQSocket();
}

// Byte i is i * 7 + seed, cut to 8 bits: seed 3 gives 3, 10, 17. For n of 0 there is still one
// byte of storage, while cursize stays 0.
Msg::Msg(int n, int seed) : bytes(n > 0 ? n : 1)
{
    for (int i = 0; i < n; i++)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    buf = {};
    buf.data = bytes.data();
    buf.maxsize = static_cast<int>(bytes.size());
    buf.cursize = n;
}

// Registered records keep pointers into the memory block of the test that
// entered them: give them their defaults back before they are entered again.
static void ResetVariable(cvar_t& var, const char* value)
{
    var.string = const_cast<char*>(value);
    var.next = nullptr;
}

void ResetVariableForTest(cvar_t& var, const char* value)
{
    ResetVariable(var, value);
    Cvar_RegisterVariable(&var);
}

void NetTest::SetUp()
{
    // Saved once, before a test has replaced a row; TearDown copies this same set back every time.
    if (!rows_saved) {
        memcpy(saved_rows, net_drivers, sizeof(saved_rows));
        rows_saved = true;
    }
    cmd_functions = nullptr;
    cmd_alias = nullptr;
    cvar_vars = nullptr;
    host_initialized = 0;
    isDedicated = 0;
    // The block must exist before the command and variable set-up below, whose records point into
    // it.
    memory_ = std::make_unique<support::ScopedMemory>(16 << 20);
    Cbuf_Init();
    Cmd_Init();

    fake_now = 1000.0;
    fake_pump = nullptr;
    net_clock = FakeClock;
    net_sleep = FakeSleep;
    fake_sv = FakeServer();
    scripted = ScriptedDriver();
    net_hooks.maxclients = S_maxclients;
    net_hooks.maxclientslimit = S_maxclientslimit;
    net_hooks.setmaxclients = S_setmaxclients;
    net_hooks.serveractive = S_active;
    net_hooks.levelname = S_levelname;
    net_hooks.clientconnection = S_clientconnection;
    // The first three only get their defaults back here, while deathmatch, coop and developer are
    // also registered below.
    ResetVariable(net_messagetimeout, "300");
    ResetVariable(hostname, "UNNAMED");
    ResetVariable(net_allowmultiple, "0");
    ResetVariable(deathmatch, "0");
    ResetVariable(coop, "0");
    ResetVariable(developer, "0");
    Cvar_RegisterVariable(&deathmatch);
    Cvar_RegisterVariable(&coop);
    Cvar_RegisterVariable(&developer);
    out_ = std::make_unique<support::PrintCapture>();
}

void NetTest::TearDown()
{
    // Shutdown needs the test's driver rows, clock and memory, so it precedes their release.
    if (started_)
        NET_Shutdown();
    out_.reset();
    memcpy(net_drivers, saved_rows, sizeof(saved_rows));
    loop_client = loop_server = nullptr;
    localconnectpending = 0;
    pollProcedureList = nullptr;
    slistInProgress = slistSilent = 0;
    slistLocal = 1;
    hostCacheCount = 0;
    listening = 0;
    DEFAULTnet_hostport = 26900;
    net_activeconnections = 0;
    net_activeSockets = net_freeSockets = nullptr;
    messagesSent = messagesReceived = unreliableMessagesSent = unreliableMessagesReceived = 0;
    isDedicated = 0;
    net_clock = Sys_DoubleTime;
    cmd_functions = nullptr;
    cmd_alias = nullptr;
    cvar_vars = nullptr;
    cmd_text = {};
    Cmd_TokenizeString("");
    args_.reset();
    // Freed after the lists above have let go of records inside it.
    memory_.reset();
}

void NetTest::Start(std::vector<std::string> args, bool dedicated, bool real_datagram)
{
    // The old arguments are released first; plain assignment would build the new object before
    // destroying the old one.
    args_.reset();
    args_ = std::make_unique<support::ScopedArgs>(args);
    isDedicated = dedicated ? 1 : 0;
    // Must precede NET_Init, which initialises the drivers from this table.
    if (!real_datagram)
        net_drivers[1] = scripted_row;
    started_ = true;
    NET_Init();
}

void NetTest::Command(const char* line)
{
    // The line runs at once; Cbuf_Execute then runs any text that it added to the command buffer.
    Cmd_ExecuteString(line, src_command);
    Cbuf_Execute();
}

std::string NetTest::Printed()
{
    // Clearing after the copy means a call returns just the text printed since the previous one.
    std::string s = out_->text();
    out_->clear();
    return s;
}
