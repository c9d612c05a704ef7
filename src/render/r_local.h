// The renderer's own records and per-frame state, shared by its passes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/mathlib.h"
#include "render/render.h"

struct entity_t;
struct leaf_t;
struct model_t;
struct mod_edge_t;
struct surface_t;
struct texture_t;
struct node_t;
struct dlight_t;
struct efrag_t;
struct bedge_t;

// The renderer's one float-to-integer conversion: a cast where the value fits,
// the nearest end of the range where it does not, 0 for NaN.
template <typename T>
constexpr T sat_cast(double v)
{
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v != v)
        return 0;
    if (v >= hi)
        return std::numeric_limits<T>::max();
    if (v <= lo)
        return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

// ---- limits -------------------------------------------------------------------

constexpr int NUMSTACKEDGES = 2400;     // edges of the frame-local pool
constexpr int NUMSTACKSURFACES = 800;   // surfaces of the frame-local pool
constexpr int MAXHEIGHT = 1024;         // rows of the per-row tables
constexpr int WARP_WIDTH = 320;
constexpr int WARP_HEIGHT = 200;
constexpr int TURB_TABLE_SIZE = 1408;   // 1280 + the turbulence cycle of 128
// Record sizes of the handheld build: the translucency warning reports bytes
// in these units so that its text does not depend on the pointer width.
constexpr int NOMINAL_EDGE_BYTES = 32;
constexpr int NOMINAL_SURF_BYTES = 64;

// Model flags and entity draw flags the passes read.
enum : int {
    MODEL_TRANSLUCENT = 0x1000,
    MODEL_HOLEY = 0x4000,
    MODEL_UNLIT_TRANSLUCENT = 0x8000,
    DRAWFLAG_TRANSLUCENT = 0x80,
};

// ---- edge-list records (filled by the world passes) ------------------------------

struct surf_t;

struct span_t {
    int32_t u, v, count;
    span_t* pnext;
};

struct edge_t {
    int32_t u;       // 12.20
    int32_t u_step;  // 12.20
    edge_t* prev;
    edge_t* next;
    uint16_t surfs[2];  // trailing, leading; 0 = none
    edge_t* nextremove;
    float nearzi;
    mod_edge_t* owner;
};

struct surf_t {
    surf_t* next;
    surf_t* prev;
    span_t* spans;
    int32_t key;
    int32_t last_u;
    int32_t spanstate;
    int32_t flags;
    surface_t* data;
    entity_t* entity;
    float nearzi;
    int32_t insubmodel;
    float d_ziorigin, d_zistepu, d_zistepv;
};

struct clipplane_t {
    float normal[3];
    float dist;
    clipplane_t* next;
    uint8_t leftedge;
    uint8_t rightedge;
    uint8_t reserved[2];
};

// The light handed to the alias drawer.
struct lighting_t {
    int ambientlight;
    int shadelight;
    float* plightvec;
};

// ---- view rectangle and projection (r_misc.cpp, d_modech.cpp) ------------------

extern float pixelAspect, screenAspect, verticalFieldOfView;
extern float xOrigin, yOrigin;
extern float xcenter, ycenter, aliasxcenter, aliasycenter;
extern float xscale, yscale, aliasxscale, aliasyscale;
extern float xscaleinv, yscaleinv;
extern float xscaleshrink, yscaleshrink;
// Fixed-point forms. 32 bits hold them on the handheld's screen; a PC view of
// 512 pixels or a narrow field of view needs more, so they are kept in 64 bits
// with the same scales (bit-identical wherever the 32-bit value fits).
extern int64_t xscale_fxp, yscale_fxp;
extern int64_t xcenter_fxp, ycenter_fxp;
extern int64_t r_refdef_fvrectx_adj_fxp, r_refdef_fvrectright_adj_fxp;
extern int64_t r_refdef_fvrecty_adj_fxp, r_refdef_fvrectbottom_adj_fxp;
extern plane_t screenedge[4];
extern float r_aliastransition, r_resfudge;
extern int r_fov_greater_than_90;

extern clipplane_t view_clipplanes[4];
extern int r_frustum_indexes[24];
extern int* pfrustum_indexes[4];

extern float scale_for_mip;
extern int d_zwidth, d_zrowbytes;
extern int d_pix_min, d_pix_max, d_pix_shift, d_y_aspect_shift;
extern int d_vrectx, d_vrecty, d_vrectright_particle, d_vrectbottom_particle;
extern int d_scantable[MAXHEIGHT];
extern int16_t* zspantable[MAXHEIGHT];

void D_ViewChanged();
void R_TransformFrustum();
void TransformVector(const float* in, float* out);
void R_TransformPlane(const plane_t* p, float* normal, float* dist);
// The reject/accept corner indexes of each view clip plane (frame setup).
void R_SetFrustumIndexes();
// Recomputes the view for the warp state (frame setup).
void R_ViewChangedForWarp();

// ---- frame driver (r_main.cpp) ----------------------------------------------------

extern int r_framecount, r_visframecount;
extern leaf_t* r_viewleaf;
extern leaf_t* r_oldviewleaf;
extern float modelorg[3], r_entorigin[3];
extern float base_vpn[3], base_vright[3], base_vup[3], base_modelorg[3];
extern int r_dowarp, r_dowarpold, r_viewchanged;
extern entity_t* currententity;
extern entity_t r_worldentity;
extern int insubmodel;
extern int r_dlightframecount;
extern int numbtofpolys;
extern int r_clipflags;
extern float* r_pcurrentvertbase;
extern node_t* r_pefragtopnode;
extern float r_emins[3], r_emaxs[3];
// Fixed-point copies of the eye (x 2^19, in 64 bits so that coordinates past
// 4096 units cannot wrap) and the view axes' reciprocals for the edge code.
extern int64_t modelorg_fxp[3];
extern int vright_fxp[3], vpn_fxp[3], vup_fxp[3];

extern uint8_t* r_warpbuffer;
extern int sintable[TURB_TABLE_SIZE];
extern int intsintable[TURB_TABLE_SIZE];

// Edge and surface pools: surfaces[0] is a real dummy record, so the usable
// records are 1 .. r_cnumsurfs and surf_max is one past the last.
extern edge_t* r_edges;
extern edge_t* edge_p;
extern edge_t* edge_max;
extern edge_t* auxedges;
extern surf_t* surfaces;
extern surf_t* surface_p;
extern surf_t* surf_max;
extern int r_cnumsurfs, r_numallocatededges, r_surfsonstack;
extern edge_t* SaveEdges;
extern surf_t* SaveSurfaces;
extern int SaveEdgesSize, SaveSurfacesSize, SaveEdgesCount, SaveSurfacesCount;
extern int AllowTranslucency;
extern int TransCount;  // lines the opaque scan set aside translucent spans on

extern cvar_t r_draworder, r_speeds, r_timegraph, r_graphheight, r_drawflat, r_ambient;
extern cvar_t r_clearcolor, r_waterwarp, r_fullbright, r_drawentities, r_drawviewmodel;
extern cvar_t r_polymodelstats, r_dspeeds, r_reportsurfout, r_maxsurfs, r_numsurfs;
extern cvar_t r_reportedgeout, r_maxedges, r_numedges, r_aliastransbase, r_aliastransadj;
extern cvar_t r_aliasmip, r_wholeframe, r_transwater;
extern cvar_t d_subdiv16, d_mipcap, d_mipscale;

void R_SetupFrame();
// Whether a sprite or alias entity is drawn in the translucent entity pass.
bool R_EntityIsTranslucent(const entity_t* e);
void R_MarkLeaves();
void R_DrawBEntitiesOnList();
// Copies the saved pools back: the edges and surfaces as the front end left them.
void R_RestoreForTranslucency();
// A brush entity's box (mins, then maxs) in the world; true when it is turned
// (the box then bounds the turned model box).
bool R_BmodelBox(const entity_t* e, float box[6]);
// Its clip flags against the view planes (bit i: crosses plane i), -1 when it
// lies wholly outside the view.
int R_BmodelClipFlags(const entity_t* e, const float box[6], bool rotated);
// The counts of the used part of each pool, surfaces counted from the dummy.
int R_SurfacesInUse();
int R_EdgesInUse();

// ---- rasteriser set-up (d_init.cpp) ---------------------------------------------

extern uint8_t* d_viewbuffer;
extern int screenwidth;
extern int d_minmip;
extern float d_scalemip[3];
extern int d_aflatcolor;
extern float r_aliasuvscale;
extern int r_recursiveaffinetriangles, r_worldpolysbacktofront, r_drawpolys;

struct zpointdesc_t {
    int u, v;
    float zi;
    int color;
};
extern zpointdesc_t r_zpointdesc;

// Surface cache area (d_surf.cpp).
extern uint8_t* sc_base;
extern uint8_t* sc_rover;
extern int sc_size;
extern uint8_t* d_initial_rover;
extern int d_roverwrapped;
void D_ResetCacheRover();

void D_Init();
void D_SetupFrame();
void D_TurnZOn();
void D_CopyRects();
void D_UpdateRects();
void D_DrawZPoint();

// ---- world and brush-entity front end (r_bsp.cpp) --------------------------------

// An edge of a brush-entity face while it is cut through the world tree.
struct bedge_t {
    float* v[2];
    bedge_t* pnext;
};
constexpr int MAX_BMODEL_EDGES = 1000;
constexpr int MAX_BMODEL_VERTS = 500;

// The view clip planes in 16.16, in 64 bits so that the node test of a
// 32767-unit box cannot wrap.
extern int64_t clipplanes_fxp[4][3];
extern int64_t clipdist_fxp[4];
// Sort keys: smaller is nearer.
extern int r_currentkey, r_currentbkey;
extern float entity_rotation[3][3];
extern bedge_t* pbedges;
extern int numbedges;
extern float (*pbverts)[3];
extern int numbverts;

// 256 / v with the edge code's marker 0x7FFFFFFF for a zero component or a
// zero result; tiny components saturate with their sign.
int R_AxisReciprocalFxp(float v);
// modelorg_fxp and the reciprocal axes from modelorg and the current axes.
void R_SetModelFxp();
void R_RenderWorld();
void R_RotateBmodel();
void R_DrawSubmodelPolygons(model_t* pmodel, int clipflags);
void R_DrawSolidClippedSubmodelPolygons(model_t* pmodel);

// ---- direct polygon path (r_poly.cpp; r_drawpolys, r_drawculledpolys) ------------
// Debugging switches only: cleared at start-up and set by nothing, so every
// frame takes the edge path.

extern int r_drawculledpolys;

// A face clipped and projected whole: screen u, v, 1/z and its two axial
// texture coordinates per point.
constexpr int MAXPOLYVERTS = 100;
struct polyvert_t {
    float u, v, zi, s, t;
};
struct polydesc_t {
    int numverts;
    float nearzi;  // the largest 1/z
    surface_t* pcurrentface;
    polyvert_t verts[MAXPOLYVERTS];
};
extern polydesc_t r_polydesc;

// The part of a polygon of nump points (x, y, z, then two carried values) on
// the plane's front side (distance >= 0) into out, which holds maxout points:
// the new count, or -1 when out is too small.
int R_ClipPolygon(const float (*in)[5], int nump, const clipplane_t* plane, float (*out)[5], int maxout);
// The polygon drawer of the direct path: it draws nothing.
void D_DrawPoly();
// Every front face of a brush model through R_RenderPoly with all four planes.
void R_ZDrawSubmodelPolys(model_t* pmodel);
// The draw step under r_drawculledpolys: every surface with spans but the
// background through R_RenderPoly.
void R_DrawCulledPolys();
// The back-to-front list the world walk fills under r_worldpolysbacktofront.
constexpr int MAX_BTOFPOLYS = 5000;
struct btofpoly_t {
    int clipflags;
    surface_t* psurf;
};
extern btofpoly_t pbtofpolys[MAX_BTOFPOLYS];
// The projection and emission of an edge on its own, as R_ClipEdge ends.
void R_EmitEdge_fxp(float* pv0, float* pv1);
extern bool r_lastvertvalid;
extern mod_edge_t* r_pedge;

// ---- timing and statistics (r_misc.cpp) ------------------------------------------

extern double r_time1, r_lasttime1;
extern double rw_time1, rw_time2, db_time1, db_time2, se_time1, se_time2;
extern double de_time1, de_time2, dv_time1, dv_time2, dp_time1, dp_time2;
extern int c_faceclip, r_polycount, r_drawnpolycount, r_wholepolycount, r_amodels_drawn;
extern int r_outofsurfaces, r_outofedges, r_cache_thrash, c_surf, d_spanpixcount;
extern int r_maxsurfsseen, r_maxedgesseen;
extern uint8_t r_timings[100];
extern int timex;

void R_TimeRefresh_f();
void R_TimeGraph();
void R_PrintTimes();
void R_PrintDSpeeds();
void R_PrintAliasStats();
void R_ReportUsage();
void R_ReportShortfalls();

// ---- passes built by later work, in least forms until then ------------------------

// Edge list and span scan (r_edge.cpp).
extern edge_t edge_head, edge_tail, edge_aftertail, edge_sentinel;
extern int current_iv;
extern float fv;
extern int edge_head_u_shift20, edge_tail_u_shift20;
extern int FoundTrans;
extern int TransList[2048];
extern span_t* span_p;
extern void (*pdrawfunc)();
extern void (*pdrawTfunc)();
void R_BeginEdgeFrame();
void R_ScanEdges(int translucent_pass);
void R_GenerateSpans();
void R_GenerateSpansBackward();
void R_GenerateTSpans();
// Surface dispatch to the span drawers (d_edge.cpp).
void D_DrawSurfaces(int translucent_pass);
// Edge emission (r_draw.cpp).
void R_RenderFace(surface_t* fa, int clipflags);
void R_RenderBmodelFace(bedge_t* pedges, surface_t* psurf);
void R_RenderPoly(surface_t* fa, int clipflags);
// Per scan line: the edges that start on it (ordered by u) and those whose
// last line it is.
extern edge_t* newedges[MAXHEIGHT];
extern edge_t* removeedges[MAXHEIGHT];
extern float r_nearzi;
extern uint32_t cacheoffset;
// Entity fragments stored at a visible leaf.
void R_StoreEfrags(efrag_t** ppefrag);
// Entity fragments.
void R_SplitEntityOnNode2(node_t* node);
// Light styles and dynamic lights (r_light.cpp).
void R_AnimateLight();
void R_MarkLights(dlight_t* light, int bit, node_t* node);
// The light level under p from the world's lightmaps, at least r_ambient.
int R_LightPoint(const float* p);
int RecursiveLightPoint(node_t* node, const float* start, const float* end);
// The alias drawer's light for an entity and for the view model (the latter
// also kept in r_viewlighting).
void R_EntityLighting(entity_t* ent, lighting_t* out);
void R_ViewModelLighting(entity_t* ent, lighting_t* out);
extern lighting_t r_viewlighting;
// Entity fragments (r_efrag.cpp).
void R_SplitEntityOnNode(node_t* node);
extern entity_t* r_addent;
// Sky (r_sky.cpp, d_sky.cpp). The surface dispatch calls R_MakeSky before the
// frame's first sky span while r_skymade is clear, then D_DrawSkyScans8 with
// the sky surface's spans.
constexpr int SKYSIZE = 128;
extern uint8_t newsky[SKYSIZE * 256];
extern uint8_t bottomsky[SKYSIZE * 131];
extern uint8_t bottommask[SKYSIZE * 131];
extern uint8_t* r_skysource;
extern int iskyspeed, iskyspeed2;
extern float skyspeed, skyspeed2;
extern double skytime;
extern int r_skymade;
extern int xlast, ylast;
void R_SetSkyFrame();
void R_MakeSky();
void R_GenSkyTile(uint8_t* pdest);
void R_GenSkyTile16(uint16_t* pdest);
void D_DrawSkyScans8(span_t* pspan);
// Alias models and sprites.
int R_AliasCheckBBox();
void R_AliasDrawModel(lighting_t* lighting);
void R_DrawSprite();
// Particles.
constexpr int R_RANDOM_MAX = 2147483647;
void R_SeedRandom(uint32_t seed);
int R_Random();  // 0 .. R_RANDOM_MAX
void R_InitParticles();
void R_DrawParticles();
void R_ReadPointFile_f();
// Underwater warp of the finished view.
void D_WarpScreen();

// ---- span drawers and surface dispatch (d_edge.cpp, d_scan.cpp) --------------------

constexpr int SURF_BACKGROUND_FLAG = 0x40;  // the background surface, surfaces[1]

// Pixels and row length of the surface the drawers sample.
extern uint8_t* cacheblock;
extern int cachewidth;
extern int miplevel;
extern float d_sdivzstepu, d_tdivzstepu, d_zistepu;
extern float d_sdivzstepv, d_tdivzstepv, d_zistepv;
extern float d_sdivzorigin, d_tdivzorigin, d_ziorigin;
// Texture origin and the largest valid s and t, all 16.16.
extern int sadjust, tadjust, bbextents, bbextentt;
extern float transformed_modelorg[3];
// Liquid texture size the turbulence drawer wraps at (64 x 64 unless the
// texture is smaller).
extern int turbwidth, turbheight;

void D_DrawSpans8(span_t* pspan);
void D_DrawSpans8T(span_t* pspan);
void D_DrawZSpans(span_t* pspan);
void Turbulent8(surf_t* s);
void D_DrawSolidSpans(span_t* pspan, uint8_t colour);
void D_DrawTurbulent8TQuickSpan();
void D_DrawSingleZSpans(span_t* pspan);
// The gradients of s/z, t/z and the texture origin of a face at `miplevel`.
void D_CalcGradients(surface_t* pface);
int D_MipLevelForScale(float scale);

// ---- surface cache and lightmaps (d_surf.cpp, r_surf.cpp) --------------------------

struct surfcache_t {
    surfcache_t* next;
    surfcache_t** owner;
    int32_t lightadj[4];
    int32_t dlight;
    int32_t size;  // bytes, header included
    uint32_t width;
    uint32_t height;
    float mipscale;
    texture_t* texture;
    int32_t drawflags;
    int32_t abslight;
    alignas(8) uint8_t data[8];  // width x height pixels follow the header
};
constexpr int SURFCACHE_HEADER = static_cast<int>(offsetof(surfcache_t, data));
// The least area that holds one largest block and the guard.
constexpr int SURFCACHE_MIN_SIZE = SURFCACHE_HEADER + 0x10000 + 4 + 8;

struct drawsurf_t {
    uint8_t* surfdat;
    int rowbytes;
    surface_t* surf;
    int32_t lightadj[4];
    texture_t* texture;
    int surfmip;
    int surfwidth;
    int surfheight;
};

constexpr int BLOCKLIGHTS_SIDE = 18;
extern drawsurf_t r_drawsurf;
extern uint32_t blocklights[BLOCKLIGHTS_SIDE * BLOCKLIGHTS_SIDE];
extern void (*surfmiptable[4])();

surfcache_t* D_CacheSurface(surface_t* surface, int miplevel);
// Checks the guard bytes after the cache area (fatal when overwritten).
void D_CheckCacheGuard();
texture_t* R_TextureAnimation(texture_t* base);
void R_DrawSurface();
void R_DrawSurfaceBlock8_mip0();
void R_DrawSurfaceBlock8_mip1();
void R_DrawSurfaceBlock8_mip2();
void R_DrawSurfaceBlock8_mip3();
void R_GenTile(surface_t* psurf, uint8_t* pdest);

// ---- particles (r_part.cpp, d_part.cpp) -------------------------------------------

enum particletype_t : uint8_t {
    PARTICLE_DRIFT, PARTICLE_GRAVITY, PARTICLE_HEAVY, PARTICLE_SPRAY, PARTICLE_RISE,
    PARTICLE_BURST, PARTICLE_BURST_DRAG, PARTICLE_TYPE7, PARTICLE_TYPE8, PARTICLE_RAIN,
    PARTICLE_FADE_BURST, PARTICLE_FADE_BURST_DRAG, PARTICLE_RAMP6, PARTICLE_RAMP4, PARTICLE_RAMP5_FALL,
    PARTICLE_RAMP7, PARTICLE_RAMP8_RISE, PARTICLE_SPREAD_FALL, PARTICLE_RIDER, PARTICLE_FADE_A,
    PARTICLE_RAMP9_DRAG, PARTICLE_FADE_B, PARTICLE_FADE_C, PARTICLE_FADE_D, PARTICLE_RAMP10_FALL,
    PARTICLE_FADE_ROW, PARTICLE_SNOW, PARTICLE_GRAVITYWELL, PARTICLE_RAMP12_RISE,
};

enum : int {
    SNOW_LARGE = 0x01,
    SNOW_MIXED = 0x02,
    SNOW_ALT_COLOURS = 0x04,
    SNOW_NO_REST = 0x08,
    SNOW_IN_BOX = 0x10,
    SNOW_OPAQUE = 0x20,
};

struct particle_t {
    float origin[3];
    float color;  // 0..255 opaque, 256..511 translucent through row color - 256
    particle_t* next;
    float velocity[3];
    float box_min[3], box_max[3];  // snow: the box it was spawned in
    float ramp;
    float die_time;  // -1: freed at the next update
    uint8_t type;
    uint8_t flags;  // snow flags
    uint8_t count;  // snow: points drawn, 1..5
};

constexpr int PARTICLES_DEFAULT = 7000;
constexpr int PARTICLES_MIN = 512;
extern int r_numparticles;
extern particle_t* particles;
extern particle_t* free_particles;
extern particle_t* active_particles;
extern float rider_origin[3];
extern uint8_t* transTable;  // "gfx/tinttab.lmp", 256 x 256
extern float r_pright[3], r_pup[3], r_ppn[3];
extern int tracercount;
extern cvar_t leak_color, snow_flurry, snow_active;
extern const int ramp1[8], ramp2[8], ramp3[8], ramp4[16], ramp5[16], ramp6[16], ramp7[16], ramp8[16];
extern const int ramp9[16], ramp10[16], ramp11[8], ramp12[8];

// The head of the free list moved to the head of the active list; NULL when
// the pool is spent.
particle_t* R_AllocParticle();
void D_DrawParticle(const particle_t* p);

// ---- sprites (r_sprite.cpp, d_sprite.cpp) ----------------------------------------

struct spriteframe_t;
struct sprite_t;

// Orientation types of a sprite model.
enum : int {
    SPR_VP_PARALLEL_UPRIGHT = 0,
    SPR_FACING_UPRIGHT = 1,
    SPR_VP_PARALLEL = 2,
    SPR_ORIENTED = 3,
    SPR_VP_PARALLEL_ORIENTED = 4,
};

constexpr int MAXWORKINGVERTS = 20;
constexpr int DS_SPAN_LIST_END = -128;

struct emitpoint_t {
    float u, v;  // screen
    float s, t;  // texel
    float zi;
};

// The sprite being drawn, from R_DrawSprite to D_DrawSprite.
struct spritedesc_t {
    int nump;
    emitpoint_t* pverts;
    spriteframe_t* pspriteframe;
    float vup[3], vright[3], vpn[3];
    float nearzi;
    float beamlength;
    bool translucent;  // blended through mainTransTable, depth left alone
};
extern spritedesc_t r_spritedesc;

// The frame shown now; NULL for a group without frames.
spriteframe_t* R_GetSpriteframe(const sprite_t* psprite);
void D_DrawSprite();
// ---- alias models (r_alias.cpp, r_aclip.cpp, d_polyse.cpp) -----------------------

struct aliasheader_t;
struct aliasmodel_t;
struct aliasskindesc_t;
struct aliasvert_t;
struct triangle_t;

enum : int {
    MODEL_SPIN = 0x8,
    MODEL_FAR_SKIN = 0x400,
    MODEL_FACE_VIEWER = 0x10000,
    MODEL_FAR = 0x1000000,
};
enum : int {
    DRAWFLAG_LIGHT_MASK = 0x07,
    DRAWFLAG_ABSLIGHT = 0x07,
    DRAWFLAG_SCALE_XY = 0x08,
    DRAWFLAG_SCALE_Z = 0x10,
    DRAWFLAG_ANCHOR_BOTTOM = 0x20,
    DRAWFLAG_ANCHOR_TOP = 0x40,
};
enum : int {
    FV_CLIP_LEFT = 0x1,
    FV_CLIP_TOP = 0x2,
    FV_CLIP_RIGHT = 0x4,
    FV_CLIP_BOTTOM = 0x8,
    FV_CLIP_NEAR = 0x10,
    FV_CLIP_MASK = 0x1f,
    FV_ONSEAM = 0x20,
};
constexpr float ALIAS_Z_CLIP_PLANE = 5;
constexpr int MAX_ALIAS_FINALVERTS = 2000;

// One projected vertex; the drawers read the first six words as an array.
struct finalvert_t {
    int v[6];  // u, v, s, t (16.16), light, zi
    int flags;
    int reserved;
};
struct auxvert_t {
    float fv[3];  // view space: x right, y down, z forward
};

struct affinetridesc_t {
    uint8_t* pskin;
    aliasskindesc_t* pskindesc;
    int skinwidth;
    int skinheight;
    triangle_t* ptriangles;
    finalvert_t* pfinalverts;
    int numtriangles;
    int drawtype;  // 1: subdivision, 0: edge and span
    int seamfixupX16;
};
extern affinetridesc_t r_affinetridesc;

// The five pixel rules, in the order the drawer choice tests them.
enum alias_variant_t : int { AV_PLAIN, AV_T, AV_T2, AV_T3, AV_T5 };
alias_variant_t R_AliasVariant(const entity_t* e);

extern model_t* pmodel;
extern aliasheader_t* paliashdr;
extern aliasmodel_t* pmdl;
extern aliasskindesc_t* pskindesc;
extern aliasvert_t* r_apverts;
extern int r_anumverts;
extern finalvert_t* pfinalverts;
extern auxvert_t* pauxverts;
extern float aliastransform[3][4];
extern float alias_forward[3], alias_right[3], alias_up[3];
extern int r_ambientlight;
extern float r_shadelight;
extern float r_plightvec[3];
extern float ziscale;
extern uint8_t* acolormap;
extern uint8_t lastglobalcolor;
extern uint8_t* lastsourcecolormap;
// 256 normals: the 162 of the model files, then zero vectors, so that no
// normal byte reads outside the table.
extern const float r_avertexnormals[256][3];

void R_AliasProjectFinalVert(finalvert_t* fv, const auxvert_t* av);
void R_AliasClipTriangle(triangle_t* ptri);
// The chosen member of a skin or frame group at the client's time.
int R_AliasGroupMember(const float* intervals, int count, float syncbase);

// Triangle drawers of the five variants.
void D_PolysetDraw();
void D_PolysetDrawT();
void D_PolysetDrawT2();
void D_PolysetDrawT3();
void D_PolysetDrawT5();
void D_PolysetDrawFinalVerts(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2);
void D_PolysetDrawFinalVertsT(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2);
void D_PolysetDrawFinalVertsT2(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2);
void D_PolysetDrawFinalVertsT3(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2);
void D_PolysetDrawFinalVertsT5(finalvert_t* fv0, finalvert_t* fv1, finalvert_t* fv2);
void D_PolysetRecursiveTriangle(int* lp1, int* lp2, int* lp3);
void D_PolysetRecursiveTriangleT(int* lp1, int* lp2, int* lp3);
void D_PolysetRecursiveTriangleT2(int* lp1, int* lp2, int* lp3);
void D_PolysetRecursiveTriangleT3(int* lp1, int* lp2, int* lp3);
void D_PolysetRecursiveTriangleT5(int* lp1, int* lp2, int* lp3);
using polyset_draw_fn = void (*)();
using polyset_finalverts_fn = void (*)(finalvert_t*, finalvert_t*, finalvert_t*);
extern const polyset_draw_fn d_polysetdraw[5];
extern const polyset_finalverts_fn d_polysetfinalverts[5];
void D_PolysetUpdateTables();
// Whether the edge-and-span drawers draw the projected triangle: its corners
// wind the front way round (the product in 64 bits, views of any size).
inline bool D_PolysetFacesFront(const finalvert_t* a, const finalvert_t* b, const finalvert_t* c)
{
    const int64_t denom = static_cast<int64_t>(a->v[0] - c->v[0]) * (a->v[1] - b->v[1]) -
                          static_cast<int64_t>(a->v[1] - c->v[1]) * (a->v[0] - b->v[0]);
    return denom < 0;
}

// The edge-and-span scan.
struct spanpackage_t {
    uint8_t* pdest;
    int16_t* pz;
    int count;
    uint8_t* ptex;
    int sfrac, tfrac, light, zi;
};
constexpr int SPAN_LIST_END = -999999;
constexpr int MAX_SPAN_PACKAGES = 1027;  // a view of 1024 rows, the end mark and slack
struct edgetable_t {
    int isflattop;
    int numleftedges;
    int* pleftedgevert0;
    int* pleftedgevert1;
    int* pleftedgevert2;
    int numrightedges;
    int* prightedgevert0;
    int* prightedgevert1;
    int* prightedgevert2;
};
struct adivtab_t {
    int quotient, remainder;
};
extern int r_p0[6], r_p1[6], r_p2[6];
extern int d_xdenom;
extern edgetable_t* pedgetable;
extern edgetable_t edgetables[12];
extern const std::array<adivtab_t, 32 * 32> adivtab;
extern spanpackage_t* a_spans;
extern int r_sstepx, r_sstepy, r_tstepx, r_tstepy, r_lstepx, r_lstepy, r_zistepx, r_zistepy;
extern int a_sstepxfrac, a_tstepxfrac, a_ststepxwhole;
extern int ubasestep, errorterm, erroradjustup, erroradjustdown;
void D_PolysetSetEdgeTable();
void D_PolysetCalcGradients(int skinwidth);
void D_PolysetScanLeftEdge(int height);
void D_RasterizeAliasPolySmooth();
void D_PolysetFillSpans8(spanpackage_t* pspanpackage);
