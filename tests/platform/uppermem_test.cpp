// The upper-memory allocator: first fit over 1024-byte blocks around the
// reserved regions, its limits and its complaints.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/uppermem.h"
#include "support/support.h"

namespace {

class UpperMemTest : public ::testing::Test {
protected:
    uint8_t* base_ = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(GP2X_UpperInit(), 1);
        base_ = static_cast<uint8_t*>(GP2X_UpperMalloc(1));
        ASSERT_NE(base_, nullptr);
        GP2X_UpperFree(base_);
    }
    void TearDown() override { GP2X_UpperDestroy(); }
    int Block(const void* p) const { return static_cast<int>((static_cast<const uint8_t*>(p) - base_) / 1024); }
};

TEST_F(UpperMemTest, FirstFitAroundTheReservedRegions)
{
    uint8_t* a = static_cast<uint8_t*>(GP2X_UpperMalloc(1024));
    uint8_t* b = static_cast<uint8_t*>(GP2X_UpperMalloc(1025));
    EXPECT_EQ(Block(a), 0);
    EXPECT_EQ(Block(b), 1);
    EXPECT_EQ(GP2X_UpperSize(b), 2048);
    b[2047] = 7;  // the whole length is usable
    GP2X_UpperFree(a);
    EXPECT_EQ(Block(GP2X_UpperMalloc(10)), 0);  // the freed block is found first

    // 16381 blocks fit below the region at 16384; the next run must pass
    // every reserved region: 512 at 16384, 150 at 17412, 150 at 19972, 32 at 22528.
    uint8_t* c = static_cast<uint8_t*>(GP2X_UpperMalloc(16381 * 1024));
    EXPECT_EQ(Block(c), 3);
    EXPECT_EQ(Block(GP2X_UpperMalloc(1024 * 1024)), 17412 + 150);
    EXPECT_EQ(Block(GP2X_UpperMalloc(3000 * 1024)), 22528 + 32);
    EXPECT_EQ(Block(GP2X_UpperMalloc(100 * 1024)), 16384 + 512);
    EXPECT_EQ(GP2X_UpperSize(c), 16381 * 1024);

    // Memory comes zeroed, even when it was used before.
    c[5] = 1;
    GP2X_UpperFree(c);
    uint8_t* d = static_cast<uint8_t*>(GP2X_UpperMalloc(64));
    EXPECT_EQ(Block(d), 3);
    EXPECT_EQ(d[5], 0);
}

TEST_F(UpperMemTest, OutOfMemoryAndNoRunPastTheEnd)
{
    // The last free run is 22560..32767: 10208 blocks.
    support::PrintCapture out;
    EXPECT_EQ(GP2X_UpperMalloc(10209 * 1024 + 16384 * 1024), nullptr);
    EXPECT_EQ(out.text(), "UpperMalloc out of mem!");
    EXPECT_NE(GP2X_UpperMalloc(16384 * 1024), nullptr);
    EXPECT_EQ(GP2X_UpperMalloc(10209 * 1024), nullptr);
    EXPECT_EQ(Block(GP2X_UpperMalloc(10208 * 1024)), 22560);
    EXPECT_EQ(GP2X_UpperMalloc(0), nullptr);
    EXPECT_EQ(GP2X_UpperMalloc(-5), nullptr);
}

TEST_F(UpperMemTest, ForeignAndMisalignedPointers)
{
    int local = 0;
    uint8_t* a = static_cast<uint8_t*>(GP2X_UpperMalloc(3000));
    testing::internal::CaptureStderr();
    GP2X_UpperFree(&local);
    EXPECT_EQ(GP2X_UpperSize(&local), -1);
    GP2X_UpperFree(a + 10);
    std::string err = testing::internal::GetCapturedStderr();
    char expect[256];
    snprintf(expect, sizeof(expect),
             "UpperFree of not UpperMalloced mem: %p\nGetUpperSize of not UpperMalloced mem: %p\ndelete error: %p\n",
             static_cast<void*>(&local), static_cast<void*>(&local), static_cast<void*>(a + 10));
    EXPECT_EQ(err, expect);
    EXPECT_EQ(GP2X_UpperSize(a), 0);  // the entry of its block was cleared
}

}  // namespace
