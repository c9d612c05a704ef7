// The menu pages driven by scripted button masks (and keyboard keys where
// the pad has none) over a memory frame buffer: what each page queues, the
// variables it changes, what it draws where, and three approved pictures.
#include "ui/menu_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/seismfs.h"
#include "kit/pic.h"

extern char m_filenames[12][40];
extern int loadable[12];

namespace {

using namespace menutest;
namespace fs = std::filesystem;

constexpr uint32_t UP = GP2X_UP, DOWN = GP2X_DOWN, LEFT = GP2X_LEFT, RIGHT = GP2X_RIGHT;
constexpr uint32_t ESC = GP2X_L, ENTER = GP2X_R;

// ---- Framework ----------------------------------------------------------------------------

// Glyph g of a kerning source whose ink is one column, c(g), in every row.
int BarColumn(int g)
{
    return (g * 7) % 19;
}

std::vector<uint8_t> BarFont()
{
    return kit::pic_file(160, 80, [](int x, int y) {
        const int g = (y / 20) * 8 + x / 20;
        return uint8_t(g < 27 && y % 20 < 19 && x % 20 == BarColumn(g) ? 9 : 0);
    });
}

TEST_F(MenuTest, KerningIsBuiltFromTheSourceAndReusedWhenTheFileIsWhole)
{
    Write("gfx/menu/bigfont2.lmp", BarFont());
    const std::string cached = dir_.file("rira1/gfx/menu/fontsize.lmp");
    struct Case {
        int size;  // bytes of the kerning file present, -1 none
        bool message, rebuilt;
    } cases[] = {{-1, false, true}, {728, true, true}, {730, true, true}, {729, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fs::remove(cached);
        if (c.size >= 0)
            Write("gfx/menu/fontsize.lmp", std::vector<uint8_t>(static_cast<size_t>(c.size), 7));
        support::PrintCapture out;
        M_Init();
        const std::string printed = out.text();
        EXPECT_EQ(printed.find("Unexpected file size (" + std::to_string(c.size) + ") for gfx/menu/fontsize.lmp\n") !=
                      std::string::npos,
                  c.message)
            << printed;
        if (!c.rebuilt) {
            EXPECT_TRUE(std::all_of(std::begin(BigCharWidth), std::end(BigCharWidth), [](uint8_t w) { return w == 7; }));
            continue;
        }
        for (int i = 0; i < 27; i++)
            for (int j = 0; j < 27; j++) {
                const int shift = std::max(0, 15 - (BarColumn(i) - BarColumn(j)));
                ASSERT_EQ(BigCharWidth[i * 27 + j], std::max(0, BarColumn(i) + 1 - shift)) << i << " " << j;
            }
        const std::string file = support::ReadFile(cached);
        ASSERT_EQ(file.size(), 729u);
        EXPECT_EQ(std::memcmp(file.data(), BigCharWidth, 729), 0);
    }
}

TEST_F(MenuTest, AKerningSourceTooSmallOrMissingIsFatalAndNamed)
{
    fs::remove(dir_.file("rira1/gfx/menu/fontsize.lmp"));
    Write("gfx/menu/bigfont2.lmp", kit::solid_pic(100, 40, 9));
    support::PrintCapture quiet;
    EXPECT_NE(support::FatalText([] { M_Init(); }).find("gfx/menu/bigfont2.lmp"), std::string::npos);
    fs::remove(dir_.file("rira1/gfx/menu/bigfont2.lmp"));
    EXPECT_EQ(support::FatalText([] { M_Init(); }), "Failed to load gfx/menu/bigfont2.lmp");
}

// Where each glyph of a big-font string starts: every cell of the font is
// solid in its glyph number + 1, so a later glyph's left edge shows.
std::vector<std::pair<int, int>> GlyphStarts(const MemoryScreen& s, int y)
{
    std::vector<std::pair<int, int>> starts;
    uint8_t last = 0;
    for (int x = 0; x < 320; x++) {
        const uint8_t v = s.At(x, y);
        if (v != last && v >= 1 && v <= 27)
            starts.push_back({x, v - 1});
        last = v;
    }
    return starts;
}

TEST_F(MenuTest, BigStringsAdvanceByTheTableBlanksBy32AndSkipOtherBytes)
{
    Write("gfx/menu/bigfont.lmp", kit::pic_file(160, 80, [](int x, int y) {
              return uint8_t(std::min(27, (y / 20) * 8 + x / 20 + 1));
          }));
    std::fill(std::begin(BigCharWidth), std::end(BigCharWidth), uint8_t(10));
    M_DrawBigString(0, 40, "CP PC/B");
    const int C = 2, P = 15, B = 1;
    // C then P: 3 more than the table; the glyph before a blank adds nothing.
    EXPECT_EQ(GlyphStarts(*screen_, 45),
              (std::vector<std::pair<int, int>>{{0, C}, {13, P}, {45, P}, {55, C}, {65, 26}, {75, B}}));
    screen_->Fill(0);
    M_DrawBigString(0, 40, "SINGLE PLAYER");
    EXPECT_EQ(GlyphStarts(*screen_, 45).size(), 12u);
    screen_->Fill(0);
    M_DrawBigString(0, 40, "SINGLE p9LAYER");  // lower case and digits: skipped without moving
    const auto starts = GlyphStarts(*screen_, 45);
    ASSERT_EQ(starts.size(), 11u);
    EXPECT_EQ(starts[6], std::make_pair(82, 'L' - 'A'));
}

TEST_F(MenuTest, ToggleOpensTheMainPageOverTheGameAndClosesItThere)
{
    cls.demo_index = 2;
    Buttons({GP2X_START});  // the pad's menu button, while the game has the keys
    EXPECT_EQ(key_dest, KD_MENU);
    EXPECT_EQ(m_state, m_main);
    EXPECT_EQ(m_save_demonum, 2);
    EXPECT_EQ(cls.demo_index, -1);

    Buttons({ENTER});  // SINGLE PLAYER
    EXPECT_EQ(m_state, m_singleplayer);
    Draw(30);
    EXPECT_GT(TitlePercent, 0.5f);
    cls.demo_index = 5;
    Cmd_ExecuteString("togglemenu", src_command);  // another page: back to the main page, slide restarted
    EXPECT_EQ(m_state, m_main);
    EXPECT_EQ(TitlePercent, 0);
    Cmd_ExecuteString("menu_main", src_command);  // from a page: the demo number stays
    EXPECT_EQ(m_save_demonum, 2);
    Cmd_ExecuteString("togglemenu", src_command);
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(key_dest, KD_GAME);

    // ESCAPE on the main page gives the demo loop its position back.
    cls.state = CONN_CONNECTED;  // connected: the loop is not resumed
    Buttons({GP2X_START, ESC});
    EXPECT_EQ(key_dest, KD_GAME);
    EXPECT_EQ(cls.demo_index, 5);
}

TEST_F(MenuTest, NothingIsDrawnUnlessTheMenuHasTheKeys)
{
    m_state = m_main;
    key_dest = KD_GAME;
    Draw();
    EXPECT_EQ(screen_->Frame(), std::vector<uint8_t>(320 * 240, 0));
}

TEST_F(MenuTest, TheTitleSlidesInStaysAndMakesWayForTheNext)
{
    Cmd_ExecuteString("menu_main", src_command);
    Draw(40);
    EXPECT_EQ(TitlePercent, 1.0f);
    EXPECT_EQ(At(80, 0), kTitleBase + 0);
    EXPECT_EQ(At(80, 23), kTitleBase + 0);
    EXPECT_EQ(At(10, 0), kPlaque);  // the side plaque
    // The dot cursor beside the third item.
    Buttons({DOWN, DOWN});
    Draw();
    EXPECT_GE(At(43, 94), kDotBase + 1);
    EXPECT_LE(At(43, 94), kDotBase + 8);

    Buttons({UP, UP, ENTER});
    Draw(2);
    EXPECT_STREQ(LastName, "gfx/menu/title0.lmp");  // the old title leaves first
    EXPECT_LT(TitlePercent, 1.0f);
    Draw(40);
    EXPECT_STREQ(LastName, "gfx/menu/title1.lmp");
    EXPECT_EQ(TitlePercent, 1.0f);
    EXPECT_EQ(At(80, 0), kTitleBase + 1);
}

TEST_F(MenuTest, FindKeysReportsTheFirstTwoExactBindings)
{
    Key_SetBinding('z', "+attack");
    Key_SetBinding('b', "+attackx");  // longer: not the same command
    Key_SetBinding('c', "+attack");
    Key_SetBinding('a', "+attack");
    int keys[2];
    M_FindKeysForCommand("+attack", keys);
    EXPECT_EQ(keys[0], 'a');
    EXPECT_EQ(keys[1], 'c');
    M_FindKeysForCommand("+jump", keys);
    EXPECT_EQ(keys[0], -1);
    EXPECT_EQ(keys[1], -1);
}

// ---- Main, single player, class and difficulty ------------------------------------------------

TEST_F(MenuTest, NewGameThroughClassAndDifficultyQueuesTheStart)
{
    Cmd_ExecuteString("menu_main", src_command);
    Buttons({ENTER, ENTER});  // SINGLE PLAYER, NEW GAME
    EXPECT_EQ(m_state, m_class);
    Draw();
    EXPECT_EQ(At(251, 75), kPortraitBase + 1);
    Buttons({DOWN, DOWN});
    Draw();
    EXPECT_EQ(At(251, 75), kPortraitBase + 3);
    Buttons({ENTER});
    EXPECT_EQ(m_state, m_difficulty);
    Buttons({UP, ENTER});  // wraps to the fourth difficulty
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(Queued(), "maxplayers 1\nplayerclass 3\nwait\nmap demo1\n");
    EXPECT_EQ(skill.integer, 3);
}

TEST_F(MenuTest, ANewGameOverARunningOneAsksFirst)
{
    sv.active = 1;
    Cmd_ExecuteString("menu_singleplayer", src_command);
    Queued();
    // The question waits for a fresh press: ESCAPE answers no, then ENTER yes.
    static std::vector<uint32_t> script;
    static size_t next;
    gp2x_joystick_source = [] { return next < script.size() ? script[next++] : 0u; };
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        script = {ENTER, 0, 0, yes ? ENTER : ESC, 0};
        next = 0;
        while (next < script.size())
            IN_SendKeyEvents();
        if (!yes) {
            EXPECT_EQ(m_state, m_singleplayer);
            EXPECT_EQ(Queued(), "");
        } else {
            EXPECT_EQ(m_state, m_class);
            EXPECT_EQ(Queued(), "disconnect\nmaxplayers 1\n");
        }
    }
}

TEST_F(MenuTest, TheClassCommandOpensTheClassPageAlone)
{
    Cmd_ExecuteString("menu_class", src_command);
    EXPECT_EQ(m_state, m_class);
    Buttons({LEFT, RIGHT});  // do nothing here
    EXPECT_EQ(m_state, m_class);
    Buttons({ENTER});
    EXPECT_EQ(Queued(), "playerclass 1\n");
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(key_dest, KD_GAME);

    Cmd_ExecuteString("menu_class", src_command);
    Key('q');  // any other key closes the page
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(Queued(), "");
}

TEST_F(MenuTest, DifficultyNamesFollowTheClassAndSinglePlayerWraps)
{
    Cvar_SetValue("_cl_playerclass", 3);
    Cmd_ExecuteString("menu_singleplayer", src_command);
    Buttons({UP});  // from the first item to SAVE
    Draw();
    EXPECT_GE(At(43, 94), kDotBase + 1);
    m_state = m_difficulty;
    Draw();
    EXPECT_EQ(setup_class, 2);
}

// ---- Save slots -------------------------------------------------------------------------------

void WriteSlot(const std::string& dir, const std::string& text)
{
    fs::create_directories(dir);
    kit::write_file(dir + "/info.dat", std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(MenuTest, SlotListsShowVersionFiveCommentsAndLoadOnlyThose)
{
    const std::string user = dir_.file("rira1");
    WriteSlot(user + "/s0", "5\nRoom_of_ash_kills_3\n");
    WriteSlot(user + "/s1", "4\nold_one\n");
    WriteSlot(user + "/s2", "5\n" + std::string(60, 'x') + "\n");
    Cmd_ExecuteString("menu_load", src_command);
    EXPECT_STREQ(m_filenames[0], "Room of ash kills 3");
    EXPECT_EQ(loadable[0], 1);
    EXPECT_STREQ(m_filenames[1], "--- UNUSED SLOT ---");
    EXPECT_EQ(loadable[1], 0);
    EXPECT_EQ(std::string(m_filenames[2]), std::string(39, 'x'));
    EXPECT_STREQ(m_filenames[3], "--- UNUSED SLOT ---");
    Draw();
    EXPECT_EQ(TextAt(16, 60, 4), "Room");

    Buttons({DOWN});
    Key(K_DEL);  // an unused slot: nothing is asked
    Buttons({ENTER});
    EXPECT_EQ(m_state, m_load);
    EXPECT_EQ(Queued(), "");
    Buttons({UP, ENTER});
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(Queued(), "load s0\n");

    // Deleting a used slot asks, and yes removes its directory.
    Cmd_ExecuteString("menu_load", src_command);
    gp2x_joystick_source = [] { return ENTER; };
    GP2X_JoystickStatePrev = 0;
    Key(K_DEL);
    EXPECT_FALSE(fs::exists(user + "/s0"));
    EXPECT_EQ(loadable[0], 0);
}

TEST_F(MenuTest, TheSavePageOpensOnlyInASinglePlayerGame)
{
    Cmd_ExecuteString("menu_save", src_command);
    EXPECT_EQ(m_state, m_none);
    sv.active = 1;
    svs.maxclients = 4;
    Cmd_ExecuteString("menu_save", src_command);
    EXPECT_EQ(m_state, m_none);
    svs.maxclients = 1;
    Cmd_ExecuteString("menu_save", src_command);
    EXPECT_EQ(m_state, m_save);
    Buttons({DOWN, DOWN, ENTER});
    EXPECT_EQ(Queued(), "save s2\n");
    EXPECT_EQ(m_state, m_none);
}

// ---- Options ----------------------------------------------------------------------------------

TEST_F(MenuTest, OptionRowsChangeTheirVariables)
{
    struct Case {
        int row;
        const char* var;
        const char* start;
        std::vector<uint32_t> keys;
        const char* want;
    } cases[] = {
        {3, "viewsize", "100", {RIGHT}, "110"},
        {3, "viewsize", "100", {LEFT, LEFT}, "80"},
        {4, "gamma", "1", {RIGHT}, "0.95"},
        {4, "gamma", "0.6", {RIGHT, RIGHT, RIGHT, RIGHT}, "0.5"},
        {5, "sensitivity", "3", {LEFT}, "2.5"},
        {5, "sensitivity", "10.5", {RIGHT, RIGHT}, "11"},
        {6, "bgmtype", "cd", {RIGHT}, "none"},
        {6, "bgmtype", "cd", {RIGHT, RIGHT}, "midi"},
        {6, "bgmtype", "cd", {RIGHT, RIGHT, RIGHT}, "cd"},
        {6, "bgmtype", "cd", {LEFT}, "midi"},
        {7, "bgmvolume", "0.95", {RIGHT}, "1"},
        {8, "volume", "0.05", {LEFT}, "0"},
        {9, "cl_forwardspeed", "200", {RIGHT}, "400"},
        {9, "cl_forwardspeed", "300", {LEFT}, "200"},
        {10, "m_pitch", "0.022", {RIGHT}, "-0.022"},
        {12, "_enable_mouse", "1", {LEFT}, "0"},
        {13, "crosshair", "0", {ENTER}, "1"},
        {14, "chase_active", "0", {RIGHT}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + " from " + c.start);
        Cvar_Set(c.var, c.start);
        Cmd_ExecuteString("menu_options", src_command);
        for (int tries = 0; tries < 16; tries++) {
            Draw();
            if (At(200, 60 + 8 * c.row) == 12 || At(200, 60 + 8 * c.row) == 13)
                break;
            Buttons({DOWN});
        }
        for (uint32_t k : c.keys)
            Buttons({k});
        EXPECT_STREQ(Cvar_VariableString(c.var), c.want);
        if (!std::strcmp(c.var, "cl_forwardspeed")) {
            EXPECT_STREQ(Cvar_VariableString("cl_backspeed"), c.want);
        }
        Cmd_ExecuteString("menu_main", src_command);
    }
}

TEST_F(MenuTest, OptionsQueueTheirCommandsAndSkipTheVideoRowWithoutItsHooks)
{
    Cmd_ExecuteString("menu_options", src_command);
    Buttons({DOWN, DOWN, ENTER});  // Reset to defaults
    EXPECT_EQ(Queued(), "exec default.cfg\n");
    for (int i = 0; i < 9; i++)
        Buttons({DOWN});
    Buttons({RIGHT, RIGHT});  // Mouse Look: its line end keeps it a command of its own
    EXPECT_EQ(Queued(), "+mlook\n+mlook\n");
    Buttons({DOWN, DOWN, DOWN, DOWN});  // past Chase Mode: no video row
    Draw();
    EXPECT_EQ(At(200, 60) & ~1, 12);
    Buttons({UP});
    Draw();
    EXPECT_EQ(At(200, 60 + 8 * 14) & ~1, 12);

    // With the video layer's hooks the row is there and its page is theirs.
    static int drawn, keyed;
    drawn = keyed = 0;
    vid_menudrawfn = [] { drawn++; };
    vid_menukeyfn = [](int key) { keyed = key; };
    Buttons({DOWN});
    Draw();
    EXPECT_EQ(At(200, 60 + 8 * 15) & ~1, 12);
    Buttons({ENTER});
    EXPECT_EQ(m_state, m_video);
    Draw();
    Buttons({ESC});
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(keyed, K_ESCAPE);
    vid_menudrawfn = nullptr;
    vid_menukeyfn = nullptr;
}

// ---- Keys, help and quit ----------------------------------------------------------------------

TEST_F(MenuTest, TheKeysPageBindsAndUnbinds)
{
    Cmd_ExecuteString("menu_options", src_command);
    Buttons({ENTER});  // Customize controls
    EXPECT_EQ(m_state, m_keys);
    Buttons({ENTER});  // wait for a key for "attack"
    Key('x');
    Cbuf_Execute();
    EXPECT_STREQ(keybindings['x'], "+attack");
    Buttons({ENTER});
    Key('`');  // cancels
    Buttons({ENTER});
    Key('"');  // has no quoted form: bound directly
    EXPECT_STREQ(keybindings['"'], "+attack");
    {
        // ... and left out of the configuration, which stays readable.
        FILE* f = std::tmpfile();
        Key_WriteBindings(f);
        std::rewind(f);
        char text[256] = "";
        text[std::fread(text, 1, sizeof(text) - 1, f)] = 0;
        std::fclose(f);
        EXPECT_STREQ(text, "bind \"x\" \"+attack\"\n");
    }
    Draw();
    EXPECT_EQ(TextAt(140, 80, 1), "\"");
    EXPECT_EQ(TextAt(156, 80, 2), "or");
    EXPECT_EQ(TextAt(180, 80, 1), "x");

    // A third key: the two are cleared first.
    Buttons({ENTER});
    EXPECT_EQ(keybindings['x'], nullptr);
    EXPECT_EQ(keybindings['"'], nullptr);
    Key('k');
    Cbuf_Execute();
    EXPECT_STREQ(keybindings['k'], "+attack");

    // Clearing "next weapon" leaves the inventory rows' "impulse 10x" keys.
    Key_SetBinding('n', "impulse 10");
    Key_SetBinding('t', "impulse 100");
    Buttons({DOWN});
    Key(K_BACKSPACE);
    EXPECT_EQ(keybindings['n'], nullptr);
    EXPECT_STREQ(keybindings['t'], "impulse 100");

    // 42 rows, 14 shown: the window follows the cursor, the marks show more.
    for (int i = 0; i < 40; i++)
        Buttons({DOWN});
    Draw();
    EXPECT_EQ(At(6, 80), 128);
    EXPECT_NE(At(6, 184), 129);
    EXPECT_EQ(TextAt(16, 80 + 8 * 13, 13), "inv:icon defn");
    Buttons({DOWN});  // wraps to the top
    Draw();
    EXPECT_EQ(TextAt(16, 80, 6), "attack");
    EXPECT_EQ(At(6, 184), 129);
    Buttons({ESC});
    EXPECT_EQ(m_state, m_options);
}

TEST_F(MenuTest, HelpPagesCycleBothWays)
{
    Cmd_ExecuteString("help", src_command);
    Draw();
    EXPECT_EQ(At(319, 239), kHelpBase + 1);
    Buttons({LEFT});
    Draw();
    EXPECT_EQ(At(0, 0), kHelpBase + 5);
    Buttons({RIGHT, RIGHT});
    Draw();
    EXPECT_EQ(At(0, 0), kHelpBase + 2);
    Buttons({ESC});
    EXPECT_EQ(m_state, m_main);
}

TEST_F(MenuTest, TheQuitPageQuitsOnYesAndGoesBackOnNo)
{
    static int quits;
    quits = 0;
    Cmd_AddCommand("quit", Host_Quit_f);
    sv_hooks.quitmenu = M_QuitAsks;
    sv_hooks.quit = [] { quits++; };
    sv_hooks.disconnectclient = nullptr;

    // From the game: over the game, and no gives the game the keys back.
    Cmd_ExecuteString("quit", src_command);
    EXPECT_EQ(m_state, m_quit);
    Draw();
    EXPECT_EQ(TextAt(80, 12, 21), "Vardo II version 1.19");
    Buttons({ESC});
    EXPECT_EQ(m_state, m_none);
    EXPECT_EQ(key_dest, KD_GAME);

    // From a page: 'n' goes back to it; opening twice changes nothing.
    Cmd_ExecuteString("menu_options", src_command);
    Cmd_ExecuteString("menu_quit", src_command);
    Cmd_ExecuteString("menu_quit", src_command);
    Draw(3);
    Key('n');
    EXPECT_EQ(m_state, m_options);
    EXPECT_EQ(quits, 0);

    Cmd_ExecuteString("menu_quit", src_command);
    Buttons({ENTER});
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(key_dest, KD_CONSOLE);

    // Typed at the console, "quit" quits at once.
    Cmd_ExecuteString("quit", src_command);
    EXPECT_EQ(quits, 2);
    sv_hooks.quitmenu = nullptr;
    sv_hooks.quit = nullptr;
}

TEST_F(MenuTest, TheCreditsRollUpOneLineAtATime)
{
    Cmd_ExecuteString("menu_quit", src_command);
    host_frametime = 0;
    Draw();
    host_frametime = 16 / 1.75;  // sixteen lines in
    Draw();
    // Line 0 has reached the top of the window, one line per 8 pixels.
    EXPECT_EQ(TextAt(24, 52, 8), "Ironwake");
    EXPECT_EQ(At(24, 52 + 7), uitest::kMenuMark);  // a heading: the menu colour
    EXPECT_EQ(At(24, 60 + 7), ' ');        // its next line starts with a blank: white
    EXPECT_EQ(TextAt(96, 180, 15), "Press B to exit");
}

// ---- Network pages ----------------------------------------------------------------------------

TEST_F(MenuTest, SetupSendsOnlyWhatChangedAndRefusesQuotes)
{
    Cvar_Set("_cl_name", "player");
    Cvar_Set("hostname", "UNNAMED");
    tcpipAvailable = 1;
    Cmd_ExecuteString("menu_setup", src_command);
    Buttons({ESC});
    EXPECT_EQ(m_state, m_multiplayer);
    EXPECT_EQ(Queued(), "");

    Cmd_ExecuteString("menu_setup", src_command);
    Buttons({ENTER});  // the cursor starts on accept
    EXPECT_EQ(Queued(), "playerclass 1\n");

    Cmd_ExecuteString("menu_setup", src_command);
    Buttons({DOWN, DOWN});  // player name
    for (int k : {int(K_BACKSPACE), int(K_BACKSPACE), int('"'), int('o'), int('n')})
        Key(k);
    Buttons({DOWN, DOWN, LEFT});  // first colour: 0 wraps to 10
    Buttons({DOWN, DOWN, ENTER});
    EXPECT_EQ(Queued(), "name \"playon\"\ncolor 10 0\nplayerclass 1\n");
    tcpipAvailable = 0;
}

TEST_F(MenuTest, OnlyANetworkServerSavesAMultiplayerGame)
{
    Cmd_ExecuteString("menu_multiplayer", src_command);
    Buttons({UP, ENTER});  // SAVE, without a network server
    EXPECT_EQ(m_state, m_multiplayer);
    Draw();
    EXPECT_EQ(TextAt(52, 168, 21), "Only a network server");
    EXPECT_EQ(TextAt(52, 176, 27), "can save a multiplayer game");
    realtime += 6;
    Draw();  // shown once more, then gone
    Draw();
    EXPECT_NE(TextAt(52, 168, 4), "Only");

    sv.active = 1;
    svs.maxclients = 4;
    Buttons({ENTER});
    EXPECT_EQ(m_state, m_msave);
    Buttons({ENTER});
    EXPECT_EQ(Queued(), "save ms0\n");
}

TEST_F(MenuTest, TheSetupPictureWearsTheChosenColours)
{
    // Class 2's block: index 50 takes the first colour, 60 the second (which
    // wins where both apply), 70 neither; remap row k gives 200 + k.
    std::vector<uint8_t> table(3 * 3584, 255);
    uint8_t* block = table.data() + color_offsets[1];
    block[256 + 50] = block[256 + 60] = 0;
    block[512 + 60] = 0;
    for (int k = 0; k < 10; k++)
        std::fill(block + 768 + 256 * k, block + 768 + 256 * (k + 1), uint8_t(200 + k));
    uint8_t* saved = playerTranslation;
    playerTranslation = table.data();
    Write("gfx/menu/netp2.lmp", kit::pic_file(3, 1, [](int x, int) { return uint8_t(50 + 10 * x); }));
    Cvar_SetValue("_cl_playerclass", 2);
    Cvar_SetValue("_cl_color", 3 * 16 + 5);
    Cmd_ExecuteString("menu_setup", src_command);
    Draw();
    EXPECT_EQ(At(220, 72), 202);  // first colour 3: remap row 2
    EXPECT_EQ(At(221, 72), 204);  // second colour 5: row 4
    EXPECT_EQ(At(222, 72), 70);
    EXPECT_EQ(TextAt(88, 88, 7), "Templar");
    playerTranslation = saved;
}

TEST_F(MenuTest, ThePortFieldTakesDigitsAndSnapsBackAboveTheRange)
{
    tcpipAvailable = 1;
    DEFAULTnet_hostport = 26900;
    Cmd_ExecuteString("menu_multiplayer", src_command);
    Buttons({ENTER, ENTER});  // JOIN A GAME over TCP/IP
    EXPECT_EQ(m_state, m_lanconfig);
    Draw();
    EXPECT_EQ(At(48, 140) & ~1, 12);  // first visit when joining: on the search
    Buttons({UP, UP});
    for (int i = 0; i < 5; i++)
        Key(K_BACKSPACE);
    Draw();
    EXPECT_EQ(TextAt(128, 100, 1), "0");
    for (int k : {'6', '5', '5', '3', '5', '9'})
        Key(k);
    Draw();
    EXPECT_EQ(TextAt(128, 100, 5), "65535");  // a sixth digit is refused
    Key(K_BACKSPACE);
    Key('6');
    Draw();
    EXPECT_EQ(TextAt(128, 100, 4), "6553");  // 65536 snaps back to the port before

    // The join address refuses a quote, and ENTER connects with a way back.
    Buttons({UP});
    for (int k : {'1', '2', '7', '.', '0', '.', '0', '.', '1', '"', ';'})
        Key(k);
    Buttons({ENTER});
    EXPECT_EQ(Queued(), "playerclass 1\nstopdemo\nconnect \"127.0.0.1;\"\n");
    EXPECT_EQ(net_hostport, 6553);
    EXPECT_EQ(m_return_state, m_lanconfig);
    EXPECT_EQ(m_return_onerror, 1);
    EXPECT_EQ(key_dest, KD_GAME);
    tcpipAvailable = 0;
}

TEST_F(MenuTest, TheNetPageSkipsMissingDriversAndEndsWithNone)
{
    tcpipAvailable = 1;
    ipxAvailable = 0;
    Cmd_ExecuteString("menu_multiplayer", src_command);
    Buttons({ENTER});
    EXPECT_EQ(m_state, m_net);
    Buttons({UP});
    Draw();
    EXPECT_GE(At(43, 84), kDotBase + 1);  // still on TCP/IP
    Buttons({DOWN});
    Draw();
    EXPECT_GE(At(43, 84), kDotBase + 1);

    tcpipAvailable = 0;
    Buttons({DOWN, UP});  // no driver at all: one pass, then the key is done
    EXPECT_EQ(m_state, m_net);
    Buttons({ESC});
    EXPECT_EQ(m_state, m_multiplayer);
    Buttons({ENTER});  // without a driver JOIN does nothing
    EXPECT_EQ(m_state, m_multiplayer);
    Draw();
    EXPECT_EQ(TextAt(52, 160, 2), "No");
}

// ---- Game options -----------------------------------------------------------------------------

class GameOptionsTest : public MenuTest {
protected:
    // From the main page to the game options of a hosted game.
    void OpenGameOptions()
    {
        tcpipAvailable = 1;
        Cmd_ExecuteString("menu_main", src_command);
        Buttons({DOWN, ENTER, DOWN, ENTER, ENTER, ENTER});
    }
};

TEST_F(GameOptionsTest, TheGameOptionsPageHostsAGameWithTheChosenSettings)
{
    svs.maxclientslimit = 8;
    OpenGameOptions();
    ASSERT_EQ(m_state, m_gameoptions);
    EXPECT_EQ(Queued(), "stopdemo\n");
    Buttons({DOWN, LEFT});         // 8 players, one fewer
    Buttons({DOWN, RIGHT});        // co-operative
    Buttons({DOWN, RIGHT});        // teamplay 1
    Buttons({DOWN, LEFT});         // class: Warden wraps to Nightblade
    Buttons({DOWN, LEFT, LEFT});   // skill 1, 0, then wraps to 3
    Buttons({DOWN, LEFT});         // frag limit 0 wraps to 100
    Buttons({DOWN, RIGHT, RIGHT}); // time limit 10
    Buttons({DOWN, ENTER});        // random class on
    Draw();
    EXPECT_EQ(TextAt(168, 84, 1), "7");
    EXPECT_EQ(TextAt(168, 92, 11), "Cooperative");
    EXPECT_EQ(TextAt(168, 108, 10), "Nightblade");
    EXPECT_EQ(TextAt(168, 116, 10), "LAST BREAT");
    EXPECT_EQ(TextAt(168, 124, 9), "100 frags");
    EXPECT_EQ(TextAt(168, 132, 10), "10 minutes");
    EXPECT_EQ(coop.integer, 1);
    EXPECT_EQ(teamplay.integer, 1);
    EXPECT_EQ(skill.integer, 3);
    EXPECT_EQ(fraglimit.integer, 100);
    EXPECT_EQ(timelimit.integer, 10);
    EXPECT_EQ(randomclass.integer, 1);
    // In co-operative play the level row is out of reach: down from the
    // episode goes back to "begin game".
    Buttons({DOWN, DOWN});
    Draw();
    EXPECT_EQ(At(156, 68) & ~1, 12);
    sv.active = 1;
    Buttons({ENTER});
    EXPECT_EQ(Queued(), "disconnect\nplayerclass 4\nlisten 0\nmaxplayers 7\nmap demo1\n");
    tcpipAvailable = 0;
}

TEST_F(GameOptionsTest, EpisodesStepWithTheirRulesAndTheLevelAlwaysFits)
{
    OpenGameOptions();
    ASSERT_EQ(m_state, m_gameoptions);
    auto episode = [&](const std::string& name) {
        Draw();
        return TextAt(168, 156, static_cast<int>(name.size())) == name;
    };
    for (int i = 0; i < 9; i++)
        Buttons({DOWN});
    Buttons({LEFT});  // outside co-operative play: Deathmatch
    EXPECT_TRUE(episode("Deathmatch"));
    Buttons({LEFT});  // without the mission pack it is skipped
    EXPECT_TRUE(episode("Cathedral"));
    Buttons({RIGHT, RIGHT});
    EXPECT_TRUE(episode("Village"));
    Cvar_SetValue("coop", 1);
    Buttons({LEFT});
    EXPECT_TRUE(episode("Cathedral"));

    // A level chosen in the mission pack's episode, then the pack is gone:
    // the page reopens on the first episode, on a level it has.
    Cvar_SetValue("coop", 0);
    gameflags |= 0x40;
    Buttons({RIGHT});
    EXPECT_TRUE(episode("MISSION PACK"));
    Buttons({DOWN, LEFT});
    Draw();
    EXPECT_EQ(TextAt(168, 164, 8), "summit10");
    gameflags &= ~0x40;
    Buttons({ESC});
    EXPECT_EQ(m_state, m_net);
    Buttons({ENTER, ENTER});
    ASSERT_EQ(m_state, m_gameoptions);
    Draw();
    EXPECT_EQ(TextAt(168, 164, 5), "demo1");
    EXPECT_EQ(TextAt(96, 180, 14), "The Reed Marsh");

    // A skill the console set beyond the table shows the last name.
    Cvar_SetValue("skill", 4);
    Draw();
    EXPECT_EQ(TextAt(168, 116, 7), "PARAGON");
    tcpipAvailable = 0;
}

// ---- Approved pictures --------------------------------------------------------------------------

class MenuSnapshot : public MenuTest {
protected:
    MenuSnapshot() { sample_art_ = true; }
    // The page after its title has settled, over the full console background.
    void Settle()
    {
        scr_con_current = 240;
        Draw(60);
        realtime = 1000 - host_frametime;
        screen_->Fill(0);
        Draw();
    }
};

TEST_F(MenuSnapshot, MainMenu)
{
    Cmd_ExecuteString("menu_main", src_command);
    Settle();
    ExpectSnapshot("menu-main", *screen_);
}

TEST_F(MenuSnapshot, SinglePlayerPage)
{
    Cmd_ExecuteString("menu_singleplayer", src_command);
    Buttons({DOWN});
    Settle();
    ExpectSnapshot("menu-singleplayer", *screen_);
}

TEST_F(MenuSnapshot, OptionsPage)
{
    Cvar_Set("viewsize", "100");
    Cvar_Set("gamma", "0.8");
    Cvar_Set("bgmtype", "midi");
    Cmd_ExecuteString("menu_options", src_command);
    Buttons({DOWN, DOWN, DOWN});
    Settle();
    ExpectSnapshot("menu-options", *screen_);
}

}  // namespace
