/*
 * Writes the debug log straight to a file descriptor, with no buffering in the program. LOG_Init
 * sets con_debuglog from the arguments, opens the file and writes a header; until then, and after
 * LOG_Close, log_fd is -1 and LOG_Print drops its text. CON_Printf reads con_debuglog to decide
 * what to send here.
 */
#include "core/debuglog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "core/common.h"
#include "core/sys.h"

int con_debuglog;

static int log_fd = -1;
static char logfilename[256];
static char logbuff[4096];

void LOG_Print(const char* text)
{
    if (log_fd < 0 || !text[0])
        return;
    size_t len = std::strlen(text);
    while (len) {
        // write may take only part of the text, so the loop goes on from where it stopped. On an
        // error the rest is dropped.
        ssize_t n = write(log_fd, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void LOG_Printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 4095 characters is cut.
    x_vsnprintf(logbuff, sizeof(logbuff), fmt, ap);
    va_end(ap);
    LOG_Print(logbuff);
}

static bool HasArg(const hostparms_t* parms, const char* name)
{
    for (int i = 1; i < parms->argc; i++) {
        if (parms->argv[i] && !std::strcmp(parms->argv[i], name))
            return true;
    }
    return false;
}

void LOG_Init(hostparms_t* parms)
{
    char when[64];
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    std::strftime(when, sizeof(when), "%m/%d/%Y %H:%M:%S", &local);

    con_debuglog = 0;
    if (HasArg(parms, "-condebug") || HasArg(parms, "-debuglog"))
        con_debuglog |= 1;
    if (HasArg(parms, "-devlog"))
        con_debuglog |= 2;
    // "-devlog" alone gives 2, which also opens the log.
    if (!con_debuglog)
        return;

    // A cut name would open some other file.
    if (x_snprintf(logfilename, sizeof(logfilename), "%s/%s", parms->userdir ? parms->userdir : ".",
                   "debug_v2.log") >= static_cast<int>(sizeof(logfilename))) {
        // Cleared first because Sys_Error throws, and no log is open for later messages.
        con_debuglog = 0;
        Sys_Error("%s: %d: string buffer overflow!", "LOG_Init", __LINE__);
    }

    // The old file is removed so that each run starts an empty log, although the open appends.
    unlink(logfilename);
    log_fd = open(logfilename, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (log_fd < 0) {
        // Failing to create the log is not fatal: logging is switched off and start-up goes on.
        con_debuglog = 0;
        std::fputs("Error: Unable to create log file\n", stderr);
        return;
    }

    LOG_Printf("LOG started on: %s - LOG LEVEL: %s\n", when, (con_debuglog & 2) ? "full" : "normal");

    char line[4095];  // 4094 characters and the NUL
    line[0] = 0;
    for (int i = 0; i < parms->argc; i++) {
        const char* a = parms->argv[i];
        // Empty arguments and those beginning with a space are left out of the header.
        if (!a || !a[0] || a[0] == ' ')
            continue;
        x_strlcat(line, a, sizeof(line));
        x_strlcat(line, " ", sizeof(line));
    }
    LOG_Print("Command line: ");
    LOG_Print(line[0] ? line : "(none)");
    LOG_Print("\n");

    LOG_Printf("Ironwake, release %s (%s)\n", "1.4.2", "2007-10-03");
    LOG_Printf("running on %s engine %4.2f (%s)\n", "Vardo2", 1.19, "Linux");
    LOG_Print("=======================================\n");
}

void LOG_Close()
{
    if (log_fd >= 0) {
        close(log_fd);
        log_fd = -1;
    }
    con_debuglog = 0;
}
