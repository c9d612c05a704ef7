#include "core/sizebuf.h"

#include <algorithm>
#include <cstring>

#include "core/print.h"
#include "core/sys.h"
#include "core/zone.h"

void SZ_Init(sizebuf_t* buf, void* storage, int size)
{
    buf->allowoverflow = 0;
    buf->overflowed = 0;
    buf->cursize = 0;
    if (storage) {
        buf->data = static_cast<uint8_t*>(storage);
        buf->maxsize = size;
    } else {
        size = std::max(size, 256);
        buf->data = static_cast<uint8_t*>(Hunk_AllocName(size, "sizebuf"));
        buf->maxsize = size;
    }
}

void SZ_Clear(sizebuf_t* buf)
{
    buf->cursize = 0;
    buf->overflowed = 0;
}

void* SZ_GetSpaceOverflow(sizebuf_t* buf, int length)
{
    if (length < 0)
        Sys_Error("%s: negative length %i", "SZ_GetSpace", length);
    if (length > buf->maxsize - buf->cursize) {
        if (!buf->allowoverflow)
            Sys_Error("%s: overflow without allowoverflow set", "SZ_GetSpace");
        if (length > buf->maxsize)
            Sys_Error("%s: %i is > full buffer size", "SZ_GetSpace", length);
        CON_Printf(1, "%s: overflow\nCurrently %d of %d, requested %d\n", "SZ_GetSpace", buf->cursize,
                   buf->maxsize, length);
        buf->overflowed = 1;
        buf->cursize = 0;
    }
    void* p = buf->data + buf->cursize;
    buf->cursize += length;
    return p;
}

void SZ_Write(sizebuf_t* buf, const void* data, int length)
{
    void* space = SZ_GetSpace(buf, length);
    if (length > 0)  // memcpy must not see a null pointer, even for 0 bytes
        std::memcpy(space, data, static_cast<size_t>(length));
}

void SZ_Print(sizebuf_t* buf, const char* text)
{
    int n = static_cast<int>(std::strlen(text));
    if (buf->cursize > 0 && buf->data[buf->cursize - 1] == 0) {
        // Write over the trailing NUL, so the buffer still ends in exactly one.
        uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(buf, n));
        if (p != buf->data) {
            std::memcpy(p - 1, text, static_cast<size_t>(n) + 1);
            return;
        }
        // The reservation emptied the buffer: the text and its NUL now start
        // the storage, and the NUL needs its own byte.
        buf->cursize = 0;
    }
    std::memcpy(SZ_GetSpace(buf, n + 1), text, static_cast<size_t>(n) + 1);
}
