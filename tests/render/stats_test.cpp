// The renderer's timing reports, counters, time graph and "timerefresh".
#include "render_fixture.h"

namespace render_test {
namespace {

double g_now;
double FakeClock()
{
    return g_now;
}

struct Stats : Renderer {
    double (*saved_clock)() = nullptr;
    void SetUp() override
    {
        Renderer::SetUp();
        saved_clock = sys_clock;
        sys_clock = FakeClock;
        g_now = 100;
        Sys_ResetClock();
        Sys_DoubleTime();  // the base: times read from here on are g_now - 100
    }
    void TearDown() override
    {
        sys_clock = saved_clock;
        Sys_ResetClock();
        Renderer::TearDown();
    }
    void At(double t) { g_now = 100 + t; }
    // Column x of the view from its bottom row up, as a string of
    // 'F' (0xFF), 'M' (0x8F), 'b' (0x35), '.' (untouched 0).
    std::string Column(int x, int rows) const
    {
        std::string s;
        const kit::Image8 img = mem->Frame();
        for (int y = r_refdef.vrect.y + r_refdef.vrect.height - 1; rows-- > 0; y--) {
            const uint8_t c = img.at(r_refdef.vrect.x + x, y);
            s += c == 0xFF ? 'F' : c == 0x8F ? 'M' : c == 0x35 ? 'b' : c == 0 ? '.' : '?';
        }
        return s;
    }
};

TEST_F(Stats, SpeedReports)
{
    r_time1 = 1.0;
    At(1.025);
    c_faceclip = 1;
    r_polycount = 2;
    r_drawnpolycount = 3;
    c_surf = 4;
    support::PrintCapture out;
    R_PrintTimes();
    EXPECT_EQ(out.text(), "40.0 fps    25 ms\n  1/  2/  3 poly   4 surf\n");
    EXPECT_EQ(c_surf, 0);
    EXPECT_NEAR(r_lasttime1, 1.025, 1e-9);

    out.clear();
    r_time1 = 0;
    At(0.0305);
    rw_time1 = 0.001, rw_time2 = 0.006;
    db_time1 = 0.006, db_time2 = 0.008;
    se_time1 = 0.008, se_time2 = 0.012;
    de_time1 = 0.012, de_time2 = 0.0185;
    dv_time1 = 0.0185, dv_time2 = 0.020;
    dp_time1 = 0.020, dp_time2 = 0.023;
    R_PrintDSpeeds();
    EXPECT_EQ(out.text(), " 30  3.0p   5w  2.0b   4s  6.5e  1.5v\n");

    out.clear();
    r_amodels_drawn = 7;
    R_PrintAliasStats();
    r_outofsurfaces = 5;
    r_outofedges = 10;
    R_ReportShortfalls();  // switched off
    Cvar_Set("r_reportsurfout", "1");
    Cvar_Set("r_reportedgeout", "1");
    R_ReportShortfalls();
    EXPECT_EQ(out.text(), "  7 polygon model drawn\nShort 5 surfaces\nShort roughly 6 edges\n");
}

// The usage lines report the previous frame's pools and their high-water marks.
TEST_F(Stats, UsageReportsAndTheFrameStartTime)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    RenderFrame();
    Cvar_Set("r_numsurfs", "1");
    Cvar_Set("r_numedges", "1");
    support::PrintCapture out;
    RenderFrame();
    const std::string surfs = std::to_string(R_SurfacesInUse()), edges = std::to_string(R_EdgesInUse());
    EXPECT_EQ(out.text(), "Used " + surfs + " of 801 surfs; " + surfs + " max\nUsed " + edges + " of 2400 edges; " +
                              edges + " max\n");
    EXPECT_EQ(r_maxsurfsseen, R_SurfacesInUse());

    // With r_wholeframe the interval runs from the last speed report.
    Cvar_Set("r_numsurfs", "0");
    Cvar_Set("r_numedges", "0");
    Cvar_Set("r_timegraph", "3");  // times the frame, draws nothing
    r_lasttime1 = 4;
    At(9);
    RenderFrame();
    EXPECT_DOUBLE_EQ(r_time1, 4);
    Cvar_Set("r_wholeframe", "0");
    RenderFrame();
    EXPECT_DOUBLE_EQ(r_time1, 9);
}

TEST_F(Stats, TimeGraphBars)
{
    Cvar_Set("viewsize", "100");
    const struct {
        const char* mode;
        int sample;  // hundredths of a second, or bytes for mode 2
        const char* graphheight;
        const char* newest;  // column 210 from the bottom row up
        const char* older;   // column 209 (history of zeros)
    } cases[] = {
        {"1", 3, "10", ".FbFbFb" "bbbbbbbbbbbbbb" ".", "." "bbbbbbbbbbbbbbbbbbbb" "."},
        {"1.1", 3, "10", ".FFFbbbbbbb.", ".bbbbbbbbbb."},
        {"1.2", 3, "10", ".F.F.F.b.b.b.b.b.b.b..", ".b.b.b.b.b.b.b.b.b.b.."},
        {"1.4", 3, "10", ".FbFbFb.", ".."},
        {"2", 250, "30", ".FbFbFbFbFbFbFbFbFbMbFb", ".bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Screen(320, 240);
        Cvar_Set("r_timegraph", c.mode);
        Cvar_Set("r_graphheight", c.graphheight);
        std::memset(r_timings, 0, sizeof(r_timings));
        timex = 0;
        r_time1 = 0;
        At(c.sample / 100.0 + 0.001);
        LastServerMessageSize = c.sample;
        R_TimeGraph();
        EXPECT_EQ(Column(210, static_cast<int>(std::strlen(c.newest))), c.newest);
        EXPECT_EQ(Column(209, static_cast<int>(std::strlen(c.older))), c.older);
        EXPECT_EQ(Column(211, 30), std::string(30, '.'));
        EXPECT_EQ(Column(110, 30), std::string(30, '.'));  // 100 bars: columns 111 .. 210
        EXPECT_EQ(Column(111, 2), c.older[1] == 'b' ? ".b" : "..");
        EXPECT_EQ(timex, 1);
    }
    EXPECT_EQ(LastServerMessageSize, 0);
}

// A graph taller than the view stops at its top row; a narrow view draws
// fewer than 100 bars.
TEST_F(Stats, TimeGraphStaysInsideTheView)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240, 40);
    Cvar_Set("r_timegraph", "1");
    Cvar_Set("r_graphheight", "500");
    r_time1 = 0;
    At(2.0);  // 200 units
    R_TimeGraph();
    const kit::Image8 img = mem->Frame();
    EXPECT_EQ(img.at(210, 0), 0xFF);  // the top row of the view is reached
    EXPECT_EQ(img.at(210, 199), 0);   // the view's bottom row is left alone
    EXPECT_EQ(img.at(210, 200), 0);   // the status-bar lines too
    // The guard bands above the frame are checked when the test ends.

    Cvar_Set("viewsize", "30");
    Screen(200, 150);  // a 96-pixel view at x 52
    Cvar_Set("r_graphheight", "4");
    R_TimeGraph();
    const kit::Image8 narrow = mem->Frame();
    EXPECT_NE(narrow.at(52 + 95, 39 + 70), 0);
    EXPECT_NE(narrow.at(52, 39 + 70), 0);
    EXPECT_EQ(narrow.at(51, 39 + 70), 0);
}

TEST_F(Stats, TimeRefreshNeedsAConnection)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64, 0, 45.7f);
    const int frames = r_framecount;
    support::PrintCapture out;
    Cmd_ExecuteString("timerefresh", src_command);
    EXPECT_EQ(out.text(), "Not connected to a server\n");
    EXPECT_EQ(r_framecount, frames);

    // On a headless frame: 128 turns, the figure, the yaw back without its fraction.
    out.clear();
    cls.state = CONN_CONNECTED;
    At(10);
    Cmd_ExecuteString("timerefresh", src_command);
    EXPECT_EQ(r_framecount, frames + 128);
    EXPECT_EQ(lockcount, 0);
    EXPECT_FLOAT_EQ(r_refdef.viewangles[1], 45);
    const std::string text = out.text();
    double seconds = -1, fps = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf seconds (%lf fps)\n", &seconds, &fps), 2) << text;
    EXPECT_EQ(seconds, 0);  // the fake clock stands still
}

} // namespace
} // namespace render_test
