// Surface dispatch: each surface's spans go to the drawer of its kind, with
// the mip level, the lit surface from the cache and the screen gradients of
// its texture set up first.
#include <cstring>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

// Walks the frame's surface list and hands each surface that has spans to one drawer, opaque
// surfaces in one pass and translucent ones in another. Drawers take their input from globals: the
// 1/z gradients come from the surface, then the mip level and texel block are chosen, then
// D_CalcGradients derives the texture gradients. That call reads miplevel and the current view
// frame, so both must be set before it. A brush entity's surface switches the view globals to the
// entity's frame, and the loop switches them back before the next surface.
int miplevel;
float d_sdivzstepu, d_tdivzstepu, d_zistepu;
float d_sdivzstepv, d_tdivzstepv, d_zistepv;
float d_sdivzorigin, d_tdivzorigin, d_ziorigin;
int sadjust, tadjust, bbextents, bbextentt;
float transformed_modelorg[3];

namespace {

// The world's view-space eye, kept by D_DrawSurfaces so that EnterWorldSpace can put it back
// without transforming it again.
float world_transformed_modelorg[3];

void EnterWorldSpace()
{
    currententity = &cl_entities[0];
    VectorCopy(world_transformed_modelorg, transformed_modelorg);
    VectorCopy(base_vpn, vpn);
    VectorCopy(base_vup, vup);
    VectorCopy(base_vright, vright);
    VectorCopy(base_modelorg, modelorg);
    R_TransformFrustum();
}

// The view axes and eye in the brush entity's own frame.
void EnterEntitySpace(entity_t* e)
{
    currententity = e;
    float local[3];
    VectorSubtract(r_origin, e->origin, local);
    // The offset from entity to eye is still in world axes here, so it is transformed before
    // R_RotateBmodel turns the view axes.
    TransformVector(local, transformed_modelorg);
    R_RotateBmodel();
}

// Sky spans: the composite is brought up to the frame's sky time before the
// frame's first sky span, then every span looks it up by direction.
void DrawSkySpans(surf_t* s)
{
    if (!r_skymade)
        R_MakeSky();
    D_DrawSkyScans8(s->spans);
}

// The texture of a face, or the placeholder for a mapping without one.
texture_t* FaceTexture(const surface_t* face)
{
    texture_t* tx = face->texinfo->texture;
    return tx ? tx : r_notexture_mip;
}

void DrawTurbulent(surf_t* s, bool write_depth)
{
    surface_t* face = s->data;
    // Set before D_CalcGradients, which scales by it. Liquids sample level 0 of the texture itself
    // and bypass the surface cache.
    miplevel = 0;
    const texture_t* tx = FaceTexture(face);
    cacheblock = reinterpret_cast<uint8_t*>(const_cast<texture_t*>(tx)) + tx->offsets[0];
    // a liquid texture smaller than 64 x 64 wraps at its own size
    turbwidth = tx->width < 64 ? static_cast<int>(tx->width) : 64;
    turbheight = tx->height < 64 ? static_cast<int>(tx->height) : 64;
    cachewidth = tx->width < 64 ? static_cast<int>(tx->width) : 64;
    if (s->insubmodel)
        EnterEntitySpace(s->entity);
    D_CalcGradients(face);
    Turbulent8(s);
    // The translucent pass passes false, which leaves the depth of the solid surfaces behind in
    // place.
    if (write_depth)
        D_DrawZSpans(s->spans);
}

void DrawTextured(surf_t* s, bool translucent)
{
    surface_t* face = s->data;
    if (s->insubmodel)
        EnterEntitySpace(s->entity);
    // The scale grows with 1/z at the surface's nearest point, so the part closest to the eye
    // decides the level for the whole surface.
    miplevel = D_MipLevelForScale(s->nearzi * scale_for_mip * face->texinfo->mipadjust);
    const surfcache_t* cache = D_CacheSurface(face, miplevel);
    cacheblock = const_cast<uint8_t*>(cache->data);
    cachewidth = static_cast<int>(cache->width);
    D_CalcGradients(face);
    if (translucent) {
        D_DrawSpans8T(s->spans);
    } else {
        D_DrawSpans8(s->spans);
        D_DrawZSpans(s->spans);
    }
}

} // namespace

// With thresholds 1.0, 0.4 and 0.2, a scale of 0.5 gives level 1 and a scale of 0.1 falls through
// to level 3. d_minmip then acts as a floor: at 2, the scale of 0.5 gives level 2.
int D_MipLevelForScale(float scale)
{
    int lmiplevel = 3;
    if (scale >= d_scalemip[0])
        lmiplevel = 0;
    else if (scale >= d_scalemip[1])
        lmiplevel = 1;
    else if (scale >= d_scalemip[2])
        lmiplevel = 2;
    return lmiplevel < d_minmip ? d_minmip : lmiplevel;
}

void D_CalcGradients(surface_t* pface)
{
    // Texels of the chosen level per full-size texel: level 2 gives 0.25.
    const float mipscale = 1.0f / static_cast<float>(1 << miplevel);
    float p_saxis[3], p_taxis[3];
    TransformVector(pface->texinfo->vecs[0], p_saxis);
    TransformVector(pface->texinfo->vecs[1], p_taxis);

    float t = xscaleinv * mipscale;
    d_sdivzstepu = p_saxis[0] * t;
    d_tdivzstepu = p_taxis[0] * t;
    // Negative because screen rows grow downwards while the view's up axis points upwards.
    t = -yscaleinv * mipscale;
    d_sdivzstepv = p_saxis[1] * t;
    d_tdivzstepv = p_taxis[1] * t;
    // The value at pixel (0, 0), found by stepping back from the view centre, so that drawers can
    // add u and v steps directly.
    d_sdivzorigin = p_saxis[2] * mipscale - xcenter * d_sdivzstepu - ycenter * d_sdivzstepv;
    d_tdivzorigin = p_taxis[2] * mipscale - xcenter * d_tdivzstepu - ycenter * d_tdivzstepv;

    float p_temp1[3];
    VectorScale(transformed_modelorg, mipscale, p_temp1);
    const float fixscale = 65536.0f * mipscale;
    auto adjust = [&](const float* axis, int texturemin, float offset) {
        const float a = DotProduct(p_temp1, axis) * 65536.0f;
        const int64_t b = sat_cast<int32_t>(static_cast<double>(a) + 0.5);
        // The surface's texture minimum in 16.16 texels of this level: 32 at level 1 is 32 *
        // 32768, or 16 texels. Multiplying also handles a negative minimum.
        const int64_t mins = static_cast<int64_t>(texturemin) * (1 << (16 - miplevel));
        return sat_cast<int32_t>(static_cast<float>(b - mins) + offset * fixscale);
    };
    sadjust = adjust(p_saxis, pface->texturemins[0], pface->texinfo->vecs[0][3]);
    tadjust = adjust(p_taxis, pface->texturemins[1], pface->texinfo->vecs[1][3]);

    // One below the extent in 16.16, so a clamped coordinate still falls on the last texel: 64 at
    // level 1 gives 2097151, whose whole part is 31.
    bbextents = ((static_cast<int>(pface->extents[0]) << 16) >> miplevel) - 1;
    bbextentt = ((static_cast<int>(pface->extents[1]) << 16) >> miplevel) - 1;
}

void D_DrawSurfaces(int translucent_pass)
{
    if (r_drawculledpolys) {
        R_DrawCulledPolys();
        return;
    }
    currententity = &cl_entities[0];
    VectorCopy(base_modelorg, modelorg);
    VectorCopy(base_vpn, vpn);
    VectorCopy(base_vup, vup);
    VectorCopy(base_vright, vright);
    R_TransformFrustum();
    TransformVector(modelorg, transformed_modelorg);
    VectorCopy(transformed_modelorg, world_transformed_modelorg);

    for (surf_t* s = &surfaces[1]; s < surface_p; s++) {
        if (!s->spans)
            continue;
        const bool translucent = s->flags & SURF_TRANSLUCENT;
        if (!translucent_pass) {
            // Counted only in the solid pass and before translucent surfaces are skipped, so
            // running both passes counts each surface once.
            r_drawnpolycount++;
            if (translucent)
                continue;
        } else if (!translucent) {
            continue;
        }
        d_zistepu = s->d_zistepu;
        d_zistepv = s->d_zistepv;
        d_ziorigin = s->d_ziorigin;

        if (s->flags & SURF_DRAWBLACK) {
            D_DrawSolidSpans(s->spans, 0);
            D_DrawZSpans(s->spans);
        } else if (translucent_pass) {
            if (s->flags & SURF_DRAWTURB)
                DrawTurbulent(s, false);
            else
                DrawTextured(s, true);
        } else if (s->flags & SURF_DRAWSKY) {
            DrawSkySpans(s);
            D_DrawZSpans(s->spans);
        } else if (s->flags & SURF_BACKGROUND_FLAG) {
            // behind everything, so that models drawn later pass the depth test
            d_zistepu = 0;
            d_zistepv = 0;
            d_ziorigin = -0.9f;
            D_DrawSolidSpans(s->spans, static_cast<uint8_t>(r_clearcolor.integer & 0xFF));
            D_DrawZSpans(s->spans);
        } else if (s->flags & SURF_DRAWTURB) {
            DrawTurbulent(s, true);
        } else {
            DrawTextured(s, false);
        }

        if (s->insubmodel)
            EnterWorldSpace();
    }
}
