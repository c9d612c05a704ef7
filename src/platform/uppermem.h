// The handheld's upper-memory block allocator: 1024-byte blocks of a 32 MiB
// window, first fit. Nothing in the program calls it.
#pragma once

#include <cstddef>

constexpr int UPPER_BLOCK_SIZE = 1024;
constexpr int UPPER_BLOCKS = 32768;
constexpr size_t UPPER_WINDOW_SIZE = static_cast<size_t>(UPPER_BLOCKS) * UPPER_BLOCK_SIZE;

// Maps the window and marks its reserved regions; 1 on success, 0 when the
// window cannot be had.
int GP2X_UpperInit();
// size bytes, zeroed, or NULL (with "UpperMalloc out of mem!" when no run fits).
void* GP2X_UpperMalloc(int size);
void GP2X_UpperFree(void* p);
// The allocation's length in bytes (whole blocks), or -1 for a pointer outside the window.
int GP2X_UpperSize(void* p);
void GP2X_UpperDestroy();
