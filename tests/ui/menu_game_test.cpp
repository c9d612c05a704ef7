// The menus of the whole program on the sample game, driven by scripted
// button masks through the host frame: a new game started from the main
// page loads its level, is saved into a slot and loaded back, and the game
// options page hosts a network game with the chosen settings. Start-up runs
// once per process, so each game runs in a fresh copy of this program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "host/host.h"
#include "net/net.h"
#include "platform/gp2x.h"
#include "server/server.h"
#include "support/fresh_game.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace fs = std::filesystem;

extern char m_filenames[12][40];

namespace {

struct Probe {
    int started;
    // The new game.
    int in_game, skill, playerclass;
    char map[64];
    // The save and the load.
    int slot_written, slot_listed, loaded;
    char loaded_map[64];
    // The hosted game.
    int hosted, maxclients, listening, teamplay, fraglimit, deathmatch;
};

constexpr const char* kProbeFd = "IRONWAKE_MENU_GAME_PROBE_FD";
constexpr const char* kScenario = "IRONWAKE_MENU_GAME_SCENARIO";

std::deque<uint32_t> presses;

// Each button is held for one frame and released for the next.
void Press(std::initializer_list<uint32_t> bits)
{
    for (uint32_t b : bits) {
        presses.push_back(b);
        presses.push_back(0);
    }
}

// Frames until the buttons are used up and then until done() holds (at most
// `limit` frames); the number of frames run.
template <typename F>
int RunUntil(F&& done, int limit = 400)
{
    int n = 0;
    while (n < limit && (!presses.empty() || !done())) {
        Host_Frame(0.05f);
        n++;
    }
    return n;
}

bool InGame()
{
    return sv.active && cls.state == CONN_CONNECTED && cls.signon == 4;
}

constexpr uint32_t UP = GP2X_UP, DOWN = GP2X_DOWN, LEFT = GP2X_LEFT, RIGHT = GP2X_RIGHT;
constexpr uint32_t ENTER = GP2X_R, MENU = GP2X_START;

void NewGameSaveAndLoad(Probe& p)
{
    // Main page, SINGLE PLAYER, NEW GAME, the second class, the third difficulty.
    Press({MENU, ENTER, ENTER, DOWN, ENTER, DOWN, DOWN, ENTER});
    RunUntil(InGame);
    p.in_game = InGame();
    p.skill = skill.integer;
    p.playerclass = cl_playerclass.integer;
    snprintf(p.map, sizeof(p.map), "%s", sv.name);

    // SINGLE PLAYER, SAVE, the first slot.
    Press({MENU, ENTER, DOWN, DOWN, ENTER, ENTER});
    static std::string info = std::string(fs_userdir) + "/s0/info.dat";
    RunUntil([] { return fs::exists(info); }, 100);
    p.slot_written = fs::exists(info);

    // SINGLE PLAYER, LOAD (the cursor is still on SAVE), the first slot.
    Press({MENU, ENTER, UP, ENTER});
    RunUntil([] { return m_state == m_load; }, 40);
    p.slot_listed = std::strcmp(m_filenames[0], "--- UNUSED SLOT ---") != 0;
    cls.signon = 0;  // the load restarts the signon: wait for it to end again
    Press({ENTER});
    RunUntil(InGame);
    p.loaded = InGame();
    snprintf(p.loaded_map, sizeof(p.loaded_map), "%s", sv.name);
}

void HostAGame(Probe& p)
{
    // MULTIPLAYER, NEW GAME, TCP/IP, OK: the game options page.
    Press({MENU, DOWN, ENTER, DOWN, ENTER, ENTER, ENTER});
    Press({DOWN, LEFT});                    // 4 players, one fewer
    Press({DOWN, DOWN, RIGHT});             // teamplay without friendly fire
    Press({DOWN, DOWN, DOWN, RIGHT});       // 10 frags
    Press({UP, UP, UP, UP, UP, UP, ENTER});  // begin game
    RunUntil(InGame);
    p.hosted = InGame();
    p.maxclients = svs.maxclients;
    p.listening = listening;
    p.teamplay = teamplay.integer;
    p.fraglimit = fraglimit.integer;
    p.deathmatch = deathmatch.integer;
}

std::string Scenario() { return getenv(kScenario) ? getenv(kScenario) : ""; }

std::vector<std::string> Args()
{
    std::vector<std::string> args = {"-nosound", "-ip", "127.0.0.1", "-port", std::to_string(support::FreeLocalPort())};
    if (Scenario() != "host")
        args.push_back("-noudp");
    gp2x_joystick_source = [] {
        if (presses.empty())
            return 0u;
        const uint32_t b = presses.front();
        presses.pop_front();
        return b;
    };
    return args;
}

void Play(Probe& p)
{
    p.started = 1;
    if (Scenario() == "host")
        HostAGame(p);
    else
        NewGameSaveAndLoad(p);
}

::testing::Environment* const fresh_game = support::AddFreshGame<Probe>({kProbeFd, Args, Play});

Probe RunGame(const std::string& scenario, std::string* out)
{
    return support::RunFreshGame<Probe>("menus-" + scenario, "MenuGame.*", kProbeFd, {{kScenario, scenario}}, out);
}

TEST(MenuGame, ANewGameFromTheMenusLoadsItsLevelAndASavedSlotLoadsBack)
{
    std::string out;
    const Probe p = RunGame("single", &out);
    ASSERT_EQ(p.started, 1) << out;
    EXPECT_EQ(p.in_game, 1) << out;
    EXPECT_STREQ(p.map, "demo1");
    EXPECT_EQ(p.skill, 2);
    EXPECT_EQ(p.playerclass, 2);
    EXPECT_EQ(p.slot_written, 1) << out;
    EXPECT_EQ(p.slot_listed, 1);
    EXPECT_EQ(p.loaded, 1) << out;
    EXPECT_STREQ(p.loaded_map, "demo1");
}

TEST(MenuGame, TheGameOptionsPageHostsAGameWithItsSettings)
{
    if (!support::NameLookupsStayLocal())
        GTEST_SKIP() << "UDP is off here: its name lookups would leave this machine";
    std::string out;
    const Probe p = RunGame("host", &out);
    ASSERT_EQ(p.started, 1) << out;
    EXPECT_EQ(p.hosted, 1) << out;
    EXPECT_EQ(p.maxclients, 3);
    EXPECT_EQ(p.listening, 1);
    EXPECT_EQ(p.teamplay, 1);
    EXPECT_EQ(p.fraglimit, 10);
    EXPECT_EQ(p.deathmatch, 1);
}

}  // namespace
