// The frame driver: renderer start-up, the per-map set-up and one 3D frame in
// its fixed pass order.
#include <cstring>

#include "client/chase.h"
#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"
#include "server/server.h"
#include "sound/sound.h"

refdef_t r_refdef;
texture_t* r_notexture_mip;
int r_pixbytes = 1;
uint16_t d_8to16table[256];
float r_origin[3];
float vpn[3];
float vright[3];
float vup[3];
uint8_t globalcolormap[64 * 256];

uint8_t* mainTransTable;
uint8_t* playerTranslation;
const int color_offsets[5] = {7168, 0, 3584, 7168, 7168};

int r_framecount, r_visframecount;
leaf_t* r_viewleaf;
leaf_t* r_oldviewleaf;
float modelorg[3], r_entorigin[3];
float base_vpn[3], base_vright[3], base_vup[3], base_modelorg[3];
int r_dowarp, r_dowarpold, r_viewchanged;
entity_t* currententity;
// Rebuilt by R_NewMap for each map. R_RenderView treats a null model in it as a fatal error.
entity_t r_worldentity;
int insubmodel;
int r_dlightframecount;
int numbtofpolys;
int r_clipflags;
float* r_pcurrentvertbase;
// Cleared before each brush entity is split into the world tree. If it is still null afterwards,
// the entity gets no sorted drawing.
node_t* r_pefragtopnode;
float r_emins[3], r_emaxs[3];
int64_t modelorg_fxp[3];
int vright_fxp[3], vpn_fxp[3], vup_fxp[3];

uint8_t* r_warpbuffer;
int sintable[TURB_TABLE_SIZE];
int intsintable[TURB_TABLE_SIZE];

edge_t* auxedges;
int r_cnumsurfs, r_numallocatededges, r_surfsonstack;
edge_t* SaveEdges;
surf_t* SaveSurfaces;
// The Size values are limits in nominal bytes per record, set in R_NewMap; the Count values are
// the records held by the backup, and the restore relies on them.
int SaveEdgesSize, SaveSurfacesSize, SaveEdgesCount, SaveSurfacesCount;
// Decided anew in each frame by R_SaveForTranslucency. Nonzero means the backup holds this frame's
// lists, so the second edge scan may run.
int AllowTranslucency;

// The frame's own storage: the default pools and the warp buffer. Static
// rather than on the stack of the render call: together they are large.
alignas(32) static edge_t r_stack_edges[NUMSTACKEDGES];
alignas(32) static surf_t r_stack_surfaces[NUMSTACKSURFACES + 1];  // [0] is the dummy
alignas(32) static uint8_t r_warp_storage[WARP_WIDTH * WARP_HEIGHT];

// The console name is made from the variable's own name, so the two cannot drift apart. The
// default is a string literal behind a cast, so it must not be written through the pointer.
#define R_CVAR(n, def, fl) cvar_t n = {#n, const_cast<char*>(def), fl, 0, 0, nullptr}
R_CVAR(r_draworder, "0", 0);
R_CVAR(r_speeds, "0", 0);
R_CVAR(r_timegraph, "0", 0);
R_CVAR(r_graphheight, "10", 0);
R_CVAR(r_drawflat, "0", 0);
R_CVAR(r_ambient, "0", 0);
R_CVAR(r_clearcolor, "0", 0);
R_CVAR(r_waterwarp, "1", 0);
R_CVAR(r_fullbright, "0", 0);
R_CVAR(r_drawentities, "1", 0);
R_CVAR(r_drawviewmodel, "1", 0);
R_CVAR(r_polymodelstats, "0", 0);
R_CVAR(r_dspeeds, "0", 0);
R_CVAR(r_reportsurfout, "0", 0);
R_CVAR(r_maxsurfs, "0", 0);
R_CVAR(r_numsurfs, "0", 0);
R_CVAR(r_reportedgeout, "0", 0);
R_CVAR(r_maxedges, "0", 0);
R_CVAR(r_numedges, "0", 0);
R_CVAR(r_aliastransbase, "200", 0);
R_CVAR(r_aliastransadj, "100", 0);
R_CVAR(r_aliasmip, "80", 0);
R_CVAR(r_wholeframe, "1", CVAR_ARCHIVE);
R_CVAR(r_transwater, "1", CVAR_ARCHIVE);
R_CVAR(r_texture_external, "0", CVAR_ARCHIVE);
#undef R_CVAR

// R_Init registers exactly what is listed here, so a variable added above also needs an entry in
// this table.
static cvar_t* const r_cvars[] = {
    &r_draworder,      &r_speeds,        &r_timegraph,     &r_graphheight,     &r_drawflat,
    &r_ambient,        &r_clearcolor,    &r_waterwarp,     &r_fullbright,      &r_drawentities,
    &r_drawviewmodel,  &r_polymodelstats, &r_dspeeds,      &r_reportsurfout,   &r_maxsurfs,
    &r_numsurfs,       &r_reportedgeout, &r_maxedges,      &r_numedges,        &r_aliastransbase,
    &r_aliastransadj,  &r_aliasmip,      &r_wholeframe,    &r_transwater,      &r_texture_external,
};

void R_InitTextures()
{
    // The header, then the four mip levels 16x16, 8x8, 4x4 and 2x2 right behind it.
    constexpr int kPixels = 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2;
    r_notexture_mip = static_cast<texture_t*>(Hunk_AllocName(sizeof(texture_t) + kPixels, "notexture"));
    r_notexture_mip->width = r_notexture_mip->height = 16;
    // Offsets count from the start of the texture_t, not from the first pixel. With H as the
    // header size, the levels land at H, H+256, H+320 and H+336, 340 pixels in all.
    unsigned offset = sizeof(texture_t);
    for (int m = 0; m < 4; m++) {
        r_notexture_mip->offsets[m] = offset;
        const int size = 16 >> m;
        const int half = 8 >> m;
        uint8_t* dest = reinterpret_cast<uint8_t*>(r_notexture_mip) + offset;
        // Each level is a two-by-two checkerboard. At size 16, pixel (3,3) lies in the first half
        // on both axes and gets 0xff, while (3,12) lies in different halves and gets 0.
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                *dest++ = ((y < half) == (x < half)) ? 0xff : 0;
        offset += size * size;
    }
}

// A table file loaded onto the hunk, at least min_size bytes long (exactly
// that with `exact`).
static uint8_t* load_table(const char* name, int min_size, bool exact)
{
    uint8_t* data = FS_LoadHunkFile(name);
    if (!data)
        Sys_Error("Couldn't load %s", name);
    // fs_filesize describes the latest load, so it has to be checked before another file is read.
    if (exact ? fs_filesize != min_size : fs_filesize < min_size)
        Sys_Error("Unexpected file size (%lu) for %s\n", static_cast<unsigned long>(fs_filesize), name);
    return data;
}

void R_Init()
{
    // The factor just under 8 makes the truncated index fall one short of each multiple: i = 0, 1,
    // 2 read samples 0, 7, 15. The mask wraps the index inside the source table. Both results are
    // biased upwards: samples of -1, 0 and 1 give 0, 524288 and 1048576 in sintable, and 0, 3 and
    // 6 in intsintable.
    for (int i = 0; i < TURB_TABLE_SIZE; i++) {
        const float s = sint_table[static_cast<int>(i * 7.999993242689079) & (SINT_TABLE_SIZE - 1)];
        sintable[i] = sat_cast<int>(s * 524288.0f + 524288.0f);
        intsintable[i] = sat_cast<int>(s * 3.0f + 3.0f);
    }

    Cmd_AddCommand("timerefresh", R_TimeRefresh_f);
    Cmd_AddCommand("pointfile", R_ReadPointFile_f);

    for (cvar_t* v : r_cvars)
        Cvar_RegisterVariable(v);
    // Has to follow the registration. The "0" defaults are replaced by the static pool sizes, so
    // R_NewMap goes to the hunk only when a larger value is set later.
    Cvar_SetValue("r_maxedges", NUMSTACKEDGES);
    Cvar_SetValue("r_maxsurfs", NUMSTACKSURFACES);

    for (int i = 0; i < 4; i++) {
        view_clipplanes[i].leftedge = i == 0;
        view_clipplanes[i].rightedge = i == 1;
    }
    r_refdef.xOrigin = 0.5f;
    r_refdef.yOrigin = 0.5f;

    R_InitParticles();
    D_Init();

    mainTransTable = load_table("gfx/tinttab2.lmp", 65536, true);
    // Every class block is read whole: a shorter file would be read past its end.
    playerTranslation = load_table("gfx/player.lmp", PLAYER_TRANSLATION_SIZE, false);
}

// count records of T on the hunk, aligned to 32 bytes.
template <typename T>
static T* hunk_array(int count, const char* name)
{
    // The 31 spare bytes leave room to round the address up without losing a record. An address
    // ending in 0x10 moves up to 0x20; one already on a 32-byte boundary stays put.
    const auto p = reinterpret_cast<uintptr_t>(Hunk_AllocName(static_cast<int>(count * sizeof(T) + 31), name));
    return reinterpret_cast<T*>((p + 31) & ~static_cast<uintptr_t>(31));
}

void R_NewMap()
{
    std::memset(&r_worldentity, 0, sizeof(r_worldentity));
    r_worldentity.model = cl.worldmodel;
    if (cl.worldmodel)
        for (int i = 0; i < cl.worldmodel->numleafs; i++)
            cl.worldmodel->leafs[i].efrags = nullptr;

    // Drops the pointer into the previous map's leaves. R_SetupFrame then copies null into
    // r_oldviewleaf, so the first R_MarkLeaves cannot mistake the view for an unchanged one.
    r_viewleaf = nullptr;
    R_ClearParticles();

    // The variable can only raise the limit: zero or a negative value still gives
    // NUMSTACKSURFACES. It is read here alone, so a change waits for the next map. The extra
    // record in the allocations is for the dummy at index 0.
    r_cnumsurfs = r_maxsurfs.integer > NUMSTACKSURFACES ? r_maxsurfs.integer : NUMSTACKSURFACES;
    if (r_cnumsurfs > NUMSTACKSURFACES) {
        surfaces = hunk_array<surf_t>(r_cnumsurfs + 1, "surfaces");
        surface_p = surfaces;
        surf_max = surfaces + r_cnumsurfs + 1;
        r_surfsonstack = 0;
    } else {
        // Only the choice is recorded here; R_RenderView points surfaces and surf_max at the
        // static pool in every frame.
        r_surfsonstack = 1;
    }
    SaveSurfaces = hunk_array<surf_t>(r_cnumsurfs + 1, "surfback");
    // This limit leaves out the dummy's record, though the backup has room for it.
    // R_SaveForTranslucency uses the same nominal unit, so its test amounts to comparing record
    // counts.
    SaveSurfacesSize = r_cnumsurfs * NOMINAL_SURF_BYTES;

    r_numallocatededges = r_maxedges.integer > NUMSTACKEDGES ? r_maxedges.integer : NUMSTACKEDGES;
    // A null auxedges tells R_RenderView to use the static edge pool.
    auxedges = r_numallocatededges > NUMSTACKEDGES ? hunk_array<edge_t>(r_numallocatededges, "edges") : nullptr;
    SaveEdges = hunk_array<edge_t>(r_numallocatededges, "edgeback");
    SaveEdgesSize = r_numallocatededges * NOMINAL_EDGE_BYTES;

    r_maxedgesseen = 0;
    r_maxsurfsseen = 0;
    r_viewchanged = 0;
    r_dowarpold = 0;
}

// Counts from the pool's base, so reserved records in front are included, as the backup copy
// needs. Returns 0 while the pool pointers are unset.
int R_SurfacesInUse()
{
    return surfaces && surface_p ? static_cast<int>(surface_p - surfaces) : 0;
}

int R_EdgesInUse()
{
    return r_edges && edge_p ? static_cast<int>(edge_p - r_edges) : 0;
}

void R_SetupFrame()
{
    static int r_oldfullbright;

    // Repeated every frame, so in a multiplayer game a value typed at the console is overwritten
    // at the next frame.
    if (cl.maxclients > 1) {
        Cvar_Set("r_draworder", "0");
        Cvar_Set("r_fullbright", "0");
        Cvar_Set("r_ambient", "0");
        Cvar_Set("r_drawflat", "0");
    }
    R_ReportUsage();
    r_refdef.ambientlight = r_ambient.integer < 0 ? 0 : r_ambient.integer;
    // Only the integer view of the variable is cleared; its string keeps what the user set.
    if (!sv.active)
        r_draworder.integer = 0;
    // The caches are flushed only when the setting changes, since doing it every frame would throw
    // away all reuse.
    if (r_fullbright.integer != r_oldfullbright) {
        r_oldfullbright = r_fullbright.integer;
        D_FlushCaches();
    }

    R_AnimateLight();
    r_framecount++;

    VectorCopy(r_refdef.vieworg, modelorg);
    VectorCopy(r_refdef.vieworg, r_origin);
    numbtofpolys = 0;
    AngleVectors(r_refdef.viewangles, vpn, vright, vup);

    // The old leaf must be kept before the new one is looked up, because R_MarkLeaves compares the
    // two.
    r_oldviewleaf = r_viewleaf;
    r_viewleaf = Mod_PointInLeaf(r_origin, cl.worldmodel);

    r_dowarpold = r_dowarp;
    // The comparison takes in water and every contents code numerically below it, not water alone.
    r_dowarp = r_waterwarp.integer && r_viewleaf->contents <= CONTENTS_WATER;
    if (r_dowarp != r_dowarpold || r_viewchanged) {
        R_ViewChangedForWarp();
        r_viewchanged = 0;
    }

    R_TransformFrustum();
    // Brush entities overwrite the view vectors while they are drawn; R_DrawBEntitiesOnList puts
    // them back from these copies.
    VectorCopy(vpn, base_vpn);
    VectorCopy(vright, base_vright);
    VectorCopy(vup, base_vup);
    VectorCopy(modelorg, base_modelorg);

    R_SetSkyFrame();
    R_SetFrustumIndexes();

    r_outofedges = 0;
    r_cache_thrash = 0;
    c_faceclip = 0;
    d_spanpixcount = 0;
    r_polycount = 0;
    r_drawnpolycount = 0;
    r_wholepolycount = 0;
    r_amodels_drawn = 0;
    r_outofsurfaces = 0;

    D_SetupFrame();
}

// Stamps every node and leaf on the way from each leaf the eye's leaf sees up
// to the first one already stamped this generation.
void R_MarkLeaves()
{
    // The stamps depend only on the eye's leaf, so they stay valid while it does not change.
    if (r_viewleaf == r_oldviewleaf)
        return;
    // A new generation number outdates all earlier stamps at once, with no pass to clear them.
    r_visframecount++;
    const byte* vis = Mod_LeafPVS(r_viewleaf, cl.worldmodel);
    for (int i = 0; i < cl.worldmodel->numleafs; i++) {
        // Bit i stands for leaf i + 1, as leaf 0 has no bit. For i = 10 the test reads bit 2 of
        // byte 1 and, if set, marks leafs[11].
        if (!(vis[i >> 3] & (1 << (i & 7))))
            continue;
        leaf_t* leaf = &cl.worldmodel->leafs[i + 1];
        if (leaf->visframe == r_visframecount)
            continue;
        leaf->visframe = r_visframecount;
        for (node_t* node = leaf->parent; node && node->visframe != r_visframecount; node = node->parent)
            node->visframe = r_visframecount;
    }
}

// Fills box with world-space mins and maxs and returns whether the entity is rotated, which
// R_BmodelClipFlags needs to pick its test.
bool R_BmodelBox(const entity_t* e, float box[6])
{
    const model_t* clmodel = e->model;
    const bool rotated = e->angles[0] || e->angles[1] || e->angles[2];
    if (!rotated) {
        for (int j = 0; j < 3; j++) {
            box[j] = e->origin[j] + clmodel->mins[j];
            box[j + 3] = e->origin[j] + clmodel->maxs[j];
        }
        return false;
    }
    // Starts inside out, so the first corner sets both ends of each axis.
    for (int j = 0; j < 3; j++) {
        box[j] = 99999;
        box[j + 3] = -99999;
    }
    vec3_t forward, right, up;
    AngleVectors(e->angles, forward, right, up);
    // Each bit of k picks mins or maxs on one axis: k = 5 takes mins on x and z and maxs on y. The
    // result encloses the turned box and may be larger than the model.
    for (int k = 0; k < 8; k++) {
        const float p[3] = {(k & 1) ? clmodel->mins[0] : clmodel->maxs[0], (k & 2) ? clmodel->mins[1] : clmodel->maxs[1],
                            (k & 4) ? clmodel->mins[2] : clmodel->maxs[2]};
        for (int j = 0; j < 3; j++) {
            // The right vector is subtracted because the model's y axis points left. With a yaw of
            // 90, forward is (0,1,0) and right is (1,0,0), so the point (10,2,0) turns into
            // (-2,10,0).
            const float v = forward[j] * p[0] - right[j] * p[1] + up[j] * p[2];
            if (v < box[j])
                box[j] = v;
            if (v > box[j + 3])
                box[j + 3] = v;
        }
    }
    for (int j = 0; j < 3; j++) {
        box[j] += e->origin[j];
        box[j + 3] += e->origin[j];
    }
    return true;
}

// Returns -1 if the model is wholly outside one plane, otherwise a mask of the planes it may
// cross: 0 needs no clipping, 5 means planes 0 and 2.
int R_BmodelClipFlags(const entity_t* e, const float box[6], bool rotated)
{
    int clipflags = 0;
    for (int i = 0; i < 4; i++) {
        const clipplane_t& plane = view_clipplanes[i];
        if (rotated) {
            // A sphere around the origin holds at any angle. With radius 64, a distance of -64
            // rejects the model, 30 sets the plane's bit and 100 leaves it clear.
            const float d = DotProduct(e->origin, plane.normal) - plane.dist;
            if (d <= -e->model->radius)
                return -1;
            if (d <= e->model->radius)
                clipflags |= 1 << i;
            continue;
        }
        // The first three indexes pick the box corner farthest along the plane's normal; if even
        // that is behind, nothing is visible. The last three pick the opposite corner, which being
        // behind means the plane cuts the box.
        const int* pindex = pfrustum_indexes[i];
        float corner[3];
        for (int j = 0; j < 3; j++)
            corner[j] = box[pindex[j]];
        if (DotProduct(corner, plane.normal) - plane.dist <= 0)
            return -1;
        for (int j = 0; j < 3; j++)
            corner[j] = box[pindex[j + 3]];
        if (DotProduct(corner, plane.normal) - plane.dist <= 0)
            clipflags |= 1 << i;
    }
    return clipflags;
}

void R_DrawBEntitiesOnList()
{
    if (!r_drawentities.integer)
        return;
    float oldorigin[3];
    VectorCopy(modelorg, oldorigin);
    insubmodel = 1;
    r_dlightframecount = r_framecount;

    for (int n = 0; n < cl_numvisedicts; n++) {
        entity_t* e = cl_visedicts[n];
        model_t* clmodel = e->model;
        if (!clmodel || clmodel->type != mod_brush)
            continue;
        currententity = e;

        float box[6];  // mins, then maxs
        const bool rotated = R_BmodelBox(e, box);
        const int clipflags = R_BmodelClipFlags(e, box, rotated);
        // Rejected before the view globals are touched, so this early exit has nothing to restore.
        if (clipflags < 0)
            continue;

        VectorCopy(e->origin, r_entorigin);
        // Moves the eye into the model's space: an eye at x = 160 and an entity at x = 100 give
        // 60. R_RotateBmodel then has to run before the fixed-point copies are made.
        VectorSubtract(r_origin, e->origin, modelorg);
        r_pcurrentvertbase = clmodel->vertexes ? clmodel->vertexes[0].position : nullptr;
        R_RotateBmodel();

        R_SetModelFxp();

        // An instanced copy of the world's own brush model is not lit.
        if (clmodel->firstmodelsurface != 0 && clmodel->nodes) {
            for (int k = 0; k < CL_MAX_DLIGHTS; k++) {
                dlight_t* l = &cl_dlights[k];
                if (l->die < cl.time || !l->radius)
                    continue;
                // Each light owns one bit of the mask, and marking starts at the submodel's own
                // head node rather than at the world's root.
                R_MarkLights(l, 1 << k, clmodel->nodes + clmodel->hulls[0].firstclipnode);
            }
        }

        r_pefragtopnode = nullptr;
        for (int j = 0; j < 3; j++) {
            r_emins[j] = box[j];
            r_emaxs[j] = box[j + 3];
        }
        if (r_drawpolys) {
            // the direct polygon path takes the whole model, unsorted
            R_ZDrawSubmodelPolys(clmodel);
        } else {
            R_SplitEntityOnNode2(cl.worldmodel->nodes);
        }
        // Stays null if the split found no visible place for the model, and also after the direct
        // polygon path, so neither case draws here.
        if (r_pefragtopnode) {
            e->topnode = r_pefragtopnode;
            // Negative contents mark a leaf: the whole model sits in one leaf and needs no cutting
            // by the world tree. Otherwise it straddles a node and its polygons are clipped
            // against the tree.
            if (r_pefragtopnode->contents < 0) {
                R_DrawSubmodelPolygons(clmodel, clipflags);
            } else {
                r_clipflags = clipflags;
                R_DrawSolidClippedSubmodelPolygons(clmodel);
            }
            e->topnode = nullptr;
        }

        // Undoes the move into model space before the next entity. The frustum is rebuilt last
        // because it has to match the restored vectors.
        VectorCopy(base_vpn, vpn);
        VectorCopy(base_vup, vup);
        VectorCopy(base_vright, vright);
        VectorCopy(oldorigin, modelorg);
        R_TransformFrustum();
    }
    insubmodel = 0;
}

// For sprites only the plain translucent model flag counts; the holey and unlit flags apply to
// other types. The entity's own draw flag can make any model translucent. The model must not be
// null.
bool R_EntityIsTranslucent(const entity_t* e)
{
    const int modelflags = e->model->type == mod_sprite ? MODEL_TRANSLUCENT
                                                        : MODEL_TRANSLUCENT | MODEL_HOLEY | MODEL_UNLIT_TRANSLUCENT;
    return (e->model->flags & modelflags) || (e->drawflags & DRAWFLAG_TRANSLUCENT);
}

// Pass 1 draws the opaque sprites and alias models, pass 2 the translucent ones.
static void R_DrawEntitiesOnList(int pass)
{
    static float lightvec[3] = {-1, 0, 0};
    for (int n = 0; n < cl_numvisedicts; n++) {
        entity_t* e = cl_visedicts[n];
        currententity = e;
        // The player's own body is skipped in first person. In chase view its pitch is reduced in
        // place, 30 degrees becoming 9, and only in pass 1, as a second scaling would leave 2.7.
        if (e == &cl_entities[cl.viewentity]) {
            if (!chase_active.integer)
                continue;
            if (pass == 1)
                e->angles[0] *= 0.3f;
        }
        if (!e->model || (e->model->type != mod_sprite && e->model->type != mod_alias))
            continue;
        // Sends each model to exactly one of the two passes.
        if (R_EntityIsTranslucent(e) != (pass == 2))
            continue;
        VectorCopy(e->origin, r_entorigin);
        VectorSubtract(r_origin, e->origin, modelorg);
        if (e->model->type == mod_sprite) {
            R_DrawSprite();
        } else if (R_AliasCheckBBox()) {
            lighting_t lighting;
            R_EntityLighting(e, &lighting);
            lighting.plightvec = lightvec;
            R_AliasDrawModel(&lighting);
        }
    }
}

// The gun's light goes to the move message even while the gun is not drawn.
static void R_DrawViewModel()
{
    currententity = &cl.viewent;
    if (!currententity->model)
        return;
    VectorCopy(currententity->origin, r_entorigin);
    VectorSubtract(r_origin, currententity->origin, modelorg);
    lighting_t lighting;
    R_ViewModelLighting(currententity, &lighting);
    cl.light_level = lighting.ambientlight;
    if (cl.v.f(57) > 0 && !chase_active.integer && r_drawviewmodel.integer && !r_fov_greater_than_90)
        R_AliasDrawModel(&lighting);
}

// The sound mixer gets a turn during a long frame (not while timing passes).
static void R_MixerTurn()
{
    if (r_dspeeds.integer)
        return;
    // Called with the buffer locked, and leaves it locked again for the drawing that follows.
    VID_UnlockBuffer();
    S_ExtraUpdate();
    VID_LockBuffer();
}

// Runs once the world and brush models have filled the pools and before the first edge scan works
// on them, so that the second scan can start from the same lists.
static void R_SaveForTranslucency()
{
    SaveSurfacesCount = R_SurfacesInUse();
    SaveEdgesCount = R_EdgesInUse();
    const int surfbytes = SaveSurfacesCount * NOMINAL_SURF_BYTES;
    const int edgebytes = SaveEdgesCount * NOMINAL_EDGE_BYTES;
    if (surfbytes > SaveSurfacesSize || edgebytes > SaveEdgesSize) {
        CON_Printf(0, "WARNING: Translucency disabled:  %d/%d %d/%d\n", surfbytes, SaveSurfacesSize, edgebytes,
                   SaveEdgesSize);
        // Not fatal: the frame merely goes without its second scan.
        AllowTranslucency = 0;
        return;
    }
    if (SaveEdgesCount)
        std::memcpy(SaveEdges, r_edges, SaveEdgesCount * sizeof(edge_t));
    if (SaveSurfacesCount)
        std::memcpy(SaveSurfaces, surfaces, SaveSurfacesCount * sizeof(surf_t));
    AllowTranslucency = 1;
}

// Copies back to the addresses the records came from, so pointers between them still hold. Valid
// only after a successful save in the same frame, with the pools unmoved.
void R_RestoreForTranslucency()
{
    if (SaveEdgesCount)
        std::memcpy(r_edges, SaveEdges, SaveEdgesCount * sizeof(edge_t));
    if (SaveSurfacesCount)
        std::memcpy(surfaces, SaveSurfaces, SaveSurfacesCount * sizeof(surf_t));
}

void R_RenderView()
{
    if (Hunk_LowMark() & 3)
        Sys_Error("Hunk is missaligned");

    r_warpbuffer = r_warp_storage;
    if (r_timegraph.integer || r_speeds.integer || r_dspeeds.integer)
        r_time1 = r_wholeframe.integer ? r_lasttime1 : Sys_DoubleTime();

    R_SetupFrame();
    R_MarkLeaves();
    if (!r_worldentity.model || !cl.worldmodel)
        Sys_Error("%s: NULL worldmodel", "R_RenderView_");
    R_MixerTurn();

    // The pools must be in place before R_BeginEdgeFrame. A surface pool on the hunk was already
    // set by R_NewMap and needs nothing here.
    r_edges = auxedges ? auxedges : r_stack_edges;
    if (r_surfsonstack) {
        surfaces = r_stack_surfaces;
        surf_max = r_stack_surfaces + r_cnumsurfs + 1;
    }

    const bool timing = r_dspeeds.integer != 0;
    if (timing)
        rw_time1 = Sys_DoubleTime();
    R_BeginEdgeFrame();
    R_RenderWorld();
    // One clock reading ends a stage and starts the next, so no time falls between them.
    if (timing)
        rw_time2 = db_time1 = Sys_DoubleTime();
    D_TurnZOn();
    R_DrawBEntitiesOnList();
    R_SaveForTranslucency();
    if (timing)
        db_time2 = se_time1 = Sys_DoubleTime();

    R_MixerTurn();
    R_ScanEdges(0);
    R_MixerTurn();
    if (timing)
        se_time2 = de_time1 = Sys_DoubleTime();

    if (r_drawentities.integer) {
        R_DrawEntitiesOnList(1);
        R_DrawEntitiesOnList(2);
    }
    // Comes after the entities so that translucent surfaces can blend over them. The first scan
    // has used up the lists, hence the restore.
    if (TransCount && AllowTranslucency) {
        R_RestoreForTranslucency();
        R_ScanEdges(1);
    }
    if (timing)
        de_time2 = dv_time1 = Sys_DoubleTime();

    R_DrawViewModel();
    if (timing) {
        dv_time2 = Sys_DoubleTime();
        dp_time1 = Sys_DoubleTime();
    }
    R_DrawParticles();
    if (timing)
        dp_time2 = Sys_DoubleTime();

    // The warp follows the gun and particles so they are distorted too, and precedes the time
    // graph so that it is not.
    if (r_dowarp)
        D_WarpScreen();
    V_SetContentsColor(r_viewleaf->contents);

    if (r_timegraph.integer)
        R_TimeGraph();
    if (r_polymodelstats.integer)
        R_PrintAliasStats();
    if (r_speeds.integer)
        R_PrintTimes();
    if (r_dspeeds.integer)
        R_PrintDSpeeds();
    R_ReportShortfalls();
}
