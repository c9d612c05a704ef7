// Least forms of the menu framework's helpers that the video page and the
// status bar call, until the framework defines them: weak, so its own
// definitions take their place (drop this file once they exist).
#include "platform/vid_sdl.h"
#include "ui/draw.h"
#include "ui/keys.h"
#include "ui/menu.h"

static int least_centre_x()
{
    return static_cast<int>((vid.width - 320) >> 1);
}

__attribute__((weak)) void M_Menu_Options_f()
{
    key_dest = KD_MENU;
    m_state = 8;  // the options page
}

__attribute__((weak)) void M_DrawCharacter(int cx, int line, int num)
{
    Draw_Character(cx + least_centre_x(), line, num);
}

__attribute__((weak)) void M_DrawPic(int x, int y, const pic_t* pic)
{
    Draw_Pic(x + least_centre_x(), y, pic);
}

__attribute__((weak)) void M_DrawTransPic(int x, int y, const pic_t* pic)
{
    Draw_TransPic(x + least_centre_x(), y, pic);
}

// The title slides in with the framework's page state; none exists yet.
__attribute__((weak)) void ScrollTitle(const char*) {}
