// Alias triangle clipping: a triangle across the near plane or a side of the
// view is cut to a convex polygon inside it and drawn as a fan.
#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

// Room for the polygon of exact clipping (at most 8 vertices) and for the
// extra vertex or two a pass may add where rounding bends its sides.
static constexpr int kMaxClipVerts = 16;
// Each pass reads one polygon and writes the other, because a cut can add vertices ahead of those
// still to be read.
static finalvert_t clipfv[2][kMaxClipVerts];  // the ping-pong polygons
// View-space positions of the three corners, in the order of clipfv[0]; filled only when the near
// plane is crossed.
static auxvert_t av[3];

using clipfn_t = void (*)(finalvert_t* pfv0, finalvert_t* pfv1, finalvert_t* out);

// The end in front of the near plane starts the cut: the other end has no
// screen position, and either order gives the same point.
static void R_Alias_clip_z(finalvert_t* pfv0, finalvert_t* pfv1, finalvert_t* out)
{
    finalvert_t* a = (pfv0->flags & FV_CLIP_NEAR) ? pfv1 : pfv0;
    finalvert_t* b = a == pfv0 ? pfv1 : pfv0;
    // The position in clipfv[0] doubles as the index into av, so this cut works only as the first
    // pass, on the original corners.
    const auxvert_t* pa = &av[a - clipfv[0]];
    const auxvert_t* pb = &av[b - clipfv[0]];
    const float scale = (ALIAS_Z_CLIP_PLANE - pa->fv[2]) * (1 / (pb->fv[2] - pa->fv[2]));
    auxvert_t avout;
    avout.fv[0] = pa->fv[0] + (pb->fv[0] - pa->fv[0]) * scale;
    avout.fv[1] = pa->fv[1] + (pb->fv[1] - pa->fv[1]) * scale;
    avout.fv[2] = ALIAS_Z_CLIP_PLANE;
    // Only the skin coordinates and the light are interpolated here; the projection below fills
    // screen position and inverse depth from the cut point.
    for (int k = 2; k <= 4; k++)
        out->v[k] = sat_cast<int>(a->v[k] + static_cast<float>(b->v[k] - a->v[k]) * scale);
    R_AliasProjectFinalVert(out, &avout);
}

// The side cuts order the ends by row, so an edge walked either way is cut
// at the same point.
static void ClipSide(finalvert_t* pfv0, finalvert_t* pfv1, finalvert_t* out, int axis, int limit)
{
    finalvert_t* a = pfv0->v[1] < pfv1->v[1] ? pfv1 : pfv0;
    finalvert_t* b = a == pfv0 ? pfv1 : pfv0;
    // The ends lie on opposite sides of the limit, so the divisor is not zero. From x 30 to x -10
    // with limit 0, scale is -30 / -40 = 0.75 and the new x is 30 - 40 * 0.75 = 0.
    const float scale = static_cast<float>(limit - a->v[axis]) * (1 / static_cast<float>(b->v[axis] - a->v[axis]));
    for (int k = 0; k < 6; k++)
        out->v[k] = sat_cast<int>((a->v[k] + static_cast<float>(b->v[k] - a->v[k]) * scale) + 0.5);
}

static void R_Alias_clip_left(finalvert_t* p0, finalvert_t* p1, finalvert_t* out)
{
    ClipSide(p0, p1, out, 0, r_refdef.aliasvrect.x);
}
static void R_Alias_clip_right(finalvert_t* p0, finalvert_t* p1, finalvert_t* out)
{
    ClipSide(p0, p1, out, 0, r_refdef.aliasvrectright);
}
static void R_Alias_clip_top(finalvert_t* p0, finalvert_t* p1, finalvert_t* out)
{
    ClipSide(p0, p1, out, 1, r_refdef.aliasvrect.y);
}
static void R_Alias_clip_bottom(finalvert_t* p0, finalvert_t* p1, finalvert_t* out)
{
    ClipSide(p0, p1, out, 1, r_refdef.aliasvrectbottom);
}

// A vertex exactly on a border counts as inside. Cut vertices need flags of their own because
// later passes go by them: a point cut at the left side can still lie above the top.
static int ScreenClipFlags(const finalvert_t* f)
{
    int flags = 0;
    if (f->v[0] < r_refdef.aliasvrect.x)
        flags |= FV_CLIP_LEFT;
    if (f->v[1] < r_refdef.aliasvrect.y)
        flags |= FV_CLIP_TOP;
    if (f->v[0] > r_refdef.aliasvrectright)
        flags |= FV_CLIP_RIGHT;
    if (f->v[1] > r_refdef.aliasvrectbottom)
        flags |= FV_CLIP_BOTTOM;
    return flags;
}

// Walks the edges from in[j] to in[i], beginning with the closing edge. An edge that crosses the
// border adds its cut point, and an inside end is then copied, which keeps the order of the
// outline. One corner of a triangle outside gives 4 vertices, two give 3, and all outside give 0.
static int R_AliasClip(finalvert_t* in, finalvert_t* out, int flag, int count, clipfn_t clip)
{
    int k = 0;
    for (int i = 0, j = count - 1; i < count && k < kMaxClipVerts; j = i, i++) {
        const int oldflags = in[j].flags & flag;
        const int flags = in[i].flags & flag;
        if (flags && oldflags)
            continue;
        if (oldflags ^ flags) {
            clip(&in[j], &in[i], &out[k]);
            out[k].flags = ScreenClipFlags(&out[k]);
            out[k].reserved = 0;
            if (++k == kMaxClipVerts)
                break;
        }
        if (!flags)
            out[k++] = in[i];
    }
    return k;
}

// Expects pfinalverts with skin coordinates, light and flags already set, and pauxverts for
// corners behind the near plane.
void R_AliasClipTriangle(triangle_t* ptri)
{
    for (int i = 0; i < 3; i++) {
        clipfv[0][i] = pfinalverts[ptri->vertindex[i]];
        // The seam shift goes into the copy, since the shared vertex may also serve front-facing
        // triangles.
        if (!ptri->facesfront && (clipfv[0][i].flags & FV_ONSEAM))
            clipfv[0][i].v[2] += r_affinetridesc.seamfixupX16;
    }
    int clipflags = clipfv[0][0].flags | clipfv[0][1].flags | clipfv[0][2].flags;

    int pingpong = 0, n = 3;
    if (clipflags & FV_CLIP_NEAR) {
        for (int i = 0; i < 3; i++)
            av[i] = pauxverts[ptri->vertindex[i]];
        n = R_AliasClip(clipfv[0], clipfv[1], FV_CLIP_NEAR, 3, R_Alias_clip_z);
        if (n == 0)
            return;
        pingpong = 1;
        // The side flags are gathered afresh: corners behind the near plane carried none, and the
        // new cut points may lie outside a side.
        clipflags = 0;
        for (int i = 0; i < n; i++)
            clipflags |= clipfv[1][i].flags;
    }

    const struct {
        int flag;
        clipfn_t fn;
    } passes[] = {{FV_CLIP_LEFT, R_Alias_clip_left},
                  {FV_CLIP_RIGHT, R_Alias_clip_right},
                  {FV_CLIP_BOTTOM, R_Alias_clip_bottom},
                  {FV_CLIP_TOP, R_Alias_clip_top}};
    for (const auto& pass : passes) {
        if (!(clipflags & pass.flag))
            continue;
        n = R_AliasClip(clipfv[pingpong], clipfv[pingpong ^ 1], pass.flag, n, pass.fn);
        if (n == 0)
            return;
        pingpong ^= 1;
    }

    finalvert_t* poly = clipfv[pingpong];
    const refdef_t& rd = r_refdef;
    // Rounding in the cuts can leave a vertex just outside, so the positions are forced into the
    // rectangle. Clearing the flags also drops the seam bit, whose shift is already in v[2].
    for (int i = 0; i < n; i++) {
        finalvert_t* f = &poly[i];
        if (f->v[0] < rd.aliasvrect.x)
            f->v[0] = rd.aliasvrect.x;
        else if (f->v[0] > rd.aliasvrectright)
            f->v[0] = rd.aliasvrectright;
        if (f->v[1] < rd.aliasvrect.y)
            f->v[1] = rd.aliasvrect.y;
        else if (f->v[1] > rd.aliasvrectbottom)
            f->v[1] = rd.aliasvrectbottom;
        f->flags = 0;
    }

    const polyset_draw_fn draw = d_polysetdraw[R_AliasVariant(currententity)];
    triangle_t tri{};
    tri.facesfront = ptri->facesfront;
    // Both pointers lead to storage of this clipper, tri only until the return, so
    // R_AliasPreparePoints sets them again before it draws an unclipped triangle.
    r_affinetridesc.ptriangles = &tri;
    r_affinetridesc.pfinalverts = poly;
    // Five vertices give the triangles 0-1-2, 0-2-3 and 0-3-4; fewer than three draw nothing.
    for (int i = 1; i < n - 1; i++) {
        tri.vertindex[0] = 0;
        tri.vertindex[1] = static_cast<uint16_t>(i);
        tri.vertindex[2] = static_cast<uint16_t>(i + 1);
        draw();
    }
}
