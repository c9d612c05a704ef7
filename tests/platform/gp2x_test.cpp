// The handheld layer on a PC: the calls keep their order and do nothing
// harmful; the module's device never opens and the menu hand-back returns.
#include <gtest/gtest.h>

#include <string>

#include "platform/gp2x.h"

namespace {

TEST(Handheld, CallsReturnWithoutTouchingTheMachine)
{
    const std::string before = gp2x_call_log();
    gp2x_init(60, 8, 22050, 16, 0, 0, 1);
    gp2x_video_cursor_show(0);
    EXPECT_EQ(gp2x_joystick_read(), 0u);
    EXPECT_EQ(gp2x_mmuhack_open(), -1);
    gp2x_return_to_menu();  // returns: the caller ends the process itself
    EXPECT_EQ(std::string(gp2x_call_log()), before + "icmr");
}

}  // namespace
