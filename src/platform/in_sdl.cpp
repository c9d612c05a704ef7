#include "platform/in_sdl.h"

#include <SDL.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "host/sys_unix.h"
#include "platform/gp2x.h"

cvar_t m_filter = {"m_filter", const_cast<char*>("0"), 0, 0, 0, nullptr};

static uint32_t old_buttons;

static void Force_CenterView_f()
{
    cl.viewangles[0] = 0;
}

// The button-to-command mapping and the mouse come with the input layer
// proper; the pad is read every frame and the window's events are drained.
// The mouse grab waits for them too: a grabbed window that nothing answers
// yet would hold the keyboard and pointer with no way out.
void IN_Init()
{
    Cvar_RegisterVariable(&m_filter);
    Cmd_AddCommand("force_centerview", Force_CenterView_f);
    old_buttons = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_ShowCursor(SDL_DISABLE);
        SDL_EnableUNICODE(1);
        SDL_EnableKeyRepeat(500, 60);
    }
    gp2x_video_cursor_show(0);
}

void IN_Shutdown()
{
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_WM_GrabInput(SDL_GRAB_OFF);
        SDL_ShowCursor(SDL_DISABLE);
    }
}

void IN_Commands() {}

void IN_SendKeyEvents()
{
    old_buttons = gp2x_joystick_read();
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // A closed window or an interrupt (SDL turns SIGINT and SIGTERM into
        // this event) ends the program the orderly way.
        if (event.type == SDL_QUIT)
            Sys_Quit();
    }
}

void IN_HideMouse()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(SDL_DISABLE);
}

void IN_ActivateMouse() {}
void IN_DeactivateMouse() {}

// The buttons reach moves through the button commands; nothing analogue yet.
void IN_Move(usercmd_t*) {}
