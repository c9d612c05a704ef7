/*
 * Packs values into a message byte by byte, low byte first, and unpacks them from the received
 * message. Reads share one cursor and go through take, which checks the bounds; MSG_BeginReading
 * must reset the cursor and error flag for each new message. A failed read yields a value based on
 * -1, or an empty string, so callers tell it from real data by msg_badread.
 */
#include "core/msg_io.h"

#include <cstring>

#include "core/mathlib.h"
#include "core/x_endian.h"

int msg_readcount;
int msg_badread;

namespace {
constexpr double kCoordScale = 8.0;
constexpr double kAngleScale = 0.7111111111111111;  // 256 / 360
constexpr int kMaxString = 2048;

// Rounds half away from zero and keeps the low bits of the count.
inline uint32_t scaled_count(double v, double scale)
{
    // A coordinate of 10.3 becomes 82 eighths and reads back as 10.25.
    return v >= 0 ? X_TruncWrap(v * scale + 0.5) : X_TruncWrap(v * scale - 0.5);
}
}

void MSG_WriteChar(sizebuf_t* sb, int c)
{
    *static_cast<uint8_t*>(SZ_GetSpace(sb, 1)) = static_cast<uint8_t>(c);
}

void MSG_WriteLong(sizebuf_t* sb, int c)
{
    uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(sb, 4));
    uint32_t u = static_cast<uint32_t>(c);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

void MSG_WriteFloat(sizebuf_t* sb, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 24)};
    SZ_Write(sb, b, 4);
}

void MSG_WriteString(sizebuf_t* sb, const char* s)
{
    if (!s)
        SZ_Write(sb, "", 1);
    else
        SZ_Write(sb, s, static_cast<int>(std::strlen(s)) + 1);
}

void MSG_WriteCoord(sizebuf_t* sb, float f)
{
    uint32_t count = scaled_count(f, kCoordScale);
    MSG_WriteShort(sb, static_cast<int>(count & 0xFFFF));
}

void MSG_WriteAngle(sizebuf_t* sb, float f)
{
    uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(sb, 1));
    *p = static_cast<uint8_t>(scaled_count(f, kAngleScale) & 0xFF);
}

void MSG_BeginReading()
{
    msg_readcount = 0;
    msg_badread = 0;
}

// The k bytes at the read position, or NULL (and badread) when fewer remain.
static const uint8_t* take(int k)
{
    // The cursor is checked before the subtraction, and a failed read does not move it. The flag
    // stays set until MSG_BeginReading.
    if (msg_readcount < 0 || msg_readcount > net_message.cursize || net_message.cursize - msg_readcount < k) {
        msg_badread = 1;
        return nullptr;
    }
    const uint8_t* p = net_message.data + msg_readcount;
    msg_readcount += k;
    return p;
}

int MSG_ReadChar()
{
    const uint8_t* p = take(1);
    return p ? static_cast<int8_t>(p[0]) : -1;
}

int MSG_ReadByte()
{
    const uint8_t* p = take(1);
    return p ? p[0] : -1;
}

int MSG_ReadShort()
{
    const uint8_t* p = take(2);
    return p ? LE_Short(p) : -1;
}

int MSG_ReadLong()
{
    const uint8_t* p = take(4);
    return p ? LE_Long(p) : -1;
}

float MSG_ReadFloat()
{
    const uint8_t* p = take(4);
    return p ? LE_Float(p) : -1.0f;
}

char* MSG_ReadString()
{
    static char string[kMaxString];
    int l = 0;
    // Taking zero bytes only checks the cursor.
    if (!take(0) || msg_readcount >= net_message.cursize) {
        msg_badread = 1;
        string[0] = 0;
        return string;
    }
    while (l < kMaxString - 1) {
        const uint8_t* p = take(1);
        if (!p)
            break;
        // The terminator, 0 or 0xFF, has already been consumed here. A string that fills the
        // buffer stops at 2047 characters and leaves its remainder for the next read.
        if (*p == 0 || *p == 0xFF)
            break;
        string[l++] = static_cast<char>(*p);
    }
    string[l] = 0;
    return string;
}

float MSG_ReadCoord()
{
    return MSG_ReadShort() * 0.125f;
}

float MSG_ReadAngle()
{
    // The byte is read as signed, so 270 degrees, sent as 192, comes back as -90.
    return MSG_ReadChar() * 1.40625f;
}
