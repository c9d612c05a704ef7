// The video layer: the frame buffer description and the mode set.
#pragma once

#include <cstdint>

#include "core/cvar.h"

struct vid_t {
    uint8_t* buffer;
    uint8_t* colormap;
    unsigned rowbytes;
    unsigned width;
    unsigned height;
    float aspect;
    int numpages;
    int recalc_refdef;
    uint8_t* conbuffer;
    int conrowbytes;
    unsigned conwidth;
    unsigned conheight;
    int maxwarpwidth;
    int maxwarpheight;
    uint8_t* direct;
};

extern vid_t vid;
extern int vid_initialized;
extern cvar_t vid_mode;
extern cvar_t vid_config_glx;
extern cvar_t vid_config_gly;
extern cvar_t vid_config_swx;
extern cvar_t vid_config_swy;
extern cvar_t vid_config_fscr;
extern cvar_t _enable_mouse;
extern cvar_t vid_showload;
// The palette last installed, and whether one was installed since the last update.
extern uint8_t vid_curpal[768];
extern int palette_changed;

void VID_Init(const uint8_t* palette);
void VID_Shutdown();
void VID_SetPalette(const uint8_t* palette);
void VID_ShiftPalette(const uint8_t* palette);
void D_ShowLoadingSize();
