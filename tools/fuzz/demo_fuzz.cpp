/*
 * Expands to the libFuzzer entry points for the "demo" target.
 */
#include "fuzz_entry.h"

IRONWAKE_FUZZ_TARGET("demo")
