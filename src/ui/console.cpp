#include "ui/console.h"

#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/zone.h"

short* con_text;
int con_linewidth = 38;
int con_totallines = CON_TEXTSIZE / 38;
int con_current = CON_TEXTSIZE / 38 - 1;
int con_x;
float con_times[NUM_CON_TIMES];
int con_backscroll;
int con_initialized;

cvar_t con_notifytime = {"con_notifytime", const_cast<char*>("3"), 0, 0, 0, nullptr};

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

    CON_Printf(0, "Console initialized.\n");

    Cvar_RegisterVariable(&con_notifytime);
    Cmd_AddCommand("clear", Con_Clear_f);
    con_initialized = 1;
}
