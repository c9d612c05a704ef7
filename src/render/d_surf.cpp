#include "render/render.h"

// There is no surface cache until the renderer draws surfaces.
void D_FlushCaches() {}
