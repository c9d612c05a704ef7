#include "render/r_local.h"

// No particle is ever spawned yet: the pool stays empty.
void R_InitParticles() {}
void R_UpdateParticles() {}
void R_ClearParticles() {}
void R_DrawParticles() {}
void R_ReadPointFile_f() {}
