/*
 * Checks that the three error functions throw three different exception types, and that what() of
 * a SysError carries the formatted text.
 */
#include <gtest/gtest.h>

#include "core/errors.h"

TEST(Errors, FatalAndRecoverableAreDistinctTypes)
{
    EXPECT_THROW(Sys_Error("%s: %d", "x", 1), SysError);
    EXPECT_THROW(Host_Error("%s", "y"), HostError);
    EXPECT_THROW(Host_EndGame("%s", "z"), HostEndGame);
    try {
        Sys_Error("%s: %d: string buffer overflow!", "va", 12);
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "va: 12: string buffer overflow!");
    }
}
