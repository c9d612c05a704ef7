#include "ui/draw.h"

#include "ui/screen.h"

// The disc frame the indicator shows next (18 frames).
static int disc_frame;

void Draw_Init() {}

void Draw_BeginDisc()
{
    if (loading_stage)
        return;
    disc_frame = (disc_frame + 1) % 18;
    scr_topupdate = 0;
}

void Draw_EndDisc() {}
