// Edge clipping and emission: each face's edges are clipped against the view
// planes that still apply, projected in fixed point and entered into the
// per-line lists of the edge scan; a world edge shared by two faces is
// emitted once and found again through its cache offset.
#include <algorithm>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

// Turns faces into the edge and surface records of a scan-line renderer. A face passes R_FaceFits,
// which resets the per-face state; its edges go through R_ClipEdge to R_EmitEdge, and R_CloseFace
// and R_EmitSurface finish it. That order is fixed, because the steps talk through the globals
// below. Edges name their surface by the index of surface_p, which moves on only when
// R_EmitSurface fills the record.
edge_t* newedges[MAXHEIGHT];
edge_t* removeedges[MAXHEIGHT];

bool r_lastvertvalid;
int64_t r_u1_fxp, r_v1_fxp, r_lzi1_fxp;
int r_ceilv1;
float r_nearzi;
uint32_t cacheoffset;
mod_edge_t* r_pedge;

namespace {

bool r_nearzionly, r_emitted, makeleftedge, makerightedge, r_leftclipped, r_rightclipped;
float r_leftenter[3], r_leftexit[3], r_rightenter[3], r_rightexit[3];
mod_edge_t tedge;  // owner of the edges that belong to no map edge

constexpr int64_t kScreenSat = 0x7FC00000;
// Has the high bit clear and is too large to be an offset in use, so the second face of such an
// edge clips it again.
constexpr uint32_t kPartlyClipped = 0x7FFFFFFF;
constexpr int kCutShift = 20;

// Carries the frame number, so it lapses by itself: a mark of frame 5, 0x80000005, means nothing
// in frame 6.
uint32_t FullyClippedMark() { return 0x80000000u | (static_cast<uint32_t>(r_framecount) & 0x7FFFFFFFu); }

struct ScreenPoint {
    int64_t u, v, z8;
    int ceilv;
};

// A position on the screen: 2^22 units, depth in 2^8, its first scan line.
ScreenPoint R_ProjectPoint(const float* p, int64_t minz)
{
    int64_t l[3];
    for (int k = 0; k < 3; k++)
        l[k] = sat_cast<int64_t>(static_cast<double>(p[k]) * 524288.0) - modelorg_fxp[k];
    // Dividing by the reciprocal axis multiplies by the axis. One unit straight along it is 524288
    // / 256 = 2048, which the shifts make 128 here and 256 for the depth.
    const int64_t x = (l[0] / vright_fxp[0] + l[1] / vright_fxp[1] + l[2] / vright_fxp[2]) >> 4;
    const int64_t y = (l[0] / vup_fxp[0] + l[1] / vup_fxp[1] + l[2] / vup_fxp[2]) >> 4;
    ScreenPoint s;
    // The callers pass a positive minz, so points at or behind the eye do not give a zero or
    // negative divisor.
    s.z8 = std::max<int64_t>((l[0] / vpn_fxp[0] + l[1] / vpn_fxp[1] + l[2] / vpn_fxp[2]) >> 3, minz);
    const int64_t du = std::clamp<int64_t>(x * (xscale_fxp / s.z8), -kScreenSat, kScreenSat);
    s.u = std::clamp(du + xcenter_fxp, r_refdef_fvrectx_adj_fxp, r_refdef_fvrectright_adj_fxp);
    const int64_t dv = std::clamp<int64_t>(y * (yscale_fxp / s.z8), -kScreenSat, kScreenSat);
    s.v = std::clamp(ycenter_fxp - dv, r_refdef_fvrecty_adj_fxp, r_refdef_fvrectbottom_adj_fxp);
    s.ceilv = static_cast<int>((s.v + 0x3FFFFF) >> 22);
    return s;
}

void R_EmitEdge(const float* pv0, const float* pv1)
{
    ScreenPoint a;
    if (r_lastvertvalid) {
        a = {r_u1_fxp, r_v1_fxp, r_lzi1_fxp, r_ceilv1};
    } else {
        a = R_ProjectPoint(pv0, 5);
    }
    const ScreenPoint b = R_ProjectPoint(pv1, 2);
    r_u1_fxp = b.u;
    r_v1_fxp = b.v;
    r_lzi1_fxp = b.z8;

    const double nz = (1.0 / static_cast<double>(std::min(a.z8, b.z8))) * 128.0;
    if (nz > r_nearzi)
        r_nearzi = static_cast<float>(nz);
    if (r_nearzionly)
        return;
    r_emitted = true;
    r_ceilv1 = b.ceilv;

    if (a.ceilv == b.ceilv) {  // crosses no scan line
        // Both ends round up to the same line, so there is nothing to scan, and the mark lets the
        // neighbouring face skip the edge this frame. A partly clipped edge keeps its own mark,
        // since the neighbour needs its clip points.
        if (cacheoffset != kPartlyClipped)
            cacheoffset = FullyClippedMark();
        return;
    }

    edge_t* edge = edge_p++;
    edge->owner = r_pedge;
    edge->nearzi = static_cast<float>(nz);
    const uint16_t surf = static_cast<uint16_t>(surface_p - surfaces);
    const ScreenPoint* upper;
    int first, last;
    int64_t slope;
    const bool leading = b.ceilv < a.ceilv;
    if (leading) {
        edge->surfs[0] = 0;
        edge->surfs[1] = surf;
        upper = &b;
        first = b.ceilv;
        last = a.ceilv - 1;
        // an edge straddling a line within 2^-12 of a line height steps as if
        // it spanned that much; its u is clamped to the view below
        slope = (a.u - b.u) / std::max<int64_t>((a.v - b.v) >> 10, 1);
    } else {
        edge->surfs[0] = surf;
        edge->surfs[1] = 0;
        upper = &a;
        first = a.ceilv;
        last = b.ceilv - 1;
        slope = (b.u - a.u) / std::max<int64_t>((b.v - a.v) >> 10, 1);
    }
    const int64_t u = upper->u + ((slope * ((static_cast<int64_t>(first) << 22) - upper->v)) >> 10);
    edge->u = std::clamp(sat_cast<int32_t>(static_cast<double>(u / 4 + 0xFFFFF)), r_refdef.vrect_x_adj_shift20,
                         r_refdef.vrectright_adj_shift20);
    edge->u_step = sat_cast<int32_t>(static_cast<double>(slope) * 1024.0);

    // Trailing edges go after leading ones at the same u.
    const int32_t key = edge->u + (leading ? 0 : 1);
    edge_t*& head = newedges[first];
    if (!head || head->u >= key) {
        edge->next = head;
        head = edge;
    } else {
        edge_t* check = head;
        while (check->next && check->next->u < key)
            check = check->next;
        edge->next = check->next;
        check->next = edge;
    }
    edge->nextremove = removeedges[last];
    removeedges[last] = edge;
}

// The edge from pv0 to pv1 against the chain from `clip`; the kept end of a
// cut edge is snapped to the 2^-19 grid in place.
void R_ClipEdge(float* pv0, float* pv1, clipplane_t* clip)
{
    // Planes that the edge lies wholly inside are passed by. At the first one that cuts it, the
    // kept part goes through the rest of the chain in a recursive call, and this call ends.
    for (; clip; clip = clip->next) {
        int64_t d0 = 0, d1 = 0;
        for (int k = 0; k < 3; k++) {
            // A coordinate in 2^-19 units over a reciprocal in 2^-12 gives 2^-7, the scale of
            // dist: 10 with normal 0.5 is 5242880 / 8192 = 640, or 5 units.
            const int64_t r = clip->normal[k] == 0 ? (1 << 30) : sat_cast<int32_t>((1 / clip->normal[k]) * 4096.0f);
            d0 += sat_cast<int64_t>(pv0[k] * 524288.0f) / r;
            d1 += sat_cast<int64_t>(pv1[k] * 524288.0f) / r;
        }
        const int64_t dist = sat_cast<int32_t>(clip->dist * 128.0f);
        d0 -= dist;
        d1 -= dist;
        if (d0 >= 0 && d1 >= 0)
            continue;
        if (d0 < 0 && d1 < 0) {
            // Once the left plane has cut the edge, the partly clipped mark stays; otherwise the
            // neighbouring face would skip the edge and miss the point its left closing edge
            // needs.
            if (!r_leftclipped)
                cacheoffset = FullyClippedMark();
            return;
        }
        cacheoffset = kPartlyClipped;
        // The reciprocal of the cut fraction, (d0 - d1) / d0, in 2^-20 units.
        // In 2^-7 units it kept too little of a fraction near 1: a long edge
        // cut near its far end landed up to a unit and a half off the plane,
        // and the left closing edge then left a crack of background pixels
        // along the view's edge.
        const __int128 dd = static_cast<__int128>(d0) - d1;
        // Distances 640 and -640 give a t of 2 in these units, and the step below is then half of
        // the edge.
        __int128 t = 0;
        if (d0 != 0 && dd > -(int64_t{1} << 42) && dd < (int64_t{1} << 42))
            t = (static_cast<int64_t>(dd) * (int64_t{1} << kCutShift)) / d0;  // fits 64 bits
        else if (d0 != 0)
            t = (dd << kCutShift) / d0;
        float cut[3];
        for (int k = 0; k < 3; k++) {
            const int64_t q0 = sat_cast<int64_t>(pv0[k] * 524288.0f);
            const int64_t q1 = sat_cast<int64_t>(pv1[k] * 524288.0f);
            // a fraction of 0 keeps the point on the kept end
            const __int128 dq = static_cast<__int128>(q1) - q0;
            __int128 step = 0;
            if (t && dq > -(int64_t{1} << 42) && dq < (int64_t{1} << 42) && t == static_cast<int64_t>(t))
                step = (static_cast<int64_t>(dq) * (int64_t{1} << kCutShift)) / static_cast<int64_t>(t);  // fits 64 bits
            else if (t)
                step = (dq << kCutShift) / t;
            cut[k] = static_cast<float>(static_cast<double>(q0 + step)) * (1.0f / 524288.0f);
            // The pointers from R_RenderFace lead into the vertex array itself, so this snap
            // reaches the vertex's other users too.
            if (d0 < 0)
                pv1[k] = static_cast<float>(q1) * (1.0f / 524288.0f);
            else
                pv0[k] = static_cast<float>(q0) * (1.0f / 524288.0f);
        }
        if (d0 < 0) {
            // The start has moved to the cut, so the last projected point no longer matches it. In
            // the other branch the start is kept and can still match.
            r_lastvertvalid = false;
            if (clip->leftedge) {
                r_leftclipped = true;
                VectorCopy(cut, r_leftenter);
            } else if (clip->rightedge) {
                r_rightclipped = true;
                VectorCopy(cut, r_rightenter);
            }
            R_ClipEdge(cut, pv1, clip->next);
        } else {
            if (clip->leftedge) {
                r_leftclipped = true;
                VectorCopy(cut, r_leftexit);
            } else if (clip->rightedge) {
                r_rightclipped = true;
                VectorCopy(cut, r_rightexit);
            }
            R_ClipEdge(pv0, cut, clip->next);
        }
        return;
    }
    R_EmitEdge(pv0, pv1);
}

// Going from 3 down to 0 leaves the chain in rising order: flags 5 give plane 0, then plane 2, and
// flags 0 give null, no clipping. The links live in the shared planes, so the next call rewrites
// them.
clipplane_t* R_ClipChain(int clipflags)
{
    clipplane_t* pclip = nullptr;
    for (int i = 3; i >= 0; i--) {
        if (clipflags & (1 << i)) {
            view_clipplanes[i].next = pclip;
            pclip = &view_clipplanes[i];
        }
    }
    return pclip;
}

bool R_FaceFits(const surface_t* fa)
{
    if (surface_p >= surf_max) {
        r_outofsurfaces++;
        return false;
    }
    if (edge_p + fa->numedges + 4 >= edge_max) {
        r_outofedges += fa->numedges;
        return false;
    }
    c_faceclip++;
    r_nearzi = 0;
    r_nearzionly = makeleftedge = makerightedge = r_emitted = r_lastvertvalid = false;
    return true;
}

void R_CloseFace(clipplane_t* pclip)
{
    if (makeleftedge) {
        r_pedge = &tedge;
        r_lastvertvalid = false;
        // The points lie on the left plane already, so only later planes are tested; this takes
        // the left plane to be the first in the chain.
        R_ClipEdge(r_leftexit, r_leftenter, pclip->next);
    }
    if (makerightedge) {
        r_pedge = &tedge;
        r_lastvertvalid = false;
        // Comes last because the mode stays set until the next R_FaceFits. The right side lends
        // the surface its depth but adds no edge and does not set r_emitted.
        r_nearzionly = true;
        R_ClipEdge(r_rightexit, r_rightenter, view_clipplanes[1].next);
    }
}

void R_EmitSurface(surface_t* fa, int key, int submodel)
{
    if (!r_emitted)
        return;
    r_polycount++;
    surf_t* s = surface_p++;
    s->data = fa;
    s->nearzi = r_nearzi;
    s->flags = fa->flags | ((currententity->drawflags & DRAWFLAG_TRANSLUCENT) ? SURF_TRANSLUCENT : 0);
    s->insubmodel = submodel;
    s->spanstate = 0;
    s->entity = currententity;
    s->key = key;
    s->spans = nullptr;

    // 1/z as a plane on the screen
    const plane_t* pplane = fa->plane;
    float p_normal[3];
    TransformVector(pplane->normal, p_normal);
    // The 0.01 facing test in the tree walk and the entity loops keeps this divisor off zero. A
    // wall 64 units straight ahead has the view normal (0, 0, -1) and a divisor of -64, so 1/z is
    // 1/64 across the screen.
    const float distinv = 1.0f / (pplane->dist - DotProduct(modelorg, pplane->normal));
    s->d_zistepu = p_normal[0] * xscaleinv * distinv;
    s->d_zistepv = -p_normal[1] * yscaleinv * distinv;
    s->d_ziorigin = p_normal[2] * distinv - xcenter * s->d_zistepu - ycenter * s->d_zistepv;
}

} // namespace

void R_RenderFace(surface_t* fa, int clipflags)
{
    if (!R_FaceFits(fa))
        return;
    clipplane_t* pclip = R_ClipChain(clipflags);
    // brush models share the world's edge arrays
    const model_t* world = cl.worldmodel;
    const int32_t* surfedges = world->surfedges + fa->firstedge;
    const size_t usedbytes = static_cast<size_t>(edge_p - r_edges) * sizeof(edge_t);

    for (int i = 0; i < fa->numedges; i++) {
        const int lindex = surfedges[i];
        r_pedge = &world->edges[lindex > 0 ? lindex : -lindex];
        if (!insubmodel) {
            const uint32_t off = r_pedge->cacheoffset;
            if (off & 0x80000000u) {
                if ((off & 0x7FFFFFFFu) == (static_cast<uint32_t>(r_framecount) & 0x7FFFFFFFu)) {
                    r_lastvertvalid = false;
                    continue;
                }
            } else if (off < usedbytes && off % sizeof(edge_t) == 0) {
                // The offset may date from an earlier frame, when the slot held another edge; the
                // owner test settles it.
                edge_t* e = r_edges + off / sizeof(edge_t);
                if (e->owner == r_pedge) {
                    const uint16_t surf = static_cast<uint16_t>(surface_p - surfaces);
                    if (e->surfs[0] == 0)
                        e->surfs[0] = surf;
                    else
                        e->surfs[1] = surf;
                    r_nearzi = std::max(r_nearzi, e->nearzi);
                    r_emitted = true;
                    r_lastvertvalid = false;
                    continue;
                }
            }
        }
        cacheoffset = static_cast<uint32_t>(static_cast<size_t>(edge_p - r_edges) * sizeof(edge_t));
        r_leftclipped = r_rightclipped = false;
        float* v0 = r_pcurrentvertbase + 3 * r_pedge->vertices[lindex > 0 ? 0 : 1];
        float* v1 = r_pcurrentvertbase + 3 * r_pedge->vertices[lindex > 0 ? 1 : 0];
        R_ClipEdge(v0, v1, pclip);
        r_pedge->cacheoffset = cacheoffset;
        makeleftedge |= r_leftclipped;
        makerightedge |= r_rightclipped;
        // The next edge starts where this one ends. If that end was clipped away, the next edge
        // starts outside the same plane, and R_ClipEdge clears the flag before it emits any part
        // of it.
        r_lastvertvalid = true;
    }
    R_CloseFace(pclip);
    R_EmitSurface(fa, r_currentkey, insubmodel);
    if (r_emitted)
        r_currentkey++;
}

void R_RenderBmodelFace(bedge_t* pedges, surface_t* psurf)
{
    if (!R_FaceFits(psurf))
        return;
    clipplane_t* pclip = R_ClipChain(r_clipflags);
    r_pedge = &tedge;
    for (bedge_t* e = pedges; e; e = e->pnext) {
        r_leftclipped = r_rightclipped = false;
        // After the splits the list no longer runs round the face in order, so each edge projects
        // its own start.
        r_lastvertvalid = false;
        R_ClipEdge(e->v[0], e->v[1], pclip);
        makeleftedge |= r_leftclipped;
        makerightedge |= r_rightclipped;
    }
    R_CloseFace(pclip);
    R_EmitSurface(psurf, r_currentbkey, 1);
}

// Emits without clipping, and relies on the same per-face globals, which have to be set up first.
void R_EmitEdge_fxp(float* pv0, float* pv1)
{
    R_EmitEdge(pv0, pv1);
}
