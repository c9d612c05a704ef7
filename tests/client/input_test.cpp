// Buttons and moves: the key-state table, the press and release rules, the
// move built from the buttons with its speeds and factors, and the bytes of
// the move packet.
#include <cmath>
#include <cstring>
#include <limits>

#include "client_fixture.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {

class InputTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Connect();
        StartLevel();
        Reset();
    }
    void Reset()
    {
        for (const char* v : {"cl_forwardspeed 200", "cl_upspeed 200", "cl_movespeedkey 2", "cl_yawspeed 140",
                              "cl_pitchspeed 150", "cl_anglespeedkey 1.5"})
            Run(v);
        cls.signon = 4;
        cl.move_count = 2;  // past the two moves a level holds back
        cl.v = player_fields_t{};
        cl.viewangles[0] = cl.viewangles[1] = cl.viewangles[2] = 0;
        for (button_t* b : {&in_up, &in_down, &in_left, &in_right, &in_forward, &in_back, &in_lookup, &in_lookdown,
                            &in_strafe, &in_moveleft, &in_moveright, &in_speed, &in_attack, &in_use, &in_jump,
                            &in_klook, &in_mlook, &in_crouch, &in_infoplaque})
            *b = button_t{};
        in_impulse = 0;
        host_frametime = 0.1;
        key_dest = KD_GAME;
    }
    void TearDown() override
    {
        Run("cl_forwardspeed 200");
        ClientFixture::TearDown();
    }

    static void Run(const char* text) { Cmd_ExecuteString(text, src_command); }

    // One frame's move, sent; its packet.
    std::vector<uint8_t> Move()
    {
        usercmd_t cmd;
        CL_BaseMove(&cmd);
        CL_SendMove(&cmd);
        return net->unreliable.empty() ? std::vector<uint8_t>{} : net->unreliable.back();
    }
    static int Short(const std::vector<uint8_t>& p, size_t at) { return static_cast<int16_t>(p[at] | p[at + 1] << 8); }
};

TEST_F(InputTest, KeyStateTable)
{
    struct Row {
        int state;
        float value;
    };
    const Row rows[] = {{1, 1.0f}, {0, 0}, {1 | 2, 0.5f}, {2, 0}, {4, 0}, {1 | 4, 0}, {1 | 2 | 4, 0.75f}, {2 | 4, 0.25f}};
    for (const Row& r : rows) {
        button_t b{{0, 0}, r.state};
        EXPECT_EQ(CL_KeyState(&b), r.value) << r.state;
        EXPECT_EQ(b.state, r.state & 1) << "only the held bit stays";
    }

    // Through the commands: a tap counts a quarter, a fresh press a half.
    Run("+forward 5");
    Run("-forward 5");
    EXPECT_EQ(CL_KeyState(&in_forward), 0.25f);
    Run("+forward 5");
    EXPECT_EQ(CL_KeyState(&in_forward), 0.5f);
    EXPECT_EQ(CL_KeyState(&in_forward), 1.0f);
    Run("-forward 5");
    EXPECT_EQ(CL_KeyState(&in_forward), 0);
}

TEST_F(InputTest, PressAndReleaseRules)
{
    Run("+attack 5");
    Run("+attack 5");  // key repeat
    Run("+attack 6");
    EXPECT_EQ(in_attack.down[0], 5);
    EXPECT_EQ(in_attack.down[1], 6);
    {
        support::PrintCapture out;
        Run("+attack 7");
        EXPECT_EQ(out.text(), "Three keys down for a button!\n");
    }
    Run("-attack 5");
    EXPECT_EQ(in_attack.state, 1 | 2) << "still held by key 6";
    Run("-attack 9");
    EXPECT_EQ(in_attack.state, 1 | 2) << "a key that does not hold it";
    Run("-attack 6");
    EXPECT_EQ(in_attack.state, 2 | 4);

    Run("+jump 3");
    Run("+jump");
    Run("-jump");
    EXPECT_EQ(in_jump.down[0], 0);
    EXPECT_EQ(in_jump.down[1], 0);
    EXPECT_EQ(in_jump.state, 4) << "typed at the console: only went-up";

    // Crouch and the plaque follow the keys only in the game.
    key_dest = KD_CONSOLE;
    Run("+crouch 4");
    Run("+infoplaque 4");
    EXPECT_EQ(in_crouch.state, 0);
    EXPECT_EQ(info_up, 0);
    key_dest = KD_GAME;
    Run("+infoplaque 4");
    EXPECT_EQ(info_up, 1);
    Run("-infoplaque 4");
    EXPECT_EQ(info_up, 0);

    Run("impulse 12");
    EXPECT_EQ(in_impulse, 12);
}

// The packet: the acknowledgement, then the move; the button byte for each
// combination of the three buttons that reach the server.
TEST_F(InputTest, MovePacketBytesForEachButtonCombination)
{
    for (int combo = 0; combo < 8; combo++) {
        SCOPED_TRACE(combo);
        for (button_t* b : {&in_attack, &in_jump, &in_crouch, &in_forward})
            *b = button_t{};
        if (combo & 1)
            Run("+attack 1");
        if (combo & 2)
            Run("+jump 2");
        if (combo & 4)
            Run("+crouch 3");
        cl.reference_frame = 3;
        cl.current_sequence = 77;
        cl.mtime[0] = 12.5;
        cl.viewangles[0] = 45;
        cl.viewangles[1] = 90;
        cl.viewangles[2] = 0;
        cl.light_level = 0x1A3;
        in_impulse = 9;
        Run("+forward 8");
        const std::vector<uint8_t> p = Move();
        Run("-forward 8");
        ASSERT_EQ(p.size(), 3u + 1 + 4 + 3 + 6 + 3);
        EXPECT_EQ(p[0], clc_reference);
        EXPECT_EQ(p[1], 3);
        EXPECT_EQ(p[2], 77);
        EXPECT_EQ(p[3], clc_move);
        float t;
        memcpy(&t, &p[4], 4);
        EXPECT_EQ(t, 12.5f);
        EXPECT_EQ(p[8], 32);
        EXPECT_EQ(p[9], 64);
        EXPECT_EQ(p[10], 0);
        EXPECT_EQ(Short(p, 11), 100) << "a fresh press counts half";
        EXPECT_EQ(Short(p, 13), 0);
        EXPECT_EQ(Short(p, 15), 0);
        EXPECT_EQ(p[17], combo);
        EXPECT_EQ(p[18], 9);
        EXPECT_EQ(p[19], 0xA3);
        EXPECT_EQ(in_impulse, 0);
    }
    // A tap between two moves still fires once; a held crouch keeps its bit.
    in_attack = in_jump = in_crouch = button_t{};
    Run("+attack 1");
    Run("-attack 1");
    Run("+crouch 3");
    EXPECT_EQ(Move()[17], 1 | 4);
    EXPECT_EQ(Move()[17], 4);
}

// Forward, side and up from the buttons, with the run rule and the server's
// speed factor; a factor that would overflow a short saturates.
TEST_F(InputTest, MoveSpeedsAndFactors)
{
    struct Row {
        const char* name;
        const char* buttons;
        float forwardspeed;
        float factor;
        int forward, side, up;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"forward", "+forward 1", 200, 0, 200, 0, 0},
        {"back and up", "+back 1; +moveup 2", 200, 0, -200, 0, 200},
        {"strafe turns into a sidestep", "+strafe 1; +right 2", 200, 0, 0, 225, 0},
        {"run setting", "+forward 1; +moveright 2", 400, 0, 400, 450, 0},
        {"run setting and +speed cancel", "+forward 1; +speed 2", 400, 0, 200, 0, 0},
        {"+speed runs", "+forward 1; +speed 2", 200, 0, 400, 0, 0},
        {"factor 2 without the run", "+forward 1; +speed 2", 200, 2, 400, 0, 0},
        {"factor 0.5 with the run", "+forward 1; +speed 2", 200, 0.5f, 200, 0, 0},
        {"huge factor saturates", "+forward 1; +movedown 2", 200, 1e30f, 32767, 0, -32768},
        {"NaN factor is no move", "+forward 1", 200, nan, 0, 0, 0},
        {"klook looks", "+klook 1; +forward 2", 200, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        char setting[64];
        snprintf(setting, sizeof(setting), "cl_forwardspeed %g", r.forwardspeed);
        Run(setting);
        cl.v.setf(145, r.factor);
        Cbuf_AddText(r.buttons);
        Cbuf_AddText("\n");
        Cbuf_Execute();
        // Held throughout: the second frame counts whole.
        Move();
        const std::vector<uint8_t> p = Move();
        ASSERT_EQ(p.size(), 20u);
        EXPECT_EQ(Short(p, 11), r.forward);
        EXPECT_EQ(Short(p, 13), r.side);
        EXPECT_EQ(Short(p, 15), r.up);
    }
}

TEST_F(InputTest, TurningLookingAndTheirLimits)
{
    Run("+left 1");
    Move();
    EXPECT_NEAR(cl.viewangles[1], 0.1 * 140 * 0.5, 1e-2);
    Run("-left 1");
    Run("+right 1");
    Run("+speed 2");
    Move();
    EXPECT_NEAR(cl.viewangles[1], anglemod(7.0f - 0.1f * 1.5f * 140 * 0.5f), 1e-2) << "wrapped into 0..360";
    Run("-right 1");
    Run("-speed 2");

    Run("+lookup 1");
    for (int i = 0; i < 20; i++)
        Move();
    EXPECT_EQ(cl.viewangles[0], -70);
    Run("-lookup 1");
    Run("+lookdown 1");
    for (int i = 0; i < 20; i++)
        Move();
    EXPECT_EQ(cl.viewangles[0], 80);
    cl.viewangles[2] = 90;
    Move();
    EXPECT_EQ(cl.viewangles[2], 50);
}

// A camera view sends a zero move, and the buttons keep what they saw; the
// first two moves of a level are built but not sent; a lost connection
// disconnects.
TEST_F(InputTest, CameraFirstMovesAndALostConnection)
{
    cl.v.seti(162, 5);
    Run("+forward 1");
    const float yaw = cl.viewangles[1];
    const std::vector<uint8_t> p = Move();
    EXPECT_EQ(Short(p, 11), 0);
    EXPECT_EQ(in_forward.state, 1 | 2);
    EXPECT_EQ(cl.viewangles[1], yaw);
    cl.v.seti(162, 0);

    net->unreliable.clear();
    cl.move_count = 0;
    in_impulse = 4;
    Move();
    EXPECT_EQ(in_impulse, 0);
    Move();
    EXPECT_TRUE(net->unreliable.empty());
    Move();
    EXPECT_EQ(net->unreliable.size(), 1u);

    net->unreliable_result = -1;
    support::PrintCapture out;
    Move();
    EXPECT_NE(out.text().find("CL_SendMove: lost server connection\n"), std::string::npos);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

}  // namespace
