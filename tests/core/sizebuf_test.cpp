/*
 * Checks the sizebuf_t append buffer: how it takes storage, appends, overflows and joins texts.
 * Apart from the two SZ_Init tests, each test builds a Buffer, whose vector is the storage handed
 * to the record, and then compares cursize, overflowed or the stored bytes. Fatal errors arrive as
 * SysError exceptions, which fatal_text turns into their message text. Tests whose overflow prints
 * set up a PrintCapture before the call that triggers it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sizebuf.h"
#include "core/zone.h"
#include "host/sys_unix.h"
#include "support/support.h"

namespace {

struct Buffer {
    std::vector<uint8_t> storage;
    sizebuf_t sb{};
    Buffer(int size, bool allow) : storage(static_cast<size_t>(size))
    {
        SZ_Init(&sb, storage.data(), size);
        // Must follow SZ_Init, which resets this flag to 0.
        sb.allowoverflow = allow;
    }
};

// fn is a plain function pointer, so the lambdas passed in cannot capture; they reach the buffer
// through sb.
std::string fatal_text(void (*fn)(sizebuf_t*), sizebuf_t* sb)
{
    try {
        fn(sb);
    } catch (const SysError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(SizeBuf, InitWithStorageClearsTheRecord)
{
    uint8_t data[16];
    sizebuf_t sb;
    // Garbage in the record shows that SZ_Init sets the fields itself and does not rely on a
    // zeroed struct.
    std::memset(&sb, 0x55, sizeof sb);
    SZ_Init(&sb, data, 16);
    EXPECT_EQ(sb.data, data);
    EXPECT_EQ(sb.maxsize, 16);
    EXPECT_EQ(sb.cursize, 0);
    EXPECT_EQ(sb.allowoverflow, 0);
    EXPECT_EQ(sb.overflowed, 0);
}

TEST(SizeBuf, InitWithoutStorageTakesAHunkBlockOfAtLeast256)
{
    support::ScopedMemory memory(1 << 20);
    struct {
        int ask, got;
    } cases[] = {{10, 256}, {256, 256}, {1000, 1000}};
    for (auto c : cases) {
        sizebuf_t sb;
        int before = hunk_low_used;
        SZ_Init(&sb, nullptr, c.ask);
        EXPECT_EQ(sb.maxsize, c.got);
        // The hunk adds a header and rounds up, so the growth may exceed the buffer size.
        EXPECT_GE(hunk_low_used - before, c.got);
        std::memset(sb.data, 1, static_cast<size_t>(sb.maxsize));  // the whole block is ours
    }
    Hunk_Check();
}

TEST(SizeBuf, FillToExactlyFullThenOverflow)
{
    support::PrintCapture out;
    Buffer b(256, true);
    SZ_GetSpace(&b.sb, 200);
    SZ_GetSpace(&b.sb, 56);
    EXPECT_EQ(b.sb.cursize, 256);
    EXPECT_EQ(b.sb.overflowed, 0);

    // 200 + 56 filled all 256 bytes, so 4 more restart the buffer: the returned pointer is the
    // start again and cursize counts just the new 4. The message still reports the fill from
    // before the restart.
    uint8_t* p = static_cast<uint8_t*>(SZ_GetSpace(&b.sb, 4));
    EXPECT_EQ(p, b.storage.data());
    EXPECT_EQ(b.sb.cursize, 4);
    EXPECT_EQ(b.sb.overflowed, 1);
    EXPECT_EQ(out.text(), "SZ_GetSpace: overflow\nCurrently 256 of 256, requested 4\n");

    SZ_Clear(&b.sb);
    EXPECT_EQ(b.sb.cursize, 0);
    EXPECT_EQ(b.sb.overflowed, 0);
}

TEST(SizeBuf, FatalOverflows)
{
    Buffer strict(256, false);
    SZ_GetSpace(&strict.sb, 256);
    EXPECT_EQ(fatal_text([](sizebuf_t* sb) { SZ_GetSpace(sb, 1); }, &strict.sb),
              "SZ_GetSpace: overflow without allowoverflow set");

    Buffer loose(256, true);
    // Emptying the buffer cannot make room for more than maxsize, so 257 is fatal even with
    // allowoverflow set.
    EXPECT_EQ(fatal_text([](sizebuf_t* sb) { SZ_GetSpace(sb, 257); }, &loose.sb),
              "SZ_GetSpace: 257 is > full buffer size");
    EXPECT_EQ(fatal_text([](sizebuf_t* sb) { SZ_GetSpace(sb, -1); }, &loose.sb),
              "SZ_GetSpace: negative length -1");
    EXPECT_EQ(loose.sb.cursize, 0);
}

TEST(SizeBuf, WriteAppends)
{
    Buffer b(8, false);
    SZ_Write(&b.sb, "abc", 3);
    SZ_Write(&b.sb, "de", 2);
    SZ_Write(&b.sb, nullptr, 0);  // an empty write with no data is nothing
    EXPECT_EQ(b.sb.cursize, 5);
    EXPECT_EQ(std::memcmp(b.storage.data(), "abcde", 5), 0);
}

TEST(SizeBuf, PrintJoinsTexts)
{
    Buffer b(16, false);
    SZ_Print(&b.sb, "ab");
    // The second text overwrites the NUL of the first, so the total is 2 + 3 = 5 bytes, not 6.
    SZ_Print(&b.sb, "cd");
    EXPECT_EQ(b.sb.cursize, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(b.storage.data()), "abcd");

    // After binary data (no trailing NUL) the text starts with its own bytes.
    Buffer c(16, false);
    SZ_Write(&c.sb, "\x01", 1);
    SZ_Print(&c.sb, "xy");
    EXPECT_EQ(c.sb.cursize, 4);
    EXPECT_EQ(std::memcmp(c.storage.data(), "\x01xy", 4), 0);
}

TEST(SizeBuf, PrintOverflowRestartsWithOneNul)
{
    support::PrintCapture out;
    Buffer b(8, true);
    SZ_Print(&b.sb, "abcdef");  // 7 bytes
    SZ_Print(&b.sb, "xyz");     // does not fit: emptied, then "xyz" and its NUL
    EXPECT_EQ(b.sb.overflowed, 1);
    EXPECT_EQ(b.sb.cursize, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(b.storage.data()), "xyz");
}

TEST(SizeBuf, PrintOfTextAsLongAsTheBufferNeverWritesPastIt)
{
    // The buffer is exactly its storage: a NUL behind the text would land
    // outside it (the sanitizer build catches that).
    support::PrintCapture out;
    Buffer b(8, true);
    SZ_Print(&b.sb, "abc");
    // Joined onto "abc" the text needs only 8 new bytes, yet it must be refused: after a restart
    // it would need 8 characters plus a NUL, the 9 in the message.
    EXPECT_EQ(fatal_text([](sizebuf_t* sb) { SZ_Print(sb, "ABCDEFGH"); }, &b.sb),
              "SZ_GetSpace: 9 is > full buffer size");
    EXPECT_LE(b.sb.cursize, b.sb.maxsize);

    Buffer empty(8, true);
    EXPECT_EQ(fatal_text([](sizebuf_t* sb) { SZ_Print(sb, "ABCDEFGH"); }, &empty.sb),
              "SZ_GetSpace: 9 is > full buffer size");
    SZ_Print(&empty.sb, "ABCDEFG");  // seven characters and the NUL fit
    EXPECT_EQ(empty.sb.cursize, 8);
}
