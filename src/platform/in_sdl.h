// Input: the handheld's buttons turned into commands and key events.
#pragma once

void IN_Init();
void IN_Shutdown();
void IN_Commands();
void IN_SendKeyEvents();
