// An Xvfb server of a test's own (never a desktop the shell may point at),
// for the tests that open real windows. Needs Xlib (IRONWAKE_HAVE_X11).
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Xlib's macros (None, Bool, Status) would clash with the test framework's
// names: include this after the framework's headers.
#include <X11/Xlib.h>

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

}  // namespace xvfb_test
