#include "platform/uppermem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// The window is private anonymous memory: on the handheld it was physical
// memory above the system's, reached through the memory device; a PC build
// must neither map raw memory nor load a kernel module for it.
static uint8_t* upper_base;
// At the first block of each allocation, its length in blocks; 0 = free.
static int upper_table[UPPER_BLOCKS];

static bool in_window(const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return upper_base && b >= upper_base && b < upper_base + UPPER_WINDOW_SIZE;
}

int GP2X_UpperInit()
{
    if (upper_base)
        GP2X_UpperDestroy();
    void* m = mmap(nullptr, UPPER_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return 0;
    upper_base = static_cast<uint8_t*>(m);
    memset(upper_table, 0, sizeof(upper_table));
    // Regions the handheld's system keeps for itself.
    upper_table[16384] = 512;
    upper_table[17412] = 150;
    upper_table[19972] = 150;
    upper_table[22528] = 32;
    return 1;
}

void* GP2X_UpperMalloc(int size)
{
    if (!upper_base || size < 1)
        return nullptr;
    const int n = (size - 1) / UPPER_BLOCK_SIZE + 1;
    int i = 0;
    while (i < UPPER_BLOCKS) {
        if (upper_table[i]) {
            i += upper_table[i];
            continue;
        }
        int j = i;
        while (j < UPPER_BLOCKS && j - i < n && !upper_table[j])
            j++;
        if (j - i == n) {
            upper_table[i] = n;
            uint8_t* p = upper_base + static_cast<size_t>(i) * UPPER_BLOCK_SIZE;
            memset(p, 0, static_cast<size_t>(size));
            return p;
        }
        i = j;  // a taken block ends the run; the search goes on from it
    }
    printf("UpperMalloc out of mem!");
    fflush(stdout);
    return nullptr;
}

void GP2X_UpperFree(void* p)
{
    if (!in_window(p)) {
        fprintf(stderr, "UpperFree of not UpperMalloced mem: %p\n", p);
        return;
    }
    const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(p) - upper_base);
    if (offset % UPPER_BLOCK_SIZE)
        fprintf(stderr, "delete error: %p\n", p);
    upper_table[offset / UPPER_BLOCK_SIZE] = 0;
}

int GP2X_UpperSize(void* p)
{
    if (!in_window(p)) {
        fprintf(stderr, "GetUpperSize of not UpperMalloced mem: %p\n", p);
        return -1;
    }
    const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(p) - upper_base);
    return upper_table[offset / UPPER_BLOCK_SIZE] * UPPER_BLOCK_SIZE;
}

void GP2X_UpperDestroy()
{
    if (upper_base)
        munmap(upper_base, UPPER_WINDOW_SIZE);
    upper_base = nullptr;
}
