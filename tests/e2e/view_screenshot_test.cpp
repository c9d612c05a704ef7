// The real program's frame against the renderer in memory, under an Xvfb of
// the test's own: the sample game starts straight into its one-room level,
// the window shows the view from the spawn spot, the console comes down over
// it with its key and goes up again, and "screenshot" writes the frame. The
// view in the window and in the PCX must be, pixel for pixel, the frame this
// process renders from the same eye in the same map. Skipped where Xvfb is
// not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kit/pic.h"
#include "kit/sample.h"
#include "render/render_fixture.h"
#include "support/support.h"

// Xlib's macros would clash with the test framework's names: its headers come last.
#ifdef IRONWAKE_HAVE_X11
#include "platform/xvfb_game.h"

#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using xvfb_test::Capture;

const std::vector<uint8_t>& SampleFile(const std::string& name)
{
    static const std::vector<kit::SampleFile> files = kit::sample_files();
    for (const kit::SampleFile& f : files)
        if (f.name == name)
            return f.data;
    static const std::vector<uint8_t> none;
    return none;
}

// The console font's glyph `num` drawn at (x, y) over a picture, as the
// screen's character drawer does (index 0 is no ink).
void DrawGlyph(kit::Image8& image, int x, int y, int num)
{
    const std::vector<uint8_t>& font = SampleFile("gfx/menu/conchars.lmp");
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++) {
            const uint8_t ink = font[static_cast<size_t>((num >> 5) * 2048 + (num & 31) * 8 + row * 256 + col)];
            if (ink)
                image.at(x + col, y + row) = ink;
        }
}

// A picture file of the sample (width, height, pixels) drawn at (x, y) with
// index 255 transparent.
void DrawTransPic(kit::Image8& image, int x, int y, const std::string& name)
{
    const std::vector<uint8_t>& pic = SampleFile(name);
    ASSERT_GE(pic.size(), 8u) << name;
    const int w = pic[0] | pic[1] << 8, h = pic[4] | pic[5] << 8;
    ASSERT_EQ(pic.size(), 8u + static_cast<size_t>(w * h)) << name;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            if (const uint8_t p = pic[8 + static_cast<size_t>(row * w + col)]; p != 255)
                image.at(x + col, y + row) = p;
}

struct Rect {
    int x0, y0, x1, y1;
};

// Where the window's colours differ from the picture's shown through the
// sample palette: the count and the first place.
struct Difference {
    int count = 0, x = -1, y = -1;
};

Difference WindowAgainst(const Capture& c, const kit::Image8& want, const Rect& r)
{
    const std::vector<uint8_t> palette = kit::sample_palette();
    Difference d;
    if (!c.ok || c.image.width != want.width || c.image.height != want.height) {
        d.count = (r.x1 - r.x0) * (r.y1 - r.y0);
        return d;
    }
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++) {
            const uint8_t* got = c.Colour(x, y);
            const uint8_t* rgb = &palette[want.at(x, y) * 3u];
            if (got[0] != rgb[0] || got[1] != rgb[1] || got[2] != rgb[2]) {
                if (d.count++ == 0) {
                    d.x = x;
                    d.y = y;
                }
            }
        }
    return d;
}

std::string Describe(const Difference& d)
{
    return std::to_string(d.count) + " pixels differ, the first at " + std::to_string(d.x) + "," +
           std::to_string(d.y);
}

class ViewScreenshot : public render_test::Renderer {
protected:
    // Polls the window until the check holds or the time runs out; the last
    // capture is kept for the report.
    bool WindowShows(const std::function<bool(const Capture&)>& check, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            last_ = xvfb_test::Grab(d_, w_);
            if (last_.ok && last_.image.width == width_ && last_.image.height == height_ && check(last_))
                return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Holds the key down until the window shows what it should: a frame of a
    // loaded machine may be longer than a short press, and each button acts on
    // its edge only, so holding it does no more.
    bool HoldUntil(KeySym key, const std::function<bool(const Capture&)>& check)
    {
        xvfb_test::SendKey(d_, w_, key, true);
        const bool shown = WindowShows(check, 30s);
        xvfb_test::SendKey(d_, w_, key, false);
        return shown;
    }
    // The last capture and the picture it should have shown, to look at.
    void SaveLast(const std::string& name, const kit::Image8& want) const
    {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = std::string(tmp ? tmp : "/tmp") + "/ironwake-view-" + name;
        kit::write_png(base + "-want.png", want, kit::sample_palette());
        if (last_.ok)
            kit::write_png(base + ".png", last_.image, last_.palette);
    }

    Display* d_ = nullptr;
    Window w_ = 0;
    int width_ = 640, height_ = 480;
    Capture last_;
};

TEST_F(ViewScreenshot, WindowAndScreenshotShowTheRenderOfTheSameView)
{
    // The program's frame: 640 x 480, the status bar's 46 rows under a view
    // of "viewsize" 100 and "fov" 90.
    Cvar_Set("viewsize", "100");
    Screen(width_, height_, 46);
    const vrect_t view = r_refdef.vrect;
    ASSERT_EQ(view.height, 434);
    const Rect whole_view{view.x, view.y, view.x + view.width, view.y + view.height};

    // The level's player falls from one unit over the spawn spot (0, 0, 24)
    // to the floor at 0, facing east: its box of 24 below the origin comes to
    // rest 1/32 above the floor, and on the wire (in eighths) the origin is
    // 24. The client's eye is the view height (22) above it and 1/32 off
    // every plane; standing still it has no bob, roll or drift. Style 0 is
    // the level's only light style, at "m"; the room has no sky, liquid,
    // animated texture or other entity, so nothing in the view changes with
    // time and the comparison is exact.
    const std::vector<uint8_t>& room = SampleFile("maps/room.bsp");
    ASSERT_FALSE(room.empty());
    Put("maps/room.bsp", room);
    cl.worldmodel = Mod_ForName("maps/room.bsp", 1);
    R_NewMap();
    cl_lightstyle[0].length = 1;
    std::strcpy(cl_lightstyle[0].map, "m");
    Eye(1.0f / 32, 1.0f / 32, 24 + 22 + 1.0f / 32);
    RenderFrame();
    kit::Image8 want = mem->Frame();
    // "crosshair 1" of the sample's settings: the font's '+' at the view's
    // centre; the status bar's three bumps stand over the view's last rows.
    DrawGlyph(want, view.x + view.width / 2 - 4, view.y + view.height / 2 - 4, '+');
    const int bar_x = (width_ - 320) / 2, bar_y = height_ - 46;
    DrawTransPic(want, bar_x, bar_y - 23, "gfx/topbumpl.lmp");
    DrawTransPic(want, bar_x + 138, bar_y - 8, "gfx/topbumpm.lmp");
    DrawTransPic(want, bar_x + 269, bar_y - 23, "gfx/topbumpr.lmp");

    xvfb_test::OwnXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh adds it): the screenshot test is skipped";

    support::TempUserDir game_dir;
    kit::write_sample(game_dir.path());
    const std::string out = game_dir.file("out.txt");
    // Enter (the 'f' key's button in play) takes the screenshot.
    xvfb_test::Process game;
    game.pid = xvfb_test::StartProgram(xvfb.display(), game_dir.path(), out,
                                       {"-window", "-width", "640", "-height", "480", "-noudp", "+bind", "ENTER",
                                        "screenshot", "+map", "room"});

    d_ = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d_, nullptr);
    // A key release sent while the window goes away is no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    w_ = xvfb_test::FindWindow(d_, "Vardo II", 30s);
    ASSERT_NE(w_, 0u) << "no window\n" << support::ReadFile(out);

    // Once the level is in and the start-up's console and prints are gone.
    auto view_shows = [&](const Capture& c) { return WindowAgainst(c, want, whole_view).count == 0; };
    if (!WindowShows(view_shows, 60s)) {
        SaveLast("level", want);
        FAIL() << "the window never showed the view: " << Describe(WindowAgainst(last_, want, whole_view)) << "\n"
               << support::ReadFile(out);
    }

    // The console's key (the button of '`') brings it half down over the view:
    // the rows below it still show the view, and its last 16 rows the lower
    // edge of the console picture with the edit line's prompt and the version
    // text (the cursor after the prompt blinks and is left out).
    const int lines = height_ / 2;
    kit::Image8 console = want;
    const std::vector<uint8_t>& conback = SampleFile("gfx/menu/conback.lmp");
    ASSERT_EQ(conback.size(), 8u + 320 * 200);
    for (int y = 0; y < lines; y++)
        for (int x = 0; x < width_; x++)
            console.at(x, y) = conback[8 + static_cast<size_t>((y + height_ - lines) * 200 / height_) * 320 +
                                       static_cast<size_t>(x * 320 / width_)];
    const std::string version = "Vardo2 1.19 (Linux)";
    const int version_x = width_ - 8 * static_cast<int>(version.size()) - 11;
    for (size_t i = 0; i < version.size(); i++)
        DrawGlyph(console, version_x + 8 * static_cast<int>(i), lines - 14,
                  static_cast<unsigned char>(version[i]) + 256);
    DrawGlyph(console, 8, lines - 16, ']');
    const Rect below{view.x, lines, view.x + view.width, view.y + view.height};
    const Rect prompt{0, lines - 16, 16, lines};
    const Rect rest{24, lines - 16, width_, lines};
    auto console_shows = [&](const Capture& c) {
        for (const Rect& r : {below, prompt, rest})
            if (WindowAgainst(c, console, r).count)
                return false;
        return true;
    };
    if (!HoldUntil(XK_grave, console_shows)) {
        SaveLast("console", console);
        FAIL() << "the console did not show: below it " << Describe(WindowAgainst(last_, console, below))
               << "; the prompt " << Describe(WindowAgainst(last_, console, prompt)) << "; the rest of its last rows "
               << Describe(WindowAgainst(last_, console, rest)) << "\n"
               << support::ReadFile(out);
    }

    // Escape (the 'q' key's button in the console) takes it up again.
    if (!HoldUntil(XK_q, view_shows)) {
        SaveLast("console-up", want);
        FAIL() << "the console did not go up: " << Describe(WindowAgainst(last_, want, whole_view));
    }
    const Capture before = last_;

    ASSERT_FALSE(std::filesystem::exists(game_dir.file("rira1/shots/vardo00.pcx")));
    xvfb_test::SendKey(d_, w_, XK_f, true);
    const bool wrote = xvfb_test::FileHas(out, "Wrote shots/vardo00.pcx", 30s);
    xvfb_test::SendKey(d_, w_, XK_f, false);
    ASSERT_TRUE(wrote) << support::ReadFile(out);
    const std::string bytes = support::ReadFile(game_dir.file("rira1/shots/vardo00.pcx"));
    const kit::Pcx pcx = kit::read_pcx(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(pcx.width, width_);
    ASSERT_EQ(pcx.height, height_);
    EXPECT_EQ(pcx.palette, kit::sample_palette());
    kit::Image8 shot(width_, height_);
    shot.pixels = pcx.pixels;
    Difference in_view;
    for (int y = whole_view.y0; y < whole_view.y1; y++)
        for (int x = whole_view.x0; x < whole_view.x1; x++)
            if (shot.at(x, y) != want.at(x, y) && in_view.count++ == 0) {
                in_view.x = x;
                in_view.y = y;
            }
    EXPECT_EQ(in_view.count, 0) << "the screenshot's view differs from the render: " << Describe(in_view);
    // The whole frame (the status bar too) is the one the window showed.
    EXPECT_EQ(WindowAgainst(before, shot, Rect{0, 0, width_, height_}).count, 0);

    // Closing the window ends the program the orderly way.
    xvfb_test::CloseWindow(d_, w_);
    EXPECT_EQ(game.Wait(30s), 0) << support::ReadFile(out);
    XCloseDisplay(d_);
}

}  // namespace
#endif  // IRONWAKE_HAVE_X11
