// The console display over a frame buffer in memory: geometry and resize,
// the text rows, the edit line with its cursor, the notify lines, the chat
// line, and the commands that open it and start a message.
#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "core/print.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/ui_fixture.h"

namespace {

using uitest::MemoryScreen;

constexpr uint8_t kBack = 3;  // the console background's colour

class ConsoleDisplayTest : public uitest::DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        Write("gfx/menu/conback.lmp", kit::solid_pic(320, 200, kBack));
        Start();
        Key_Init();
        support::PrintCapture quiet;
        Con_Init();
        realtime = 100;
    }
    void TearDown() override
    {
        con_initialized = 0;
        con_text = nullptr;
        con_notifytime.string = const_cast<char*>("3");  // its value lived in this test's zone
        con_linewidth = 38;
        con_totallines = CON_TEXTSIZE / 38;
        con_current = con_totallines - 1;
        con_backscroll = con_notifylines = con_forcedup = 0;
        key_dest = KD_GAME;
        key_insert = 0;
        edit_line = 0;
        chat_buffer[0] = 0;
        chat_bufferlen = 0;
        m_state = 0;
        cls = client_static_t{};
        realtime = 0;
        DrawTest::TearDown();
    }
    static void Print(const std::string& text)
    {
        support::PrintCapture quiet;
        CON_Printf(CON_NOREFRESH, "%s", text.c_str());
    }
    // The characters drawn on one text row of the screen, from x = 8.
    static std::string ScreenRow(const MemoryScreen& s, int y, int count)
    {
        std::string r;
        for (int i = 0; i < count; i++) {
            const uint8_t v = s.At(8 + 8 * i, y);
            r += v == kBack || v == 0 ? ' ' : static_cast<char>(v);
        }
        while (!r.empty() && r.back() == ' ')
            r.pop_back();
        return r;
    }
    static std::string RingRow(int row)
    {
        std::string r;
        const short* cells = con_text + (row % con_totallines) * con_linewidth;
        for (int i = 0; i < con_linewidth; i++)
            r += static_cast<char>(cells[i] & 255);
        while (!r.empty() && r.back() == ' ')
            r.pop_back();
        return r;
    }
};

TEST_F(ConsoleDisplayTest, GeometryFollowsTheScreenAndKeepsTheNewestText)
{
    EXPECT_EQ(con_linewidth, 38);  // no video yet
    EXPECT_EQ(con_totallines, 431);
    {
        MemoryScreen s(320, 240);
        Con_CheckResize();
        EXPECT_EQ(con_linewidth, 38);
    }
    std::string wide(37, 'a');  // 38 would fill the row and wrap
    wide[36] = 'z';
    Print("old\n" + wide + "\nnew");
    con_times[0] = 5;
    MemoryScreen s(640, 480);
    Con_CheckResize();
    EXPECT_EQ(con_linewidth, 78);
    EXPECT_EQ(con_totallines, 210);
    EXPECT_EQ(con_current, 209);
    EXPECT_EQ(RingRow(209), "new");
    EXPECT_EQ(RingRow(208), wide);
    EXPECT_EQ(RingRow(207), "old");
    EXPECT_EQ(con_times[0], 0);  // the notify lines are cleared

    Print(std::string(70, 'b'));
    MemoryScreen narrow(320, 200);
    Con_CheckResize();
    EXPECT_EQ(con_linewidth, 38);
    EXPECT_EQ(RingRow(430), "new" + std::string(35, 'b'));  // the first 38 of the 78
    EXPECT_EQ(RingRow(429), wide);
}

TEST_F(ConsoleDisplayTest, RowsAndInputLineOfAHundredRowConsole)
{
    MemoryScreen s(320, 240, 9);
    Con_CheckResize();
    for (int i = 1; i <= 12; i++)
        Print("line " + std::to_string(i) + "\n");
    key_dest = KD_CONSOLE;
    strcpy(key_lines[edit_line], "]map");
    key_linepos = 4;
    realtime = 100;  // (int)(4 x 100) is even: no cursor
    Con_DrawConsole(100, 1);
    // (100 - 16) / 8 = 10 rows from pixel row 4, the newest last.
    EXPECT_EQ(ScreenRow(s, 4, 38), "line 3");
    EXPECT_EQ(ScreenRow(s, 68, 38), "line 11");
    EXPECT_EQ(ScreenRow(s, 76, 38), "line 12");
    EXPECT_EQ(ScreenRow(s, 84, 38), "]map");
    EXPECT_EQ(s.At(0, 99), kBack);
    EXPECT_EQ(s.At(0, 100), 9);
    EXPECT_EQ(con_vislines, 100);

    realtime = 100.25;  // cursor on
    Con_DrawConsole(100, 1);
    EXPECT_EQ(ScreenRow(s, 84, 38), "]map_");
    key_insert = 1;
    Con_DrawConsole(100, 1);
    EXPECT_EQ(s.At(8 + 4 * 8, 84), 11);

    // Scrolled back past the oldest text: the upper rows repeat ring row 0.
    con_backscroll = 1000;
    Con_DrawConsole(100, 0);
    EXPECT_EQ(ScreenRow(s, 4, 38), RingRow(0));
    EXPECT_EQ(ScreenRow(s, 76, 38), RingRow(0));
    EXPECT_EQ(ScreenRow(s, 84, 38), "");  // no input line
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(ConsoleDisplayTest, CursorStaysInViewOnALongLine)
{
    MemoryScreen s(320, 240, 9);
    Con_CheckResize();
    key_dest = KD_CONSOLE;
    std::string line = "]";
    for (int i = 1; i < 70; i++)
        line += static_cast<char>('A' + i % 26);
    strcpy(key_lines[edit_line], line.c_str());
    key_linepos = 60;
    realtime = 100.25;
    Con_DrawConsole(100, 1);
    std::string want = line.substr(23, 37) + "_";
    EXPECT_EQ(ScreenRow(s, 84, 38), want);  // characters 23..60, the cursor last

    // A console wider than the 256-character line shows blanks past it.
    MemoryScreen wide(2200, 200, 9);
    Con_CheckResize();
    key_linepos = 255;
    Con_DrawConsole(100, 1);
    EXPECT_TRUE(wide.GuardsIntact());
}

TEST_F(ConsoleDisplayTest, NotifyLinesAndTheChatLine)
{
    MemoryScreen s(320, 240, 9);
    Con_CheckResize();
    realtime = 10;
    Print("gone\n");
    realtime = 12;
    Print("kept\n");
    realtime = 13.1;
    scr_copytop = 0;
    clearnotify = 5;
    Con_DrawNotify();  // "gone" was printed 3.1 s ago
    EXPECT_EQ(ScreenRow(s, 0, 38), "kept");
    EXPECT_EQ(scr_copytop, 1);
    EXPECT_EQ(clearnotify, 0);
    EXPECT_EQ(s.At(8, 8), 9);  // one row only
    EXPECT_EQ(con_notifylines, 8);

    s.Fill(9);
    Cmd_ExecuteString("clear", src_command);
    Con_DrawNotify();
    EXPECT_EQ(ScreenRow(s, 0, 38), "");  // the row stays, drawn blank
    EXPECT_EQ(s.At(8, 0), ' ');

    Cmd_ExecuteString("messagemode2", src_command);
    EXPECT_EQ(key_dest, KD_CHAT);
    EXPECT_EQ(team_message, 1);
    Cmd_ExecuteString("messagemode", src_command);
    EXPECT_EQ(team_message, 0);
    strcpy(chat_buffer, "hi");
    s.Fill(9);
    realtime = 13.25;
    Con_DrawNotify();
    EXPECT_EQ(ScreenRow(s, 8, 4), "say:");
    EXPECT_EQ(s.At(40, 8), 'h');
    EXPECT_EQ(s.At(48, 8), 'i');
    EXPECT_EQ(s.At(56, 8), 11);  // the cursor's second glyph
    EXPECT_EQ(con_notifylines, 16);
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(ConsoleDisplayTest, ToggleConsole)
{
    key_dest = KD_GAME;
    con_times[1] = 5;
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(key_dest, KD_CONSOLE);
    EXPECT_EQ(con_times[1], 0);

    strcpy(key_lines[edit_line], "]half");
    key_linepos = 5;
    cls.state = CONN_CONNECTED;
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(key_dest, KD_GAME);
    EXPECT_STREQ(key_lines[edit_line], "]");
    EXPECT_EQ(key_linepos, 1);

    cls.state = CONN_DISCONNECTED;
    key_dest = KD_CONSOLE;
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(key_dest, KD_MENU);  // the main menu opens instead
    EXPECT_NE(m_state, 0);
}

}  // namespace
