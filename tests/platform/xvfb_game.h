// The real program in a window of a test's own Xvfb: started on a game
// directory, driven with keys sent to its window, its output and its
// window's picture read back. Needs Xlib (IRONWAKE_HAVE_X11) and the
// program's path (IRONWAKE_BINARY); include after the test framework.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/render_kit.h"
#include "support/support.h"

#include "platform/own_xvfb.h"

namespace xvfb_test {

// Starts the program in `dir` (its working directory and HOME) on the
// display, its standard output going to the file `out`, SDL's own video
// driver and the dummy sound driver.
inline pid_t StartProgram(const std::string& display, const std::string& dir, const std::string& out,
                          const std::vector<std::string>& args)
{
    // The sanitizer build's leak check would report what the X library's
    // input method keeps to the end and the block the mixer library's MIDI
    // loader drops with each song; nothing else is excused.
    const std::string leaks = dir + "/leaks.supp";
    std::ofstream(leaks) << "leak:libX11.so\nleak:libSDL_mixer\n";
    const std::string lsan = "suppressions=" + leaks + ":fast_unwind_on_malloc=0";
    std::vector<char*> argv{const_cast<char*>(IRONWAKE_BINARY)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
        execv(IRONWAKE_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// A key pressed and let go as a person does, with time for the program to
// take each edge (its buttons are read once a frame).
inline void Press(Display* d, Window w, KeySym key)
{
    SendKey(d, w, key, true);
    std::this_thread::sleep_for(150ms);
    SendKey(d, w, key, false);
    std::this_thread::sleep_for(350ms);
}

// Whether the file comes to hold the text within the time.
inline bool FileHas(const std::string& path, const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        if (support::ReadFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The window's picture with a palette of the colours it shows (at most 256;
// a window of more colours than that is no 8-bit picture and fails).
struct Capture {
    kit::Image8 image;
    std::vector<uint8_t> palette;
    bool ok = false;

    const uint8_t* Colour(int x, int y) const { return &palette[image.at(x, y) * 3u]; }
};

inline Capture Grab(Display* d, Window w)
{
    Capture c;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0)
        return c;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
    if (!img)
        return c;
    c.image = kit::Image8(a.width, a.height);
    std::map<unsigned long, int> index;
    c.ok = true;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFF;
            auto it = index.find(p);
            if (it == index.end()) {
                if (index.size() == 256) {
                    c.ok = false;
                    continue;
                }
                it = index.emplace(p, static_cast<int>(index.size())).first;
                c.palette.push_back(static_cast<uint8_t>(p >> 16));
                c.palette.push_back(static_cast<uint8_t>(p >> 8));
                c.palette.push_back(static_cast<uint8_t>(p));
            }
            c.image.at(x, y) = static_cast<uint8_t>(it->second);
        }
    c.palette.resize(768, 0);
    XDestroyImage(img);
    return c;
}

}  // namespace xvfb_test
