// The underwater warp of the finished view comes with the span drawers.
#include "render/r_local.h"

void D_WarpScreen() {}
