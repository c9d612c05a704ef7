#include "ui/screen.h"

#include "client/client.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "sound/sound.h"
#include "ui/console.h"

int scr_disabled_for_loading;
float scr_disabled_time;
int scr_skipupdate;
int scr_drawloading;
int scr_fullupdate;
int scr_topupdate;
int scr_initialized;
float scr_centertime_off;
const char* plaquemessage = "";
int loading_stage;
int total_loading_size;
int current_loading_size;
cvar_t scr_fov = {"fov", const_cast<char*>("90"), 0, 0, 0, nullptr};
int sb_lines;
vrect_t scr_vrect;

cvar_t scr_viewsize = {"viewsize", const_cast<char*>("110"), CVAR_ARCHIVE, 0, 0, nullptr};

// Forgets when the newest console rows were printed, so no notify line shows.
static void clear_notify()
{
    for (float& t : con_times)
        t = 0;
}

// The rest of the screen's variables and commands come with the composition.
void SCR_Init()
{
    Cvar_RegisterVariable(&scr_fov);
    Cvar_RegisterVariable(&scr_viewsize);
    scr_initialized = 1;
}

// Nothing is composed yet: the frame stays as the video layer opened it.
void SCR_UpdateScreen()
{
    if (scr_skipupdate || scr_disabled_for_loading)
        return;
}

// The plaque's picture is drawn by the composition, which does not draw yet.
void SCR_DrawLoading() {}

void SCR_BeginLoadingPlaque()
{
    S_StopAllSounds(1);
    if (cls.state != CONN_CONNECTED || cls.signon != 4)
        return;
    clear_notify();
    scr_centertime_off = 0;
    scr_drawloading = 1;
    scr_fullupdate = 0;
    SCR_UpdateScreen();
    scr_disabled_for_loading = 1;
    scr_drawloading = 0;
    scr_disabled_time = static_cast<float>(realtime);
}

// Nothing is composed yet, so a centre print has nowhere to show.
void SCR_CenterPrint(const char*) {}

void SCR_EndLoadingPlaque()
{
    scr_topupdate = 0;
    scr_disabled_for_loading = 0;
    scr_fullupdate = 0;
    clear_notify();
}
