// The real program in a sandbox and a scripted player of its dedicated
// server over UDP on 127.0.0.1: the pieces the end-to-end tests share.
// Header only: the program's path (IRONWAKE_BINARY) is each test target's.
#pragma once

#include <gtest/gtest.h>

#include "kit/sample.h"
#include "support/support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status, or -1 when killed
    double cpu = 0;   // processor seconds the program used
    std::string out;
    std::string err;
};

// A scratch working directory and HOME for one run.
class Sandbox {
public:
    Sandbox()
    {
        std::string templ = fs::temp_directory_path().string() + "/ironwake-e2e-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp");
        root = buf.data();
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/game/rira1");
    }
    ~Sandbox()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string game() const { return root + "/game"; }
    std::string home() const { return root + "/home"; }
    void write(const std::string& rel, const std::string& data) const
    {
        fs::path p = fs::path(game()) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary);
        f << data;
    }
    std::string read(const std::string& rel) const
    {
        std::ifstream f(fs::path(game()) / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The few files a client needs to start.
    void client_data() const { support::WriteClientData(game() + "/rira1"); }
    // The sample game, for runs that start a level.
    void sample() const { kit::write_sample(game()); }
    std::string root;
};

// The program running in a sandbox, with its standard input open.
class Child {
public:
    Child(const Sandbox& box, std::vector<std::string> args, bool set_home = true)
    {
        // Sockets stay on the loopback address, a server's on a port of its own.
        // UDP is off unless a server needs it and its name lookups are answered
        // on this machine; without it a server run skips (SKIP_WITHOUT_NETWORK).
        bool server = false;
        for (const auto& a : args)
            server |= a == "-dedicated" || a == "-listen";
        if (server) {
            port = support::FreeLocalPort();
            args.insert(args.begin(), {"-port", std::to_string(port)});
        }
        udp = server && support::NameLookupsStayLocal();
        if (!udp)
            args.insert(args.begin(), "-noudp");
        args.insert(args.begin(), {"-ip", "127.0.0.1"});
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err))
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            if (chdir(box.game().c_str()) != 0)
                _exit(127);
            if (set_home)
                setenv("HOME", box.home().c_str(), 1);
            else
                unsetenv("HOME");
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(IRONWAKE_BINARY));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(IRONWAKE_BINARY, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        fds_[0] = {out[0], POLLIN, 0};
        fds_[1] = {err[0], POLLIN, 0};
        signal(SIGPIPE, SIG_IGN);
    }
    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait(1);
        }
    }
    void Input(const std::string& text)
    {
        if (in_ >= 0 && !text.empty() && write(in_, text.data(), text.size()) < 0) {
        }
    }
    void EndInput()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // Collects the output until the program ends or timeout_s pass (then it
    // is killed), and reaps it.
    RunResult Wait(int timeout_s)
    {
        EndInput();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        int open_fds = (fds_[0].fd >= 0) + (fds_[1].fd >= 0);
        while (open_fds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid_, SIGKILL);
                break;
            }
            if (poll(fds_, 2, static_cast<int>(left.count())) <= 0)
                continue;
            for (int k = 0; k < 2; k++) {
                if (fds_[k].fd < 0 || !(fds_[k].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = read(fds_[k].fd, buf, sizeof(buf));
                if (n <= 0) {
                    close(fds_[k].fd);
                    fds_[k].fd = -1;
                    open_fds--;
                } else {
                    (k == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
                }
            }
        }
        for (auto& f : fds_)
            if (f.fd >= 0) {
                close(f.fd);
                f.fd = -1;
            }
        int status = 0;
        rusage usage{};
        wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result_.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return result_;
    }

    int port = 0;      // a server's UDP port
    bool udp = false;  // UDP is on

private:
    pid_t pid_ = -1;
    int in_ = -1;
    pollfd fds_[2]{};
    RunResult result_;
};

inline RunResult RunProgram(const Sandbox& box, std::vector<std::string> args, const std::string& input = "",
                     int timeout_s = 20, bool set_home = true)
{
    Child child(box, std::move(args), set_home);
    child.Input(input);
    return child.Wait(timeout_s);
}

// ---- a UDP player of the dedicated server -------------------------------------------

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kFlagData = 0x00010000, kFlagAck = 0x00020000, kFlagEom = 0x00080000,
                   kFlagUnreliable = 0x00100000, kFlagCtl = 0x80000000;

inline uint32_t BigEndian(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

inline void PutBigEndian(Bytes& b, uint32_t w)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(w >> shift));
}

// A client socket on 127.0.0.1 that connects, acknowledges every reliable
// fragment and hands back whole reliable messages.
class UdpPlayer {
public:
    UdpPlayer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~UdpPlayer() { close(fd_); }

    // A control request of the game protocol: code, game name, protocol 5.
    static Bytes ControlRequest(uint8_t code)
    {
        Bytes req = {0, 0, 0, 0, code};
        const std::string game = "ZIZAROR";
        req.insert(req.end(), game.begin(), game.end());
        req.push_back(0);
        req.push_back(5);
        const uint32_t head = kFlagCtl | static_cast<uint32_t>(req.size());
        for (int k = 0; k < 4; k++)
            req[static_cast<size_t>(k)] = static_cast<uint8_t>(head >> (24 - 8 * k));
        return req;
    }

    // Asks until the server accepts (it starts meanwhile); false on time-out.
    bool Connect(int server_port, double seconds)
    {
        const Bytes req = ControlRequest(0x01);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Send(server_port, req);
            Bytes r = Receive(250);
            if (r.size() == 9 && BigEndian(r, 0) == (kFlagCtl | 9u) && r[4] == 0x81) {
                conn_port_ = r[5] | r[6] << 8 | r[7] << 16 | r[8] << 24;
                return true;
            }
            if (r.size() > 5 && (BigEndian(r, 0) & kFlagCtl) && r[4] == 0x82) {
                // Kept, and asked again: a slot may free meanwhile.
                refusal.assign(r.begin() + 5, std::find(r.begin() + 5, r.end(), uint8_t{0}));
            }
        }
        return false;
    }

    // The next whole reliable message, acknowledging its fragments; empty on time-out.
    Bytes NextReliable(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (messages_.empty() && std::chrono::steady_clock::now() < end)
            Pump(100);
        if (messages_.empty())
            return {};
        Bytes m = messages_.front();
        messages_.erase(messages_.begin());
        return m;
    }

    // The next reliable message that ends with tail (others are skipped).
    Bytes ReliableEndingWith(const Bytes& tail, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Bytes m = NextReliable(0.2);
            if (m.size() >= tail.size() && std::equal(tail.begin(), tail.end(), m.end() - static_cast<long>(tail.size())))
                return m;
        }
        return {};
    }

    // Whether a print holding text arrives within the time.
    bool PrintArrives(const std::string& text, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Bytes m = NextReliable(0.2);
            if (std::string(m.begin(), m.end()).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A reliable message in fragments of at most 1024 bytes, each sent until
    // it is acknowledged; false on time-out.
    bool SendReliable(const Bytes& data, double seconds = 5)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (size_t at = 0; at < data.size() || (data.empty() && at == 0);) {
            const size_t n = std::min<size_t>(1024, data.size() - at);
            const bool last = at + n == data.size();
            Bytes packet;
            PutBigEndian(packet, kFlagData | (last ? kFlagEom : 0) | static_cast<uint32_t>(8 + n));
            PutBigEndian(packet, send_seq_);
            packet.insert(packet.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
            acked_ = false;
            while (!acked_) {
                if (std::chrono::steady_clock::now() >= end)
                    return false;
                Send(conn_port_, packet);
                const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                while (!acked_ && std::chrono::steady_clock::now() < retry)
                    Pump(50);
            }
            send_seq_++;
            at += n;
            if (data.empty())
                break;
        }
        return true;
    }

    void SendUnreliable(const Bytes& data)
    {
        Bytes packet;
        PutBigEndian(packet, kFlagUnreliable | static_cast<uint32_t>(8 + data.size()));
        PutBigEndian(packet, unreliable_seq_++);
        packet.insert(packet.end(), data.begin(), data.end());
        Send(conn_port_, packet);
    }

    // Asks the server's control port for its information: the count of
    // active players, or -1 without an answer.
    int QueryPlayers(int server_port, double seconds)
    {
        const Bytes req = ControlRequest(0x02);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Send(server_port, req);
            Bytes r = Receive(250);
            if (r.size() < 8 || BigEndian(r, 0) != (kFlagCtl | static_cast<uint32_t>(r.size())) || r[4] != 0x83)
                continue;
            size_t at = 5;
            for (int k = 0; k < 3; k++) {  // address, host name, level
                while (at < r.size() && r[at])
                    at++;
                at++;
            }
            if (at < r.size())
                return r[at];
        }
        return -1;
    }

    // Reads whatever arrives for the time (acknowledging reliables).
    void Drain(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
            Pump(20);
    }
    // The reliable messages gathered so far, taken away.
    std::vector<Bytes> TakeReliables()
    {
        std::vector<Bytes> all;
        all.swap(messages_);
        return all;
    }

    // Reads every packet waiting, without blocking.
    void Service()
    {
        while (Pump(0)) {
        }
    }

    // Impairs this player's own link from now on: each packet it sends or
    // receives is lost with the chance, each one it sends duplicated or held
    // back behind the next with theirs.
    void Impair(double loss, double duplicate, double reorder, unsigned seed)
    {
        loss_ = loss;
        duplicate_ = duplicate;
        reorder_ = reorder;
        rng_.seed(seed);
    }

    std::string refusal;          // the server's reason when it refused a connect
    int datagrams = 0;            // unreliable datagrams received
    size_t largest_datagram = 0;  // their largest payload
    double first_time = -1, last_time = -1;  // the server times they began with

private:
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    void Send(int port, const Bytes& b)
    {
        if (Chance(loss_))
            return;
        if (held_.empty() && Chance(reorder_)) {
            held_ = b;
            held_port_ = port;
            return;
        }
        SendNow(port, b);
        if (Chance(duplicate_))
            SendNow(port, b);
        if (!held_.empty()) {
            SendNow(held_port_, held_);
            held_.clear();
        }
    }
    void SendNow(int port, const Bytes& b) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // Takes one packet: reliable fragments are acknowledged and gathered,
    // acknowledgements of ours noted, anything else passed over.
    bool Pump(int ms)
    {
        Bytes r = Receive(ms);
        if (r.empty())
            return false;
        if (Chance(loss_) || r.size() < 8 || (BigEndian(r, 0) & kFlagCtl))
            return true;
        const uint32_t flags = BigEndian(r, 0), seq = BigEndian(r, 4);
        if (flags & kFlagAck) {
            if (seq == send_seq_)
                acked_ = true;
            return true;
        }
        if (flags & kFlagUnreliable) {
            datagrams++;
            largest_datagram = std::max(largest_datagram, r.size() - 8);
            if (r.size() >= 13 && r[8] == 7) {  // a frame begins with the server's time
                float t;
                std::memcpy(&t, &r[9], 4);
                if (first_time < 0)
                    first_time = t;
                last_time = t;
            }
            return true;
        }
        if (!(flags & kFlagData))
            return true;
        Bytes ack;
        PutBigEndian(ack, kFlagAck | 8u);
        PutBigEndian(ack, seq);
        Send(conn_port_, ack);
        if (seq != next_seq_)
            return true;  // a resend of what we already have
        next_seq_++;
        partial_.insert(partial_.end(), r.begin() + 8, r.end());
        if (flags & kFlagEom) {
            messages_.push_back(partial_);
            partial_.clear();
        }
        return true;
    }
    Bytes Receive(int ms) const
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return {};
        Bytes b(70000);
        const ssize_t n = recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    int fd_ = -1;
    int conn_port_ = 0;
    uint32_t next_seq_ = 0;
    uint32_t send_seq_ = 0;
    uint32_t unreliable_seq_ = 0;
    bool acked_ = false;
    Bytes partial_;
    std::vector<Bytes> messages_;
    double loss_ = 0, duplicate_ = 0, reorder_ = 0;
    std::mt19937 rng_;
    Bytes held_;
    int held_port_ = 0;
};

// ---- a scripted player and a malicious one against the dedicated server --------------------

inline Bytes StringCommand(const std::string& text)
{
    Bytes b = {4};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes MoveMessage(float time)
{
    uint32_t t;
    std::memcpy(&t, &time, 4);
    Bytes b = {3};
    for (int k = 0; k < 4; k++)
        b.push_back(static_cast<uint8_t>(t >> (8 * k)));
    b.insert(b.end(), {0, 64, 0, 100, 0, 0, 0, 0, 0, 1, 0, 0});
    return b;
}

inline bool EndsWith(const Bytes& m, const Bytes& tail)
{
    return m.size() >= tail.size() && std::equal(tail.begin(), tail.end(), m.end() - static_cast<long>(tail.size()));
}

// Connects, takes the greeting and goes through the signon as the client
// does; then the player is in the game.
inline void Signon(UdpPlayer& p, int port, const std::string& name)
{
    ASSERT_TRUE(p.Connect(port, 15));
    ASSERT_TRUE(EndsWith(p.NextReliable(10), {25, 1}));
    ASSERT_TRUE(p.SendReliable(StringCommand("prespawn")));
    ASSERT_FALSE(p.ReliableEndingWith({25, 2}, 10).empty());
    ASSERT_TRUE(p.SendReliable(StringCommand("spawn ")));
    const Bytes spawn = p.ReliableEndingWith({25, 3}, 10);
    ASSERT_FALSE(spawn.empty());
    EXPECT_EQ(spawn[0], 7);  // the reply starts with the server's time
    ASSERT_TRUE(p.SendReliable(Concat({StringCommand("begin"), StringCommand("name " + name)})));
}

// ---- the server's message stream as a structured log ---------------------------------

// One decoded server message: its code, the numbers and strings it carries.
struct SvcItem {
    int code = 0;
    std::vector<double> nums;
    std::vector<std::string> strs;
    Bytes rest;  // what follows an item the log does not know (its code kept)
};

// A reader over one message; a read past its end sets bad.
class SvcReader {
public:
    explicit SvcReader(const Bytes& b) : b_(b) {}
    bool more() const { return at_ < b_.size() && !bad; }
    int Byte() { return at_ < b_.size() ? b_[at_++] : (bad = true, 0); }
    int Short()
    {
        const int lo = Byte(), hi = Byte();
        return static_cast<int16_t>(lo | hi << 8);
    }
    int32_t Long()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++)
            v |= static_cast<uint32_t>(Byte()) << (8 * k);
        return static_cast<int32_t>(v);
    }
    float Float()
    {
        const int32_t v = Long();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    std::string String()
    {
        std::string s;
        while (at_ < b_.size() && b_[at_])
            s += static_cast<char>(b_[at_++]);
        if (at_ >= b_.size())
            bad = true;
        at_++;
        return s;
    }
    Bytes Rest()
    {
        Bytes r(b_.begin() + static_cast<long>(std::min(at_, b_.size())), b_.end());
        at_ = b_.size();
        return r;
    }
    bool bad = false;

private:
    const Bytes& b_;
    size_t at_ = 0;
};

// The server message codes the log reads item by item.
enum SvcCode : int {
    kSvcDisconnect = 2, kSvcUpdateStat = 3, kSvcSetView = 5, kSvcTime = 7, kSvcPrint = 8,
    kSvcStuffText = 9, kSvcSetAngle = 10, kSvcServerInfo = 11, kSvcLightStyle = 12,
    kSvcUpdateName = 13, kSvcUpdateFrags = 14, kSvcUpdateColors = 17, kSvcSetPause = 24,
    kSvcSignonNum = 25, kSvcCenterPrint = 26, kSvcKilledMonster = 27, kSvcFoundSecret = 28,
    kSvcCdTrack = 32, kSvcMidiName = 36, kSvcUpdateClass = 37,
};

// Decodes a reliable message into items. An item whose layout the log does
// not read ends the decoding: its code is kept with the bytes from there on.
// A message cut inside an item gives a last item of code -1.
inline std::vector<SvcItem> DecodeSvc(const Bytes& msg)
{
    std::vector<SvcItem> log;
    SvcReader r(msg);
    while (r.more()) {
        SvcItem it;
        it.code = r.Byte();
        auto num = [&](double v) { it.nums.push_back(v); };
        switch (it.code) {
        case 1: case kSvcDisconnect: case kSvcKilledMonster: case kSvcFoundSecret:
            break;
        case kSvcUpdateStat: num(r.Byte()); num(r.Long()); break;
        case kSvcSetView: num(r.Short()); break;
        case kSvcTime: num(r.Float()); break;
        case kSvcPrint: case kSvcStuffText: case kSvcCenterPrint: case kSvcMidiName:
            it.strs.push_back(r.String());
            break;
        case kSvcSetAngle: for (int k = 0; k < 3; k++) num(r.Byte()); break;
        case kSvcServerInfo: {
            num(r.Long());  // protocol
            num(r.Byte());  // player slots
            const int type = r.Byte();
            num(type);
            if (type == 1 && it.nums[0] > 18)
                num(r.Short());  // king of the hill
            it.strs.push_back(r.String());  // title
            for (int list = 0; list < 2 && !r.bad; list++) {  // models, sounds; "" ends each
                for (std::string s = r.String(); !s.empty() && !r.bad; s = r.String())
                    it.strs.push_back(s);
                it.strs.push_back("");
            }
            break;
        }
        case kSvcLightStyle: num(r.Byte()); it.strs.push_back(r.String()); break;
        case kSvcUpdateName: num(r.Byte()); it.strs.push_back(r.String()); break;
        case kSvcUpdateFrags: num(r.Byte()); num(r.Short()); break;
        case kSvcUpdateColors: case kSvcUpdateClass: case kSvcCdTrack: num(r.Byte()); num(r.Byte()); break;
        case kSvcSetPause: case kSvcSignonNum: num(r.Byte()); break;
        default:
            it.rest = r.Rest();
            break;
        }
        if (r.bad)
            it.code = -1;
        log.push_back(std::move(it));
    }
    return log;
}

// The items of a code in a log, in order.
inline std::vector<SvcItem> ItemsOf(const std::vector<SvcItem>& log, int code)
{
    std::vector<SvcItem> out;
    for (const SvcItem& it : log)
        if (it.code == code)
            out.push_back(it);
    return out;
}

} // namespace e2e

// A dedicated server on the sample game in a sandbox of its own; where UDP
// is off the test skips.
#define START_SERVER(name, ...)                                                        \
    e2e::Sandbox box;                                                                  \
    box.sample();                                                                      \
    e2e::Child name(box, {"-dedicated", __VA_ARGS__});                                 \
    if (!name.udp) {                                                                   \
        name.Wait(5);                                                                  \
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine"; \
    }
