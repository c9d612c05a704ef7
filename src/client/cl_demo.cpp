#include <cstdio>

#include "client/client.h"

// Recording and playback come with the demo code; stopping a playback is
// what the disconnect path needs.
void CL_StopPlayback()
{
    if (!cls.demo_playback)
        return;
    if (cls.demo_file) {
        fclose(cls.demo_file);
        cls.demo_file = nullptr;
    }
    cls.state = CONN_DISCONNECTED;
    cls.demo_playback = 0;
}
