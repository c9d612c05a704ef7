#include "sound/sound.h"

// Only the null output driver exists and its start fails, so the sound
// system stays off and every call returns at once.
void S_Init() {}
void S_Shutdown() {}
void S_Update(const float*, const float*, const float*, const float*) {}
void S_LocalSound(const char*) {}
void S_StopAllSounds(int) {}
