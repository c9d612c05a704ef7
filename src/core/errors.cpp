/*
 * Formats printf-style messages and throws them as exceptions, which copy the text out of the
 * local buffers.
 */
#include "core/errors.h"

#include <cstdarg>
#include <cstdio>

int inerror;

void Sys_Error(const char* fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    throw SysError(text);
}

void Host_Error(const char* fmt, ...)
{
    // inerror is non-zero while a recovery runs; throwing SysError then keeps a failing recovery
    // from starting another one.
    if (inerror)
        Sys_Error("%s: recursive error!", "Host_Error");
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    throw HostError(text);
}

void Host_EndGame(const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    throw HostEndGame(text);
}
