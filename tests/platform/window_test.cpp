// The program in a real window under Xvfb, driven through the X server: a
// key held on the keyboard becomes the button bit, the button runs its
// command once, and closing the window ends the program the orderly way.
// Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kit/sample.h"
#include "support/support.h"

// Xlib's macros would clash with the test framework's names: its headers come last.
#ifdef IRONWAKE_HAVE_X11
#include "own_xvfb.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using xvfb_test::CloseWindow;
using xvfb_test::FindWindow;
using xvfb_test::Process;
using xvfb_test::SendKey;

TEST(Window, KeyboardDrivesTheButtonsAndClosingQuits)
{
    xvfb_test::OwnXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not installed (tools/install-deps.sh adds it): the window test is skipped";
    const std::string& name = xvfb.display();

    support::TempUserDir dir;
    kit::write_sample(dir.path());
    // The console has the keys: there the C key's button queues "profile",
    // which answers "No program loaded" without a level.
    {
        std::ofstream rc(dir.file("rira1/vardo.rc"));
        rc << "exec default.cfg\ntoggleconsole\n";
    }
    const std::string out = dir.file("out.txt");
    // In the sanitizer build the program's leak check would report what the X
    // library's input method keeps to the end (made inside SDL's video
    // start-up); nothing else is excused. Full stacks let the rule match.
    const std::string leaks = dir.file("leaks.supp");
    {
        std::ofstream supp(leaks);
        supp << "leak:libX11.so\n";
    }
    const std::string lsan = "suppressions=" + leaks + ":fast_unwind_on_malloc=0";
    Process game;
    game.pid = fork();
    if (game.pid == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(127);
        const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        setenv("DISPLAY", name.c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        execl(IRONWAKE_BINARY, IRONWAKE_BINARY, "-window", "-nosound", "-noudp", static_cast<char*>(nullptr));
        _exit(127);
    }

    Display* d = XOpenDisplay(name.c_str());
    ASSERT_NE(d, nullptr) << name;
    const Window w = FindWindow(d, "Vardo II", 15s);
    ASSERT_NE(w, 0u) << "no window";
    // Keys count from the first frame on, after the start-up script ran.
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (support::ReadFile(out).find("Initialized =") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);

    SendKey(d, w, XK_c, true);
    std::this_thread::sleep_for(400ms);  // held across many frames: one press
    SendKey(d, w, XK_c, false);
    std::this_thread::sleep_for(300ms);

    CloseWindow(d, w);
    EXPECT_EQ(game.Wait(10s), 0);
    EXPECT_TRUE(fs::exists(dir.file("rira1/config.cfg")));  // the orderly shutdown wrote it
    const std::string text = support::ReadFile(out);
    const size_t first = text.find("No program loaded\n");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("No program loaded\n", first + 1), std::string::npos) << text;
    XCloseDisplay(d);
}

}  // namespace
#endif  // IRONWAKE_HAVE_X11
