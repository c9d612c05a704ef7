#pragma once

// Class names by 0-based class (the status bar's and the menus' one table).
extern const char* const ClassNames[5];

// The inventory row is open.
extern int inv_flg;

void Sbar_Init();
// Forgets the inventory display: nothing selected, the row closed.
void SB_InvReset();
// The status bar under the view; redrawn in full after Sbar_Changed.
void Sbar_Draw();
void Sbar_Changed();
void SB_ViewSizeChanged();
void Sbar_DeathmatchOverlay();
// The inventory counts changed.
void SB_InvChanged();
