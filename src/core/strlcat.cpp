/*
 * Finds the end of dst with a scan bounded by size, then copies what fits.
 */
#include "core/strlcat.h"

#include <cstring>

size_t x_strlcat(char* dst, const char* src, size_t size)
{
    size_t srclen = std::strlen(src);
    const void* end = std::memchr(dst, 0, size);
    if (!end)
        return size + srclen;
    size_t dlen = static_cast<size_t>(static_cast<const char*>(end) - dst);
    // One byte is kept for the NUL: size 8 with "maps" in dst leaves room 3.
    size_t room = size - dlen - 1;
    size_t n = srclen < room ? srclen : room;
    std::memcpy(dst + dlen, src, n);
    dst[dlen + n] = 0;
    return dlen + srclen;
}
