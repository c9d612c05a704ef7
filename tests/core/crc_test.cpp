/*
 * Checks the CRC against known values and shows that feeding bytes singly, in blocks or in one
 * call gives the same result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/crc.h"

TEST(Crc, CheckValue)
{
    const char* s = "123456789";
    EXPECT_EQ(CRC_Block(reinterpret_cast<const uint8_t*>(s), 9), 0x29B1);
    EXPECT_EQ(CRC_Block(nullptr, 0), 0xFFFF);
}

TEST(Crc, BytewiseEqualsBlock)
{
    uint8_t data[300];
    for (int i = 0; i < 300; i++)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    unsigned short a, b;
    CRC_Init(&a);
    EXPECT_EQ(CRC_Value(a), 0xFFFF);
    for (uint8_t byte : data)
        CRC_ProcessByte(&a, byte);
    CRC_Init(&b);
    // The running value carries over from one block to the next, so the split at 100 must not
    // change the result.
    CRC_ProcessBlock(data, &b, 100);
    CRC_ProcessBlock(data + 100, &b, 200);
    EXPECT_EQ(CRC_Value(a), CRC_Value(b));
    EXPECT_EQ(CRC_Value(a), CRC_Block(data, 300));
    // One byte: 0xFFFF << 8 ^ table[0xFF ^ 'A'].
    const uint8_t A = 'A';
    EXPECT_EQ(CRC_Block(&A, 1), 0xB915);
}
