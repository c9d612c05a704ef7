// The video layer: the frame buffer description, the mode lists and the mode
// set, buffer access, rectangle updates and the palette.
#pragma once

#include <cstdint>

#include "core/cvar.h"

struct vrect_t;
struct SDL_Rect;
struct SDL_Surface;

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

// One entry of a mode list.
struct vmode_t {
    int width, height;
    int bpp;
    char modedesc[13];
};

constexpr int MAX_WMODES = 7;   // six fixed windowed sizes and a user mode
constexpr int MAX_FMODES = 31;  // at most 30 fullscreen sizes and a user mode
// The renderer's tables hold views up to this size; no mode is larger.
constexpr int VID_MAX_RENDER_WIDTH = 1280;
constexpr int VID_MAX_RENDER_HEIGHT = 1024;
// Memory the rest of the engine keeps beside the z buffer and surface cache.
constexpr int VID_RESERVED_MEMORY = 14155776;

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

extern vmode_t wmodelist[MAX_WMODES];
extern vmode_t fmodelist[MAX_FMODES];
extern int num_wmodes, num_fmodes;
extern vmode_t* modelist;  // the list in use: wmodelist or fmodelist
extern int* nummodes;      // its count
extern int vid_modenum, vid_default;
extern int vid_maxwidth, vid_maxheight;
extern int modestate;  // 4 before the first mode set, 0 windowed, 2 fullscreen
extern int fs_toggle_works;
extern int lockcount;
extern uint8_t* vid_surfcache;
extern int vid_surfcachesize;

// The video-mode page's hooks (the menus call them on their video page).
extern void (*vid_menudrawfn)();
extern void (*vid_menukeyfn)(int key);

// The two SDL calls whose answers tests replace: the fullscreen sizes, and
// the push of one rectangle (already inside the surface) to the screen.
extern SDL_Rect** (*vid_listmodes)();
extern void (*vid_pushrect)(SDL_Surface* surface, int x, int y, int width, int height);

void VID_Init(const uint8_t* palette);
void VID_Shutdown();
// Whether a mode of this size fits the engine's memory block with its z
// buffer and surface cache.
bool VID_ModeFits(int width, int height);
// The windowed and fullscreen lists from SDL's answer for fullscreen sizes
// (NULL, (SDL_Rect**)-1 or a list), with the default mode and the limits.
void VID_BuildModeLists(SDL_Rect** fullscreen);
void VID_SetPalette(const uint8_t* palette);
void VID_ShiftPalette(const uint8_t* palette);
void VID_LockBuffer();
void VID_UnlockBuffer();
void VID_Update(vrect_t* rects);
void VID_HandlePause(int paused);
void VID_ToggleFullscreen();
void VID_Restart_f();
void D_ShowLoadingSize();
void D_BeginDirectRect(int x, int y, const uint8_t* pbitmap, int width, int height);
void D_EndDirectRect(int x, int y, int width, int height);
