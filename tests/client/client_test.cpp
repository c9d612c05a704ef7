// The client services every run needs: forwarding, the view roll, the demo
// loop step, disconnect resets and dynamic lights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client/client.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/zone.h"
#include "host/host.h"
#include "support/support.h"

namespace {

// Drives client calls directly on the globals cls, cl, cl_dlights and cmd_text, with no server
// behind them. SetUp puts cls in a known disconnected state and points its outgoing message at a
// buffer the fixture owns; a test then changes a few fields, makes the call and reads the globals,
// the queued bytes or the printed text. Since these globals outlive a test, the tests that fill cl
// clear it again at their end.
class ClientTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedCommands> commands_;
    uint8_t message_[CL_MESSAGE_SIZE];

    void SetUp() override
    {
        Math_InitSineTable();
        commands_ = std::make_unique<support::ScopedCommands>();
        CL_Cmd_Init();
        cls = client_static_t{};
        cls.state = CONN_DISCONNECTED;
        // Minus one is the demo loop switched off; a zeroed cls would have it on at entry 0.
        cls.demo_index = -1;
        // Must follow the reset of cls above, which would wipe the pointer and size.
        cls.message.data = message_;
        cls.message.maxsize = sizeof(message_);
    }

    void TearDown() override
    {
        // Drops the pointer into message_ before the fixture that owns the buffer is destroyed.
        cls = client_static_t{};
        commands_.reset();
    }

    std::string Message() const
    {
        // Built from cursize, not as a C string, so the closing zero byte stays in the comparison.
        return std::string(reinterpret_cast<const char*>(cls.message.data), static_cast<size_t>(cls.message.cursize));
    }
    std::string Run(const char* text)
    {
        support::PrintCapture out;
        Cmd_ExecuteString(text, src_command);
        return out.text();
    }
};

TEST_F(ClientTest, ForwardingNeedsAConnection)
{
    EXPECT_EQ(Run("cmd say hi"), "Can't \"cmd\", not connected\n");
    // Tokenizing only sets the current arguments, which the direct call below forwards; nothing is
    // executed.
    Cmd_TokenizeString("kill now");
    support::PrintCapture out;
    Cmd_ForwardToServer();
    EXPECT_EQ(out.text(), "Can't \"kill\", not connected\n");
    EXPECT_EQ(cls.message.cursize, 0);
}

TEST_F(ClientTest, ForwardedText)
{
    cls.state = CONN_CONNECTED;
    // Through "cmd" the first word is dropped, while a direct call sends the whole line. Each text
    // goes out as one command byte, the characters and a zero: "say hi" takes 1 + 6 + 1 = 8 bytes.
    // A bare "cmd" queues nothing.
    struct Case {
        const char* line;
        bool through_cmd;
        std::string bytes;
    } cases[] = {
        {"cmd say hi", true, std::string("\x04say hi", 7) + '\0'},
        {"cmd", true, ""},
        {"god", false, std::string("\x04god", 4) + '\0'},
        {"give h 100", false, std::string("\x04give h 100", 11) + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        cls.message.cursize = 0;
        if (c.through_cmd) {
            Run(c.line);
        } else {
            Cmd_TokenizeString(c.line);
            Cmd_ForwardToServer();
        }
        EXPECT_EQ(Message(), c.bytes);
    }
}

TEST_F(ClientTest, ForwardingDuringDemoPlaybackSendsNothing)
{
    cls.state = CONN_CONNECTED;
    cls.demo_playback = 1;
    EXPECT_EQ(Run("cmd say hi"), "");
    EXPECT_EQ(cls.message.cursize, 0);
}

TEST_F(ClientTest, ACommandTooLongForTheMessageIsDroppedNotFatal)
{
    cls.state = CONN_CONNECTED;
    // Without "cmd " the text is 1104 characters, 1106 bytes with the command byte and the zero.
    // It must be dropped whole, leaving no partial command queued.
    const std::string line = "cmd say " + std::string(1100, 'x');
    const std::string out = Run(line.c_str());
    EXPECT_NE(out.find("not sent"), std::string::npos) << out;
    EXPECT_EQ(cls.message.cursize, 0);
}

TEST_F(ClientTest, ViewRoll)
{
    // Roll grows with sideways speed as speed * 2 / 200 and is capped at 2: vy -100 is 100 to the
    // right and gives 1, while -500 stops at 2.
    cl_rollspeed.value = 200;
    cl_rollangle.value = 2;
    const float facing_x[3] = {0, 0, 0};  // right vector is -y
    struct Case {
        float vy;
        float roll;
    } cases[] = {
        {0, 0}, {-100, 1}, {100, -1}, {-200, 2}, {-500, 2}, {500, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vy);
        const float velocity[3] = {0, c.vy, 0};
        EXPECT_NEAR(V_CalcRoll(facing_x, velocity), c.roll, 1e-4);
    }
    // On a dedicated server the two variables are never entered: no roll.
    cl_rollspeed.value = 0;
    cl_rollangle.value = 0;
    const float velocity[3] = {0, 300, 0};
    EXPECT_EQ(V_CalcRoll(facing_x, velocity), 0.0f);
}

TEST_F(ClientTest, NextDemoWrapsAndStops)
{
    // The loop off: nothing.
    CL_NextDemo();
    EXPECT_EQ(cmd_text.cursize, 0);

    strcpy(cls.demo_list[0], "one");
    cls.demo_index = 1;  // entry 1 empty: start over at 0
    CL_NextDemo();
    // Entry 0 was queued and the index already moved on to the next one.
    EXPECT_EQ(cls.demo_index, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd_text.data), cmd_text.cursize).rfind("playdemo one\n", 0), 0u);

    for (int i = 0; i < CL_MAX_DEMOS; i++)
        strcpy(cls.demo_list[i], "d");
    cls.demo_index = CL_MAX_DEMOS;  // past the end: start over
    CL_NextDemo();
    EXPECT_EQ(cls.demo_index, 1);

    // With entry 0 empty as well, starting over finds nothing to play, so the loop turns itself
    // off instead of wrapping forever.
    memset(cls.demo_list, 0, sizeof(cls.demo_list));
    cls.demo_index = 0;
    support::PrintCapture out;
    CL_NextDemo();
    EXPECT_EQ(out.text(), "No demos listed with startdemos\n");
    EXPECT_EQ(cls.demo_index, -1);
}

TEST_F(ClientTest, DisconnectClearsTheSessionFlags)
{
    cls.signon = 4;
    cls.timedemo = 1;
    cls.demo_playback = 1;
    CL_Disconnect();
    EXPECT_EQ(cls.signon, 0);
    EXPECT_EQ(cls.timedemo, 0);
    EXPECT_EQ(cls.demo_playback, 0);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

TEST_F(ClientTest, ConnectIsIgnoredOnADedicatedServerAndDuringPlayback)
{
    cls.state = CONN_DEDICATED;
    CL_EstablishConnection("local");
    EXPECT_EQ(cls.state, CONN_DEDICATED);
    cls.state = CONN_DISCONNECTED;
    cls.demo_playback = 1;
    CL_EstablishConnection("local");
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

TEST_F(ClientTest, ClearStateStartsALevelAfresh)
{
    cl.inv_count = 5;
    cl.inv_selected = 2;
    cl.inv_startpos = 3;
    cl.paused = 1;
    cls.message.cursize = 7;
    CL_ClearState();
    EXPECT_EQ(cl.paused, 0);
    EXPECT_EQ(cls.message.cursize, 0);
    EXPECT_EQ(cl.inv_count, 0);
    EXPECT_EQ(cl.inv_startpos, 0);
    EXPECT_EQ(cl.inv_selected, -1);  // no item selected
    const int frames[] = {cl.current_frame, cl.last_frame, cl.reference_frame, cl.current_sequence,
                          cl.last_sequence, cl.update_state};
    // Same order as frames; none is zero, so clearing the structure alone would not pass.
    const int expected[] = {99, 199, 199, 99, 199, 2};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(frames[i], expected[i]) << i;
    int free_count = 0;
    // Walks the chain to its null end: every efrag must be linked in as free.
    for (const efrag_t* e = cl.free_efrags; e; e = e->entnext)
        free_count++;
    EXPECT_EQ(free_count, CL_MAX_EFRAGS);
    cl = client_state_t{};
}

TEST_F(ClientTest, DynamicLights)
{
    cl = client_state_t{};
    for (dlight_t& d : cl_dlights)
        d = dlight_t{};
    cl.time = 10;
    // All 32 alive: anonymous lights both take light 0.
    for (dlight_t& d : cl_dlights)
        d.die = 20;
    dlight_t* a = CL_AllocDlight(0);
    // Keeps light 0 alive for the second call, whatever the allocation reset.
    a->die = 20;
    dlight_t* b = CL_AllocDlight(0);
    EXPECT_EQ(a, &cl_dlights[0]);
    EXPECT_EQ(b, &cl_dlights[0]);
    EXPECT_EQ(b->color[3], 1.0f);
    // A keyed light is reused by its key.
    cl_dlights[5].key = 77;
    // The match on the key wins although light 5 is still alive; an anonymous request would get
    // light 0.
    EXPECT_EQ(CL_AllocDlight(77), &cl_dlights[5]);

    // A darkening light of radius -100 with decay 300 reaches 0 after a third of a second.
    dlight_t* dark = &cl_dlights[7];
    dark->radius = -100;
    dark->decay = 300;
    dark->die = 20;
    cl.oldtime = 10;
    // The decay step is (time - oldtime) * decay = 1/3 * 300 = 100, which takes -100 to 0.
    cl.time = 10 + 1.0 / 3.0;
    CL_DecayLights();
    EXPECT_NEAR(dark->radius, 0, 1e-3);
    // The times are unchanged, so this is another step of 100; the radius must stop at 0 and not
    // turn into a bright light.
    CL_DecayLights();
    EXPECT_EQ(dark->radius, 0);
    cl = client_state_t{};
}

}  // namespace
