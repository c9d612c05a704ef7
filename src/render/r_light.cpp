// Light styles and dynamic lights. Their animation and marking come with the
// lighting work; until then styles read 0 and models get the plain light.
#include "render/r_local.h"

// Light styles never animated (a dedicated server, or before the first
// rendered frame) read 0.
int d_lightstylevalue[256];

// No surface is lit until the lightmaps exist.
void R_PushDlights() {}

void R_AnimateLight() {}
void R_MarkLights(dlight_t*, int, node_t*) {}

void R_EntityLighting(entity_t*, lighting_t* out)
{
    out->ambientlight = r_refdef.ambientlight;
    out->shadelight = 0;
    out->plightvec = nullptr;
}

// The gun's light before any light point is read.
void R_ViewModelLighting(entity_t*, lighting_t* out)
{
    static float viewlightvec[3] = {-1, 0, 0};
    out->ambientlight = 128;
    out->shadelight = 192;
    out->plightvec = viewlightvec;
}
