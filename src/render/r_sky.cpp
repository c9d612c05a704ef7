#include "render/r_local.h"

// Sky layers are built by the sky renderer; nothing draws them yet.
void R_InitSky(texture_t*) {}
void R_SetSkyFrame() {}
