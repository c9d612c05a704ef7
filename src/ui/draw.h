// 2D drawing: start-up and the loading-disc indicator the file loaders drive.
#pragma once

#include "core/zone.h"

// The intermission picture's cache handle; the video layer frees it at a mode set.
extern cacheuser_t intermissionScreen;

void Draw_Init();
void Draw_BeginDisc();
void Draw_EndDisc();
// The crosshair over the 3D view.
void Draw_Crosshair();
