#include "ui/menu.h"

int m_state;
int m_return_state;
int m_return_onerror;
char m_return_reason[32];
int menu_disabled_mouse;

void M_Init() {}

// No menu page can be drawn yet, so the quit confirmation cannot open.
void M_Menu_Quit_f() {}
