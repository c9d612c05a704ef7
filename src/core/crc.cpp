/*
 * Computes a 16-bit CRC bytewise through a table built at compile time. CRC_Init followed by
 * CRC_ProcessByte or CRC_ProcessBlock calls gives the same result as one CRC_Block over the same
 * bytes in the same order.
 */
#include "core/crc.h"

#include <array>

namespace {

constexpr std::array<unsigned short, 256> MakeTable()
{
    std::array<unsigned short, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned v = i << 8;
        for (int b = 0; b < 8; b++)
            v = (v & 0x8000) ? ((v << 1) ^ 0x1021) : (v << 1);
        // The shifts push bits above the low 16, which are dropped here; entry 1 becomes 0x11021
        // and is stored as 0x1021.
        t[i] = static_cast<unsigned short>(v & 0xFFFF);
    }
    return t;
}

constexpr auto crctable = MakeTable();

}  // namespace

void CRC_Init(unsigned short* crcvalue)
{
    *crcvalue = 0xFFFF;
}

void CRC_ProcessByte(unsigned short* crcvalue, uint8_t data)
{
    *crcvalue = static_cast<unsigned short>((*crcvalue << 8) ^ crctable[(*crcvalue >> 8) ^ data]);
}

void CRC_ProcessBlock(const uint8_t* start, unsigned short* crcvalue, size_t count)
{
    for (size_t i = 0; i < count; i++)
        CRC_ProcessByte(crcvalue, start[i]);
}

int CRC_Value(unsigned short crcvalue)
{
    return crcvalue;
}

int CRC_Block(const uint8_t* start, size_t count)
{
    unsigned short crc;
    CRC_Init(&crc);
    CRC_ProcessBlock(start, &crc, count);
    return crc;
}
