// An in-memory LAN driver row for the datagram tests: sockets keyed by
// address, per-socket packet queues ordered by delivery time, a packet log,
// and a seeded fault injector (loss, duplication, reordering, garbled
// headers, truncation, outages).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/net.h"

struct FakeFaults {
    double loss = 0;        // probability a packet vanishes
    double duplicate = 0;   // ... arrives twice
    double reorder = 0;     // ... is held back so that later ones overtake it
    double garble = 0;      // ... arrives with a header no receiver may accept
    double truncate = 0;    // ... arrives cut short
    double outageStart = 0, outageEnd = 0;   // everything sent in between is lost
    uint32_t onlyFromIp = 0;                 // 0: every sender; else faults hit this sender only
};

struct FakePacket {
    std::vector<uint8_t> data;
    net_addr_t from;
    net_addr_t to;
    double at;      // delivery time
    uint64_t order;
};

struct FakeLan {
    uint32_t hostIp;            // IP of the sockets opened next (network order)
    int nextPort = 40000;
    FakeFaults faults;
    std::mt19937 rng{12345};
    std::vector<FakePacket> log;   // every packet written, before faults
    bool logging = true;
    int acceptSocket = -1;
    int controlSocket = -1;
    int broadcasts = 0;
    int nameLookups = 0;           // calls of the row's address-from-name
};
extern FakeLan fake_lan;

net_addr_t FakeAddr(const char* dotted, int port);
uint32_t FakeIp(const char* dotted);
// The LAN driver row (to be put in net_landrivers[0]).
net_landriver_t FakeLanRow();
void FakeLanReset(uint32_t hostIp);
// Puts a packet into the queue of the socket at `to`, as if sent from `from`.
void FakeInject(const net_addr_t& from, const net_addr_t& to, const std::vector<uint8_t>& data);
// The socket number bound at an address, or -1.
int FakeSocketAt(const net_addr_t& addr);
net_addr_t FakeSocketAddr(int socket);
int FakeQueued(int socket);
bool FakeIsOpen(int socket);
