// Key numbers, names and bindings, and the receiver of key events.
#pragma once

#include <cstdio>

enum keydest_t : int {
    KD_GAME = 0,
    KD_CONSOLE = 1,
    KD_CHAT = 2,
    KD_MENU = 3,
};

extern int key_dest;

constexpr int MAXCMDLINE = 256;
extern char key_lines[32][MAXCMDLINE];
extern int edit_line;
extern int history_line;
extern int key_linepos;
extern int key_insert;
extern char* keybindings[256];

void Key_Init();
// A key going down or up; the receivers of key events come with the key code.
void Key_Event(int key, int down);
// Forgets which keys are held.
void Key_ClearStates();
void Key_SetBinding(int keynum, const char* binding);
// The key's name: the character itself for 33..126, else its table name.
const char* Key_KeynumToString(int keynum);
// Key number of a name, or -1.
int Key_StringToKeynum(const char* str);
// One "bind" line per bound key, in key order.
void Key_WriteBindings(FILE* f);
