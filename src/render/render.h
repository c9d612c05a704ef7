// What the rest of the engine calls or reads in the software renderer.
#pragma once

#include <cstdint>

#include "core/cvar.h"

struct texture_t;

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

// The frame to render: the eye the client's view code places.
struct refdef_t {
    float vieworg[3];
    float viewangles[3];  // pitch, yaw, roll in degrees
};
extern refdef_t r_refdef;
// The colormap of shaded entities (64 rows of 256).
extern uint8_t globalcolormap[64 * 256];

void R_InitTextures();
void R_Init();
void D_FlushCaches();
void R_UpdateParticles();
void R_ClearParticles();
void R_InitSky(texture_t* mt);
// Renders r_refdef's view of the level.
void R_RenderView();
// Marks the world surfaces that the live dynamic lights reach.
void R_PushDlights();
