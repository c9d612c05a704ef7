// The edge and surface pools and the span scan. The scan itself comes with
// the world renderer; until then a frame's pools stay empty and no span is
// drawn.
#include <cstring>

#include "render/r_local.h"

edge_t* r_edges;
edge_t* edge_p;
edge_t* edge_max;
surf_t* surfaces;
surf_t* surface_p;
surf_t* surf_max;
int TransCount;

void R_BeginEdgeFrame()
{
    edge_p = r_edges;
    edge_max = r_edges + r_numallocatededges;
    // [0] means no surface, [1] is the background under everything.
    std::memset(&surfaces[1], 0, sizeof(surf_t));
    surfaces[1].flags = 0x40;
    // the first key; the background sorts behind everything
    if (r_draworder.integer == 0) {
        surfaces[1].key = 0x7FFFFFFF;
        r_currentkey = 0;
    } else {
        surfaces[1].key = 0;
        r_currentkey = 1;
    }
    surface_p = &surfaces[2];
    TransCount = 0;
    for (int v = r_refdef.vrect.y; v < r_refdef.vrectbottom && v < MAXHEIGHT; v++) {
        newedges[v] = nullptr;
        removeedges[v] = nullptr;
    }
}

void R_ScanEdges(int) {}
