#pragma once

// The inventory row is open.
extern int inv_flg;

void Sbar_Init();
// Forgets the inventory display: nothing selected, the row closed.
void SB_InvReset();
// The status bar's values changed (it is redrawn), the inventory counts changed.
void Sbar_Changed();
void SB_InvChanged();
