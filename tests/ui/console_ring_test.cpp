// CON_Printf's text in the console ring: wrapping, colour marks, the rows' times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host_state.h"
#include "core/print.h"
#include "support/support.h"
#include "ui/console.h"

namespace {

// A console ring with the start-up geometry: 38 columns, 431 rows, the
// newest row the last of the ring.
struct ConsoleText : ::testing::Test {
    int dedicated_saved = isDedicated;
    std::vector<short> cells = std::vector<short>(CON_TEXTSIZE, ' ');
    void SetUp() override
    {
        con_text = cells.data();
        con_linewidth = 38;
        con_totallines = CON_TEXTSIZE / 38;
        con_current = con_totallines - 1;
        con_x = 0;
        con_backscroll = 0;
        for (float& t : con_times)
            t = 0;
        con_initialized = 1;
        Con_SetPrintHooks();
        // Leave no carriage return pending from an earlier test.
        {
            support::PrintCapture quiet;
            CON_Printf(CON_NOREFRESH, "\n");
        }
        con_current = con_totallines - 1;
        con_x = 0;
    }
    void TearDown() override
    {
        con_initialized = 0;
        con_text = nullptr;
        isDedicated = dedicated_saved;
    }
    // Row number `row` (counted without wrapping) as text, cells with colour.
    std::string Row(int row, bool* alt = nullptr) const
    {
        std::string s;
        int r = row % con_totallines;
        for (int i = 0; i < con_linewidth; i++) {
            short c = cells[r * con_linewidth + i];
            if (alt)
                *alt = (c & 256) != 0;
            s += static_cast<char>(c & 255);
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    void Print(const char* text)
    {
        support::PrintCapture quiet;
        CON_Printf(CON_NORMAL, "%s", text);
    }
};

}  // namespace

using ConsoleRing = ConsoleText;

TEST_F(ConsoleRing, LineFeedEndsRowWithoutEmptyRow)
{
    int start = con_current;
    Print("hello\nworld\n");
    EXPECT_EQ(con_current, start + 2);
    EXPECT_EQ(Row(start + 1), "hello");
    EXPECT_EQ(Row(start + 2), "world");
    EXPECT_EQ(con_x, 0);
    Print("next");
    EXPECT_EQ(Row(start + 3), "next");
}

TEST_F(ConsoleRing, WordWrap)
{
    int start = con_current;
    Print(std::string(30, 'a').c_str());
    EXPECT_EQ(con_x, 30);
    Print(" bcdefghijk");  // the blank fits, the 10-character word does not
    EXPECT_EQ(Row(start + 1), std::string(30, 'a'));
    EXPECT_EQ(Row(start + 2), "bcdefghijk");

    Print("\n");
    Print(std::string(30, 'c').c_str());
    // A word of 38 or more does not move at its start; the wrap test runs
    // again at every character, so it moves once its rest is shorter than a row.
    std::string longword(40, 'L');
    Print(longword.c_str());
    EXPECT_EQ(Row(start + 3), std::string(30, 'c') + std::string(3, 'L'));
    EXPECT_EQ(Row(start + 4), std::string(37, 'L'));

    Print("\n");
    Print(std::string(38, 'f').c_str());  // exactly a row from column 0: one row
    EXPECT_EQ(Row(start + 5), std::string(38, 'f'));
    EXPECT_EQ(con_x, 0);
}

TEST_F(ConsoleRing, CarriageReturnOverwritesRow)
{
    int start = con_current;
    Print("abc\rxy");
    EXPECT_EQ(con_current, start + 1);
    EXPECT_EQ(Row(start + 1), "xy");
    Print("\rzz\n");
    EXPECT_EQ(Row(start + 1), "zz");
}

TEST_F(ConsoleRing, MarksSelectColourAndAreNotShown)
{
    int start = con_current;
    bool alt = false;
    Print("\x02green\n");
    EXPECT_EQ(Row(start + 1), "green");
    EXPECT_EQ(cells[(start + 1) % con_totallines * 38] & 256, 256);
    Print("\x01talk\n");
    EXPECT_EQ(Row(start + 2), "talk");
    EXPECT_EQ(cells[(start + 2) % con_totallines * 38] & 256, 256);
    Print("plain\n");
    Row(start + 3, &alt);
    EXPECT_FALSE(alt);
    EXPECT_EQ(cells[(start + 3) % con_totallines * 38], 'p');
}

TEST_F(ConsoleRing, RowsRecordTimeAndRingWraps)
{
    realtime = 12.5;
    int start = con_current;  // 430: the next row wraps to ring row 0
    Print("one\n");
    EXPECT_EQ(con_times[(start + 1) % 4], 12.5f);
    EXPECT_EQ(Row(start + 1), "one");
    EXPECT_EQ(cells[0], 'o');
    realtime = 0;
}

TEST_F(ConsoleRing, BackscrollResetAndWhatStaysOut)
{
    int start = con_current;
    con_backscroll = 9;
    {
        support::PrintCapture cap;
        CON_Printf(CON_TERMLOG, "terminal only\n");
        EXPECT_EQ(cap.text(), "terminal only\n");
    }
    EXPECT_EQ(con_current, start);
    EXPECT_EQ(con_backscroll, 9);
    Print("in\n");
    EXPECT_EQ(con_backscroll, 0);

    isDedicated = 1;
    Print("dedicated\n");
    EXPECT_EQ(con_current, start + 1);
    isDedicated = 0;

    con_initialized = 0;
    Print("early\n");
    EXPECT_EQ(con_current, start + 1);
}
