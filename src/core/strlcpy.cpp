/*
 * Copies and formats text into bounded buffers; x_snprintf only gathers its arguments for
 * x_vsnprintf, which does the work.
 */
#include "core/strlcpy.h"

#include <cstdio>
#include <cstring>

size_t x_strlcpy(char* dst, const char* src, size_t size)
{
    size_t len = std::strlen(src);
    if (size) {
        size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = 0;
    }
    return len;
}

int x_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap)
{
    int n = std::vsnprintf(buf, size, fmt, ap);
    // Returning size makes a formatting failure look like a cut, so one length test catches both.
    if (n < 0)
        n = static_cast<int>(size);
    if (size && static_cast<size_t>(n) >= size)
        buf[size - 1] = 0;
    return n;
}

int x_snprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = x_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}
