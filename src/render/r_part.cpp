#include "render/render.h"

// No particle is ever spawned yet: both keep the pool empty.
void R_UpdateParticles() {}
void R_ClearParticles() {}
