/*
 * Turns fatal errors into SysError exceptions, reads the clock and writes to the terminal;
 * Sys_Main catches what Sys_Error throws and returns status 1.
 */
#include "core/sys_unix.h"

#include <cstdarg>
#include <cstdio>
#include <sys/time.h>

#include "core/host.h"

void Sys_Error(const char* fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    // Cuts a longer message to 4095 characters and a NUL.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    throw SysError(text);
}

double Sys_DoubleTime()
{
    static long secbase = 0;
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (!secbase) {
        secbase = tv.tv_sec;
        return tv.tv_usec / 1000000.0;
    }
    return (tv.tv_sec - secbase) + tv.tv_usec / 1000000.0;
}

void Sys_PrintTerm(const char* text)
{
    if (sys_nostdout.value != 0)
        return;
    std::fputs(text, stdout);
    // Flushed at once, so that text without a line end also shows.
    std::fflush(stdout);
}

int Sys_Main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    try {
        std::printf("Ironwake\n");
    } catch (const SysError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
