#include "ui/menu.h"

#include "platform/vid_sdl.h"
#include "ui/console.h"
#include "ui/draw.h"
#include "ui/keys.h"

int m_state;
int m_return_state;
int m_return_onerror;
char m_return_reason[32];
int menu_disabled_mouse;

// The menu pages are not built yet: the main menu is an empty page that
// holds the keys until ESCAPE or the toggle leaves it, so a player is never
// stuck in it.
enum { m_none = 0, m_main = 1 };

void M_Init() {}

// No menu page can be drawn yet, so the quit confirmation cannot open.
void M_Menu_Quit_f() {}

void M_Menu_Main_f()
{
    key_dest = KD_MENU;
    m_state = m_main;
}

void M_ToggleMenu_f()
{
    if (key_dest == KD_MENU) {
        key_dest = KD_GAME;
        m_state = m_none;
        return;
    }
    // With the console down the toggle only closes it.
    if (key_dest == KD_CONSOLE) {
        Con_ToggleConsole_f();
        return;
    }
    M_Menu_Main_f();
}

void M_Keydown(int key)
{
    if (key == K_ESCAPE) {
        key_dest = KD_GAME;
        m_state = m_none;
    }
}

void M_Draw() {}

static int centre_x()
{
    return static_cast<int>((vid.width - 320) >> 1);
}

static int centre_y()
{
    return static_cast<int>((vid.height - 200) >> 1);
}

static void print_at(int x, int y, const char* str, int add)
{
    for (; *str; str++, x += 8)
        Draw_Character(x, y, static_cast<unsigned char>(*str) + add);
}

void M_Print(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy, str, 256);
}

void M_PrintWhite(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy, str, 0);
}

void M_Print2(int cx, int cy, const char* str)
{
    print_at(cx + centre_x(), cy + centre_y(), str, 256);
}

static void box_piece(int x, int y, const char* name)
{
    Draw_TransPic(x + centre_x(), y, Draw_CachePic(name));
}

// Left and right columns of three kinds of piece, two-character middle columns.
void M_DrawTextBox2(int x, int y, int width, int lines, int anchored)
{
    if (!anchored)
        y += centre_y();
    auto column = [&](int cx, const char* top, const char* mid, const char* mid2, const char* bottom) {
        box_piece(cx, y, top);
        for (int k = 1; k <= lines; k++)
            box_piece(cx, y + 8 * k, k == 1 ? mid : mid2);
        box_piece(cx, y + 8 * (lines + 1), bottom);
    };
    column(x, "gfx/box_tl.lmp", "gfx/box_ml.lmp", "gfx/box_ml.lmp", "gfx/box_bl.lmp");
    x += 8;
    for (; width > 0; width -= 2, x += 16)
        column(x, "gfx/box_tm.lmp", "gfx/box_mm.lmp", "gfx/box_mm2.lmp", "gfx/box_bm.lmp");
    column(x, "gfx/box_tr.lmp", "gfx/box_mr.lmp", "gfx/box_mr.lmp", "gfx/box_br.lmp");
}

void M_DrawTextBox(int x, int y, int width, int lines)
{
    M_DrawTextBox2(x, y, width, lines, 1);
}
