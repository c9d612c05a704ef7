// Buttons and moves: the "+x"/"-x" command pairs and "impulse", and the move
// built from them once a frame and sent with the reference acknowledgement.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/msg_io.h"
#include "core/print.h"
#include "net/net.h"
#include "ui/keys.h"
#include "ui/screen.h"

// In a button's state, 1 means held, 2 went down and 4 went up. The last two stay set until
// CL_KeyState or CL_SendMove takes them, so a tap between two frames is not lost.
button_t in_up, in_down, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_strafe, in_moveleft,
    in_moveright, in_speed, in_attack, in_use, in_jump, in_klook, in_mlook, in_crouch, in_infoplaque;
// Sent with one move and then zeroed; a second impulse before that replaces the first.
int in_impulse;

namespace {

// Player field words the move reads.
constexpr int V_MOVETYPE = 8;
constexpr int V_SPEED_FACTOR = 145;
// Read as an integer, unlike the two fields above, which are read as floats.
constexpr int V_CAMERA_ENT = 162;
constexpr float MOVETYPE_FLYING = 5;

struct ButtonCommand {
    const char* name;  // without its "+" or "-"
    button_t* button;
};
constexpr ButtonCommand buttons[] = {
    {"moveup", &in_up},         {"movedown", &in_down},       {"left", &in_left},
    {"right", &in_right},       {"forward", &in_forward},     {"back", &in_back},
    {"lookup", &in_lookup},     {"lookdown", &in_lookdown},   {"strafe", &in_strafe},
    {"moveleft", &in_moveleft}, {"moveright", &in_moveright}, {"speed", &in_speed},
    {"attack", &in_attack},     {"use", &in_use},             {"jump", &in_jump},
    {"klook", &in_klook},       {"mlook", &in_mlook},         {"crouch", &in_crouch},
    {"infoplaque", &in_infoplaque},
};

// The button of the command being run ("+forward" → in_forward).
button_t* command_button()
{
    // Skips the sign, so this may be called only from commands registered with a leading "+" or
    // "-".
    const char* name = Cmd_Argv(0) + 1;
    for (const ButtonCommand& b : buttons)
        if (!strcmp(b.name, name))
            return b.button;
    return nullptr;
}

void KeyDown(button_t* b)
{
    const char* arg = Cmd_Argv(1);
    // Without a key number, as when typed at the console, -1 stands in as the key. Zero marks a
    // free slot in down[], so it cannot serve as a key.
    const int k = arg[0] ? atoi(arg) : -1;
    if (k == b->down[0] || k == b->down[1])
        return;  // key repeat
    // Two keys can hold the same button; a third is reported and ignored.
    if (!b->down[0]) {
        b->down[0] = k;
    } else if (!b->down[1]) {
        b->down[1] = k;
    } else {
        CON_Printf(0, "Three keys down for a button!\n");
        return;
    }
    // A second key on a button already held does not count as a new press.
    if (b->state & 1)
        return;
    b->state |= 1 | 2;
}

void KeyUp(button_t* b)
{
    const char* arg = Cmd_Argv(1);
    if (!arg[0]) {
        // Typed at the console: whatever holds it lets go.
        b->down[0] = b->down[1] = 0;
        // Drops the held and went-down bits too, leaving only the release.
        b->state = 4;
        return;
    }
    const int k = atoi(arg);
    // A release that matches neither slot belongs to a press that was never registered, and
    // changes nothing.
    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return;
    // The button stays down until its last key is released.
    if (b->down[0] || b->down[1])
        return;
    if (!(b->state & 1))
        return;
    b->state &= ~1;
    // The went-down bit is left in place, so CL_KeyState can tell a quick tap from a plain
    // release.
    b->state |= 4;
}

// Crouching and the objectives plaque follow the keys only in the game.
bool game_keys_only(const button_t* b)
{
    return b == &in_crouch || b == &in_infoplaque;
}

void Press_f()
{
    button_t* b = command_button();
    if (!b || (game_keys_only(b) && key_dest != 0))
        return;
    if (b == &in_infoplaque)
        info_up = 1;
    KeyDown(b);
}

void Release_f()
{
    button_t* b = command_button();
    if (!b || (game_keys_only(b) && key_dest != 0))
        return;
    if (b == &in_infoplaque)
        info_up = 0;
    KeyUp(b);
    // Tested after KeyUp, because a second key may still be holding mouse look.
    if (b == &in_mlook && !(in_mlook.state & 1) && lookspring.value != 0)
        V_StartPitchDrift();
}

void IN_Impulse()
{
    in_impulse = atoi(Cmd_Argv(1));
}

// A move value as a short, cut toward zero; out-of-range values saturate and
// NaN is 0 (the server's speed factor can scale a move to anything).
int move_short(float v)
{
    // Must be tested first: comparisons with NaN are false, so it would slip past both limits into
    // the cast.
    if (std::isnan(v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return static_cast<int>(v);
}

}  // namespace

void CL_InitInput()
{
    // Static, so the names stay valid if the command list keeps pointers to them. The longest,
    // "+infoplaque", needs 12 of the 16 bytes.
    static char names[std::size(buttons)][2][16];
    for (size_t i = 0; i < std::size(buttons); i++) {
        snprintf(names[i][0], sizeof(names[i][0]), "+%s", buttons[i].name);
        snprintf(names[i][1], sizeof(names[i][1]), "-%s", buttons[i].name);
        Cmd_AddCommand(names[i][0], Press_f);
        Cmd_AddCommand(names[i][1], Release_f);
    }
    Cmd_AddCommand("impulse", IN_Impulse);
}

// Estimates the part of the frame the button was held: 0.5 for a press, 0.25 for a tap, 0.75 for a
// release and new press, 1 when held throughout, and 0 for a release.
float CL_KeyState(button_t* key)
{
    const bool held = key->state & 1;
    const bool went_down = key->state & 2;
    const bool went_up = key->state & 4;
    float val = 0;
    if (went_down && went_up)
        val = held ? 0.75f : 0.25f;  // pressed and released (or the reverse) this frame
    else if (went_down)
        val = held ? 0.5f : 0;
    else if (!went_up)
        val = held ? 1.0f : 0;
    // Reading uses up the press and release bits, so a second call in the same frame differs: a
    // fresh press gives 0.5 first and then 1.
    key->state &= 1;
    return val;
}

void CL_BaseMove(usercmd_t* cmd)
{
    *cmd = usercmd_t{};
    if (cls.signon != 4)
        return;
    if (cl.v.i(V_CAMERA_ENT))
        return;  // a camera view: no move, the buttons keep what they saw

    // Turning is scaled by frame time, so its speed does not depend on the frame rate. The moves
    // below are speeds and are not scaled.
    float s = static_cast<float>(host_frametime);
    if (in_speed.state & 1)
        s *= cl_anglespeedkey.value;
    // While strafe is held, left and right are left unread here and become sideways movement
    // further down.
    if (!(in_strafe.state & 1)) {
        cl.viewangles[1] -= s * cl_yawspeed.value * CL_KeyState(&in_right);
        cl.viewangles[1] += s * cl_yawspeed.value * CL_KeyState(&in_left);
        cl.viewangles[1] = anglemod(cl.viewangles[1]);
    }
    // With keyboard look, forward and back tilt the view, and the matching test below keeps them
    // out of forwardmove.
    if (in_klook.state & 1) {
        V_StopPitchDrift();
        cl.viewangles[0] -= s * cl_pitchspeed.value * CL_KeyState(&in_forward);
        cl.viewangles[0] += s * cl_pitchspeed.value * CL_KeyState(&in_back);
    }
    cl.idealroll = 0;
    if (cl.v.f(V_MOVETYPE) == MOVETYPE_FLYING) {
        // Unless strafing, the turn above has already used up the press bits, so only a key still
        // held tilts the view. Left wins if both are held.
        if (CL_KeyState(&in_left) != 0)
            cl.idealroll = -10;
        else if (CL_KeyState(&in_right) != 0)
            cl.idealroll = 10;
    }
    const float up = CL_KeyState(&in_lookup);
    const float down = CL_KeyState(&in_lookdown);
    cl.viewangles[0] -= s * cl_pitchspeed.value * up;
    cl.viewangles[0] += s * cl_pitchspeed.value * down;
    if (up != 0 || down != 0)
        V_StopPitchDrift();
    // Pitch falls when looking up, so the view may go 70 degrees up and 80 down.
    if (cl.viewangles[0] > 80)
        cl.viewangles[0] = 80;
    if (cl.viewangles[0] < -70)
        cl.viewangles[0] = -70;
    if (cl.viewangles[2] > 50)
        cl.viewangles[2] = 50;
    if (cl.viewangles[2] < -50)
        cl.viewangles[2] = -50;

    if (in_strafe.state & 1) {
        cmd->sidemove += 225 * CL_KeyState(&in_right);
        cmd->sidemove -= 225 * CL_KeyState(&in_left);
    }
    cmd->sidemove += 225 * CL_KeyState(&in_moveright);
    cmd->sidemove -= 225 * CL_KeyState(&in_moveleft);
    cmd->upmove += cl_upspeed.value * CL_KeyState(&in_up);
    cmd->upmove -= cl_upspeed.value * CL_KeyState(&in_down);
    if (!(in_klook.state & 1)) {
        cmd->forwardmove += 200 * CL_KeyState(&in_forward);
        cmd->forwardmove -= 200 * CL_KeyState(&in_back);
    }

    // Running: "+speed" or a fast cl_forwardspeed, not both; a player the
    // game already speeds up does not run on top of it.
    const float factor = cl.v.f(V_SPEED_FACTOR);
    const bool fast_setting = cl_forwardspeed.value > 200;
    const bool speed_held = in_speed.state & 1;
    // True when exactly one of the two is set: with a fast cl_forwardspeed, holding speed slows
    // the player to a walk. With forward held, cl_movespeedkey at 2 and a factor of 0.5, 200
    // becomes 400 and then 200.
    if (fast_setting != speed_held && factor <= 1) {
        cmd->forwardmove *= cl_movespeedkey.value;
        cmd->sidemove *= cl_movespeedkey.value;
        cmd->upmove *= cl_movespeedkey.value;
    }
    // A factor of 0 leaves the move unscaled rather than stopping the player.
    if (factor != 0) {
        cmd->forwardmove *= factor;
        cmd->sidemove *= factor;
        cmd->upmove *= factor;
    }
    cmd->light_level = static_cast<byte>(cl.light_level & 0xFF);
}

void CL_SendMove(usercmd_t* cmd)
{
    cl.cmd = *cmd;
    uint8_t data[128];
    sizebuf_t buf;
    SZ_Init(&buf, data, sizeof(data));

    // The acknowledgement travels in front of every move. It names the reference frame of the
    // current series, not the latest frame received.
    MSG_WriteByte(&buf, clc_reference);
    MSG_WriteByte(&buf, cl.reference_frame);
    MSG_WriteByte(&buf, cl.current_sequence);

    MSG_WriteByte(&buf, clc_move);
    MSG_WriteFloat(&buf, static_cast<float>(cl.mtime[0]));
    for (float a : cl.viewangles)
        MSG_WriteAngle(&buf, a);
    MSG_WriteShort(&buf, move_short(cmd->forwardmove));
    MSG_WriteShort(&buf, move_short(cmd->sidemove));
    MSG_WriteShort(&buf, move_short(cmd->upmove));

    int bits = 0;
    // Held or pressed since the last move both count, so a tap shorter than a frame still fires.
    // Only the press bit is then cleared; a held button keeps firing.
    if (in_attack.state & 3)
        bits |= 1;
    in_attack.state &= ~2;
    if (in_jump.state & 3)
        bits |= 2;
    in_jump.state &= ~2;
    // Crouch counts only while held, so a tap already released is not sent.
    if (in_crouch.state & 1)
        bits |= 4;
    MSG_WriteByte(&buf, bits);
    MSG_WriteByte(&buf, in_impulse);
    in_impulse = 0;
    MSG_WriteByte(&buf, cmd->light_level);

    // Leaves only after the press bits and the impulse are cleared, so they do not pile up during
    // playback.
    if (cls.demo_playback)
        return;
    // The first moves of a level would reach a server still setting it up.
    if (++cl.move_count <= 2)
        return;
    if (NET_SendUnreliableMessage(cls.connection, &buf) == -1) {
        CON_Printf(0, "%s: lost server connection\n", "CL_SendMove");
        CL_Disconnect();
    }
}
