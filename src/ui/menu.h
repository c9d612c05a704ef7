// The menus: the state other subsystems read or set, and their entry points.
#pragma once

extern int m_state;
extern int m_return_state;
extern int m_return_onerror;
extern char m_return_reason[32];
// Set while the menus gave the mouse back; the console toggle clears it.
extern int menu_disabled_mouse;

void M_Init();
void M_Menu_Quit_f();
void M_Menu_Main_f();
void M_ToggleMenu_f();
void M_Keydown(int key);
void M_Draw();
