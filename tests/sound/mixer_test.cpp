// The mixer and the load-time conversion: mixed output in the memory
// driver's ring buffer against sums computed by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "kit/wav.h"
#include "sound/snd_local.h"
#include "sound/sound_fixture.h"

namespace {

using sound_test::driver;
using sound_test::Ring16;

// Most tests skip S_StartSound and place sounds straight on dynamic channels through Play, so the
// volumes are exact numbers and not the result of spatialization. S_PaintChannels then mixes up to
// a given time into the memory driver's ring, and Left and Right read the frames back for
// comparison.
class Mixer : public sound_test::SoundTest {
protected:
    // Puts a playing sound on dynamic channel 4 (or the given one) from now on.
    channel_t& Play(sfx_t* sfx, int leftvol, int rightvol, int index = 4)
    {
        // The cache entry is used without a null check, so the sound must already have come from
        // Load.
        const sfxcache_t* sc = static_cast<sfxcache_t*>(Cache_Check(&sfx->cache));
        channel_t& ch = snd_channels[index];
        // Clearing the whole channel also sets pos to 0, so a reused channel starts at the sound's
        // first sample.
        ch = {};
        ch.sfx = sfx;
        ch.leftvol = leftvol;
        ch.rightvol = rightvol;
        // The end is an absolute time on the paintedtime clock. A test that moves paintedtime has
        // to do so before calling Play.
        ch.end = paintedtime + sc->length;
        ch.entnum = 2;
        return ch;
    }
    static const sfxcache_t* Cached(sfx_t* sfx) { return static_cast<sfxcache_t*>(Cache_Check(&sfx->cache)); }
    // Stereo samples are interleaved: frame 3 has its left value at index 6 and its right at 7.
    // Left and Right therefore only suit 16-bit output with two channels.
    static int Left(int frame) { return Ring16(2 * frame); }
    static int Right(int frame) { return Ring16(2 * frame + 1); }
};

TEST(ScaleTable, RowsScaleTheSignedByte)
{
    // Row r multiplies the byte, read as signed, by 8 * r. Byte 255 is -1, so row 31 gives -1 *
    // 248 = -248. Byte 128 is -128 and gives -31744, while row 12 turns 3 into 3 * 96 = 288.
    SND_InitScaletable();
    EXPECT_EQ(snd_scaletable[0][200], 0);
    EXPECT_EQ(snd_scaletable[31][255], -248);
    EXPECT_EQ(snd_scaletable[31][128], -31744);
    EXPECT_EQ(snd_scaletable[31][127], 31496);
    EXPECT_EQ(snd_scaletable[12][3], 288);
}

TEST_F(Mixer, EightBitSamplesGoThroughTheVolumeRows)
{
    StartWithMemoryDriver();
    Cvar_Set("volume", "1");
    sfx_t* a = Load("a.wav", kit::wav_pcm8(22050, {-1, -128, 1, 127}).build());
    // The row is the volume divided by 8: 255 >> 3 = 31 and 100 >> 3 = 12. Row 12 has a step of
    // 96, which turns -128 into -12288 on the right.
    channel_t& ch = Play(a, 300, 100);  // left is limited to 255: row 31; right row 12
    S_PaintChannels(4);
    EXPECT_EQ(ch.leftvol, 255);
    const int left[] = {-248, -31744, 248, 31496};
    const int right[] = {-96, -12288, 96, 12192};
    for (int f = 0; f < 4; f++) {
        EXPECT_EQ(Left(f), left[f]) << f;
        EXPECT_EQ(Right(f), right[f]) << f;
    }
    EXPECT_EQ(paintedtime, 4);
    EXPECT_EQ(ch.sfx, nullptr);  // no loop: freed at its end
}

TEST_F(Mixer, SixteenBitChannelsSumAndTheSumIsClamped)
{
    StartWithMemoryDriver();
    Cvar_Set("volume", "1");
    sfx_t* a = Load("a.wav", kit::wav_pcm16(22050, {1000, -2000, 32767, -32768}).build());
    Play(a, 128, 64, 4);
    // The third sample gives 16383 + 32639 = 49022 on the left, past the 16-bit range, so it has
    // to stop at 32767 and not wrap to a negative value. The fourth does the same at the lower
    // limit.
    Play(a, 255, 255, 5);
    S_PaintChannels(4);
    // (s x vol) >> 8 per channel, rounding down: 1000 -> 500 + 996; -2000 -> -1000 + -1993
    const int left[] = {1496, -2993, 32767, -32768};
    const int right[] = {1246, -2493, 32767, -32768};
    for (int f = 0; f < 4; f++) {
        EXPECT_EQ(Left(f), left[f]) << f;
        EXPECT_EQ(Right(f), right[f]) << f;
    }
}

TEST_F(Mixer, TheEffectsVolumeScalesTheMixWithoutOverflow)
{
    StartWithMemoryDriver();
    sfx_t* a = Load("a.wav", kit::wav_pcm8(22050, {-1, -128, 1, 127}).build());
    // At volume 0.5 the row 31 products are halved, so 31496 becomes 15748. In the last case eight
    // channels add up to -1984 for the sample -1, and even that small sum must reach the limit
    // with its sign kept once it is multiplied by a million.
    struct Case {
        const char* volume;
        int channels;
        int left[4];
    } cases[] = {
        {"0.5", 1, {-124, -15872, 124, 15748}},
        {"0", 1, {0, 0, 0, 0}},
        {"1000000", 8, {-32768, -32768, 32767, 32767}},  // products far beyond an int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        Cvar_Set("volume", c.volume);
        // Going back to time 0 puts each case's output in ring frames 0 to 3, where Left reads it.
        paintedtime = 0;
        for (int i = 0; i < c.channels; i++)
            Play(a, 255, 255, 4 + i);
        S_PaintChannels(4);
        for (int f = 0; f < 4; f++)
            EXPECT_EQ(Left(f), c.left[f]) << f;
    }
}

TEST_F(Mixer, LoopsRepaintWithinOneRunAndEndlessly)
{
    StartWithMemoryDriver();
    Cvar_Set("volume", "1");
    // Each value names its own index, so a wrong loop position shows up as a wrong number.
    std::vector<int16_t> ramp(100);
    for (int i = 0; i < 100; i++)
        ramp[i] = static_cast<int16_t>(10 * i + 10);
    kit::WavFile w = kit::wav_pcm16(22050, ramp);
    w.loopstart = 40;
    sfx_t* a = Load("a.wav", w.build());
    // Volume 256 leaves a 16-bit sample unchanged, since (s * 256) >> 8 = s, so the ramp can be
    // compared directly.
    channel_t& ch = Play(a, 256, 256);
    S_PaintChannels(600);  // two paint runs: 512, then 88
    for (int f = 0; f < 600; f++) {
        // After the first pass only samples 40 to 99 repeat, a loop of 60. Frame 100 plays sample
        // 40, frame 159 sample 99, and frame 160 sample 40 again.
        const int i = f < 100 ? f : 40 + (f - 100) % 60;
        ASSERT_EQ(Left(f), 10 * i + 10) << f;
        ASSERT_EQ(Right(f), 10 * i + 10) << f;
    }
    EXPECT_EQ(ch.sfx, a);
    // 500 frames follow the first pass: eight full loops and 20 samples more, so the next sample
    // to play is 60.
    EXPECT_EQ(ch.pos, 40 + 500 % 60);
}

TEST_F(Mixer, ASoundWithoutLoopEndsAndLeavesSilence)
{
    StartWithMemoryDriver();
    Cvar_Set("volume", "1");
    sfx_t* a = Load("a.wav", kit::wav_pcm16(22050, std::vector<int16_t>(10, 700)).build());
    cl.viewentity = 1;
    S_StartSound(1, 1, a, vec3_origin, 1, 1);  // the view entity: 255 on both sides
    EXPECT_EQ(snd_channels[4].leftvol, 255);
    S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    for (int f = 0; f < 10; f++)
        ASSERT_EQ(Left(f), 700 * 255 >> 8) << f;
    for (int f = 10; f < 2048; f++)
        ASSERT_EQ(Left(f), 0) << f;
    EXPECT_EQ(snd_channels[4].sfx, nullptr);
}

// Each output format, starting four frames before the ring buffer's end.
TEST_F(Mixer, EveryOutputFormatWrapsAroundTheRing)
{
    // The right volume of 128 halves 1000 to 500. In 8 bits these become 3 + 128 = 131 and 1 + 128
    // = 129. Mono output carries the left value alone, not an average of both.
    struct Case {
        int bits, channels;
        std::vector<int> values;  // per frame: left (and right)
    } cases[] = {
        {16, 2, {1000, 500}},
        {16, 1, {1000}},
        {8, 2, {131, 129}},  // (v >> 8) + 128
        {8, 1, {131}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bit, " << c.channels << " channels");
        // Each case needs a fresh start, because the output format must be in the driver before
        // StartWithMemoryDriver. The framework's own TearDown matches the last SetUp made here.
        TearDown();
        SetUp();
        driver.bits = c.bits;
        driver.channels = c.channels;
        StartWithMemoryDriver();
        Cvar_Set("volume", "1");
        sfx_t* a = Load("a.wav", kit::wav_pcm16(22050, std::vector<int16_t>(100, 1000)).build());
        // driver.samples counts single values, not frames, so stereo has half as many frames as
        // samples.
        const int frames = driver.samples / c.channels;
        paintedtime = frames - 4;
        Play(a, 256, 128);
        S_PaintChannels(paintedtime + 8);
        auto value = [&](int index) {
            if (c.bits == 8)
                return static_cast<int>(driver.ring[index]);
            return static_cast<int>(Ring16(index));
        };
        for (int f : {frames - 4, frames - 1, 0, 3})
            for (int k = 0; k < c.channels; k++)
                EXPECT_EQ(value(f * c.channels + k), c.values[k]) << "frame " << f;
        const int untouched = c.bits == 8 ? 0x80 : 0;  // the cleared buffer's silence
        // Frames 4 and frames - 5 lie just outside the eight painted ones. They show that the
        // wrapped write neither runs on too far nor starts too early.
        EXPECT_EQ(value(4 * c.channels), untouched);
        EXPECT_EQ(value((frames - 5) * c.channels), untouched);
    }
}

// ---- Conversion at load time --------------------------------------------------------------

TEST_F(Mixer, SoundsAreConvertedOnceToTheOutputRateAndSignedSamples)
{
    const std::vector<int16_t> src = {100, 200, 300, 400, 500, 600, -700, -800};
    // Keeping the upper byte is an arithmetic shift that rounds down: -0x1234 >> 8 is -0x13, not
    // -0x12, and 255 becomes 0.
    struct Case {
        const char* what;
        int out_rate;
        std::vector<uint8_t> file;
        bool as8bit;
        int width;
        std::vector<int> samples;
    } cases[] = {
        {"22050 to 11025: every other sample", 11025, kit::wav_pcm16(22050, src).build(), false, 2,
         {100, 300, 500, -700}},
        {"22050 to 44100: each sample twice", 44100, kit::wav_pcm16(22050, {100, 200, -300}).build(), false, 2,
         {100, 100, 200, 200, -300, -300}},
        {"8-bit 11025 to 22050: each byte twice", 22050, kit::wav_pcm8(11025, {1, -2, 127}).build(), false, 1,
         {1, 1, -2, -2, 127, 127}},
        {"16-bit kept as 8-bit: the upper byte", 22050, kit::wav_pcm16(22050, {0x1234, -0x1234, 255}).build(),
         true, 1, {0x12, -0x13, 0}},
        {"8-bit at the output rate: signed bytes", 22050, kit::wav_pcm8(22050, {-128, -1, 0, 127}).build(), false,
         1, {-128, -1, 0, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        driver.speed = c.out_rate;
        StartWithMemoryDriver();
        // The conversion happens during Load, so the cvar has to be set before it.
        if (c.as8bit)
            Cvar_Set("loadas8bit", "1");
        const sfxcache_t* sc = Cached(Load("a.wav", c.file));
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->length, static_cast<int>(c.samples.size()));
        EXPECT_EQ(sc->speed, c.out_rate);
        EXPECT_EQ(sc->stereo, 0);
        EXPECT_EQ(sc->loopstart, -1);
        EXPECT_EQ(sc->width, c.width);
        const uint8_t* data = reinterpret_cast<const uint8_t*>(sc) + SFXCACHE_HEADER;
        for (size_t i = 0; i < c.samples.size(); i++) {
            int got;
            if (sc->width == 2) {
                int16_t v;
                // The samples are raw bytes behind the header, so they are copied out and not read
                // through an int16_t pointer.
                std::memcpy(&v, data + 2 * i, 2);
                got = v;
            } else {
                got = static_cast<int8_t>(data[i]);
            }
            EXPECT_EQ(got, c.samples[i]) << i;
        }
    }
}

TEST_F(Mixer, LoopStartFollowsTheRate)
{
    driver.speed = 22050;
    StartWithMemoryDriver();
    // Doubling the rate doubles every position: 300 samples become 600 and the loop start moves
    // from 100 to 200. An unscaled loop start would repeat from the wrong place in the sound.
    kit::WavFile w = kit::wav_pcm8(11025, std::vector<int8_t>(300, 5));
    w.loopstart = 100;
    const sfxcache_t* sc = Cached(Load("a.wav", w.build()));
    EXPECT_EQ(sc->length, 600);
    EXPECT_EQ(sc->loopstart, 200);
}

}  // namespace
