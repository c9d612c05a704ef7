// The console text: a ring of con_totallines rows of con_linewidth 16-bit
// cells (character in the low byte, 256 added for the alternate colour).
// CON_Printf writes it through its console hook; the console display reads it.
#pragma once

constexpr int CON_TEXTSIZE = 16384;  // cells in con_text
constexpr int NUM_CON_TIMES = 4;

extern short* con_text;      // CON_TEXTSIZE cells; NULL until the console starts
extern int con_linewidth;    // 38 until the display sets its geometry
extern int con_totallines;   // CON_TEXTSIZE / con_linewidth
extern int con_current;      // row receiving text, counted without wrapping
extern int con_x;            // column of the next character
extern float con_times[NUM_CON_TIMES];  // realtime at which each of the last rows began
extern int con_backscroll;   // rows the view is scrolled back; printing sets 0
extern int con_initialized;
extern int con_forcedup;     // the console fills the screen because no level runs
extern int con_vislines;     // pixel rows of the console in its last drawing
extern int con_notifylines;  // pixel rows of notify and chat lines since the band was cleared
// Blink rate of the cursor: it shows while (int)(4 x realtime) is odd.
constexpr float con_cursorspeed = 4;

struct cvar_t;
extern cvar_t con_notifytime;  // seconds a printed line stays as a notify line

// Points CON_Printf's console hooks at the ring writer and the refresh while
// loading (Con_Init does; tests that set up a ring by hand call it).
void Con_SetPrintHooks();

// Takes the text ring from the hunk, blank, sized for the screen (the
// 38-column fallback before the video mode is set), enters "con_notifytime"
// and its commands, and lets prints in.
void Con_Init();
// Fits the ring to the screen width, keeping the newest rows.
void Con_CheckResize();
// The console lowered `lines` pixel rows, with the edit line when drawinput is set.
void Con_DrawConsole(int lines, int drawinput);
// The last printed lines at the top of the game screen, and the chat line.
void Con_DrawNotify();
void Con_ClearNotify();
void Con_ToggleConsole_f();
// A message that waits for a key press and release (nothing calls it).
void Con_NotifyBox(const char* text);
