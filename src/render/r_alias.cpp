// Alias models: the box test and the drawer come with the model renderer;
// until then every model is off screen.
#include "render/r_local.h"

int R_AliasCheckBBox()
{
    return 0;
}

void R_AliasDrawModel(lighting_t*) {}
