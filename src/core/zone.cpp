/*
 * Divides one caller-supplied block among three allocators. The hunk grows from both ends by
 * moving hunk_low_used and hunk_high_used; the cache lives in the gap between them and has to give
 * way, its blocks being moved or evicted when a hunk end advances. The zones are fixed pieces of
 * the low hunk with their own circular block lists. Memory_Init must run before the rest, and a
 * hunk allocation may change the data pointer of a cache handle.
 */
#include "core/zone.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/sys.h"

uint8_t* hunk_base;
int hunk_size;
int hunk_low_used;
int hunk_high_used;
int hunk_tempactive;
int hunk_tempmark;

zone_t* mainzone;
zone_t* sec_zone;

cacheblock_t cache_head;

// Sizes are worked out in 64 bits so that a huge request cannot wrap past the
// size tests.
static long long RoundUp(long long v, long long to)
{
    // Works only when to is a power of two: 20 rounded to 16 gives 35 & ~15 = 32.
    return (v + to - 1) & ~(to - 1);
}

static long long HunkFree()
{
    // Cache blocks are not subtracted: they occupy this gap only until a hunk end needs it.
    return static_cast<long long>(hunk_size) - hunk_low_used - hunk_high_used;
}

static uint8_t* HunkHighBoundary()
{
    return hunk_base + hunk_size - hunk_high_used;
}

// ---- Cache ------------------------------------------------------------------

static uint8_t* BlockEnd(cacheblock_t* cs)
{
    return reinterpret_cast<uint8_t*>(cs) + cs->size;
}

static void Cache_UnlinkLRU(cacheblock_t* cs)
{
    // The NULL links left here are what Cache_MakeLRU checks for, so a block linked or unlinked
    // twice is caught.
    if (!cs->lru_next || !cs->lru_prev)
        Sys_Error("%s: NULL link", "Cache_UnlinkLRU");
    cs->lru_next->lru_prev = cs->lru_prev;
    cs->lru_prev->lru_next = cs->lru_next;
    cs->lru_prev = cs->lru_next = nullptr;
}

static void Cache_MakeLRU(cacheblock_t* cs)
{
    if (cs->lru_next || cs->lru_prev)
        Sys_Error("%s: active link", "Cache_MakeLRU");
    cache_head.lru_next->lru_prev = cs;
    cs->lru_next = cache_head.lru_next;
    cs->lru_prev = &cache_head;
    cache_head.lru_next = cs;
}

// Puts a header at the given address and links it in front of before, which keeps the list in
// address order; passing cache_head appends at the end. Only the header is cleared, which also
// gives Cache_MakeLRU the NULL links it insists on.
static cacheblock_t* NewBlockAt(uint8_t* at, long long size, cacheblock_t* before)
{
    cacheblock_t* cs = reinterpret_cast<cacheblock_t*>(at);
    std::memset(cs, 0, sizeof(*cs));
    cs->size = static_cast<int32_t>(size);
    cs->next = before;
    cs->prev = before->prev;
    before->prev->next = cs;
    before->prev = cs;
    Cache_MakeLRU(cs);
    return cs;
}

// Finds room for a block of size bytes (header included) between the low and
// the high hunk. A move (nobottom) skips the gap below the first block.
static cacheblock_t* Cache_TryAlloc(long long size, bool nobottom)
{
    // With an empty cache there is nothing left to evict, so a lack of room is fatal here instead
    // of returning NULL to the eviction loop in Cache_Alloc.
    if (!nobottom && cache_head.prev == &cache_head) {
        if (HunkFree() < size)
            Sys_Error("%s: out of hunk memory (failed to allocate %lld bytes)", "Cache_TryAlloc", size);
        return NewBlockAt(hunk_base + hunk_low_used, size, &cache_head);
    }

    // Walks the blocks upwards with at as the end of the previous one, so cs - at is the gap
    // between them. The gap may be negative while a hunk end overlaps a block; it then simply does
    // not fit.
    uint8_t* at = hunk_base + hunk_low_used;
    cacheblock_t* cs = cache_head.next;
    while (cs != &cache_head) {
        if (!nobottom || cs != cache_head.next) {
            if (reinterpret_cast<uint8_t*>(cs) - at >= size)
                return NewBlockAt(at, size, cs);
        }
        at = BlockEnd(cs);
        cs = cs->next;
    }
    // The last gap runs from the final block to the high hunk.
    if (HunkHighBoundary() - at >= size)
        return NewBlockAt(at, size, &cache_head);
    return nullptr;
}

// Moves a block that a hunk end grows into; evicts it when there is no room.
static void Cache_Move(cacheblock_t* c)
{
    cacheblock_t* n = Cache_TryAlloc(c->size, true);
    if (n) {
        // The old block is still linked during the search, so the new place cannot overlap it.
        std::memmove(n + 1, c + 1, static_cast<size_t>(c->size) - sizeof(cacheblock_t));
        n->user = c->user;
        std::memcpy(n->name, c->name, sizeof(n->name));
        // Cache_Free finds the old block through the handle and then sets the handle to NULL, so
        // the handle may be pointed at the copy only afterwards. The copy also counts as the most
        // recently used block.
        Cache_Free(c->user);
        n->user->data = n + 1;
    } else {
        Cache_Free(c->user);
    }
}

// Clears the cache out of the low hunk up to new_low_hunk.
static void Cache_FreeLow(int new_low_hunk)
{
    for (;;) {
        // The list is in address order, so once the first block lies above the limit the others do
        // too. A moved block can land in a gap still below the limit; the loop then meets it again
        // and moves it further up or evicts it.
        cacheblock_t* c = cache_head.next;
        if (c == &cache_head || reinterpret_cast<uint8_t*>(c) >= hunk_base + new_low_hunk)
            return;
        Cache_Move(c);
    }
}

// Clears the cache out of the high hunk down to new_high_hunk.
static void Cache_FreeHigh(int new_high_hunk)
{
    cacheblock_t* prev = nullptr;
    for (;;) {
        cacheblock_t* c = cache_head.prev;
        if (c == &cache_head || BlockEnd(c) <= hunk_base + hunk_size - new_high_hunk)
            return;
        // Evicting a block met twice in a row guarantees that the loop advances.
        if (c == prev) {
            Cache_Free(c->user);
        } else {
            Cache_Move(c);
            prev = c;
        }
    }
}

// Gives the handle a block, evicting the least recently used ones until a gap is large enough.
// Freed blocks need not be neighbours, so more bytes may be evicted than were asked for. The data
// is not cleared.
void* Cache_Alloc(cacheuser_t* c, int size, const char* name)
{
    if (c->data)
        Sys_Error("%s: %s is already allocated", "Cache_Alloc", name);
    if (size <= 0)
        Sys_Error("%s: bad size %i for %s", "Cache_Alloc", size, name);

    // With 64-bit pointers the header is 80 bytes, so a request of 100 takes 192.
    long long total = RoundUp(static_cast<long long>(size) + CACHE_HEADER, 16);
    cacheblock_t* cs;
    for (;;) {
        cs = Cache_TryAlloc(total, false);
        if (cs)
            break;
        if (cache_head.lru_prev == &cache_head)
            Sys_Error("%s: out of memory", "Cache_Alloc");
        Cache_Free(cache_head.lru_prev->user);
    }
    x_strlcpy(cs->name, name, sizeof(cs->name));
    cs->user = c;
    c->data = cs + 1;
    return Cache_Check(c);
}

void* Cache_Check(cacheuser_t* c)
{
    if (!c->data)
        return nullptr;
    // The header sits directly before the data. Unlinking and relinking puts the block at the
    // front of the use order, away from eviction at the tail.
    cacheblock_t* cs = static_cast<cacheblock_t*>(c->data) - 1;
    Cache_UnlinkLRU(cs);
    Cache_MakeLRU(cs);
    return c->data;
}

void Cache_Free(cacheuser_t* c)
{
    if (!c->data)
        Sys_Error("%s: not allocated", "Cache_Free");
    cacheblock_t* cs = static_cast<cacheblock_t*>(c->data) - 1;
    // No free list exists: taking the block out of the address list turns its space into a gap
    // that Cache_TryAlloc can find.
    cs->prev->next = cs->next;
    cs->next->prev = cs->prev;
    cs->next = cs->prev = nullptr;
    c->data = nullptr;
    Cache_UnlinkLRU(cs);
}

void Cache_Flush()
{
    // Cache_Free unlinks the first block, so the head's next advances until it points to itself.
    while (cache_head.next != &cache_head)
        Cache_Free(cache_head.next->user);
}

void Cache_Report()
{
    CON_Printf(CON_DEVELOPER, "%4.1f megabyte data cache\n",
               static_cast<float>(HunkFree()) / static_cast<float>(1024 * 1024));
}

static void Cache_Init()
{
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;
}

// ---- Hunk -------------------------------------------------------------------

static void WriteHunkHeader(hunkblock_t* h, long long total, const char* name)
{
    h->sentinel = HUNK_SENTINEL;
    h->size = static_cast<int32_t>(total);
    x_strlcpy(h->name, name, sizeof(h->name));
}

void* Hunk_AllocName(int size, const char* name)
{
    if (size < 0)
        Sys_Error("%s: bad size: %i for %s", "Hunk_AllocName", size, name);
    // A request of 20 takes 32 + 32 = 64 bytes; a request of 0 still takes a header.
    long long total = RoundUp(size, 16) + HUNK_HEADER;
    if (HunkFree() < total)
        Sys_Error("%s: failed on %lld bytes for %s", "Hunk_AllocName", total, name);

    hunkblock_t* h = reinterpret_cast<hunkblock_t*>(hunk_base + hunk_low_used);
    // The mark is raised first so that blocks moved by Cache_FreeLow see the new boundary. The
    // memset must wait until they are out, or it would wipe cached data before it is copied.
    hunk_low_used += static_cast<int>(total);
    Cache_FreeLow(hunk_low_used);

    std::memset(h, 0, static_cast<size_t>(total));
    WriteHunkHeader(h, total, name);
    return h + 1;
}

void* Hunk_Alloc(int size)
{
    return Hunk_AllocName(size, "unknown");
}

int Hunk_LowMark()
{
    return hunk_low_used;
}

void Hunk_FreeToLowMark(int mark)
{
    if (mark < 0 || mark > hunk_low_used)
        Sys_Error("%s: bad mark %i", "Hunk_FreeToLowMark", mark);
    // Releases everything allocated since the mark was taken, so marks must be released in stack
    // order. The current mark itself is accepted and frees nothing.
    std::memset(hunk_base + mark, 0, static_cast<size_t>(hunk_low_used - mark));
    hunk_low_used = mark;
}

static void DropTemp()
{
    if (hunk_tempactive) {
        // The flag goes down first because Hunk_FreeToHighMark calls DropTemp itself; otherwise
        // the two would recurse without end.
        hunk_tempactive = 0;
        Hunk_FreeToHighMark(hunk_tempmark);
    }
}

int Hunk_HighMark()
{
    // Dropping the temporary block first keeps it out of the mark, which would otherwise go stale
    // when the block is dropped later.
    DropTemp();
    return hunk_high_used;
}

void Hunk_FreeToHighMark(int mark)
{
    DropTemp();
    if (mark < 0 || mark > hunk_high_used)
        Sys_Error("%s: bad mark %i", "Hunk_FreeToHighMark", mark);
    // The high hunk grows downwards, so its newest blocks start at the boundary and are the ones
    // cleared.
    std::memset(HunkHighBoundary(), 0, static_cast<size_t>(hunk_high_used - mark));
    hunk_high_used = mark;
}

static void* HighAlloc(long long size, const char* name)
{
    if (size < 0)
        Sys_Error("%s: bad size: %lld", "Hunk_HighAllocName", size);
    DropTemp();
    long long total = RoundUp(size, 16) + HUNK_HEADER;
    if (HunkFree() < total) {
        CON_Printf(CON_NORMAL, "%s: failed on %lld bytes\n", "Hunk_HighAllocName", total);
        return nullptr;
    }
    // As in the low hunk: raise the mark, clear the cache out, then write. The block's header lies
    // at the new boundary, its lowest address.
    hunk_high_used += static_cast<int>(total);
    Cache_FreeHigh(hunk_high_used);

    hunkblock_t* h = reinterpret_cast<hunkblock_t*>(HunkHighBoundary());
    std::memset(h, 0, static_cast<size_t>(total));
    WriteHunkHeader(h, total, name);
    return h + 1;
}

void* Hunk_HighAllocName(int size, const char* name)
{
    return HighAlloc(size, name);
}

// At most one temporary block exists; the next call that takes or releases high hunk space, or
// reads its mark, drops it. Low hunk allocations leave it in place.
void* Hunk_TempAlloc(int size)
{
    DropTemp();
    hunk_tempmark = Hunk_HighMark();
    void* buf = HighAlloc(RoundUp(size, 16), "temp");
    // Set even when the allocation failed: the high mark is then unchanged and the later drop
    // frees zero bytes.
    hunk_tempactive = 1;
    return buf;
}

// Walks the low hunk from header to header using the stored sizes; the high hunk is not examined.
// Requiring at least a header's size ensures that the walk moves forward.
void Hunk_Check()
{
    for (long long at = 0; at < hunk_low_used;) {
        const hunkblock_t* h = reinterpret_cast<const hunkblock_t*>(hunk_base + at);
        if (hunk_low_used - at < HUNK_HEADER || h->sentinel != HUNK_SENTINEL)
            Sys_Error("%s: trashed sentinal", "Hunk_Check");
        if (h->size < HUNK_HEADER || at + h->size > hunk_size)
            Sys_Error("%s: bad size", "Hunk_Check");
        at += h->size;
    }
}

// ---- Zones ------------------------------------------------------------------

static void Z_ClearZone(zone_t* zone, int size, int32_t id)
{
    // The zone starts as one free block filling all space after the zone header. With 64-bit
    // pointers, 262144 bytes leave a block of 262144 - 48 = 262096.
    zoneblock_t* block = reinterpret_cast<zoneblock_t*>(zone + 1);
    zone->blocklist.next = zone->blocklist.prev = block;
    zone->blocklist.tag = 1;  // in use: never merged
    zone->blocklist.id = 0;
    zone->blocklist.size = 0;
    zone->rover = block;
    zone->size = size;

    block->prev = block->next = &zone->blocklist;
    block->tag = 0;
    block->id = id;
    block->size = size - static_cast<int32_t>(sizeof(zone_t));
}

static int32_t ZoneId(const zone_t* zone)
{
    return zone == mainzone ? ZONEID_MAIN : ZONEID_SEC;
}

static bool InZone(const zone_t* zone, const void* ptr)
{
    if (!zone)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(ptr);
    // No data pointer can lie before the end of the first block's header, so the header read in
    // ZoneOf stays inside the zone.
    const uint8_t* first = reinterpret_cast<const uint8_t*>(zone + 1) + sizeof(zoneblock_t);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(zone) + zone->size;
    return p >= first && p < end;
}

// The zone a data pointer belongs to, judged by its header's id; NULL when the
// pointer lies in no zone or its header carries no zone's id.
static zone_t* ZoneOf(void* ptr)
{
    zone_t* zone = InZone(mainzone, ptr) ? mainzone : InZone(sec_zone, ptr) ? sec_zone : nullptr;
    if (!zone)
        return nullptr;
    zoneblock_t* block = static_cast<zoneblock_t*>(ptr) - 1;
    if (block->id == ZONEID_MAIN)
        return mainzone;
    if (block->id == ZONEID_SEC)
        return sec_zone;
    return nullptr;
}

// Marks the block free and merges it with free neighbours. As this happens on every free, two free
// blocks never stay adjacent and one look at either side is enough. Blocks of 48, 64 and 128 bytes
// become one of 240. The contents stay untouched, which Z_Realloc relies on.
static void FreeBlock(zone_t* zone, zoneblock_t* block)
{
    block->tag = 0;
    zoneblock_t* other = block->prev;
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        // The absorbed header is no longer a block, so the rover must not keep pointing to it.
        if (block == zone->rover)
            zone->rover = other;
        block = other;
    }
    other = block->next;
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        if (other == zone->rover)
            zone->rover = block;
    }
}

// First fit from the rover; NULL when nothing fits.
static zoneblock_t* FindFit(zone_t* zone, long long need)
{
    zoneblock_t* start = zone->rover;
    zoneblock_t* b = start;
    do {
        // The list head is in the circle but has tag 1, so it is passed over, even when the rover
        // stands on it.
        if (!b->tag && b->size >= need)
            return b;
        b = b->next;
    } while (b != start);
    return nullptr;
}

// Splits off the rest of a large candidate and marks it in use.
static void TakeBlock(zone_t* zone, zoneblock_t* base, long long need)
{
    int32_t id = ZoneId(zone);
    long long extra = base->size - need;
    // A surplus of up to 64 bytes stays with the block rather than becoming a tiny fragment.
    // Otherwise the rest is linked in as a free block: taking 48 from 262096 leaves 262048.
    if (extra > ZONE_MINFRAGMENT) {
        zoneblock_t* n = reinterpret_cast<zoneblock_t*>(reinterpret_cast<uint8_t*>(base) + need);
        n->size = static_cast<int32_t>(extra);
        n->tag = 0;
        n->id = id;
        n->prev = base;
        n->next = base->next;
        n->next->prev = n;
        base->next = n;
        base->size = static_cast<int32_t>(need);
    }
    base->tag = 1;
    base->id = id;
    zone->rover = base->next;
    // The trailer goes into the last 4 bytes of the whole block, after any rounding or unsplit
    // surplus, not directly behind the requested bytes.
    std::memcpy(reinterpret_cast<uint8_t*>(base) + base->size - 4, &id, 4);
}

static long long ZoneNeed(int size)
{
    // With a 32-byte header, a request of 10 needs 10 + 32 + 4 = 46, rounded up to 48.
    return RoundUp(static_cast<long long>(size) + static_cast<long long>(sizeof(zoneblock_t)) + 4, 8);
}

static zone_t* ZoneForId(int zoneid)
{
    zone_t* zone = zoneid == Z_MAINZONE ? mainzone : sec_zone;
    if (!zone)
        Sys_Error("%s: tried to use an uninitialized zone", "Z_TagMalloc");
    return zone;
}

void* Z_Malloc(int size, int zoneid)
{
    if (zoneid != Z_MAINZONE && zoneid != Z_SECZONE)
        Sys_Error("%s: Bad Zone ID %i", "Z_Malloc", zoneid);
    zone_t* zone = ZoneForId(zoneid);
    // A negative size skips the search and ends in the same fatal error as a full zone.
    zoneblock_t* base = size < 0 ? nullptr : FindFit(zone, ZoneNeed(size));
    if (!base)
        Sys_Error("%s: failed on allocation of %i bytes", "Z_Malloc", size);
    TakeBlock(zone, base, ZoneNeed(size));
    std::memset(base + 1, 0, static_cast<size_t>(size));
    return base + 1;
}

void Z_Free(void* ptr)
{
    if (!ptr)
        Sys_Error("%s: NULL pointer", "Z_Free");
    zone_t* zone = ZoneOf(ptr);
    if (!zone)
        Sys_Error("%s: freed a pointer without ZONEID", "Z_Free");
    zoneblock_t* block = static_cast<zoneblock_t*>(ptr) - 1;
    // The tag is still readable after a free unless the space has been reused, so an immediate
    // second free is caught.
    if (!block->tag)
        Sys_Error("%s: freed a freed pointer", "Z_Free");
    FreeBlock(zone, block);
}

void* Z_Realloc(void* ptr, int size, int zoneid)
{
    if (!ptr)
        return Z_Malloc(size, zoneid);
    zone_t* from = ZoneOf(ptr);
    if (!from)
        Sys_Error("%s: realloced a pointer without ZONEID", "Z_Realloc");
    zoneblock_t* block = static_cast<zoneblock_t*>(ptr) - 1;
    if (!block->tag)
        Sys_Error("%s: realloced a freed pointer", "Z_Realloc");

    // Must be read before FreeBlock, which may merge the block and change its size. A block of 48
    // bytes holds 48 - 32 - 4 = 12 bytes of data.
    long long capacity = block->size - static_cast<long long>(sizeof(zoneblock_t)) - 4;
    // Freeing first lets the search use the old space joined with its free neighbours, so the
    // block may grow in place or slide down. The new block may also come from the other zone.
    FreeBlock(from, block);

    zone_t* zone = ZoneForId(zoneid);
    long long need = ZoneNeed(size);
    zoneblock_t* base = size < 0 ? nullptr : FindFit(zone, need);
    if (!base)
        Sys_Error("%s: failed on allocation of %i bytes", "Z_Realloc", size);

    // Move the contents before the split header and the trailer are written:
    // both may lie inside the old data when the block moves down.
    void* data = base + 1;
    if (data != ptr) {
        // Copies the smaller of the old capacity and the new size. Bytes gained by growing are not
        // cleared, unlike in Z_Malloc.
        long long n = capacity < size ? capacity : size;
        std::memmove(data, ptr, static_cast<size_t>(n));
    }
    TakeBlock(zone, base, need);
    return data;
}

// ---- Start-up ---------------------------------------------------------------

// The main zone's size from "-zone" (kilobytes), corrected unless "-forcemem".
static long long MainZoneSize()
{
    long long size = ZONE_DEFAULT_SIZE;
    int p = COM_CheckParm("-zone");
    // A "-zone" that is the last argument has no value and is ignored.
    if (!p || p >= COM_Argc() - 1)
        return size;

    long long kb = std::strtoll(COM_Argv(p + 1), nullptr, 10);
    // Clamping to the int range keeps the multiplication by 1024 from overflowing and the value
    // printed with %d exact.
    if (kb > INT_MAX)
        kb = INT_MAX;
    if (kb < INT_MIN)
        kb = INT_MIN;
    size = kb * 1024;
    if (COM_CheckParm("-forcemem"))
        return size;
    // Without "-forcemem" the result lies between 256 KB and 1 MB: "-zone 100" gives 256 KB,
    // "-zone 4096" gives 1024 KB.
    if (size < ZONE_DEFAULT_SIZE) {
        CON_Printf(CON_TERMLOG, "Requested zone size (%d Kb) too little, using %d Kb.\n", static_cast<int>(kb), 256);
        CON_Printf(CON_TERMLOG, "If you are sure, use the -forcemem switch.\n");
        size = ZONE_DEFAULT_SIZE;
    } else if (size > 1024 * 1024) {
        CON_Printf(CON_TERMLOG, "Requested zone size (%d Kb) too large, using %d Kb.\n", static_cast<int>(kb), 1024);
        CON_Printf(CON_TERMLOG, "If you are sure, use the -forcemem switch.\n");
        size = 1024 * 1024;
    }
    return size;
}

static zone_t* MakeZone(long long size, const char* name, int32_t id)
{
    // A size cut to INT_MAX still cannot fit with its hunk header, so Hunk_AllocName reports it as
    // fatal.
    if (size > INT_MAX)
        size = INT_MAX;
    // Leaves room for the zone header and one empty block's header, 80 bytes with 64-bit pointers.
    if (size < static_cast<long long>(sizeof(zone_t) + sizeof(zoneblock_t)) && size >= 0)
        size = sizeof(zone_t) + sizeof(zoneblock_t);
    zone_t* zone = static_cast<zone_t*>(Hunk_AllocName(static_cast<int>(size), name));
    // The id is passed in because mainzone is not assigned until this function returns, so ZoneId
    // could not recognise the zone yet.
    Z_ClearZone(zone, static_cast<int>(size), id);
    return zone;
}

void Memory_Init(void* buf, int size)
{
    hunk_base = static_cast<uint8_t*>(buf);
    hunk_size = size;
    hunk_low_used = 0;
    hunk_high_used = 0;
    hunk_tempactive = 0;
    hunk_tempmark = 0;
    mainzone = nullptr;
    sec_zone = nullptr;
    // Has to come before the zones are made: Hunk_AllocName walks the cache list, which must
    // already be circular.
    Cache_Init();

    mainzone = MakeZone(MainZoneSize(), "zone", ZONEID_MAIN);
    if (!isDedicated)
        sec_zone = MakeZone(ZONE_DEFAULT_SIZE, "sec_zone", ZONEID_SEC);

    Cmd_AddCommand("flush", Cache_Flush);
}
