/*
 * Checks the byte-order helpers: plain swaps, bounds-checked reads from a span, the range test,
 * and the sequential LEReader. The input is built with kit::ByteWriter, so the expected values and
 * offsets follow from the order of the writes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/x_endian.h"
#include "kit/bytes.h"

TEST(Endian, Swaps)
{
    EXPECT_EQ(ShortSwap(0x1234), 0x3412);
    EXPECT_EQ(ShortSwap(0x00FF), -256);  // sign-extended
    EXPECT_EQ(LongSwap(0x12345678), 0x78563412);
    // The top byte moves to the bottom and no sign bits are left behind.
    EXPECT_EQ(LongSwap(static_cast<int32_t>(0xFF000000u)), 0xFF);
    EXPECT_EQ(FloatSwap(FloatSwap(1.5f)), 1.5f);
    // 1.5f is 0x3FC00000, which swaps to 0x0000C03F, a different number.
    EXPECT_NE(FloatSwap(1.5f), 1.5f);
}

TEST(Endian, CheckedReadsStayInside)
{
    kit::ByteWriter w;
    w.i16(-2);
    w.i32(-123456);
    w.f32(2.5f);
    w.u8(9);
    std::span<const uint8_t> s(w.data);
    EXPECT_EQ(LE_ReadShort(s, 0), -2);
    EXPECT_EQ(LE_ReadLong(s, 2), -123456);
    EXPECT_EQ(LE_ReadFloat(s, 6), 2.5f);
    EXPECT_EQ(LE_ReadByte(s, 10), 9);
    // The data is 2 + 4 + 4 + 1 = 11 bytes. At offset 7 exactly four remain, at 10 one, at 11
    // none. Near SIZE_MAX, offset plus length would wrap round to a small number, so a naive sum
    // would accept it.
    struct {
        size_t offset;
        bool b, s, l;
    } cases[] = {{10, true, false, false}, {11, false, false, false}, {7, true, true, true},
                 {SIZE_MAX, false, false, false}, {SIZE_MAX - 1, false, false, false}};
    for (auto c : cases) {
        EXPECT_EQ(LE_ReadByte(s, c.offset).has_value(), c.b) << c.offset;
        EXPECT_EQ(LE_ReadShort(s, c.offset).has_value(), c.s) << c.offset;
        EXPECT_EQ(LE_ReadLong(s, c.offset).has_value(), c.l) << c.offset;
        EXPECT_EQ(LE_ReadFloat(s, c.offset).has_value(), c.l) << c.offset;
    }
}

TEST(Endian, InRange)
{
    // An empty range may start at the end (10) but not behind it (11). The INT64_MAX rows would
    // overflow if offset and length were simply added.
    struct {
        size_t size;
        int64_t off, len;
        bool ok;
    } cases[] = {{10, 0, 10, true},  {10, 10, 0, true},  {10, 5, 6, false},         {10, -1, 1, false},
                 {10, 1, -1, false}, {10, 11, 0, false}, {10, INT64_MAX, 1, false}, {10, 1, INT64_MAX, false}};
    for (auto c : cases)
        EXPECT_EQ(LE_InRange(c.size, c.off, c.len), c.ok) << c.off << "+" << c.len;
}

TEST(Endian, SequentialReaderFlagsShortData)
{
    kit::ByteWriter w;
    w.i32(7);
    w.u16(0xFFFE);
    w.u8(1);
    LEReader r(w.data.data(), w.size());
    EXPECT_EQ(r.Long(), 7);
    EXPECT_EQ(r.UShort(), 0xFFFE);
    EXPECT_FALSE(r.Bad());
    EXPECT_EQ(r.Long(), 0);  // only one byte left
    EXPECT_TRUE(r.Bad());
    EXPECT_EQ(r.Pos(), 6u);
    EXPECT_EQ(r.Byte(), 1);  // the position was not moved by the failed read
    EXPECT_TRUE(r.Bad());    // and the flag stays

    LEReader s(w.data.data(), w.size());
    s.Seek(8);
    EXPECT_TRUE(s.Bad());
    LEReader t(w.data.data(), w.size());
    t.Seek(4);
    EXPECT_EQ(t.Short(), -2);
    // Filled with ones, and the one byte left to read is also 1, so a zero in buf[0] shows that a
    // short read clears the output instead of copying what is there.
    char buf[4] = {1, 1, 1, 1};
    t.Bytes(buf, 4);  // past the end: zeros
    EXPECT_TRUE(t.Bad());
    EXPECT_EQ(buf[0], 0);
}
