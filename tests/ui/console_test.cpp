// The console's start-up: the text ring on the hunk and its "clear" command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/print.h"
#include "core/zone.h"
#include "support/support.h"
#include "ui/console.h"

namespace {

// Starts the console on fresh test memory and checks the shared state it leaves: a blank text
// buffer on the hunk, the row counts and a cvar. A print must then land in the current row, and
// "clear" must blank the buffer without changing con_current. The pointers are nulled before and
// after, since what they refer to goes away with the scope.
TEST(ConsoleInit, BlankRingOnTheHunkThenPrintsGoIntoIt)
{
    support::ScopedMemory memory;
    cvar_vars = nullptr;
    con_initialized = 0;
    con_text = nullptr;
    {
        support::PrintCapture cap;
        Con_Init();
        EXPECT_EQ(cap.text(), "Console initialized.\n");
    }
    ASSERT_NE(con_text, nullptr);
    // The hunk header lies directly before its block, so index -1 reads it.
    EXPECT_STREQ(reinterpret_cast<const hunkblock_t*>(con_text)[-1].name, "context");
    EXPECT_EQ(con_initialized, 1);
    EXPECT_EQ(con_linewidth, 38);
    EXPECT_EQ(con_totallines, 431);
    EXPECT_EQ(con_current, 430);
    for (int i = 0; i < CON_TEXTSIZE; i++)
        ASSERT_EQ(con_text[i], ' ') << i;
    ASSERT_NE(Cvar_FindVar("con_notifytime"), nullptr);
    EXPECT_STREQ(Cvar_FindVar("con_notifytime")->string, "3");

    {
        support::PrintCapture cap;
        CON_Printf(0, "hi\n");
    }
    // A con_current of 430 gives cell 430 * 38 = 16340, and 431 would wrap to cell 0.
    const short* row = con_text + con_current % con_totallines * con_linewidth;
    EXPECT_EQ(row[0], 'h');
    EXPECT_EQ(row[1], 'i');

    const int current = con_current;
    Cmd_ExecuteString("clear", src_command);
    for (int i = 0; i < CON_TEXTSIZE; i++)
        ASSERT_EQ(con_text[i], ' ') << i;
    EXPECT_EQ(con_current, current);  // the rows stay where they are

    Cmd_TokenizeString("");  // its words are zone blocks of this memory
    con_initialized = 0;
    con_text = nullptr;
    cvar_vars = nullptr;
}

}  // namespace
