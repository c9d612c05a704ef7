// Host_Init run inside a fresh copy of this program (start-up can run only
// once per process, and tests run before it in the same process leave
// variables pointing into their freed memory), so that the state it leaves
// can be looked at directly.
#include <gtest/gtest.h>

#include "support/fresh_game.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client/client.h"
#include "core/zone.h"
#include "host/host.h"
#include "server/server.h"

namespace fs = std::filesystem;

namespace {

struct Probe {
    int ok;  // Host_Init returned
    int maxclients;
    int maxclientslimit;
    int clients_block;  // svs.clients is the hunk block "clients"
    float deathmatch;
};

// The copy of this program that runs Host_Init finds the probe's pipe and
// the arguments in its environment (one argument a line).
constexpr const char* kProbeFd = "IRONWAKE_HOST_INIT_PROBE_FD";
constexpr const char* kArgs = "IRONWAKE_HOST_INIT_ARGS";

// In the fresh copy: the arguments after the program name.
std::vector<std::string> Args()
{
    std::vector<std::string> args;
    std::istringstream lines(getenv(kArgs) ? getenv(kArgs) : "");
    for (std::string a; std::getline(lines, a);)
        args.push_back(a);
    return args;
}

// The state Host_Init left.
void Look(Probe& p)
{
    p.ok = 1;
    p.maxclients = svs.maxclients;
    p.maxclientslimit = svs.maxclientslimit;
    p.clients_block = svs.clients &&
                      !strcmp(reinterpret_cast<const hunkblock_t*>(svs.clients)[-1].name, "clients");
    p.deathmatch = deathmatch.value;
}

::testing::Environment* const fresh_startup = support::AddFreshGame<Probe>({kProbeFd, Args, Look});

// Runs Host_Init with the arguments in a scratch game directory (with the
// few files a client needs) and reports the state it left; `out` receives
// what it printed.
Probe RunStartup(std::vector<std::string> args, std::string* out = nullptr)
{
    const fs::path dir = fs::temp_directory_path() / ("ironwake-init-" + std::to_string(getpid()));
    fs::create_directories(dir / "home");
    support::WriteClientData((dir / "rira1").string());
    // UDP only for a dedicated server, which cannot start without it.
    bool dedicated = false;
    for (const auto& a : args)
        dedicated |= a == "-dedicated";
    if (!dedicated)
        args.insert(args.begin(), "-noudp");
    args.insert(args.begin(), {"-nosound", "-ip", "127.0.0.1", "-port", std::to_string(support::FreeLocalPort())});
    std::string joined;
    for (const auto& a : args)
        joined += a + "\n";

    return support::ProbeFreshCopy<Probe>(dir.string(), "HostInit.*", kProbeFd, {{kArgs, joined}}, out);
}

TEST(HostInit, PlayerSlots)
{
    struct Case {
        std::vector<std::string> args;
        int slots, limit;
        float deathmatch;
    } cases[] = {
        {{}, 1, 4, 0},
        {{"-listen", "2"}, 2, 4, 1},
        {{"-listen", "20"}, 16, 16, 1},
        {{"-listen"}, 8, 8, 1},
        {{"-dedicated"}, 8, 8, 1},
        {{"-dedicated", "1"}, 8, 8, 1},
        {{"-dedicated", "3"}, 3, 4, 1},
        {{"-dedicated", "+echo"}, 8, 8, 1},  // not a number: counts as 0
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        if (!c.args.empty() && c.args[0] == "-dedicated" && !support::NameLookupsStayLocal())
            continue;  // UDP start-up would ask a name server elsewhere
        const Probe p = RunStartup(c.args);
        ASSERT_EQ(p.ok, 1);
        EXPECT_EQ(p.maxclients, c.slots);
        EXPECT_EQ(p.maxclientslimit, c.limit);
        EXPECT_EQ(p.clients_block, 1);
        EXPECT_EQ(p.deathmatch, c.deathmatch);
    }
}

// The messages of the start-up steps come in the order of the steps.
TEST(HostInit, StepsRunInOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{},
         {"Host_Init\n", "Exe: 13:28:03 Feb 13 2008\n", "32.0 megabyte heap\n", "Console initialized.\n", "Video Mode: ",
          "CDAudio disabled at compile time\n", "MIDI_Init: disabled by commandline\n",
          "\n======== Vardo II Initialized =========\n\n"}},
        {{"-dedicated", "+echo from the command line"},
         {"Host_Init\n", "Exe: 13:28:03 Feb 13 2008\n", "32.0 megabyte heap\n",
          "\n======== Vardo II Initialized =========\n\n", "from the command line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "client" : c.args[0]);
        if (!c.args.empty() && c.args[0] == "-dedicated" && !support::NameLookupsStayLocal())
            continue;  // UDP start-up would ask a name server elsewhere
        std::string out;
        ASSERT_EQ(RunStartup(c.args, &out).ok, 1) << out;
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = out.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
            at = found + line.size();
        }
        if (!c.args.empty()) {
            EXPECT_EQ(out.find("Video Mode: "), std::string::npos) << out;  // no video on a dedicated server
        }
    }
}

}  // namespace
