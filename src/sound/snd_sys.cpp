#include "core/print.h"
#include "sound/snd_local.h"

// Only the null driver is compiled in; the others keep their numbers.
const snd_driver_t snd_drivers[NUM_SND_DRIVERS] = {
    {"NULL", 1}, {"OSS", 0}, {"SDL", 0}, {"ALSA", 0}, {"SUN", 0}, {"WIN", 0},
};
int snd_system = -1;

int (*SNDDMA_Init)() = S_NULL_Init;
int (*SNDDMA_GetDMAPos)() = S_NULL_GetDMAPos;
void (*SNDDMA_Submit)() = S_NULL_Submit;
void (*SNDDMA_Shutdown)() = S_NULL_Shutdown;

int S_NULL_Init()
{
    CON_Printf(0, "SOUND: no drivers available\n");
    return 0;
}

int S_NULL_GetDMAPos()
{
    return 0;
}

void S_NULL_Submit() {}
void S_NULL_Shutdown() {}

// The null driver is the only choice, whatever the command line holds.
void S_InitDrivers()
{
    if (snd_system < 0)
        snd_system = 0;
    SNDDMA_Init = S_NULL_Init;
    SNDDMA_GetDMAPos = S_NULL_GetDMAPos;
    SNDDMA_Submit = S_NULL_Submit;
    SNDDMA_Shutdown = S_NULL_Shutdown;
}
