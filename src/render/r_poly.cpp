// The direct polygon path: a face clipped against the view planes in floating
// point and projected whole, for a polygon drawer instead of the edge lists.
// Only debugging switches that nothing sets lead here.
#include <algorithm>
#include <cmath>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

polydesc_t r_polydesc;

namespace {

float poly_verts[2][MAXPOLYVERTS][5];  // x, y, z, s, t

// The world axis the plane is nearest to: its own for an axial plane.
int PlaneAxis(const plane_t* plane)
{
    if (plane->type < 3)
        return plane->type;
    const float ax = std::fabs(plane->normal[0]);
    const float ay = std::fabs(plane->normal[1]);
    const float az = std::fabs(plane->normal[2]);
    if (az >= ax && az >= ay)
        return 2;
    return ay >= ax ? 1 : 0;
}

} // namespace

int R_ClipPolygon(const float (*in)[5], int nump, const clipplane_t* plane, float (*out)[5], int maxout)
{
    int outcount = 0;
    for (int i = 0; i < nump; i++) {
        const float* a = in[i];
        const float* b = in[i + 1 < nump ? i + 1 : 0];
        const float da = DotProduct(a, plane->normal) - plane->dist;
        const float db = DotProduct(b, plane->normal) - plane->dist;
        if (da >= 0) {
            if (outcount >= maxout)
                return -1;
            std::copy(a, a + 5, out[outcount++]);
        }
        if (da == 0 || db == 0 || (da > 0) == (db > 0))
            continue;
        if (outcount >= maxout)
            return -1;
        const float frac = da / (da - db);
        for (int k = 0; k < 5; k++)
            out[outcount][k] = a[k] + frac * (b[k] - a[k]);
        outcount++;
    }
    return outcount;
}

void D_DrawPoly() {}

void R_RenderPoly(surface_t* fa, int clipflags)
{
    const int numedges = fa->numedges;
    if (numedges < 3 || numedges > MAXPOLYVERTS)
        return;

    // The face's points in winding order, each with the two world
    // coordinates across its axial direction as s and t.
    const int axis = PlaneAxis(fa->plane);
    const int saxis = axis == 0 ? 1 : 0;
    const int taxis = axis == 2 ? 1 : 2;
    const model_t* world = cl.worldmodel;  // brush models share its edges
    const int32_t* surfedges = world->surfedges + fa->firstedge;
    for (int i = 0; i < numedges; i++) {
        const int lindex = surfedges[i];
        const mod_edge_t& e = world->edges[lindex > 0 ? lindex : -lindex];
        const float* p = r_pcurrentvertbase + 3 * e.vertices[lindex > 0 ? 0 : 1];
        float* v = poly_verts[0][i];
        VectorCopy(p, v);
        v[3] = p[saxis];
        v[4] = p[taxis];
    }

    int nump = numedges;
    int current = 0;
    for (int i = 0; i < 4; i++) {
        if (!(clipflags & (1 << i)))
            continue;
        nump = R_ClipPolygon(poly_verts[current], nump, &view_clipplanes[i], poly_verts[current ^ 1], MAXPOLYVERTS);
        current ^= 1;
        if (nump < 3)  // gone, or more points than the polygon holds
            return;
    }

    polydesc_t& d = r_polydesc;
    d.nearzi = 0;
    for (int i = 0; i < nump; i++) {
        const float* p = poly_verts[current][i];
        float local[3], transformed[3];
        VectorSubtract(p, modelorg, local);
        TransformVector(local, transformed);
        if (transformed[2] < 0.01f)
            transformed[2] = 0.01f;
        polyvert_t& out = d.verts[i];
        out.zi = 1.0f / transformed[2];
        d.nearzi = std::max(d.nearzi, out.zi);
        out.u = std::clamp(xcenter + xscale * out.zi * transformed[0], r_refdef.fvrectx_adj, r_refdef.fvrectright_adj);
        out.v = std::clamp(ycenter - yscale * out.zi * transformed[1], r_refdef.fvrecty_adj, r_refdef.fvrectbottom_adj);
        out.s = p[3];
        out.t = p[4];
    }
    d.numverts = nump;
    d.pcurrentface = fa;
    D_DrawPoly();
}

void R_DrawCulledPolys()
{
    for (surf_t* s = &surfaces[1]; s < surface_p; s++) {
        if (!s->spans || (s->flags & SURF_BACKGROUND_FLAG))
            continue;
        if (!s->insubmodel) {
            r_pcurrentvertbase = cl.worldmodel->vertexes ? cl.worldmodel->vertexes[0].position : nullptr;
            R_RenderPoly(s->data, 15);
            continue;
        }
        // a brush entity's face in the entity's own space
        entity_t* e = s->entity;
        currententity = e;
        VectorCopy(e->origin, r_entorigin);
        VectorSubtract(r_origin, e->origin, modelorg);
        r_pcurrentvertbase = e->model->vertexes ? e->model->vertexes[0].position : nullptr;
        R_RotateBmodel();
        R_RenderPoly(s->data, 15);
        currententity = &cl_entities[0];
        VectorCopy(base_vpn, vpn);
        VectorCopy(base_vup, vup);
        VectorCopy(base_vright, vright);
        VectorCopy(base_modelorg, modelorg);
        R_TransformFrustum();
    }
}
