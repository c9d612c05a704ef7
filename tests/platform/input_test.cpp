// The input layer: button edges into commands and key events by destination,
// the mouse path into the move, the grab, and the PC's keyboard pad.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "platform/gp2x.h"
#include "platform/in_sdl.h"
#include "platform/vid_sdl.h"
#include "support/support.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace {

// Scripted button masks and mouse motion go into the input layer, and one text journal collects
// what the buttons produce: queued command text, and key events written as [key+] or [key-]. Frame
// sets the mask, runs IN_SendKeyEvents and returns that frame's journal, while RecordKey stands in
// for the key handler. Most of the state is global, so SetUp resets it before each fixture test
// and TearDown puts the handlers back. The Keypad tests do without the fixture and check the
// keyboard-to-mask table and the SDL event queue directly.
std::string journal;  // commands and key events in the order they happened
uint32_t scripted_mask;
void (*on_key)(int key, int down);

// Moves the queued text into the journal without executing it, so a "+forward" from a button never
// changes the movement state here. The length comes from cursize, not from a terminator.
void FlushQueued()
{
    journal.append(reinterpret_cast<const char*>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
    cmd_text.cursize = 0;
}

void RecordKey(int key, int down)
{
    // Commands queued before this key must be written first. Without this, "+attack\n[13+]" would
    // come out with the key in front.
    FlushQueued();
    journal += "[" + std::to_string(key) + (down ? "+]" : "-]");
    if (on_key)
        on_key(key, down);
}

class InputTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedCommands> commands_;

    void SetUp() override
    {
        commands_ = std::make_unique<support::ScopedCommands>();
        journal.clear();
        scripted_mask = 0;
        on_key = nullptr;
        // Reads scripted_mask at each call, so a read nested inside a key event gets the same mask
        // as the outer one.
        gp2x_joystick_source = [] { return scripted_mask; };
        in_key_event = RecordKey;
        // A bit left over from an earlier test would show up as a release in the first frame.
        GP2X_JoystickStatePrev = 0;
        GP2X_Run = 0;
        key_dest = KD_GAME;
        m_state = 0;
        cl = client_state_t{};
        mouseinitialized = mouseactive = mouseactivatetoggle = 0;
        mouseshowtoggle = 1;
        old_mouse_x = old_mouse_y = 0;
        in_strafe.state = in_mlook.state = 0;
        Fresh(&_enable_mouse, "1");
        Fresh(&sensitivity, "3");
        Fresh(&m_pitch, "0.022");
        Fresh(&m_yaw, "0.022");
        Fresh(&m_forward, "1");
        Fresh(&m_side, "0.8");
        Fresh(&lookstrafe, "0");
        m_filter.string = const_cast<char*>("0");  // IN_Init enters it
    }
    // The records outlive each test's memory: back to the default before entering.
    static void Fresh(cvar_t* v, const char* value)
    {
        v->string = const_cast<char*>(value);
        Cvar_RegisterVariable(v);
    }
    void TearDown() override
    {
        gp2x_joystick_source = nullptr;
        in_key_event = Key_Event;
        key_dest = KD_GAME;
        m_state = 0;
        cl = client_state_t{};
        in_strafe.state = in_mlook.state = 0;
        mouseinitialized = mouseactive = mouseactivatetoggle = 0;
        commands_.reset();
    }
    // One frame's read with this mask; what it did.
    std::string Frame(uint32_t mask)
    {
        journal.clear();
        scripted_mask = mask;
        IN_SendKeyEvents();
        // Commands queued after the last key event are still in the buffer at this point.
        FlushQueued();
        return journal;
    }
};

TEST_F(InputTest, ButtonEdgesByDestination)
{
    constexpr uint32_t all_menu = GP2X_UP | GP2X_DOWN | GP2X_LEFT | GP2X_RIGHT | GP2X_L | GP2X_R | GP2X_X | GP2X_B;
    struct Case {
        int dest;
        uint32_t prev, now;
        const char* did;
    } cases[] = {
        {KD_GAME, 0, GP2X_UP, "+forward\n"},
        {KD_GAME, GP2X_UP, GP2X_UP, ""},  // held: nothing repeats
        {KD_GAME, GP2X_UP, 0, "-forward\n"},
        {KD_GAME, 0, GP2X_UP | GP2X_DOWN | GP2X_LEFT | GP2X_RIGHT | GP2X_Y | GP2X_X | GP2X_B | GP2X_A | GP2X_L | GP2X_R,
         "+forward\n+back\n+left\n+right\n+jump\n+crouch\n+attack\n[13+]+moveleft\n+moveright\n"},
        {KD_GAME, 0, GP2X_BIT22 | GP2X_BIT23, "impulse 10\n[93+]"},
        {KD_GAME, GP2X_BIT22 | GP2X_BIT23, 0, "[93-]"},
        {KD_GAME, 0, GP2X_UP_LEFT | GP2X_VOL_UP | GP2X_PUSH, ""},  // bits with no meaning
        {KD_CONSOLE, 0, GP2X_Y | GP2X_X | GP2X_L | GP2X_R | GP2X_UP | GP2X_B, "timerefresh\nprofile\n[27+][13+]"},
        {KD_CONSOLE, GP2X_Y | GP2X_X | GP2X_L | GP2X_R, 0, "[27-][13-]"},
        {KD_MENU, 0, all_menu, "[128+][129+][130+][131+][27+][13+][27+][13+]"},
        {KD_CHAT, all_menu, 0, "[128-][129-][130-][131-][27-][13-][27-][13-]"},
        // Held in the game, released in the menu: the menu's release, or nothing.
        {KD_MENU, GP2X_UP | GP2X_A | GP2X_Y, 0, "[128-]"},
    };
    for (const Case& c : cases) {
        key_dest = c.dest;
        // Setting the previous mask by hand makes each row independent of the one before; only
        // bits that differ between prev and now are edges.
        GP2X_JoystickStatePrev = c.prev;
        EXPECT_EQ(Frame(c.now), c.did) << c.dest << " " << c.prev << " " << c.now;
        EXPECT_EQ(GP2X_JoystickStatePrev, c.now);
        EXPECT_EQ(key_dest, c.dest);
    }
}

TEST_F(InputTest, MenuButtonReleasesEverythingFirst)
{
    Frame(GP2X_UP | GP2X_B);
    // All ten releases are sent although only two buttons are held. Once the menu has the input,
    // letting go of a button gives a key release instead of a "-" command, so a held "+forward"
    // would otherwise stay on.
    EXPECT_EQ(Frame(GP2X_UP | GP2X_B | GP2X_START),
              "-forward\n-back\n-left\n-right\n-jump\n-crouch\n-attack\n[13-]-moveleft\n-moveright\n");
    EXPECT_EQ(key_dest, KD_MENU);
    // START is still held and gives no second edge, so the menu is not toggled again.
    EXPECT_EQ(Frame(GP2X_START), "[128-][13-]");  // the menu's releases of the held pad and B
    EXPECT_EQ(Frame(0), "");
}

TEST_F(InputTest, RunToggleSendsShiftUpFirst)
{
    // With GP2X_Run at 0 from SetUp, the first press sends the up event and the next press the
    // down event; holding or releasing the button sends nothing.
    EXPECT_EQ(Frame(GP2X_SELECT), "[134-]");
    EXPECT_EQ(Frame(0), "");
    EXPECT_EQ(Frame(GP2X_SELECT), "[134+]");
    EXPECT_EQ(Frame(GP2X_SELECT), "");
    EXPECT_EQ(Frame(0), "");
    EXPECT_EQ(Frame(GP2X_SELECT), "[134-]");
}

TEST_F(InputTest, ANestedReadSeesNoEdgeTwice)
{
    // A key event that opens a modal box reads the buttons again while the
    // same button is still held.
    static int nested;
    nested = 0;
    on_key = [](int key, int down) {
        // The count rises only on Enter presses, and only the first one reads again, so a repeated
        // edge would leave nested at 2 rather than recurse forever.
        if (key == K_ENTER && down && !nested++) {
            key_dest = KD_MENU;
            // This runs before the outer read has returned, with the mask unchanged. It finds no
            // edge only if the previous mask was updated before the key event went out.
            IN_SendKeyEvents();
        }
    };
    EXPECT_EQ(Frame(GP2X_A), "[13+]");
    EXPECT_EQ(nested, 1);
}

TEST_F(InputTest, MouseMotionIntoTheMove)
{
    static int mx, my;
    in_relative_motion = [](int* x, int* y) {
        *x = mx;
        *y = my;
    };
    // TearDown leaves in_relative_motion alone, so this destructor resets it, even when an ASSERT
    // leaves the test early.
    struct Restore {
        ~Restore() { in_relative_motion = [](int* x, int* y) { *x = *y = 0; }; }
    } restore;
    // These factors are exact in binary, unlike the 0.022 and 0.8 of SetUp, so the float results
    // can be compared with EXPECT_EQ.
    Cvar_Set("sensitivity", "2");
    Cvar_Set("m_yaw", "0.5");
    Cvar_Set("m_pitch", "1");
    Cvar_Set("m_forward", "1");
    Cvar_Set("m_side", "0.75");

    // This test never calls IN_Init, so it has to register m_filter itself before setting it
    // below.
    Cvar_RegisterVariable(&m_filter);
    usercmd_t cmd{};
    mx = 4;
    my = 3;
    IN_Move(&cmd);  // no grab: nothing changes
    EXPECT_EQ(cmd.forwardmove, 0);
    EXPECT_EQ(cl.viewangles[1], 0);

    mouseinitialized = 1;
    Cvar_Set("_enable_mouse", "1");
    IN_ActivateMouse();
    ASSERT_EQ(mouseactive, 1);
    IN_Move(&cmd);
    EXPECT_EQ(cl.viewangles[1], -4);  // 0.5 x 8
    // Without mouse look, vertical motion moves the player: 3 x 2 x 1, subtracted.
    EXPECT_EQ(cmd.forwardmove, -6);
    EXPECT_EQ(cmd.sidemove, 0);

    cmd = {};
    in_strafe.state = 1;
    cl.v.setf(8, 8);  // noclip
    IN_Move(&cmd);
    // Strafing turns sideways motion into a side move, 8 x 0.75 = 6, and under noclip the vertical
    // part goes to upmove.
    EXPECT_EQ(cmd.sidemove, 6);
    EXPECT_EQ(cmd.upmove, -6);
    EXPECT_EQ(cmd.forwardmove, 0);

    cmd = {};
    in_strafe.state = 0;
    in_mlook.state = 1;
    my = 100;
    IN_Move(&cmd);
    EXPECT_EQ(cl.viewangles[0], 80);  // looking down stops at 80
    my = -100;
    IN_Move(&cmd);
    // 80 - 200 would be -120, but looking up stops at -70.
    EXPECT_EQ(cl.viewangles[0], -70);
    EXPECT_EQ(cmd.forwardmove, 0);

    // Flying: a sideways motion starts a roll toward it.
    in_mlook.state = 0;
    cl.v.setf(8, 5);
    mx = -1;
    my = 0;
    IN_Move(&cmd);
    EXPECT_EQ(cl.idealroll, -10);

    // The filter averages with the last raw motion: (5 + -1) / 2 = 2, x 2.
    Cvar_Set("m_filter", "1");
    mx = 5;
    // Earlier moves have already turned the view, so the check is on the change: 4 x 0.5 = 2.
    const float yaw = cl.viewangles[1];
    IN_Move(&cmd);
    EXPECT_EQ(mouse_x, 4);
    EXPECT_EQ(cl.viewangles[1], yaw - 2);

    // Camera mode: the whole move is zero, whatever was in it.
    cl.v.seti(162, 3);
    cmd.forwardmove = 200;
    cmd.viewangles[1] = 30;
    cmd.light_level = 9;
    IN_Move(&cmd);
    EXPECT_EQ(cmd.forwardmove, 0);
    EXPECT_EQ(cmd.viewangles[1], 0);
    EXPECT_EQ(cmd.light_level, 0);
}

TEST_F(InputTest, StartupTakesTheGrabUnlessTheMouseIsOff)
{
    Cvar_Set("_enable_mouse", "1");
    IN_Init();
    EXPECT_EQ(mouseinitialized, 1);
    EXPECT_EQ(mouseactive, 1);
    EXPECT_EQ(mouseshowtoggle, 0);
    IN_DeactivateMouse();
    EXPECT_EQ(mouseactive, 0);
    Cvar_Set("_enable_mouse", "0");
    IN_ActivateMouse();
    EXPECT_EQ(mouseactive, 0);
    IN_Shutdown();
    EXPECT_EQ(mouseinitialized, 0);
    EXPECT_EQ(mouseshowtoggle, 1);

    support::ScopedArgs args({"-nomouse"});
    Cvar_Set("_enable_mouse", "1");
    IN_ReInit();
    EXPECT_EQ(mouseinitialized, 0);
    // The cvar is on again, so only the missing initialization keeps the grab off.
    IN_ActivateMouse();
    EXPECT_EQ(mouseactive, 0);

    // Finding the cvar by name shows that IN_Init registered it.
    const cvar_t* filter = Cvar_FindVar("m_filter");
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->string, "0");
    EXPECT_EQ(filter->flags & CVAR_ARCHIVE, 0);
    cl.viewangles[0] = 30;
    cl.viewangles[1] = 45;
    Cmd_ExecuteString("force_centerview", src_command);
    EXPECT_EQ(cl.viewangles[0], 0);
    EXPECT_EQ(cl.viewangles[1], 45);
}

TEST(Keypad, KeyboardStandsInForThePad)
{
    std::vector<uint8_t> keys(SDLK_LAST, 0);
    EXPECT_EQ(gp2x_mask_from_keys(keys.data(), SDLK_LAST), 0u);
    struct Case {
        SDLKey key;
        uint32_t bit;
    } cases[] = {
        {SDLK_UP, 1u << 0},       {SDLK_LEFT, 1u << 2},    {SDLK_DOWN, 1u << 4},   {SDLK_RIGHT, 1u << 6},
        {SDLK_ESCAPE, 1u << 8},   {SDLK_TAB, 1u << 9},     {SDLK_q, 1u << 10},     {SDLK_e, 1u << 11},
        {SDLK_f, 1u << 12},       {SDLK_RETURN, 1u << 13}, {SDLK_LCTRL, 1u << 13}, {SDLK_BACKSPACE, 1u << 14},
        {SDLK_SPACE, 1u << 15},   {SDLK_n, 1u << 22},      {SDLK_BACKQUOTE, 1u << 23},
    };
    uint32_t all = 0;
    for (const Case& c : cases) {
        keys[c.key] = 1;
        // One key is down at a time. Return and left Ctrl share bit 13, so the fifteen keys give
        // fourteen bits.
        EXPECT_EQ(gp2x_mask_from_keys(keys.data(), SDLK_LAST), c.bit) << c.key;
        keys[c.key] = 0;
        all |= c.bit;
    }
    keys[SDLK_UP] = keys[SDLK_SPACE] = 1;
    EXPECT_EQ(gp2x_mask_from_keys(keys.data(), SDLK_LAST), (1u << 0) | (1u << 15));
    // Both held keys have codes above 10, so they lie past the given length and must not be read.
    EXPECT_EQ(gp2x_mask_from_keys(keys.data(), 10), 0u);  // a short state array
    uint32_t mapped = 0;
    for (int i = 0; i < gp2x_keymap_count; i++)
        mapped |= gp2x_keymap[i].bit;
    // Catches a table entry whose bit no case covers; a further key for a bit already covered
    // would go unnoticed.
    EXPECT_EQ(mapped, all);
}

TEST(Keypad, WindowEventsAreDrainedAndCloseAsksToQuit)
{
    // The dummy driver lets SDL open a video mode without a display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(320, 240, 8, 0), nullptr);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    // The pushed event is still queued: the request is noticed only when gp2x_joystick_read drains
    // the queue.
    EXPECT_FALSE(gp2x_quit_requested());
    EXPECT_EQ(gp2x_joystick_read(), 0u);
    EXPECT_TRUE(gp2x_quit_requested());
    EXPECT_FALSE(gp2x_quit_requested());  // reading clears it
    SDL_Event e;
    EXPECT_EQ(SDL_PollEvent(&e), 0);
    SDL_Quit();
}

}  // namespace
