#include "ui/sbar.h"

#include "client/client.h"
#include "ui/screen.h"

int inv_flg;

// ---- class names (shared with the menus) ----
const char* const ClassNames[5] = {"Warden", "Templar", "Gravecaller", "Nightblade", "Fury"};
// ---- end class names ----

// The status bar is drawn by the screen composition; nothing to start yet.
void Sbar_Init() {}

// Nothing is drawn yet, so there is nothing to redraw.
void SB_InvChanged() {}

void SB_InvReset()
{
    cl.inv_selected = -1;
    cl.inv_startpos = 0;
    cl.inv_count = 0;
    inv_flg = 0;
    scr_fullupdate = 0;
}

// The status bar and its scoreboards are not built yet: nothing is drawn.
void Sbar_Draw() {}
void Sbar_Changed() {}
void SB_ViewSizeChanged() {}
void Sbar_DeathmatchOverlay() {}
