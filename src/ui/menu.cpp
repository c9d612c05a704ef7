#include "ui/menu.h"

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
