#include "ui/console.h"

short* con_text;
int con_linewidth = 38;
int con_totallines = CON_TEXTSIZE / 38;
int con_current = CON_TEXTSIZE / 38 - 1;
int con_x;
float con_times[NUM_CON_TIMES];
int con_backscroll;
int con_initialized;
