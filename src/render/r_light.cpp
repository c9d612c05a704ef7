// Light styles and dynamic lights: the styles' brightness per frame, the
// marks of the world surfaces each live light reaches (the lightmap builder
// adds the light), and the light under a point for models.
#include <cmath>

#include "client/client.h"
#include "core/common.h"
#include "models/model.h"
#include "render/r_local.h"

// Entries 64..255 are never written and stay 0; style 255 ends a surface's
// style list and is never read.
int d_lightstylevalue[256];

static float viewlightvec[3] = {-1, 0, 0};
lighting_t r_viewlighting = {128, 192, viewlightvec};

// Whole steps of the client time at `rate` a second; a time from the server
// that is negative or too large for an int cannot index outside a pattern.
static int LightSteps(double rate)
{
    const int steps = COM_FloatToInt(cl.time * rate);
    return steps < 0 ? 0 : steps;
}

void R_AnimateLight()
{
    const int steps[3] = {LightSteps(10), LightSteps(20), LightSteps(30)};
    for (int j = 0; j < CL_MAX_LIGHTSTYLES; j++) {
        const lightstyle_t& ls = cl_lightstyle[j];
        const int len = ls.length < 0 ? 0 : ls.length > 63 ? 63 : ls.length;
        int value = 256;
        if (len) {
            const char first = ls.map[0];
            if (first >= '1' && first <= '3') {
                // a speed prefix: 10, 20 or 30 steps a second over the rest
                if (len > 1)
                    value = (ls.map[steps[first - '1'] % (len - 1) + 1] - 'a') * 22;
            } else {
                value = (ls.map[steps[0] % len] - 'a') * 22;
            }
        }
        d_lightstylevalue[j] = value;
    }
}

void R_MarkLights(dlight_t* light, int bit, node_t* node)
{
    // a darkening light reaches as far as a brightening one
    const float reach = std::fabs(light->radius);
    while (node->contents >= 0) {
        const plane_t* split = node->plane;
        const float dist = DotProduct(light->origin, split->normal) - split->dist;
        if (dist > reach) {
            node = node->children[0];
            continue;
        }
        if (dist < -reach) {
            node = node->children[1];
            continue;
        }
        surface_t* surf = cl.worldmodel->surfaces + node->firstsurface;
        for (int i = 0; i < node->numsurfaces; i++, surf++) {
            if (surf->lightframe != r_dlightframecount) {
                surf->lightbits = 0;
                surf->lightframe = r_dlightframecount;
            }
            surf->lightbits |= bit;
        }
        R_MarkLights(light, bit, node->children[0]);
        node = node->children[1];
    }
}

void R_PushDlights()
{
    r_dlightframecount = r_framecount + 1;
    if (!cl.worldmodel)
        return;
    for (int k = 0; k < CL_MAX_DLIGHTS; k++) {
        dlight_t* l = &cl_dlights[k];
        if (l->die < cl.time || !l->radius)
            continue;
        R_MarkLights(l, static_cast<int>(1u << k), cl.worldmodel->nodes);
    }
}

// The light where the segment first hits a lit surface: 0 for a surface
// without samples, -1 when it hits none.
int RecursiveLightPoint(node_t* node, const float* start, const float* end)
{
    if (node->contents < 0)
        return -1;
    const plane_t* plane = node->plane;
    const float front = DotProduct(start, plane->normal) - plane->dist;
    const float back = DotProduct(end, plane->normal) - plane->dist;
    const int side = front < 0;
    if ((back < 0) == side)
        return RecursiveLightPoint(node->children[side], start, end);

    const float frac = front / (front - back);
    float mid[3];
    for (int i = 0; i < 3; i++)
        mid[i] = start[i] + (end[i] - start[i]) * frac;

    const int r = RecursiveLightPoint(node->children[side], start, mid);
    if (r >= 0)
        return r;

    const surface_t* surf = cl.worldmodel->surfaces + node->firstsurface;
    for (int i = 0; i < node->numsurfaces; i++, surf++) {
        if (surf->flags & SURF_DRAWTILED)
            continue;  // sky and liquids have no lightmap
        const texinfo_t* tex = surf->texinfo;
        const int s = sat_cast<int>(DotProduct(mid, tex->vecs[0]) + tex->vecs[0][3]);
        const int t = sat_cast<int>(DotProduct(mid, tex->vecs[1]) + tex->vecs[1][3]);
        if (s < surf->texturemins[0] || t < surf->texturemins[1])
            continue;
        const int ds = s - surf->texturemins[0];
        const int dt = t - surf->texturemins[1];
        if (ds > surf->extents[0] || dt > surf->extents[1])
            continue;
        if (!surf->samples)
            return 0;
        const int width = (surf->extents[0] >> 4) + 1;
        const int size = width * ((surf->extents[1] >> 4) + 1);
        const byte* lightmap = surf->samples + (dt >> 4) * width + (ds >> 4);
        int sum = 0;
        for (int maps = 0; maps < 4 && surf->styles[maps] != 255; maps++) {
            sum += *lightmap * d_lightstylevalue[surf->styles[maps]];
            lightmap += size;
        }
        return sum >> 8;
    }
    return RecursiveLightPoint(node->children[!side], mid, end);
}

int R_LightPoint(const float* p)
{
    if (!cl.worldmodel->lightdata)
        return 255;
    const float end[3] = {p[0], p[1], p[2] - 2048};
    int r = RecursiveLightPoint(cl.worldmodel->nodes, p, end);
    if (r == -1)
        r = 0;
    return r < r_refdef.ambientlight ? r_refdef.ambientlight : r;
}

// Adds the live lights near `origin` to the ambient level, then keeps the
// pair inside what the alias drawer takes.
static void R_AddDlightsAndClamp(const float* origin, int j, bool skip_radius0, lighting_t* out)
{
    int ambient = j;
    int shade = j;
    for (int k = 0; k < CL_MAX_DLIGHTS; k++) {
        const dlight_t* l = &cl_dlights[k];
        if (l->die < cl.time)
            continue;
        if (skip_radius0 && !l->radius)
            continue;
        float d[3];
        VectorSubtract(origin, l->origin, d);
        const float dist = VectorLength(d);
        if (l->radius > 0) {
            const float add = l->radius - dist;
            if (add > 0)
                ambient = sat_cast<int>(double(ambient) + add);
        } else {
            const float add = dist + l->radius;
            if (add < 0)
                ambient = sat_cast<int>(double(ambient) + add);
        }
    }
    if (ambient > 128)
        ambient = 128;
    if (ambient < 0)
        ambient = 0;
    if (ambient + shade > 192)
        shade = 192 - ambient;
    out->ambientlight = ambient;
    out->shadelight = shade;
}

void R_EntityLighting(entity_t* ent, lighting_t* out)
{
    static float lightvec[3] = {-1, 0, 0};
    float p[3];
    VectorCopy(ent->origin, p);
    p[2] += (ent->model->mins[2] + ent->model->maxs[2]) / 2;
    R_AddDlightsAndClamp(ent->origin, R_LightPoint(p), false, out);
    out->plightvec = lightvec;
}

void R_ViewModelLighting(entity_t* ent, lighting_t* out)
{
    int j = R_LightPoint(ent->origin);
    if (j < 24)
        j = 24;
    R_AddDlightsAndClamp(ent->origin, j, true, &r_viewlighting);
    r_viewlighting.plightvec = viewlightvec;
    *out = r_viewlighting;
}
