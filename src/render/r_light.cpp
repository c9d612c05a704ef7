#include "render/render.h"

// Light styles never animated (a dedicated server, or before the first
// rendered frame) read 0.
int d_lightstylevalue[256];
