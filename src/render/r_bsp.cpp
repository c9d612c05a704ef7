// The front end of the world renderer: the front-to-back walk of the world
// tree with integer frustum culling, surface marks and sort keys, and the
// brush entities' faces, rotated into their own space and, when they span
// several leaves, cut through the world tree so each fragment sorts with the
// leaf it lies in.
#include <cstdio>

#include "client/client.h"
#include "core/print.h"
#include "core/sys.h"
#include "models/model.h"
#include "render/r_local.h"

// Draws the world by walking its tree, and places brush entities among the world's faces by sort
// key. R_RenderWorld copies the view into globals and fixed point; the walk then marks the
// surfaces of the leaves it reaches, draws marked faces at the nodes and stores a growing key in
// the leaves. The entity functions read those leaf keys, so they have to run after the walk.
// R_RotateBmodel leaves the matrix with which the clipper brings world planes into the entity's
// space.
int64_t clipplanes_fxp[4][3];
int64_t clipdist_fxp[4];
int r_currentkey, r_currentbkey;
float entity_rotation[3][3];

bedge_t* pbedges;
int numbedges;
float (*pbverts)[3];
int numbverts;
// One set serves all recursion levels, which works because a level has finished with it before it
// recurses.
static bool makeclippededge;
static float* pfrontenter;
static float* pfrontexit;

// The back-to-front debug list: nothing sets the switches that fill it.
btofpoly_t pbtofpolys[MAX_BTOFPOLYS];

namespace {

// Per-face buffers of the brush-entity clip, rebuilt for every face.
bedge_t bedges[MAX_BMODEL_EDGES];
float bverts[MAX_BMODEL_VERTS][3];

void R_EmitFace(surface_t* psurf, int clipflags)
{
    if (r_drawpolys) {
        if (r_worldpolysbacktofront) {
            if (numbtofpolys < MAX_BTOFPOLYS) {
                pbtofpolys[numbtofpolys].clipflags = clipflags;
                pbtofpolys[numbtofpolys].psurf = psurf;
                numbtofpolys++;
            }
        } else {
            R_RenderPoly(psurf, clipflags);
        }
        return;
    }
    R_RenderFace(psurf, clipflags);
}

// The side test shared by the walk and the brush entities: surfaces facing
// away, or whose plane passes within 0.01 of the eye, are not drawn.
bool R_FaceIsFront(const surface_t* psurf, double dot)
{
    // The flag turns the face against its plane, so its front is the negative side: at dot -5 a
    // flagged face is drawn and an unflagged one is not.
    if (psurf->flags & SURF_PLANEBACK)
        return dot < -0.01;
    return dot > 0.01;
}

float R_PlaneDistance(const plane_t* plane, const float* org)
{
    if (plane->type < 3)
        return org[plane->type] - plane->dist;
    return DotProduct(org, plane->normal) - plane->dist;
}

void R_RecursiveWorldNode(node_t* node, int clipflags)
{
    // An unmarked node ends the walk for everything below it, so visframe has to be set on all
    // ancestors of a visible leaf.
    if (node->contents == CONTENTS_SOLID || node->visframe != r_visframecount)
        return;

    if (clipflags) {
        for (int i = 0; i < 4; i++) {
            if (!(clipflags & (1 << i)))
                continue;
            // The first three indexes pick the box corner furthest along the plane's normal, the
            // last three the nearest. If the furthest corner is outside, the whole box is; if the
            // nearest is inside, the bit is cleared and nothing below tests or clips against this
            // plane: 15 without plane 1 becomes 13.
            const int* pindex = pfrustum_indexes[i];
            const int64_t* n = clipplanes_fxp[i];
            int64_t d = n[0] * node->minmaxs[pindex[0]] + n[1] * node->minmaxs[pindex[1]] +
                        n[2] * node->minmaxs[pindex[2]] - clipdist_fxp[i];
            if (d <= 0)
                return;
            d = n[0] * node->minmaxs[pindex[3]] + n[1] * node->minmaxs[pindex[4]] +
                n[2] * node->minmaxs[pindex[5]] - clipdist_fxp[i];
            if (d >= 0)
                clipflags &= ~(1 << i);
        }
    }

    if (node->contents < 0) {
        leaf_t* pleaf = reinterpret_cast<leaf_t*>(node);
        surface_t** mark = pleaf->firstmarksurface;
        // These marks have to come before the drawing at the parent nodes, which skips a face that
        // no visited leaf has marked.
        for (int c = pleaf->nummarksurfaces; c > 0; c--, mark++)
            (*mark)->visframe = r_framecount;
        if (pleaf->efrags)
            R_StoreEfrags(&pleaf->efrags);
        pleaf->key = r_currentkey++;
        return;
    }

    const double dot = R_PlaneDistance(node->plane, modelorg);
    const int side = dot >= 0 ? 0 : 1;
    R_RecursiveWorldNode(node->children[side], clipflags);

    if (node->numsurfaces) {
        surface_t* psurf = cl.worldmodel->surfaces + node->firstsurface;
        if (dot < -0.01 || dot > 0.01) {
            for (int c = node->numsurfaces; c > 0; c--, psurf++) {
                if (psurf->visframe == r_framecount && R_FaceIsFront(psurf, dot))
                    R_EmitFace(psurf, clipflags);
            }
        }
        // The key moves on even when no face was drawn, so leaves on the far side get higher keys
        // than those on the near side.
        r_currentkey++;
    }

    R_RecursiveWorldNode(node->children[!side], clipflags);
}

// Splits the edge list by the node's plane and passes each part to its child until leaves are
// reached, where the fragment is drawn. The lists are relinked in place, so the caller's list is
// used up; edges lose their order around the face but keep their direction.
void R_RecursiveClipBPoly(bedge_t* pedges, node_t* pnode, surface_t* psurf)
{
    bedge_t* psideedges[2] = {nullptr, nullptr};
    makeclippededge = false;

    // The node's plane in the entity's own space.
    const plane_t* splitplane = pnode->plane;
    float normal[3];
    // The rows of entity_rotation turn the world normal, and the distance drops by the origin's
    // share: for an unrotated entity at x 100, the plane x = 164 becomes x = 64.
    for (int i = 0; i < 3; i++)
        normal[i] = DotProduct(entity_rotation[i], splitplane->normal);
    const float dist = splitplane->dist - DotProduct(r_entorigin, splitplane->normal);

    bedge_t* pnextedge;
    for (bedge_t* pedge = pedges; pedge; pedge = pnextedge) {
        pnextedge = pedge->pnext;
        const float* pvert = pedge->v[0];
        const float lastdist = DotProduct(pvert, normal) - dist;
        const int lastside = lastdist > 0 ? 0 : 1;
        pvert = pedge->v[1];
        const float thisdist = DotProduct(pvert, normal) - dist;
        const int side = thisdist > 0 ? 0 : 1;

        if (side == lastside) {
            pedge->pnext = psideedges[side];
            psideedges[side] = pedge;
            continue;
        }

        // With a pool used up, the clip returns before recursing, and the part of the face under
        // this node is not drawn.
        if (numbverts >= MAX_BMODEL_VERTS)
            return;
        // The ends are on different sides, so the divisor is not zero. Distances 6 and -2 give 6 /
        // 8, a cut at three quarters of the edge.
        const float frac = lastdist / (lastdist - thisdist);
        float* ptvert = pbverts[numbverts++];
        for (int i = 0; i < 3; i++)
            ptvert[i] = pedge->v[0][i] + frac * (pedge->v[1][i] - pedge->v[0][i]);

        if (numbedges >= MAX_BMODEL_EDGES - 1) {
            CON_Printf(CON_NORMAL, "Out of edges for bmodel\n");
            return;
        }
        bedge_t* ptedge = &pbedges[numbedges];
        ptedge->pnext = psideedges[lastside];
        psideedges[lastside] = ptedge;
        ptedge->v[0] = pedge->v[0];
        ptedge->v[1] = ptvert;

        ptedge = &pbedges[numbedges + 1];
        ptedge->pnext = psideedges[side];
        psideedges[side] = ptedge;
        ptedge->v[0] = ptvert;
        ptedge->v[1] = pedge->v[1];
        numbedges += 2;

        if (side == 0)
            pfrontenter = ptvert;
        else
            pfrontexit = ptvert;
        makeclippededge = true;
    }

    if (makeclippededge) {
        if (numbedges >= MAX_BMODEL_EDGES - 2) {
            CON_Printf(CON_NORMAL, "Out of edges for bmodel\n");
            return;
        }
        // The cut closes both parts, in opposite directions, so that each outline stays a loop.
        // This counts on a convex face, which enters and leaves the front side once.
        bedge_t* ptedge = &pbedges[numbedges];
        ptedge->pnext = psideedges[0];
        psideedges[0] = ptedge;
        ptedge->v[0] = pfrontexit;
        ptedge->v[1] = pfrontenter;

        ptedge = &pbedges[numbedges + 1];
        ptedge->pnext = psideedges[1];
        psideedges[1] = ptedge;
        ptedge->v[0] = pfrontenter;
        ptedge->v[1] = pfrontexit;
        numbedges += 2;
    }

    for (int i = 0; i < 2; i++) {
        if (!psideedges[i])
            continue;
        node_t* pn = pnode->children[i];
        if (pn->visframe != r_visframecount)
            continue;
        if (pn->contents < 0) {
            if (pn->contents != CONTENTS_SOLID) {
                // The key that the world walk stored in the leaf places the fragment among the
                // world's faces.
                r_currentbkey = reinterpret_cast<leaf_t*>(pn)->key;
                R_RenderBmodelFace(psideedges[i], psurf);
            }
        } else {
            R_RecursiveClipBPoly(psideedges[i], pn, psurf);
        }
    }
}

} // namespace

// The reciprocal in 1/256 units, later used as a divisor in place of multiplying by v: 0.5 gives
// 512. Zero gives the largest int, which makes the term all but vanish, and a result of 0 is
// replaced too because it could not be divided by.
int R_AxisReciprocalFxp(float v)
{
    if (v == 0)
        return 0x7FFFFFFF;
    const int r = sat_cast<int>((1.0 / v) * 256.0);
    return r == 0 ? 0x7FFFFFFF : r;
}

void R_SetModelFxp()
{
    for (int i = 0; i < 3; i++) {
        // Positions are held in 2^-19 units. These are copies, so a later change to the float
        // vectors reaches the projection only after another call.
        modelorg_fxp[i] = sat_cast<int64_t>(modelorg[i] * 524288.0);
        vright_fxp[i] = R_AxisReciprocalFxp(vright[i]);
        vpn_fxp[i] = R_AxisReciprocalFxp(vpn[i]);
        vup_fxp[i] = R_AxisReciprocalFxp(vup[i]);
    }
}

void R_RenderWorld()
{
    VectorCopy(r_origin, modelorg);
    currententity = &cl_entities[0];
    model_t* clmodel = cl.worldmodel;  // entity 0's model
    r_pcurrentvertbase = clmodel->vertexes ? clmodel->vertexes[0].position : nullptr;

    R_SetModelFxp();
    for (int p = 0; p < 4; p++) {
        for (int j = 0; j < 3; j++)
            clipplanes_fxp[p][j] = sat_cast<int64_t>(view_clipplanes[p].normal[j] * 65536.0);
        clipdist_fxp[p] = sat_cast<int64_t>(view_clipplanes[p].dist * 65536.0);
    }

    numbtofpolys = 0;
    R_RecursiveWorldNode(clmodel->nodes, 15);

    if (r_worldpolysbacktofront) {
        for (int i = numbtofpolys - 1; i >= 0; i--)
            R_RenderPoly(pbtofpolys[i].psurf, pbtofpolys[i].clipflags);
    }
}

// Turns the eye and the view axes into the entity's space in place. It only rotates: modelorg must
// already be relative to the entity's origin, and a caller that needs the world's vectors again
// has to save them first.
void R_RotateBmodel()
{
    // yaw, then pitch, then roll, each from the sine table
    auto sincos = [](float degrees, float* sa, float* ca) {
        // The factor is 1024 / (2 pi), so a turn has 1024 steps: 45 degrees gives step 128 for the
        // sine and, a quarter turn on, 384 for the cosine. The mask wraps negative and large
        // angles and needs a power of two as table size.
        const float r = static_cast<float>(degrees * 0.017453292519943295);
        *sa = sint_table[X_TruncWrap(r * 162.97466172610083) & (SINT_TABLE_SIZE - 1)];
        *ca = sint_table[X_TruncWrap((r + 1.5707963267948966) * 162.97466172610083) & (SINT_TABLE_SIZE - 1)];
    };
    float s, c;
    sincos(currententity->angles[1], &s, &c);
    const float yaw[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    sincos(currententity->angles[0], &s, &c);
    const float pitch[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    float temp[3][3];
    R_ConcatRotations(pitch, yaw, temp);
    sincos(currententity->angles[2], &s, &c);
    const float roll[3][3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    R_ConcatRotations(roll, temp, entity_rotation);

    for (float* v : {modelorg, vpn, vright, vup}) {
        float in[3];
        VectorCopy(v, in);
        for (int i = 0; i < 3; i++)
            v[i] = DotProduct(entity_rotation[i], in);
    }
    R_TransformFrustum();
}

// For an entity that lies in one leaf: topnode has to be that leaf, and its key serves all the
// faces.
void R_DrawSubmodelPolygons(model_t* pmodel, int clipflags)
{
    surface_t* psurf = &pmodel->surfaces[pmodel->firstmodelsurface];
    const int key = reinterpret_cast<leaf_t*>(currententity->topnode)->key;
    for (int i = 0; i < pmodel->nummodelsurfaces; i++, psurf++) {
        const double dot = DotProduct(modelorg, psurf->plane->normal) - psurf->plane->dist;
        if (!R_FaceIsFront(psurf, dot))
            continue;
        // R_RenderFace moves the key on after a face it emits, so it is set back for each one.
        r_currentkey = key;
        R_RenderFace(psurf, clipflags);
    }
}

void R_ZDrawSubmodelPolys(model_t* pmodel)
{
    surface_t* psurf = &pmodel->surfaces[pmodel->firstmodelsurface];
    for (int i = 0; i < pmodel->nummodelsurfaces; i++, psurf++) {
        const double dot = DotProduct(modelorg, psurf->plane->normal) - psurf->plane->dist;
        if (R_FaceIsFront(psurf, dot))
            R_RenderPoly(psurf, 15);
    }
}

// For an entity that spans leaves: topnode has to be a real node here, because the clipper reads
// its plane at once.
void R_DrawSolidClippedSubmodelPolygons(model_t* pmodel)
{
    surface_t* psurf = &pmodel->surfaces[pmodel->firstmodelsurface];
    pbedges = bedges;
    pbverts = bverts;
    for (int i = 0; i < pmodel->nummodelsurfaces; i++, psurf++) {
        const double dot = DotProduct(modelorg, psurf->plane->normal) - psurf->plane->dist;
        if (!R_FaceIsFront(psurf, dot))
            continue;
        numbverts = numbedges = 0;
        const int numsurfedges = psurf->numedges;
        if (numsurfedges < 1)
            Sys_Error("no edges in bmodel");
        if (numsurfedges > MAX_BMODEL_EDGES) {
            CON_Printf(CON_NORMAL, "Out of edges for bmodel\n");
            continue;
        }
        for (int j = 0; j < numsurfedges; j++) {
            // The sign gives the direction: a negative index walks the edge from vertex 1 to
            // vertex 0.
            const int lindex = pmodel->surfedges[psurf->firstedge + j];
            bedge_t& e = bedges[j];
            if (lindex > 0) {
                const mod_edge_t& me = pmodel->edges[lindex];
                e.v[0] = r_pcurrentvertbase + 3 * me.vertices[0];
                e.v[1] = r_pcurrentvertbase + 3 * me.vertices[1];
            } else {
                const mod_edge_t& me = pmodel->edges[-lindex];
                e.v[0] = r_pcurrentvertbase + 3 * me.vertices[1];
                e.v[1] = r_pcurrentvertbase + 3 * me.vertices[0];
            }
            e.pnext = &bedges[j + 1];
        }
        bedges[numsurfedges - 1].pnext = nullptr;
        numbedges = numsurfedges;
        R_RecursiveClipBPoly(bedges, currententity->topnode, psurf);
    }
}
