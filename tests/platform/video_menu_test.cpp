// The video-mode page: what it draws for the choice against the mode in use,
// how its keys move the cursor and change the choice, and applying it.
#include <cstring>

#include "core/host_state.h"
#include "platform/vid_menu.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/ui_fixture.h"
#include "video_fixture.h"

namespace video_test {
namespace {

// Four windowed modes; `fullscreen` fullscreen ones; mode 1 in use, windowed.
void ModeLists(int fullscreen)
{
    const int sizes[4][2] = {{320, 240}, {400, 300}, {512, 384}, {640, 480}};
    for (int i = 0; i < 4; i++) {
        wmodelist[i].width = sizes[i][0];
        wmodelist[i].height = sizes[i][1];
        std::snprintf(wmodelist[i].modedesc, sizeof(wmodelist[i].modedesc), "%d x %d", sizes[i][0], sizes[i][1]);
    }
    num_wmodes = 4;
    num_fmodes = fullscreen;
    modelist = wmodelist;
    nummodes = &num_wmodes;
    vid_modenum = 1;
    modestate = 0;
    vid_menu_firsttime = 1;
    vid_menunum = 0;
    vid_menu_fs = 0;
    vid_cursor = 0;
}

class VideoPage : public uitest::DrawTest {
protected:
    std::unique_ptr<uitest::MemoryScreen> screen;

    void SetUp() override
    {
        DrawTest::SetUp();
        Start();
        screen = std::make_unique<uitest::MemoryScreen>(320, 240);
        realtime = 0;
    }
    void TearDown() override
    {
        EXPECT_TRUE(screen->GuardsIntact());
        screen.reset();
        DrawTest::TearDown();
    }

    // The glyph drawn in the cell at (x, y) and whether it is in the menu
    // colour (its row 7 holds the menu mark); -1 for an empty cell.
    int Glyph(int x, int y, bool* menu = nullptr) const
    {
        const int v = screen->At(x, y);
        if (menu)
            *menu = screen->At(x, y + 7) == uitest::kMenuMark;
        return v ? v : -1;
    }
    void Draw()
    {
        screen->Fill(0);
        VID_MenuDraw();
    }
};

TEST_F(VideoPage, TheChoiceIsWhiteWhereItIsInUse)
{
    ModeLists(3);
    Draw();
    EXPECT_EQ(vid_menu_firsttime, 0);
    EXPECT_EQ(vid_menunum, 1);
    EXPECT_EQ(vid_cursor, 0);
    bool menu = false;
    EXPECT_EQ(Glyph(76, 92, &menu), 'F');
    EXPECT_TRUE(menu);
    EXPECT_EQ(Glyph(172, 92, &menu), 'n');  // "no", in use: white
    EXPECT_FALSE(menu);
    EXPECT_EQ(Glyph(76, 100), 'R');
    EXPECT_EQ(Glyph(172, 100, &menu), '4');  // "400 x 300", in use: white
    EXPECT_FALSE(menu);
    EXPECT_EQ(Glyph(76, 116), -1);  // nothing to apply: no action rows
    EXPECT_EQ(Glyph(64, 92), 12);   // the cursor, first of its two shapes

    // Another mode and fullscreen chosen: both in the menu colour, and the
    // action rows appear; the cursor blinks four times a second.
    vid_menunum = 3;
    vid_menu_fs = 1;
    vid_cursor = 4;
    realtime = 0.3;
    Draw();
    EXPECT_EQ(Glyph(172, 92, &menu), 'y');
    EXPECT_TRUE(menu);
    EXPECT_EQ(Glyph(172, 100, &menu), '6');
    EXPECT_TRUE(menu);
    EXPECT_EQ(Glyph(76, 116, &menu), 'R');
    EXPECT_TRUE(menu);
    EXPECT_EQ(Glyph(76, 124), 'A');
    EXPECT_EQ(Glyph(64, 124), 13);
    EXPECT_EQ(Glyph(64, 92), -1);

    // Later openings keep the choice.
    Draw();
    EXPECT_EQ(vid_menunum, 3);

    // Centred on a wider screen.
    screen.reset();
    screen = std::make_unique<uitest::MemoryScreen>(640, 480);
    Draw();
    EXPECT_EQ(Glyph(160 + 76, 92), 'F');
}

TEST_F(VideoPage, KeysMoveTheCursorAndChangeTheChoice)
{
    struct Step {
        int key;
        int cursor, menunum, fs;
    };
    const struct {
        const char* what;
        int fullscreen;
        std::vector<Step> steps;
    } cases[] = {
        {"no fullscreen modes: the cursor starts on the resolution, up reaches fullscreen",
         0,
         {{K_UPARROW, 0, 1, 0}, {K_UPARROW, 1, 1, 0}, {K_DOWNARROW, 1, 1, 0}}},
        {"rows without changes wrap between fullscreen and resolution",
         3,
         {{K_DOWNARROW, 1, 1, 0}, {K_DOWNARROW, 0, 1, 0}, {K_UPARROW, 1, 1, 0}}},
        {"a changed resolution shows the action rows, which the cursor visits",
         3,
         {{K_DOWNARROW, 1, 1, 0},
          {K_RIGHTARROW, 1, 2, 0},
          {K_DOWNARROW, 3, 2, 0},
          {K_DOWNARROW, 4, 2, 0},
          {K_DOWNARROW, 0, 2, 0},
          {K_UPARROW, 4, 2, 0},
          {K_UPARROW, 3, 2, 0},
          {K_UPARROW, 1, 2, 0},
          {K_UPARROW, 0, 2, 0}}},
        {"the resolution stops at both ends of the list",
         3,
         {{K_DOWNARROW, 1, 1, 0},
          {K_LEFTARROW, 1, 0, 0},
          {K_LEFTARROW, 1, 0, 0},
          {K_RIGHTARROW, 1, 1, 0},
          {K_RIGHTARROW, 1, 2, 0},
          {K_RIGHTARROW, 1, 3, 0},
          {K_RIGHTARROW, 1, 3, 0}}},
        {"reset puts the choice back to what is in use",
         3,
         {{K_DOWNARROW, 1, 1, 0}, {K_RIGHTARROW, 1, 2, 0}, {K_DOWNARROW, 3, 2, 0}, {K_ENTER, 0, 1, 0}}},
        {"without a screen the toggle cannot run: the flipped choice stays to be applied",
         3,
         {{K_RIGHTARROW, 0, 1, 1}, {K_UPARROW, 4, 1, 1}, {K_LEFTARROW, 4, 1, 1}}},
        {"other keys, and ENTER on the first two rows, do nothing",
         3,
         {{K_DOWNARROW, 1, 1, 0}, {K_ENTER, 1, 1, 0}, {'x', 1, 1, 0}, {K_UPARROW, 0, 1, 0}, {K_ENTER, 0, 1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModeLists(c.fullscreen);
        Draw();
        support::PrintCapture out;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            VID_MenuKey(s.key);
            EXPECT_EQ(vid_cursor, s.cursor);
            EXPECT_EQ(vid_menunum, s.menunum);
            EXPECT_EQ(vid_menu_fs, s.fs);
        }
        EXPECT_EQ(out.text(), "");  // nothing was applied
        EXPECT_EQ(vid_modenum, 1);
    }

    // APPLY CHANGES with the choice unchanged only moves the cursor.
    ModeLists(3);
    Draw();
    vid_cursor = 4;
    {
        support::PrintCapture out;
        VID_MenuKey(K_ENTER);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(vid_cursor, 0);
    EXPECT_EQ(vid_modenum, 1);

    // ESCAPE goes back to the options page, applying nothing.
    ModeLists(3);
    Draw();
    VID_MenuKey(K_DOWNARROW);
    VID_MenuKey(K_RIGHTARROW);
    key_dest = KD_GAME;
    m_state = 9;
    VID_MenuKey(K_ESCAPE);
    EXPECT_EQ(vid_cursor, 0);
    EXPECT_EQ(key_dest, KD_MENU);
    EXPECT_EQ(m_state, 8);
    EXPECT_EQ(vid_modenum, 1);
    EXPECT_EQ(vid_menunum, 2);  // the choice is kept for the next opening
    key_dest = KD_GAME;
    m_state = 0;
}

// Over SDL's dummy driver: the page's hooks, a toggle that fails, and apply.
TEST_F(Video, VideoPageAppliesTheChoice)
{
    Init();
    EXPECT_EQ(vid_menudrawfn, &VID_MenuDraw);
    EXPECT_EQ(vid_menukeyfn, &VID_MenuKey);
    Cvar_UnlockAll();  // as at the end of start-up
    ASSERT_GT(num_fmodes, 1);
    const int start = vid_modenum;
    vid_menu_firsttime = 0;
    vid_menunum = start;
    vid_menu_fs = 0;
    vid_cursor = 0;

    // The dummy driver cannot toggle: the choice stays flipped, to be applied.
    support::PrintCapture out;
    VID_MenuKey(K_RIGHTARROW);
    EXPECT_EQ(out.text(), "SDL_WM_ToggleFullScreen failed\n");
    EXPECT_EQ(vid_menu_fs, 1);
    EXPECT_EQ(modestate, 0);

    // A larger mode, then apply.
    VID_MenuKey(K_DOWNARROW);
    VID_MenuKey(K_RIGHTARROW);
    VID_MenuKey(K_DOWNARROW);
    VID_MenuKey(K_DOWNARROW);
    ASSERT_EQ(vid_cursor, 4);
    out.clear();
    VID_MenuKey(K_ENTER);
    EXPECT_EQ(out.text().rfind("Re-initializing video:\n", 0), 0u) << out.text();
    EXPECT_EQ(vid_cursor, 0);
    EXPECT_EQ(vid_modenum, start + 1);
    EXPECT_EQ(vid_mode.integer, start + 1);
    EXPECT_EQ(static_cast<int>(vid.width), modelist[start + 1].width);
    EXPECT_EQ(modestate, 2);  // the new mode was set fullscreen
    EXPECT_EQ(vid_config_fscr.integer, 1);
    VID_MenuPrepare();
    EXPECT_EQ(need_apply, 0);  // the choice is what is in use now
    EXPECT_EQ(want_fstoggle, 0);
}

} // namespace
} // namespace video_test

#ifdef IRONWAKE_HAVE_X11
#include "own_xvfb.h"

namespace video_test {
namespace {

// On a real X display the toggle works: the screen changes at once, the
// choice follows it and there is nothing to apply.
TEST_F(Video, VideoPageTogglesAWorkingScreenAtOnce)
{
    xvfb_test::OwnXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh adds it)";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    driver = "x11";
    Args({"-window"});
    Init();
    Cvar_UnlockAll();
    ASSERT_EQ(modestate, 0);
    vid_menu_firsttime = 1;
    VID_MenuPrepare();
    ASSERT_EQ(vid_cursor, 0);
    VID_MenuKey(K_RIGHTARROW);
    if (!fs_toggle_works)
        GTEST_SKIP() << "this X server refuses the fullscreen toggle";
    EXPECT_EQ(modestate, 2);
    EXPECT_EQ(vid_menu_fs, 1);
    VID_MenuPrepare();
    EXPECT_EQ(want_fstoggle, 0);
    EXPECT_EQ(need_apply, 0);
    VID_MenuKey(K_LEFTARROW);
    EXPECT_EQ(modestate, 0);
    EXPECT_EQ(vid_menu_fs, 0);
    VID_Shutdown();
    unsetenv("DISPLAY");
}

} // namespace
} // namespace video_test
#endif
