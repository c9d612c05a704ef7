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

void R_InitTextures();
void R_Init();
void D_FlushCaches();
void R_UpdateParticles();
void R_ClearParticles();
void R_InitSky(texture_t* mt);
