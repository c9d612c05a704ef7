#include <cstdio>

#include "client/client.h"
#include "core/print.h"
#include "net/net.h"

// Recording and playback come with the demo code; the network side of the
// message source, and stopping, are what the connection needs.
int CL_GetMessage()
{
    if (cls.demo_playback)
        return 0;
    return NET_GetMessage(cls.connection);
}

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

void CL_Stop_f()
{
    if (!cls.demo_recording) {
        CON_Printf(0, "Not recording a demo.\n");
        return;
    }
    if (cls.demo_file) {
        fclose(cls.demo_file);
        cls.demo_file = nullptr;
    }
    cls.demo_recording = 0;
    CON_Printf(0, "Completed demo\n");
}
