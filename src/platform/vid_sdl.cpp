/*
 * Owns the SDL display surface and the 8-bit video modes drawn into it. VID_Init builds the window
 * and fullscreen lists, picks a size and sets it; the mode set points vid at the surface and takes
 * the z buffer and surface cache from the hunk. Modes are indexes into the list that modelist and
 * nummodes select, so both change together. Frames are drawn between VID_LockBuffer and
 * VID_UnlockBuffer, then VID_Update pushes the changed rectangles. The restart command and the
 * menu reuse the same mode set with the saved palette.
 */
#include "platform/vid_sdl.h"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cfgfile.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/sys.h"
#include "core/zone.h"
#include "platform/in_sdl.h"
#include "platform/vid_menu.h"
#include "render/render.h"
#include "sound/sound.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screen.h"

vid_t vid;
int vid_initialized;
// Null before the first mode set, after a failed one and after shutdown; the drawing and pushing
// functions test it.
static SDL_Surface* screen;
static const SDL_VideoInfo* vid_info;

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

vmode_t wmodelist[MAX_WMODES];
vmode_t fmodelist[MAX_FMODES];
int num_wmodes, num_fmodes;
// The list in use and its count. vid_mode, vid_modenum and vid_default index this list, so they
// lose their meaning if it is switched without them.
vmode_t* modelist = wmodelist;
int* nummodes = &num_wmodes;
// -1 until a mode set succeeds; afterwards the mode to fall back to when a restart fails.
int vid_modenum = -1;
int vid_default = -1;
int vid_maxwidth = 640;
int vid_maxheight = 480;
// 0 is a window, 2 is fullscreen and 4 is the state before a mode has been set.
int modestate = 4;
// Cleared by the first failed toggle, which turns later toggles into no-ops until VID_Init runs
// again.
int fs_toggle_works = 1;
// Nesting depth of VID_LockBuffer; the surface itself is locked only at the step from 0 to 1.
int lockcount;
int palette_changed;
// 256 colours of three bytes each, red, green, blue. Kept so that a mode set can load the same
// palette into a new surface.
uint8_t vid_curpal[768];
uint8_t* vid_surfcache;
int vid_surfcachesize;
// The hunk's high mark from just before the video block was allocated; freeing back to it releases
// the block.
static int VID_highhunkmark;
// The value of _enable_mouse last acted on, so VID_Update reacts to a change rather than on each
// frame.
static int enable_mouse;

void (*vid_menudrawfn)();
void (*vid_menukeyfn)(int key);

static void sdl_pushrect(SDL_Surface* surface, int x, int y, int width, int height)
{
    SDL_UpdateRect(surface, x, y, static_cast<Uint32>(width), static_cast<Uint32>(height));
}
void (*vid_pushrect)(SDL_Surface* surface, int x, int y, int width, int height) = sdl_pushrect;

static SDL_Rect** sdl_listmodes()
{
    // SDL answers NULL for no modes and -1 for any size; VID_BuildModeLists tells these apart from
    // a real list.
    return SDL_ListModes(nullptr, SDL_FULLSCREEN | SDL_HWPALETTE);
}
SDL_Rect** (*vid_listmodes)() = sdl_listmodes;

// ---- mode lists ---------------------------------------------------------------

bool VID_ModeFits(int width, int height)
{
    // The need is the surface cache, two z-buffer bytes a pixel and a fixed reserve; at 640 x 480
    // the z buffer alone takes 614400 bytes. The sum is done in 64 bits so that large sizes cannot
    // wrap and seem to fit. Without host_parms no mode fits.
    const int64_t need = static_cast<int64_t>(D_SurfaceCacheForRes(width, height)) +
                         static_cast<int64_t>(width) * height * 2 + VID_RESERVED_MEMORY;
    return host_parms && need <= host_parms->memsize;
}

static void set_mode_entry(vmode_t* m, int width, int height, bool user)
{
    m->width = width;
    m->height = height;
    m->bpp = 8;
    // A user mode's name keeps only what fits the 12 characters.
    char text[64];
    std::snprintf(text, sizeof(text), user ? "%d x %d (user mode)" : "%d x %d", width, height);
    std::memcpy(m->modedesc, text, sizeof(m->modedesc) - 1);
    m->modedesc[sizeof(m->modedesc) - 1] = 0;
}

static int sort_modes(const void* a, const void* b)
{
    // qsort passes pointers to the array's elements, which are themselves SDL_Rect pointers, hence
    // the double step.
    const SDL_Rect* ra = *static_cast<SDL_Rect* const*>(a);
    const SDL_Rect* rb = *static_cast<SDL_Rect* const*>(b);
    if (ra->w != rb->w)
        return ra->w < rb->w ? -1 : 1;
    if (ra->h != rb->h)
        return ra->h < rb->h ? -1 : 1;
    return 0;
}

static void use_windowed_list()
{
    modelist = wmodelist;
    nummodes = &num_wmodes;
    vid_default = 0;
}

void VID_BuildModeLists(SDL_Rect** fullscreen)
{
    static constexpr int windowed[6][2] = {{320, 240}, {400, 300}, {512, 384}, {640, 480}, {800, 600}, {1024, 768}};
    std::memset(wmodelist, 0, sizeof(wmodelist));
    std::memset(fmodelist, 0, sizeof(fmodelist));
    num_wmodes = num_fmodes = 0;
    vid_maxwidth = 640;
    vid_maxheight = 480;
    // The sizes are in ascending order, and the first that does not fit in memory ends the list.
    for (const auto& size : windowed) {
        if (!VID_ModeFits(size[0], size[1]))
            break;
        set_mode_entry(&wmodelist[num_wmodes++], size[0], size[1], false);
    }

    // The -1 answer is a marker, not an address, so it must be caught before the list is walked.
    if (fullscreen == reinterpret_cast<SDL_Rect**>(-1)) {
        CON_Printf(4, "Unexpectedly received -1 from SDL_ListModes\n");
        vid_maxwidth = VID_MAX_RENDER_WIDTH;
        vid_maxheight = VID_MAX_RENDER_HEIGHT;
        // The windowed list stays in use here; the copy in fmodelist mainly makes num_fmodes
        // nonzero, which is what permits fullscreen.
        use_windowed_list();
        // Any size works fullscreen: the windowed sizes are the fullscreen ones.
        std::memcpy(fmodelist, wmodelist, sizeof(wmodelist));
        num_fmodes = num_wmodes;
        return;
    }

    if (fullscreen) {
        int count = 0;
        // SDL ends its list with a null pointer.
        while (fullscreen[count])
            count++;
        // Sorted by width, then height, so that the last entry kept can supply vid_maxwidth and
        // vid_maxheight below.
        std::qsort(fullscreen, static_cast<size_t>(count), sizeof(SDL_Rect*), sort_modes);
        // Stopping one short of the array leaves a slot for the user mode that choose_mode may
        // append.
        for (int i = 0; i < count && num_fmodes < MAX_FMODES - 1; i++) {
            const int w = fullscreen[i]->w, h = fullscreen[i]->h;
            bool listed = false;
            for (int k = 0; k < num_fmodes; k++)
                listed |= fmodelist[k].width == w && fmodelist[k].height == h;
            // Sizes beyond the renderer's tables are not offered either.
            if (listed || w < 320 || h < 240 || w > VID_MAX_RENDER_WIDTH || h > VID_MAX_RENDER_HEIGHT ||
                !VID_ModeFits(w, h))
                continue;
            set_mode_entry(&fmodelist[num_fmodes++], w, h, false);
        }
        if (num_fmodes > 0) {
            vid_maxwidth = fmodelist[num_fmodes - 1].width;
            vid_maxheight = fmodelist[num_fmodes - 1].height;
            modelist = fmodelist;
            nummodes = &num_fmodes;
            // Index 0, the smallest size kept, is the default unless 320 x 240 is in the list.
            vid_default = 0;
            for (int k = 0; k < num_fmodes; k++)
                if (fmodelist[k].width == 320 && fmodelist[k].height == 240) {
                    vid_default = k;
                    break;
                }
            // Windowed sizes past the maximum are cut off. With a limit of 800 x 600 the loop
            // stops at 1024 x 768, index 5, and five entries remain.
            for (int k = 0; k < num_wmodes; k++)
                if (wmodelist[k].width > vid_maxwidth || wmodelist[k].height > vid_maxheight) {
                    num_wmodes = k;
                    break;
                }
            return;
        }
    }

    // Reached when SDL gave no list, and also when each size it gave was filtered out.
    CON_Printf(4, "No fullscreen video modes available\n");
    // The first four sizes end at 640 x 480, the limit set at the top of this function.
    if (num_wmodes > 4)
        num_wmodes = 4;
    use_windowed_list();
}

// The wanted size from the configuration and the command line: a listed mode,
// a user mode, or the default.
static void choose_mode()
{
    static const char* early[] = {"vid_config_fscr", "vid_config_swx", "vid_config_swy"};
    // The saved values are read first so that the command line, looked at next, overrides them.
    CFG_ReadCvars(early, 3);
    if (COM_CheckParm("-fullscreen") || COM_CheckParm("-f"))
        Cvar_SetValue("vid_config_fscr", 1);
    else if (COM_CheckParm("-window") || COM_CheckParm("-w"))
        Cvar_SetValue("vid_config_fscr", 0);
    if (vid_config_fscr.integer && num_fmodes == 0)
        Sys_Error("No fullscreen modes available at this color depth");

    int width = vid_config_swx.integer;
    int height = vid_config_swy.integer;
    int i = COM_CheckParm("-width");
    // COM_CheckParm's result is used as an argument index, with 0 for absent; the second test
    // guards a -width that ends the command line. Given alone, the width sets a 4:3 height: 400
    // gives 300, multiplied in 64 bits to avoid overflow. A -height without -width is not looked
    // at.
    if (i && i + 1 < COM_Argc()) {
        width = static_cast<int>(std::strtol(COM_Argv(i + 1), nullptr, 10));
        height = static_cast<int>(static_cast<int64_t>(width) * 3 / 4);
        const int j = COM_CheckParm("-height");
        if (j && j + 1 < COM_Argc())
            height = static_cast<int>(std::strtol(COM_Argv(j + 1), nullptr, 10));
    }

    for (int k = 0; k < *nummodes; k++)
        if (modelist[k].width == width && modelist[k].height == height) {
            Cvar_SetValue("vid_mode", static_cast<float>(k));
            return;
        }
    // An unlisted size is accepted within the limits found from the display; -force swaps those
    // for the renderer's own limits and lowers the smallest height from 240 to 200.
    const bool in_range = width >= 320 && width <= vid_maxwidth && height >= 240 && height <= vid_maxheight;
    // Even a forced size must fit the renderer's tables.
    const bool forced = COM_CheckParm("-force") && width >= 320 && width <= VID_MAX_RENDER_WIDTH && height >= 200 &&
                        height <= VID_MAX_RENDER_HEIGHT;
    if (in_range || forced) {
        // The new entry's index is the old count, so vid_mode must be set before the count grows:
        // with six modes listed it becomes index 6 of seven.
        set_mode_entry(&modelist[*nummodes], width, height, true);
        Cvar_SetValue("vid_mode", static_cast<float>(*nummodes));
        ++*nummodes;
        return;
    }
    // vid_mode is left alone here and keeps the default that VID_Init stored.
    CON_Printf(4, "ignoring invalid -width and/or -height arguments\n");
}

// ---- palette and icon ----------------------------------------------------------

static void install_palette(const uint8_t* palette)
{
    // Set even without a surface, so the next VID_Update pushes the whole screen.
    palette_changed = 1;
    // A restart passes vid_curpal itself, and memcpy must not be given the same memory as source
    // and target.
    if (palette != vid_curpal)
        std::memcpy(vid_curpal, palette, sizeof(vid_curpal));
    if (!screen)
        return;
    SDL_Color colors[256];
    // Colour i sits at bytes 3i to 3i + 2; colour 2 is read from bytes 6, 7 and 8.
    for (int i = 0; i < 256; i++) {
        colors[i].r = vid_curpal[i * 3];
        colors[i].g = vid_curpal[i * 3 + 1];
        colors[i].b = vid_curpal[i * 3 + 2];
        colors[i].unused = 0;
    }
    SDL_SetColors(screen, colors, 0, 256);
}

void VID_SetPalette(const uint8_t* palette)
{
    if (palette)
        install_palette(palette);
}

void VID_ShiftPalette(const uint8_t* palette)
{
    VID_SetPalette(palette);
}

// The window icon: a wake behind a bow, one bit per pixel, least significant
// bit first, four bytes a row.
static constexpr const char* kIconRows[32] = {
    "................................", "................................", "...............##...............",
    "..............####..............", ".............######.............", "............###..###............",
    "...........###....###...........", "..........###......###..........", ".........###........###.........",
    "........###..........###........", ".......###............###.......", "......###..............###......",
    ".....###......####......###.....", "....###......######......###....", "...###......###..###......###...",
    "..###......###....###......###..", ".###......###......###......###.", "###......###........###......###",
    "##......###..........###......##", "#......###..............###....#", "......###................###....",
    ".....###..................###...", "....###....................###..", "...###......................###.",
    "..###........................###", ".###..........................##", "###............................#",
    "##..............................", "#...............................", "................................",
    "................................", "................................",
};

// Packs the drawing at compile time. The pixel in column 10 of row 1 goes to byte 1 * 4 + 10 / 8 =
// 5, bit 2.
static constexpr std::array<uint8_t, 128> make_icon_bits()
{
    std::array<uint8_t, 128> bits{};
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            if (kIconRows[y][x] == '#')
                bits[static_cast<size_t>(y * 4 + x / 8)] |= static_cast<uint8_t>(1 << (x % 8));
    return bits;
}
static constexpr std::array<uint8_t, 128> kIconBits = make_icon_bits();

static void set_icon()
{
    SDL_Surface* icon = SDL_CreateRGBSurface(0, 32, 32, 8, 0, 0, 0, 0);
    if (!icon)
        return;
    // Index 0, the unset bits, becomes transparent, so only the set bits show, in the colour at
    // index 1.
    SDL_SetColorKey(icon, SDL_SRCCOLORKEY, 0);
    SDL_Color white = {255, 255, 255, 0};
    SDL_Color red = {128, 0, 0, 0};
    SDL_SetColors(icon, &white, 0, 1);
    SDL_SetColors(icon, &red, 1, 1);
    auto* pixels = static_cast<uint8_t*>(icon->pixels);
    // p counts pixels row by row: p = 42 is column 10 of row 1 and reads byte 5, bit 2, matching
    // make_icon_bits. The target uses the pitch because surface rows may be padded.
    for (int p = 0; p < 32 * 32; p++)
        pixels[(p / 32) * icon->pitch + p % 32] = (kIconBits[static_cast<size_t>(p / 8)] >> (p % 8)) & 1;
    SDL_WM_SetIcon(icon, nullptr);
    SDL_FreeSurface(icon);
}

// ---- mode set -----------------------------------------------------------------

static bool set_mode(int m, const uint8_t* palette)
{
    if (intermissionScreen && Cache_Check(intermissionScreen))
        Cache_Free(intermissionScreen);
    if (screen)
        SDL_FreeSurface(screen);
    const vmode_t& mode = modelist[m];
    Uint32 flags = SDL_HWPALETTE;
    if (vid_config_fscr.integer)
        flags |= SDL_FULLSCREEN;
    // On failure screen is null while vid and vid_modenum still describe the previous mode; the
    // callers choose between a fallback and a fatal error.
    screen = SDL_SetVideoMode(mode.width, mode.height, mode.bpp, flags);
    if (!screen)
        return false;

    vid.width = vid.conwidth = static_cast<unsigned>(mode.width);
    vid.height = vid.conheight = static_cast<unsigned>(mode.height);
    vid.buffer = vid.conbuffer = vid.direct = static_cast<uint8_t*>(screen->pixels);
    vid.rowbytes = screen->pitch;
    vid.conrowbytes = screen->pitch;
    vid.numpages = 1;
    // The height of a pixel against its width on a 4:3 screen: 320 x 240 gives 1.0, 320 x 200
    // about 0.83.
    vid.aspect = static_cast<float>(static_cast<float>(mode.height) * (1.0f / static_cast<float>(mode.width)) *
                                    (4.0 / 3.0));

    if (!VID_ModeFits(mode.width, mode.height)) {
        CON_Printf(4, "Not enough memory for video mode\n");
        return false;
    }

    // The z buffer and the surface cache: one block at the high end of the hunk.
    if (d_pzbuffer) {
        // The surface cache shares the block with the z buffer, so it is flushed before that
        // memory goes back to the hunk.
        D_FlushCaches();
        Hunk_FreeToHighMark(VID_highhunkmark);
        d_pzbuffer = nullptr;
    }
    // Two bytes a pixel: at 320 x 240 the z buffer takes 153600 bytes, and the surface cache
    // starts right behind it.
    const int zbytes = mode.width * mode.height * 2;
    vid_surfcachesize = D_SurfaceCacheForRes(mode.width, mode.height);
    // The mark must be taken before the allocation, or the next mode set could not release this
    // block.
    VID_highhunkmark = Hunk_HighMark();
    auto* block = static_cast<uint8_t*>(Hunk_HighAllocName(zbytes + vid_surfcachesize, "video"));
    if (!block)
        Sys_Error("Not enough memory for the video buffers of %d x %d", mode.width, mode.height);
    d_pzbuffer = reinterpret_cast<int16_t*>(block);
    vid_surfcache = block + zbytes;
    D_InitCaches(vid_surfcache, vid_surfcachesize);

    vid_modenum = m;
    // What SDL delivered may differ from what was asked for, so the surface's own flag decides the
    // state, and the cvars are brought into line with it.
    const bool full = (screen->flags & SDL_FULLSCREEN) != 0;
    modestate = full ? 2 : 0;
    Cvar_SetValue("vid_config_swx", static_cast<float>(mode.width));
    Cvar_SetValue("vid_config_swy", static_cast<float>(mode.height));
    Cvar_SetValue("vid_config_fscr", full ? 1.0f : 0.0f);

    IN_HideMouse();
    // A key released while the window changes may never report it, so each key is let go here and
    // cannot stay stuck down.
    for (int key = 0; key < 256; key++)
        Key_Event(key, false);
    Key_ClearStates();

    // The new surface needs its colours loaded, and this also marks the whole screen for pushing.
    install_palette(palette);
    set_icon();
    SDL_WM_SetCaption("Vardo II", "VARDO2");
    CON_Printf(4, "Video Mode: %ux%ux%d\n", vid.width, vid.height, mode.bpp);
    vid.recalc_refdef = 1;
    return true;
}

static void VID_ShowInfo_f()
{
    const SDL_PixelFormat* f = vid_info ? vid_info->vfmt : nullptr;
    if (!f)
        return;
    CON_Printf(0,
               "Video info:\nBitsPerPixel: %d,\nRmask : %u, Gmask : %u, Bmask : %u\nRshift: %u, Gshift: %u, "
               "Bshift: %u\nRloss : %u, Gloss : %u, Bloss : %u\nalpha : %u, colorkey: %u\n",
               f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, f->Rshift, f->Gshift, f->Bshift, f->Rloss, f->Gloss,
               f->Bloss, f->alpha, f->colorkey);
}

static void VID_ListModes_f()
{
    CON_Printf(0, "Maximum allowed mode: %d x %d\n", vid_maxwidth, vid_maxheight);
    CON_Printf(0, "Windowed modes enabled:\n");
    for (int i = 0; i < num_wmodes; i++)
        CON_Printf(0, "%2d:  %d x %d\n", i, wmodelist[i].width, wmodelist[i].height);
    CON_Printf(0, "Fullscreen modes enumerated:");
    if (num_fmodes == 0) {
        CON_Printf(0, " None\n");
        return;
    }
    CON_Printf(0, "\n");
    for (int i = 0; i < num_fmodes; i++)
        CON_Printf(0, "%2d:  %d x %d\n", i, fmodelist[i].width, fmodelist[i].height);
}

static void VID_NumModes_f()
{
    CON_Printf(0, "%d video modes in current list\n", *nummodes);
}

void VID_Restart_f()
{
    // The index must lie in the list in use. A bad one is replaced by the current mode and the
    // screen is left as it is.
    if (vid_mode.integer < 0 || vid_mode.integer >= *nummodes) {
        CON_Printf(0, "Bad video mode %d\n", vid_mode.integer);
        Cvar_SetValue("vid_mode", static_cast<float>(vid_modenum));
        return;
    }
    CON_Printf(0, "Re-initializing video:\n");
    if (!screen)
        return;
    // Saved rather than simply cleared afterwards, because a restart may come while drawing is
    // already disabled.
    const int saved_disabled = scr_disabled_for_loading;
    scr_disabled_for_loading = 1;
    CDAudio_Pause();
    MIDI_Pause(2);
    S_ClearBuffer();
    if (!set_mode(vid_mode.integer, vid_curpal)) {
        // vid_modenum changes only near the end of a successful mode set, so it still names the
        // old mode here. If that is the very mode that failed, there is nothing left to fall back
        // to.
        if (vid_mode.integer == vid_modenum)
            Sys_Error("Couldn't set video mode: %s", SDL_GetError());
        Cvar_SetValue("vid_mode", static_cast<float>(vid_modenum));
        if (!set_mode(vid_modenum, vid_curpal))
            Sys_Error("Couldn't set video mode: %s", SDL_GetError());
    }
    CDAudio_Resume();
    MIDI_Pause(1);
    scr_disabled_for_loading = saved_disabled;
}

void VID_Init(const uint8_t* palette)
{
    // The state before any mode set (also after an earlier run ended in a fatal error).
    screen = nullptr;
    // Cleared so that the first mode set does not try to free a block from an earlier run through
    // an outdated hunk mark.
    d_pzbuffer = nullptr;
    lockcount = 0;
    fs_toggle_works = 1;
    vid_modenum = -1;
    modestate = 4;
    const int saved_disabled = scr_disabled_for_loading;
    scr_disabled_for_loading = 1;
    // Registration comes first because the steps below set these cvars by name.
    Cvar_RegisterVariable(&vid_config_fscr);
    Cvar_RegisterVariable(&vid_config_swy);
    Cvar_RegisterVariable(&vid_config_swx);
    Cvar_RegisterVariable(&vid_config_gly);
    Cvar_RegisterVariable(&vid_config_glx);
    Cvar_RegisterVariable(&vid_mode);
    Cvar_RegisterVariable(&_enable_mouse);
    Cvar_RegisterVariable(&vid_showload);
    Cmd_AddCommand("vid_showinfo", VID_ShowInfo_f);
    Cmd_AddCommand("vid_listmodes", VID_ListModes_f);
    Cmd_AddCommand("vid_nummodes", VID_NumModes_f);
    Cmd_AddCommand("vid_restart", VID_Restart_f);

    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_Init(SDL_INIT_VIDEO) < 0)
        Sys_Error("VID: Couldn't load SDL: %s", SDL_GetError());
    vid_info = SDL_GetVideoInfo();
    VID_BuildModeLists(vid_listmodes());
    // The default goes in before choose_mode runs, so it stands wherever neither the configuration
    // nor the command line gives a usable size.
    Cvar_SetValue("vid_config_swx", static_cast<float>(modelist[vid_default].width));
    Cvar_SetValue("vid_config_swy", static_cast<float>(modelist[vid_default].height));
    Cvar_SetValue("vid_mode", static_cast<float>(vid_default));

    choose_mode();

    // Matches the 320-pixel row length VID_LockBuffer uses when it directs drawing to the warp
    // buffer.
    vid.maxwarpwidth = 320;
    vid.maxwarpheight = 200;
    vid.colormap = host_colormap;
    if (!set_mode(vid_mode.integer, palette)) {
        // Another mode gets a second chance with the default; a failure of the default itself is
        // fatal.
        if (vid_mode.integer == vid_default)
            Sys_Error("Couldn't set video mode: %s", SDL_GetError());
        CON_Printf(4, "Couldn't set video mode %d\nTrying the default mode\n", vid_mode.integer);
        Cvar_SetValue("vid_mode", static_cast<float>(vid_default));
        if (!set_mode(vid_default, palette))
            Sys_Error("Couldn't set video mode: %s", SDL_GetError());
    }

    Cvar_LockVar("vid_config_fscr");
    Cvar_LockVar("vid_config_swx");
    Cvar_LockVar("vid_config_swy");
    scr_disabled_for_loading = saved_disabled;
    vid_initialized = 1;
    vid_menudrawfn = VID_MenuDraw;
    vid_menukeyfn = VID_MenuKey;
}

void VID_Shutdown()
{
    if (!vid_initialized)
        return;
    // One unlock is enough whatever the depth, since nested locks never reached SDL.
    if (lockcount > 0 && screen)
        SDL_UnlockSurface(screen);
    lockcount = 0;
    vid_initialized = 0;
    // SDL_Quit releases the display surface itself, so only the pointer is dropped here.
    screen = nullptr;
    vid_info = nullptr;
    vid = vid_t{};
    d_pzbuffer = nullptr;
    vid_modenum = -1;
    modestate = 4;
    SDL_Quit();
}

// ---- buffer access and updates ---------------------------------------------------

// Without a display surface (a frame buffer in memory) the lock only counts.
void VID_LockBuffer()
{
    // Nested calls only count; the outermost one has already set the pointers up.
    if (++lockcount != 1)
        return;
    if (screen) {
        SDL_LockSurface(screen);
        // The pixel address is dependable only while the surface is locked, so it is read again at
        // each outermost lock.
        vid.buffer = vid.conbuffer = vid.direct = static_cast<uint8_t*>(screen->pixels);
        vid.rowbytes = screen->pitch;
        vid.conrowbytes = screen->pitch;
    }
    // A warped view is drawn into a separate buffer with rows of 320 bytes. Otherwise drawing goes
    // straight to the surface, and screenwidth is its pitch, which can exceed the visible width.
    if (r_dowarp) {
        d_viewbuffer = r_warpbuffer;
        screenwidth = 320;
    } else {
        d_viewbuffer = vid.buffer;
        screenwidth = static_cast<int>(vid.rowbytes);
    }
}

void VID_UnlockBuffer()
{
    if (--lockcount < 0) {
        // Put back to 0 before the error is raised, so the count is not left negative for code
        // that runs afterwards.
        lockcount = 0;
        Sys_Error("Unbalanced unlock");
    }
    if (lockcount == 0 && screen)
        SDL_UnlockSurface(screen);
}

// SDL pushes only rectangles inside the surface (and takes an empty one for
// the whole screen), so each is cut to the surface first.
static void push_clipped(int x, int y, int width, int height)
{
    if (!screen)
        return;
    // The edges are worked out in 64 bits so that x + width cannot overflow. With x = -10 and
    // width 50 they are 0 and 40, and 40 columns are pushed.
    const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = static_cast<int64_t>(x) + width, y1 = static_cast<int64_t>(y) + height;
    if (x1 > screen->w)
        x1 = screen->w;
    if (y1 > screen->h)
        y1 = screen->h;
    if (x1 <= x0 || y1 <= y0)
        return;
    vid_pushrect(screen, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                 static_cast<int>(y1 - y0));
}

void VID_Update(vrect_t* rects)
{
    // New colours affect pixels that were not redrawn too, so the whole screen is pushed and the
    // rectangle list is not needed.
    if (palette_changed) {
        palette_changed = 0;
        push_clipped(0, 0, static_cast<int>(vid.width), static_cast<int>(vid.height));
    } else {
        for (vrect_t* r = rects; r; r = r->pnext)
            push_clipped(r->x, r->y, r->width, r->height);
    }
    // enable_mouse starts at 0, so a cvar value of 1 activates the mouse on the first update.
    if (_enable_mouse.integer != enable_mouse) {
        if (_enable_mouse.integer)
            IN_ActivateMouse();
        else
            IN_DeactivateMouse();
        enable_mouse = _enable_mouse.integer;
    }
}

void VID_HandlePause(int paused)
{
    if (!_enable_mouse.integer)
        return;
    if (paused)
        IN_DeactivateMouse();
    else
        IN_ActivateMouse();
}

void D_ShowLoadingSize()
{
    if (!vid_showload.integer || !vid_initialized)
        return;
    // Locking and the redirect below alter vid; the copy puts the caller's buffer pointers back at
    // the end.
    const vid_t saved = vid;
    VID_LockBuffer();
    if (!vid.direct)
        Sys_Error("NULL vid.direct pointer");
    vid.buffer = vid.direct;
    SCR_DrawLoading();
    VID_UnlockBuffer();
    // Only the top 112 rows are pushed; anything drawn lower waits for a later update.
    push_clipped(0, 0, static_cast<int>(vid.width), 112);
    vid = saved;
}

void VID_ToggleFullscreen()
{
    if (!fs_toggle_works || num_fmodes == 0 || !screen)
        return;
    S_ClearBuffer();
    // The toggle keeps the same surface, so the z buffer and caches need no rebuilding; only the
    // state, the cvar and the menu's choice follow the new flag.
    if (SDL_WM_ToggleFullScreen(screen) > 0) {
        const bool full = (screen->flags & SDL_FULLSCREEN) != 0;
        Cvar_SetValue("vid_config_fscr", full ? 1.0f : 0.0f);
        modestate = full ? 2 : 0;
        vid_menu_fs = modestate ? 1 : 0;
        if (menu_disabled_mouse) {
            if (full)
                IN_ActivateMouse();
            else
                IN_DeactivateMouse();
        }
        return;
    }
    fs_toggle_works = 0;
    CON_Printf(0, "SDL_WM_ToggleFullScreen failed\n");
}

// A negative x counts from the surface's right edge. Rows and columns outside
// the surface are left out.
static int direct_x(int x)
{
    // On a 320-wide surface -25 becomes 320 - 25 - 1 = 294. Drawing and pushing both convert
    // through here, so they agree on the place.
    return x < 0 ? screen->w + x - 1 : x;
}

void D_BeginDirectRect(int x, int y, const uint8_t* pbitmap, int width, int height)
{
    if (!screen || !pbitmap)
        return;
    x = direct_x(x);
    auto* pixels = static_cast<uint8_t*>(screen->pixels);
    for (int row = 0; row < height; row++) {
        // Clipping skips pixels without shifting the source: the bitmap is still indexed by its
        // full width, so the visible part stays in position.
        const int sy = y + row;
        if (sy < 0 || sy >= screen->h)
            continue;
        for (int col = 0; col < width; col++) {
            const int sx = x + col;
            if (sx >= 0 && sx < screen->w)
                pixels[sy * screen->pitch + sx] = pbitmap[row * width + col];
        }
    }
}

void D_EndDirectRect(int x, int y, int width, int height)
{
    if (!screen)
        return;
    // Takes the same unconverted x as D_BeginDirectRect, which writes the pixels but does not push
    // them.
    push_clipped(direct_x(x), y, width, height);
}
