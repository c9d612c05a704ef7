// Edge clipping and emission. Until the edge emitter lands, a face handed
// over by the walk becomes a surface record with its key and no edges, so
// the walk's order and keys can be seen; no span is generated from it.
#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

static void R_EmitSurfaceRecord(surface_t* fa, int key, int submodel)
{
    if (surface_p >= surf_max) {
        r_outofsurfaces++;
        return;
    }
    r_polycount++;
    surf_t* s = surface_p++;
    s->data = fa;
    s->nearzi = 0;
    s->flags = fa->flags | ((currententity->drawflags & DRAWFLAG_TRANSLUCENT) ? SURF_TRANSLUCENT : 0);
    s->insubmodel = submodel;
    s->spanstate = 0;
    s->entity = currententity;
    s->key = key;
    s->spans = nullptr;
}

void R_RenderFace(surface_t* fa, int)
{
    R_EmitSurfaceRecord(fa, r_currentkey++, insubmodel);
}

void R_RenderBmodelFace(bedge_t*, surface_t* psurf)
{
    R_EmitSurfaceRecord(psurf, r_currentbkey, 1);
}

// The direct polygon path is reached only through switches nothing sets.
void R_RenderPoly(surface_t*, int) {}
