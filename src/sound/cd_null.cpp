#include "core/print.h"
#include "sound/sound.h"

// This platform has no CD audio.
int CDAudio_Init()
{
    CON_Printf(0, "CDAudio disabled at compile time\n");
    return -1;
}

void CDAudio_Update() {}
void CDAudio_Shutdown() {}
void CDAudio_Stop() {}
