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

struct cvar_t;
extern cvar_t con_notifytime;  // seconds a printed line stays as a notify line

// Points CON_Printf's console hooks at the ring writer and the refresh while
// loading (Con_Init does; tests that set up a ring by hand call it).
void Con_SetPrintHooks();

// Takes the text ring from the hunk, blank, at the 38-column fallback
// geometry, enters "con_notifytime" and "clear", and lets prints in.
void Con_Init();
