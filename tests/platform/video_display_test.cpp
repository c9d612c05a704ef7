// The video layer on a real X display: the window's pixels are read back
// through Xlib. Runs under an Xvfb server of its own (never on a desktop the
// shell may point at); skips with a message where Xvfb is not installed.
#include <cstring>

#include "video_fixture.h"

// Xlib's macros (None, Bool, Status) would clash with the test framework's
// names: its headers come last.
#ifdef IRONWAKE_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "own_xvfb.h"
#endif

#ifdef IRONWAKE_HAVE_X11
// Xlib keeps a few strings of its own until the process ends; the leak checker
// of the sanitizer build is told to let them be (nothing else is excused).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libX11.so\n";
}
#endif

namespace video_test {
namespace {

#ifdef IRONWAKE_HAVE_X11

using xvfb_test::OwnXvfb;

struct Display11 : Video {
    // One server for all the tests of the run.
    static inline std::unique_ptr<OwnXvfb> xvfb;
    static inline std::string saved_display;

    static void SetUpTestSuite()
    {
        const char* d = getenv("DISPLAY");
        saved_display = d ? d : "";
        xvfb = std::make_unique<OwnXvfb>();
        if (xvfb->display().empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", xvfb->display().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        xvfb.reset();
        if (saved_display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", saved_display.c_str(), 1);
    }

    void SetUp() override
    {
        Video::SetUp();
        if (xvfb->display().empty())
            GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh adds it): the window tests are skipped";
        driver = "x11";
        vid_pushrect = saved_push_;  // the real push to the window
        // On a 640 x 480 display SDL lists that one fullscreen size: the
        // window takes 320 x 240 as a user mode.
        Args({"-window", "-width", "320"});
        support::PrintCapture quiet;
        Init();
    }

    // The window's pixels as 0xRRGGBB.
    std::vector<uint32_t> Grab()
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        EXPECT_EQ(SDL_GetWMInfo(&info), 1);
        ::Display* dpy = XOpenDisplay(nullptr);
        EXPECT_NE(dpy, nullptr);
        std::vector<uint32_t> rgb;
        if (!dpy)
            return rgb;
        XImage* img = XGetImage(dpy, info.info.x11.window, 0, 0, vid.width, vid.height, AllPlanes, ZPixmap);
        EXPECT_NE(img, nullptr);
        if (img) {
            for (unsigned y = 0; y < vid.height; y++)
                for (unsigned x = 0; x < vid.width; x++) {
                    const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
                    rgb.push_back(static_cast<uint32_t>(((p & img->red_mask) >> 16 << 16) |
                                                        ((p & img->green_mask) >> 8 << 8) | (p & img->blue_mask)));
                }
            XDestroyImage(img);
        }
        XCloseDisplay(dpy);
        return rgb;
    }

    static uint32_t Colour(const std::vector<uint8_t>& pal, int index)
    {
        return static_cast<uint32_t>(pal[index * 3] << 16 | pal[index * 3 + 1] << 8 | pal[index * 3 + 2]);
    }

    void Fill(int x0, int y0, int w, int h, int (*value)(int x, int y))
    {
        VID_LockBuffer();
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                vid.buffer[y * vid.rowbytes + x] = static_cast<uint8_t>(value(x, y));
        VID_UnlockBuffer();
    }
};

int Pattern(int x, int y)
{
    return (x / 20 + (y / 15) * 16) & 255;
}

TEST_F(Display11, PatternPaletteChangeAndSmallRectangleShowInTheWindow)
{
    ASSERT_EQ(vid.width, 320u);
    Fill(0, 0, 320, 240, Pattern);
    vrect_t whole{0, 0, 320, 240, nullptr};
    VID_Update(&whole);
    std::vector<uint32_t> px = Grab();
    ASSERT_EQ(px.size(), 320u * 240);
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {25, 17}, {161, 120}, {319, 239}, {0, 239}})
        EXPECT_EQ(px[y * 320 + x], Colour(palette, Pattern(x, y))) << x << "," << y;

    // A new palette, then an update of a small rectangle: the whole window
    // shows the new colours.
    std::vector<uint8_t> inverted(768);
    for (int i = 0; i < 768; i++)
        inverted[i] = static_cast<uint8_t>(255 - palette[i]);
    VID_ShiftPalette(inverted.data());
    vrect_t corner{0, 0, 8, 8, nullptr};
    VID_Update(&corner);
    px = Grab();
    for (auto [x, y] : {std::pair{2, 2}, {300, 200}, {161, 120}})
        EXPECT_EQ(px[y * 320 + x], Colour(inverted, Pattern(x, y))) << x << "," << y;

    // Pixels changed inside and outside a rectangle: only the inside is pushed.
    Fill(0, 0, 320, 240, [](int, int) { return 7; });
    vrect_t small{100, 50, 16, 12, nullptr};
    VID_Update(&small);
    px = Grab();
    EXPECT_EQ(px[50 * 320 + 100], Colour(inverted, 7));
    EXPECT_EQ(px[61 * 320 + 115], Colour(inverted, 7));
    EXPECT_EQ(px[62 * 320 + 115], Colour(inverted, Pattern(115, 62)));
    EXPECT_EQ(px[50 * 320 + 116], Colour(inverted, Pattern(116, 50)));
    EXPECT_EQ(px[10 * 320 + 10], Colour(inverted, Pattern(10, 10)));
}

TEST_F(Display11, ModeAndCaption)
{
    EXPECT_EQ(modestate, 0);
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    EXPECT_STREQ(title, "Vardo II");
    EXPECT_STREQ(icon, "VARDO2");
    EXPECT_EQ(SDL_GetVideoSurface()->format->BitsPerPixel, 8);
}

#else

TEST(Display11, Skipped)
{
    GTEST_SKIP() << "built without Xlib: the window tests are skipped";
}

#endif

} // namespace
} // namespace video_test
