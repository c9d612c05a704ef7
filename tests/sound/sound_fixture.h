// Sound tests: a scratch game directory on the search path, fresh command and
// variable registries, and a memory output driver behind the four driver
// operations (a ring buffer with a scripted play position), so that the
// channels and the mixer run without a sound device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/snd_local.h"
#include "support/support.h"

namespace sound_test {

// The memory driver: what its start reports, its ring buffer and the play
// position GetDMAPos returns next.
struct MemoryDriver {
    int speed = 22050;
    int bits = 16;
    int channels = 2;
    int samples = 4096;  // all channels counted; a power of two
    std::vector<uint8_t> ring;
    int position = 0;
    int inits = 0;
    int submits = 0;
    int shutdowns = 0;
};
extern MemoryDriver driver;

// Puts the memory driver behind the four operations.
void InstallMemoryDriver();

// The ring buffer read as 16-bit values / as bytes.
int16_t Ring16(int index);

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // S_Init (with the null driver, as on the handheld), then the memory
    // driver started through S_Startup and the channels set up as the start
    // does. Returns what was printed.
    std::string StartWithMemoryDriver();

    // A file of the game directory ("sound/a.wav").
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const;
    std::string GameDir() const { return dir_.file("rira1"); }
    const support::TempUserDir& UserDir() const { return dir_; }

    // Mounts the game directory again (after a pak was written into it).
    void Remount();

    // Runs console text and returns what was printed.
    std::string Run(const std::string& text);

    // A loaded sound of the game directory, made from the WAV bytes.
    sfx_t* Load(const std::string& name, const std::vector<uint8_t>& wav);

private:
    support::TempUserDir dir_;
    std::unique_ptr<support::ScopedCommands> commands_;
    std::unique_ptr<support::ScopedArgs> args_;
};

// Sound records back to their state before S_Init (variables get their
// defaults again, the channels and clocks are cleared).
void ResetSoundState();

}  // namespace sound_test
