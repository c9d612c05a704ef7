// The CD audio stubs.
#include <gtest/gtest.h>

#include "sound/sound.h"
#include "support/support.h"

namespace {

// The exact match on the whole captured text also proves that the calls after CDAudio_Init print
// nothing.
TEST(CDAudio, DisabledAtCompileTime)
{
    support::PrintCapture out;
    EXPECT_EQ(CDAudio_Init(), -1);
    CDAudio_Play(3, 1);
    CDAudio_Pause();
    CDAudio_Resume();
    CDAudio_Stop();
    CDAudio_Update();
    CDAudio_Shutdown();
    EXPECT_EQ(out.text(), "CDAudio disabled at compile time\n");
}

}  // namespace
