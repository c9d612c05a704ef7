#include "render/render.h"

// Sky layers are built by the renderer proper; nothing draws them yet.
void R_InitSky(texture_t*) {}
