#include "ui/draw.h"

#include "core/seismfs.h"
#include "ui/screen.h"

// The disc frame the indicator shows next (18 frames).
static int disc_frame;
cacheuser_t intermissionScreen;

void Draw_Init()
{
    fs_hooks.begindisc = Draw_BeginDisc;
    fs_hooks.enddisc = Draw_EndDisc;
}

void Draw_BeginDisc()
{
    if (loading_stage)
        return;
    disc_frame = (disc_frame + 1) % 18;
    scr_topupdate = 0;
}

void Draw_EndDisc() {}

// Drawn once the screen has a view rectangle to centre it in.
void Draw_Crosshair() {}
