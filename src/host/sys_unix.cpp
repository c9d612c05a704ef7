/*
 * Connects the host to a Unix system: program entry, main loop, clock, terminal input and fatal
 * exit. Sys_Main calls run, which reads the switches, settles the directories, allocates the heap
 * and calls Host_Init before entering the endless main loop. The loop sleeps until a tick or frame
 * is due and passes the elapsed time to Host_Frame. Exceptions that get past the frame end up in
 * Sys_FatalExit, which shuts the host down, prints the message and exits with status 1.
 */
#include "host/sys_unix.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

#include "client/client.h"
#include "core/common.h"
#include "core/debuglog.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/zone.h"
#include "host/host.h"
#include "platform/gp2x.h"
#include "platform/in_sdl.h"
#include "ui/screen.h"

// The SDL application state as read at the start of the latest client loop round.
unsigned char appState;

// ---- Fatal errors -------------------------------------------------------------

void Sys_FatalExit(const std::string& message)
{
    // If the shutdown throws, its message replaces the first one and the loop runs again; by then
    // Host_Shutdown returns early, so the loop ends.
    std::string msg = message;
    for (;;) {
        // Logged ahead of the shutdown, which closes the log.
        if (con_debuglog)
            LOG_Printf("\nFATAL ERROR: %s\n\n", msg.c_str());
        try {
            // The second time round the shutdown finds itself under way and
            // returns at once.
            Host_Shutdown();
        } catch (const SysError& e) {
            msg = e.what();
            continue;
        } catch (const HostError& e) {
            msg = std::string("Host_Error: ") + e.what();
            continue;
        } catch (const HostEndGame& e) {
            msg = std::string("Host_EndGame: ") + e.what();
            continue;
        }
        fflush(stdout);
        fprintf(stderr, "\nFATAL ERROR: %s\n\n", msg.c_str());
        exit(1);
    }
}

void Sys_Quit()
{
    Host_Shutdown();
    fflush(stdout);
    exit(0);
}

// ---- Clock ------------------------------------------------------------------

void Sys_Sleep()
{
    usleep(1);
}

// At most a tenth of a second at a time: the caller looks at the clock again
// and sleeps on, so a very long tick never overflows the microsecond count.
static void sleep_seconds(double seconds)
{
    // 0.0139 s becomes 13900 microseconds and 5 s becomes 100000; zero or less does not sleep at
    // all.
    if (seconds > 0)
        usleep(static_cast<useconds_t>(std::min(seconds, 0.1) * 1000000.0));
}

// A pointer, so the sleep can be replaced; wait_until_due goes through it for each wait.
void (*sys_sleep_seconds)(double) = sleep_seconds;

// Sleeps for what is left (`left` of the time passed since oldtime) instead
// of polling the clock in a busy loop: the program then takes no processor
// while it waits. Returns the clock.
static double wait_until_due(double oldtime, double (*left)(double passed))
{
    // The clock is read again after each sleep, so one that ends early or was capped is followed
    // by another for the rest. If the time is already up, no sleep happens.
    double now = Sys_DoubleTime();
    for (double wait; (wait = left(now - oldtime)) > 0; now = Sys_DoubleTime())
        sys_sleep_seconds(wait);
    return now;
}

// With sys_ticrate at 0.05 and 0.03 s passed, it sleeps for 0.02 s.
double Sys_WaitForTick(double oldtime)
{
    return wait_until_due(oldtime, [](double passed) { return sys_ticrate.value - passed; });
}

// Asks the host itself how long is left, so the wait and the rate cap in the frame agree. In a
// timedemo the answer is 0 and there is no wait.
double Sys_WaitForFrame(double oldtime)
{
    return wait_until_due(oldtime, Host_FrameDueIn);
}

// ---- Terminal and dedicated console ------------------------------------------

static int console_fd = 0;
// Once set, the descriptor is not read again until Sys_SetConsoleInputFd gives a new one.
static bool console_eof;
// 256 characters and the closing zero.
static char console_text[257];
static int console_len;

// An unfinished line from the old descriptor is dropped.
void Sys_SetConsoleInputFd(int fd)
{
    console_fd = fd;
    console_eof = false;
    console_len = 0;
    console_text[0] = 0;
}

static bool console_ready()
{
    // FD_SET is undefined for a descriptor outside this range.
    if (console_fd < 0 || console_fd >= FD_SETSIZE)
        return false;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(console_fd, &fds);
    // A zero timeout makes select a poll, so the frame does not wait for typing.
    timeval timeout = {0, 0};
    return select(console_fd + 1, &fds, nullptr, nullptr, &timeout) > 0 && FD_ISSET(console_fd, &fds);
}

// Returns one finished line without its line end, or null when none is ready. An unfinished line
// stays in the buffer for later calls. The result points into that buffer, so it must be used
// before the next call, as frame_body does by queuing it at once.
char* Sys_ConsoleInput()
{
    if (console_eof)
        return nullptr;
    while (console_ready()) {
        char c;
        // One byte for each successful poll, so read does not block waiting for more.
        const ssize_t r = read(console_fd, &c, 1);
        if (r <= 0) {
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                return nullptr;
            // End of the input (or a broken descriptor): stop reading it, so
            // that a closed standard input neither spins nor blocks. A last
            // line without its line end still counts.
            console_eof = true;
            if (console_len > 0) {
                console_text[console_len] = 0;
                console_len = 0;
                return console_text;
            }
            return nullptr;
        }
        if (c == '\n' || c == '\r') {
            console_text[console_len] = 0;
            console_len = 0;
            return console_text;
        }
        // Backspace takes back the last character and does nothing on an empty line.
        if (c == 8) {
            if (console_len > 0)
                console_len--;
            console_text[console_len] = 0;
            continue;
        }
        console_text[console_len++] = c;
        console_text[console_len] = 0;
        // The zero just written at index 256 is the last that fits. A line this long starts over,
        // and what was typed so far is dropped.
        if (console_len == 256)
            console_len = 0;
    }
    return nullptr;
}

void Sys_SendKeyEvents()
{
    IN_SendKeyEvents();
}

// ---- Program entry ----------------------------------------------------------

static constexpr const char* usage_lines[] = {
    "     [-v | --version]        Display version information",
    "     [-noriftways]            Disable the mission pack support",
    "     [-w | -window ]         Run the game windowed",
    "     [-f | -fullscreen]      Run the game fullscreen",
    "     [-width X [-height Y]]  Select screen size",
    "     [-nomouse]              Disable mouse usage",
    "     [-listen N]             Enable multiplayer with max N players",
    "     [-heapsize Bytes]       Heapsize (memory to allocate)",
};

// Gives the heap size in bytes: 16 MB for a dedicated server and 32 MB otherwise, unless
// "-heapsize" is followed by a value. That value counts kilobytes, so 65536 gives 64 MB.
long long Sys_HeapSize(int dedicated)
{
    constexpr long long kMax = 100663296;  // 96 MB
    constexpr long long kMin = 16777216;   // 16 MB
    long long size = dedicated ? 16777216 : 33554432;
    const int i = COM_CheckParm("-heapsize");
    if (!i || i >= COM_Argc() - 1)
        return size;
    // In 64 bits: a kilobyte count of 2 GB and more must not wrap.
    long long kb = strtoll(COM_Argv(i + 1), nullptr, 10);
    // Limits the count so that multiplying by 1024 cannot overflow, even for the extreme values
    // strtoll returns when its input is out of range.
    kb = std::max(std::min(kb, LLONG_MAX / 1024), LLONG_MIN / 1024);
    size = kb * 1024;
    // Skips the 16 to 96 MB limits, but the size must still fit the int in parms.memsize. The -1
    // makes run stop with "Insufficient memory."
    if (COM_CheckParm("-forcemem"))
        return (size > 0 && size <= INT_MAX) ? size : -1;
    // Serves the messages alone, held to int range for their %d. "-heapsize 200000" is 204800000
    // bytes: it is reported as 195 Mb and cut to 96 MB.
    const long long mb = std::max(std::min(size / 1048576, static_cast<long long>(INT_MAX)),
                                  static_cast<long long>(INT_MIN));
    if (size > kMax) {
        CON_Printf(1, "Requested memory (%d Mb) too large, using the default maximum.\n", static_cast<int>(mb));
        CON_Printf(1, "If you are sure, use the -forcemem switch.\n");
        return kMax;
    }
    if (size < kMin) {
        CON_Printf(1, "Requested memory (%d Mb) too little, using the default minimum.\n", static_cast<int>(mb));
        CON_Printf(1, "If you are sure, use the -forcemem switch.\n");
        return kMin;
    }
    return size;
}

// Static because host_parms and the directory pointers in it are used for the whole run.
static hostparms_t parms;
static char cwd[256];
static char userdir[256];

static void main_loop()
{
    double oldtime = Sys_DoubleTime();
    for (;;) {
        if (isDedicated) {
            const double newtime = Sys_WaitForTick(oldtime);
            Host_Frame(static_cast<float>(newtime - oldtime));
            oldtime = newtime;
            continue;
        }
        appState = SDL_GetAppState();
        // Without mouse or input focus, or while paused, each round gives up 16 ms. The time is
        // not lost, as it counts in newtime - oldtime below.
        if (!(appState & 3) || cl.paused)
            usleep(16000);
        // While the application is not active, drawing is skipped and another 32 ms are slept.
        if (!(appState & 4)) {
            scr_skipupdate = 1;
            usleep(32000);
        } else {
            scr_skipupdate = 0;
        }
        const double newtime = Sys_WaitForFrame(oldtime);
        Host_Frame(static_cast<float>(newtime - oldtime));
        oldtime = newtime;
    }
}

static int run(int argc, char** argv)
{
    Math_InitSineTable();

    printf("Ironwake, release %s (%s)\n", "1.4.2", "2007-10-03");
    printf("running on %s engine %4.2f (%s)\n", "Vardo2", 1.19, "Linux");
    printf("More info / sending bug reports:  %s\n", "https://ironwake.invalid/bugs");
    fflush(stdout);

    // Answered before any directory is made or memory taken. For the version switches the lines
    // printed above are the whole answer.
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "-v") || !strcmp(a, "-version") || !strcmp(a, "--version"))
            exit(0);
        if (!strcmp(a, "-h") || !strcmp(a, "-help") || !strcmp(a, "-?") || !strcmp(a, "--help")) {
            printf("Usage: %s [options]\n", argv[0]);
            for (const char* line : usage_lines)
                printf("%s\n", line);
            printf("\n");
            fflush(stdout);
            exit(0);
        }
    }

    if (!getcwd(cwd, sizeof(cwd)))
        Sys_Error("Couldn't determine current directory");

    const char* home = getenv("HOME");
    // 199 characters plus "/.vardo2" and the closing zero take 208 bytes, well within userdir.
    if (!home || strlen(home) > 199)
        Sys_Error("Couldn't determine userspace directory");
    snprintf(userdir, sizeof(userdir), "%s/.vardo2", home);
    if (Sys_mkdir(userdir) != 0)
        Sys_Error("Couldn't determine userspace directory");
    // On this platform the game's files and the user's live in the current
    // directory; the folder under the home directory is only created.
    strcpy(cwd, ".");
    strcpy(userdir, ".");

    parms.basedir = cwd;
    parms.userdir = userdir;
    parms.argc = argc;
    parms.argv = argv;
    // The heap comes later, because its size depends on the arguments; logging and argument checks
    // must do without it until then.
    parms.membase = nullptr;
    parms.memsize = 0;
    host_parms = &parms;

    LOG_Init(&parms);
    CON_Printf(1, "basedir is: %s\n", parms.basedir);
    CON_Printf(1, "userdir is: %s\n", parms.userdir);

    // Set before the SDL check and the heap size, which both depend on it.
    isDedicated = COM_CheckParm("-dedicated") != 0;

    const SDL_version* v = SDL_Linked_Version();
    CON_Printf(1, "Found SDL version %i.%i.%i\n", v->major, v->minor, v->patch);
    // Version 1.2.4 gives 1204 and 1.2.15 gives 1215. A dedicated server is let through with any
    // version.
    if (!isDedicated && v->major * 1000 + v->minor * 100 + v->patch < 1204) {
        CON_Printf(1, "You need at least v%d.%d.%d of SDL to run this game\n", 1, 2, 4);
        exit(1);
    }

    const long long size = Sys_HeapSize(isDedicated);
    void* block = size > 0 ? malloc(static_cast<size_t>(size)) : nullptr;
    if (!block)
        Sys_Error("Insufficient memory.\n");
    parms.membase = block;
    // Fits an int, because Sys_HeapSize returns no more than INT_MAX.
    parms.memsize = static_cast<int>(size);

    Host_Init();

    const int fd = gp2x_mmuhack_open();
    if (fd >= 0) {
        CON_Printf(1, "MMUhack successfully initialised\n");
        gp2x_mmuhack_close(fd);
    } else {
        CON_Printf(1, "MMUhack failed to intialise\n");
    }

    main_loop();
    return 0;
}

// The last place an exception can be caught. Sys_FatalExit ends in exit, so the handlers have no
// value to return.
int Sys_Main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const SysError& e) {
        Sys_FatalExit(e.what());
    } catch (const HostError& e) {
        // A recoverable error with no frame to return to.
        Sys_FatalExit(std::string("Host_Error: ") + e.what());
    } catch (const HostEndGame& e) {
        Sys_FatalExit(std::string("Host_EndGame: ") + e.what());
    }
}
