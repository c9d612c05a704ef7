// Runs the real program as a user would: options, a dedicated server fed on
// standard input, the debug log, fatal paths, the client's configuration.
#include <gtest/gtest.h>

#include "core/crc.h"
#include "kit/pic.h"
#include "kit/sample.h"
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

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

RunResult RunProgram(const Sandbox& box, std::vector<std::string> args, const std::string& input = "",
                     int timeout_s = 20, bool set_home = true)
{
    Child child(box, std::move(args), set_home);
    child.Input(input);
    return child.Wait(timeout_s);
}

constexpr const char* kBanner =
    "Ironwake, release 1.4.2 (2007-10-03)\n"
    "running on Vardo2 engine 1.19 (Linux)\n"
    "More info / sending bug reports:  ";

constexpr const char* kUsage =
    "     [-v | --version]        Display version information\n"
    "     [-noriftways]            Disable the mission pack support\n"
    "     [-w | -window ]         Run the game windowed\n"
    "     [-f | -fullscreen]      Run the game fullscreen\n"
    "     [-width X [-height Y]]  Select screen size\n"
    "     [-nomouse]              Disable mouse usage\n"
    "     [-listen N]             Enable multiplayer with max N players\n"
    "     [-heapsize Bytes]       Heapsize (memory to allocate)\n"
    "\n";

// A dedicated server needs a network driver besides the loopback one; where
// UDP stays off its start-up ends in "Network not available!".
#define SKIP_WITHOUT_NETWORK(r)                                                   \
    if ((r).err.find("Network not available!") != std::string::npos)              \
    GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine"

TEST(ProgramOptions, VersionAndHelpDecideByFirstMatch)
{
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        bool usage;
    } cases[] = {
        {{"-v"}, false},
        {{"-version"}, false},
        {{"--version"}, false},
        {{"-h"}, true},
        {{"-help"}, true},
        {{"-?"}, true},
        {{"--help"}, true},
        {{"-h", "-v"}, true},
        {{"-bogus", "-version"}, false},
        {{"-v", "-h"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const RunResult r = RunProgram(box, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
        const std::string usage = std::string("Usage: ") + IRONWAKE_BINARY + " [options]\n" + kUsage;
        if (c.usage)
            EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Host_Init"), std::string::npos);
    }
}

TEST(ProgramStartup, MissingHomeIsFatal)
{
    Sandbox box;
    const RunResult r = RunProgram(box, {"-dedicated"}, "", 20, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Couldn't determine userspace directory\n\n"), std::string::npos) << r.err;
}

TEST(ProgramStartup, CreatesTheFolderUnderHome)
{
    Sandbox box;
    box.sample();
    RunProgram(box, {"-dedicated"}, "quit\n");
    EXPECT_TRUE(fs::is_directory(box.home() + "/.vardo2"));
}

TEST(ProgramStartup, DedicatedAndListenTogetherAreFatal)
{
    Sandbox box;
    const RunResult r = RunProgram(box, {"-dedicated", "-listen", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Only one of -dedicated or -listen can be specified\n\n"),
              std::string::npos)
        << r.err;
    // The shutdown ran before the message: the handheld's menu was handed back to.
    EXPECT_EQ(r.out.find("recursive shutdown"), std::string::npos);
}

TEST(ProgramStartup, HeapSizeIsCorrected)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string heap;
    } cases[] = {
        {{"-heapsize", "200000"},
         "Requested memory (195 Mb) too large, using the default maximum.\nIf you are sure, use the -forcemem switch.\n",
         "96.0 megabyte heap\n"},
        {{"-heapsize", "1000"},
         "Requested memory (0 Mb) too little, using the default minimum.\nIf you are sure, use the -forcemem switch.\n",
         "16.0 megabyte heap\n"},
        // 2^22 KB is 4 GB: computed without wrapping.
        {{"-heapsize", "4194304"},
         "Requested memory (4096 Mb) too large, using the default maximum.\n",
         "96.0 megabyte heap\n"},
        {{"-heapsize", "20000", "-forcemem"}, "", "19.5 megabyte heap\n"},
        {{"-heapsize"}, "", "16.0 megabyte heap\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        Sandbox box;
        box.sample();
        std::vector<std::string> args = {"-dedicated"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(box, args, "quit\n");
        if (!c.message.empty())
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("Requested memory"), std::string::npos) << r.out;
        SKIP_WITHOUT_NETWORK(r);
        EXPECT_NE(r.out.find(c.heap), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(ProgramStartup, ForcedHeapTheBlockCannotHaveIsInsufficientMemory)
{
    Sandbox box;
    const RunResult r = RunProgram(box, {"-dedicated", "-heapsize", "4194304", "-forcemem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Insufficient memory.\n"), std::string::npos) << r.err;
}

TEST(DedicatedServer, RunsCommandsFromStandardInput)
{
    Sandbox box;
    box.sample();
    const RunResult r = RunProgram(box, {"-dedicated"}, "echo hello there\ncvarlist sys_\nmap\nquit\n");
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, 0) << r.err;
    // Started on its own level, which the input's "map" names.
    EXPECT_NE(r.out.find("map <levelname>: start a new server\nCurrently on: demo1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n======== Vardo II Initialized =========\n\n"), std::string::npos);
    EXPECT_NE(r.out.find("hello there"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sys_ticrate"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MMUhack failed to intialise\n"), std::string::npos);
    // The linked SDL version is reported on every run; only its minimum is
    // not asked of a dedicated server.
    EXPECT_NE(r.out.find("Found SDL version "), std::string::npos);
    // A dedicated server writes no configuration.
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/config.cfg"));
}

TEST(DedicatedServer, EndOfInputNeitherSpinsNorStops)
{
    Sandbox box;
    box.sample();
    // No "quit": the server keeps running its level after its input ends, so
    // the run is ended by the time-out; it must have used little processor time.
    const RunResult r = RunProgram(box, {"-dedicated", "+echo started"}, "", 3);
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, -1);
    EXPECT_LT(r.cpu, 1.0);
    EXPECT_NE(r.out.find("started"), std::string::npos) << r.out;
}

TEST(DedicatedServer, FramesArePacedBySysTicrate)
{
    Sandbox box;
    box.sample();
    // Two seconds at 0.1 s a frame, with a level running: at most about 20 frame timing lines.
    const RunResult r = RunProgram(box, {"-dedicated", "+sys_ticrate 0.1", "+host_speeds 1"}, "", 2);
    SKIP_WITHOUT_NETWORK(r);
    int lines = 0;
    for (size_t p = r.out.find(" tot "); p != std::string::npos; p = r.out.find(" tot ", p + 1))
        lines++;
    EXPECT_GE(lines, 5) << r.out;
    EXPECT_LE(lines, 21) << r.out;
}

TEST(DedicatedServer, PlusArgumentsRunAtStartup)
{
    Sandbox box;
    box.sample();
    const RunResult r = RunProgram(box, {"-dedicated", "+echo one", "+map room", "+echo two"}, "map\nquit\n");
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, 0);
    const size_t one = r.out.find("one");
    ASSERT_NE(one, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("two", one), std::string::npos) << r.out;
    // A "+map" started the level, so the server's own "map demo1" was not queued.
    EXPECT_NE(r.out.find("Currently on: room\n"), std::string::npos) << r.out;
}

// ---- a UDP player of the dedicated server -------------------------------------------

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlagData = 0x00010000, kFlagAck = 0x00020000, kFlagEom = 0x00080000,
                   kFlagUnreliable = 0x00100000, kFlagCtl = 0x80000000;

uint32_t BigEndian(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

void PutBigEndian(Bytes& b, uint32_t w)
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

    // Asks until the server accepts (it starts meanwhile); false on time-out.
    bool Connect(int server_port, double seconds)
    {
        Bytes req = {0, 0, 0, 0, 0x01};
        const std::string game = "ZIZAROR";
        req.insert(req.end(), game.begin(), game.end());
        req.push_back(0);
        req.push_back(5);
        const uint32_t head = kFlagCtl | static_cast<uint32_t>(req.size());
        for (int k = 0; k < 4; k++)
            req[static_cast<size_t>(k)] = static_cast<uint8_t>(head >> (24 - 8 * k));
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Send(server_port, req);
            Bytes r = Receive(250);
            if (r.size() == 9 && BigEndian(r, 0) == (kFlagCtl | 9u) && r[4] == 0x81) {
                conn_port_ = r[5] | r[6] << 8 | r[7] << 16 | r[8] << 24;
                return true;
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
        Bytes req = {0, 0, 0, 0, 0x02};
        const std::string game = "ZIZAROR";
        req.insert(req.end(), game.begin(), game.end());
        req.push_back(0);
        req.push_back(5);
        const uint32_t head = kFlagCtl | static_cast<uint32_t>(req.size());
        for (int k = 0; k < 4; k++)
            req[static_cast<size_t>(k)] = static_cast<uint8_t>(head >> (24 - 8 * k));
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

private:
    void Send(int port, const Bytes& b) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    // Takes one packet: reliable fragments are acknowledged and gathered,
    // acknowledgements of ours noted, anything else passed over.
    void Pump(int ms)
    {
        Bytes r = Receive(ms);
        if (r.size() < 8 || (BigEndian(r, 0) & kFlagCtl))
            return;
        const uint32_t flags = BigEndian(r, 0), seq = BigEndian(r, 4);
        if (flags & kFlagAck) {
            if (seq == send_seq_)
                acked_ = true;
            return;
        }
        if (!(flags & kFlagData))
            return;
        Bytes ack;
        PutBigEndian(ack, kFlagAck | 8u);
        PutBigEndian(ack, seq);
        Send(conn_port_, ack);
        if (seq != next_seq_)
            return;  // a resend of what we already have
        next_seq_++;
        partial_.insert(partial_.end(), r.begin() + 8, r.end());
        if (flags & kFlagEom) {
            messages_.push_back(partial_);
            partial_.clear();
        }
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
};

// The greeting the sample's dedicated server sends a new player in slot 0
// of its 8 (deathmatch, so the king of the hill follows the game type).
Bytes ExpectedGreeting()
{
    unsigned short crc;
    CRC_Init(&crc);
    for (uint8_t b : kit::sample_progs())
        CRC_ProcessByte(&crc, b);
    Bytes e;
    auto str = [&](const std::string& s) {
        e.insert(e.end(), s.begin(), s.end());
        e.push_back(0);
    };
    e.push_back(8);
    str("\x02\nVERSION 1.19 SERVER (" + std::to_string(crc) + " CRC)");
    e.insert(e.end(), {11, 19, 0, 0, 0, 8, 1, 0, 0});
    str("Two rooms, a door and a lift");
    for (const char* m : {"maps/demo1.bsp", "*1", "*2"})
        str(m);
    for (const char* m : kit::kSampleModels)
        str(m);
    str("");
    for (const char* snd : kit::kSampleSounds)
        str(snd);
    str("");
    e.insert(e.end(), {32, 2, 2, 36});
    str("casa1");
    e.insert(e.end(), {5, 1, 0, 25, 1});
    return e;
}

TEST(DedicatedServer, GreetsAPlayerOverUdpAndSaysFarewellOnQuit)
{
    Sandbox box;
    box.sample();
    Child server(box, {"-dedicated", "+map demo1"});
    if (!server.udp) {
        server.Wait(5);
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine";
    }
    UdpPlayer player;
    ASSERT_TRUE(player.Connect(server.port, 15)) << server.Wait(1).out;
    EXPECT_EQ(player.NextReliable(10), ExpectedGreeting());
    server.Input("quit\n");
    // The farewell to everyone, then the player's own drop.
    EXPECT_EQ(player.NextReliable(10), Bytes{2});
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Client "), std::string::npos);
    EXPECT_EQ(r.out.find("Couldn't spawn"), std::string::npos) << r.out;
}


// ---- a scripted player and a malicious one against the dedicated server --------------------

Bytes StringCommand(const std::string& text)
{
    Bytes b = {4};
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes MoveMessage(float time)
{
    uint32_t t;
    std::memcpy(&t, &time, 4);
    Bytes b = {3};
    for (int k = 0; k < 4; k++)
        b.push_back(static_cast<uint8_t>(t >> (8 * k)));
    b.insert(b.end(), {0, 64, 0, 100, 0, 0, 0, 0, 0, 1, 0, 0});
    return b;
}

bool EndsWith(const Bytes& m, const Bytes& tail)
{
    return m.size() >= tail.size() && std::equal(tail.begin(), tail.end(), m.end() - static_cast<long>(tail.size()));
}

// Connects, takes the greeting and goes through the signon as the client
// does; then the player is in the game.
void Signon(UdpPlayer& p, int port, const std::string& name)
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

TEST(DedicatedServer, ScriptedPlayerSignsOnAndPlaysOverUdp)
{
    Sandbox box;
    box.sample();
    Child server(box, {"-dedicated", "+map demo1"});
    if (!server.udp) {
        server.Wait(5);
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine";
    }
    UdpPlayer player;
    Signon(player, server.port, "scout");
    for (int i = 0; i < 5; i++)
        player.SendUnreliable(MoveMessage(0.1f * static_cast<float>(i)));
    ASSERT_TRUE(player.SendReliable(StringCommand("say \"hello all\"")));
    EXPECT_TRUE(player.PrintArrives("\x01scout: hello all\n", 10));
    ASSERT_TRUE(player.SendReliable(StringCommand("ping")));
    EXPECT_TRUE(player.PrintArrives("Client ping times:\n", 10));
    EXPECT_EQ(player.QueryPlayers(server.port, 5), 1);
    server.Input("status\nquit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("scout: hello all\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#1  scout"), std::string::npos) << r.out;
}

TEST(DedicatedServer, NothingAClientSendsEndsTheServerOrHurtsOthers)
{
    Sandbox box;
    box.sample();
    // A coop game, where the Parts let any client kick; the console's alias
    // must never run for a client.
    Child server(box, {"-dedicated", "+coop 1", "+map demo1"});
    if (!server.udp) {
        server.Wait(5);
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine";
    }
    server.Input("alias saystuff quit\nalias kickall \"kick victim\"\n");
    UdpPlayer victim;
    Signon(victim, server.port, "victim");

    Bytes names;
    for (int i = 0; i < 200; i++)
        names = Concat({names, StringCommand("name n" + std::to_string(i))});
    struct Attack {
        const char* what;
        Bytes bytes;
        bool unreliable_burst = false;
    };
    const Attack attacks[] = {
        {"code 0", {0}},
        {"code 7", {7}},
        {"truncated move", {3, 0, 0}},
        {"code 0xFF", {0xFF, 7}},
        {"3000 characters", StringCommand("say " + std::string(2996, 'x'))},
        {"sayx", StringCommand("sayx hi")},
        {"giveall", StringCommand("giveall")},
        {"alias bypass", Concat({StringCommand("saystuff"), StringCommand("kickall")})},
        {"say one quote", StringCommand("say \"")},
        {"playerclass", Concat({StringCommand("playerclass 99"), StringCommand("playerclass nan")})},
        {"names", names, true},
        {"begin before spawn", StringCommand("begin")},
        {"repeated prespawn", Concat({StringCommand("prespawn"), StringCommand("prespawn"), StringCommand("prespawn")})},
        {"nan move then ping", Concat({MoveMessage(std::numeric_limits<float>::quiet_NaN()), StringCommand("ping")})},
        {"kick and ban", Concat({StringCommand("kick victim"), StringCommand("kick # 1 bye"),
                                 StringCommand("ban 127.0.0.1")})},
    };
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        UdpPlayer attacker;
        ASSERT_TRUE(attacker.Connect(server.port, 10));  // no ban keeps it out
        ASSERT_TRUE(EndsWith(attacker.NextReliable(10), {25, 1}));
        if (a.unreliable_burst) {
            // Whole commands, about 900 bytes to a packet, all at once.
            for (size_t at = 0; at < a.bytes.size();) {
                size_t end = std::min(a.bytes.size(), at + 900);
                while (end < a.bytes.size() && a.bytes[end] != 4)
                    end++;
                attacker.SendUnreliable(
                    Bytes(a.bytes.begin() + static_cast<long>(at), a.bytes.begin() + static_cast<long>(end)));
                at = end;
            }
        } else {
            attacker.SendReliable(a.bytes);
        }
        attacker.NextReliable(0.3);
        EXPECT_GE(victim.QueryPlayers(server.port, 5), 1);
        // The victim keeps playing: a silent peer would make room for a
        // newcomer from its address.
        victim.SendUnreliable(MoveMessage(0));
        victim.NextReliable(0.05);
    }

    // The victim is still in the game and is answered.
    EXPECT_TRUE(victim.SendReliable(StringCommand("ping")));
    EXPECT_TRUE(victim.PrintArrives("Client ping times:\n", 15));
    server.Input("status\nquit\n");
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SV_ReadClientMessage: unknown command char\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("victim"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Kicked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#1  victim"), std::string::npos) << r.out;  // in the status before "quit"
    EXPECT_GT(r.out.find("Client victim removed"), r.out.find("players:")) << r.out;
    EXPECT_NE(r.out.find("n30 renamed to n31\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("renamed to n32\n"), std::string::npos) << r.out;  // the rest of the burst was cut
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

TEST(DebugLog, CondebugWritesTheLog)
{
    Sandbox box;
    box.sample();
    const RunResult r = RunProgram(box, {"-dedicated", "-condebug"}, "echo logged line\nquit\n");
    const std::string log = box.read("debug_v2.log");
    EXPECT_NE(log.find("basedir is: .\n"), std::string::npos) << log;
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_NE(log.find("logged line"), std::string::npos) << log;
}

TEST(DebugLog, FatalErrorIsLoggedAndPrinted)
{
    Sandbox box;
    const RunResult r = RunProgram(box, {"-condebug", "-dedicated", "-listen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(box.read("debug_v2.log").find("\nFATAL ERROR: Only one of -dedicated or -listen can be specified\n\n"),
              std::string::npos);
}

TEST(Client, ShutdownWritesTheConfiguration)
{
    Sandbox box;
    box.client_data();
    // "quit" runs in the first frame (after "wait"), once start-up is done.
    box.write("rira1/vardo.rc", "bind x \"+attack\"\nsensitivity 7\nwait\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string cfg = box.read("rira1/config.cfg");
    EXPECT_EQ(cfg.rfind("bind \"x\" \"+attack\"\n", 0), 0u) << cfg;
    EXPECT_NE(cfg.find("sensitivity \"7\"\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("_cl_name \"player\"\n"), std::string::npos) << cfg;
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/config.cfg.tmp"));
}

// The program on the sample game, with no level: the console fills the
// screen, and "screenshot" writes that frame. Its edit line holds the
// prompt glyph over the console background, as the sample's pictures give it.
TEST(Client, ScreenshotShowsTheForcedUpConsole)
{
    Sandbox box;
    box.sample();
    box.write("rira1/vardo.rc", "wait\nwait\nscreenshot\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound", "-window"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string bytes = box.read("rira1/shots/vardo00.pcx");
    ASSERT_FALSE(bytes.empty()) << r.out;
    const kit::Pcx pcx = kit::read_pcx(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(pcx.width, 320);
    ASSERT_EQ(pcx.height, 240);
    EXPECT_EQ(pcx.palette, kit::sample_palette());

    std::vector<uint8_t> conchars, conback;
    for (const kit::SampleFile& f : kit::sample_files()) {
        if (f.name == "gfx/menu/conchars.lmp")
            conchars = f.data;
        if (f.name == "gfx/menu/conback.lmp")
            conback = f.data;
    }
    ASSERT_EQ(conback.size(), 8u + 320 * 200);
    // The prompt ']' at (8, 240 - 16): glyph pixels where the font has ink,
    // else the background row y * 200 / 240 of the picture.
    int ink = 0;
    for (int y = 224; y < 232; y++)
        for (int x = 8; x < 16; x++) {
            const uint8_t glyph = conchars[static_cast<size_t>((']' / 32) * 2048 + (']' % 32) * 8 + (y - 224) * 256 + (x - 8))];
            const uint8_t back = conback[8 + static_cast<size_t>(y * 200 / 240) * 320 + static_cast<size_t>(x)];
            ink += glyph != 0;
            ASSERT_EQ(pcx.pixels[static_cast<size_t>(y * 320 + x)], glyph ? glyph : back) << x << "," << y;
        }
    EXPECT_GT(ink, 0);
}

TEST(Client, StaleLevelFilesAreRemovedAtStartup)
{
    Sandbox box;
    box.client_data();
    box.write("rira1/old.gip", "x");
    box.write("rira1/clients.gip", "x");
    box.write("rira1/keep.txt", "x");
    fs::create_directories(box.game() + "/rira1/dir.gip");
    // "./rira1/" and this name need 257 bytes: cut to the 256-byte path
    // buffer it would name the second file.
    const std::string long_gip = std::string(244, 'g') + ".gip";
    const std::string cut_name = std::string(244, 'g') + ".gi";
    box.write("rira1/" + long_gip, "x");
    box.write("rira1/" + cut_name, "x");
    box.write("rira1/vardo.rc", "wait\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/old.gip"));
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/clients.gip"));
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/keep.txt"));
    EXPECT_TRUE(fs::is_directory(box.game() + "/rira1/dir.gip"));
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/" + long_gip));
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/" + cut_name));
}

TEST(Client, PlayerSlotsSetDeathmatch)
{
    struct Case {
        std::vector<std::string> args;
        const char* deathmatch;
    } cases[] = {
        {{}, "0"},
        {{"-listen", "2"}, "1"},
        {{"-listen", "1"}, "1"},  // at most 1 means the default 8
        {{"-listen"}, "1"},
        {{"-listen", "20"}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.back());
        Sandbox box;
        box.client_data();
        box.write("rira1/vardo.rc", "deathmatch\nwait\nquit\n");
        std::vector<std::string> args = {"-nosound"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(box, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"deathmatch\" is \"") + c.deathmatch + "\""), std::string::npos) << r.out;
    }
}

TEST(Client, MissingPaletteIsFatal)
{
    Sandbox box;
    box.client_data();
    fs::remove(box.game() + "/rira1/gfx/palette.lmp");
    const RunResult r = RunProgram(box, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Couldn't load gfx/palette.lmp\n\n"), std::string::npos) << r.err;
}

// The palette is read as 256 colours and the colour map as 64 rows.
TEST(Client, ShortPaletteOrColourMapIsFatal)
{
    const struct {
        const char* file;
        size_t size;
    } cases[] = {{"gfx/palette.lmp", 767}, {"gfx/colormap.lmp", 64 * 256 - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Sandbox box;
        box.client_data();
        box.write(std::string("rira1/") + c.file, std::string(c.size, '\x10'));
        const RunResult r = RunProgram(box, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("\nFATAL ERROR: Unexpected file size (" + std::to_string(c.size) + ") for " + c.file),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
