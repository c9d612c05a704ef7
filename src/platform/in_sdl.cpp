#include "platform/in_sdl.h"

#include <SDL.h>

#include "core/sys_unix.h"
#include "platform/gp2x.h"

static uint32_t old_buttons;

// The button-to-command mapping comes with the input layer proper; the pad
// is read every frame and the window's events are drained.
void IN_Init()
{
    old_buttons = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(SDL_DISABLE);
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
