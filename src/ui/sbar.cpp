#include "ui/sbar.h"

// The status bar is drawn by the screen composition; nothing to start yet.
void Sbar_Init() {}
