// Frame composition over a frame buffer in memory with stepped time: line
// breaking, the view size, the console slide, centre print, plaques, the
// loading plaque, the modal box, the intermission and the screenshot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "models/model.h"
#include "platform/gp2x.h"
#include "platform/in_sdl.h"
#include "progs/pr_strng.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/sbar.h"
#include "ui/screen.h"
#include "ui/ui_fixture.h"
#include "kit/sample.h"

namespace {

using uitest::MemoryScreen;

constexpr uint8_t kBack = 3;      // console background
constexpr uint8_t kTile = 5;      // background tile
constexpr uint8_t kBoxBase = 40;  // box pieces: kBoxBase + their index
constexpr uint8_t kStatusBar = 6;  // every status-bar picture

const char* const kBoxPieces[] = {"box_tl", "box_tm", "box_tr", "box_ml", "box_mm", "box_mm2",
                                  "box_mr", "box_bl", "box_bm", "box_br"};

model_t world_model;

// An approved whole-screen picture: the frame's hash must be `approved`. On a
// mismatch the frame is written as "<TMPDIR>/snapshot-<name>.pcx" (in the
// sample palette) for a person to look at before approving the new hash.
void ExpectSnapshot(const MemoryScreen& s, const char* name, uint64_t approved)
{
    const std::vector<uint8_t> frame = s.Frame();
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : frame)
        h = (h ^ b) * 1099511628211ull;
    if (h == approved)
        return;
    const char* tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/snapshot-" + name + ".pcx";
    kit::write_file(path, kit::pcx_file(s.width(), s.height(), frame, kit::sample_palette()));
    ADD_FAILURE() << "snapshot " << name << " changed: hash 0x" << std::hex << h << ", frame in " << path;
}

class ScreenTest : public uitest::DrawTest {
protected:
    std::vector<char> strings_;
    std::vector<int> string_index_;
    bool sample_art_ = false;  // the sample game's font, console and boxes in place of the fixture's

    void SetUp() override
    {
        DrawTest::SetUp();
        Write("gfx/menu/conback.lmp", kit::solid_pic(320, 200, kBack));
        Write("gfx/menu/backtile.lmp", kit::solid_pic(8, 8, kTile));
        for (int i = 0; i < 10; i++)
            Write(std::string("gfx/") + kBoxPieces[i] + ".lmp", kit::solid_pic(8, 8, static_cast<uint8_t>(kBoxBase + i)));
        Write("gfx/menu/paused.lmp", kit::solid_pic(64, 20, 60));
        Write("gfx/menu/loading.lmp", kit::solid_pic(160, 104, 61));
        kit::WadWriter wad;
        wad.add("tinyfont", uitest::Tinyfont());
        wad.add_pic("ram", 4, 4, std::vector<uint8_t>(16, 62));
        wad.add_pic("net", 4, 4, std::vector<uint8_t>(16, 63));
        wad.add_pic("turtle", 4, 4, std::vector<uint8_t>(16, 64));
        for (const auto& [name, lump] : support::StatusBarNumberLumps())
            wad.add(name, lump);
        WriteWad(wad);
        support::WriteStatusBarPictures(dir_.file("rira1"), kStatusBar);
        if (sample_art_) {
            for (const kit::SampleFile& f : kit::sample_files())
                if (f.name == "gfx/menu/conchars.lmp" || f.name == "gfx/menu/conback.lmp" ||
                    f.name == "gfx/menu/backtile.lmp" || f.name.rfind("gfx/box_", 0) == 0)
                    Write(f.name, f.data);
        }
        Start();
        Key_Init();
        {
            support::PrintCapture quiet;
            Con_Init();
        }
        SCR_Init();
        strcpy(fs_userdir, dir_.file("rira1").c_str());
        cls = client_static_t{};
        cls.state = CONN_DISCONNECTED;
        cl = client_state_t{};
        realtime = 1000;
        host_frametime = 0.1;
        vid.recalc_refdef = 1;
        BarHeight = BarTargetHeight = 46;  // the status bar as at start-up
        ChainPosition = 0;
        scr_renderview = [] {};  // no renderer: the view keeps what the test put there
    }
    void TearDown() override
    {
        for (cvar_t* v : {&scr_fov, &scr_viewsize, &scr_conspeed, &scr_showram, &scr_showturtle, &scr_showpause,
                          &scr_centertime, &con_notifytime})
            v->string = nullptr;
        scr_fov.string = const_cast<char*>("90");
        scr_viewsize.string = const_cast<char*>("110");
        scr_conspeed.string = const_cast<char*>("300");
        scr_showram.string = const_cast<char*>("1");
        scr_showturtle.string = const_cast<char*>("0");
        scr_showpause.string = const_cast<char*>("1");
        scr_centertime.string = const_cast<char*>("4");
        con_notifytime.string = const_cast<char*>("3");
        con_initialized = 0;
        con_text = nullptr;
        scr_initialized = 0;
        scr_con_current = scr_conlines = 0;
        scr_fullupdate = scr_topupdate = clearconsole = clearnotify = 0;
        scr_needfull = scr_drawloading = scr_disabled_for_loading = scr_drawdialog = 0;
        scr_centerstring[0] = 0;
        scr_centertime_off = 0;
        plaquemessage = "";
        info_up = 0;
        loading_stage = total_loading_size = current_loading_size = 0;
        intro_playing = 0;
        pr_global_strings = nullptr;
        pr_string_index = nullptr;
        pr_string_count = 0;
        cls = client_static_t{};
        cl = client_state_t{};
        key_dest = KD_GAME;
        m_state = 0;
        fs_userdir[0] = 0;
        gp2x_joystick_source = nullptr;
        GP2X_JoystickStatePrev = 0;
        realtime = 0;
        host_frametime = 0;
        scr_renderview = V_RenderView;
        DrawTest::TearDown();
    }
    // A level runs: the console is not forced up.
    static void InALevel()
    {
        cl.worldmodel = &world_model;
        cls.signon = 4;
        cls.state = CONN_CONNECTED;
        cl.last_received_message = static_cast<float>(realtime);
    }
    static void Frame(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            realtime += host_frametime;
            cl.last_received_message = static_cast<float>(realtime);
            SCR_UpdateScreen();
        }
    }
    // The game's string table with `count` entries: entry i is "s<i>" unless given.
    void StringTable(int count, int entry = -1, const std::string& text = "")
    {
        strings_.clear();
        string_index_.clear();
        for (int i = 0; i < count; i++) {
            string_index_.push_back(static_cast<int>(strings_.size()));
            const std::string s = i == entry ? text : "s" + std::to_string(i);
            strings_.insert(strings_.end(), s.begin(), s.end());
            strings_.push_back(0);
        }
        pr_global_strings = strings_.data();
        pr_string_index = string_index_.data();
        pr_string_count = count;
    }
    // The characters drawn from (x, y) on, one per 8 pixels.
    static std::string TextAt(const MemoryScreen& s, int x, int y, int count)
    {
        std::string r;
        for (int i = 0; i < count; i++)
            r += static_cast<char>(s.At(x + 8 * i, y));
        return r;
    }
};

TEST(BreakLines, Cases)
{
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {std::string(100, 'x'), 38, {std::string(38, 'x'), std::string(38, 'x'), std::string(24, 'x')}},
        {std::string(30, 'a') + " " + std::string(30, 'b'), 38, {std::string(30, 'a'), std::string(30, 'b')}},
        {"one@@two", 38, {"one", "", "two"}},
        {"a bc de", 4, {"a", "bc", "de"}},
        {"", 38, {""}},
    };
    for (const Case& c : cases) {
        SCR_BreakLines(c.text.c_str(), c.width);
        std::vector<std::string> got;
        for (int i = 0; i < lines; i++)
            got.push_back(c.text.substr(static_cast<size_t>(StartC[i]), static_cast<size_t>(EndC[i] - StartC[i])));
        EXPECT_EQ(got, c.lines) << c.text;
    }
    std::string many;
    for (int i = 0; i < 40; i++)
        many += "@x";
    SCR_BreakLines(many.c_str(), 38);
    EXPECT_EQ(lines, 27);  // the rest is not shown
}

TEST_F(ScreenTest, ViewSizeAndFieldOfViewAreKeptInRange)
{
    MemoryScreen s(320, 240);
    Cvar_Set("viewsize", "200");
    Cvar_Set("fov", "5");
    Frame();
    EXPECT_EQ(scr_viewsize.integer, 120);
    EXPECT_EQ(scr_fov.integer, 10);
    EXPECT_EQ(sb_lines, 0);
    Cmd_ExecuteString("sizedown", src_command);
    EXPECT_EQ(scr_viewsize.integer, 110);
    Cmd_ExecuteString("sizedown", src_command);
    Frame();
    EXPECT_EQ(sb_lines, 46);
    EXPECT_EQ(scr_vrect.height, 240 - 46);
    cl.intermission = 1;
    vid.recalc_refdef = 1;
    Write("gfx/jungle.lmp", kit::solid_pic(4, 4, 9));
    Frame();
    EXPECT_EQ(sb_lines, 0);
    EXPECT_TRUE(s.GuardsIntact());
}

// The console slides down to half the screen over the level at 300 rows a
// second; the known text shows in it.
TEST_F(ScreenTest, ConsoleSlidesToHalfTheScreen)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    {
        support::PrintCapture quiet;
        CON_Printf(CON_NOREFRESH, "Known text\nsecond line\n");
    }
    realtime = 1000;  // no notify lines to time out meanwhile, no cursor
    key_dest = KD_CONSOLE;
    host_frametime = 0.1;
    Frame();
    EXPECT_EQ(scr_con_current, 30);
    Frame(3);
    EXPECT_EQ(scr_con_current, 120);
    Frame();
    EXPECT_EQ(scr_con_current, 120);
    // Text rows end 16 above the console's foot; the edit line sits there.
    EXPECT_EQ(TextAt(s, 8, 120 - 16 - 8, 11), "second line");
    EXPECT_EQ(TextAt(s, 8, 120 - 16 - 16, 10), "Known text");
    EXPECT_EQ(s.At(8, 104), ']');
    EXPECT_EQ(s.At(0, 119), kBack);
    EXPECT_EQ(s.At(0, 120), kTile);  // the rest was cleared to the tile
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(ScreenTest, CentrePrintOverTheView)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    SCR_CenterPrint("Hello@there traveller");
    EXPECT_EQ(scr_centertime_off, 4);
    Frame();
    // Two lines centred on the virtual screen: y = (25 - 2) x 4 + (240 - 200) / 2.
    EXPECT_EQ(TextAt(s, (40 - 5) * 4, 112, 5), "Hello");
    EXPECT_EQ(s.At((40 - 5) * 4, 112 + 7), uitest::kMenuMark);  // menu colour
    EXPECT_EQ(TextAt(s, (40 - 15) * 4, 120, 15), "there traveller");

    // It goes after its time, and shows only while the game has the keys.
    host_frametime = 1;
    Frame(3);
    EXPECT_GT(scr_centertime_off, 0);
    key_dest = KD_MENU;
    s.Fill(0);
    scr_fullupdate = 0;
    Frame();
    EXPECT_EQ(s.At((40 - 5) * 4, 112), kTile);
    key_dest = KD_GAME;
    Frame(2);
    EXPECT_LT(scr_centertime_off, 0);
    EXPECT_NE(s.At((40 - 5) * 4, 112), 'H');
}

class SnapshotTest : public ScreenTest {
protected:
    SnapshotTest() { sample_art_ = true; }
    // Stands in for the 3D view: a pattern over the view rectangle.
    static void PaintView(MemoryScreen& s)
    {
        for (int y = scr_vrect.y; y < scr_vrect.y + scr_vrect.height; y++)
            for (int x = scr_vrect.x; x < scr_vrect.x + scr_vrect.width; x++)
                s.Set(x, y, static_cast<uint8_t>(16 * (1 + (x / 40 + y / 40) % 12) + (x + y) % 8));
    }
};

TEST_F(SnapshotTest, ConsoleHalfDownWithKnownText)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    {
        support::PrintCapture quiet;
        CON_Printf(CON_NOREFRESH, "Known text\nsecond line\n");
        CON_Printf(CON_NOREFRESH, "\2in the menu colour\n");
    }
    strcpy(key_lines[edit_line], "]map demo1");
    key_linepos = 10;
    realtime = 1000.25;  // the cursor shows
    key_dest = KD_CONSOLE;
    Frame(5);
    ASSERT_EQ(scr_con_current, 120);
    ExpectSnapshot(s, "console-half-down", 0x41ae873e91209846ull);
}

TEST_F(SnapshotTest, CentrePrintOverTheView)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    Frame(2);  // past the first whole and top-of-screen clears
    PaintView(s);
    SCR_CenterPrint("The gate opens@somewhere far below");
    Frame();
    ExpectSnapshot(s, "centre-print", 0x94c4bf2fecef9a0aull);
}

TEST_F(ScreenTest, IntroCentrePrintAndPlaqueAreBoxed)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    intro_playing = 1;
    SCR_CenterPrint("Intro");
    Frame();
    // b = (240 / 8 - 1) x 8 = 232: the box from row b - 32, the text at b - 16.
    EXPECT_EQ(s.At(32, 200), kBoxBase + 0);  // top left
    EXPECT_EQ(TextAt(s, (40 - 5) * 4, 216, 5), "Intro");
    EXPECT_EQ(scr_needfull, 1);

    intro_playing = 0;
    SCR_CenterPrint("");
    plaquemessage = "Plaque";
    Frame();
    // One line: the box at (32, (25 - 1) x 4 - 16) plus the vertical offset 20.
    EXPECT_EQ(s.At(32, 100), kBoxBase + 0);
    EXPECT_EQ(s.At(40, 100), kBoxBase + 1);   // top middle
    EXPECT_EQ(s.At(32, 108), kBoxBase + 3);   // middle left
    EXPECT_EQ(s.At(40, 116), kBoxBase + 5);   // the second middle row
    EXPECT_EQ(s.At(32, 132), kBoxBase + 7);   // bottom left, after lines + 2 rows
    EXPECT_EQ(s.At(32 + 8 + 16 * 15, 100), kBoxBase + 2);  // top right after 15 two-character columns
    EXPECT_EQ(TextAt(s, (40 - 6) * 4, 116, 6), "Plaque");
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(ScreenTest, PausePictureSlidesDownFromAboveTheTop)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    cl.paused = 1;
    host_frametime = 0.1;
    Frame();
    // First paused frame: percent grows from 0 by (1 - 0) x 0.1 x 2 = 0.2.
    const int y = static_cast<int>(20 * 0.2f - 20);
    EXPECT_EQ(s.At(128, 20 + y - 1), 60);
    EXPECT_NE(s.At(128, 20 + y), 60);
    Frame(30);
    EXPECT_EQ(s.At(128, 19), 60);
    EXPECT_NE(s.At(128, 20), 60);
}

TEST_F(ScreenTest, LoadingPlaqueAndItsBars)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    Frame();
    SCR_BeginLoadingPlaque();
    EXPECT_EQ(scr_disabled_for_loading, 1);
    EXPECT_EQ(s.At(80, 10), 61);  // the plaque at (320 - 160) / 2
    s.Fill(0);
    Frame();
    EXPECT_EQ(s.At(80, 10), 0);  // updates are off while the level loads

    // The video layer redraws the plaque as the stages go on.
    loading_stage = 1;
    total_loading_size = 10;
    current_loading_size = 5;
    SCR_DrawLoading();
    const int x = 80 + 42;
    EXPECT_EQ(s.At(x, 87), 136);
    EXPECT_EQ(s.At(x + 52, 90), 138);  // 5 x 106 / 10 = 53 pixels
    EXPECT_EQ(s.At(x + 53, 90), 61);
    EXPECT_EQ(s.At(x, 98), 61);  // no lower bar in stage 1
    loading_stage = 2;
    current_loading_size = 30;  // more than the total: the bar stops at its length
    SCR_DrawLoading();
    EXPECT_EQ(s.At(x + 105, 90), 138);
    EXPECT_EQ(s.At(x + 105, 100), 170);
    EXPECT_EQ(s.At(x + 106, 100), 61);
    EXPECT_TRUE(s.GuardsIntact());

    // A load that never ends gives the screen back after 60 s.
    realtime += 61;
    std::string out;
    {
        support::PrintCapture cap;
        SCR_UpdateScreen();
        out = cap.text();
    }
    EXPECT_EQ(out, "load failed.\n");
    EXPECT_EQ(scr_disabled_for_loading, 0);
    EXPECT_EQ(loading_stage, 0);

    // Not signed on: only the sounds stop.
    cls.signon = 3;
    SCR_BeginLoadingPlaque();
    EXPECT_EQ(scr_disabled_for_loading, 0);
}

TEST_F(ScreenTest, ModalMessageWaitsForARealPress)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    key_dest = KD_MENU;  // no page is drawn under the box
    m_state = 0;
    // The box opens while ENTER (button B) that asked the question is held:
    // its release must not answer, the next ESCAPE press (button L) does.
    static const uint32_t script[] = {GP2X_B, GP2X_B, 0, 0, GP2X_L, GP2X_L};
    static size_t next;
    next = 0;
    GP2X_JoystickStatePrev = GP2X_B;
    static uint8_t shown;
    static const MemoryScreen* screen;
    screen = &s;
    gp2x_joystick_source = [] {
        if (!next)
            shown = screen->At(32, 100);
        return script[next < 6 ? next++ : 5];
    };
    EXPECT_FALSE(SCR_ModalMessage("Really?"));
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(shown, kBoxBase + 0);  // the box showed while it waited

    static const uint32_t yes[] = {0, GP2X_R};
    next = 0;
    GP2X_JoystickStatePrev = 0;
    gp2x_joystick_source = [] { return yes[next < 2 ? next++ : 1]; };
    EXPECT_TRUE(SCR_ModalMessage("Sure?"));
    Key_Event(K_ENTER, 0);
    Key_Event(K_ESCAPE, 0);

    cls.state = CONN_DEDICATED;
    EXPECT_TRUE(SCR_ModalMessage("Server?"));
}

TEST_F(ScreenTest, EndingTextTypesAndPagesFollowOn)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    for (const char* p : {"gfx/end-1.lmp", "gfx/end-2.lmp", "gfx/end-3.lmp", "gfx/jungle.lmp", "gfx/empire.lmp"})
        Write(p, kit::solid_pic(32, 20, 70));
    // Lines of 30, 30, 38 and 2 characters: 100 in all.
    const std::string text = std::string(30, 'a') + " " + std::string(30, 'b') + " " + std::string(40, 'c');
    StringTable(400, 392, text);
    cl.intermission = 6;
    cl.completed_time = 10;
    vid.recalc_refdef = 1;
    auto at = [&](double t) {
        cl.time = t;
        s.Fill(0);
        scr_fullupdate = 0;
        Frame();
    };
    // Four lines from y = 240 / 2 - 4 x 4 = 104, white text centred on x.
    at(12.4);
    EXPECT_EQ(s.At(152, 104), 70);  // picture only: the typing starts at 2.5 s
    at(12.625);
    EXPECT_EQ(s.At((40 - 2) * 4, 104), 'a');  // 0.125 s after: two characters
    EXPECT_EQ(s.At((40 - 2) * 4 + 8, 104), 'a');
    EXPECT_EQ(s.At((40 - 2) * 4, 111), 'a');  // white: no menu mark
    EXPECT_EQ(s.At((40 - 2) * 4 + 16, 104), 70);
    at(17.45);
    EXPECT_EQ(s.At((40 - 1) * 4, 128), 'c');  // 99 characters
    at(17.5);
    EXPECT_EQ(s.At((40 - 2) * 4 + 8, 128), 'c');  // complete
    EXPECT_EQ(cl.intermission, 6);
    at(32.45);
    EXPECT_EQ(cl.intermission, 6);
    at(32.5);  // 15 s after the text was complete
    EXPECT_EQ(cl.intermission, 7);
    EXPECT_EQ(cl.completed_time, 32);

    // A table too short for the entry: the picture without text.
    StringTable(300);
    cl.intermission = 3;
    at(100);
    EXPECT_EQ(s.At(160, 100), 70);
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(ScreenTest, BadEndingNumbersAreRecoverableErrors)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    for (int number : {2, 13, 255}) {  // no "gfx/desert.lmp"; no picture at all
        cl.intermission = number;
        try {
            Frame();
            ADD_FAILURE() << number;
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()), "SB_IntermissionOverlay: Bad episode ending number " + std::to_string(number));
        }
        EXPECT_EQ(lockcount, 0);  // the frame buffer is not left locked
    }
}

TEST_F(ScreenTest, ObjectivesTakeOnlyEntriesTheTableHolds)
{
    MemoryScreen s(320, 240, 0);
    InALevel();
    std::vector<char> text = {'F', 'i', 'n', 'd', 0, 'K', 'e', 'y', 0};
    std::vector<int> index = {0, 5};
    pr_global_info_strings = text.data();
    pr_info_string_index = index.data();
    pr_info_string_count = 2;
    cl.info_mask = 1 | 1 << 1 | 1 << 20;  // entry 20 is not in the table
    cl.info_mask2 = -1;
    info_up = 1;
    Frame();
    // "Objectives:", "", "Find", "", "Key": five lines from y = 20 x 4 + 20.
    EXPECT_EQ(TextAt(s, (40 - 11) * 4, 100, 11), "Objectives:");
    EXPECT_EQ(TextAt(s, (40 - 4) * 4, 116, 4), "Find");
    EXPECT_EQ(TextAt(s, (40 - 3) * 4, 132, 3), "Key");
    EXPECT_EQ(s.At(15, 84), kBoxBase + 0);
    pr_global_info_strings = nullptr;
    pr_info_string_index = nullptr;
    pr_info_string_count = 0;
}

TEST_F(ScreenTest, ScreenshotsDecodeToTheFrame)
{
    MemoryScreen s(320, 240, 0);
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; i++)
        palette[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    host_basepal = palette.data();
    std::string out;
    {
        support::PrintCapture cap;
        Cmd_ExecuteString("screenshot", src_command);
        out = cap.text();
    }
    EXPECT_NE(out.find("Wrote shots/vardo00.pcx\n"), std::string::npos) << out;
    EXPECT_EQ(support::ReadFile(dir_.file("rira1/shots/vardo00.pcx")).size(), 128u + 76800 + 1 + 768);

    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            s.Set(x, y, static_cast<uint8_t>(x * 3 + y));
    s.Set(0, 0, 0xC0);
    const std::vector<uint8_t> frame = s.Frame();  // printing "Wrote" composes a new frame
    {
        support::PrintCapture quiet;
        Cmd_ExecuteString("screenshot", src_command);  // the next free name
    }
    const std::string bytes = support::ReadFile(dir_.file("rira1/shots/vardo01.pcx"));
    ASSERT_GT(bytes.size(), 130u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[128]), 0xC1);
    EXPECT_EQ(static_cast<uint8_t>(bytes[129]), 0xC0);
    const kit::Pcx pcx = kit::read_pcx(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(pcx.version, 5);
    EXPECT_EQ(pcx.encoding, 1);
    EXPECT_EQ(pcx.width, 320);
    EXPECT_EQ(pcx.height, 240);
    EXPECT_EQ(pcx.hres, 320);
    EXPECT_EQ(pcx.bytes_per_line, 320);
    EXPECT_EQ(pcx.palette_type, 2);
    EXPECT_TRUE(pcx.pixels == frame);
    EXPECT_EQ(pcx.palette, palette);

    for (int i = 2; i < 100; i++)
        kit::write_file(dir_.file("rira1/shots/vardo" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".pcx"), {});
    {
        support::PrintCapture cap;
        Cmd_ExecuteString("screenshot", src_command);
        out = cap.text();
    }
    EXPECT_EQ(out, "SCR_ScreenShot_f: Couldn't create a PCX file\n");
    host_basepal = nullptr;
}

}  // namespace
