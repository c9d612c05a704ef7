// Runs the real program as a user would: options, a dedicated server fed on
// standard input, the debug log, fatal paths, the client's configuration.
#include <gtest/gtest.h>

#include "support/support.h"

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
    // The few files a client needs to start: an empty WAD2, a palette and
    // a colour map.
    void client_data() const
    {
        std::string wad = "WAD2";
        const uint32_t zero = 0, ofs = 12;
        wad.append(reinterpret_cast<const char*>(&zero), 4);
        wad.append(reinterpret_cast<const char*>(&ofs), 4);
        write("rira1/gfx.wad", wad);
        write("rira1/gfx/palette.lmp", std::string(768, '\x10'));
        write("rira1/gfx/colormap.lmp", std::string(64 * 256 + 1, '\x01'));
    }
    std::string root;
};

RunResult RunProgram(const Sandbox& box, std::vector<std::string> args, const std::string& input = "",
                     int timeout_s = 20, bool set_home = true)
{
    // Sockets stay on the loopback address, a server's on a port of its own.
    // UDP is off unless a server needs it and its name lookups are answered
    // on this machine; without it a server run skips (SKIP_WITHOUT_NETWORK).
    bool server = false;
    for (const auto& a : args)
        server |= a == "-dedicated" || a == "-listen";
    if (server)
        args.insert(args.begin(), {"-port", std::to_string(support::FreeLocalPort())});
    if (!server || !support::NameLookupsStayLocal())
        args.insert(args.begin(), "-noudp");
    args.insert(args.begin(), {"-ip", "127.0.0.1"});
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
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
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);  // the end of the input

    RunResult r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof(buf));
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                open_fds--;
            } else {
                (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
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
    const RunResult r = RunProgram(box, {"-dedicated"}, "echo hello there\ncvarlist sys_\nquit\n");
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, 0) << r.err;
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
    // No "quit": the server keeps running after its input ends, so the run
    // is ended by the time-out; it must have used little processor time.
    const RunResult r = RunProgram(box, {"-dedicated", "+echo started"}, "", 3);
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, -1);
    EXPECT_LT(r.cpu, 1.0);
    EXPECT_NE(r.out.find("started"), std::string::npos) << r.out;
}

TEST(DedicatedServer, FramesArePacedBySysTicrate)
{
    Sandbox box;
    // Two seconds at 0.1 s a frame: at most about 20 frame timing lines.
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
    const RunResult r = RunProgram(box, {"-dedicated", "+echo one", "+echo two"}, "quit\n");
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_EQ(r.status, 0);
    const size_t one = r.out.find("one");
    ASSERT_NE(one, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("two", one), std::string::npos) << r.out;
}

TEST(DebugLog, CondebugWritesTheLog)
{
    Sandbox box;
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

}  // namespace
