// The video layer under SDL's dummy driver: mode lists, mode choice, the
// memory rule, the "video" block, buffer lock, updates, palette, plaque rows,
// restart and the listing commands.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/cfgfile.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/render_kit.h"
#include "platform/vid_menu.h"
#include "video_fixture.h"

namespace video_test {
namespace {

// Joins the sizes as "320x240,400x300", so a whole mode list, order and count included, is
// compared as one string. An empty list gives "".
std::string Names(const vmode_t* list, int count)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += std::string(i ? "," : "") + std::to_string(list[i].width) + "x" + std::to_string(list[i].height);
    return s;
}

// One answer from SDL with the memory block it is met with, and everything VID_BuildModeLists must
// leave behind: both lists, which of them modelist points to, the default's index, the largest
// size and the printed text.
struct ListCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes;  // SDL's fullscreen answer
    int answer;                              // 0: the sizes, 1: NULL, 2: -1
    int memsize_mb;
    const char* windowed;
    const char* fullscreen;
    bool uses_fullscreen;
    int default_mode;
    int maxw, maxh;
    const char* message;
};

// Feeds made-up SDL answers straight to VID_BuildModeLists, without Init, so sizes that the dummy
// driver would not report can be tried too.
TEST_F(Video, ModeListsFromSdlsAnswer)
{
    // In "sizes in any order" 640x480 is given twice but listed once, 300x300 and 320x200 are
    // dropped as too small, and the rest are sorted by width, then height. The windowed list is
    // cut at the largest fullscreen size kept, 800x600 there, or at 640x480 when none is kept.
    // With -1 the fullscreen list equals the windowed one, modelist stays on the windowed list and
    // the limits become 1280 x 1024.
    const ListCase cases[] = {
        {"no fullscreen sizes", {}, 1, 32, "320x240,400x300,512x384,640x480", "", false, 0, 640, 480,
         "No fullscreen video modes available\n"},
        {"sizes in any order", {{640, 480}, {320, 400}, {800, 600}, {640, 480}, {320, 240}, {300, 300}, {320, 200}}, 0,
         32, "320x240,400x300,512x384,640x480,800x600", "320x240,320x400,640x480,800x600", true, 0, 800, 600, ""},
        {"default is the 320x240 entry", {{512, 384}, {320, 240}}, 0, 32, "320x240,400x300,512x384",
         "320x240,512x384", true, 0, 512, 384, ""},
        {"memory rule", {{320, 240}, {1024, 768}, {800, 600}}, 0, 17, "320x240,400x300,512x384,640x480,800x600",
         "320x240,800x600", true, 0, 800, 600, ""},
        {"beyond the renderer's tables", {{1920, 1080}, {1280, 1024}, {640, 480}}, 0, 64,
         "320x240,400x300,512x384,640x480,800x600,1024x768", "640x480,1280x1024", true, 0, 1280, 1024, ""},
        {"nothing usable", {{200, 150}, {4096, 4096}}, 0, 32, "320x240,400x300,512x384,640x480", "", false, 0, 640,
         480, "No fullscreen video modes available\n"},
        {"any size", {}, 2, 32, "320x240,400x300,512x384,640x480,800x600,1024x768",
         "320x240,400x300,512x384,640x480,800x600,1024x768", false, 0, 1280, 1024,
         "Unexpectedly received -1 from SDL_ListModes\n"},
        {"windowed list ends at the first size too big", {}, 2, 15, "320x240,400x300", "320x240,400x300", false, 0, 1280, 1024,
         "Unexpectedly received -1 from SDL_ListModes\n"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The block size has to be in place before the lists are built, because it decides which
        // sizes are kept: with 17 MB 1024x768 is left out and 800x600 stays.
        Args({}, c.memsize_mb << 20);
        std::vector<SDL_Rect> rects;
        for (auto [w, h] : c.sizes)
            rects.push_back({0, 0, static_cast<Uint16>(w), static_cast<Uint16>(h)});
        // The pointers are taken only once rects is complete: a push_back may move its elements
        // and leave earlier pointers dangling.
        std::vector<SDL_Rect*> list;
        for (SDL_Rect& r : rects)
            list.push_back(&r);
        list.push_back(nullptr);
        // The three kinds of answer SDL_ListModes can give: a null-terminated array of pointers,
        // NULL for no mode at all, and the pointer value -1 for any size.
        SDL_Rect** answer = c.answer == 0 ? list.data() : c.answer == 1 ? nullptr : reinterpret_cast<SDL_Rect**>(-1);
        support::PrintCapture out;
        VID_BuildModeLists(answer);
        EXPECT_EQ(out.text(), c.message);
        EXPECT_EQ(Names(wmodelist, num_wmodes), c.windowed);
        EXPECT_EQ(Names(fmodelist, num_fmodes), c.fullscreen);
        // modelist and nummodes have to switch together; a count taken from the other list would
        // let a mode number run past the end.
        EXPECT_EQ(modelist == fmodelist, c.uses_fullscreen);
        EXPECT_EQ(*nummodes, c.uses_fullscreen ? num_fmodes : num_wmodes);
        EXPECT_EQ(vid_default, c.default_mode);
        EXPECT_EQ(vid_maxwidth, c.maxw);
        EXPECT_EQ(vid_maxheight, c.maxh);
    }
    EXPECT_STREQ(wmodelist[0].modedesc, "320 x 240");
    EXPECT_EQ(wmodelist[0].bpp, 8);
}

// A command line and the mode Init must end up in. The width and height are those of the mode set,
// which differ from the arguments when these are ignored.
struct ChoiceCase {
    std::vector<const char*> args;
    int mode;
    int width, height;
    const char* user_name;  // the appended user mode's name, or nullptr
    bool ignored;
};

// Under the dummy driver any size can go fullscreen (SDL answers -1), so the
// limits are 1280 x 1024.
TEST_F(Video, ModeChoiceFromTheCommandLine)
{
    // A lone width gets a 4:3 height, 600 giving 450, while a lone height or a width without a
    // value changes nothing and prints no complaint. A size outside the list is appended as mode
    // 6, after the six standard ones. "-force" lifts the minimum height, so 320 x 200 passes, but
    // neither the minimum width of 320 nor the upper limits. The expected names stop at 12
    // characters, which is all that modedesc keeps.
    const ChoiceCase cases[] = {
        {{}, 0, 320, 240, nullptr, false},
        {{"-width", "512"}, 2, 512, 384, nullptr, false},
        {{"-height", "300"}, 0, 320, 240, nullptr, false},
        {{"-width"}, 0, 320, 240, nullptr, false},
        {{"-width", "600"}, 6, 600, 450, "600 x 450 (u", false},
        {{"-width", "1100", "-height", "1000"}, 6, 1100, 1000, "1100 x 1000 ", false},
        {{"-width", "1300", "-height", "1000"}, 0, 320, 240, nullptr, true},
        {{"-width", "320", "-height", "200"}, 0, 320, 240, nullptr, true},
        {{"-width", "320", "-height", "200", "-force"}, 6, 320, 200, "320 x 200 (u", false},
        {{"-width", "2000", "-height", "1500", "-force"}, 0, 320, 240, nullptr, true},
        {{"-width", "300", "-height", "200", "-force"}, 0, 320, 240, nullptr, true},
    };
    for (const ChoiceCase& c : cases) {
        std::string trace;
        for (const char* a : c.args)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        // Each pass runs Init again, so it gets registries and memory of its own. They must
        // outlive the VID_Shutdown at the end of the pass.
        support::ScopedCommands fresh{48 << 20};
        std::vector<std::string> argv(c.args.begin(), c.args.end());
        // Args() takes a braced list and cannot be given this vector, so its steps are repeated
        // here. Without the reset, make_unique would install the new parameters before the
        // assignment destroyed the old set, whose restoring would then undo them.
        args.reset();
        args = std::make_unique<support::ScopedArgs>(argv);
        host_parms->memsize = 32 << 20;
        support::PrintCapture out;
        Init();
        EXPECT_EQ(vid_mode.integer, c.mode);
        EXPECT_EQ(vid_modenum, c.mode);
        EXPECT_EQ(vid.width, static_cast<unsigned>(c.width));
        EXPECT_EQ(vid.height, static_cast<unsigned>(c.height));
        EXPECT_EQ(vid_config_swx.integer, c.width);
        EXPECT_EQ(vid_config_swy.integer, c.height);
        EXPECT_EQ(*nummodes, c.user_name ? 7 : 6);
        if (c.user_name) {
            EXPECT_STREQ(modelist[6].modedesc, c.user_name);
        }
        EXPECT_EQ(out.text().find("ignoring invalid -width and/or -height arguments\n") != std::string::npos,
                  c.ignored);
        EXPECT_NE(out.text().find("Video Mode: " + std::to_string(c.width) + "x" + std::to_string(c.height) + "x8\n"),
                  std::string::npos);
        VID_Shutdown();
    }
}

TEST_F(Video, FullscreenOptions)
{
    {
        // With both "-f" and "-w" given, fullscreen wins. In modestate 2 stands for fullscreen and
        // 0 for windowed.
        support::ScopedCommands fresh{48 << 20};
        Args({"-f", "-w"});
        Init();
        EXPECT_EQ(vid_config_fscr.integer, 1);
        EXPECT_EQ(modestate, 2);
        VID_Shutdown();
    }
    {
        support::ScopedCommands fresh{48 << 20};
        Args({"-window"});
        Init();
        EXPECT_EQ(vid_config_fscr.integer, 0);
        EXPECT_EQ(modestate, 0);
        VID_Shutdown();
    }
    support::ScopedCommands fresh{48 << 20};
    // Stands in for SDL_ListModes and reports no fullscreen mode, which turns the request for
    // fullscreen into a fatal error. TearDown puts the real function back.
    vid_listmodes = [] { return static_cast<SDL_Rect**>(nullptr); };
    Args({"-fullscreen"});
    support::PrintCapture quiet;
    EXPECT_EQ(FatalText([this] { Init(); }), "No fullscreen modes available at this color depth");
}

TEST_F(Video, InitFillsTheFrameBufferAndTheVideoBlock)
{
    support::PrintCapture out;
    // Taken before Init, so that the difference below covers what the video layer allocates at the
    // high end.
    const int high = Hunk_HighMark();
    Init();
    SDL_Surface* s = SDL_GetVideoSurface();
    ASSERT_NE(s, nullptr);
    // There is no separate back buffer: drawing goes straight into the surface's pixels, and
    // rowbytes has to be the surface's pitch, which may be larger than the width.
    EXPECT_EQ(vid.buffer, s->pixels);
    EXPECT_EQ(vid.direct, s->pixels);
    EXPECT_EQ(vid.rowbytes, s->pitch);
    EXPECT_EQ(vid.conwidth, 320u);
    EXPECT_EQ(vid.numpages, 1);
    EXPECT_FLOAT_EQ(vid.aspect, 1.0f);
    EXPECT_EQ(vid.maxwarpwidth, 320);
    EXPECT_EQ(vid.maxwarpheight, 200);
    EXPECT_EQ(vid.colormap, colormap.data());
    EXPECT_EQ(vid.recalc_refdef, 1);
    EXPECT_TRUE(vid_initialized);
    // The z buffer, then the surface cache, in one block at the high end.
    EXPECT_GE(Hunk_HighMark() - high, 320 * 240 * 2 + 824832);
    // The z buffer takes two bytes a pixel, 153600 here, and the cache starts right behind it.
    EXPECT_EQ(vid_surfcache, reinterpret_cast<uint8_t*>(d_pzbuffer) + 320 * 240 * 2);
    // 230400 + 594432 = 824832 bytes, which the message shows as 805k after dividing by 1024 and
    // dropping the fraction.
    EXPECT_EQ(vid_surfcachesize, 320 * 240 * 3 + 0x91200);
    EXPECT_NE(out.text().find("805k surface cache\n"), std::string::npos);
    EXPECT_EQ(std::memcmp(vid_curpal, palette.data(), 768), 0);
    const SDL_Color c = s->format->palette->colors[17];
    EXPECT_EQ(c.r, palette[17 * 3]);
    EXPECT_EQ(c.g, palette[17 * 3 + 1]);
    EXPECT_EQ(c.b, palette[17 * 3 + 2]);
    // Locked until start-up ends.
    EXPECT_TRUE(vid_config_swx.flags & CVAR_LOCKED);
    EXPECT_EQ(vid_menudrawfn, &VID_MenuDraw);
}

TEST_F(Video, UserModeThatDoesNotFitFallsBackToTheDefault)
{
    // The same size is accepted with a 32 MB block in the command line test. With 19 MB it still
    // gets its place as mode 6, and the lack of memory shows only when the mode is set.
    Args({"-width", "1100", "-height", "1000"}, 19 << 20);
    support::PrintCapture out;
    Init();
    EXPECT_NE(out.text().find("Not enough memory for video mode\nCouldn't set video mode 6\nTrying the default mode\n"),
              std::string::npos)
        << out.text();
    EXPECT_EQ(vid_modenum, 0);
    EXPECT_EQ(vid_mode.integer, 0);
    EXPECT_EQ(vid.width, 320u);
}

TEST_F(Video, LockNestsAndAnUnbalancedUnlockIsFatal)
{
    Init();
    SDL_Surface* s = SDL_GetVideoSurface();
    VID_LockBuffer();
    VID_LockBuffer();
    // The layer counts both locks, but SDL's own count stays at 1: only the outermost pair reaches
    // the surface, which must stay locked until the last unlock.
    EXPECT_EQ(lockcount, 2);
    EXPECT_EQ(s->locked, 1u);
    EXPECT_EQ(d_viewbuffer, vid.buffer);
    // The renderer steps from row to row by screenwidth, so it holds the pitch in bytes and not
    // the visible width.
    EXPECT_EQ(screenwidth, static_cast<int>(vid.rowbytes));
    VID_UnlockBuffer();
    EXPECT_EQ(s->locked, 1u);
    VID_UnlockBuffer();
    EXPECT_EQ(s->locked, 0u);
    EXPECT_EQ(FatalText([] { VID_UnlockBuffer(); }), "Unbalanced unlock");
}

TEST_F(Video, UpdatesPushClippedRectanglesAndTheWholeScreenAfterAPaletteChange)
{
    Init();
    // The rectangles are linked from inside through across and empty to outside, and are declared
    // backwards because each needs the address of the next.
    vrect_t outside{400, 0, 10, 10, nullptr};
    vrect_t empty{5, 5, 0, 3, &outside};
    vrect_t across{300, 230, 40, 40, &empty};
    vrect_t inside{8, 16, 32, 24, &across};

    VID_Update(&inside);  // the mode set installed a palette
    VID_Update(&inside);
    // With no palette change pending, a null list pushes nothing, so this call adds no entry to
    // the expected pushes.
    VID_Update(nullptr);
    // Even the same palette again counts as a change: the next update pushes the whole screen in
    // place of its list, and the one after it returns to the rectangles.
    VID_ShiftPalette(palette.data());
    VID_Update(&inside);
    VID_Update(&inside);
    // across is cut at the right and bottom edges: 320 - 300 = 20 wide and 240 - 230 = 10 high.
    // The zero-width rectangle and the one starting at x = 400 are skipped.
    const std::vector<Pushed> want = {{0, 0, 320, 240}, {8, 16, 32, 24}, {300, 230, 20, 10},
                                      {0, 0, 320, 240}, {8, 16, 32, 24}, {300, 230, 20, 10}};
    EXPECT_EQ(g_pushed, want);
}

TEST_F(Video, PaletteChangeReachesTheSurface)
{
    Init();
    // Inverting changes every byte, since no value equals 255 minus itself, so a colour left over
    // from the old palette cannot pass the checks.
    std::vector<uint8_t> shifted(768);
    for (int i = 0; i < 768; i++)
        shifted[i] = static_cast<uint8_t>(255 - palette[i]);
    VID_ShiftPalette(shifted.data());
    EXPECT_TRUE(palette_changed);
    EXPECT_EQ(std::memcmp(vid_curpal, shifted.data(), 768), 0);
    const SDL_Color c = SDL_GetVideoSurface()->format->palette->colors[200];
    EXPECT_EQ(c.r, shifted[600]);
    EXPECT_EQ(c.b, shifted[602]);
}

TEST_F(Video, LoadingPlaquePushesRowsZeroTo111)
{
    Init();
    // Uses up the palette change pending since the mode set; otherwise a full-screen push could
    // hide which rows the plaque itself sends.
    VID_Update(nullptr);
    g_pushed.clear();
    // The whole block is compared afterwards, so anything the plaque changes in vid for its own
    // drawing has to be put back.
    const vid_t before = vid;
    D_ShowLoadingSize();
    EXPECT_EQ(g_pushed, (std::vector<Pushed>{{0, 0, 320, 112}}));
    EXPECT_EQ(lockcount, 0);
    EXPECT_EQ(std::memcmp(&vid, &before, sizeof(vid)), 0);
    Cvar_Set("vid_showload", "0");
    D_ShowLoadingSize();
    // The count is still 1 from the first call: with vid_showload at 0 nothing is pushed.
    EXPECT_EQ(g_pushed.size(), 1u);
}

TEST_F(Video, RestartSetsTheChosenModeAndRefusesABadNumber)
{
    support::PrintCapture out;
    Init();
    Cvar_UnlockAll();  // as at the end of start-up
    // Cleared so that the 1 expected at the end can only come from the restart.
    vid.recalc_refdef = 0;
    // Six modes are listed, numbered 0 to 5, so 6 is the first number out of range. The refusal
    // also sets vid_mode back to the mode in use.
    Cvar_SetValue("vid_mode", 6);
    out.clear();
    Cmd_ExecuteString("vid_restart", src_command);
    EXPECT_EQ(out.text(), "Bad video mode 6\n");
    EXPECT_EQ(vid_mode.integer, 0);

    out.clear();
    Cvar_SetValue("vid_mode", 3);
    Cmd_ExecuteString("vid_restart", src_command);
    // rfind with position 0 can match only at the start, so this checks how the text begins and
    // leaves the rest open.
    EXPECT_EQ(out.text().rfind("Re-initializing video:\n", 0), 0u) << out.text();
    EXPECT_EQ(vid_modenum, 3);
    EXPECT_EQ(vid.width, 640u);
    EXPECT_EQ(vid_config_swx.integer, 640);
    EXPECT_EQ(vid.recalc_refdef, 1);
    EXPECT_EQ(vid_surfcache, reinterpret_cast<uint8_t*>(d_pzbuffer) + 640 * 480 * 2);
    EXPECT_EQ(vid_surfcachesize, 640 * 480 * 3 + 0x91200);
}

TEST_F(Video, RestartIntoAModeThatDoesNotFitKeepsTheModeInUse)
{
    Args({"-width", "1100", "-height", "1000"}, 19 << 20);
    support::PrintCapture out;
    Init();  // the user mode was listed but could not be set
    Cvar_SetValue("vid_mode", 6);
    Cmd_ExecuteString("vid_restart", src_command);
    EXPECT_EQ(vid_modenum, 0);
    EXPECT_EQ(vid_mode.integer, 0);
    EXPECT_EQ(vid.width, 320u);
}

TEST_F(Video, ToggleThatSdlRefusesIsNeverTriedAgain)
{
    Init();
    support::PrintCapture out;
    // The dummy driver refuses the first toggle, which clears fs_toggle_works; the second call
    // then stops at that flag, and the message appears once.
    VID_ToggleFullscreen();
    VID_ToggleFullscreen();
    EXPECT_EQ(out.text(), "SDL_WM_ToggleFullScreen failed\n");
    EXPECT_EQ(fs_toggle_works, 0);
}

TEST_F(Video, ListingCommands)
{
    Init();
    support::PrintCapture out;
    Cmd_ExecuteString("vid_nummodes", src_command);
    Cmd_ExecuteString("vid_listmodes", src_command);
    // Both lists are the same because the dummy driver accepts any size. The numbers printed are
    // the ones vid_mode takes.
    EXPECT_EQ(out.text(),
              "6 video modes in current list\n"
              "Maximum allowed mode: 1280 x 1024\nWindowed modes enabled:\n"
              " 0:  320 x 240\n 1:  400 x 300\n 2:  512 x 384\n 3:  640 x 480\n 4:  800 x 600\n 5:  1024 x 768\n"
              "Fullscreen modes enumerated:\n"
              " 0:  320 x 240\n 1:  400 x 300\n 2:  512 x 384\n 3:  640 x 480\n 4:  800 x 600\n 5:  1024 x 768\n");
    out.clear();
    Cmd_ExecuteString("vid_showinfo", src_command);
    EXPECT_EQ(out.text().rfind("Video info:\nBitsPerPixel: ", 0), 0u);
}

TEST_F(Video, DirectRectanglesStayOnTheSurface)
{
    Init();
    VID_Update(nullptr);
    g_pushed.clear();
    const uint8_t bitmap[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A negative x becomes 320 - 4 - 1 = 315, so the four columns end at 318 and the last byte,
    // 12, lands in row 239.
    D_BeginDirectRect(-4, 237, bitmap, 4, 3);  // x counts from the right edge: 315
    const auto* px = static_cast<const uint8_t*>(SDL_GetVideoSurface()->pixels);
    const int pitch = SDL_GetVideoSurface()->pitch;
    EXPECT_EQ(px[237 * pitch + 315], 1);
    EXPECT_EQ(px[239 * pitch + 318], 12);
    // Only columns 318 and 319 and rows 238 and 239 are on the surface. The corner pixel is the
    // second byte of the bitmap's second row, 6.
    D_BeginDirectRect(318, 238, bitmap, 4, 3);  // partly off the surface
    EXPECT_EQ(px[239 * pitch + 319], 6);
    D_EndDirectRect(318, 238, 4, 3);
    // The push is clipped to 2 x 2 in the same way, and it is the only one: D_BeginDirectRect
    // writes pixels without pushing them.
    EXPECT_EQ(g_pushed, (std::vector<Pushed>{{318, 238, 2, 2}}));
}

} // namespace
} // namespace video_test

namespace video_test {
namespace {

// The three video variables come from "config.cfg" before the command line
// has its say.
TEST_F(Video, SizeAndFullscreenFromTheConfigurationFile)
{
    support::TempUserDir dir;
    std::filesystem::create_directories(dir.file("rira1"));
    // vid_mode is 5 here on purpose of contrast with the size: 640 x 480 is mode 3, and the size
    // decides.
    std::ofstream(dir.file("rira1/config.cfg")) << "vid_config_swx \"640\"\nvid_config_swy \"480\"\nvid_config_fscr \"1\"\nvid_mode \"5\"\n";
    Args({"-noriftways", "-window"});
    FS_Init();
    // The file has to be open before Init and stay open through it, as Init reads the size and
    // fullscreen variables from it; 0 means it was opened.
    ASSERT_EQ(CFG_OpenConfig("config.cfg"), 0);
    Init();
    CFG_CloseConfig();
    kit::release_file_system();
    EXPECT_EQ(vid.width, 640u);
    EXPECT_EQ(vid.height, 480u);
    EXPECT_EQ(vid_modenum, 3);
    EXPECT_EQ(vid_config_fscr.integer, 0);  // "-window" has the last word
}

} // namespace
} // namespace video_test
