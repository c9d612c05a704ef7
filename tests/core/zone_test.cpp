/*
 * Tests the memory manager, which divides one block between a low hunk growing up, a high hunk
 * growing down, and a cache living in the gap between them; the zones are themselves low hunk
 * blocks. The Memory fixture starts the manager afresh on its own block for each test, and a test
 * may call Init again with another size or mode. Tests read block headers directly through pointer
 * arithmetic, so they depend on the header layouts. CheckZone verifies a whole zone list after
 * changes, and Fatal turns a SysError into text for comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "support/support.h"

namespace {

constexpr int MB = 1024 * 1024;

// A fresh memory block per test (both zones unless dedicated is asked for).
struct Memory : ::testing::Test {
    std::vector<uint8_t> block;
    // Taken when the fixture is constructed, before SetUp calls Init and overwrites isDedicated.
    int dedicated_saved = isDedicated;

    // Can be called several times in a test; pointers from the earlier block are invalid
    // afterwards. The 0xEE fill keeps the memory from looking zeroed by chance.
    void Init(int size = 4 * MB, bool dedicated = false)
    {
        isDedicated = dedicated;
        block.assign(static_cast<size_t>(size) + 16, 0xEE);
        // The block as the program gets it: 16-byte aligned.
        uint8_t* p = block.data();
        // An address ending in 8 moves up by 16 - 8 = 8; for an aligned one the outer remainder
        // turns 16 into 0. The shift is at most 15, which the 16 extra bytes cover.
        p += (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
        cmd_functions = nullptr;  // its records lived in the previous block
        Memory_Init(p, size);
    }
    void SetUp() override { Init(); }
    void TearDown() override
    {
        cmd_functions = nullptr;
        isDedicated = dedicated_saved;
    }

    // Low hunk bytes taken by the main and the secondary zone at default size, each with its own
    // hunk header.
    static int Zones() { return 2 * (ZONE_DEFAULT_SIZE + HUNK_HEADER); }
    // The command record of "flush", a hunk block after the zones.
    static int FlushRecord() { return (static_cast<int>(sizeof(cmd_function_t)) + 15) / 16 * 16 + HUNK_HEADER; }
    static const hunkblock_t* BlockAt(int offset) { return reinterpret_cast<const hunkblock_t*>(hunk_base + offset); }
    // Bytes between the two hunk ends. Cached blocks lie in this range without reducing it,
    // because they do not change the hunk counters.
    static int Gap() { return hunk_size - hunk_low_used - hunk_high_used; }
};

// Takes any callable, so unlike a function pointer it accepts lambdas with captures. The fallback
// text makes a missing error visible in the failed comparison.
std::string Fatal(auto&& fn)
{
    try {
        fn();
    } catch (const SysError& e) {
        return e.what();
    }
    return "(no error)";
}

// The zone header sits directly in front of the data, so this is valid only for pointers obtained
// from a zone.
zoneblock_t* Header(void* data)
{
    return static_cast<zoneblock_t*>(data) - 1;
}

// Walks a zone and checks every rule of its list; returns the blocks.
std::vector<zoneblock_t*> CheckZone(zone_t* zone, int32_t id)
{
    std::vector<zoneblock_t*> blocks;
    EXPECT_EQ(zone->blocklist.size, 0);
    EXPECT_EQ(zone->blocklist.tag, 1);
    long long total = 0;
    // The rover may rest on the list head, which the loop below does not visit.
    bool rover_seen = zone->rover == &zone->blocklist;
    for (zoneblock_t* b = zone->blocklist.next; b != &zone->blocklist; b = b->next) {
        blocks.push_back(b);
        EXPECT_EQ(b->next->prev, b);
        EXPECT_EQ(b->id, id);
        EXPECT_EQ(b->size % 8, 0);
        // Neighbours in the list are also neighbours in memory. The last block is left out since
        // its next is the list head at the start of the zone.
        if (b->next != &zone->blocklist) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(b) + b->size, reinterpret_cast<uint8_t*>(b->next));
        }
        // Freeing has to merge adjacent free blocks, so two in a row mean a merge was missed.
        if (!b->tag) {
            EXPECT_NE(b->next->tag, 0) << "two free blocks in a row";
        } else {
            // A used block repeats the zone id in its last 4 bytes, where writing past the end of
            // the data would damage it.
            int32_t trailer;
            std::memcpy(&trailer, reinterpret_cast<uint8_t*>(b) + b->size - 4, 4);
            EXPECT_EQ(trailer, id);
        }
        rover_seen |= b == zone->rover;
        total += b->size;
    }
    EXPECT_TRUE(rover_seen);
    // The blocks and the zone_t header together account for the whole zone, with no bytes lost.
    EXPECT_EQ(total, zone->size - static_cast<long long>(sizeof(zone_t)));
    return blocks;
}

// Size of the block that serves a request: data, header and 4-byte trailer, rounded up to a
// multiple of 8. A sum of 41 becomes 48.
int Need(int size)
{
    return (size + static_cast<int>(sizeof(zoneblock_t)) + 4 + 7) & ~7;
}

}  // namespace

// ---- Start-up ----

using MemoryInit = Memory;

TEST_F(MemoryInit, TwoZonesOnTheLowHunk)
{
    // Start-up leaves three low hunk blocks in this order: main zone, secondary zone, and the
    // record of the "flush" command.
    EXPECT_EQ(hunk_low_used, Zones() + FlushRecord());
    EXPECT_STREQ(BlockAt(Zones())->name, "commands");
    EXPECT_EQ(hunk_high_used, 0);
    ASSERT_NE(mainzone, nullptr);
    ASSERT_NE(sec_zone, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(mainzone), hunk_base + HUNK_HEADER);
    auto* h = reinterpret_cast<hunkblock_t*>(hunk_base);
    EXPECT_EQ(h->sentinel, HUNK_SENTINEL);
    EXPECT_STREQ(h->name, "zone");
    EXPECT_STREQ(reinterpret_cast<hunkblock_t*>(sec_zone)[-1].name, "sec_zone");
    // A new zone is a single free block covering all but the zone_t header, with the rover on it.
    for (auto [zone, id] : {std::pair{mainzone, ZONEID_MAIN}, std::pair{sec_zone, ZONEID_SEC}}) {
        auto blocks = CheckZone(zone, id);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0]->size, ZONE_DEFAULT_SIZE - static_cast<int>(sizeof(zone_t)));
        EXPECT_EQ(blocks[0]->tag, 0);
        EXPECT_EQ(zone->rover, blocks[0]);
    }
    // A list head linked to itself is an empty cache.
    EXPECT_EQ(cache_head.next, &cache_head);
    EXPECT_EQ(cache_head.lru_prev, &cache_head);
    EXPECT_EQ(Cmd_Exists("flush"), 1);
    Hunk_Check();
}

TEST_F(MemoryInit, DedicatedHasNoSecondaryZone)
{
    // Replaces the block SetUp made: dedicated mode creates the main zone only, so low hunk use
    // drops by one zone and its header.
    Init(4 * MB, true);
    EXPECT_EQ(sec_zone, nullptr);
    EXPECT_EQ(hunk_low_used, ZONE_DEFAULT_SIZE + HUNK_HEADER + FlushRecord());
    EXPECT_EQ(Fatal([] { Z_Malloc(10, Z_SECZONE); }), "Z_TagMalloc: tried to use an uninitialized zone");
    EXPECT_EQ(Fatal([] { Z_Realloc(nullptr, 10, Z_SECZONE); }), "Z_TagMalloc: tried to use an uninitialized zone");
    void* p = Z_Malloc(10, Z_MAINZONE);
    // Moving a valid main zone block must fail as well, not just a new allocation.
    EXPECT_EQ(Fatal([&] { Z_Realloc(p, 20, Z_SECZONE); }), "Z_TagMalloc: tried to use an uninitialized zone");
}

TEST_F(MemoryInit, ZoneSizeOption)
{
    const char* hint = "If you are sure, use the -forcemem switch.\n";
    struct Case {
        std::vector<std::string> args;
        int size;
        std::string printed;
    };
    // The value counts kilobytes. It is held between 256 and 1024 with a printed notice unless
    // -forcemem is given, in either order. The last number does not fit an int and is taken as
    // 2147483647, so it ends at the upper limit.
    const std::vector<Case> cases = {
        {{}, 256 * 1024, ""},
        {{"-zone", "512"}, 512 * 1024, ""},
        {{"-zone", "100"}, 256 * 1024,
         std::string("Requested zone size (100 Kb) too little, using 256 Kb.\n") + hint},
        {{"-zone", "2048"}, 1024 * 1024,
         std::string("Requested zone size (2048 Kb) too large, using 1024 Kb.\n") + hint},
        {{"-zone", "100", "-forcemem"}, 100 * 1024, ""},
        {{"-forcemem", "-zone", "2048"}, 2048 * 1024, ""},
        {{"-zone"}, 256 * 1024, ""},  // no value after it
        {{"-zone", "99999999999"}, 1024 * 1024,
         std::string("Requested zone size (2147483647 Kb) too large, using 1024 Kb.\n") + hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back());
        // The arguments and the capture have to exist before Init, which reads the switches and
        // prints.
        support::ScopedArgs args(c.args);
        support::PrintCapture cap;
        Init(8 * MB);
        EXPECT_EQ(cap.text(), c.printed);
        EXPECT_EQ(mainzone->size, c.size);
        CheckZone(mainzone, ZONEID_MAIN);
    }
}

TEST_F(MemoryInit, ForcedZoneSmallerThanItsHeaderStaysInside)
{
    {
        support::ScopedArgs args{"-zone", "0", "-forcemem"};
        Init(4 * MB);
        // The zone is raised to the least that holds a valid list: its own header and one block
        // header. That block has no room for data, so even 1 byte fails.
        EXPECT_EQ(mainzone->size, static_cast<int>(sizeof(zone_t) + sizeof(zoneblock_t)));
        CheckZone(mainzone, ZONEID_MAIN);
        EXPECT_EQ(Fatal([] { Z_Malloc(1, Z_MAINZONE); }), "Z_Malloc: failed on allocation of 1 bytes");
        Hunk_Check();
    }
    support::ScopedArgs args{"-zone", "-5", "-forcemem"};
    // A negative size is not raised: -5 * 1024 = -5120 goes on to the hunk, which refuses it.
    EXPECT_EQ(Fatal([&] { Init(4 * MB); }), "Hunk_AllocName: bad size: -5120 for zone");
}

TEST_F(MemoryInit, ZoneTooLargeForTheBlockIsFatal)
{
    support::ScopedArgs args{"-zone", "8192", "-forcemem"};
    // The message counts the hunk header too: 8388608 + 32 = 8388640 bytes.
    EXPECT_EQ(Fatal([&] { Init(4 * MB); }),
              "Hunk_AllocName: failed on " + std::to_string(8192 * 1024 + HUNK_HEADER) + " bytes for zone");
}

// ---- Hunk ----

using Hunk = Memory;

TEST_F(Hunk, BlockSizesAndHeader)
{
    // The request is rounded up to 16 and a 32-byte header is added: 17 becomes 32 + 32 = 64, and
    // 100 becomes 112 + 32 = 144. A request for 0 still takes a header.
    const std::pair<int, int> sizes[] = {{0, 32}, {1, 48}, {16, 48}, {17, 64}, {100, 144}};
    for (auto [request, used] : sizes) {
        SCOPED_TRACE(request);
        int before = hunk_low_used;
        auto* data = static_cast<uint8_t*>(Hunk_AllocName(request, "a-rather-long-block-name-here"));
        EXPECT_EQ(hunk_low_used - before, used);
        EXPECT_EQ(data, hunk_base + before + HUNK_HEADER);
        auto* h = reinterpret_cast<hunkblock_t*>(data) - 1;
        EXPECT_EQ(h->sentinel, HUNK_SENTINEL);
        EXPECT_EQ(h->size, used);
        EXPECT_STREQ(h->name, "a-rather-long-block-nam");  // 23 characters
        // Covers the rounding bytes behind the request as well as the data asked for.
        for (int i = 0; i < used - HUNK_HEADER; i++)
            ASSERT_EQ(data[i], 0);
    }
    EXPECT_STREQ((static_cast<hunkblock_t*>(Hunk_Alloc(4)) - 1)->name, "unknown");
    Hunk_Check();
}

TEST_F(Hunk, AllocErrors)
{
    EXPECT_EQ(Fatal([] { Hunk_AllocName(-1, "neg"); }), "Hunk_AllocName: bad size: -1 for neg");
    // Still valid for the exact fit further down, because the failed requests in between take
    // nothing.
    int gap = Gap();
    // One byte over the exact fit rounds up by a whole 16, so the message says gap + 16.
    EXPECT_EQ(Fatal([&] { Hunk_AllocName(gap - HUNK_HEADER + 1, "big"); }),
              "Hunk_AllocName: failed on " + std::to_string(gap + 16) + " bytes for big");
    // 2147483647 rounds up to 2147483648, and the header makes it 2147483680. That is beyond an
    // int, so the sum must be formed in a wider type.
    EXPECT_EQ(Fatal([] { Hunk_AllocName(INT_MAX, "huge"); }),
              "Hunk_AllocName: failed on 2147483680 bytes for huge");
    Hunk_AllocName(gap - HUNK_HEADER, "exact");  // fills the gap exactly
    EXPECT_EQ(Gap(), 0);
}

TEST_F(Hunk, FreeToLowMarkZeroes)
{
    int mark = Hunk_LowMark();
    auto* p = static_cast<uint8_t*>(Hunk_AllocName(64, "level"));
    std::memset(p, 0x5A, 64);
    Hunk_FreeToLowMark(mark);
    EXPECT_EQ(hunk_low_used, mark);
    // Starts at the header: freeing clears the whole released range, not only the data.
    for (int i = -HUNK_HEADER; i < 64; i++)
        ASSERT_EQ(p[i], 0);
    // A mark above the current use would grow the hunk instead of freeing, so it is refused.
    EXPECT_EQ(Fatal([&] { Hunk_FreeToLowMark(mark + 16); }),
              "Hunk_FreeToLowMark: bad mark " + std::to_string(mark + 16));
    EXPECT_EQ(Fatal([] { Hunk_FreeToLowMark(-1); }), "Hunk_FreeToLowMark: bad mark -1");
    Hunk_FreeToLowMark(mark);  // the current mark is allowed
}

TEST_F(Hunk, HighBlocksFromTheTop)
{
    auto* a = static_cast<uint8_t*>(Hunk_HighAllocName(20, "hi"));
    // 20 rounds up to 32, plus the 32-byte header.
    EXPECT_EQ(hunk_high_used, 64);
    EXPECT_EQ(a, hunk_base + hunk_size - 64 + HUNK_HEADER);
    EXPECT_STREQ((reinterpret_cast<hunkblock_t*>(a) - 1)->name, "hi");
    int mark = Hunk_HighMark();
    auto* b = static_cast<uint8_t*>(Hunk_HighAllocName(0, "b"));
    EXPECT_EQ(b + 32, a - HUNK_HEADER + HUNK_HEADER);  // directly below a
    // Dirties the header of b, so the zero found at b[-1] afterwards must come from the free.
    std::memset(b - HUNK_HEADER, 0x77, HUNK_HEADER);
    Hunk_FreeToHighMark(mark);
    EXPECT_EQ(hunk_high_used, 64);
    EXPECT_EQ(b[-1], 0);
    // Just one more than the 64 bytes in use.
    EXPECT_EQ(Fatal([] { Hunk_FreeToHighMark(65); }), "Hunk_FreeToHighMark: bad mark 65");
    EXPECT_EQ(Fatal([] { Hunk_HighAllocName(-3, "x"); }), "Hunk_HighAllocName: bad size: -3");
}

TEST_F(Hunk, HighAllocThatDoesNotFitPrintsAndReturnsNull)
{
    int gap = Gap();
    support::PrintCapture cap;
    // Unlike the low end, running out of room here is not fatal: the call prints and returns null,
    // and callers have to check. A request for the whole gap fails because the header needs 32
    // bytes more.
    EXPECT_EQ(Hunk_HighAllocName(gap, "big"), nullptr);
    EXPECT_EQ(cap.text(), "Hunk_HighAllocName: failed on " + std::to_string(gap + HUNK_HEADER) + " bytes\n");
    EXPECT_EQ(hunk_high_used, 0);
    EXPECT_NE(Hunk_HighAllocName(gap - HUNK_HEADER, "fits"), nullptr);
}

TEST_F(Hunk, TempBlockIsReplaced)
{
    Hunk_HighAllocName(100, "keep");
    int base_high = hunk_high_used;
    void* t1 = Hunk_TempAlloc(1000);
    EXPECT_EQ(hunk_tempactive, 1);
    // The mark is the high use from before the temporary block, and freeing that block means going
    // back to it.
    EXPECT_EQ(hunk_tempmark, base_high);
    int after_first = hunk_high_used;
    // 1000 rounds up to 1008.
    EXPECT_EQ(after_first - base_high, 1008 + HUNK_HEADER);
    EXPECT_STREQ((static_cast<hunkblock_t*>(t1) - 1)->name, "temp");
    void* t2 = Hunk_TempAlloc(1000);
    // The old temporary block is freed before the new one is taken, so an equal request lands at
    // the same address and the first pointer is no longer the caller's.
    EXPECT_EQ(t2, t1);
    EXPECT_EQ(hunk_high_used, after_first);  // the first was freed

    // Any other high-end operation drops it.
    EXPECT_EQ(Hunk_HighMark(), base_high);
    EXPECT_EQ(hunk_tempactive, 0);
    Hunk_TempAlloc(10);
    Hunk_HighAllocName(16, "other");
    // 16 + 32 = 48. The temporary block of 10 bytes also took 48, so keeping it would give 96.
    EXPECT_EQ(hunk_high_used, base_high + 48);
    EXPECT_EQ(hunk_tempactive, 0);

    {
        support::PrintCapture cap;
        EXPECT_EQ(Hunk_TempAlloc(Gap()), nullptr);
    }
    EXPECT_EQ(hunk_tempactive, 1);  // set also when the allocation failed
    // The size is rounded before it is passed on: -20 + 15 = -5, and clearing the low four bits
    // gives -16, the number in the message.
    EXPECT_EQ(Fatal([] { Hunk_TempAlloc(-20); }), "Hunk_HighAllocName: bad size: -16");
}

TEST_F(Hunk, CheckFindsTrashedBlocks)
{
    auto* p = static_cast<hunkblock_t*>(Hunk_AllocName(16, "victim")) - 1;
    Hunk_AllocName(16, "after");
    Hunk_Check();
    p->sentinel = 0;
    EXPECT_EQ(Fatal([] { Hunk_Check(); }), "Hunk_Check: trashed sentinal");
    // Repaired so that the walk gets as far as the size check.
    p->sentinel = HUNK_SENTINEL;
    // Smaller than the 32-byte header, so no real block can have it; hunk_size below would reach
    // past the end instead.
    p->size = 16;
    EXPECT_EQ(Fatal([] { Hunk_Check(); }), "Hunk_Check: bad size");
    p->size = hunk_size;
    EXPECT_EQ(Fatal([] { Hunk_Check(); }), "Hunk_Check: bad size");
}

// ---- Zones ----

using Zone = Memory;

TEST_F(Zone, MallocZeroesAndMarksBlock)
{
    auto* p = static_cast<uint8_t*>(Z_Malloc(10, Z_MAINZONE));
    zoneblock_t* h = Header(p);
    EXPECT_EQ(h->tag, 1);
    EXPECT_EQ(h->id, ZONEID_MAIN);
    EXPECT_EQ(h->size, Need(10));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(p[i], 0);
    // The next search starts behind the block just handed out.
    EXPECT_EQ(mainzone->rover, h->next);
    // A request for 0 bytes still gets a real block with header and trailer.
    auto* q = static_cast<uint8_t*>(Z_Malloc(0, Z_SECZONE));
    EXPECT_EQ(Header(q)->id, ZONEID_SEC);
    CheckZone(mainzone, ZONEID_MAIN);
    CheckZone(sec_zone, ZONEID_SEC);
}

TEST_F(Zone, SplitOnlyAboveMinFragment)
{
    // Size of the one free block in a new zone.
    const int first = ZONE_DEFAULT_SIZE - static_cast<int>(sizeof(zone_t));
    // Leave a free block of known size: allocate it, then a guard after it.
    auto Case = [&](int spare) -> zoneblock_t* {
        Init();
        int hole = Need(200) + spare;
        int filler = hole - static_cast<int>(sizeof(zoneblock_t)) - 4;  // Need(filler) == hole
        void* a = Z_Malloc(filler, Z_MAINZONE);
        EXPECT_EQ(Header(a)->size, hole);
        // Asks for 8 bytes less than what is left. That remainder is too small to split off, so
        // the block takes everything and the hole stays the only free space.
        Z_Malloc(first - hole - static_cast<int>(sizeof(zoneblock_t)) - 4 - 8, Z_MAINZONE);  // rest, nearly all
        Z_Free(a);
        // Puts the search directly on the hole.
        mainzone->rover = Header(a);
        void* b = Z_Malloc(200, Z_MAINZONE);
        EXPECT_EQ(b, a);
        return Header(b);
    };
    // 64 spare bytes stay with the block, which is then larger than needed. Sizes are multiples of
    // 8, so 72 is the next possible spare size, and it is split off.
    zoneblock_t* whole = Case(64);
    EXPECT_EQ(whole->size, Need(200) + 64);
    EXPECT_NE(whole->next->tag, 0);
    CheckZone(mainzone, ZONEID_MAIN);

    zoneblock_t* split = Case(72);
    EXPECT_EQ(split->size, Need(200));
    EXPECT_EQ(split->next->tag, 0);
    EXPECT_EQ(split->next->size, 72);
    CheckZone(mainzone, ZONEID_MAIN);
}

TEST_F(Zone, FreeMergesNeighboursAndMovesRover)
{
    void* a = Z_Malloc(100, Z_MAINZONE);
    void* b = Z_Malloc(100, Z_MAINZONE);
    void* c = Z_Malloc(100, Z_MAINZONE);
    void* d = Z_Malloc(100, Z_MAINZONE);
    Z_Free(a);
    Z_Free(c);
    // The block of c is about to be absorbed, so the rover must move to the merged block or it
    // would point into the middle of free space.
    mainzone->rover = Header(c);
    Z_Free(b);  // between two free blocks
    auto blocks = CheckZone(mainzone, ZONEID_MAIN);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], Header(a));
    EXPECT_EQ(blocks[0]->tag, 0);
    // The merged block starts at a and covers a, b and c with their headers and trailers.
    EXPECT_EQ(blocks[0]->size, 3 * Need(100));
    EXPECT_EQ(mainzone->rover, Header(a));
    EXPECT_EQ(blocks[1], Header(d));

    // Freeing the last block merges it with the free rest of the zone.
    Z_Free(d);
    // Both neighbours of d are free now, so the whole zone becomes one block again.
    blocks = CheckZone(mainzone, ZONEID_MAIN);
    EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(Zone, ZonesStayApart)
{
    void* m = Z_Malloc(50, Z_MAINZONE);
    void* s = Z_Malloc(50, Z_SECZONE);
    void* m2 = Z_Malloc(50, Z_MAINZONE);
    // No zone is passed: the id in the block header says which one the block belongs to.
    Z_Free(s);
    CheckZone(mainzone, ZONEID_MAIN);
    auto sec = CheckZone(sec_zone, ZONEID_SEC);
    EXPECT_EQ(sec.size(), 1u);
    Z_Free(m);
    Z_Free(m2);
    EXPECT_EQ(CheckZone(mainzone, ZONEID_MAIN).size(), 1u);
}

TEST_F(Zone, FirstFitFromTheRover)
{
    void* a = Z_Malloc(100, Z_MAINZONE);
    Z_Malloc(100, Z_MAINZONE);
    Z_Free(a);
    // The rover sits after the second block: the hole at the start is passed.
    void* c = Z_Malloc(50, Z_MAINZONE);
    EXPECT_NE(c, a);
    // Coming round through the list head, the hole is found.
    int rest = Header(c)->next->size - static_cast<int>(sizeof(zoneblock_t)) - 4;
    Z_Malloc(rest, Z_MAINZONE);
    void* e = Z_Malloc(60, Z_MAINZONE);
    EXPECT_EQ(e, a);
    CheckZone(mainzone, ZONEID_MAIN);
}

TEST_F(Zone, Errors)
{
    void* p = Z_Malloc(8, Z_MAINZONE);
    // Only 1 and 2 name a zone.
    EXPECT_EQ(Fatal([] { Z_Malloc(8, 3); }), "Z_Malloc: Bad Zone ID 3");
    EXPECT_EQ(Fatal([] { Z_Malloc(8, 0); }), "Z_Malloc: Bad Zone ID 0");
    EXPECT_EQ(Fatal([] { Z_Free(nullptr); }), "Z_Free: NULL pointer");
    void* hunk = Hunk_AllocName(64, "nozone");
    EXPECT_EQ(Fatal([&] { Z_Free(hunk); }), "Z_Free: freed a pointer without ZONEID");
    int stack_value = 0;
    EXPECT_EQ(Fatal([&] { Z_Free(&stack_value); }), "Z_Free: freed a pointer without ZONEID");
    // Spoils the id for the two calls below. It is put back afterwards, or the real free would
    // fail too.
    Header(p)->id = 12345;
    EXPECT_EQ(Fatal([&] { Z_Free(p); }), "Z_Free: freed a pointer without ZONEID");
    EXPECT_EQ(Fatal([&] { Z_Realloc(p, 4, 1); }), "Z_Realloc: realloced a pointer without ZONEID");
    Header(p)->id = ZONEID_MAIN;
    Z_Free(p);
    // p is the first block of the zone, so the free space behind it merges into it and its header
    // stays readable. The id is still right and the cleared tag reveals the second free.
    EXPECT_EQ(Fatal([&] { Z_Free(p); }), "Z_Free: freed a freed pointer");
    EXPECT_EQ(Fatal([&] { Z_Realloc(p, 4, 1); }), "Z_Realloc: realloced a freed pointer");
    // Cannot fit even in an empty zone, whose headers take part of that size.
    EXPECT_EQ(Fatal([] { Z_Malloc(ZONE_DEFAULT_SIZE, Z_MAINZONE); }),
              "Z_Malloc: failed on allocation of " + std::to_string(ZONE_DEFAULT_SIZE) + " bytes");
    // Adding header and trailer to INT_MAX in an int would overflow, perhaps to a size that seems
    // to fit.
    EXPECT_EQ(Fatal([] { Z_Malloc(INT_MAX, Z_MAINZONE); }), "Z_Malloc: failed on allocation of 2147483647 bytes");
    EXPECT_EQ(Fatal([] { Z_Malloc(-8, Z_MAINZONE); }), "Z_Malloc: failed on allocation of -8 bytes");
    void* q = Z_Malloc(8, Z_MAINZONE);
    EXPECT_EQ(Fatal([&] { Z_Realloc(q, ZONE_DEFAULT_SIZE, 1); }),
              "Z_Realloc: failed on allocation of " + std::to_string(ZONE_DEFAULT_SIZE) + " bytes");
}

TEST_F(Zone, ReallocOfNullIsMalloc)
{
    // Dirty the zone first so zeroing shows.
    void* d = Z_Malloc(64, Z_MAINZONE);
    std::memset(d, 0xCC, 64);
    Z_Free(d);
    // Sends the search to the dirty block, so the new data overlays the 0xCC bytes.
    mainzone->rover = Header(d);
    auto* p = static_cast<uint8_t*>(Z_Realloc(nullptr, 64, Z_MAINZONE));
    EXPECT_EQ(p, d);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0);
    // With a null pointer the zone id gets the strict check of Z_Malloc.
    EXPECT_EQ(Fatal([] { Z_Realloc(nullptr, 4, 7); }), "Z_Malloc: Bad Zone ID 7");
}

TEST_F(Zone, ReallocGrowKeepsContentsRestUnzeroed)
{
    // A hole of dirty bytes that the grown block will take.
    void* dirty = Z_Malloc(400, Z_MAINZONE);
    std::memset(dirty, 0xCC, 400);
    // Keeps the hole apart from p, which is taken from the free space behind the guard.
    void* guard = Z_Malloc(8, Z_MAINZONE);
    Z_Free(dirty);
    auto* p = static_cast<uint8_t*>(Z_Malloc(10, Z_MAINZONE));
    std::memcpy(p, "0123456789", 10);
    // Lets the search start at the beginning of the zone, where the hole comes first.
    mainzone->rover = &mainzone->blocklist;
    auto* q = static_cast<uint8_t*>(Z_Realloc(p, 200, Z_MAINZONE));
    EXPECT_EQ(q, dirty);  // the freed block merged with the hole
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    // Counts leftovers of the 0xCC fill. Only the old contents are carried over, so a caller that
    // grows a block must set the added bytes itself.
    int unzeroed = 0;
    for (int i = 10; i < 200; i++)
        unzeroed += q[i] != 0;
    EXPECT_GT(unzeroed, 0);
    CheckZone(mainzone, ZONEID_MAIN);
    (void)guard;
}

TEST_F(Zone, ReallocShrinkBelowFreePredecessorKeepsContents)
{
    // A free block before the one to shrink: the merged block starts there, so
    // the new data lies below the old and its split header and trailer fall
    // inside the old contents.
    void* before = Z_Malloc(40, Z_MAINZONE);
    auto* p = static_cast<uint8_t*>(Z_Malloc(1000, Z_MAINZONE));
    Z_Malloc(8, Z_MAINZONE);  // keeps the end apart
    for (int i = 0; i < 1000; i++)
        p[i] = static_cast<uint8_t>(i * 13 + 1);
    // A separate copy is needed because the resize may overwrite the bytes at p.
    std::vector<uint8_t> old(p, p + 1000);
    Z_Free(before);
    // Starts the search at the front, where the freed block and the released p form one free
    // block.
    mainzone->rover = &mainzone->blocklist;
    auto* q = static_cast<uint8_t*>(Z_Realloc(p, 300, Z_MAINZONE));
    EXPECT_EQ(q, before);
    EXPECT_EQ(std::memcmp(q, old.data(), 300), 0);
    CheckZone(mainzone, ZONEID_MAIN);
}

TEST_F(Zone, ReallocAcrossZones)
{
    auto* p = static_cast<char*>(Z_Malloc(16, Z_MAINZONE));
    std::strcpy(p, "moved text");
    auto* q = static_cast<char*>(Z_Realloc(p, 16, Z_SECZONE));
    EXPECT_EQ(Header(q)->id, ZONEID_SEC);
    EXPECT_STREQ(q, "moved text");
    // One block left means the source was freed in its own zone after the move.
    EXPECT_EQ(CheckZone(mainzone, ZONEID_MAIN).size(), 1u);
    CheckZone(sec_zone, ZONEID_SEC);
    // Any id other than 1 names the secondary zone here.
    auto* r = static_cast<char*>(Z_Realloc(q, 32, 9));
    EXPECT_EQ(Header(r)->id, ZONEID_SEC);
    EXPECT_STREQ(r, "moved text");
}

// ---- Cache ----

namespace {

struct CacheMemory : Memory {
    void SetUp() override { Init(2 * MB); }
    // Full size of a cache block: data and header, rounded up to a multiple of 16.
    static int Total(int size) { return (size + CACHE_HEADER + 15) & ~15; }
    // Valid only while c.data is set; after an eviction it is null.
    static cacheblock_t* Block(cacheuser_t& c) { return static_cast<cacheblock_t*>(c.data) - 1; }
    // Follows the list kept in memory order, checking the back links on the way.
    static std::vector<cacheblock_t*> AddressOrder()
    {
        std::vector<cacheblock_t*> v;
        for (cacheblock_t* b = cache_head.next; b != &cache_head; b = b->next) {
            EXPECT_EQ(b->next->prev, b);
            v.push_back(b);
        }
        return v;
    }
    // Follows the second list, which runs from the most to the least recently used block; eviction
    // takes from its far end.
    static std::vector<cacheblock_t*> UseOrder()
    {
        std::vector<cacheblock_t*> v;
        for (cacheblock_t* b = cache_head.lru_next; b != &cache_head; b = b->lru_next) {
            EXPECT_EQ(b->lru_next->lru_prev, b);
            v.push_back(b);
        }
        return v;
    }
};

}  // namespace

using Cache = CacheMemory;

TEST_F(Cache, AllocPlacesAtLowMarkAndTracksUse)
{
    cacheuser_t a{}, b{}, c{};
    void* pa = Cache_Alloc(&a, 100, "a-cache-name-longer-than-thirty-one");
    EXPECT_EQ(pa, a.data);
    // The block sits directly at the low hunk boundary, but hunk_low_used does not move: the cache
    // only borrows this space.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Block(a)), hunk_base + hunk_low_used);
    EXPECT_EQ(Block(a)->size, Total(100));
    EXPECT_EQ(Block(a)->user, &a);
    // The stored name is cut to 31 characters.
    EXPECT_STREQ(Block(a)->name, "a-cache-name-longer-than-thirty");
    Cache_Alloc(&b, 10, "b");
    Cache_Alloc(&c, 10, "c");
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Block(b)), reinterpret_cast<uint8_t*>(Block(a)) + Total(100));
    EXPECT_EQ(AddressOrder(), (std::vector{Block(a), Block(b), Block(c)}));
    EXPECT_EQ(UseOrder(), (std::vector{Block(c), Block(b), Block(a)}));
    // Cache_Check is a use as well as a lookup: it moves a to the front.
    EXPECT_EQ(Cache_Check(&a), pa);
    EXPECT_EQ(UseOrder(), (std::vector{Block(a), Block(c), Block(b)}));

    Cache_Free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(Cache_Check(&b), nullptr);
    cacheuser_t d{};
    Cache_Alloc(&d, 10, "d");  // takes the hole b left
    EXPECT_EQ(AddressOrder(), (std::vector{Block(a), Block(d), Block(c)}));
    // Clears the data pointer in each owner, which is how owners learn that their block is gone.
    Cache_Flush();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_TRUE(AddressOrder().empty());
    EXPECT_TRUE(UseOrder().empty());
}

TEST_F(Cache, EvictsLeastRecentlyUsed)
{
    int gap = Gap();
    // The full block is at most gap / 3 - 1 bytes after rounding, so three fit, and what is left
    // over is far too small for a fourth.
    int size = gap / 3 - CACHE_HEADER - 16;
    cacheuser_t a{}, b{}, c{}, d{};
    Cache_Alloc(&a, size, "a");
    Cache_Alloc(&b, size, "b");
    Cache_Alloc(&c, size, "c");
    Cache_Check(&a);  // b is now the least recently used
    Cache_Alloc(&d, size, "d");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_NE(a.data, nullptr);
    EXPECT_NE(c.data, nullptr);
    // d takes the place b had, directly above a.
    EXPECT_EQ(Block(d), reinterpret_cast<cacheblock_t*>(reinterpret_cast<uint8_t*>(Block(a)) + Total(size)));
}

TEST_F(Cache, Errors)
{
    cacheuser_t a{};
    Cache_Alloc(&a, 10, "a");
    EXPECT_EQ(Fatal([&] { Cache_Alloc(&a, 10, "a"); }), "Cache_Alloc: a is already allocated");
    cacheuser_t b{};
    EXPECT_EQ(Fatal([&] { Cache_Alloc(&b, 0, "b"); }), "Cache_Alloc: bad size 0 for b");
    EXPECT_EQ(Fatal([&] { Cache_Alloc(&b, -4, "b"); }), "Cache_Alloc: bad size -4 for b");
    EXPECT_EQ(Fatal([&] { Cache_Free(&b); }), "Cache_Free: not allocated");
    int gap = Gap();
    // With the header this is more than the gap, so evicting can never make enough room. The cache
    // is emptied before the call gives up.
    EXPECT_EQ(Fatal([&] { Cache_Alloc(&b, gap, "huge"); }),
              "Cache_TryAlloc: out of hunk memory (failed to allocate " + std::to_string(Total(gap)) + " bytes)");
    EXPECT_EQ(a.data, nullptr);  // evicted on the way
    // As with the hunk, the total exceeds an int and is formed in 64 bits.
    EXPECT_EQ(Fatal([&] { Cache_Alloc(&b, INT_MAX, "max"); }),
              "Cache_TryAlloc: out of hunk memory (failed to allocate " +
                  std::to_string((static_cast<long long>(INT_MAX) + CACHE_HEADER + 15) & ~15LL) + " bytes)");

    Cache_Alloc(&a, 10, "a");
    // Breaks the use list by hand; Cache_Check has to unlink the block to move it forward and
    // finds the null.
    Block(a)->lru_next = nullptr;
    EXPECT_EQ(Fatal([&] { Cache_Check(&a); }), "Cache_UnlinkLRU: NULL link");
}

TEST_F(Cache, LowHunkMovesBlocksAboveItself)
{
    cacheuser_t a{}, b{};
    auto* pa = static_cast<uint8_t*>(Cache_Alloc(&a, 1000, "a"));
    Cache_Alloc(&b, 1000, "b");
    for (int i = 0; i < 1000; i++)
        pa[i] = static_cast<uint8_t>(i);
    // Remembers where the new hunk block will begin, which is the present place of a.
    int low = hunk_low_used;
    // 500 rounds up to 512, plus 32 for the header: 544 bytes, all taken from the start of a.
    Hunk_AllocName(500, "grow");
    // Look the block up again after any hunk allocation: it may have moved, leaving pa stale, or
    // been evicted.
    ASSERT_NE(Cache_Check(&a), nullptr);
    auto* na = static_cast<uint8_t*>(a.data);
    EXPECT_NE(na, pa);
    EXPECT_GE(reinterpret_cast<uint8_t*>(Block(a)), hunk_base + hunk_low_used);
    EXPECT_GE(reinterpret_cast<uint8_t*>(Block(b)), hunk_base + hunk_low_used);
    EXPECT_STREQ(Block(a)->name, "a");
    EXPECT_EQ(Block(a)->user, &a);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(na[i], static_cast<uint8_t>(i));
    // The new hunk block is clean.
    auto* h = reinterpret_cast<hunkblock_t*>(hunk_base + low);
    EXPECT_EQ(h->sentinel, HUNK_SENTINEL);
    // These bytes held part of a before, so they must be cleared after the move and not before.
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(h + 1)[i], 0);
    auto order = AddressOrder();
    EXPECT_EQ(order.size(), 2u);
    Hunk_Check();
}

TEST_F(Cache, HunkEvictsWhenNoGapIsFree)
{
    int gap = Gap();
    cacheuser_t a{}, b{};
    // Two blocks of nearly half the gap leave no place to move either of them.
    Cache_Alloc(&a, gap / 2 - CACHE_HEADER - 16, "a");
    Cache_Alloc(&b, gap / 2 - CACHE_HEADER - 16, "b");
    // Takes 1008 + 32 = 1040 bytes from the low end, which reaches into a but not into b.
    Hunk_AllocName(1000, "low");
    EXPECT_EQ(Cache_Check(&a), nullptr);
    EXPECT_NE(Cache_Check(&b), nullptr);
    Hunk_HighAllocName(1000, "high");
    // The space a left is now 1040 bytes smaller, so b does not fit there and is evicted in turn.
    EXPECT_EQ(Cache_Check(&b), nullptr);
    EXPECT_TRUE(AddressOrder().empty());
    EXPECT_TRUE(UseOrder().empty());
}

TEST_F(Cache, HighHunkMovesTopBlockDown)
{
    // a, a hole, a filler, and c ending exactly at the high boundary.
    cacheuser_t a{}, hole{}, fill{}, c{};
    Cache_Alloc(&a, 100, "a");
    Cache_Alloc(&hole, 5000, "hole");
    // The filler gets what remains after the other three, so that c ends at the top of the hunk.
    int rest = Gap() - Total(100) - Total(5000) - Total(1000);
    Cache_Alloc(&fill, rest - CACHE_HEADER, "fill");
    auto* pc = static_cast<uint8_t*>(Cache_Alloc(&c, 1000, "c"));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(Block(c)) + Block(c)->size, hunk_base + hunk_size);
    for (int i = 0; i < 1000; i++)
        pc[i] = static_cast<uint8_t>(i ^ 0x55);
    Cache_Free(&hole);

    // Even an empty block takes a 32-byte header from the top, enough to overlap c. The hole of
    // 5000 bytes has room for c, so it moves there, between a and the filler.
    Hunk_HighAllocName(0, "top");
    ASSERT_NE(Cache_Check(&c), nullptr);
    EXPECT_NE(c.data, pc);
    EXPECT_EQ(AddressOrder(), (std::vector{Block(a), Block(c), Block(fill)}));
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(static_cast<uint8_t*>(c.data)[i], static_cast<uint8_t>(i ^ 0x55));
    EXPECT_NE(Cache_Check(&fill), nullptr);  // ends at the old start of c: no overlap

    // Now the filler overlaps the next high block and there is no room for it.
    Hunk_HighAllocName(2000, "top2");
    EXPECT_EQ(Cache_Check(&fill), nullptr);
    EXPECT_NE(Cache_Check(&a), nullptr);
    EXPECT_NE(Cache_Check(&c), nullptr);
}

TEST_F(Cache, ReportPrintsFreeMegabytes)
{
    float saved = developer.value;
    // The report appears only with developer set; the old value is put back once the text is
    // captured.
    developer.value = 1;
    support::PrintCapture cap;
    Cache_Report();
    developer.value = saved;
    char want[64];
    // 2 MB less two zones of 256 KB leaves about 1.5, and the width of 4 pads it with a leading
    // space.
    std::snprintf(want, sizeof(want), "%4.1f megabyte data cache\n", static_cast<float>(Gap()) / 1048576.0f);
    EXPECT_EQ(cap.text(), want);
}
