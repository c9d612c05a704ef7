// Test set-up of the network layer: a fake clock, a stand-in for the server's
// records behind the network hooks, a scripted driver row and print capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "support/support.h"

// The fake clock: only tests and the busy-wait pauses move it.
extern double fake_now;
constexpr double FAKE_SLEEP = 0.01;   // what one pause of a busy-wait loop takes
// Run by every pause of a busy-wait loop: the other end's work while we wait.
extern std::function<void()> fake_pump;

// The server's side as the network sees it.
struct FakeServer {
    int maxclients = 1;
    int maxclientslimit = 4;
    int active = 0;
    std::string map = "start";
    qsocket_t* clients[16] = {};
};
extern FakeServer fake_sv;

// A scripted row that stands in for the datagram driver in the front-end tests.
struct ScriptedDriver {
    int initResult = 0;
    std::vector<int> listenCalls;
    std::vector<int> searchCalls;          // xmit argument of each search
    std::vector<double> searchTimes;       // fake time of each search with xmit 1
    std::vector<std::string> connectHosts;
    int getResult = 0;                     // what every receive answers
    int canSend = 1;
    int acceptCalls = 0;
    int closeCalls = 0;
    int shutdownCalls = 0;
    std::vector<hostcache_t> found;        // entries a search adds
};
extern ScriptedDriver scripted;

class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the network with these program arguments; the scripted row
    // takes the place of the datagram driver unless real_datagram is set.
    void Start(std::vector<std::string> args = {}, bool dedicated = false, bool real_datagram = false);
    // Runs one console line (and whatever it queues).
    void Command(const char* line);
    void Advance(double seconds) { fake_now += seconds; }
    std::string Printed();             // output since the last call

    std::unique_ptr<support::ScopedMemory> memory_;
    std::unique_ptr<support::ScopedArgs> args_;
    std::unique_ptr<support::PrintCapture> out_;
    bool started_ = false;
};

// The hooks as the program has them (before any test replaced them).
extern net_hooks_t default_net_hooks;
// Gives a static variable record its default back and enters it.
void ResetVariableForTest(cvar_t& var, const char* value);
// A connection of the scripted row (driver 1), taken from the pool.
qsocket_t* ScriptedConnection();
// A message buffer holding n bytes of a recognisable pattern.
struct Msg {
    sizebuf_t buf;
    std::vector<uint8_t> bytes;
    explicit Msg(int n, int seed = 0);
};
