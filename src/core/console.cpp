#include "core/console.h"

#include <cstdarg>
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/debuglog.h"
#include "core/host.h"
#include "core/sys_unix.h"
#include "core/zone.h"
#include "sound/sound.h"
#include "ui/console.h"
#include "ui/screen.h"

// ---- Client and screen hooks -------------------------------------------------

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
// -----------------------------------------------------------------------------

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

void CON_Printf(int flags, const char* fmt, ...)
{
    // Local, so the audio thread's messages cannot disturb another caller's.
    char msg[4096];
    va_list ap;

    if ((flags & CON_DEVELOPER) && developer.value == 0) {
        if (con_debuglog & 2) {
            va_start(ap, fmt);
            x_vsnprintf(msg, sizeof(msg), fmt, ap);
            va_end(ap);
            LOG_Print(msg);
        }
        return;
    }

    va_start(ap, fmt);
    x_vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);

    Sys_PrintTerm(msg);
    if (con_debuglog)
        LOG_Print(msg);

    if ((flags & CON_TERMLOG) || !con_initialized || !con_text || !Con_ClientPresent())
        return;

    con_backscroll = 0;
    Con_Print(msg);

    if (!(flags & CON_NOREFRESH))
        Con_RefreshWhileLoading();
}

void Con_ShowList(int count, const char** names)
{
    int longest = 0;
    for (int i = 0; i < count; i++) {
        int len = static_cast<int>(std::strlen(names[i]));
        if (len > longest)
            longest = len;
    }
    int width = longest + 2;

    // A name longer than the console line gets a row of its own.
    int cols = con_linewidth / width;
    if (cols < 1)
        cols = 1;
    int rows = count / cols + 1;
    if (rows <= 4) {
        cols = count / 5 + 1;
        rows = count / cols + 1;
    }

    // The line buffer holds a row of the console, or one overlong name whole.
    int linesize = (con_linewidth > longest ? con_linewidth : longest) + 1;
    char* line = static_cast<char*>(Z_Malloc(linesize, Z_MAINZONE));
    for (int r = 0; r < rows; r++) {
        line[0] = 0;
        for (int c = 0, i = r; c < cols && i < count; c++, i += rows) {
            x_strlcat(line, names[i], static_cast<size_t>(linesize));
            if (c == cols - 1)
                continue;
            for (int pad = static_cast<int>(std::strlen(names[i])); pad < width; pad++)
                x_strlcat(line, " ", static_cast<size_t>(linesize));
        }
        if (line[0])
            CON_Printf(CON_NORMAL, "%s\n", line);
    }
    Z_Free(line);
}
