// The datagram driver over the in-memory LAN: a server listening at
// 10.0.0.1:26900 and clients connecting to it, all in this process.
#pragma once

#include <string>
#include <vector>

#include "fake_lan.h"
#include "net/net_dgrm.h"
#include "net_fixture.h"

struct FakePlayer {
    std::string name;
    int colors;
    int frags;
    qsocket_t* sock;
};

class DgramTest : public NetTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the network with the fake LAN as the datagram driver's LAN row.
    void StartLan(std::vector<std::string> args = {"-listen"});
    // One server poll for new connections; accepted ones are kept.
    qsocket_t* ServerPoll();
    // Connects from a socket at clientIp; the server answers while the client waits.
    qsocket_t* ConnectFrom(const char* clientIp, const char* host = "10.0.0.1:26900");
    // Control packet from the test: header word, command byte, then the fields.
    static std::vector<uint8_t> Control(const std::vector<uint8_t>& body);
    static std::vector<uint8_t> Str(const std::string& s);   // with its NUL
    static std::vector<uint8_t> Long(int32_t v);
    static std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);
    // Data packet: big-endian flags|length, then the sequence.
    static std::vector<uint8_t> Data(uint32_t flags, uint32_t seq, const std::vector<uint8_t>& body);
    // Sends a packet from `from` to the server's accept socket and polls the
    // server once; returns what came back to `from`.
    std::vector<std::vector<uint8_t>> AskServer(const net_addr_t& from, const std::vector<uint8_t>& pkt);
    // Packets waiting at a test-owned socket, read in order.
    std::vector<std::vector<uint8_t>> Drain(int socket);

    net_addr_t serverAddr;
    std::vector<qsocket_t*> accepted;
    std::vector<std::string> reasons;      // connect results: "" for success
    int screenUpdates = 0;
    std::vector<FakePlayer> players;
    net_landriver_t savedLan;
};
