// Runs the real program as a user would: options, a dedicated server fed on
// standard input, the debug log, fatal paths, the client's configuration.
#include <gtest/gtest.h>

#include "core/crc.h"
#include "kit/pic.h"
#include "kit/sample.h"
#include "support/e2e.h"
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

using namespace e2e;

// Starts the built program in a fresh sandbox directory and judges it from outside, by exit
// status, printed text, files left behind and UDP replies. Runs that need no conversation go
// through RunProgram, which feeds the whole input and returns the result. Tests with network
// players keep a Child running, talk to it through UdpPlayer, then send "quit" and collect the
// result with Wait. Checks that hold without a network come before the skip where a test has both,
// because the skip leaves the test at once.
constexpr const char* kBanner =
    "Ironwake, release 1.4.2 (2007-10-03)\n"
    "running on Vardo2 engine 1.19 (Linux)\n"
    "More info / sending bug reports:  ";

// Follows the "Usage:" line, which holds the binary's path and so is put together in the test.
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

// The first known option decides: "-h -v" prints the usage, "-v -h" does not, and "-bogus" is
// passed over to reach "-version".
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
        // Searching backwards from position 0 can match only at the start, so this asks for the
        // banner as the first thing printed, with or without the usage.
        EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
        const std::string usage = std::string("Usage: ") + IRONWAKE_BINARY + " [options]\n" + kUsage;
        if (c.usage)
            EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
        // These options end the program before the engine starts up.
        EXPECT_EQ(r.out.find("Host_Init"), std::string::npos);
    }
}

TEST(ProgramStartup, MissingHomeIsFatal)
{
    Sandbox box;
    // The last argument is what takes the home directory away; the 20 before it is the time limit
    // in seconds.
    const RunResult r = RunProgram(box, {"-dedicated"}, "", 20, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Couldn't determine userspace directory\n\n"), std::string::npos) << r.err;
}

TEST(ProgramStartup, CreatesTheFolderUnderHome)
{
    Sandbox box;
    box.sample();
    // The exit status is not looked at: the folder must be there even where start-up later stops
    // for want of a network.
    RunProgram(box, {"-dedicated"}, "quit\n");
    EXPECT_TRUE(fs::is_directory(box.home() + "/.vardo2"));
}

TEST(ProgramStartup, DedicatedAndListenTogetherAreFatal)
{
    // No game data is put in the sandbox, so the clash of options has to be found before any is
    // needed.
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
    // The option counts in KB and the messages in whole MB: 200000 / 1024 is 195, and 1000 / 1024
    // is 0. A size out of range falls back to 96 or 16 MB. With "-forcemem" 20000 KB is taken as
    // given and shown as 19.5, and "-heapsize" without a number gives 16 MB. An empty message
    // means that no correction may be printed.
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
        // Checked before the skip, since the correction is printed even when the network then
        // stops the start-up.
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
    // "-forcemem" turns the correction off, so the full 4194304 KB, which is 2^32 bytes, is really
    // asked for and the failure must end in a clean fatal error.
    const RunResult r = RunProgram(box, {"-dedicated", "-heapsize", "4194304", "-forcemem"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Insufficient memory.\n"), std::string::npos) << r.err;
}

TEST(DedicatedServer, RunsCommandsFromStandardInput)
{
    Sandbox box;
    box.sample();
    // One command to a line. "map" without a level prints its usage and the current level, which
    // shows what the server started by itself.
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
    // -1 stands for a run ended by the time limit, so the server had not stopped by itself.
    EXPECT_EQ(r.status, -1);
    // A loop that kept reading the closed input without sleeping would use nearly all of the 3
    // seconds.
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
    // Each timing line holds " tot " once, so counting the matches counts the frames.
    int lines = 0;
    for (size_t p = r.out.find(" tot "); p != std::string::npos; p = r.out.find(" tot ", p + 1))
        lines++;
    // Start-up takes its share of the two seconds, hence the low lower bound. The upper one is 2 /
    // 0.1 = 20 frames and one more for the edge.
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
    // Searched from where "one" was found, so the arguments must have run in the order given.
    EXPECT_NE(r.out.find("two", one), std::string::npos) << r.out;
    // A "+map" started the level, so the server's own "map demo1" was not queued.
    EXPECT_NE(r.out.find("Currently on: room\n"), std::string::npos) << r.out;
}


// The greeting the sample's dedicated server sends a new player in slot 0
// of its 8 (deathmatch, so the king of the hill follows the game type).
Bytes ExpectedGreeting()
{
    // Worked out from the sample's own program data, so the expected text follows when the sample
    // changes.
    unsigned short crc;
    CRC_Init(&crc);
    for (uint8_t b : kit::sample_progs())
        CRC_ProcessByte(&crc, b);
    Bytes e;
    // Strings go over the wire as their bytes and a closing zero; an empty one is therefore a
    // single zero byte.
    auto str = [&](const std::string& s) {
        e.insert(e.end(), s.begin(), s.end());
        e.push_back(0);
    };
    e.push_back(8);
    str("\x02\nVERSION 1.19 SERVER (" + std::to_string(crc) + " CRC)");
    e.insert(e.end(), {11, 19, 0, 0, 0, 8, 1, 0, 0});
    str("Two rooms, a door and a lift");
    // The level and its inner models come before the sample's own models. The whole message is
    // compared, so the order counts.
    for (const char* m : {"maps/demo1.bsp", "*1", "*2", "*3"})
        str(m);
    for (const char* m : kit::kSampleModels)
        str(m);
    // The empty string closes the list of models, and the next one closes the list of sounds.
    str("");
    for (const char* snd : kit::kSampleSounds)
        str(snd);
    str("");
    e.insert(e.end(), {32, 2, 2, 36});
    str("casa1");
    // The closing 25, 1 is also what the hostile-input test waits for to know that a greeting is
    // complete.
    e.insert(e.end(), {5, 1, 0, 25, 1});
    return e;
}

TEST(DedicatedServer, GreetsAPlayerOverUdpAndSaysFarewellOnQuit)
{
    Sandbox box;
    box.sample();
    Child server(box, {"-dedicated", "+map demo1"});
    // Without UDP the server ends by itself; it is waited for first, so that no process outlives
    // the skipped test.
    if (!server.udp) {
        server.Wait(5);
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine";
    }
    UdpPlayer player;
    // On failure the server's output so far goes into the message, as the player's side alone
    // would not tell why.
    ASSERT_TRUE(player.Connect(server.port, 15)) << server.Wait(1).out;
    // Nothing else may be queued before the greeting: the first reliable message has to equal it
    // byte for byte.
    EXPECT_EQ(player.NextReliable(10), ExpectedGreeting());
    server.Input("quit\n");
    // The farewell to everyone, then the player's own drop.
    EXPECT_EQ(player.NextReliable(10), Bytes{2});
    const RunResult r = server.Wait(20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Client "), std::string::npos);
    EXPECT_EQ(r.out.find("Couldn't spawn"), std::string::npos) << r.out;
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
    // Takes the player through the whole sign-on, so what follows is sent from inside the game.
    Signon(player, server.port, "scout");
    // Moves are sent unreliably and not waited for; the commands below go reliably, and their
    // sending is checked before the reply is looked for.
    for (int i = 0; i < 5; i++)
        player.SendUnreliable(MoveMessage(0.1f * static_cast<float>(i)));
    ASSERT_TRUE(player.SendReliable(StringCommand("say \"hello all\"")));
    // The byte 1 in front marks the line as sent to players; the server's own output is checked
    // further down without it. The escape ends at the "s", which is no hex digit: a name starting
    // with a letter from a to f would be read as part of it.
    EXPECT_TRUE(player.PrintArrives("\x01scout: hello all\n", 10));
    ASSERT_TRUE(player.SendReliable(StringCommand("ping")));
    EXPECT_TRUE(player.PrintArrives("Client ping times:\n", 10));
    EXPECT_EQ(player.QueryPlayers(server.port, 5), 1);
    // "status" has to come before "quit", while the player still has a line in the list.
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
    // Both names start with a command that clients may send, "say" and "kick". If a client's text
    // were matched by its beginning and then run on the console, "saystuff" would end the server
    // and "kickall" would throw the victim out.
    server.Input("alias saystuff quit\nalias kickall \"kick victim\"\n");
    UdpPlayer victim;
    Signon(victim, server.port, "victim");

    Bytes names;
    // 200 renames in one buffer, far more than the server takes at once; the log checked at the
    // end shows where it stopped.
    for (int i = 0; i < 200; i++)
        names = Concat({names, StringCommand("name n" + std::to_string(i))});
    struct Attack {
        const char* what;
        Bytes bytes;
        bool unreliable_burst = false;
    };
    // Each row goes out from a new connection, so a sender dropped for one row does not spoil the
    // next. The rows cover unknown and cut-off messages, overlong text (4 + 2996 = 3000
    // characters), commands a client may not run, commands out of turn, and numbers that are not
    // finite.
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
        // The row is sent once the greeting is in but without signing on, so the server meets it
        // while this player has not yet spawned.
        ASSERT_TRUE(EndsWith(attacker.NextReliable(10), {25, 1}));
        if (a.unreliable_burst) {
            // Whole commands, about 900 bytes to a packet, all at once.
            for (size_t at = 0; at < a.bytes.size();) {
                size_t end = std::min(a.bytes.size(), at + 900);
                // A 4 starts the next command. The names are plain letters and digits, so that
                // byte cannot turn up inside one, and a packet grows past 900 bytes until it ends
                // on a whole command.
                while (end < a.bytes.size() && a.bytes[end] != 4)
                    end++;
                attacker.SendUnreliable(
                    Bytes(a.bytes.begin() + static_cast<long>(at), a.bytes.begin() + static_cast<long>(end)));
                at = end;
            }
        } else {
            // The result is not checked: the server may drop the sender before it confirms
            // anything.
            attacker.SendReliable(a.bytes);
        }
        // Gives the server up to 0.3 seconds to work on the bytes; whatever it answers is ignored.
        attacker.NextReliable(0.3);
        // An answer proves that the server still runs. The sender may be counted as well, so the
        // number can be above 1.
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
    // Shows that the bad codes really reached the parser and were turned down there.
    EXPECT_NE(r.out.find("SV_ReadClientMessage: unknown command char\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("victim"), std::string::npos) << r.out;
    // Covers both the kicks sent directly and the one behind the console's alias.
    EXPECT_EQ(r.out.find("Kicked"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("#1  victim"), std::string::npos) << r.out;  // in the status before "quit"
    // If the victim was removed at all, that came after the status list, and so with "quit" rather
    // than through one of the rows.
    EXPECT_GT(r.out.find("Client victim removed"), r.out.find("players:")) << r.out;
    // n0 to n31 are 32 names: so many commands of the burst were carried out.
    EXPECT_NE(r.out.find("n30 renamed to n31\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("renamed to n32\n"), std::string::npos) << r.out;  // the rest of the burst was cut
    // The undefined-behaviour sanitizer starts its reports with these words, so in a build with it
    // a report fails the test even if the server lived on.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

TEST(DebugLog, CondebugWritesTheLog)
{
    Sandbox box;
    box.sample();
    const RunResult r = RunProgram(box, {"-dedicated", "-condebug"}, "echo logged line\nquit\n");
    // Read before the skip: the base directory is logged early enough to be there even when
    // start-up fails for want of a network.
    const std::string log = box.read("debug_v2.log");
    EXPECT_NE(log.find("basedir is: .\n"), std::string::npos) << log;
    SKIP_WITHOUT_NETWORK(r);
    EXPECT_NE(log.find("logged line"), std::string::npos) << log;
}

TEST(DebugLog, FatalErrorIsLoggedAndPrinted)
{
    Sandbox box;
    // "-listen" without a number still counts as given. The log must already be open when the
    // clash is found, or the message would be missing from it.
    const RunResult r = RunProgram(box, {"-condebug", "-dedicated", "-listen"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(box.read("debug_v2.log").find("\nFATAL ERROR: Only one of -dedicated or -listen can be specified\n\n"),
              std::string::npos);
}

TEST(Client, ShutdownWritesTheConfiguration)
{
    Sandbox box;
    box.client_data();
    // "quit" runs in the first frame (after "wait"), once start-up is done;
    // with the console holding the keys it quits without asking.
    box.write("rira1/vardo.rc", "bind x \"+attack\"\nsensitivity 7\nwait\ntoggleconsole\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string cfg = box.read("rira1/config.cfg");
    // The bindings come first in the file, so this one has to stand at its very start.
    EXPECT_EQ(cfg.rfind("bind \"x\" \"+attack\"\n", 0), 0u) << cfg;
    EXPECT_NE(cfg.find("sensitivity \"7\"\n"), std::string::npos) << cfg;
    // The script does not touch this variable: values left alone are saved as well as changed
    // ones.
    EXPECT_NE(cfg.find("_cl_name \"player\"\n"), std::string::npos) << cfg;
    // The file is written under a temporary name first, and none may be left over.
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/config.cfg.tmp"));
}

// The program on the sample game, with no level: the console fills the
// screen, and "screenshot" writes that frame. Its edit line holds the
// prompt glyph over the console background, as the sample's pictures give it.
TEST(Client, ScreenshotShowsTheForcedUpConsole)
{
    Sandbox box;
    box.sample();
    // The waits put the screenshot off until a frame has been drawn; it would otherwise have no
    // finished picture to save.
    box.write("rira1/vardo.rc", "wait\nwait\nscreenshot\ntoggleconsole\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound", "-window"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string bytes = box.read("rira1/shots/vardo00.pcx");
    ASSERT_FALSE(bytes.empty()) << r.out;
    const kit::Pcx pcx = kit::read_pcx(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(pcx.width, 320);
    ASSERT_EQ(pcx.height, 240);
    EXPECT_EQ(pcx.palette, kit::sample_palette());

    // The expected pixels come from the sample's own pictures, not from a stored screenshot.
    std::vector<uint8_t> conchars, conback;
    for (const kit::SampleFile& f : kit::sample_files()) {
        if (f.name == "gfx/menu/conchars.lmp")
            conchars = f.data;
        if (f.name == "gfx/menu/conback.lmp")
            conback = f.data;
    }
    // 8 bytes of header come before the 320 by 200 pixels, which is why 8 is added to the index
    // below.
    ASSERT_EQ(conback.size(), 8u + 320 * 200);
    // The prompt ']' at (8, 240 - 16): glyph pixels where the font has ink,
    // else the background row y * 200 / 240 of the picture.
    int ink = 0;
    for (int y = 224; y < 232; y++)
        for (int x = 8; x < 16; x++) {
            // The font is 256 pixels wide, 32 glyphs to a row, and a row of glyphs takes 8 * 256 =
            // 2048 bytes. ']' is 93, so row 2 and column 29: its first pixel is at 2 * 2048 + 29 *
            // 8 = 4328. This picture has no header to step over.
            const uint8_t glyph = conchars[static_cast<size_t>((']' / 32) * 2048 + (']' % 32) * 8 + (y - 224) * 256 + (x - 8))];
            // Only the height is scaled, as screen and picture are both 320 wide. Screen row 224
            // gives 224 * 200 / 240 = 186, rounded down.
            const uint8_t back = conback[8 + static_cast<size_t>(y * 200 / 240) * 320 + static_cast<size_t>(x)];
            ink += glyph != 0;
            ASSERT_EQ(pcx.pixels[static_cast<size_t>(y * 320 + x)], glyph ? glyph : back) << x << "," << y;
        }
    // A blank glyph would let the loop pass on background alone, so at least one pixel must come
    // from the font.
    EXPECT_GT(ink, 0);
}

TEST(Client, StaleLevelFilesAreRemovedAtStartup)
{
    Sandbox box;
    box.client_data();
    box.write("rira1/old.gip", "x");
    box.write("rira1/clients.gip", "x");
    box.write("rira1/keep.txt", "x");
    // A directory with the same ending, to show that just files are removed.
    fs::create_directories(box.game() + "/rira1/dir.gip");
    // "./rira1/" and this name need 257 bytes: cut to the 256-byte path
    // buffer it would name the second file.
    const std::string long_gip = std::string(244, 'g') + ".gip";
    // The full path is 8 + 244 + 4 = 256 characters and its closing zero. Cut to the 255 that fit,
    // it would end in ".gi", which is exactly this file.
    const std::string cut_name = std::string(244, 'g') + ".gi";
    box.write("rira1/" + long_gip, "x");
    box.write("rira1/" + cut_name, "x");
    box.write("rira1/vardo.rc", "wait\ntoggleconsole\nquit\n");
    const RunResult r = RunProgram(box, {"-nosound"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/old.gip"));
    EXPECT_FALSE(fs::exists(box.game() + "/rira1/clients.gip"));
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/keep.txt"));
    EXPECT_TRUE(fs::is_directory(box.game() + "/rira1/dir.gip"));
    // A name too long for the buffer is left alone, and its shortened form must not take another
    // file with it.
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/" + long_gip));
    EXPECT_TRUE(fs::exists(box.game() + "/rira1/" + cut_name));
}

TEST(Client, PlayerSlotsSetDeathmatch)
{
    // Without "-listen" there is a single player and deathmatch is 0; with it the value is 1,
    // whatever number follows or if none does.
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
        // A variable's name without a value prints its current one, which is read back from the
        // output below.
        box.write("rira1/vardo.rc", "deathmatch\nwait\ntoggleconsole\nquit\n");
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
    // Taken out of otherwise complete client data, so the palette is the one thing missing.
    fs::remove(box.game() + "/rira1/gfx/palette.lmp");
    const RunResult r = RunProgram(box, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nFATAL ERROR: Couldn't load gfx/palette.lmp\n\n"), std::string::npos) << r.err;
}

// The palette is read as 256 colours and the colour map as 64 rows.
TEST(Client, ShortPaletteOrColourMapIsFatal)
{
    // Each file is one byte short: 256 * 3 - 1 = 767 for the palette and 16384 - 1 = 16383 for the
    // colour map. A check that merely asked for a file with something in it would let both
    // through.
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
        // The size in the message must be the one found on disk, not the one expected.
        EXPECT_NE(r.err.find("\nFATAL ERROR: Unexpected file size (" + std::to_string(c.size) + ") for " + c.file),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
