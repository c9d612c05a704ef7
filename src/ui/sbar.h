#pragma once

struct pic_t;

// Class names by 0-based class (the status bar's and the menus' one table).
extern const char* const ClassNames[5];

constexpr int MAX_SCOREBOARD = 16;

// The inventory row is open, and the client time at which it closes by itself.
extern int inv_flg;
extern float InventoryHideTime;
// Rows of the bar above the bottom edge, and the height it slides toward
// (46 normal, 144 with the lower panel, -23 hidden).
extern float BarHeight, BarTargetHeight;
// The health gem's place on its chain, 0..195.
extern float ChainPosition;
extern int sb_updates;
extern int sb_ShowInfo, sb_ShowDM;
// The players with a name, most frags first (filled by the scoreboards).
extern int scoreboardlines;
extern int fragsort[MAX_SCOREBOARD];
extern pic_t* sb_nums[11];
// The arti_active bits of the last drawn frame.
extern int oldflags;
// "dm_mode": the deathmatch frag list, 0 none, 1 at the top, 2 above the bar;
// "sbtrans" and "dmtrans" the blends of the bar's and the list's text;
// "barspeed" the slide speed.
struct cvar_t;
extern cvar_t DMMode, sbtrans, dmtrans, BarSpeed;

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
// num in the big digits at (x, y) of the bar, right-aligned in `digits` places.
void Sbar_DrawNum(int x, int y, int num, int digits);
// Sends the selected item when the row is open (or when forced); without
// force the row also closes.
void Inv_Update(int force);
