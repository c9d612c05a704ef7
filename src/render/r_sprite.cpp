// Sprites come with the sprite renderer; until then none is drawn.
#include "render/r_local.h"

void R_DrawSprite() {}
