// Key numbers, names and bindings, and the receiver of key events: the
// console edit line, the chat line, the menu or the bound command.
#pragma once

#include <cstdio>

enum keydest_t : int {
    KD_GAME = 0,
    KD_CONSOLE = 1,
    KD_CHAT = 2,
    KD_MENU = 3,
};

// The named keys; printable characters are their lower-case ASCII codes.
enum : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_UPARROW = 128,
    K_DOWNARROW = 129,
    K_LEFTARROW = 130,
    K_RIGHTARROW = 131,
    K_ALT = 132,
    K_CTRL = 133,
    K_SHIFT = 134,
    K_F1 = 135,
    K_F12 = 146,
    K_INS = 147,
    K_DEL = 148,
    K_PGDN = 149,
    K_PGUP = 150,
    K_HOME = 151,
    K_END = 152,
    K_MOUSE1 = 200,
    K_MWHEELUP = 203,
    K_MWHEELDOWN = 204,
    K_PAUSE = 255,
};

extern int key_dest;

constexpr int MAXCMDLINE = 256;
extern char key_lines[32][MAXCMDLINE];
extern int edit_line;
extern int history_line;
extern int key_linepos;
extern int key_insert;
extern char* keybindings[256];
extern int keydown[256];
extern int key_repeats[256];
extern int shift_down;

// Chat message line (at most 31 characters) and whether it goes to the team.
extern char chat_buffer[32];
extern int chat_bufferlen;
extern int team_message;

// Events counted; a caller that only wants the next key sets it to -1, and
// while the incremented count is <= 0 an event only records key_lastpress.
extern int key_count;
extern int key_lastpress;

void Key_Init();
void Key_Event(int key, int down);
// Forgets which keys are down, without sending release commands.
void Key_ClearStates();
void Key_SetBinding(int keynum, const char* binding);
// The key's name: the character itself for 33..126, else its table name.
const char* Key_KeynumToString(int keynum);
// Key number of a name, or -1.
int Key_StringToKeynum(const char* str);
// One "bind" line per bound key, in key order.
void Key_WriteBindings(FILE* f);
