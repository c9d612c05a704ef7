#include "render/r_local.h"

// The particles' random numbers: 0 .. 2147483647 like the C library's, but
// from a generator of the renderer's own, so a seed repeats a run exactly.
static uint64_t r_random_state = 1;

void R_SeedRandom(uint32_t seed)
{
    r_random_state = seed;
}

int R_Random()
{
    r_random_state = r_random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>(r_random_state >> 33);
}

// No particle is ever spawned yet: the pool stays empty.
void R_InitParticles() {}
void R_UpdateParticles() {}
void R_ClearParticles() {}
void R_DrawParticles() {}
void R_ReadPointFile_f() {}
