// The menus: the state other subsystems read or set, and their entry points.
#pragma once

struct pic_t;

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

// Drawing helpers on the virtual 320 x 200 page: x is moved by the
// horizontal centring offset, and by the helpers ending in 2 y also by the
// vertical one. M_Print draws in the menu colour (character + 256).
void M_Print(int cx, int cy, const char* str);
void M_PrintWhite(int cx, int cy, const char* str);
void M_Print2(int cx, int cy, const char* str);
void M_DrawTextBox(int x, int y, int width, int lines);
// anchored 0: every piece also moved by the vertical centring offset.
void M_DrawTextBox2(int x, int y, int width, int lines, int anchored);

// ---- helpers of the menu framework used by the video page and the status bar ----
void M_Menu_Options_f();
void M_DrawCharacter(int cx, int line, int num);
void M_DrawPic(int x, int y, const pic_t* pic);
void M_DrawTransPic(int x, int y, const pic_t* pic);
// The page title sliding in from the top (name must live for the whole run).
void ScrollTitle(const char* name);
