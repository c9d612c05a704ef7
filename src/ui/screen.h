// Screen composition: every frame from the 3D view and the 2D layers, the
// loading plaque, the centre print, the modal message and the screenshot;
// what the host, the loaders, the parser and the server call or set.
#pragma once

#include "core/cvar.h"
#include "render/render.h"

struct pic_t;

extern cvar_t scr_fov;       // "fov"
extern cvar_t scr_viewsize;  // "viewsize": the view size in percent
extern cvar_t scr_conspeed;
extern cvar_t scr_showram;
extern cvar_t scr_showturtle;
extern cvar_t scr_showpause;
extern cvar_t scr_centertime;

extern vrect_t scr_vrect;  // the 3D view rectangle
extern int sb_lines;       // rows kept under the view for the status bar: 46 or 0
extern float scr_con_current;
extern float scr_conlines;
extern int scr_fullupdate;
extern int scr_topupdate;
extern int clearconsole;
extern int clearnotify;
// This frame presents everything above the status bar, or the whole screen.
extern int scr_copytop;
extern int scr_copyeverything;
extern int scr_needfull;
extern int scr_drawloading;
extern int scr_disabled_for_loading;
extern float scr_disabled_time;
extern int scr_drawdialog;
extern const char* scr_notifystring;
extern char scr_centerstring[1024];
extern float scr_centertime_off;
extern const char* plaquemessage;
extern int info_up;
extern int loading_stage;
extern int total_loading_size;
extern int current_loading_size;
extern int ls_offset;
extern pic_t* scr_ram;
extern pic_t* scr_net;
extern pic_t* scr_turtle;
extern int scr_initialized;
extern int scr_skipupdate;

// The last line break: the count and each line's start and end offsets.
constexpr int SCR_MAX_LINES = 27;
extern int lines;
extern int StartC[SCR_MAX_LINES];
extern int EndC[SCR_MAX_LINES];

// The view's field of view and the layout it and the view size give.
extern cvar_t scr_fov;
extern int sb_lines;
extern vrect_t scr_vrect;

// Draws the 3D view (V_RenderView); tests put a stand-in here.
extern void (*scr_renderview)();

void SCR_Init();
// The loading plaque, drawn by the video layer during long loads.
void SCR_DrawLoading();
void SCR_UpdateScreen();
void SCR_UpdateWholeScreen();
void SCR_CenterPrint(const char* text);
void SCR_BeginLoadingPlaque();
void SCR_EndLoadingPlaque();
void SCR_DrawLoading();
// A yes/no question: true for ENTER or 'y', false for ESCAPE or 'n'.
bool SCR_ModalMessage(const char* text);
// Breaks text into lines of at most width characters (see lines, StartC, EndC).
void SCR_BreakLines(const char* text, int width);
void SCR_SizeUp_f();
void SCR_SizeDown_f();
void SCR_ScreenShot_f();
// The intermission picture and its typed text (Host_Error for a number
// without a picture).
void SB_IntermissionOverlay();
