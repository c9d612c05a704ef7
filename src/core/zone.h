// Memory: one block holds the hunk (a stack at each end), the two zones
// (carved from the low hunk at start-up) and the cache (in the free gap
// between the hunk ends). Misuse and exhaustion are fatal (Sys_Error), except
// Hunk_HighAllocName and Hunk_TempAlloc, which print and return NULL.
#pragma once

#include <cstdint>

constexpr int32_t HUNK_SENTINEL = 0x1DF001ED;

// A hunk block: this header, then the data.
struct hunkblock_t {
    int32_t sentinel;
    int32_t size;   // header included: request rounded up to 16, plus the header
    char name[24];  // cut to 23 characters
};
static_assert(sizeof(hunkblock_t) == 32);
constexpr int HUNK_HEADER = sizeof(hunkblock_t);

extern uint8_t* hunk_base;
extern int hunk_size;
extern int hunk_low_used;
extern int hunk_high_used;
extern int hunk_tempactive;
extern int hunk_tempmark;

void Memory_Init(void* buf, int size);

void* Hunk_AllocName(int size, const char* name);
void* Hunk_Alloc(int size);
int Hunk_LowMark();
void Hunk_FreeToLowMark(int mark);
void* Hunk_HighAllocName(int size, const char* name);
int Hunk_HighMark();
void Hunk_FreeToHighMark(int mark);
void* Hunk_TempAlloc(int size);
void Hunk_Check();

// Zone ids as the callers pass them, and as block headers carry them.
enum : int { Z_MAINZONE = 1, Z_SECZONE = 2 };
constexpr int32_t ZONEID_MAIN = 0x1D4A11;
constexpr int32_t ZONEID_SEC = 0xF382DA;
constexpr int ZONE_DEFAULT_SIZE = 256 * 1024;
constexpr int ZONE_MINFRAGMENT = 64;

// A zone block: this header, the data, then a 4-byte trailer holding the id.
struct zoneblock_t {
    int32_t size;  // header, data and trailer, rounded up to 8
    int32_t tag;   // 0 free, 1 in use
    int32_t id;
    zoneblock_t* next;
    zoneblock_t* prev;
};

struct zone_t {
    int32_t size;           // the whole zone, this header included
    zoneblock_t blocklist;  // list head: size 0, tag 1, never merged
    zoneblock_t* rover;     // where the next search starts
};

extern zone_t* mainzone;
extern zone_t* sec_zone;  // NULL on a dedicated server

void* Z_Malloc(int size, int zoneid);
void Z_Free(void* ptr);
void* Z_Realloc(void* ptr, int size, int zoneid);

// A cache handle: the data of its block, or NULL (never cached or evicted).
// Holders call Cache_Check before every use.
struct cacheuser_t {
    void* data;
};

struct cacheblock_t {
    int32_t size;  // header included, rounded up to 16
    cacheuser_t* user;
    char name[32];  // cut to 31 characters
    cacheblock_t* prev;  // address order, circular through cache_head
    cacheblock_t* next;
    cacheblock_t* lru_prev;  // use order: after the head the most recent
    cacheblock_t* lru_next;
};
constexpr int CACHE_HEADER = sizeof(cacheblock_t);

extern cacheblock_t cache_head;

void* Cache_Alloc(cacheuser_t* c, int size, const char* name);
void* Cache_Check(cacheuser_t* c);
void Cache_Free(cacheuser_t* c);
void Cache_Flush();
void Cache_Report();
