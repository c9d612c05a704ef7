// What the input start-up enters and the one command it adds.
#include <gtest/gtest.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "platform/in_sdl.h"
#include "support/support.h"

namespace {

TEST(Input, StartupEntersMouseFilterAndCenterView)
{
    support::ScopedMemory memory;
    cvar_vars = nullptr;
    Cmd_Init();
    IN_Init();
    const cvar_t* filter = Cvar_FindVar("m_filter");
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->string, "0");
    EXPECT_EQ(filter->flags & CVAR_ARCHIVE, 0);  // not archived

    cl.viewangles[0] = 30;
    cl.viewangles[1] = 45;
    Cmd_ExecuteString("force_centerview", src_command);
    EXPECT_EQ(cl.viewangles[0], 0);
    EXPECT_EQ(cl.viewangles[1], 45);
    cl = client_state_t{};
    IN_Shutdown();
    cvar_vars = nullptr;
    Cmd_TokenizeString("");  // the tokens live in this test's zone
}

}  // namespace
