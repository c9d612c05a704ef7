#include "platform/gp2x.h"

#include <cstring>

static char call_log[64];

static void note_call(char c)
{
    const size_t n = strlen(call_log);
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

uint32_t gp2x_joystick_read()
{
    return 0;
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
