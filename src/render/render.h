// What the rest of the engine calls or reads in the software renderer.
#pragma once

#include <cstdint>

#include "core/cvar.h"

struct texture_t;
struct entity_t;

// A rectangle in screen pixels, also a node of a rectangle list.
struct vrect_t {
    int x, y, width, height;
    vrect_t* pnext;
};

// The definition of the frame being rendered: the client's view code sets
// vieworg and viewangles; R_ViewChanged derives the rest from the rectangle.
struct refdef_t {
    vrect_t vrect;
    vrect_t aliasvrect;
    int vrectright, vrectbottom;
    int aliasvrectright, aliasvrectbottom;
    float vrectrightedge;
    float fvrectx, fvrecty;
    float fvrectx_adj, fvrecty_adj;
    int vrect_x_adj_shift20;
    int vrectright_adj_shift20;
    float fvrectright_adj, fvrectbottom_adj;
    float fvrectright, fvrectbottom;
    float horizontalFieldOfView;
    float xOrigin, yOrigin;
    float vieworg[3];
    float viewangles[3];
    int ambientlight;
};

extern refdef_t r_refdef;

// The placeholder texture of every texture mapping whose texture is absent.
extern texture_t* r_notexture_mip;
extern cvar_t r_texture_external;
// Bytes per pixel of sprite frames: 1 from the start, so a dedicated server
// (which never starts the renderer) loads sprites too.
extern int r_pixbytes;
extern uint16_t d_8to16table[256];
extern int d_lightstylevalue[256];
extern float r_origin[3];
extern float vpn[3];
extern float vright[3];
extern float vup[3];

// The colormap of shaded entities (64 rows of 256).
extern uint8_t globalcolormap[64 * 256];

// The blend table "gfx/tinttab2.lmp" (256 x 256 palette indices) and the
// player colour remap rows "gfx/player.lmp" (PLAYER_TRANSLATION_SIZE bytes:
// a shorter file reads as zeros behind its end).
constexpr int PLAYER_TRANSLATION_SIZE = 7168 + 3584;
extern uint8_t* mainTransTable;
extern uint8_t* playerTranslation;
extern const int color_offsets[5];

// The 16-bit depth buffer the video layer places at every mode set.
extern int16_t* d_pzbuffer;
// Where the view is drawn: the frame buffer, or the warp buffer (320 bytes a
// row) while the view is under water. The buffer lock points it.
extern uint8_t* d_viewbuffer;
extern int screenwidth;
extern int r_dowarp;
extern uint8_t* r_warpbuffer;

void R_InitTextures();
void R_Init();
void R_NewMap();
void R_RenderView();
// Screen layout (the screen code, on every layout change).
void R_SetVrect(const vrect_t* in, vrect_t* out, int lineadj);
// Surface-cache thrashing in the last frame (the screen shows its icon).
extern int r_cache_thrash;
void R_ViewChanged(const vrect_t* vr, int lineadj, float aspect);

void D_EnableBackBufferAccess();
void D_DisableBackBufferAccess();
void D_FillRect(const vrect_t* rect, int color);

// Surface cache: its size for a screen, and the area the video layer gives it.
int D_SurfaceCacheForRes(int width, int height);
void D_InitCaches(void* buffer, int size);
void D_FlushCaches();

void R_UpdateParticles();
void R_ClearParticles();
void R_InitSky(texture_t* mt);
// Marks the world surfaces that the live dynamic lights reach.
void R_PushDlights();

// Links a static entity into the map's leaves.
void R_AddEfrags(entity_t* ent);
// Returns an entity's fragments to the pool (a relinked slot that lost its model).
void R_RemoveEfrags(entity_t* ent);

// Readers of the particle messages: each consumes exactly its payload of
// net_message, so the parser stays in step whatever they spawn.
void R_ParseParticleEffect();
void R_ParseParticleEffect2();
void R_ParseParticleEffect3();
void R_ParseParticleEffect4();
void R_RainEffect(const float org[3], const float size[3], int x_dir, int y_dir, int color, int count);
void R_ColoredParticleExplosion(const float org[3], int color, int radius, int count);

// Particle spawners the client calls (the pool and its drawing live here).
void R_ParticleExplosion(const float org[3]);
void R_RunParticleEffect(const float org[3], const float dir[3], int color, int count);
void R_RunParticleEffect2(const float org[3], const float dmin[3], const float dmax[3], int color, int effect, int count);
void R_RunParticleEffect3(const float org[3], const float box[3], int color, int effect, int count);
void R_RunParticleEffect4(const float org[3], float radius, int color, int effect, int count);
void R_RunSeismEffect(const float org[3], float distance);
void RiderParticle(int count, const float org[3]);
void GravityWellParticle(int count, const float org[3], int color);
void R_SnowEffect(const float org1[3], const float org2[3], int flags, const float alldir[3], int count);
void R_DarkFieldParticles(entity_t* ent);
void R_LavaSplash(const float org[3]);
void R_TeleportSplash(const float org[3]);
void R_SunStaffTrail(float source[3], const float dest[3]);
void R_RocketTrail(float start[3], const float end[3], int type);
