// The menus: the state other subsystems read or set, and their entry points.
#pragma once

#include <cstdint>

struct pic_t;

// The page shown (m_state) and the page a failed connection returns to.
enum m_state_t : int {
    m_none = 0,
    m_main = 1,
    m_singleplayer = 2,
    m_load = 3,
    m_save = 4,
    m_multiplayer = 5,
    m_setup = 6,
    m_net = 7,
    m_options = 8,
    m_video = 9,  // drawn and driven by the video layer's hooks
    m_keys = 10,
    m_help = 11,
    m_quit = 12,
    m_lanconfig = 13,
    m_gameoptions = 14,
    m_search = 15,
    m_slist = 16,
    m_class = 17,
    m_difficulty = 18,
    m_mload = 19,
    m_msave = 20,
};

extern int m_state;
extern int m_return_state;
extern int m_return_onerror;
extern char m_return_reason[32];
// Set while the menus gave the mouse back; the console toggle clears it.
extern int menu_disabled_mouse;
// The next M_Draw plays the page-entered sound.
extern int m_entersound;
// Advance after big-font glyph [left * 27 + right].
extern uint8_t BigCharWidth[27 * 27];

void M_Init();
void M_ToggleMenu_f();
void M_Menu_Main_f();
void M_Menu_Options_f();
void M_Menu_Quit_f();
// "quit" from the game or a menu asks first: 1 when the quit page opened.
int M_QuitAsks();
void M_Keydown(int key);
void M_Draw();

// Drawing helpers on the virtual 320 x 200 page: x is moved by the
// horizontal centring offset, and by the helpers ending in 2 y also by the
// vertical one. M_Print draws in the menu colour (character + 256).
void M_DrawCharacter(int cx, int line, int num);
void M_Print(int cx, int cy, const char* str);
void M_PrintWhite(int cx, int cy, const char* str);
void M_Print2(int cx, int cy, const char* str);
void M_DrawPic(int x, int y, const pic_t* pic);
void M_DrawTransPic(int x, int y, const pic_t* pic);
// Capital letters and '/' in the big font; a blank advances 32 pixels.
void M_DrawBigString(int x, int y, const char* str);
// The page title sliding in from the top (name must live for the whole run),
// and the side plaque.
void ScrollTitle(const char* name);
void M_DrawTextBox(int x, int y, int width, int lines);
// anchored 0: every piece also moved by the vertical centring offset.
void M_DrawTextBox2(int x, int y, int width, int lines, int anchored);
void M_DrawCheckbox(int x, int y, int on);
// The first two keys bound exactly to command, -1 for each one missing.
void M_FindKeysForCommand(const char* command, int* twokeys);
