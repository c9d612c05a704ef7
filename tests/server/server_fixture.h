// A server over the sample game: the engine's memory, commands and
// variables, a file system over a pak of the sample's server files, the
// network with the loopback driver and a recording driver for remote
// clients, a controllable clock, and byte helpers for reading messages.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/net.h"
#include "server/server.h"
#include "support/support.h"

namespace server_test {

// Expected wire bytes, written little-endian like the engine's writers.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& b(int x);
    Bytes& s(int x);
    Bytes& l(int32_t x);
    Bytes& str(const std::string& x);
    Bytes& raw(const std::vector<uint8_t>& x);
};

// What one remote connection of the recording driver saw and will answer.
struct FakeConn {
    std::vector<std::vector<uint8_t>> reliable;    // every reliable message sent to it
    std::vector<std::vector<uint8_t>> unreliable;
    std::deque<std::pair<int, std::vector<uint8_t>>> inbound;  // (type, bytes) to receive
    int canSend = 1;
    int closed = 0;
    int reads = 0;
};

// The fake time both clocks read; every read of the recording driver moves it on.
extern double fake_time;
constexpr double FAKE_READ_TIME = 0.01;

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override;

    // Starts the server's subsystems for `clients` slots with the given
    // program arguments; pak members in `files` replace or add to the sample's.
    void Start(int clients = 4, std::vector<std::string> args = {},
               const std::map<std::string, std::vector<uint8_t>>& files = {});
    // Runs one console line.
    void Command(const std::string& line);
    // A remote client connecting now; the server takes it at its next check.
    qsocket_t* Connect();
    FakeConn& Conn(qsocket_t* s);
    FakeConn& Conn(int slot) { return Conn(svs.clients[slot].connection); }
    // The local client through the loopback driver, accepted at once.
    qsocket_t* ConnectLocal();
    // The next message the local client receives (empty when none).
    std::vector<uint8_t> ReceiveLocal();
    std::vector<uint8_t> Message(int slot) const;
    std::string Printed();
    // Moves the level's memory mark up to here: what the test allocated so
    // far (a command of its own) outlives the levels.
    void KeepAllocations();

    std::unique_ptr<support::ScopedCommands> commands_;
    std::unique_ptr<support::TempUserDir> dir_;
    std::unique_ptr<support::ScopedArgs> args_;
    std::unique_ptr<support::PrintCapture> out_;
    std::array<FakeConn, 16> conns_{};
    int next_conn_ = 0;
    bool started_ = false;
    std::string startup_;  // what the start printed
};

// The precache and title texts of the sample's "demo1".
std::vector<std::string> Demo1Models();

// A program for the tests: its world spawn sets the world's frame 300,
// skin -1, scale 0.5, drawflags NaN, abslight 1e30, origin x 12.5 and
// yaw 90; its ClientDisconnect adds 1 to the global "disconnects" (and then,
// when failing_farewell is set, calls an unimplemented builtin: a program error).
std::vector<uint8_t> TestProgram(bool failing_farewell = false);
// The value of that global.
float Disconnects();

} // namespace server_test
