#include "core/print.h"
#include "sound/sound.h"

// This platform has no CD audio: the interface stays for its callers.
int CDAudio_Init()
{
    CON_Printf(0, "CDAudio disabled at compile time\n");
    return -1;
}

void CDAudio_Play(unsigned char, int) {}
void CDAudio_Stop() {}
void CDAudio_Pause() {}
void CDAudio_Resume() {}
void CDAudio_Update() {}
void CDAudio_Shutdown() {}
