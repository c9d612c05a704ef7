// Wire encodings: items written into a message buffer and read back from the
// received message net_message. Little-endian throughout.
#pragma once

#include "core/sizebuf.h"

// The one received message (storage and filling belong to the network layer).
extern sizebuf_t net_message;

extern int msg_readcount;  // next byte to read
extern int msg_badread;    // a read needed more bytes than remained

void MSG_WriteChar(sizebuf_t* sb, int c);
inline void MSG_WriteByte(sizebuf_t* sb, int c)
{
    *static_cast<uint8_t*>(SZ_GetSpace(sb, 1)) = static_cast<uint8_t>(c);
}
inline void MSG_WriteShort(sizebuf_t* sb, int c)
{
    uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(sb, 2));
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
}
void MSG_WriteLong(sizebuf_t* sb, int c);
void MSG_WriteFloat(sizebuf_t* sb, float f);
void MSG_WriteString(sizebuf_t* sb, const char* s);  // NULL writes a single NUL
void MSG_WriteCoord(sizebuf_t* sb, float f);         // 16-bit eighths of a unit
void MSG_WriteAngle(sizebuf_t* sb, float f);         // one byte of 360/256 degrees

void MSG_BeginReading();
int MSG_ReadChar();
int MSG_ReadByte();
int MSG_ReadShort();
int MSG_ReadLong();
float MSG_ReadFloat();
char* MSG_ReadString();  // static buffer, overwritten by the next call
float MSG_ReadCoord();
float MSG_ReadAngle();
