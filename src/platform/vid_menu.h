// The video-mode page of the menus (its hooks are installed by VID_Init).
#pragma once

extern int vid_menu_firsttime;  // 1 until the page is first drawn
extern int vid_menunum;         // the chosen mode (index into the list in use)
extern int vid_menu_fs;         // the chosen fullscreen state
extern int vid_cursor;          // 0 fullscreen, 1 resolution, 3 reset, 4 apply
extern int want_fstoggle;       // the choice differs from the screen's state
extern int need_apply;          // the choice differs from what is in use

void VID_MenuDraw();
// What a draw works out before drawing: the first-time choice and whether
// anything needs applying.
void VID_MenuPrepare();
void VID_MenuKey(int key);
