// An Xvfb server of a test's own (never a desktop the shell may point at),
// for the tests that open real windows. Needs Xlib (IRONWAKE_HAVE_X11).
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

// Xlib's macros (None, Bool, Status) would clash with the test framework's
// names: include this after the framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace xvfb_test {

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

// ---- driving a program's window ----------------------------------------------

using namespace std::chrono_literals;

// A process started with fork and exec, killed when it is dropped.
struct Process {
    pid_t pid = -1;
    ~Process()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);  // lets Xvfb remove its lock file
            if (Wait(2000ms) == -1 && pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    // The exit status, or -1 when it did not end within the time.
    int Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
};

// The top-level window named `name`, searched for up to the time limit.
inline Window FindWindow(Display* d, const char* name, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; i++) {
                char* title = nullptr;
                if (XFetchName(d, children[i], &title) && title) {
                    const bool match = !strcmp(title, name);
                    XFree(title);
                    if (match) {
                        const Window w = children[i];
                        XFree(children);
                        return w;
                    }
                }
            }
            if (children)
                XFree(children);
        }
        std::this_thread::sleep_for(50ms);
    }
    return 0;
}

inline void SendKey(Display* d, Window w, KeySym sym, bool press)
{
    XKeyEvent e{};
    e.type = press ? KeyPress : KeyRelease;
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.keycode = XKeysymToKeycode(d, sym);
    e.same_screen = True;
    XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(d);
}

inline void CloseWindow(Display* d, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace xvfb_test
