// The host frame with a controllable clock: rate cap, clamps, adaptive
// slices with the carried remainder, host_framerate, dedicated console
// input, and the recovery of the two recoverable errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "fake_clock.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "server/server.h"
#include "support/support.h"

namespace {

// Enters a variable into a fresh registry with its default again (a record
// entered before holds a copy in an older, freed block).
void Enter(cvar_t& v, const char* def)
{
    v.string = const_cast<char*>(def);
    v.next = nullptr;
    Cvar_RegisterVariable(&v);
}

class HostFrameTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedCommands> commands_;

    void SetUp() override
    {
        commands_ = std::make_unique<support::ScopedCommands>();
        Enter(host_framerate, "0");
        Enter(host_speeds, "0");
        Enter(serverprofile, "0");
        Enter(sys_adaptive, "1");
        Enter(developer, "0");
        realtime = oldrealtime = 0;
        host_frametime = 0;
        host_framecount = 0;
        cls = client_static_t{};
        cls.state = CONN_DISCONNECTED;
        cls.demo_index = -1;
        isDedicated = 0;
    }

    void TearDown() override
    {
        cls = client_static_t{};
        isDedicated = 0;
        Sys_SetConsoleInputFd(0);
        commands_.reset();
    }
};

TEST_F(HostFrameTest, ShortFramesAccumulateUntilTheRateCap)
{
    _Host_Frame(0.012f);
    EXPECT_EQ(host_framecount, 0);
    EXPECT_NEAR(realtime, 0.012, 1e-6);
    _Host_Frame(0.012f);  // 0.024 s since the last frame: above 1/72 s
    EXPECT_EQ(host_framecount, 1);
    EXPECT_NEAR(host_frametime, 0.024, 1e-6);
    EXPECT_EQ(host_frameslices, 1);
    EXPECT_DOUBLE_EQ(oldrealtime, realtime);
}

// The client's loop sleeps until the rate cap lets the next frame run: each
// pass of the loop makes a frame, and there are still 72 a second.
TEST_F(HostFrameTest, ClientLoopSleepsUntilTheNextFrameIsDue)
{
    host_test::FakeClock clock;
    double old = Sys_DoubleTime();
    int passes = 0;
    while (old < 1.0 - 1e-9 && passes < 1000) {  // the clock moves only while the wait sleeps
        const double now = Sys_WaitForFrame(old);
        Host_Frame(static_cast<float>(now - old));
        old = now;
        passes++;
    }
    EXPECT_EQ(host_framecount, 72);
    EXPECT_EQ(passes, 72);
    EXPECT_LE(host_test::sleeps, 2 * 72);

    // A timedemo runs uncapped: no wait.
    cls.timedemo = 1;
    host_test::sleeps = 0;
    EXPECT_EQ(Sys_WaitForFrame(old), old);
    EXPECT_EQ(host_test::sleeps, 0);
}

TEST_F(HostFrameTest, FrameTimesAndSlices)
{
    struct Case {
        const char* name;
        float adaptive;
        float framerate;
        int timedemo;
        float time;
        double frametime;  // after the frame
        int slices;
        double carried;    // realtime - oldrealtime afterwards
    } cases[] = {
        {"adaptive 0.12 s: two slices, 0.02 carried", 1, 0, 0, 0.12f, 0.10, 2, 0.02},
        {"adaptive 2.0 s: one slice, nothing carried", 1, 0, 0, 2.0f, 2.0, 1, 0},
        {"adaptive 0.03 s: one step", 1, 0, 0, 0.03f, 0.03, 1, 0},
        {"not adaptive 0.08 s: clamped", 0, 0, 0, 0.08f, 0.05, 1, 0},
        {"not adaptive 2.0 s: clamped", 0, 0, 0, 2.0f, 0.05, 1, 0},
        {"timedemo 0.0005 s: raised to 0.001", 0, 0, 1, 0.0005f, 0.001, 1, 0},
        {"host_framerate 0.1: two slices", 1, 0.1f, 0, 0.02f, 0.1, 2, 0},
        {"host_framerate 0.1 not adaptive: one step", 0, 0.1f, 0, 0.02f, 0.1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cvar_SetValue("sys_adaptive", c.adaptive);
        Cvar_SetValue("host_framerate", c.framerate);
        cls.timedemo = c.timedemo;
        realtime = oldrealtime = 100;
        const int frames = host_framecount;
        _Host_Frame(c.time);
        EXPECT_EQ(host_framecount, frames + 1);
        EXPECT_NEAR(host_frametime, c.frametime, 1e-6);
        EXPECT_EQ(host_frameslices, c.slices);
        EXPECT_NEAR(realtime - oldrealtime, c.carried, 1e-6);
    }
}

TEST_F(HostFrameTest, CarriedRemainderLengthensTheNextFrame)
{
    _Host_Frame(0.12f);
    _Host_Frame(0.0f);  // only the carried 0.02 s: above the cap
    EXPECT_EQ(host_framecount, 2);
    EXPECT_NEAR(host_frametime, 0.02, 1e-6);
}

// Commands of the test: each raises one error when run.
void RaiseError() { Host_Error("%s", "something broke"); }
void RaiseEndGame() { Host_EndGame("%s", "Server disconnected\n"); }
int ran_after;
void MarkAfter() { ran_after++; }

TEST_F(HostFrameTest, HostErrorAbandonsTheFrameAndStopsTheDemoLoop)
{
    Cmd_AddCommand("raise", RaiseError);
    Cmd_AddCommand("after", MarkAfter);
    ran_after = 0;
    cls.demo_index = 3;
    support::PrintCapture out;
    Cbuf_AddText("raise\n");
    _Host_Frame(0.05f);
    EXPECT_NE(out.text().find("Host_Error: something broke\n"), std::string::npos) << out.text();
    EXPECT_EQ(host_framecount, 0);  // the rest of the frame did not run
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);

    // Recovered: the next error is an ordinary one again, not a recursive one.
    Cbuf_AddText("raise\n");
    _Host_Frame(0.05f);
    Cbuf_AddText("after\n");
    _Host_Frame(0.05f);
    EXPECT_EQ(ran_after, 1);
    EXPECT_EQ(host_framecount, 1);
}

TEST_F(HostFrameTest, ErrorsAreFatalOnADedicatedServer)
{
    Cmd_AddCommand("raise", RaiseError);
    Cmd_AddCommand("endgame", RaiseEndGame);
    cls.state = CONN_DEDICATED;
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"raise\n", "Host_Error: something broke"},
        {"endgame\n", "Host_EndGame: Server disconnected\n"},
    };
    for (const Case& c : cases) {
        support::PrintCapture out;
        Cbuf_AddText(c.command);
        try {
            _Host_Frame(0.05f);
            ADD_FAILURE() << "no fatal error for " << c.command;
        } catch (const SysError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        cmd_text.cursize = 0;
    }
}

TEST_F(HostFrameTest, EndGameMovesTheDemoLoopOn)
{
    Cmd_AddCommand("endgame", RaiseEndGame);
    strcpy(cls.demo_list[0], "intro");
    cls.demo_index = 0;
    Cbuf_AddText("endgame\n");
    _Host_Frame(0.05f);
    EXPECT_EQ(cls.demo_index, 1);
    // The next demo's command went to the front of the buffer.
    support::PrintCapture out;
    _Host_Frame(0.05f);
    EXPECT_NE(out.text().find("playdemo"), std::string::npos) << out.text();
}

TEST_F(HostFrameTest, EndGameWithAnEmptyDemoListSwitchesTheLoopOff)
{
    Cmd_AddCommand("endgame", RaiseEndGame);
    cls.demo_index = 0;
    support::PrintCapture out;
    Cbuf_AddText("endgame\n");
    _Host_Frame(0.05f);
    EXPECT_NE(out.text().find("No demos listed with startdemos\n"), std::string::npos);
    EXPECT_EQ(cls.demo_index, -1);
}

TEST_F(HostFrameTest, DedicatedConsoleLinesStaySeparateCommands)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Sys_SetConsoleInputFd(fds[0]);
    isDedicated = 1;
    cls.state = CONN_DEDICATED;
    const std::string typed = "echo first\necho second\n";
    ASSERT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    support::PrintCapture out;
    _Host_Frame(0.05f);  // queues both lines
    _Host_Frame(0.05f);  // runs them
    // Two commands, two lines of output (not one command "echo firstecho second").
    const std::string text = out.text();
    const size_t first = text.find("first");
    ASSERT_NE(first, std::string::npos) << text;
    const size_t newline = text.find('\n', first);
    ASSERT_NE(newline, std::string::npos);
    EXPECT_NE(text.find("second", newline), std::string::npos) << text;
    close(fds[1]);
    _Host_Frame(0.05f);  // the end of the input is noticed and the frame goes on
    EXPECT_EQ(host_framecount, 3);
    close(fds[0]);
}

TEST_F(HostFrameTest, StartupCommandErrorDropsTheRestAndStartupGoesOn)
{
    Cmd_AddCommand("raise", RaiseError);
    for (int state : {CONN_DISCONNECTED, CONN_DEDICATED}) {
        SCOPED_TRACE(state);
        cls.state = state;
        cls.demo_index = 2;
        support::PrintCapture out;
        Cbuf_AddText("echo before\nraise\necho after\n");
        Host_RunStartupCommands();
        const std::string text = out.text();
        EXPECT_NE(text.find("before"), std::string::npos);
        EXPECT_NE(text.find("Host_Error: something broke\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("after"), std::string::npos) << text;
        EXPECT_EQ(cmd_text.cursize, 0);
        EXPECT_EQ(cls.demo_index, -1);
    }
}

double fixed_clock() { return 500.0; }

TEST_F(HostFrameTest, TimingLines)
{
    double (*saved)() = sys_clock;
    sys_clock = fixed_clock;
    Sys_ResetClock();
    {
        Cvar_SetValue("host_speeds", 1);
        support::PrintCapture out;
        _Host_Frame(0.05f);
        EXPECT_EQ(out.text(), "  0 tot   0 server   0 gfx   0 snd\n");
        Cvar_SetValue("host_speeds", 0);
    }
    {
        Cvar_SetValue("serverprofile", 1);
        support::PrintCapture out;
        for (int i = 0; i < 999; i++)
            Host_Frame(0.05f);
        EXPECT_EQ(out.text(), "");
        Host_Frame(0.05f);
        EXPECT_EQ(out.text(), "serverprofile:  0 clients  0 msec\n");
        EXPECT_EQ(host_framecount, 1001);
    }
    sys_clock = saved;
    Sys_ResetClock();
}

}  // namespace

namespace {

// Between levels: the hunk goes back to the host mark (only once there is
// one), the signon stage drops to 0 and the server and client records are
// zeroed.
TEST_F(HostFrameTest, ClearMemoryReleasesTheLevel)
{
    Hunk_AllocName(64, "run");
    const int run_mark = Hunk_LowMark();
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "host mark set" : "no host mark");
        host_hunklevel = marked ? run_mark : 0;
        Hunk_AllocName(1024, "level");
        const int level_mark = Hunk_LowMark();
        cls.signon = 4;
        cl.paused = 1;
        strcpy(cl.mapname, "e1m1");
        sv.active = 1;
        strcpy(sv.name, "e1m1");
        Cvar_SetValue("developer", 1);
        support::PrintCapture out;
        Host_ClearMemory();
        Cvar_SetValue("developer", 0);
        EXPECT_EQ(out.text(), "Clearing memory\n");
        EXPECT_EQ(Hunk_LowMark(), marked ? run_mark : level_mark);
        EXPECT_EQ(cls.signon, 0);
        EXPECT_EQ(cl.paused, 0);
        EXPECT_STREQ(cl.mapname, "");
        EXPECT_EQ(sv.active, 0);
        EXPECT_STREQ(sv.name, "");
        Hunk_FreeToLowMark(run_mark);
    }
    host_hunklevel = 0;
}

}  // namespace
