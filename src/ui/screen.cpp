#include "ui/screen.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcat.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/zone.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "progs/pr_strng.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/sbar.h"

#define SCR_CVAR(n, name, def, fl) cvar_t n = {name, const_cast<char*>(def), fl, 0, 0, nullptr}
SCR_CVAR(scr_fov, "fov", "90", 0);
SCR_CVAR(scr_viewsize, "viewsize", "110", CVAR_ARCHIVE);
SCR_CVAR(scr_conspeed, "scr_conspeed", "300", 0);
SCR_CVAR(scr_showram, "showram", "1", 0);
SCR_CVAR(scr_showturtle, "showturtle", "0", 0);
SCR_CVAR(scr_showpause, "showpause", "1", 0);
SCR_CVAR(scr_centertime, "scr_centertime", "4", 0);
#undef SCR_CVAR

vrect_t scr_vrect;
int sb_lines;
float scr_con_current;
float scr_conlines;
int scr_fullupdate;
int scr_topupdate;
int clearconsole;
int clearnotify;
int scr_copytop;
int scr_copyeverything;
int scr_needfull;
int scr_drawloading;
int scr_disabled_for_loading;
float scr_disabled_time;
int scr_drawdialog;
const char* scr_notifystring = "";
char scr_centerstring[1024];
float scr_centertime_off;
const char* plaquemessage = "";
int info_up;
int loading_stage;
int total_loading_size;
int current_loading_size;
int ls_offset;
pic_t* scr_ram;
pic_t* scr_net;
pic_t* scr_turtle;
int scr_initialized;
int scr_skipupdate;

void (*scr_renderview)() = V_RenderView;

int lines;
int StartC[SCR_MAX_LINES];
int EndC[SCR_MAX_LINES];

static int oldfov;
static int oldscreensize;
static char infomessage[1024];
// The pause picture's slide; the menus keep their own title slide.
static int newdraw;
static float LogoPercent;
static float LogoTargetPercent;

// ---- Text -------------------------------------------------------------------------

void SCR_BreakLines(const char* text, int width)
{
    int start = 0;
    int space = -1;  // the last space of this line; -1: none yet
    lines = 0;
    for (int pos = 0;; pos++) {
        const char c = text[pos];
        if (pos - start >= width || c == '@' || c == 0) {
            const bool at_space = space >= 0 && c != '@' && c != 0;
            const int end = at_space ? space : pos;
            StartC[lines] = start;
            EndC[lines] = end;
            if (++lines == SCR_MAX_LINES)
                return;
            if (c == '@')
                start = pos + 1;
            else
                start = at_space ? end + 1 : end;
            space = -1;
        }
        if (c == ' ')
            space = pos;
        if (c == 0)
            return;
    }
}

// Line i of the last break, cut to at most `limit` characters.
static void line_text(const char* text, int i, char* out, int limit = 1 << 30)
{
    int len = EndC[i] - StartC[i];
    if (len > limit)
        len = limit;
    if (len > 1023)
        len = 1023;
    if (len < 0)
        len = 0;
    memcpy(out, text + StartC[i], static_cast<size_t>(len));
    out[len] = 0;
}

// The lines of the last break centred on the virtual screen from row y.
static void draw_lines(const char* text, int y, void (*print)(int, int, const char*))
{
    char line[1024];
    for (int i = 0; i < lines; i++, y += 8) {
        line_text(text, i, line);
        print((40 - static_cast<int>(strlen(line))) * 4, y, line);
    }
}

// A text box of 30 columns centred on the virtual screen with the text in it.
static void draw_boxed(const char* text)
{
    scr_needfull = 1;
    SCR_BreakLines(text, 26);
    M_DrawTextBox2(32, (25 - lines) * 4 - 16, 30, lines + 2, 0);
    draw_lines(text, (25 - lines) * 4, M_Print2);
}

void SCR_CenterPrint(const char* text)
{
    x_strlcpy(scr_centerstring, text, sizeof(scr_centerstring));
    scr_centertime_off = scr_centertime.value;
}

// ---- Layers --------------------------------------------------------------------------

static void SCR_CalcRefdef()
{
    vid.recalc_refdef = 0;
    scr_fullupdate = 0;
    if (scr_viewsize.value < 30)
        Cvar_SetValue("viewsize", 30);
    if (scr_viewsize.value > 120)
        Cvar_SetValue("viewsize", 120);
    if (scr_fov.value < 10)
        Cvar_SetValue("fov", 10);
    if (scr_fov.value > 110)
        Cvar_SetValue("fov", 110);
    oldfov = scr_fov.integer;
    oldscreensize = scr_viewsize.integer;
    SB_ViewSizeChanged();
    Sbar_Changed();
    sb_lines = scr_viewsize.value < 110 && !cl.intermission ? 46 : 0;
    vrect_t whole{0, 0, static_cast<int>(vid.width), static_cast<int>(vid.height), nullptr};
    R_SetVrect(&whole, &scr_vrect, sb_lines);
    if (scr_con_current > static_cast<float>(vid.height))
        scr_con_current = static_cast<float>(vid.height);
    R_ViewChanged(&whole, sb_lines, vid.aspect);
}

static void SCR_SetUpToDrawConsole()
{
    con_forcedup = !(cl.worldmodel && cls.signon == 4);
    if (con_forcedup) {
        scr_conlines = scr_con_current = static_cast<float>(vid.height);
    } else {
        scr_conlines = key_dest == KD_CONSOLE ? static_cast<float>(vid.height / 2) : 0;
    }
    const float step = scr_conspeed.value * static_cast<float>(host_frametime);
    if (scr_conlines < scr_con_current) {
        scr_con_current -= step;
        if (scr_con_current < scr_conlines)
            scr_con_current = scr_conlines;
    } else if (scr_conlines > scr_con_current) {
        scr_con_current += step;
        if (scr_con_current > scr_conlines)
            scr_con_current = scr_conlines;
    }

    if (clearconsole++ < vid.numpages) {
        scr_copytop = 1;
        const int top = static_cast<int>(scr_con_current);
        Draw_TileClear(0, top, static_cast<int>(vid.width), static_cast<int>(vid.height) - top);
        Sbar_Changed();
    } else if (clearnotify++ < vid.numpages) {
        scr_copytop = 1;
        Draw_TileClear(0, 0, static_cast<int>(vid.width), con_notifylines);
    } else {
        con_notifylines = 0;
    }
}

static void SCR_DrawConsoleLayer()
{
    if (scr_con_current != 0) {
        scr_copyeverything = 1;
        Con_DrawConsole(static_cast<int>(scr_con_current), 1);
        clearconsole = 0;
    } else if (key_dest == KD_GAME || key_dest == KD_CHAT) {
        Con_DrawNotify();
    }
}

static void SCR_DrawTurtle()
{
    static int count;
    if (!scr_showturtle.value)
        return;
    if (host_frametime < 0.05) {
        count = 0;
        return;
    }
    if (++count > 2)
        Draw_Pic(scr_vrect.x, scr_vrect.y, scr_turtle);
}

static void SCR_DrawPause()
{
    if (!scr_showpause.value)
        return;
    if (!cl.paused) {
        newdraw = 0;
        return;
    }
    if (!newdraw) {
        newdraw = 1;
        LogoTargetPercent = 1;
        LogoPercent = 0;
    }
    const pic_t* pic = Draw_CachePic("gfx/menu/paused.lmp");
    if (LogoPercent < LogoTargetPercent) {
        float grow = (LogoTargetPercent - LogoPercent) * static_cast<float>(host_frametime) * 2;
        if (grow < 0.004f)
            grow = 0.004f;
        LogoPercent += grow;
        if (LogoPercent > LogoTargetPercent)
            LogoPercent = LogoTargetPercent;
    }
    Draw_TransPicCropped((static_cast<int>(vid.width) - pic->width) / 2,
                         static_cast<int>(static_cast<float>(pic->height) * LogoPercent - static_cast<float>(pic->height)),
                         pic);
}

static void SCR_DrawCenterString()
{
    scr_copytop = 1;
    scr_centertime_off -= static_cast<float>(host_frametime);
    if (!((scr_centertime_off > 0 || cl.intermission) && key_dest == KD_GAME))
        return;
    if (!intro_playing) {
        SCR_BreakLines(scr_centerstring, 38);
        draw_lines(scr_centerstring, (25 - lines) * 4, M_Print2);
    } else if (scr_centerstring[0]) {
        scr_needfull = 1;
        SCR_BreakLines(scr_centerstring, 26);
        const int b = (static_cast<int>(vid.height / 8) - lines) * 8;
        M_DrawTextBox2(32, b - 32, 30, lines + 2, 1);
        draw_lines(scr_centerstring, b - 16, M_Print);
    }
}

// The entry of a game text table, or "" beyond its end.
static const char* table_entry(const char* text, const int* index, int count, int i)
{
    return text && index && i >= 0 && i < count ? text + index[i] : "";
}

static void Info_Plaque_Draw()
{
    x_strlcpy(infomessage, "Objectives:", sizeof(infomessage));
    if (pr_global_info_strings) {
        // Only entries the table holds: the bits come from the server.
        for (int i = 0; i < 64; i++) {
            const unsigned mask = static_cast<unsigned>(i < 32 ? cl.info_mask : cl.info_mask2);
            if (!(mask & (1u << (i & 31))) || i >= pr_info_string_count)
                continue;
            x_strlcat(infomessage, "@@", sizeof(infomessage));
            x_strlcat(infomessage,
                      table_entry(pr_global_info_strings, pr_info_string_index, pr_info_string_count, i),
                      sizeof(infomessage));
        }
    }
    if (scr_con_current == static_cast<float>(vid.height) || !pr_info_string_count)
        return;
    scr_needfull = 1;
    SCR_BreakLines(infomessage, 30);
    if (lines == SCR_MAX_LINES) {
        CON_Printf(CON_DEVELOPER, "Info_Plaque_Draw: line overflow error\n");
        lines = SCR_MAX_LINES - 1;
    }
    M_DrawTextBox2(15, (25 - lines) * 4 - 16, 34, lines + 2, 0);
    draw_lines(infomessage, (25 - lines) * 4, M_Print2);
}

static void SCR_DrawNotifyString()
{
    if (scr_notifystring && scr_notifystring[0])
        draw_boxed(scr_notifystring);
}

// ---- Intermission ----------------------------------------------------------------------

namespace {

enum class Ink { Menu, White };

struct ending_t {
    const char* picture;
    int text;       // entry of the string table
    int delay;      // characters of allowance before the typing starts (20 a second)
    int first_y;    // -1: (25 - lines) x 4; -2: vid.height / 2 - lines x 4
    Ink ink;
};

constexpr ending_t endings[12] = {
    {"gfx/jungle.lmp", 395, 0, -1, Ink::Menu},   {"gfx/desert.lmp", 396, 0, -1, Ink::Menu},
    {"gfx/empire.lmp", 397, 0, -1, Ink::Menu},   {"gfx/castle.lmp", 398, 0, -1, Ink::Menu},
    {"gfx/castle.lmp", 408, 0, -1, Ink::Menu},   {"gfx/end-1.lmp", 392, 50, -2, Ink::White},
    {"gfx/end-2.lmp", 393, 50, -2, Ink::White},  {"gfx/end-3.lmp", 394, 50, -2, Ink::White},
    {"gfx/castle.lmp", 391, 0, -1, Ink::White},  {"gfx/mpend.lmp", 538, 0, 33, Ink::Menu},
    {"gfx/mpmid.lmp", 545, 0, -1, Ink::Menu},    {"gfx/end-3.lmp", 561, 0, -1, Ink::Menu},
};

void print_centred_both(int x, int y, const char* text)
{
    const int ox = static_cast<int>(vid.width - 320) / 2;
    const int oy = static_cast<int>(vid.height - 200) / 2;
    for (; *text; text++, x += 8)
        Draw_Character(x + ox, y + oy, static_cast<unsigned char>(*text) + 256);
}

}  // namespace

void SB_IntermissionOverlay()
{
    const int number = cl.intermission;
    if (number < 1 || number > 12)
        Host_Error("%s: Bad episode ending number %d", "SB_IntermissionOverlay", number);
    const ending_t& e = endings[number - 1];
    const pic_t* pic = Draw_CachePicResize(e.picture, static_cast<int>(vid.width), static_cast<int>(vid.height));
    if (!pic)
        Host_Error("%s: Bad episode ending number %d", "SB_IntermissionOverlay", number);
    Draw_Pic(0, 0, pic);

    const char* text = table_entry(pr_global_strings, pr_string_index, pr_string_count, e.text);
    const double now = number == 12 ? realtime : cl.time;
    int allowed = static_cast<int>((now - cl.completed_time) * 20) - e.delay;
    if (allowed < 0)
        allowed = 0;

    SCR_BreakLines(text, 38);
    int y = e.first_y == -1 ? (25 - lines) * 4 : e.first_y == -2 ? static_cast<int>(vid.height / 2) - lines * 4 : e.first_y;
    char line[1024];
    int left = allowed;
    bool all_drawn = true;
    for (int i = 0; i < lines; i++, y += 8) {
        if (left <= 0) {
            all_drawn = false;
            break;
        }
        line_text(text, i, line, left);
        const int len = static_cast<int>(strlen(line));
        const int x = (40 - len) * 4;
        if (e.ink == Ink::White)
            M_PrintWhite(x, y, line);
        else
            print_centred_both(x, y, line);
        if (len < EndC[i] - StartC[i])
            all_drawn = false;
        left -= len;
    }
    // The last two pages of the ending follow on 15 s after their text is complete.
    if ((number == 6 || number == 7) && all_drawn && left >= 300) {
        cl.intermission = number + 1;
        cl.completed_time = static_cast<int>(cl.time);
    }
}

static void SCR_DrawIntermission()
{
    scr_fullupdate = 0;
    scr_copyeverything = 1;
    if (cl.gametype == 1) {
        Sbar_DeathmatchOverlay();
        return;
    }
    const int number = cl.intermission;
    SB_IntermissionOverlay();
    if (number < 12) {
        SCR_DrawConsoleLayer();
        M_Draw();
    }
    SCR_DrawLoading();
}

// ---- Loading plaque ----------------------------------------------------------------------

void SCR_DrawLoading()
{
    if (!scr_drawloading && !loading_stage)
        return;
    const pic_t* pic = Draw_CachePic("gfx/menu/loading.lmp");
    ls_offset = (static_cast<int>(vid.width) - pic->width) / 2;
    Draw_TransPic(ls_offset, 0, pic);
    if (!loading_stage)
        return;
    long long p = total_loading_size ? static_cast<long long>(current_loading_size) * 106 / total_loading_size : 0;
    if (p < 0)
        p = 0;
    if (p > 106)
        p = 106;
    const int upper = loading_stage == 1 ? static_cast<int>(p) : 106;
    const int lower = loading_stage == 2 ? static_cast<int>(p) : 0;
    const int x = ls_offset + 42;
    if (upper) {
        Draw_Fill(x, 87, upper, 1, 136);
        Draw_Fill(x, 88, upper, 4, 138);
        Draw_Fill(x, 92, upper, 1, 136);
    }
    if (lower) {
        Draw_Fill(x, 97, lower, 1, 168);
        Draw_Fill(x, 98, lower, 4, 170);
        Draw_Fill(x, 102, lower, 1, 168);
    }
}

void SCR_BeginLoadingPlaque()
{
    S_StopAllSounds(1);
    if (cls.state != CONN_CONNECTED || cls.signon != 4)
        return;
    Con_ClearNotify();
    scr_centertime_off = 0;
    scr_con_current = 0;
    scr_drawloading = 1;
    scr_fullupdate = 0;
    Sbar_Changed();
    SCR_UpdateScreen();
    scr_disabled_for_loading = 1;
    scr_drawloading = 0;
    scr_disabled_time = static_cast<float>(realtime);
}

void SCR_EndLoadingPlaque()
{
    scr_topupdate = 0;
    scr_disabled_for_loading = 0;
    scr_fullupdate = 0;
    Con_ClearNotify();
}

// ---- The frame -------------------------------------------------------------------------------

static void SCR_ComposeFrame()
{
    if (scr_fov.integer != oldfov || scr_viewsize.integer != oldscreensize)
        vid.recalc_refdef = 1;
    if (vid.recalc_refdef)
        SCR_CalcRefdef();

    VID_LockBuffer();
    if (scr_needfull) {
        if (plaquemessage && plaquemessage[0]) {
            scr_copytop = 1;
            scr_centertime_off -= static_cast<float>(host_frametime);
            if (!((scr_centertime_off > 0 || cl.intermission) && key_dest == KD_GAME))
                scr_fullupdate = 0;
        } else {
            scr_fullupdate = 0;
        }
    }

    const int w = static_cast<int>(vid.width);
    const int h = static_cast<int>(vid.height);
    if (scr_fullupdate++ < vid.numpages) {
        Draw_TileClear(0, 0, w, h);
        scr_copyeverything = 1;
        Sbar_Changed();
    } else if (scr_topupdate++ < vid.numpages) {
        Draw_TileClear(0, 0, w, 100);
        scr_copyeverything = 1;
        Sbar_Changed();
    }

    Con_CheckResize();
    if (!scr_drawloading)
        SCR_SetUpToDrawConsole();

    VID_UnlockBuffer();
    if (cl.intermission < 1) {
        VID_LockBuffer();
        scr_renderview();
        VID_UnlockBuffer();
    }
    VID_LockBuffer();

    if (scr_drawdialog) {
        Sbar_Draw();
        Draw_FadeScreen();
        SCR_DrawNotifyString();
        scr_copyeverything = 1;
    } else if (cl.intermission > 0) {
        SCR_DrawIntermission();
    } else if (scr_drawloading) {
        Draw_FadeScreen();
        SCR_DrawLoading();
    } else {
        if (scr_showram.value && r_cache_thrash)
            Draw_Pic(scr_vrect.x + 32, scr_vrect.y, scr_ram);
        if (realtime - cl.last_received_message >= 0.3 && !cls.demo_playback)
            Draw_Pic(scr_vrect.x + 64, scr_vrect.y, scr_net);
        SCR_DrawTurtle();
        SCR_DrawPause();
        SCR_DrawCenterString();
        Sbar_Draw();
        if (scr_con_current != static_cast<float>(vid.height) && plaquemessage && plaquemessage[0])
            draw_boxed(plaquemessage);
        SCR_DrawConsoleLayer();
        M_Draw();
        if (info_up)
            Info_Plaque_Draw();
    }

    VID_UnlockBuffer();
    V_UpdatePalette();
    vrect_t rect{0, 0, w, h, nullptr};
    if (!scr_copyeverything) {
        if (scr_copytop)
            rect.height = h - sb_lines;
        else
            rect = scr_vrect;
    }
    rect.pnext = nullptr;
    VID_Update(&rect);
}

void SCR_UpdateScreen()
{
    if (scr_skipupdate)
        return;
    scr_copytop = 0;
    scr_copyeverything = 0;
    if (scr_disabled_for_loading) {
        if (realtime - scr_disabled_time <= 60)
            return;
        scr_disabled_for_loading = 0;
        total_loading_size = 0;
        loading_stage = 0;
        CON_Printf(CON_NORMAL, "load failed.\n");
    }
    if (cls.state == CONN_DEDICATED || !scr_initialized || !con_initialized)
        return;

    // A recoverable error inside a layer (a missing intermission picture)
    // must not leave the frame buffer locked.
    const int locks = lockcount;
    try {
        SCR_ComposeFrame();
    } catch (...) {
        while (lockcount > locks)
            VID_UnlockBuffer();
        throw;
    }
}

void SCR_UpdateWholeScreen()
{
    scr_fullupdate = 0;
    SCR_UpdateScreen();
}

// ---- Modal message -----------------------------------------------------------------------------

bool SCR_ModalMessage(const char* text)
{
    if (cls.state == CONN_DEDICATED)
        return true;
    scr_notifystring = text;
    scr_drawdialog = 1;
    scr_fullupdate = 0;
    SCR_UpdateScreen();
    scr_drawdialog = 0;
    S_ClearBuffer();

    // Only a press answers: the release of the key that asked the question
    // (or any release) must not.
    key_lastpress = 0;
    auto answered = [] {
        const int k = key_lastpress;
        return keydown[k] && (k == 'y' || k == 'n' || k == K_ENTER || k == K_ESCAPE);
    };
    do {
        key_count = -1;
        IN_SendKeyEvents();
    } while (!answered());

    scr_fullupdate = 0;
    SCR_UpdateScreen();
    return key_lastpress == 'y' || key_lastpress == K_ENTER;
}

// ---- Commands ----------------------------------------------------------------------------------

void SCR_SizeUp_f()
{
    Cvar_SetValue("viewsize", static_cast<float>(scr_viewsize.integer + 10));
    vid.recalc_refdef = 1;
}

void SCR_SizeDown_f()
{
    Cvar_SetValue("viewsize", static_cast<float>(scr_viewsize.integer - 10));
    vid.recalc_refdef = 1;
}

static void WritePCXfile(const char* name, const uint8_t* data, int width, int height, int rowbytes,
                         const uint8_t* palette)
{
    VID_LockBuffer();
    uint8_t* pcx = static_cast<uint8_t*>(Hunk_TempAlloc(width * height * 2 + 1000));
    if (!pcx) {
        CON_Printf(CON_NORMAL, "%s: not enough memory\n", "WritePCXfile");
        VID_UnlockBuffer();
        return;
    }
    memset(pcx, 0, 128);
    auto put16 = [pcx](int at, int v) {
        pcx[at] = static_cast<uint8_t>(v & 255);
        pcx[at + 1] = static_cast<uint8_t>((v >> 8) & 255);
    };
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[3] = 8;
    put16(8, width - 1);
    put16(10, height - 1);
    put16(12, width);
    put16(14, height);
    pcx[65] = 1;
    put16(66, width);
    put16(68, 2);

    uint8_t* out = pcx + 128;
    for (int y = 0; y < height; y++) {
        const uint8_t* row = data + static_cast<long long>(y) * rowbytes;
        for (int x = 0; x < width; x++) {
            if ((row[x] & 0xC0) == 0xC0)
                *out++ = 0xC1;
            *out++ = row[x];
        }
    }
    *out++ = 0x0C;
    for (int i = 0; i < 768; i++)
        *out++ = palette ? palette[i] : 0;
    FS_WriteFile(name, pcx, static_cast<int>(out - pcx));
    VID_UnlockBuffer();
    CON_Printf(CON_NORMAL, "Wrote %s\n", name);
}

void SCR_ScreenShot_f()
{
    Sys_mkdir(va("%s/shots", fs_userdir));
    char name[32];
    int i = 0;
    for (; i < 100; i++) {
        snprintf(name, sizeof(name), "shots/vardo%02d.pcx", i);
        if (access(va("%s/%s", fs_userdir, name), F_OK) == -1)
            break;
    }
    if (i == 100) {
        CON_Printf(CON_NORMAL, "%s: Couldn't create a PCX file\n", "SCR_ScreenShot_f");
        return;
    }
    if (!vid.buffer)
        return;
    WritePCXfile(name, vid.buffer, static_cast<int>(vid.width), static_cast<int>(vid.height),
                 static_cast<int>(vid.rowbytes), host_basepal);
}

// ---- Start ---------------------------------------------------------------------------------------

void SCR_Init()
{
    scr_ram = Draw_PicFromWad("ram");
    scr_net = Draw_PicFromWad("net");
    scr_turtle = Draw_PicFromWad("turtle");
    if (draw_reinit)
        return;
    for (cvar_t* v : {&scr_fov, &scr_viewsize, &scr_conspeed, &scr_showram, &scr_showturtle, &scr_showpause,
                      &scr_centertime})
        Cvar_RegisterVariable(v);
    Cmd_AddCommand("screenshot", SCR_ScreenShot_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);
    scr_initialized = 1;
}
