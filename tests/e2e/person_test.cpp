// A person's first game, under an Xvfb of the test's own: the real program
// starts on the sample game as `make run` builds it, in a window on the
// intro demo's loop; the menus are walked with keys sent to it (Escape over
// the demo brings the main page, then single player, new game, class,
// difficulty), the level loads, the player walks, saves into the first slot
// and quits through the quit page. The window is captured at each step and compared with approved
// pictures in tests/e2e/approved (IRONWAKE_UPDATE_SNAPSHOTS rewrites them).
// Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/png_read.h"
#include "kit/render_kit.h"
#include "kit/sample.h"
#include "support/support.h"

// Xlib's macros would clash with the test framework's names: its headers come last.
#ifdef IRONWAKE_HAVE_X11
#include "platform/xvfb_game.h"

#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using xvfb_test::Capture;
using xvfb_test::FindWindow;
using xvfb_test::Grab;
using xvfb_test::Process;
using xvfb_test::SendKey;

// A part of the window that a step compares (all of it by default).
struct Area {
    int x0 = 0, y0 = 0, x1 = 1 << 20, y1 = 1 << 20;
};

// The share of pixels (0..1) of the areas whose colour differs from the
// approved picture.
double DifferenceFromApproved(const Capture& c, const std::string& step, const std::vector<Area>& areas)
{
    const std::string path = IRONWAKE_SOURCE_DIR "/tests/e2e/approved/" + step + ".png";
    if (std::getenv("IRONWAKE_UPDATE_SNAPSHOTS")) {
        fs::create_directories(fs::path(path).parent_path());
        kit::write_png(path, c.image, c.palette);
    }
    kit::Image8 approved;
    std::vector<uint8_t> palette;
    if (!kit::read_png(path, approved, &palette) || approved.width != c.image.width ||
        approved.height != c.image.height)
        return 1;
    int differ = 0, compared = 0;
    for (const Area& area : areas)
        for (int y = std::max(0, area.y0); y < std::min(approved.height, area.y1); y++)
            for (int x = std::max(0, area.x0); x < std::min(approved.width, area.x1); x++) {
                compared++;
                const uint8_t* want = &palette[approved.at(x, y) * 3u];
                const uint8_t* got = &c.palette[c.image.at(x, y) * 3u];
                differ += want[0] != got[0] || want[1] != got[1] || want[2] != got[2];
            }
    // A copy of the picture to look at when it differs.
    const char* tmp = std::getenv("TMPDIR");
    kit::write_png(std::string(tmp ? tmp : "/tmp") + "/ironwake-person-" + step + ".png", c.image, c.palette);
    return compared ? static_cast<double>(differ) / compared : 1;
}

// Parts of the 640 x 480 window that stand still while the demo plays.
constexpr Area kPlaque{170, 0, 202, 158}, kTitle{224, 0, 416, 26};
constexpr Area kClassFrame{402, 54, 466, 116}, kClassPortrait{412, 118, 466, 146};
const std::vector<Area> kMenuBoxes = {kPlaque, kTitle};
// The status bar's two panels (the health chain under them slides).
constexpr Area kStatusBar{160, 434, 480, 470};

class Person : public ::testing::Test {
protected:
    void Press(KeySym key) { xvfb_test::Press(d_, w_, key); }
    bool OutputHas(const std::string& text, std::chrono::milliseconds limit)
    {
        return xvfb_test::FileHas(out_, text, limit);
    }
    // The picture of a step against its approved one, allowing a share of
    // pixels to differ (an animated cursor, a flickering light).
    void Step(const std::string& name, double allowed, const std::vector<Area>& areas = {Area{}})
    {
        std::this_thread::sleep_for(300ms);
        const Capture c = Grab(d_, w_);
        ASSERT_TRUE(c.ok) << name;
        Compare(c, name, allowed, areas);
    }
    // Waits until the areas of the window show the approved picture of the
    // step (no longer than the limit): a slow build takes a while to load.
    void AwaitApproved(const std::string& name, const std::vector<Area>& areas, std::chrono::milliseconds limit)
    {
        if (std::getenv("IRONWAKE_UPDATE_SNAPSHOTS")) {
            std::this_thread::sleep_for(2s);
            return;
        }
        Capture want;
        if (!kit::read_png(IRONWAKE_SOURCE_DIR "/tests/e2e/approved/" + name + ".png", want.image, &want.palette))
            return;
        want.palette.resize(768, 0);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && Changed(Grab(d_, w_), want, areas) != 0)
            std::this_thread::sleep_for(100ms);
    }
    // A menu page once its areas hold still: its title slides into place at
    // a pace that follows the frame rate.
    void MenuStep(const std::string& name, double allowed, const std::vector<Area>& areas)
    {
        Capture c = Grab(d_, w_);
        for (int tries = 0; tries < 40; tries++) {
            std::this_thread::sleep_for(250ms);
            Capture next = Grab(d_, w_);
            ASSERT_TRUE(next.ok) << name;
            const bool still = c.ok && Changed(c, next, areas) == 0;
            c = std::move(next);
            if (still)
                break;
        }
        Compare(c, name, allowed, areas);
    }
    // The share of the areas' pixels (0..1) that differ between two captures.
    static double Changed(const Capture& a, const Capture& b, const std::vector<Area>& areas)
    {
        if (a.image.width != b.image.width || a.image.height != b.image.height)
            return 1;
        int differ = 0, compared = 0;
        for (const Area& area : areas)
            for (int y = std::max(0, area.y0); y < std::min(a.image.height, area.y1); y++)
                for (int x = std::max(0, area.x0); x < std::min(a.image.width, area.x1); x++) {
                    compared++;
                    differ += std::memcmp(&a.palette[a.image.at(x, y) * 3u], &b.palette[b.image.at(x, y) * 3u], 3) != 0;
                }
        return compared ? static_cast<double>(differ) / compared : 1;
    }
    void Compare(const Capture& c, const std::string& name, double allowed, const std::vector<Area>& areas)
    {
        const double diff = DifferenceFromApproved(c, name, areas);
        EXPECT_LE(diff, allowed) << name << ": " << diff * 100 << "% of the pixels differ from tests/e2e/approved/"
                                 << name << ".png";
    }

    Display* d_ = nullptr;
    Window w_ = 0;
    std::string out_;
};

TEST_F(Person, WalksTheMenusIntoTheLevelSavesAndQuits)
{
    xvfb_test::OwnXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh adds it): the person-level test is skipped";

    support::TempUserDir dir;
    const std::string build = std::string("'") + IRONWAKE_MKSAMPLE + "' '" + dir.path() + "' >/dev/null";
    ASSERT_EQ(std::system(build.c_str()), 0);
    out_ = dir.file("out.txt");
    Process game;
    game.pid = xvfb_test::StartProgram(xvfb.display(), dir.path(), out_, {"-window", "-noudp"});

    d_ = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d_, nullptr);
    // The window goes away with the program at the end: a key release sent
    // after that is no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    w_ = FindWindow(d_, "Vardo II", 20s);
    ASSERT_NE(w_, 0u) << "no window";
    ASSERT_TRUE(OutputHas("Initialized =", 20s)) << support::ReadFile(out_);
    ASSERT_TRUE(OutputHas("Playing demo from intro.dem.", 20s)) << support::ReadFile(out_);
    // The intro plays once its level has loaded: the status bar shows, and
    // stands while the level's view moves on.
    AwaitApproved("intro", {kStatusBar}, 20s);
    Step("intro", 0.02, {kStatusBar});
    {
        const Capture before = Grab(d_, w_);
        std::this_thread::sleep_for(1s);
        const Capture after = Grab(d_, w_);
        EXPECT_GT(Changed(before, after, {Area{0, 0, 640, 400}}), 0.2) << "the intro's view stands still";
        EXPECT_EQ(Changed(before, after, {kStatusBar}), 0);
    }

    // The menu pages over the demo, which goes on behind a fade that changes
    // from frame to frame: their boxes only (the plaque, the title and, on
    // the class page, the class's picture; the cursor turns), once they have
    // slid into place.
    Press(XK_Escape);  // the main page
    MenuStep("main", 0.02, kMenuBoxes);
    Press(XK_Return);  // single player
    MenuStep("single", 0.02, kMenuBoxes);
    Press(XK_Return);  // new game: the classes
    MenuStep("class", 0.02, {kPlaque, kTitle, kClassFrame, kClassPortrait});
    Press(XK_Return);  // the first class: the difficulties
    MenuStep("difficulty", 0.02, kMenuBoxes);
    Press(XK_Return);
    ASSERT_TRUE(OutputHas("Loaded progs.dat", 20s)) << support::ReadFile(out_);
    std::this_thread::sleep_for(3s);  // the console has gone up
    Step("level", 0.15);

    SendKey(d_, w_, XK_Up, true);  // walk forward a while
    std::this_thread::sleep_for(700ms);
    SendKey(d_, w_, XK_Up, false);
    std::this_thread::sleep_for(300ms);

    Press(XK_Escape);  // single player, then its save page, the first slot
    Press(XK_Return);
    Press(XK_Down);
    Press(XK_Down);
    Press(XK_Return);
    Press(XK_Return);
    const auto saved_by = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(dir.file("rira1/s0/info.dat")) && std::chrono::steady_clock::now() < saved_by)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(dir.file("rira1/s0/info.dat"))) << support::ReadFile(out_);

    Press(XK_Escape);  // the main page again; up from its first row is the quit row
    Press(XK_Up);
    Press(XK_Return);
    // The page's box only: the level behind it is faded through a pattern
    // that changes from frame to frame.
    Step("quit", 0.05, {Area{164, 4, 476, 196}});
    Press(XK_Return);  // yes
    EXPECT_EQ(game.Wait(20s), 0) << support::ReadFile(out_);
    XCloseDisplay(d_);
}

}  // namespace
#endif  // IRONWAKE_HAVE_X11
