// The WAV reader on good and broken files: each broken one gives its reason
// and nothing is read outside the file (the files are exact-size heap
// blocks, so a stray read is caught by the address sanitizer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "kit/wav.h"
#include "sound/snd_local.h"
#include "sound/sound_fixture.h"

namespace {

// The base file for most cases: ten 16-bit mono samples, so 20 data bytes after a 44-byte header.
kit::WavFile Ten()
{
    return kit::wav_pcm16(11025, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

// Works on its own copy, so the caller's bytes stay whole. n should not exceed the size, since
// resize would then append zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n)
{
    bytes.resize(n);
    return bytes;
}

struct Read {
    wavinfo_t info;
    std::string printed;
};

// Runs the reader on a private copy and returns both its result and its printed text. A SysError
// from GetWavinfo passes through to the caller, which the fatal mark test relies on.
Read ReadWav(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> exact(bytes);  // its own block of exactly the file's size
    exact.reserve(1);                   // (a block even for an empty file)
    support::PrintCapture out;
    Read r;
    r.info = GetWavinfo("a.wav", exact.data(), static_cast<int>(exact.size()));
    r.printed = out.text();
    return r;
}

TEST(WavReader, BrokenFilesAreRefusedWithTheirReason)
{
    // Each call starts from a fresh Ten(), so a case carries only its own change.
    auto with = [](auto change) {
        kit::WavFile w = Ten();
        change(w);
        return w.build();
    };
    const std::vector<uint8_t> good = Ten().build();
    // The fmt cut at 30 bytes keeps the 12-byte RIFF header, the 8-byte chunk header and 10 bytes
    // of the format. The junk chunks with a bad length stand before the data, so a search that
    // stops at them reports the data as missing.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"no RIFF", std::vector<uint8_t>(44, 'x'), "Missing RIFF/WAVE chunks\n"},
        {"not WAVE", with([](kit::WavFile& w) { w.riff_type = "AVI "; }), "Missing RIFF/WAVE chunks\n"},
        {"cut inside the header", Cut(good, 10), "Missing RIFF/WAVE chunks\n"},
        {"empty", {}, "Missing RIFF/WAVE chunks\n"},
        {"no fmt", with([](kit::WavFile& w) { w.write_fmt = false; }), "Missing fmt chunk\n"},
        {"fmt chunk too short", with([](kit::WavFile& w) { w.fmt_length = 12; }), "Short fmt chunk\n"},
        {"fmt cut by the end of the file", Cut(good, 12 + 8 + 10), "Short fmt chunk\n"},
        {"not PCM", with([](kit::WavFile& w) { w.format = 3; }), "Microsoft PCM format only\n"},
        {"12-bit", with([](kit::WavFile& w) { w.bits = 12; }), "a.wav: 12-bit samples are not supported\n"},
        {"0-bit", with([](kit::WavFile& w) { w.bits = 0; }), "a.wav: 0-bit samples are not supported\n"},
        {"32-bit", with([](kit::WavFile& w) { w.bits = 32; }), "a.wav: 32-bit samples are not supported\n"},
        {"rate 0", with([](kit::WavFile& w) { w.rate = 0; }), "a.wav: bad sample rate 0\n"},
        {"negative rate", with([](kit::WavFile& w) { w.rate = -5; }), "a.wav: bad sample rate -5\n"},
        {"no data", with([](kit::WavFile& w) { w.write_data = false; }), "Missing data chunk\n"},
        {"a negative chunk length ends the search",
         with([](kit::WavFile& w) { w.extra.push_back({"junk", {1, 2, 3, 4}, -4}); }), "Missing data chunk\n"},
        {"a chunk running past the file ends the search",
         with([](kit::WavFile& w) { w.extra.push_back({"junk", {1, 2, 3, 4}, 0x7FFFFFF0}); }), "Missing data chunk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = ReadWav(c.bytes);
        EXPECT_EQ(r.printed, c.message);
        // Zero channels marks a refused file. This must hold even when the fmt chunk was good and
        // only the data is missing, so a channel count already read may not leak out.
        EXPECT_EQ(r.info.channels, 0);
    }
}

TEST(WavReader, GoodFilesGiveFormatLoopAndLength)
{
    auto with = [](auto change) {
        kit::WavFile w = Ten();
        change(w);
        return w.build();
    };
    // A loopstart of -1 means no loop. Cutting 3 bytes leaves 17 data bytes, and 17 / 2 gives 8
    // whole samples. A mark counts from the cue point: 2 + 5 ends the sound at 7, and 2 + 8 is
    // exactly the full 10. The stereo case is accepted here because the reader only reports the
    // channel count.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int channels, width, loopstart, samples;
    } cases[] = {
        {"plain", Ten().build(), 1, 2, -1, 10},
        {"8-bit", kit::wav_pcm8(8000, {1, 2, 3}).build(), 1, 1, -1, 3},
        {"stereo (refused by the loader)", with([](kit::WavFile& w) { w.channels = 2; }), 2, 2, -1, 10},
        {"odd chunk before the data is padded",
         with([](kit::WavFile& w) { w.extra.push_back({"junk", {1, 2, 3}, std::nullopt}); }), 1, 2, -1, 10},
        {"data longer than the file: what is there",
         with([](kit::WavFile& w) { w.data_length = 1000; }), 1, 2, -1, 10},
        {"data cut to an odd byte", Cut(Ten().build(), Ten().build().size() - 3), 1, 2, -1, 8},
        {"cue point", with([](kit::WavFile& w) { w.loopstart = 4; }), 1, 2, 4, 10},
        {"cue chunk without its point", with([](kit::WavFile& w) { w.loopstart = 4; w.cue_length = 8; }), 1, 2, -1,
         10},
        {"cue at the end: no loop", with([](kit::WavFile& w) { w.loopstart = 10; }), 1, 2, -1, 10},
        {"cue before the start: no loop", with([](kit::WavFile& w) { w.loopstart = -3; }), 1, 2, -1, 10},
        {"mark ends the sound early", with([](kit::WavFile& w) { w.loopstart = 2; w.mark_length = 5; }), 1, 2, 2, 7},
        {"mark exactly to the end", with([](kit::WavFile& w) { w.loopstart = 2; w.mark_length = 8; }), 1, 2, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = ReadWav(c.bytes);
        // A good file must load silently, including those whose data length or cue had to be
        // corrected.
        EXPECT_EQ(r.printed, "");
        EXPECT_EQ(r.info.channels, c.channels);
        EXPECT_EQ(r.info.width, c.width);
        EXPECT_EQ(r.info.loopstart, c.loopstart);
        EXPECT_EQ(r.info.samples, c.samples);
    }
    EXPECT_EQ(ReadWav(Ten().build()).info.rate, 11025);
    // 12 bytes of RIFF header, 8 + 16 of fmt chunk and 8 of data chunk header put the first sample
    // at 44.
    EXPECT_EQ(ReadWav(Ten().build()).info.dataofs, 44);
}

TEST(WavReader, AMarkPastTheDataIsFatal)
{
    // With the loop at sample 2, a mark of 9 ends at 11, past the 10 samples, and -5 ends at -3,
    // before the start. Both raise SysError instead of the printed refusal that other broken files
    // get.
    for (int mark : {9, -5}) {
        SCOPED_TRACE(mark);
        kit::WavFile w = Ten();
        w.loopstart = 2;
        w.mark_length = mark;
        try {
            ReadWav(w.build());
            // FAIL returns from the test, so if one mark raises no error the remaining one is not
            // tried.
            FAIL() << "no error";
        } catch (const SysError& e) {
            EXPECT_STREQ(e.what(), "Sound a.wav has a bad loop length");
        }
    }
}

// These tests go through the engine's loader and channels, so they need the mounted directory and
// the memory driver that direct reader calls do without.
class WavLoading : public sound_test::SoundTest {};

TEST_F(WavLoading, RefusedFilesPrintTheirReasonAndNeverPlay)
{
    StartWithMemoryDriver();
    kit::WavFile stereo = Ten();
    stereo.channels = 2;
    kit::WavFile nofmt = Ten();
    nofmt.write_fmt = false;
    Put("sound/stereo.wav", stereo.build());
    Put("sound/nofmt.wav", nofmt.build());
    // The missing fmt case prints two lines: the reader gives its reason and returns zero
    // channels, then the loader reports any count other than one as stereo.
    struct Case {
        const char* name;
        const char* printed;
    } cases[] = {
        {"stereo.wav", "stereo.wav is a stereo sample\n"},
        {"nofmt.wav", "Missing fmt chunk\nnofmt.wav is a stereo sample\n"},
        {"none.wav", "Couldn't load sound/none.wav\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::PrintCapture out;
        sfx_t* sfx = S_PrecacheSound(c.name);
        ASSERT_NE(sfx, nullptr);  // the name is known; its data is not
        EXPECT_EQ(out.text(), c.printed);
        EXPECT_EQ(Cache_Check(&sfx->cache), nullptr);
        out.clear();
        // Starting a sound without data must leave the channel empty. The check relies on slot 4
        // being the one this call would fill.
        S_StartSound(2, 0, sfx, snd_channels[0].origin, 1, 0);
        EXPECT_EQ(snd_channels[4].sfx, nullptr);
    }
}

TEST_F(WavLoading, ALoopStartAtTheEndPlaysOnceInsteadOfHanging)
{
    // 3 samples at 22050 Hz become one frame at 11025 Hz: a loop at sample
    // 2 would start at frame 1, the sound's end.
    sound_test::driver.speed = 11025;
    // The speed has to be set before this call, because MemInit copies it into sn when S_Startup
    // runs.
    StartWithMemoryDriver();
    kit::WavFile w = kit::wav_pcm16(22050, {100, 200, 300});
    w.loopstart = 2;
    sfx_t* sfx = Load("a.wav", w.build());
    const sfxcache_t* sc = static_cast<sfxcache_t*>(Cache_Check(&sfx->cache));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->length, 1);
    // The loop start scales with the rate as the length does: 2 / 2 = 1 equals the length of 1, so
    // the loop is dropped.
    EXPECT_EQ(sc->loopstart, -1);
    channel_t& ch = snd_channels[4];
    // The channel is filled by hand, so the mixer is tested without the channel choice and volume
    // rules of S_StartSound.
    ch.sfx = sfx;
    ch.leftvol = ch.rightvol = 255;
    ch.end = paintedtime + sc->length;
    // Painting 100 frames runs far past the single frame of sound. A loop of zero length would
    // move the end forward by nothing each time round, while a dropped loop lets the mixer release
    // the channel.
    S_PaintChannels(paintedtime + 100);
    EXPECT_EQ(ch.sfx, nullptr);
}

}  // namespace
