// Message buffers: every network message, the command buffer and the
// server's per-client buffers.
#pragma once

#include <cstdint>

struct sizebuf_t {
    int allowoverflow;  // an overflow empties the buffer instead of ending the program
    int overflowed;     // set when an overflow emptied the buffer; the owner clears it
    uint8_t* data;
    int maxsize;
    int cursize;
};

// storage NULL: a hunk block "sizebuf" of max(size, 256) bytes.
void SZ_Init(sizebuf_t* buf, void* storage, int size);
void SZ_Clear(sizebuf_t* buf);
// The next length bytes of the buffer; on overflow the buffer is emptied
// (allowoverflow) or the program ends. Inline while the bytes fit.
void* SZ_GetSpaceOverflow(sizebuf_t* buf, int length);
inline void* SZ_GetSpace(sizebuf_t* buf, int length)
{
    if (length < 0 || length > buf->maxsize - buf->cursize)
        return SZ_GetSpaceOverflow(buf, length);
    void* p = buf->data + buf->cursize;
    buf->cursize += length;
    return p;
}
void SZ_Write(sizebuf_t* buf, const void* data, int length);
// Appends text so that consecutive prints join into one NUL-terminated string.
void SZ_Print(sizebuf_t* buf, const char* text);
