// The surface cache: its size for a screen and the area the video layer hands
// over. Building and evicting lit surfaces comes with the surface drawers.
#include <cstdlib>

#include "core/common.h"
#include "core/print.h"
#include "render/r_local.h"

uint8_t* sc_base;
uint8_t* sc_rover;
int sc_size;
uint8_t* d_initial_rover;
int d_roverwrapped;

int D_SurfaceCacheForRes(int width, int height)
{
    const int i = COM_CheckParm("-surfcachesize");
    int64_t size;
    if (i && i + 1 < COM_Argc()) {
        size = static_cast<int64_t>(std::atoi(COM_Argv(i + 1))) * 1024;
    } else {
        const int64_t pixels = static_cast<int64_t>(width) * height;
        size = pixels <= 64000 ? 0xC0000 : pixels * 3 + 0x91200;
    }
    // A negative or oversized option must not wrap into a bogus allocation.
    return size < 0 ? 0 : size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

void D_InitCaches(void* buffer, int size)
{
    CON_Printf(0, "%ik surface cache\n", size / 1024);
    sc_size = size - 4;
    sc_base = sc_rover = static_cast<uint8_t*>(buffer);
    for (int k = 0; k < 4 && sc_size >= 0; k++)
        sc_base[sc_size + k] = static_cast<uint8_t>(k);
}

// No lit surface is cached yet: a flush only puts the rover back.
void D_FlushCaches()
{
    sc_rover = sc_base;
}

void D_ResetCacheRover()
{
    d_initial_rover = sc_rover;
    d_roverwrapped = 0;
}
