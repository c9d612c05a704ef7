/*
 * Formats a message of at most 1023 characters and throws it as HostError or HostEndGame, so
 * neither function returns.
 */
#include "core/host.h"

#include <cstdarg>
#include <cstdio>

void Host_Error(const char* fmt, ...)
{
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
