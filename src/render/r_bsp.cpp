// The BSP walk of the world and the brush entities' faces: they come with the
// world renderer; until then no face is emitted.
#include "render/r_local.h"

void R_RenderWorld() {}
void R_RotateBmodel() {}
void R_DrawSubmodelPolygons(model_t*, int) {}
void R_DrawSolidClippedSubmodelPolygons(model_t*) {}
