/*
 * Replaces real UDP sockets with a map from socket number to bound address and packet queue,
 * offered to the net code as a LAN driver row. Writes and broadcasts pass through SendWithFaults,
 * which logs the packet and may drop, delay or damage it, and then Deliver queues it at the
 * destination. Reads and the new-connection check consider a packet only once fake_now has reached
 * its delivery time, so the test clock decides when a delayed one appears. New sockets are bound
 * at fake_lan.hostIp, which callers switch to act as another machine. FakeInject goes straight to
 * Deliver, past both log and faults.
 */
#include "fake_lan.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <map>

#include "net/net_udp.h"
#include "net_fixture.h"

FakeLan fake_lan;

namespace {

struct Socket {
    net_addr_t addr;
    std::vector<FakePacket> queue;
};
std::map<int, Socket> sockets;
int nextFd = 100;
uint64_t nextOrder;

bool SameAddr(const net_addr_t& a, const net_addr_t& b) { return a.ip == b.ip && a.port == b.port; }

// A packet to an address with no socket vanishes silently, as with UDP. The order stamp is given
// here, so two copies of a duplicate get different numbers.
void Deliver(FakePacket p)
{
    for (auto& [fd, s] : sockets) {
        if (SameAddr(s.addr, p.to)) {
            p.order = nextOrder++;
            s.queue.push_back(std::move(p));
            return;
        }
    }
}

void SendWithFaults(FakePacket p)
{
    FakeFaults& f = fake_lan.faults;
    if (fake_lan.logging)
        fake_lan.log.push_back(p);
    // Other senders leave before any random draw, so their traffic doesn't shift the fault
    // sequence of the chosen one.
    if (f.onlyFromIp && p.from.ip != f.onlyFromIp) {
        Deliver(std::move(p));
        return;
    }
    // The start is included and the end is not; with the default 0 and 0 no time matches.
    if (fake_now >= f.outageStart && fake_now < f.outageEnd)
        return;
    // Draws lie in [0, 1), so a probability of 0 never fires, yet the draw is still made and the
    // sequence stays in step.
    std::uniform_real_distribution<double> u(0, 1);
    if (u(fake_lan.rng) < f.loss)
        return;
    // Adds 0.02 to 0.22 seconds: a packet written at 1000.0 is due between 1000.02 and 1000.22,
    // and one sent at 1000.01 without delay overtakes it.
    if (u(fake_lan.rng) < f.reorder)
        p.at += 0.02 + 0.2 * u(fake_lan.rng);
    if (u(fake_lan.rng) < f.garble && p.data.size() >= 4) {
        // either a control flag or a length beyond the bytes received
        uint32_t len = static_cast<uint32_t>(p.data.size());
        if (u(fake_lan.rng) < 0.5)
            p.data[0] |= 0x80;
        else {
            // Bytes 2 and 3 hold the low 16 bits of the header's length, so a 12-byte packet now
            // claims 13.
            p.data[2] = static_cast<uint8_t>((len + 1) >> 8);
            p.data[3] = static_cast<uint8_t>(len + 1);
        }
    }
    // The new size runs from 0 to one less than the old, so at least one byte is lost.
    if (u(fake_lan.rng) < f.truncate && !p.data.empty())
        p.data.resize(std::uniform_int_distribution<size_t>(0, p.data.size() - 1)(fake_lan.rng));
    if (u(fake_lan.rng) < f.duplicate)
        Deliver(p);
    Deliver(std::move(p));
}

int F_Open(int port)
{
    net_addr_t a = {};
    a.family = AF_INET;
    a.ip = fake_lan.hostIp;
    if (port == 0)
        port = fake_lan.nextPort++;
    a.port = htons(static_cast<uint16_t>(port));
    // A taken address fails like a refused bind. Both ports are in network order here.
    for (auto& [fd, s] : sockets)
        if (SameAddr(s.addr, a))
            return -1;
    int fd = nextFd++;
    sockets[fd] = Socket{a, {}};
    return fd;
}

int F_Close(int socket)
{
    // Forgetting the number lets a later F_Listen(1) open a new accept socket.
    if (socket == fake_lan.acceptSocket)
        fake_lan.acceptSocket = -1;
    return sockets.erase(socket) ? 0 : -1;
}

int F_Init()
{
    fake_lan.controlSocket = F_Open(0);
    return fake_lan.controlSocket;
}

void F_Shutdown()
{
    if (fake_lan.acceptSocket != -1)
        F_Close(fake_lan.acceptSocket);
    F_Close(fake_lan.controlSocket);
}

void F_Listen(int state)
{
    if (state && fake_lan.acceptSocket == -1)
        fake_lan.acceptSocket = F_Open(net_hostport);
    if (!state && fake_lan.acceptSocket != -1)
        F_Close(fake_lan.acceptSocket);
}

int F_Connect(int, net_addr_t*) { return 0; }

int F_Read(int socket, uint8_t* buf, int len, net_addr_t* addr)
{
    auto it = sockets.find(socket);
    if (it == sockets.end())
        return -1;
    auto& q = it->second.queue;
    auto best = q.end();
    // Picks the earliest packet already due; equal times fall back to the order stamp, so
    // undelayed packets come out as they were queued.
    for (auto p = q.begin(); p != q.end(); ++p)
        if (p->at <= fake_now && (best == q.end() || p->at < best->at ||
                                  (p->at == best->at && p->order < best->order)))
            best = p;
    if (best == q.end())
        return 0;
    // Bytes beyond len are lost, because the whole packet is erased below.
    int n = std::min(len, static_cast<int>(best->data.size()));
    if (n > 0)
        memcpy(buf, best->data.data(), n);
    *addr = best->from;
    q.erase(best);
    return n;
}

int F_CheckNewConnections()
{
    if (fake_lan.acceptSocket == -1)
        return -1;
    // Indexing would create a missing entry, but F_Close and FakeLanReset set acceptSocket to -1
    // when its socket goes.
    for (auto& p : sockets[fake_lan.acceptSocket].queue)
        if (p.at <= fake_now)
            return fake_lan.acceptSocket;
    return -1;
}

int F_Write(int socket, const uint8_t* buf, int len, const net_addr_t* addr)
{
    auto it = sockets.find(socket);
    if (it == sockets.end())
        return -1;
    FakePacket p{std::vector<uint8_t>(buf, buf + len), it->second.addr, *addr, fake_now, 0};
    SendWithFaults(std::move(p));
    // Reports full success even for a dropped packet, since a UDP sender can't tell.
    return len;
}

int F_Broadcast(int socket, const uint8_t* buf, int len)
{
    auto it = sockets.find(socket);
    if (it == sockets.end())
        return -1;
    fake_lan.broadcasts++;
    std::vector<net_addr_t> targets;
    // Only sockets on net_hostport hear a broadcast, and the sender is left out even if it is on
    // that port.
    for (auto& [fd, s] : sockets)
        if (fd != socket && ntohs(s.addr.port) == net_hostport)
            targets.push_back(s.addr);
    for (auto& t : targets)
        SendWithFaults(FakePacket{std::vector<uint8_t>(buf, buf + len), it->second.addr, t, fake_now, 0});
    return len;
}

int F_GetSocketAddr(int socket, net_addr_t* addr)
{
    auto it = sockets.find(socket);
    *addr = it == sockets.end() ? net_addr_t{} : it->second.addr;
    return 0;
}

int F_GetNameFromAddr(const net_addr_t* addr, char* name)
{
    strcpy(name, UDP_AddrToString(addr));
    return 0;
}

int F_GetAddrFromName(const char* name, net_addr_t* addr)
{
    fake_lan.nameLookups++;
    return UDP_StringToAddr(name, addr);
}

}  // namespace

uint32_t FakeIp(const char* dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

net_addr_t FakeAddr(const char* dotted, int port)
{
    net_addr_t a = {};
    a.family = AF_INET;
    a.ip = FakeIp(dotted);
    a.port = htons(static_cast<uint16_t>(port));
    return a;
}

net_landriver_t FakeLanRow()
{
    return net_landriver_t{"UDP", 0, 0, F_Init, F_Shutdown, F_Listen, F_Open, F_Close, F_Connect,
                           F_CheckNewConnections, F_Read, F_Write, F_Broadcast, UDP_AddrToString,
                           UDP_StringToAddr, F_GetSocketAddr, F_GetNameFromAddr, F_GetAddrFromName,
                           UDP_AddrCompare, UDP_GetSocketPort, UDP_SetSocketPort};
}

void FakeLanReset(uint32_t hostIp)
{
    sockets.clear();
    nextFd = 100;
    // A fresh FakeLan also reseeds the generator, so a test's fault pattern repeats from run to
    // run.
    fake_lan = FakeLan();
    fake_lan.hostIp = hostIp;
}

void FakeInject(const net_addr_t& from, const net_addr_t& to, const std::vector<uint8_t>& data)
{
    Deliver(FakePacket{data, from, to, fake_now, 0});
}

int FakeSocketAt(const net_addr_t& addr)
{
    for (auto& [fd, s] : sockets)
        if (SameAddr(s.addr, addr))
            return fd;
    return -1;
}

net_addr_t FakeSocketAddr(int socket)
{
    auto it = sockets.find(socket);
    return it == sockets.end() ? net_addr_t{} : it->second.addr;
}

int FakeQueued(int socket)
{
    auto it = sockets.find(socket);
    return it == sockets.end() ? 0 : static_cast<int>(it->second.queue.size());
}

bool FakeIsOpen(int socket) { return sockets.count(socket) != 0; }
