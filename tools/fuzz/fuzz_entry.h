// The libFuzzer entry of one kit fuzz target (clang, -DIRONWAKE_FUZZ=ON):
//
//   CXX=clang++ cmake -S . -B build-fuzz -DIRONWAKE_FUZZ=ON && cmake --build build-fuzz --target fuzz_map_fuzz
//   build-fuzz/fuzz_map_fuzz -timeout=5 corpus-dir tests/fuzz/corpus/map
#pragma once

#include <cstdlib>

#include "kit/fuzz.h"

// Defines the two functions libFuzzer calls, bound to one kit target chosen by name.
// LLVMFuzzerInitialize runs once before the inputs: it looks the target up, starts it and keeps
// the pointer, and aborts if either step fails, so a wrong name cannot pass for a run with no
// findings. LLVMFuzzerTestOneInput then hands each input to that target. Use it once per
// executable, since both functions have fixed external names.
#define IRONWAKE_FUZZ_TARGET(NAME)                                        \
    namespace {                                                           \
    const kit::FuzzTarget* fuzz_target_entry;                             \
    }                                                                     \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                    \
    {                                                                     \
        fuzz_target_entry = kit::fuzz_target(NAME);                       \
        if (!fuzz_target_entry || !kit::fuzz_start(*fuzz_target_entry))   \
            std::abort();                                                 \
        return 0;                                                         \
    }                                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                     \
        fuzz_target_entry->one(data, size);                               \
        return 0;                                                         \
    }
