// Screen composition: what the host, the loaders and the server call or set.
#pragma once

#include "core/cvar.h"
#include "render/render.h"

extern cvar_t scr_viewsize;  // "viewsize": the view size in percent

extern int scr_disabled_for_loading;
extern float scr_disabled_time;
extern int scr_skipupdate;
extern int scr_drawloading;
extern int scr_fullupdate;
extern int scr_topupdate;
extern int scr_initialized;
extern float scr_centertime_off;
extern const char* plaquemessage;
extern int loading_stage;
extern int total_loading_size;
extern int current_loading_size;

// The view's field of view and the layout it and the view size give.
extern cvar_t scr_fov;
extern int sb_lines;
extern vrect_t scr_vrect;

void SCR_Init();
// The loading plaque, drawn by the video layer during long loads.
void SCR_DrawLoading();
void SCR_UpdateScreen();
void SCR_BeginLoadingPlaque();
void SCR_EndLoadingPlaque();
// A message from the server shown in the middle of the screen for a while.
void SCR_CenterPrint(const char* str);
