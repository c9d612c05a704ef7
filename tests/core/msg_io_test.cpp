/*
 * Pins the byte format of the message writers and readers, and how they behave at the edges of a
 * message. Tests write into a buffer laid over a local block, or hand raw bytes to Receive, which
 * makes them the global net_message and restarts reading. The readers then walk that message
 * through the shared msg_readcount and msg_badread, so values have to be read back in the order
 * they were written. The global message is put back after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/msg_io.h"
#include "support/support.h"

namespace {

// Writes into a local buffer, then reads it back as the received message.
class MsgTest : public ::testing::Test {
protected:
    // Has to hold the longest message written here, the 3000-character string with its NUL: 3001
    // bytes.
    std::vector<uint8_t> storage = std::vector<uint8_t>(8192);
    sizebuf_t out{};
    sizebuf_t saved{};

    void SetUp() override
    {
        // Receive points the global at this fixture's vector, which dies with the fixture, so the
        // original descriptor has to be restored afterwards.
        saved = net_message;
        SZ_Init(&out, storage.data(), static_cast<int>(storage.size()));
    }
    void TearDown() override { net_message = saved; }

    // Makes the first n bytes of data the received message (copied to a block
    // of exactly n bytes, so a read past it is a sanitizer error).
    std::vector<uint8_t> received;
    void Receive(const uint8_t* data, int n)
    {
        received.assign(data, data + n);
        // Taken after assign, which may move the vector's block.
        net_message.data = received.data();
        net_message.maxsize = n;
        net_message.cursize = n;
        MSG_BeginReading();
    }
    void ReceiveWritten() { Receive(storage.data(), out.cursize); }
    std::vector<uint8_t> Written() const { return {storage.begin(), storage.begin() + out.cursize}; }
};

} // namespace

TEST_F(MsgTest, IntegersAreLittleEndian)
{
    MSG_WriteChar(&out, -2);
    // Only the low byte of 0x1FF is kept, so it reads back as 255. A char of -2 becomes 0xFE, and
    // 1.0f has the bits 0x3F800000, sent low byte first.
    MSG_WriteByte(&out, 0x1FF);
    MSG_WriteShort(&out, -2);
    MSG_WriteShort(&out, 0x12345);  // only the low 16 bits
    MSG_WriteLong(&out, 0x01020304);
    MSG_WriteFloat(&out, 1.0f);
    EXPECT_EQ(Written(), (std::vector<uint8_t>{0xFE, 0xFF, 0xFE, 0xFF, 0x45, 0x23, 4, 3, 2, 1, 0, 0, 0x80, 0x3F}));

    ReceiveWritten();
    EXPECT_EQ(MSG_ReadChar(), -2);
    EXPECT_EQ(MSG_ReadByte(), 255);
    EXPECT_EQ(MSG_ReadShort(), -2);
    EXPECT_EQ(MSG_ReadShort(), 0x2345);
    EXPECT_EQ(MSG_ReadLong(), 0x01020304);
    EXPECT_EQ(MSG_ReadFloat(), 1.0f);
    EXPECT_EQ(msg_badread, 0);
    EXPECT_EQ(msg_readcount, out.cursize);
}

TEST_F(MsgTest, AngleEncoding)
{
    // A byte counts 256ths of a full turn, rounded to the nearest: 1 degree is 0.71 and gives 1,
    // 359 is 255.3 and gives 255, and 360 is 256, which wraps to 0.
    struct {
        float angle;
        uint8_t byte;
    } cases[] = {{1.0f, 1}, {-1.0f, 0xFF}, {90.0f, 64}, {359.0f, 255}, {360.0f, 0}, {180.0f, 128}, {0.0f, 0}};
    for (auto c : cases) {
        SZ_Clear(&out);
        MSG_WriteAngle(&out, c.angle);
        ASSERT_EQ(out.cursize, 1);
        EXPECT_EQ(storage[0], c.byte) << c.angle;
    }
    const uint8_t bytes[] = {64, 0xFF, 128};
    Receive(bytes, 3);
    EXPECT_EQ(MSG_ReadAngle(), 90.0f);
    // The byte is read as signed: 0xFF is -1, or -360/256. For the same reason 128 comes back as
    // -180, although 180 was what encoded to it.
    EXPECT_EQ(MSG_ReadAngle(), -1.40625f);
    EXPECT_EQ(MSG_ReadAngle(), -180.0f);
}

TEST_F(MsgTest, CoordEncoding)
{
    // A coordinate is a signed 16-bit count of eighths. 0.0625 is half a step and rounds away from
    // zero to 1, 0.05 is 0.4 steps and gives 0, and 4096 is 32768 steps, which wraps to -32768.
    struct {
        float coord;
        int16_t count;
    } cases[] = {{0.0625f, 1},   {-0.0625f, -1},  {0.05f, 0},         {1.0f, 8},
                 {-1.0f, -8},    {4095.875f, 32767}, {4096.0f, -32768}, {-4096.0f, -32768}};
    for (auto c : cases) {
        SZ_Clear(&out);
        MSG_WriteCoord(&out, c.coord);
        ASSERT_EQ(out.cursize, 2);
        int16_t v = static_cast<int16_t>(storage[0] | storage[1] << 8);
        EXPECT_EQ(v, c.count) << c.coord;
    }
    const uint8_t bytes[] = {0xFF, 0xFF, 8, 0};
    Receive(bytes, 4);
    EXPECT_EQ(MSG_ReadCoord(), -0.125f);
    EXPECT_EQ(MSG_ReadCoord(), 1.0f);
}

TEST_F(MsgTest, OutOfRangeFloatsEncodeWithoutUndefinedConversions)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float f : {1e30f, -1e30f, inf, -inf, nan}) {
        SZ_Clear(&out);
        MSG_WriteCoord(&out, f);
        MSG_WriteAngle(&out, f);
        // Only the size is fixed for these values: two bytes of coordinate and one of angle, so
        // the message layout holds whatever the input.
        EXPECT_EQ(out.cursize, 3);
    }
    SZ_Clear(&out);
    MSG_WriteAngle(&out, nan);
    EXPECT_EQ(storage[0], 0);
}

TEST_F(MsgTest, ReadsPastTheEndGiveTheirMarkerAndKeepThePosition)
{
    const uint8_t three[] = {1, 2, 3};
    struct {
        const char* what;
        float (*read)();
        float past;
    } cases[] = {
        {"long", [] { return static_cast<float>(MSG_ReadLong()); }, -1},
        {"float", [] { return MSG_ReadFloat(); }, -1.0f},
    };
    for (auto c : cases) {
        // Both readers need four bytes and find three, so they must fail without consuming the
        // ones that are there.
        Receive(three, 3);
        EXPECT_EQ(c.read(), c.past) << c.what;
        EXPECT_EQ(msg_badread, 1) << c.what;
        EXPECT_EQ(msg_readcount, 0) << c.what;
    }

    Receive(three, 0);
    EXPECT_EQ(MSG_ReadChar(), -1);
    EXPECT_EQ(MSG_ReadByte(), -1);
    EXPECT_EQ(MSG_ReadShort(), -1);
    // The coordinate and angle markers are the -1 of the underlying short and char, scaled as
    // usual: -1/8 and -360/256.
    EXPECT_EQ(MSG_ReadCoord(), -0.125f);
    EXPECT_EQ(MSG_ReadAngle(), -1.40625f);
    EXPECT_STREQ(MSG_ReadString(), "");
    EXPECT_EQ(msg_badread, 1);
    EXPECT_EQ(msg_readcount, 0);

    // The flag stays set by later good reads; only MSG_BeginReading clears it.
    Receive(three, 3);
    MSG_ReadLong();
    // The failed long left the position at 0, so the short is made of bytes 1 and 2.
    EXPECT_EQ(MSG_ReadShort(), 0x0201);
    EXPECT_EQ(msg_badread, 1);
    MSG_BeginReading();
    EXPECT_EQ(msg_badread, 0);
    EXPECT_EQ(msg_readcount, 0);
}

TEST_F(MsgTest, Strings)
{
    MSG_WriteString(&out, "hello");
    MSG_WriteString(&out, nullptr);
    MSG_WriteString(&out, "");
    // "hello" takes five characters and a NUL; a null pointer is written like an empty string, as
    // a lone NUL.
    EXPECT_EQ(out.cursize, 6 + 1 + 1);
    MSG_WriteByte(&out, 7);
    ReceiveWritten();
    EXPECT_STREQ(MSG_ReadString(), "hello");
    EXPECT_STREQ(MSG_ReadString(), "");
    EXPECT_STREQ(MSG_ReadString(), "");
    EXPECT_EQ(MSG_ReadByte(), 7);
    EXPECT_EQ(msg_badread, 0);
}

TEST_F(MsgTest, StringEndsAtFFAndAtTheMessageEnd)
{
    const uint8_t ff[] = {'a', 'b', 0xFF, 'c'};
    Receive(ff, 4);
    EXPECT_STREQ(MSG_ReadString(), "ab");
    // The 0xFF was consumed as a terminator, so reading goes on right behind it and nothing is
    // flagged.
    EXPECT_EQ(MSG_ReadByte(), 'c');
    EXPECT_EQ(msg_badread, 0);

    const uint8_t open[] = {'x', 'y', 'z'};
    Receive(open, 3);
    EXPECT_STREQ(MSG_ReadString(), "xyz");  // returned whole, but flagged
    EXPECT_EQ(msg_badread, 1);
    EXPECT_EQ(msg_readcount, 3);
}

TEST_F(MsgTest, LongStringIsReadIn2047CharacterPieces)
{
    std::string s(3000, 'a');
    // Marks the first character that no longer fits the first piece. Reading it as a byte shows
    // that the cut loses nothing; the second string read then returns the remaining 952
    // characters.
    s[2047] = 'B';
    MSG_WriteString(&out, s.c_str());
    ReceiveWritten();
    std::string first = MSG_ReadString();
    EXPECT_EQ(first, s.substr(0, 2047));
    EXPECT_EQ(MSG_ReadByte(), 'B');
    EXPECT_EQ(std::string(MSG_ReadString()), s.substr(2048));
    EXPECT_EQ(msg_badread, 0);
}

TEST_F(MsgTest, WritersRespectTheOverflowPolicy)
{
    uint8_t small[3];
    sizebuf_t sb;
    SZ_Init(&sb, small, 3);
    sb.allowoverflow = 1;
    // Uses two of the three bytes, so the next short finds only one free.
    MSG_WriteShort(&sb, 1);
    support::PrintCapture capture;
    MSG_WriteShort(&sb, 0x0302);  // does not fit: emptied, written from the start
    EXPECT_EQ(sb.overflowed, 1);
    // Just the second value is left, since the buffer was emptied before it was written.
    EXPECT_EQ(sb.cursize, 2);
    EXPECT_EQ(small[0], 2);
    EXPECT_EQ(small[1], 3);
}
