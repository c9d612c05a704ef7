// Sprites: the frame of the moment, the picture's plane by orientation type,
// the quad clipped to the view and projected for the sprite rasteriser.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/print.h"
#include "core/sys.h"
#include "models/model.h"
#include "render/r_local.h"

// Draws the current entity's sprite by choosing its frame, building three axes for its plane and
// passing a clipped, projected quad to D_DrawSprite. R_DrawSprite fills r_spritedesc with the
// frame and the axes; R_SetupAndDrawSprite then makes the corners, clips them against the four
// view planes and projects what is left. Before the call, currententity, r_entorigin, modelorg and
// the view vectors must be set for this entity, and view_clipplanes must be in world space. The
// working buffers are static, so one sprite has to be finished before the next begins.
spritedesc_t r_spritedesc;

static float clip_verts[2][MAXWORKINGVERTS + 1][5];  // x, y, z, s, t
// Which of the two buffers holds the polygon now; each clip reads that one and writes the other.
static int clip_current;
static emitpoint_t sprite_points[MAXWORKINGVERTS + 1];

spriteframe_t* R_GetSpriteframe(const sprite_t* psprite)
{
    int frame = currententity->frame;
    // A frame outside the sprite is reported and replaced by frame 0, so drawing goes on.
    if (frame >= psprite->numframes || frame < 0) {
        CON_Printf(CON_NORMAL, "%s: no such frame %d\n", "R_GetSpriteframe", frame);
        frame = 0;
    }
    const spriteframedesc_t& desc = psprite->frames[frame];
    if (desc.type == 0)
        return static_cast<spriteframe_t*>(desc.frame);

    const auto* group = static_cast<const spritegroup_t*>(desc.frame);
    // The loader's fixed table gives some files groups of no frames: nothing
    // to show, and no interval to read.
    if (group->numframes <= 0)
        return nullptr;
    const float* intervals = group->intervals;
    const int n = group->numframes;
    const float full = intervals[n - 1];
    // syncbase shifts the clock per entity, so sprites sharing a group needn't change frames
    // together.
    const float time = static_cast<float>(cl.time + currententity->syncbase);
    // The time within the current cycle. The intervals are running end times: with 0.1, 0.2, 0.3
    // and time 0.75, two whole cycles drop out, 0.15 is left, and the first interval above it is
    // 0.2, frame 1. The last interval is the divisor and must not be zero.
    const float target = time - sat_cast<int>(time / full) * full;
    int i = 0;
    // Stops at the last frame even if rounding leaves the target at the full cycle length.
    while (i < n - 1 && !(intervals[i] > target))
        i++;
    return group->frames[i];
}

// Keeps the part of the polygon in front of the plane; returns the new count.
static int R_ClipSpriteFace(int nump, const clipplane_t* pclipplane)
{
    const float(*in)[5] = clip_verts[clip_current];
    float(*out)[5] = clip_verts[clip_current ^ 1];
    clip_current ^= 1;
    const int n = R_ClipPolygon(in, nump, pclipplane, out, MAXWORKINGVERTS + 1);
    // R_ClipPolygon returns -1 when the points don't fit. That becomes MAXWORKINGVERTS, which the
    // caller treats as an error.
    return n < 0 ? MAXWORKINGVERTS : n;
}

static void R_SetupAndDrawSprite()
{
    spritedesc_t& d = r_spritedesc;
    // Moves the quad back along its forward axis. modelorg runs from the sprite to the eye, so it
    // changes by the opposite amount. Both globals stay moved and must be set anew for each
    // entity.
    if (d.beamlength != 0) {
        VectorMA(r_entorigin, -d.beamlength, d.vpn, r_entorigin);
        VectorMA(modelorg, d.beamlength, d.vpn, modelorg);
    }
    // The forward axis must point away from the eye. Zero means the quad is seen edge-on and has
    // no area.
    if (DotProduct(d.vpn, modelorg) >= 0)
        return;  // faces away

    const spriteframe_t* f = d.pspriteframe;
    // Each row is an offset along up, an offset along right, then s and t in texels, going round
    // the quad from the upper left.
    const float corners[4][4] = {
        {f->up, f->left, 0, 0},
        {f->up, f->right, static_cast<float>(f->width), 0},
        {f->down, f->right, static_cast<float>(f->width), static_cast<float>(f->height)},
        {f->down, f->left, 0, static_cast<float>(f->height)},
    };
    clip_current = 0;
    float(*pv)[5] = clip_verts[0];
    for (int i = 0; i < 4; i++) {
        float up[3], point[3];
        VectorMA(r_entorigin, corners[i][0], d.vup, up);
        VectorMA(up, corners[i][1], d.vright, point);
        VectorCopy(point, pv[i]);
        pv[i][3] = corners[i][2];
        pv[i][4] = corners[i][3];
    }

    int nump = 4;
    for (const clipplane_t& plane : view_clipplanes) {
        nump = R_ClipSpriteFace(nump, &plane);
        // Fewer than three points enclose no area, so the sprite is out of view.
        if (nump < 3)
            return;
        if (nump >= MAXWORKINGVERTS)
            Sys_Error("%s: too many points", "R_SetupAndDrawSprite");
    }

    // Below any possible 1 / z, so the first point replaces it. The largest value belongs to the
    // nearest point.
    d.nearzi = -999999;
    pv = clip_verts[clip_current];
    for (int i = 0; i < nump; i++) {
        float local[3], transformed[3];
        VectorSubtract(pv[i], r_origin, local);
        TransformVector(local, transformed);
        // The four side planes meet at the eye and there is no near plane, so a point can come
        // very close. The limit keeps 1 / z at 100 or less.
        if (transformed[2] < 0.01)
            transformed[2] = 0.01f;
        emitpoint_t& p = sprite_points[i];
        p.zi = 1.0f / transformed[2];
        if (p.zi > d.nearzi)
            d.nearzi = p.zi;
        p.u = xcenter + p.zi * xscale * transformed[0];
        // Rows count downwards while view-space y points up, hence the minus.
        p.v = ycenter - p.zi * yscale * transformed[1];
        p.s = pv[i][3];
        p.t = pv[i][4];
    }
    d.nump = nump;
    d.pverts = sprite_points;
    D_DrawSprite();
}

void R_DrawSprite()
{
    const auto* psprite = static_cast<const sprite_t*>(currententity->model->cache.data);
    spritedesc_t& d = r_spritedesc;
    d.pspriteframe = R_GetSpriteframe(psprite);
    // A group without frames has nothing to draw.
    if (!d.pspriteframe)
        return;
    d.translucent = (currententity->drawflags & DRAWFLAG_TRANSLUCENT) || (currententity->model->flags & MODEL_TRANSLUCENT);
    d.beamlength = psprite->beamlength;

    constexpr double kCosOneDegree = 0.999848;
    switch (psprite->type) {
    case SPR_VP_PARALLEL_UPRIGHT:
    case SPR_FACING_UPRIGHT: {
        float t[3];
        if (psprite->type == SPR_VP_PARALLEL_UPRIGHT) {
            VectorCopy(vpn, t);
        } else {
            // modelorg points from the sprite to the eye; negated, it is the direction the eye
            // looks in to see the sprite.
            VectorScale(modelorg, -1, t);
            VectorNormalize(t);
        }
        // Within about one degree of vertical the horizontal part of t is nearly nothing, and the
        // right axis is made from that part.
        if (t[2] > kCosOneDegree || t[2] < -kCosOneDegree)
            return;  // seen from straight above or below: no upright plane
        d.vup[0] = d.vup[1] = 0;
        d.vup[2] = 1;
        // Right is t crossed with straight up: looking along (1, 0, 0) gives (0, -1, 0). The
        // forward axis below is the horizontal part of t, (1, 0, 0) again.
        d.vright[0] = t[1];
        d.vright[1] = -t[0];
        d.vright[2] = 0;
        if (VectorLength(d.vright) != 0)
            VectorNormalize(d.vright);
        d.vpn[0] = -d.vright[1];
        d.vpn[1] = d.vright[0];
        d.vpn[2] = 0;
        break;
    }
    case SPR_VP_PARALLEL:
        VectorCopy(vup, d.vup);
        VectorCopy(vright, d.vright);
        VectorCopy(vpn, d.vpn);
        break;
    case SPR_ORIENTED:
        // The entity's own angles fix the plane, so this type can face away and be dropped in
        // R_SetupAndDrawSprite.
        AngleVectors(currententity->angles, d.vpn, d.vright, d.vup);
        break;
    case SPR_VP_PARALLEL_ORIENTED: {
        const double r = currententity->angles[2] * (M_PI / 180);
        // Turns the roll into a table position, SINT_TABLE_SIZE steps to a full circle; the cosine
        // is the sine a quarter turn further on. The mask wraps negative and large angles, which
        // needs a table size that is a power of two.
        const int index = sat_cast<int>(r * (SINT_TABLE_SIZE / (2 * M_PI)));
        const int cindex = sat_cast<int>((r + M_PI / 2) * (SINT_TABLE_SIZE / (2 * M_PI)));
        const float sr = sint_table[index & (SINT_TABLE_SIZE - 1)];
        const float cr = sint_table[cindex & (SINT_TABLE_SIZE - 1)];
        VectorCopy(vpn, d.vpn);
        for (int i = 0; i < 3; i++) {
            // Turns the view's right and up axes within the screen plane: a roll of 90 degrees
            // makes right the view's up, and up the view's left.
            d.vright[i] = vright[i] * cr + vup[i] * sr;
            d.vup[i] = vright[i] * -sr + vup[i] * cr;
        }
        break;
    }
    default:
        Sys_Error("%s: Bad sprite type %d", "R_DrawSprite", psprite->type);
    }
    R_SetupAndDrawSprite();
}
