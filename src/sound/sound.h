// What the rest of the engine calls in sound effects, CD audio and music.
#pragma once

void S_Init();
void S_Shutdown();
void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_LocalSound(const char* name);
void S_StopAllSounds(int clear);

int CDAudio_Init();
void CDAudio_Update();
void CDAudio_Shutdown();
void CDAudio_Stop();

void MIDI_Init();
void MIDI_Update();
void MIDI_Cleanup();
void MIDI_Stop();
