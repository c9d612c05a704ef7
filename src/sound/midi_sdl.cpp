#include "core/common.h"
#include "core/print.h"
#include "sound/sound.h"

// Music is not played yet: the start-up keeps its messages and its
// command-line rule, and the music stays off.
void MIDI_Init()
{
    CON_Printf(0, "%s: ", "MIDI_Init");
    if (safemode || COM_CheckParm("-nomidi") || COM_CheckParm("-nosound") || COM_CheckParm("-s")) {
        CON_Printf(0, "disabled by commandline\n");
        return;
    }
    CON_Printf(0, "music not available\n");
}

void MIDI_Update() {}
void MIDI_Cleanup() {}
void MIDI_Stop() {}
