#include "render/render.h"

// Light styles never animated (a dedicated server, or before the first
// rendered frame) read 0.
int d_lightstylevalue[256];

// No surface is lit until the lightmaps exist.
void R_PushDlights() {}
