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
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
        const std::string game = "ZIZAROR";
        Bytes req(5 + game.size() + 2, 0);
        req[4] = code;
        std::copy(game.begin(), game.end(), req.begin() + 5);
        req.back() = 5;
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

    // The frame datagrams kept so far (with keep_frames), taken away.
    std::vector<Bytes> TakeFrames()
    {
        std::vector<Bytes> all;
        all.swap(frames_);
        return all;
    }

    bool keep_frames = false;     // keep each frame datagram's payload for TakeFrames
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
            if (keep_frames)
                frames_.emplace_back(r.begin() + 8, r.end());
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
    std::vector<Bytes> frames_;
    double loss_ = 0, duplicate_ = 0, reorder_ = 0;
    std::mt19937 rng_;
    Bytes held_;
    int held_port_ = 0;
};

// ---- a scripted player and a malicious one against the dedicated server --------------------

inline Bytes StringCommand(const std::string& text)
{
    Bytes b(text.size() + 2, 0);
    b[0] = 4;
    std::copy(text.begin(), text.end(), b.begin() + 1);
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

// ---- the server's message stream as a structured log ---------------------------------

// An entity as the updates describe it.
struct EntState {
    int num = 0, model = 0, frame = 0, colormap = 0, skin = 0, drawflags = 0, effects = 0, scale = 0, abslight = 0;
    float origin[3] = {}, angles[3] = {};
};

// An entity update's bit that zeroes its reference state first.
inline constexpr int kUpdateClear = 0x800;

// One decoded server message: its code, the numbers and strings it carries.
struct SvcItem {
    int code = 0;
    std::vector<double> nums;
    std::vector<std::string> strs;
    EntState ent;  // an entity update's (nums: bits) or a baseline's fields
    Bytes rest;    // what follows an item the log does not know (its code kept)
};

// A reader over one message; a read past its end sets bad.
class SvcReader {
public:
    explicit SvcReader(const Bytes& b) : b_(b) {}
    bool more() const { return at_ < b_.size() && !bad; }
    int Byte() { return at_ < b_.size() ? b_[at_++] : (bad = true, 0); }
    int Char() { return static_cast<int8_t>(Byte()); }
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
    float Coord() { return Short() / 8.0f; }
    float Angle() { return Byte() * (360.0f / 256); }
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
    void Skip(size_t n)
    {
        at_ += n;
        if (at_ > b_.size())
            bad = true;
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

// The server message codes the log reads item by item; an entity update
// (a code byte with bit 0x80) is logged as kSvcUpdate.
enum SvcCode : int {
    kSvcDisconnect = 2, kSvcUpdateStat = 3, kSvcSetView = 5, kSvcSound = 6, kSvcTime = 7, kSvcPrint = 8,
    kSvcStuffText = 9, kSvcSetAngle = 10, kSvcServerInfo = 11, kSvcLightStyle = 12,
    kSvcUpdateName = 13, kSvcUpdateFrags = 14, kSvcClientData = 15, kSvcStopSound = 16, kSvcUpdateColors = 17,
    kSvcParticle = 18, kSvcDamage = 19, kSvcSpawnStatic = 20, kSvcSpawnBaseline = 22, kSvcSetPause = 24,
    kSvcSignonNum = 25, kSvcCenterPrint = 26, kSvcKilledMonster = 27, kSvcFoundSecret = 28,
    kSvcSpawnStaticSound = 29, kSvcCdTrack = 32, kSvcMidiName = 36, kSvcUpdateClass = 37,
    kSvcStartEffect = 42, kSvcEndEffect = 43, kSvcReference = 47, kSvcClearEdicts = 48, kSvcUpdateInv = 49,
    kSvcSoundUpdatePos = 53, kSvcUpdate = 128,
};

// Payload bytes of a started effect of a type after its slot and type
// bytes (protocol 19); 0 for a type the log does not know.
inline size_t EffectPayload(int type)
{
    switch (type) {
    case 1: return 32;
    case 2: return 18;
    case 3: return 10;
    case 4: case 20: case 21: case 22: case 23: case 26: case 27: case 35: case 37:
    case 42: case 46: case 59: case 60: case 62: return 26;
    case 38: return 6;
    case 39: return 22;
    case 40: case 41: return 42;
    case 43: return 20;
    case 44: return 12;
    case 55: return 14;
    default: return type >= 5 && type <= 61 ? 6 : 0;  // the point types
    }
}

// Decodes a server message (reliable or a frame datagram) into items. An
// item whose layout the log does not read ends the decoding: its code is
// kept with the bytes from there on. A message cut inside an item gives a
// last item of code -1.
inline std::vector<SvcItem> DecodeSvc(const Bytes& msg)
{
    std::vector<SvcItem> log;
    SvcReader r(msg);
    while (r.more()) {
        SvcItem it;
        it.code = r.Byte();
        auto num = [&](double v) { it.nums.push_back(v); };
        auto entity_fields = [&](EntState& e) {  // a baseline's or a static entity's
            e.model = r.Short();
            e.frame = r.Byte();
            e.colormap = r.Byte();
            e.skin = r.Byte();
            e.scale = r.Byte();
            e.drawflags = r.Byte();
            e.abslight = r.Byte();
            for (int k = 0; k < 3; k++) {
                e.origin[k] = r.Coord();
                e.angles[k] = r.Angle();
            }
        };
        if (it.code & 0x80) {
            int bits = it.code & 0x7F;
            it.code = kSvcUpdate;
            if (bits & 0x1)
                bits |= r.Byte() << 8;
            if (bits & 0x8000)
                bits |= r.Byte() << 16;
            num(bits);
            EntState& e = it.ent;
            e.num = (bits & 0x4000) ? r.Short() : r.Byte();
            if (bits & 0x400) e.model = r.Short();
            if (bits & 0x40) e.frame = r.Byte();
            if (bits & 0x80000) e.colormap = r.Byte();
            if (bits & 0x10000) { e.skin = r.Byte(); e.drawflags = r.Byte(); }
            if (bits & 0x20000) e.effects = r.Byte();
            const int axis_bits[3][2] = {{0x2, 0x100}, {0x4, 0x10}, {0x8, 0x200}};
            for (int k = 0; k < 3; k++) {
                if (bits & axis_bits[k][0]) e.origin[k] = r.Coord();
                if (bits & axis_bits[k][1]) e.angles[k] = r.Angle();
            }
            if (bits & 0x40000) { e.scale = r.Byte(); e.abslight = r.Byte(); }
            if (r.bad)
                it.code = -1;
            log.push_back(std::move(it));
            continue;
        }
        switch (it.code) {
        case 1: case kSvcDisconnect: case kSvcKilledMonster: case kSvcFoundSecret:
            break;
        case kSvcUpdateStat: num(r.Byte()); num(r.Long()); break;
        case kSvcSetView: num(r.Short()); break;
        case kSvcSound: {
            const int mask = r.Byte();
            num(mask & 1 ? r.Byte() : 255);                  // volume
            num(mask & 2 ? r.Byte() / 64.0 : 1.0);           // attenuation
            num(r.Short());                                  // entity x 8 + channel
            num(r.Byte() + (mask & 4 ? 256 : 0));            // sound index
            for (int k = 0; k < 3; k++) num(r.Coord());
            break;
        }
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
        case kSvcClientData: {  // nums: bits, then the fields of the bits in wire order
            const int bits = r.Short() & 0xFFFF;
            num(bits);
            for (int bit : {0x1, 0x2, 0x100, 0x4, 0x20, 0x8, 0x40, 0x10, 0x80})
                if (bits & bit)
                    num(r.Char());
            if (bits & 0x1000) num(r.Byte());
            if (bits & 0x2000) num(r.Byte());
            if (bits & 0x4000) num(r.Short());
            break;
        }
        case kSvcStopSound: num(r.Short()); break;
        case kSvcParticle: r.Skip(6 + 3 + 2); break;
        case kSvcDamage: r.Skip(2 + 6); break;
        case kSvcSpawnStatic: entity_fields(it.ent); break;
        case kSvcSpawnBaseline:
            it.ent.num = r.Short();
            num(it.ent.num);
            entity_fields(it.ent);
            break;
        case kSvcSpawnStaticSound: r.Skip(6 + 2 + 2); break;
        case kSvcUpdateColors: case kSvcUpdateClass: case kSvcCdTrack: num(r.Byte()); num(r.Byte()); break;
        case kSvcSetPause: case kSvcSignonNum: num(r.Byte()); break;
        case kSvcStartEffect: {
            num(r.Byte());  // slot
            const int type = r.Byte();
            num(type);
            const size_t n = EffectPayload(type);
            if (n == 0) {
                it.rest = r.Rest();
                break;
            }
            r.Skip(n);
            break;
        }
        case kSvcEndEffect: num(r.Byte()); break;
        case kSvcUpdateInv: {  // nums: masks A and B; the fields are passed over
            const int header = r.Byte();
            uint32_t mask[2] = {0, 0};
            for (int k = 0; k < 8; k++)
                if (header & (1 << k))
                    mask[k / 4] |= static_cast<uint32_t>(r.Byte()) << (8 * (k % 4));
            num(mask[0]);
            num(mask[1]);
            // Wire sizes by bit: 1 byte, 2 short, 4 long or float, 0 string, -1 nothing.
            auto size_a = [](int bit) {
                return bit == 0 ? 2 : bit == 9 || bit == 25 || bit == 26 || bit == 29 || bit == 31 ? 4 : 1;
            };
            auto size_b = [](int bit) {
                return bit == 0 || bit == 9 || bit == 10 || bit == 21 || bit == 22 || bit == 23 ? 4
                       : bit >= 11 && bit <= 18                                                ? 0
                       : bit == 19                                                             ? 2
                       : bit >= 24                                                             ? -1
                                                                                               : 1;
            };
            for (int m = 0; m < 2; m++)
                for (int bit = 0; bit < 32; bit++) {
                    if (!(mask[m] & (1u << bit)))
                        continue;
                    const int n = m == 0 ? size_a(bit) : size_b(bit);
                    if (n == 0)
                        r.String();
                    else if (n > 0)
                        r.Skip(static_cast<size_t>(n));
                }
            break;
        }
        case kSvcReference: num(r.Byte()); num(r.Byte()); break;
        case kSvcClearEdicts:
            for (int n = r.Byte(); n > 0 && !r.bad; n--)
                num(r.Short());
            break;
        case kSvcSoundUpdatePos: r.Skip(2 + 6); break;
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

// ---- the signon of a scripted player -------------------------------------------------

// Takes the greeting (unless it was already taken) and goes through the
// signon as the client does, also after a level change; then the player is
// in the game. The greeting, the prespawn and the spawn replies are kept in
// *replies when it is given.
// The player is a UdpPlayer or any with its NextReliable and SendReliable
// (the loopback one of the in-process tests).
template <typename Player>
void Join(Player& p, const std::string& name, std::vector<Bytes>* replies = nullptr, bool greeted = false)
{
    // The reply that carries the signon stage (broadcasts of the same frame
    // may follow it in the message).
    auto reply = [&](int stage) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const Bytes m = p.NextReliable(0.2);
            if (EndsWith(m, {25, static_cast<uint8_t>(stage)}))
                return m;


            for (const SvcItem& it : DecodeSvc(m))
                if (it.code == 25 && it.nums[0] == stage)
                    return m;
        }
        return Bytes{};
    };
    const Bytes greeting = greeted ? Bytes{} : reply(1);
    ASSERT_TRUE(greeted || !greeting.empty());
    ASSERT_TRUE(p.SendReliable(StringCommand("prespawn")));
    const Bytes prespawn = reply(2);
    ASSERT_FALSE(prespawn.empty());
    ASSERT_TRUE(p.SendReliable(StringCommand("spawn ")));
    const Bytes spawn = reply(3);
    ASSERT_FALSE(spawn.empty());
    if (replies)
        *replies = {greeting, prespawn, spawn};
    EXPECT_EQ(spawn[0], 7);  // the reply starts with the server's time
    ASSERT_TRUE(p.SendReliable(Concat({StringCommand("begin"), StringCommand("name " + name)})));
}

// Connects and joins.
inline void Signon(UdpPlayer& p, int port, const std::string& name, std::vector<Bytes>* replies = nullptr)
{
    ASSERT_TRUE(p.Connect(port, 15));
    Join(p, name, replies);
}

// ---- a player that moves and keeps the reference frames as the client does --------------

// One move: view angles in degrees, the three moves, buttons (1 attack,
// 2 jump) and an impulse.
struct Move {
    float pitch = 0, yaw = 0;
    int forward = 0, side = 0, up = 0;
    int buttons = 0, impulse = 0;
};

inline Bytes MoveCommand(float time, const Move& m)
{
    Bytes b = {3};
    uint32_t t;
    std::memcpy(&t, &time, 4);
    for (int k = 0; k < 4; k++)
        b.push_back(static_cast<uint8_t>(t >> (8 * k)));
    auto angle = [](float deg) { return static_cast<uint8_t>(static_cast<int>(std::lround(deg * 256 / 360)) & 255); };
    b.insert(b.end(), {angle(m.pitch), angle(m.yaw), 0});
    for (int v : {m.forward, m.side, m.up}) {
        b.push_back(static_cast<uint8_t>(v & 255));
        b.push_back(static_cast<uint8_t>((v >> 8) & 255));
    }
    b.insert(b.end(), {static_cast<uint8_t>(m.buttons), static_cast<uint8_t>(m.impulse), 0});
    return b;
}

// The client's side of the reference frames: the baselines, the base it
// shares with the server, the updates recorded from the first datagram of
// each series (merged when the server starts the next one), and what the
// newest datagram shows. Ack() is the clc_reference each move starts with.
class FrameMirror {
public:
    void Baselines(const Bytes& prespawn)
    {
        for (const SvcItem& it : DecodeSvc(prespawn))
            if (it.code == kSvcSpawnBaseline)
                baselines_[it.ent.num] = it.ent;
    }
    const EntState* Baseline(int n) const
    {
        const auto i = baselines_.find(n);
        return i == baselines_.end() ? nullptr : &i->second;
    }

    // Applies one frame datagram; its decoded items are returned.
    std::vector<SvcItem> Apply(const Bytes& datagram)
    {
        std::vector<SvcItem> log = DecodeSvc(datagram);
        std::map<int, EntState> updated;
        std::vector<int> cleared;
        bool record = false;
        for (const SvcItem& it : log) {
            if (it.code == kSvcTime) {
                time = static_cast<float>(it.nums[0]);
            } else if (it.code == kSvcClientData) {
                clientdata_bits = static_cast<int>(it.nums[0]);
            } else if (it.code == kSvcReference) {
                const int f = static_cast<int>(it.nums[0]), seq = static_cast<int>(it.nums[1]);
                if (!have_reference_) {
                    have_reference_ = true;
                    reference_frame = f;
                    record = true;
                } else if (seq != sequence) {
                    if (reference_frame >= 1 && reference_frame <= 5) {
                        for (int n : removed_)
                            base_.erase(n);
                        for (const auto& [n, st] : recorded_)
                            base_[n] = st;
                    }
                    recorded_.clear();
                    removed_.clear();
                    record = true;
                    reference_frame = f;
                }
                sequence = seq;
            } else if (it.code == kSvcUpdate) {
                const int bits = static_cast<int>(it.nums[0]), n = it.ent.num;
                EntState st;
                if (base_.count(n))
                    st = base_[n];
                else if (baselines_.count(n))
                    st = baselines_[n];
                if (bits & kUpdateClear)
                    st = EntState{};
                st.num = n;
                const EntState& u = it.ent;
                if (bits & 0x400) st.model = u.model;
                if (bits & 0x40) st.frame = u.frame;
                if (bits & 0x80000) st.colormap = u.colormap;
                if (bits & 0x10000) { st.skin = u.skin; st.drawflags = u.drawflags; }
                if (bits & 0x20000) st.effects = u.effects;
                const int axis_bits[3][2] = {{0x2, 0x100}, {0x4, 0x10}, {0x8, 0x200}};
                for (int k = 0; k < 3; k++) {
                    if (bits & axis_bits[k][0]) st.origin[k] = u.origin[k];
                    if (bits & axis_bits[k][1]) st.angles[k] = u.angles[k];
                }
                if (bits & 0x40000) { st.scale = u.scale; st.abslight = u.abslight; }
                updated[n] = st;
                if (record)
                    recorded_[n] = st;
            } else if (it.code == kSvcClearEdicts) {
                for (double n : it.nums) {
                    cleared.push_back(static_cast<int>(n));
                    if (record)
                        removed_.push_back(static_cast<int>(n));
                }
            }
        }
        present = base_;
        for (const auto& [n, st] : updated)
            present[n] = st;
        for (int n : cleared)
            present.erase(n);
        return log;
    }

    Bytes Ack() const
    {
        return {6, static_cast<uint8_t>(reference_frame), static_cast<uint8_t>(sequence)};
    }

    std::map<int, EntState> present;  // the entities the newest datagram shows
    int reference_frame = 0, sequence = 0;
    float time = 0;
    int clientdata_bits = 0;  // of the newest datagram (0x400: on ground)

private:
    std::map<int, EntState> baselines_, base_, recorded_;
    std::vector<int> removed_;
    bool have_reference_ = false;
};

// Plays the move for the time: every 50 ms the acknowledgement and the move
// go out unreliably, and each frame datagram that arrives is applied to the
// mirror and handed to each (with its decoded items).
template <typename Each>
void Play(UdpPlayer& p, FrameMirror& m, const Move& move, double seconds, Each&& each)
{
    p.keep_frames = true;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto next = start;
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= next) {
            p.SendUnreliable(Concat({m.Ack(), MoveCommand(m.time, move)}));
            next += std::chrono::milliseconds(50);
        }
        p.Drain(0.01);
        for (const Bytes& d : p.TakeFrames()) {
            const std::vector<SvcItem> log = m.Apply(d);
            each(m, log);
        }
    }
}

inline void Play(UdpPlayer& p, FrameMirror& m, const Move& move, double seconds)
{
    Play(p, m, move, seconds, [](const FrameMirror&, const std::vector<SvcItem>&) {});
}

// The 1-based index of a name in a server information's model or sound
// list (list 0 models, 1 sounds); 0 when absent.
inline int PrecacheIndex(const SvcItem& info, int list, const std::string& name)
{
    size_t at = 1;  // past the title
    for (int l = 0; l < list; l++)
        while (at < info.strs.size() && !info.strs[at++].empty()) {
        }
    for (int index = 1; at < info.strs.size() && !info.strs[at].empty(); at++, index++)
        if (info.strs[at] == name)
            return index;
    return 0;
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
