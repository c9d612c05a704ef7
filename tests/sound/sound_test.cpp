// CD audio stubs and the music start-up's command-line rule.
#include <gtest/gtest.h>

#include <string>

#include "core/common.h"
#include "sound/sound.h"
#include "support/support.h"

namespace {

TEST(CDAudio, DisabledAtCompileTime)
{
    support::PrintCapture out;
    EXPECT_EQ(CDAudio_Init(), -1);
    CDAudio_Update();
    CDAudio_Shutdown();
    EXPECT_EQ(out.text(), "CDAudio disabled at compile time\n");
}

TEST(Music, CommandLineSwitchesItOff)
{
    for (const char* option : {"-nomidi", "-nosound", "-s"}) {
        SCOPED_TRACE(option);
        support::ScopedArgs args({option});
        support::PrintCapture out;
        MIDI_Init();
        EXPECT_EQ(out.text(), "MIDI_Init: disabled by commandline\n");
    }
    support::ScopedArgs args({"-safe"});
    safemode = 1;
    support::PrintCapture out;
    MIDI_Init();
    safemode = 0;
    EXPECT_EQ(out.text(), "MIDI_Init: disabled by commandline\n");
}

}  // namespace
