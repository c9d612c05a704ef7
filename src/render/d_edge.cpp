// Surface dispatch: each surface's spans go to its drawer. Until the span
// drawers land, spans are filled flat: the background with "r_clearcolor",
// a face with the low byte of its face number.
#include <cstring>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

void D_DrawSurfaces(int)
{
    const uint8_t background = static_cast<uint8_t>(r_clearcolor.integer & 0xFF);
    for (surf_t* s = &surfaces[1]; s < surface_p; s++) {
        const uint8_t colour =
            s == &surfaces[1] ? background : static_cast<uint8_t>((s->data - cl.worldmodel->surfaces) & 0xFF);
        for (const span_t* span = s->spans; span; span = span->pnext)
            std::memset(d_viewbuffer + span->v * screenwidth + span->u, colour, span->count);
    }
}
