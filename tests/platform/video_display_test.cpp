// The video layer on a real X display: the window's pixels are read back
// through Xlib. Runs under an Xvfb server of its own (never on a desktop the
// shell may point at); skips with a message where Xvfb is not installed.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "video_fixture.h"

// Xlib's macros (None, Bool, Status) would clash with the test framework's
// names: its headers come last.
#ifdef IRONWAKE_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

// An Xvfb server started for the test (24-bit, so SDL converts its 8-bit
// surface on every update), stopped again at the end. It must not reset when
// its last client leaves: the readiness check below is such a client.
class OwnXvfb {
public:
    OwnXvfb()
    {
        const char* candidates[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"};
        const char* binary = nullptr;
        for (const char* c : candidates)
            if (access(c, X_OK) == 0)
                binary = c;
        int fds[2];
        if (!binary || pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(binary, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The read end stays open while the server runs: it must never meet a
        // closed pipe when it reports its display.
        pipe_ = fds[0];
        char buf[32] = {};
        ssize_t n = -1;
        while (pid_ > 0 && (n = read(pipe_, buf, sizeof(buf) - 1)) < 0 && errno == EINTR) {
        }
        if (n <= 0)
            return;
        const std::string name = ":" + std::string(buf, static_cast<size_t>(n - (buf[n - 1] == '\n')));
        // The server answers once it takes connections.
        for (int tries = 0; tries < 200; tries++) {
            if (::Display* d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                display_ = name;
                return;
            }
            usleep(10000);
        }
    }
    ~OwnXvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (pipe_ >= 0)
            close(pipe_);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    std::string display_;
};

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
