// What the menu pages share among themselves.
#pragma once

#include "ui/menu.h"

// Class index: 1-based on the setup page, 0-based on the LAN config,
// difficulty and game-options pages; each opener sets it for its page.
extern int setup_class;
extern int m_save_demonum;
extern int m_recursiveDraw;
extern char old_bgmtype[20];

extern const char* const DiffNames[20];

constexpr const char* kMoveSound = "brask/menu1.wav";
constexpr const char* kEnterSound = "brask/menu2.wav";
constexpr const char* kChangeSound = "brask/menu3.wav";

// The mission pack's game directory is loaded.
bool M_MissionPack();
// cl_playerclass as a 1-based class this game has (5 or 4 when out of range).
int M_PlayerClass();
// The arrow cursor of the small-font pages and the caret of text fields.
void M_DrawArrow(int x, int y);
void M_DrawCaret(int x, int y);
// The animated dot cursor of the big-font pages, for row `row`.
void M_DrawDot(int y);

// Pages of the single-player group.
void M_Menu_SinglePlayer_f();
void M_Menu_Load_f();
void M_Menu_Save_f();
void M_Menu_Class2_f();
void M_Main_Draw();
void M_SinglePlayer_Draw();
void M_Class_Draw();
void M_Difficulty_Draw();
void M_Slots_Draw();
void M_Main_Key(int key);
void M_SinglePlayer_Key(int key);
void M_Class_Key(int key);
void M_Difficulty_Key(int key);
void M_Slots_Key(int key);
void M_ScanSaves();
void M_ScanMSaves();

// Network pages.
void M_Menu_MultiPlayer_f();
void M_Menu_Setup_f();
void M_Menu_Net_f();
void M_Menu_LanConfig_f();
void M_Menu_Search_f();
void M_MultiPlayer_Draw();
void M_Setup_Draw();
void M_Net_Draw();
void M_LanConfig_Draw();
void M_Search_Draw();
void M_ServerList_Draw();
void M_GameOptions_Draw();
void M_MultiPlayer_Key(int key);
void M_Setup_Key(int key);
void M_Net_Key(int key);
void M_LanConfig_Key(int key);
void M_ServerList_Key(int key);
void M_GameOptions_Key(int key);
void M_GameOptions_Open();

// Options, keys, help and quit.
void M_Menu_Keys_f();
void M_Menu_Video_f();
void M_Menu_Help_f();
void M_Options_Draw();
void M_Keys_Draw();
void M_Help_Draw();
void M_Quit_Draw();
void M_Options_Key(int key);
void M_Keys_Key(int key);
void M_Help_Key(int key);
void M_Quit_Key(int key);

// The title slide shared by every titled page.
extern float TitlePercent, TitleTargetPercent, LogoPercent, LogoTargetPercent;
extern const char* LastName;
extern int CanSwitch;
