// netprobe: checks a game server on this machine from the outside, with
// plain sockets and its own encoding of the packets. It asks for the server,
// player and rule information and checks every reply byte by byte, is refused
// with a wrong protocol version, connects, then withholds its acknowledgement
// of the server's first reliable fragment and times the resends.
//
//   netprobe -port P [-hostname NAME] [-map MAP] [-users N] [-maxusers N]
//            [-player NAME COLORS FRAGS] [-rule NAME VALUE]... [-resends N]
//
// Only 127.0.0.1 is ever addressed. Exit status 0 when every check passed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// The flags occupy the upper half of a packet's first word; the lower 16 bits hold the packet
// length.
constexpr uint32_t FLAG_DATA = 0x00010000;
constexpr uint32_t FLAG_ACK = 0x00020000;
constexpr uint32_t FLAG_EOM = 0x00080000;
constexpr uint32_t FLAG_CTL = 0x80000000;

// Counts failed checks and decides the exit status. Fail() does not stop the run, so a check that
// cannot go on has to return by itself.
int failures = 0;

void Fail(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "netprobe: FAIL %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    failures++;
}

double Now()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

std::string Hex(const Bytes& b)
{
    std::string s;
    char h[4];
    for (uint8_t c : b) {
        std::snprintf(h, sizeof(h), "%02x ", c);
        s += h;
    }
    return s;
}

// Control packet: big-endian 0x8000 | total length, command byte, fields.
struct Packet {
    // The first four bytes are held for the header word that Done() fills in, which puts the
    // command at index 4, where the checks look for it.
    Bytes b{0, 0, 0, 0};
    explicit Packet(int command) { b.push_back(static_cast<uint8_t>(command)); }
    Packet& Byte(int v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Packet& Long(int32_t v)
    {
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));   // little-endian
        return *this;
    }
    Packet& Str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    // Must be called last, as the length is taken from the bytes present now. Packet(0x03).Byte(0)
    // has 6 bytes, so its header becomes 80 00 00 06.
    Bytes Done()
    {
        uint32_t w = FLAG_CTL | static_cast<uint32_t>(b.size());
        b[0] = static_cast<uint8_t>(w >> 24);
        b[1] = static_cast<uint8_t>(w >> 16);
        b[2] = static_cast<uint8_t>(w >> 8);
        b[3] = static_cast<uint8_t>(w);
        return b;
    }
};

// len is the full packet length, with these 8 bytes included. An acknowledgement of sequence 1
// comes out as 00 02 00 08 00 00 00 01.
Bytes DataHeader(uint32_t flags, uint32_t seq, size_t len)
{
    uint32_t w = flags | static_cast<uint32_t>(len);
    return {static_cast<uint8_t>(w >> 24),   static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 8),    static_cast<uint8_t>(w),
            static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
            static_cast<uint8_t>(seq >> 8),  static_cast<uint8_t>(seq)};
}

// Does no bounds check: b must hold four bytes from at on.
uint32_t BE(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

struct Socket {
    int fd = -1;
    Socket()
    {
        // The port is left at zero, so the system picks a free one. Requests and connection
        // traffic all leave from this one socket.
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~Socket() { close(fd); }
    void Send(int port, const Bytes& b) const
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // The next datagram within ms, with the port it came from; empty on time-out.
    Bytes Receive(int ms, int* fromPort = nullptr) const
    {
        pollfd p = {fd, POLLIN, 0};
        // A time-out and a poll error look the same to the caller, and so does a datagram without
        // bytes.
        if (poll(&p, 1, ms) != 1)
            return {};
        uint8_t buf[2048];
        sockaddr_in from = {};
        socklen_t len = sizeof(from);
        // A datagram longer than the buffer is cut to 2048 bytes, and its rest is lost.
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return {};
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return Bytes(buf, buf + n);
    }
};

void Expect(const char* what, const Bytes& got, const Bytes& want)
{
    if (got != want)
        Fail(what, "got " + Hex(got) + "| want " + Hex(want));
}

struct Options {
    int port = 26900;
    std::string hostname, map;
    // -1 means not given on the command line, which leaves 0 usable as an expected count.
    int users = -1, maxusers = -1;
    bool player = false;
    std::string playerName;
    int playerColors = 0, playerFrags = 0;
    std::vector<std::pair<std::string, std::string>> rules;
    int resends = 2;
};

// A reader over one received control packet.
struct Reader {
    // Only a reference is kept, so the packet must outlive its reader.
    const Bytes& b;
    // Reading starts after the header word and the command byte.
    size_t at = 5;
    // Once set, it stays set. Callers can read all fields in a row and then test once, together
    // with at == size, which catches surplus bytes.
    bool bad = false;
    int Byte()
    {
        if (at + 1 > b.size()) {
            bad = true;
            return -1;
        }
        return b[at++];
    }
    int32_t Long()
    {
        if (at + 4 > b.size()) {
            bad = true;
            return -1;
        }
        // Only the top byte needs the cast: a byte of 0x80 or more shifted by 24 does not fit a
        // signed int.
        uint32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
        at += 4;
        return static_cast<int32_t>(v);
    }
    std::string Str()
    {
        std::string s;
        while (at < b.size() && b[at])
            s += static_cast<char>(b[at++]);
        // Running out of bytes before the NUL marks the packet bad, though the text read so far is
        // still returned.
        if (at >= b.size())
            bad = true;
        else
            at++;
        return s;
    }
};

void CheckServerInfo(const Socket& s, const Options& o)
{
    s.Send(o.port, Packet(0x02).Str("ZIZAROR").Byte(5).Done());
    Bytes r = s.Receive(2000);
    if (r.empty())
        return Fail("server info: no reply");
    // With the host name and both counts known, the whole reply can be predicted and compared byte
    // for byte. The map name goes in as given, so -map belongs with them. Otherwise only the
    // layout is checked.
    if (!o.hostname.empty() && o.users >= 0 && o.maxusers >= 0) {
        Expect("server info", r,
               Packet(0x83).Str("127.0.0.1:" + std::to_string(o.port)).Str(o.hostname).Str(o.map)
                   .Byte(o.users).Byte(o.maxusers).Byte(5).Done());
        return;
    }
    Reader rd{r};
    // The size test comes first because BE() and r[4] need those bytes.
    if (r.size() < 5 || BE(r, 0) != (FLAG_CTL | r.size()) || r[4] != 0x83)
        return Fail("server info header", Hex(r));
    rd.Str();
    rd.Str();
    rd.Str();
    rd.Byte();
    rd.Byte();
    if (rd.Byte() != 5 || rd.bad || rd.at != r.size())
        Fail("server info fields", Hex(r));
}

void CheckPlayerInfo(const Socket& s, const Options& o)
{
    s.Send(o.port, Packet(0x03).Byte(0).Done());
    // When no player is expected, silence is the right answer and the full wait passes on each
    // good run, so it is kept short.
    Bytes r = s.Receive(o.player ? 2000 : 300);
    if (!o.player) {
        if (!r.empty())
            Fail("player info: a reply for nobody", Hex(r));
        return;
    }
    // A time-out ends here too, as an empty reply is under 5 bytes.
    if (r.size() < 5 || BE(r, 0) != (FLAG_CTL | r.size()) || r[4] != 0x84)
        return Fail("player info header", Hex(r));
    Reader rd{r};
    int number = rd.Byte();
    std::string name = rd.Str();
    int colors = rd.Long();
    int frags = rd.Long();
    int seconds = rd.Long();
    rd.Str();
    if (rd.bad || rd.at != r.size())
        return Fail("player info fields", Hex(r));
    // The connection time cannot be known beforehand, so only a negative value is refused.
    if (number != 0 || name != o.playerName || colors != o.playerColors || frags != o.playerFrags ||
        seconds < 0)
        Fail("player info values", Hex(r));
}

void CheckRules(const Socket& s, const Options& o)
{
    std::string prev;
    std::vector<std::pair<std::string, std::string>> seen;
    // Each request carries the rule name from the previous reply, which walks the server's list
    // one rule at a time. The bound ends the walk if the closing reply never comes.
    for (int i = 0; i < 200; i++) {
        s.Send(o.port, Packet(0x04).Str(prev).Done());
        Bytes r = s.Receive(2000);
        if (r.empty())
            return Fail("rule info: no reply");
        // Five bytes are a header and a command without fields, which marks the end of the list.
        if (r.size() == 5) {
            Expect("last rule", r, Packet(0x85).Done());
            break;
        }
        Reader rd{r};
        if (BE(r, 0) != (FLAG_CTL | r.size()) || r[4] != 0x85)
            return Fail("rule info header", Hex(r));
        std::string name = rd.Str(), value = rd.Str();
        if (rd.bad || rd.at != r.size())
            return Fail("rule info fields", Hex(r));
        seen.emplace_back(name, value);
        prev = name;
    }
    // Name and value must both match. Rules the server sends beyond the wanted ones are accepted.
    for (auto& want : o.rules) {
        bool found = false;
        for (auto& got : seen)
            found |= got == want;
        if (!found)
            Fail("rule missing", want.first + "=" + want.second);
    }
}

// Connects; returns the port of the connection, or 0.
int CheckConnect(const Socket& s, const Options& o)
{
    s.Send(o.port, Packet(0x01).Str("ZIZAROR").Byte(4).Done());
    Expect("wrong version", s.Receive(2000), Packet(0x82).Str("Incompatible version.\n").Done());

    s.Send(o.port, Packet(0x01).Str("ZIZAROR").Byte(5).Done());
    Bytes r = s.Receive(2000);
    // An accepting reply is 9 bytes: the header word, the command and a 32-bit port. A time-out
    // fails here as well.
    if (r.size() != 9 || BE(r, 0) != (FLAG_CTL | 9u) || r[4] != 0x81) {
        Fail("accept", Hex(r));
        return 0;
    }
    Reader rd{r};
    int port = rd.Long();
    // Zero has to be refused here, since the caller takes it to mean no connection.
    if (port <= 0 || port > 65535) {
        Fail("accept port", std::to_string(port));
        return 0;
    }
    return port;
}

// Waits for the server's first reliable fragment, leaves it unacknowledged
// while counting the resends, then acknowledges every fragment to the end.
void CheckResends(const Socket& s, int conn, const Options& o)
{
    Bytes first;
    double t0 = 0;
    // Waits at most 10 seconds in short steps, passing over packets from other ports and those
    // without the data flag.
    for (double end = Now() + 10; Now() < end && first.empty();) {
        int from = 0;
        Bytes r = s.Receive(100, &from);
        if (r.size() >= 8 && from == conn && (BE(r, 0) & FLAG_DATA)) {
            first = r;
            t0 = Now();
        }
    }
    if (first.empty())
        return Fail("no reliable message from the server");
    // The length field counts the 8 header bytes too.
    if ((BE(first, 0) & 0xffff) != first.size())
        Fail("fragment length field", Hex(Bytes(first.begin(), first.begin() + 8)));
    uint32_t seq = BE(first, 4);

    int resends = 0;
    double last = t0;
    // The time limit grows with the number wanted: 2 resends allow 9 seconds from the first
    // sending.
    while (resends < o.resends && Now() < t0 + 3.0 * (o.resends + 1)) {
        int from = 0;
        Bytes r = s.Receive(100, &from);
        if (r.size() < 8 || from != conn || !(BE(r, 0) & FLAG_DATA))
            continue;
        double gap = Now() - last;
        // Updated before the checks, so each gap runs from the arrival just before it, even if
        // that packet failed a check.
        last = Now();
        // A differing packet is reported but still counts as a resend.
        if (BE(r, 4) != seq || r != first)
            Fail("resend differs from the first sending");
        if (gap < 0.95 || gap > 1.6)
            Fail("resend interval", std::to_string(gap));
        std::printf("netprobe: resend %d after %.2f s\n", ++resends, gap);
    }
    if (resends < o.resends)
        Fail("too few resends", std::to_string(resends));

    size_t total = 0;
    // Starts with the fragment held back so far, so its acknowledgement goes out without waiting
    // for another resend.
    Bytes r = first;
    for (double end = Now() + 10; Now() < end;) {
        // Only the expected sequence number counts, so late resends of an earlier fragment do not
        // add to the total twice.
        if (r.size() >= 8 && (BE(r, 0) & FLAG_DATA) && BE(r, 4) == seq) {
            total += r.size() - 8;
            Bytes ack = DataHeader(FLAG_ACK, seq, 8);
            s.Send(conn, ack);
            // Tested after the acknowledgement is sent, so the final fragment is acknowledged as
            // well.
            if (BE(r, 0) & FLAG_EOM) {
                std::printf("netprobe: reliable message of %zu bytes\n", total);
                return;
            }
            seq++;
        }
        int from = 0;
        r = s.Receive(100, &from);
        // Clearing the packet makes the size test above reject it. After a time-out, from is still
        // 0 and cannot equal conn.
        if (from != conn)
            r.clear();
    }
    Fail("the message never ended");
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Tells whether k values follow the option. An option short of values matches no branch
        // and ends as an unknown argument with status 2.
        auto next = [&](int k = 1) { return i + k < argc; };
        if (a == "-port" && next())
            o.port = std::atoi(argv[++i]);
        else if (a == "-hostname" && next())
            o.hostname = argv[++i];
        else if (a == "-map" && next())
            o.map = argv[++i];
        else if (a == "-users" && next())
            o.users = std::atoi(argv[++i]);
        else if (a == "-maxusers" && next())
            o.maxusers = std::atoi(argv[++i]);
        else if (a == "-player" && next(3)) {
            o.player = true;
            o.playerName = argv[i + 1];
            o.playerColors = std::atoi(argv[i + 2]);
            o.playerFrags = std::atoi(argv[i + 3]);
            i += 3;
        } else if (a == "-rule" && next(2)) {
            o.rules.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (a == "-resends" && next())
            o.resends = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "netprobe: unknown argument %s\n", argv[i]);
            return 2;
        }
    }

    Socket s;
    CheckServerInfo(s, o);
    CheckPlayerInfo(s, o);
    CheckRules(s, o);
    int conn = CheckConnect(s, o);
    // Without a connection there is nothing to time, and CheckConnect has already counted the
    // failure.
    if (conn)
        CheckResends(s, conn, o);
    if (failures) {
        std::fprintf(stderr, "netprobe: %d check(s) failed\n", failures);
        return 1;
    }
    std::printf("netprobe: ok\n");
    return 0;
}
