// The menus: the state other subsystems read or set, and their start-up.
#pragma once

extern int m_state;
extern int m_return_state;
extern int m_return_onerror;
extern char m_return_reason[32];
// The menus released the mouse grab.
extern int menu_disabled_mouse;

void M_Init();
void M_Menu_Quit_f();
