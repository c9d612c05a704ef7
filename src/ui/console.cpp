#include "ui/console.h"

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/zone.h"
#include "sound/sound.h"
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

void Con_Init()
{
    con_text = static_cast<short*>(Hunk_AllocName(CON_TEXTSIZE * static_cast<int>(sizeof(short)), "context"));
    Con_Clear_f();
    // No video yet: the fallback width holds until the first frame sizes it.
    con_linewidth = 38;
    con_totallines = CON_TEXTSIZE / con_linewidth;
    con_current = con_totallines - 1;
    con_x = 0;
    con_backscroll = 0;
    for (float& t : con_times)
        t = 0;

    Con_SetPrintHooks();
    CON_Printf(0, "Console initialized.\n");

    Cvar_RegisterVariable(&con_notifytime);
    Cmd_AddCommand("clear", Con_Clear_f);
    con_initialized = 1;
}
