#include "platform/in_sdl.h"

#include <SDL.h>
#include <cstring>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "host/sys_unix.h"
#include "platform/gp2x.h"
#include "platform/vid_sdl.h"
#include "ui/keys.h"
#include "ui/menu.h"

cvar_t m_filter = {"m_filter", const_cast<char*>("0"), 0, 0, 0, nullptr};

uint32_t GP2X_JoystickStatePrev;
int GP2X_Run;

int mouseinitialized;
int mouseactive;
int mouseactivatetoggle;
int mouseshowtoggle = 1;
int mouse_x, mouse_y;
int old_mouse_x, old_mouse_y;

static void sdl_relative_motion(int* x, int* y)
{
    *x = *y = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_GetRelativeMouseState(x, y);
}

void (*in_relative_motion)(int* x, int* y) = sdl_relative_motion;
void (*in_key_event)(int key, int down) = Key_Event;

// The SDL calls need a window; without one (tests, a server) only the state changes.
static void grab_input(SDL_GrabMode mode)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_WM_GrabInput(mode);
}

static void cursor_calls(int show)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(show);
    gp2x_video_cursor_show(show);
}

// ---------------------------------------------------------------------------
// Buttons

namespace {

// What one edge of a button does: queue a command, or send a key.
struct action_t {
    const char* command;  // nullptr: no command
    int key;              // 0: no key
    int down;
};

constexpr action_t none{nullptr, 0, 0};
constexpr action_t cmd(const char* text)
{
    return {text, 0, 0};
}
constexpr action_t key(int k, int down)
{
    return {nullptr, k, down};
}

struct row_t {
    uint32_t bit;
    action_t press;
    action_t release;
};

// While the game has the keys; the first ten rows are what the menu button
// releases before the menu opens.
constexpr row_t game_rows[] = {
    {GP2X_UP, cmd("+forward\n"), cmd("-forward\n")},
    {GP2X_DOWN, cmd("+back\n"), cmd("-back\n")},
    {GP2X_LEFT, cmd("+left\n"), cmd("-left\n")},
    {GP2X_RIGHT, cmd("+right\n"), cmd("-right\n")},
    {GP2X_Y, cmd("+jump\n"), cmd("-jump\n")},
    {GP2X_X, cmd("+crouch\n"), cmd("-crouch\n")},
    {GP2X_B, cmd("+attack\n"), cmd("-attack\n")},
    {GP2X_A, key(K_ENTER, 1), key(K_ENTER, 0)},
    {GP2X_L, cmd("+moveleft\n"), cmd("-moveleft\n")},
    {GP2X_R, cmd("+moveright\n"), cmd("-moveright\n")},
};
constexpr int game_held_rows = 10;

constexpr row_t game_tail_rows[] = {
    {GP2X_BIT22, cmd("impulse 10\n"), none},
    {GP2X_BIT23, key(']', 1), key(']', 0)},
};

constexpr row_t console_rows[] = {
    {GP2X_Y, cmd("timerefresh\n"), none},
    {GP2X_X, cmd("profile\n"), none},
    {GP2X_L, key(K_ESCAPE, 1), key(K_ESCAPE, 0)},
    {GP2X_R, key(K_ENTER, 1), key(K_ENTER, 0)},
};

constexpr row_t menu_rows[] = {
    {GP2X_UP, key(K_UPARROW, 1), key(K_UPARROW, 0)},
    {GP2X_DOWN, key(K_DOWNARROW, 1), key(K_DOWNARROW, 0)},
    {GP2X_LEFT, key(K_LEFTARROW, 1), key(K_LEFTARROW, 0)},
    {GP2X_RIGHT, key(K_RIGHTARROW, 1), key(K_RIGHTARROW, 0)},
    {GP2X_L, key(K_ESCAPE, 1), key(K_ESCAPE, 0)},
    {GP2X_R, key(K_ENTER, 1), key(K_ENTER, 0)},
    {GP2X_X, key(K_ESCAPE, 1), key(K_ESCAPE, 0)},
    {GP2X_B, key(K_ENTER, 1), key(K_ENTER, 0)},
};

void run(const action_t& a)
{
    if (a.command)
        Cbuf_AddText(a.command);
    else if (a.key)
        in_key_event(a.key, a.down);
}

template <size_t N>
void run_rows(const row_t (&rows)[N], uint32_t prev, uint32_t now)
{
    for (const row_t& r : rows) {
        if ((now & r.bit) && !(prev & r.bit))
            run(r.press);
        else if (!(now & r.bit) && (prev & r.bit))
            run(r.release);
    }
}

bool pressed(uint32_t bit, uint32_t prev, uint32_t now)
{
    return (now & bit) && !(prev & bit);
}

}  // namespace

void IN_SendKeyEvents()
{
    const uint32_t now = gp2x_joystick_read();
    if (gp2x_quit_requested())
        Sys_Quit();  // the window was closed: the orderly shutdown

    // The new mask is stored before anything runs: a key event may open a
    // modal box that reads the buttons again, and it must not see these
    // edges a second time.
    const uint32_t prev = GP2X_JoystickStatePrev;
    GP2X_JoystickStatePrev = now;

    switch (key_dest) {
    case KD_GAME:
        run_rows(game_rows, prev, now);
        if (pressed(GP2X_START, prev, now)) {
            for (int i = 0; i < game_held_rows; i++)
                run(game_rows[i].release);
            M_ToggleMenu_f();
        }
        if (pressed(GP2X_SELECT, prev, now)) {
            in_key_event(K_SHIFT, GP2X_Run);
            GP2X_Run ^= 1;
        }
        run_rows(game_tail_rows, prev, now);
        break;
    case KD_CONSOLE:
        run_rows(console_rows, prev, now);
        break;
    default:
        run_rows(menu_rows, prev, now);
        break;
    }
}

void IN_Commands() {}

// ---------------------------------------------------------------------------
// Mouse

void IN_Move(usercmd_t* cmd)
{
    constexpr int camera_ent_word = 162;
    constexpr int movetype_word = 8;
    constexpr float MOVETYPE_FLY = 5;
    constexpr float MOVETYPE_NOCLIP = 8;

    if (cl.v.i(camera_ent_word)) {
        *cmd = usercmd_t{};
        return;
    }
    if (!mouseactive)
        return;

    int mx = 0;
    int my = 0;
    in_relative_motion(&mx, &my);
    if (m_filter.value != 0) {
        mouse_x = static_cast<int>((mx + old_mouse_x) * 0.5);
        mouse_y = static_cast<int>((my + old_mouse_y) * 0.5);
    } else {
        mouse_x = mx;
        mouse_y = my;
    }
    old_mouse_x = mx;
    old_mouse_y = my;
    mouse_x = static_cast<int>(static_cast<float>(mouse_x) * sensitivity.value);
    mouse_y = static_cast<int>(static_cast<float>(mouse_y) * sensitivity.value);

    const bool strafe = in_strafe.state & 1;
    const bool mlook = in_mlook.state & 1;
    const float movetype = cl.v.f(movetype_word);

    if (strafe || (lookstrafe.value != 0 && mlook))
        cmd->sidemove += m_side.value * static_cast<float>(mouse_x);
    else
        cl.viewangles[1] -= m_yaw.value * static_cast<float>(mouse_x);

    if (mlook && (mx || my))
        V_StopPitchDrift();

    if (mlook && !strafe) {
        cl.viewangles[0] += m_pitch.value * static_cast<float>(mouse_y);
        if (cl.viewangles[0] > 80)
            cl.viewangles[0] = 80;
        if (cl.viewangles[0] < -70)
            cl.viewangles[0] = -70;
    } else if (strafe && movetype == MOVETYPE_NOCLIP) {
        cmd->upmove -= m_forward.value * static_cast<float>(mouse_y);
    } else {
        cmd->forwardmove -= m_forward.value * static_cast<float>(mouse_y);
    }

    if (cl.idealroll == 0 && movetype == MOVETYPE_FLY) {
        if (mouse_x < 0)
            cl.idealroll = -10;
        else if (mouse_x > 0)
            cl.idealroll = 10;
    }
}

void IN_ActivateMouse()
{
    if (!mouseinitialized || mouseactive || _enable_mouse.value == 0)
        return;
    mouseactive = mouseactivatetoggle = 1;
    grab_input(SDL_GRAB_ON);
}

void IN_DeactivateMouse()
{
    if (!mouseinitialized || !mouseactive)
        return;
    mouseactive = mouseactivatetoggle = 0;
    grab_input(SDL_GRAB_OFF);
}

void IN_HideMouse()
{
    if (!mouseshowtoggle)
        return;
    cursor_calls(0);
    mouseshowtoggle = 0;
}

// The cursor never shows on this platform: only the flag changes.
void IN_ShowMouse()
{
    if (mouseshowtoggle)
        return;
    cursor_calls(0);
    mouseshowtoggle = 1;
}

// ---------------------------------------------------------------------------
// Start and end

static void Force_CenterView_f()
{
    cl.viewangles[0] = 0;
}

static void in_start()
{
    IN_HideMouse();
    if (!safemode && !COM_CheckParm("-nomouse")) {
        mouseinitialized = 1;
        IN_ActivateMouse();
    } else {
        grab_input(SDL_GRAB_OFF);
        mouseinitialized = 0;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_EnableUNICODE(1);
        SDL_EnableKeyRepeat(500, 60);
    }
}

void IN_Init()
{
    Cvar_RegisterVariable(&m_filter);
    Cmd_AddCommand("force_centerview", Force_CenterView_f);
    in_start();
}

void IN_ReInit()
{
    in_start();
}

void IN_Shutdown()
{
    IN_DeactivateMouse();
    IN_ShowMouse();
    mouseinitialized = 0;
}

