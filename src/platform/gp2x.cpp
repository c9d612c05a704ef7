/*
 * Stands in for the handheld's kit on a PC: kit calls leave a letter in a log, and pad reads turn
 * held keys into button bits. A read asks the installed source first; failing that it needs SDL
 * video running, drains the event queue and maps the key state through the table. A quit event met
 * while draining stays in a flag until it is asked for.
 */
#include "platform/gp2x.h"

#include <SDL.h>
#include <cstring>

static char call_log[64];

static void note_call(char c)
{
    const size_t n = strlen(call_log);
    // One byte is kept for the terminator, so the 64-byte log holds 63 letters and drops later
    // ones.
    if (n + 1 < sizeof(call_log)) {
        call_log[n] = c;
        call_log[n + 1] = 0;
    }
}

void gp2x_init(int, int, int, int, int, int, int)
{
    note_call('i');
}

void gp2x_video_cursor_show(int)
{
    note_call('c');
}

// Arrows are the pad; the other keys sit where the handheld's buttons do
// their work in play and in the menus.
const gp2x_keybit_t gp2x_keymap[] = {
    {SDLK_UP, GP2X_UP},          {SDLK_LEFT, GP2X_LEFT},        {SDLK_DOWN, GP2X_DOWN},
    {SDLK_RIGHT, GP2X_RIGHT},    {SDLK_ESCAPE, GP2X_START},     {SDLK_TAB, GP2X_SELECT},
    {SDLK_q, GP2X_L},            {SDLK_e, GP2X_R},              {SDLK_f, GP2X_A},
    {SDLK_RETURN, GP2X_B},       {SDLK_LCTRL, GP2X_B},          {SDLK_RCTRL, GP2X_B},
    {SDLK_BACKSPACE, GP2X_X},    {SDLK_c, GP2X_X},              {SDLK_SPACE, GP2X_Y},
    {SDLK_n, GP2X_BIT22},        {SDLK_BACKQUOTE, GP2X_BIT23},
};
const int gp2x_keymap_count = static_cast<int>(sizeof(gp2x_keymap) / sizeof(gp2x_keymap[0]));

uint32_t (*gp2x_joystick_source)();
static bool quit_requested;

uint32_t gp2x_mask_from_keys(const uint8_t* keys, int count)
{
    uint32_t mask = 0;
    // Several keys may share a bit: Return and either Ctrl give GP2X_B. Key codes at or past count
    // are skipped, not read.
    for (const gp2x_keybit_t& k : gp2x_keymap)
        if (k.sdlkey < count && keys[k.sdlkey])
            mask |= k.bit;
    return mask;
}

uint32_t gp2x_joystick_read()
{
    if (gp2x_joystick_source)
        return gp2x_joystick_source();
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 0;
    // Draining keeps the window answering; the key state is read after it.
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_QUIT)
            quit_requested = true;
    int count = 0;
    const uint8_t* keys = SDL_GetKeyState(&count);
    return keys ? gp2x_mask_from_keys(keys, count) : 0;
}

bool gp2x_quit_requested()
{
    const bool q = quit_requested;
    quit_requested = false;
    return q;
}

int gp2x_mmuhack_open()
{
    note_call('m');
    return -1;
}

void gp2x_mmuhack_close(int) {}

void gp2x_return_to_menu()
{
    note_call('r');
}

const char* gp2x_call_log()
{
    return call_log;
}
