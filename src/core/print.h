// The one print routine of the program, and the column lister.
#pragma once

// CON_Printf flags, combinable.
enum : int {
    CON_NORMAL = 0,
    CON_TERMLOG = 1,    // terminal and log only, not the console
    CON_DEVELOPER = 2,  // only while developer is set (else logged under "-devlog")
    CON_NOREFRESH = 4,  // no screen refresh for this message
};

// Where printing reaches the console above it, filled by Con_Init: console
// puts the text into the console and gives false when there is none to take
// it (not started, or a dedicated server); refresh redraws the screen so that
// messages printed while a level loads are seen; linewidth gives the
// console's columns. Left NULL, text goes to the terminal and the log only,
// and lists are fitted to 38 columns.
struct print_hooks_t {
    bool (*console)(const char* text);
    void (*refresh)();
    int (*linewidth)();
};
extern print_hooks_t print_hooks;

// Formats (cut at 4095 characters) and routes the text to the terminal, the
// debug log and the console. A leading byte 1 shows the line in the alternate
// colour and plays the talk sound; byte 2 gives the colour only. Works from
// the first moment: before the console exists only the terminal and the log
// receive text.
void CON_Printf(int flags, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Prints the names in columns (column-major order), fitted to the console line.
void Con_ShowList(int count, const char** names);
