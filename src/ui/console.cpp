#include "ui/console.h"

#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/sys.h"
#include "core/zone.h"
#include "sound/sound.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screen.h"

short* con_text;
int con_linewidth = 38;
int con_totallines = CON_TEXTSIZE / 38;
int con_current = CON_TEXTSIZE / 38 - 1;
int con_x;
float con_times[NUM_CON_TIMES];
int con_backscroll;
int con_initialized;
int con_forcedup;
int con_vislines;
int con_notifylines;

cvar_t con_notifytime = {"con_notifytime", const_cast<char*>("3"), 0, 0, 0, nullptr};

// False when printing must not reach the console: a dedicated server (the
// client's connection state is 0).
static bool Con_ClientPresent()
{
    return !isDedicated;
}

// The talk sound of a line that begins with byte 1.
static void Con_TalkSound()
{
    S_LocalSound("misc/comm.wav");
}

// Redraws the screen so that messages printed while a level loads are seen:
// only while the client is not fully in a level, screen updates are not
// suspended for loading and no refresh caused by printing is running.
static void Con_RefreshWhileLoading()
{
    static bool inupdate;
    if (cls.signon == 4 || scr_disabled_for_loading || inupdate)
        return;
    inupdate = true;
    SCR_UpdateScreen();
    inupdate = false;
}
static bool con_cr;  // the last character put into the console was '\r'

static int RingRow(int row)
{
    int r = row % con_totallines;
    return r < 0 ? r + con_totallines : r;
}

static void Con_Linefeed()
{
    con_current++;
    short* row = con_text + RingRow(con_current) * con_linewidth;
    for (int i = 0; i < con_linewidth; i++)
        row[i] = ' ';
}

// Puts text into the console ring, word-wrapped.
static void Con_Print(const char* txt)
{
    int mask = 0;
    if (txt[0] == 1 || txt[0] == 2) {
        if (txt[0] == 1)
            Con_TalkSound();
        mask = 256;
        txt++;
    }

    while (unsigned char c = static_cast<unsigned char>(*txt)) {
        int l = 0;
        while (l < con_linewidth && static_cast<unsigned char>(txt[l]) > ' ')
            l++;
        if (l < con_linewidth && con_x + l > con_linewidth)
            con_x = 0;
        txt++;

        if (con_cr) {
            con_current--;
            con_cr = false;
        }
        if (!con_x) {
            Con_Linefeed();
            if (con_current >= 0)
                con_times[con_current % NUM_CON_TIMES] = static_cast<float>(realtime);
        }

        switch (c) {
        case '\n':
            con_x = 0;
            break;
        case '\r':
            con_x = 0;
            con_cr = true;
            break;
        default:
            con_text[RingRow(con_current) * con_linewidth + con_x] = static_cast<short>(c | mask);
            if (++con_x >= con_linewidth)
                con_x = 0;
            break;
        }
    }
}

// The console side of CON_Printf: false when the text must not reach the console.
static bool Con_TakePrint(const char* text)
{
    if (!con_initialized || !con_text || !Con_ClientPresent())
        return false;
    con_backscroll = 0;
    Con_Print(text);
    return true;
}

static int Con_LineWidth()
{
    return con_linewidth;
}

void Con_SetPrintHooks()
{
    print_hooks.linewidth = Con_LineWidth;
    print_hooks.console = Con_TakePrint;
    print_hooks.refresh = Con_RefreshWhileLoading;
}

// Blanks every cell; the rows stay where they are.
static void Con_Clear_f()
{
    for (int i = 0; i < CON_TEXTSIZE; i++)
        con_text[i] = ' ';
}

void Con_ClearNotify()
{
    for (float& t : con_times)
        t = 0;
}

void Con_CheckResize()
{
    const int width = static_cast<int>(vid.width / 8) - 2;
    if (width == con_linewidth)
        return;
    if (width < 1) {
        con_linewidth = 38;
        con_totallines = CON_TEXTSIZE / con_linewidth;
        Con_Clear_f();
    } else {
        // The newest rows move to the end of the new ring, each cut to the
        // narrower of the two widths.
        static short kept[CON_TEXTSIZE];
        const int oldwidth = con_linewidth;
        const int oldtotal = con_totallines;
        con_linewidth = width;
        con_totallines = CON_TEXTSIZE / width;
        memcpy(kept, con_text, sizeof(kept));
        Con_Clear_f();
        if (oldwidth > 0 && oldtotal > 0) {
            const int rows = oldtotal < con_totallines ? oldtotal : con_totallines;
            const int chars = oldwidth < width ? oldwidth : width;
            for (int i = 0; i < rows; i++) {
                const int from = ((con_current - i) % oldtotal + oldtotal) % oldtotal;
                for (int j = 0; j < chars; j++)
                    con_text[(con_totallines - 1 - i) * width + j] = kept[from * oldwidth + j];
            }
        }
        Con_ClearNotify();
    }
    con_backscroll = 0;
    con_current = con_totallines - 1;
}

// One ring row at x = 8, 16, ... on pixel row y.
static void Con_DrawRow(int row, int y)
{
    const short* text = con_text + RingRow(row) * con_linewidth;
    for (int x = 0; x < con_linewidth; x++)
        Draw_Character((x + 1) * 8, y, text[x]);
}

static bool Con_CursorOn()
{
    return static_cast<int>(con_cursorspeed * realtime) & 1;
}

// The edit line with its cursor; scrolled so that the cursor stays in view.
static void Con_DrawInput()
{
    char text[MAXCMDLINE];
    memset(text, ' ', sizeof(text));
    const char* line = key_lines[edit_line];
    for (int i = 0; i < MAXCMDLINE && line[i]; i++)
        text[i] = line[i];
    if (Con_CursorOn() && key_linepos >= 0 && key_linepos < MAXCMDLINE)
        text[key_linepos] = key_insert ? 11 : '_';
    const int start = key_linepos >= con_linewidth ? key_linepos - con_linewidth + 1 : 0;
    // The line holds 256 characters; a wider console shows blanks past them.
    for (int i = 0; i < con_linewidth; i++) {
        const int c = start + i;
        Draw_Character((i + 1) * 8, con_vislines - 16, c < MAXCMDLINE ? static_cast<unsigned char>(text[c]) : ' ');
    }
}

void Con_DrawConsole(int lines, int drawinput)
{
    if (lines < 1)
        return;
    Draw_ConsoleBackground(lines);
    const int rows = (lines - 16) >> 3;
    int y = lines - 16 - 8 * rows;
    for (int i = con_current - rows + 1; i <= con_current; i++, y += 8) {
        int row = i - con_backscroll;
        if (row < 0)
            row = 0;
        Con_DrawRow(row, y);
    }
    con_vislines = lines;
    if (drawinput && (key_dest == KD_CONSOLE || con_forcedup))
        Con_DrawInput();
}

void Con_DrawNotify()
{
    int y = 0;
    for (int i = con_current - NUM_CON_TIMES + 1; i <= con_current; i++) {
        if (i < 0)
            continue;
        const float t = con_times[i % NUM_CON_TIMES];
        if (t == 0 || realtime - t > con_notifytime.value)
            continue;
        scr_copytop = 1;
        clearnotify = 0;
        Con_DrawRow(i, y);
        y += 8;
    }
    if (key_dest == KD_CHAT) {
        scr_copytop = 1;
        clearnotify = 0;
        Draw_String(8, y, "say:");
        int x = 0;
        for (; chat_buffer[x]; x++)
            Draw_Character((x + 5) * 8, y, static_cast<unsigned char>(chat_buffer[x]));
        Draw_Character((x + 5) * 8, y, 10 + Con_CursorOn());
        y += 8;
    }
    if (con_notifylines < y)
        con_notifylines = y;
}

void Con_ToggleConsole_f()
{
    menu_disabled_mouse = 0;
    IN_ActivateMouse();
    if (key_dest == KD_CONSOLE) {
        if (cls.state == CONN_CONNECTED) {
            key_lines[edit_line][0] = ']';
            key_lines[edit_line][1] = 0;
            key_linepos = 1;
            key_dest = KD_GAME;
        } else {
            M_Menu_Main_f();
        }
    } else {
        key_dest = KD_CONSOLE;
    }
    SCR_EndLoadingPlaque();
    Con_ClearNotify();
}

static void Con_MessageMode_f()
{
    key_dest = KD_CHAT;
    team_message = 0;
}

static void Con_MessageMode2_f()
{
    key_dest = KD_CHAT;
    team_message = 1;
}

// Waits for a key press and its release while the message shows. The host
// clock keeps running: the box only advances it by the time it waited.
void Con_NotifyBox(const char* text)
{
    static constexpr char rule[] = "\35\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36"
                                   "\36\36\36\36\36\36\36\36\36\36\37\n";
    static_assert(sizeof(rule) == 1 + 35 + 1 + 1 + 1);
    CON_Printf(0, "\n\n%s", rule);
    CON_Printf(0, "%s", text);
    CON_Printf(0, "Press a key.\n");
    CON_Printf(0, "%s", rule);

    key_count = -2;
    key_dest = KD_CONSOLE;
    while (key_count < 0) {
        const double t1 = Sys_DoubleTime();
        SCR_UpdateScreen();
        IN_SendKeyEvents();
        realtime += Sys_DoubleTime() - t1;
    }
    CON_Printf(0, "\n");
    key_dest = KD_GAME;
}

void Con_Init()
{
    con_text = static_cast<short*>(Hunk_AllocName(CON_TEXTSIZE * static_cast<int>(sizeof(short)), "context"));
    Con_Clear_f();
    // Before the video mode is set the width is 0 and the 38-column fallback
    // holds until the first frame sizes the console.
    con_linewidth = -1;
    Con_CheckResize();
    con_x = 0;
    Con_ClearNotify();

    Con_SetPrintHooks();
    CON_Printf(0, "Console initialized.\n");

    Cvar_RegisterVariable(&con_notifytime);
    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    con_initialized = 1;
}
