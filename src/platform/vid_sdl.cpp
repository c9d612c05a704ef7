#include "platform/vid_sdl.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/sys.h"
#include "ui/screen.h"

vid_t vid;
int vid_initialized;
static SDL_Surface* screen;

#define VID_CVAR(n, name, def, fl) cvar_t n = {name, const_cast<char*>(def), fl, 0, 0, nullptr}
VID_CVAR(vid_mode, "vid_mode", "0", 0);
VID_CVAR(vid_config_glx, "vid_config_glx", "640", CVAR_ARCHIVE);
VID_CVAR(vid_config_gly, "vid_config_gly", "480", CVAR_ARCHIVE);
VID_CVAR(vid_config_swx, "vid_config_swx", "320", CVAR_ARCHIVE);
VID_CVAR(vid_config_swy, "vid_config_swy", "240", CVAR_ARCHIVE);
VID_CVAR(vid_config_fscr, "vid_config_fscr", "0", CVAR_ARCHIVE);
VID_CVAR(_enable_mouse, "_enable_mouse", "1", CVAR_ARCHIVE);
VID_CVAR(vid_showload, "vid_showload", "1", 0);
#undef VID_CVAR

uint8_t vid_curpal[768];
int palette_changed;

void VID_SetPalette(const uint8_t* palette)
{
    if (!palette)
        return;
    palette_changed = 1;
    memcpy(vid_curpal, palette, sizeof(vid_curpal));
    if (!screen)
        return;
    SDL_Color colors[256];
    for (int i = 0; i < 256; i++) {
        colors[i].r = palette[i * 3];
        colors[i].g = palette[i * 3 + 1];
        colors[i].b = palette[i * 3 + 2];
        colors[i].unused = 0;
    }
    SDL_SetColors(screen, colors, 0, 256);
}

void VID_ShiftPalette(const uint8_t* palette)
{
    VID_SetPalette(palette);
}

// The mode lists, the video menu and the surface cache come with the video
// layer proper; this opens one 8-bit surface of the configured size.
void VID_Init(const uint8_t* palette)
{
    const int saved_disabled = scr_disabled_for_loading;
    scr_disabled_for_loading = 1;
    Cvar_RegisterVariable(&vid_config_fscr);
    Cvar_RegisterVariable(&vid_config_swy);
    Cvar_RegisterVariable(&vid_config_swx);
    Cvar_RegisterVariable(&vid_config_gly);
    Cvar_RegisterVariable(&vid_config_glx);
    Cvar_RegisterVariable(&vid_mode);
    Cvar_RegisterVariable(&_enable_mouse);
    Cvar_RegisterVariable(&vid_showload);

    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_Init(SDL_INIT_VIDEO) < 0)
        Sys_Error("VID: Couldn't load SDL: %s", SDL_GetError());

    static const char* early[] = {"vid_config_fscr", "vid_config_swx", "vid_config_swy"};
    CFG_ReadCvars(early, 3);
    if (COM_CheckParm("-fullscreen") || COM_CheckParm("-f"))
        Cvar_SetValue("vid_config_fscr", 1);
    else if (COM_CheckParm("-window") || COM_CheckParm("-w"))
        Cvar_SetValue("vid_config_fscr", 0);
    int i = COM_CheckParm("-width");
    if (i && i < COM_Argc() - 1)
        Cvar_SetValue("vid_config_swx", static_cast<float>(atoi(COM_Argv(i + 1))));
    i = COM_CheckParm("-height");
    if (i && i < COM_Argc() - 1)
        Cvar_SetValue("vid_config_swy", static_cast<float>(atoi(COM_Argv(i + 1))));

    int width = vid_config_swx.integer;
    int height = vid_config_swy.integer;
    if (width < 320 || width > 1024 || height < 200 || height > 768) {
        width = 320;
        height = 240;
    }
    Uint32 flags = SDL_HWPALETTE;
    if (vid_config_fscr.integer)
        flags |= SDL_FULLSCREEN;
    screen = SDL_SetVideoMode(width, height, 8, flags);
    if (!screen)
        Sys_Error("Couldn't set video mode: %s", SDL_GetError());

    vid.width = vid.conwidth = static_cast<unsigned>(width);
    vid.height = vid.conheight = static_cast<unsigned>(height);
    vid.aspect = static_cast<float>(static_cast<float>(height) * (1.0f / static_cast<float>(width)) * (4.0 / 3.0));
    vid.numpages = 1;
    vid.maxwarpwidth = 320;
    vid.maxwarpheight = 200;
    vid.colormap = host_colormap;
    vid.buffer = vid.conbuffer = vid.direct = static_cast<uint8_t*>(screen->pixels);
    vid.rowbytes = screen->pitch;
    vid.conrowbytes = screen->pitch;
    VID_SetPalette(palette);
    SDL_WM_SetCaption("Vardo II", "VARDO2");
    CON_Printf(4, "Video Mode: %ux%ux%d\n", vid.width, vid.height, 8);
    vid.recalc_refdef = 1;

    Cvar_LockVar("vid_config_fscr");
    Cvar_LockVar("vid_config_swx");
    Cvar_LockVar("vid_config_swy");
    scr_disabled_for_loading = saved_disabled;
    vid_initialized = 1;
}

void VID_Shutdown()
{
    if (!vid_initialized)
        return;
    vid_initialized = 0;
    screen = nullptr;
    vid = vid_t{};
    SDL_Quit();
}

// The loading plaque is drawn by the screen code, which does not draw yet.
void D_ShowLoadingSize()
{
    if (!vid_showload.integer || !vid_initialized)
        return;
}
