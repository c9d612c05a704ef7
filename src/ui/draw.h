// 2D drawing: start-up and the loading-disc indicator the file loaders drive.
#pragma once

void Draw_Init();
void Draw_BeginDisc();
void Draw_EndDisc();
// The crosshair over the 3D view.
void Draw_Crosshair();
