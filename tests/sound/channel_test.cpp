// Known sounds, channel choice, spatialisation, static and ambient sounds,
// the mix-ahead clock and the console commands, through the memory driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/errors.h"
#include "core/mathlib.h"
#include "kit/wav.h"
#include "models/model.h"
#include "sound/snd_local.h"
#include "sound/sound_fixture.h"

namespace {

using sound_test::driver;

class Channels : public sound_test::SoundTest {
protected:
    // A 16-bit sound of the output rate, frames long.
    sfx_t* Sound(const std::string& name, int frames, bool looped = false)
    {
        // The rate equals the output's default, so nothing is resampled and a channel's length is
        // exactly the given number of frames.
        kit::WavFile w = kit::wav_pcm16(22050, std::vector<int16_t>(static_cast<size_t>(frames), 1000));
        if (looped)
            w.loopstart = 0;
        return Load(name, w.build());
    }
    // The dynamic channel holding sfx for the entity, or -1.
    static int ChannelOf(const sfx_t* sfx, int entnum)
    {
        // Looks at the dynamic channels only, 4 to 11 here; ambient sounds lie below them and
        // static ones above.
        for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++)
            if (snd_channels[i].sfx == sfx && snd_channels[i].entnum == entnum)
                return i;
        return -1;
    }
    static void Update()
    {
        // Listener at the origin with zero axes: no direction counts, so sounds come out equal on
        // both sides.
        S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    }
};

const float kHere[3] = {0, 0, 0};

// ---- The null driver --------------------------------------------------------------

TEST_F(Channels, OnlyTheNullDriverLeavesSoundOffAndEveryCallReturns)
{
    support::PrintCapture out;
    S_Init();
    EXPECT_EQ(out.text(), "\nSound Initialization\nSOUND: no drivers available\n");
    out.clear();
    EXPECT_EQ(snd_initialized, 1);
    // Set up but not started: S_Init ran to its end, yet there is no output. The calls below must
    // all cope with that state.
    EXPECT_EQ(sound_started, 0);
    EXPECT_EQ(shm, nullptr);
    EXPECT_EQ(snd_system, 0);
    for (const char* var : {"precache", "bgmtype", "nosound", "volume", "sfx_mutedvol", "loadas8bit", "bgmvolume",
                            "bgm_mutedvol", "ambient_level", "ambient_fade", "snd_noextraupdate", "snd_show",
                            "_snd_mixahead"})
        EXPECT_NE(Cvar_FindVar(var), nullptr) << var;
    EXPECT_STREQ(Cvar_FindVar("bgmtype")->string, "cd");
    EXPECT_EQ(Cvar_FindVar("volume")->flags & CVAR_ARCHIVE, CVAR_ARCHIVE);

    // The file exists, so the null answer comes from sound being off and not from a missing file.
    Put("sound/a.wav", kit::wav_pcm8(11025, {1, 2, 3}).build());
    EXPECT_EQ(S_PrecacheSound("a.wav"), nullptr);
    S_TouchSound("a.wav");
    S_LocalSound("a.wav");
    // Holds no sound data; the start has to return before it takes a channel for it.
    sfx_t fake{};
    S_StartSound(1, 1, &fake, kHere, 1, 1);
    S_Update(kHere, kHere, kHere, kHere);
    S_ExtraUpdate();
    S_StopAllSounds(1);
    S_ClearBuffer();
    EXPECT_EQ(num_sfx, 0);
    EXPECT_EQ(paintedtime, 0);
    for (const channel_t& ch : snd_channels)
        EXPECT_EQ(ch.sfx, nullptr);
    // The capture was emptied after S_Init, so this covers each call made since then.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(Run("soundinfo\n"), "sound system not started\n");
    S_Init();
    EXPECT_EQ(out.text(), "Sound is already initialized\n");
}

TEST_F(Channels, OptionsThatSwitchSoundOffEnterOnlyTwoVariables)
{
    for (const char* option : {"-nosound", "-s", "-safe"}) {
        SCOPED_TRACE(option);
        // Each option needs a clean state. Variables or commands entered in the round before would
        // otherwise satisfy or spoil the checks.
        sound_test::ResetSoundState();
        cvar_vars = nullptr;
        cmd_functions = nullptr;
        support::ScopedArgs args({option});
        // The flag is a global that S_Init reads, so the test sets it from the arguments and puts
        // it back to 0 right after.
        safemode = COM_CheckParm("-safe");
        support::PrintCapture out;
        S_Init();
        safemode = 0;
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(snd_initialized, 0);
        EXPECT_NE(Cvar_FindVar("precache"), nullptr);
        EXPECT_NE(Cvar_FindVar("bgmtype"), nullptr);
        EXPECT_EQ(Cvar_FindVar("volume"), nullptr);
        // The commands are left out as well, so play is unknown.
        EXPECT_FALSE(Cmd_Exists("play"));
    }
}

TEST_F(Channels, StartReportsTheOutputAndTakesTheFormatOptions)
{
    EXPECT_EQ(StartWithMemoryDriver(), "\nSound Initialization\nSOUND: no drivers available\n"
                                       "NULL Audio initialized (16 bit, stereo, 22050 Hz)\n");
    EXPECT_EQ(sound_started, 1);
    char buffer[64];
    // The buffer's address differs from run to run, so the expected line is printed from the
    // driver's own ring.
    std::snprintf(buffer, sizeof(buffer), "%p dma buffer\n", static_cast<void*>(driver.ring.data()));
    // The 12 channels are 4 ambient and 8 dynamic ones; static sounds add to the count later.
    EXPECT_EQ(Run("soundinfo\n"), std::string("Driver: NULL\n16 bit, stereo, 22050 Hz\n 4096 samples\n    0 samplepos\n"
                                              "    1 submission_chunk\n   12 total_channels\n") +
                                      buffer);

    struct Case {
        std::vector<const char*> args;
        int speed, bits, channels;
    } cases[] = {
        {{"-sndspeed", "11025"}, 11025, 16, 2}, {{"-sndspeed", "12345"}, 22050, 16, 2},
        {{"-sndspeed"}, 22050, 16, 2},          {{"-sndbits", "8"}, 22050, 8, 2},
        {{"-sndbits", "12"}, 22050, 16, 2},     {{"-sndmono"}, 22050, 16, 1},
        {{"-sndspeed", "48000", "-sndbits", "8", "-sndmono"}, 48000, 8, 1},
    };
    // A speed or width that is not supported, or an option without its value, leaves the default:
    // 12345 keeps 22050 and 12 bits keep 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // S_Startup changes these only when an option asks for it, so the 11025 of the first case
        // would otherwise last into the second, which expects 22050.
        desired_speed = 22050;
        desired_bits = 16;
        desired_channels = 2;
        std::vector<std::string> args(c.args.begin(), c.args.end());
        support::ScopedArgs scoped(args);
        support::PrintCapture out;
        // Called directly because S_Init has already run and would only report that.
        S_Startup();
        EXPECT_EQ(desired_speed, c.speed);
        EXPECT_EQ(desired_bits, c.bits);
        EXPECT_EQ(desired_channels, c.channels);
    }
}

TEST_F(Channels, SmallMemoryLoadsEverySoundAs8Bit)
{
    // One byte short of 8 MB, the largest size that still counts as small.
    host_parms->memsize = 8 * 1024 * 1024 - 1;
    support::PrintCapture out;
    S_Init();
    EXPECT_NE(out.text().find("loading all sounds as 8bit\n"), std::string::npos);
    EXPECT_EQ(loadas8bit.value, 1);
}

// ---- Known sounds -------------------------------------------------------------------

TEST_F(Channels, NamesAreEnteredOnceAndLoadedWhenPrecacheIsSet)
{
    StartWithMemoryDriver();
    Put("sound/a.wav", kit::wav_pcm8(22050, {1, 2, 3}).build());
    Put("sound/b.wav", kit::wav_pcm8(22050, {1, 2, 3}).build());
    sfx_t* a = S_PrecacheSound("a.wav");
    ASSERT_NE(a, nullptr);
    // Entries are handed out in order from the start of the table, and asking again gives the same
    // pointer. Callers can keep it, or compare sounds by it.
    EXPECT_EQ(a, &known_sfx[0]);
    EXPECT_EQ(S_PrecacheSound("a.wav"), a);
    // A non-null answer means the samples are in the cache, so the precache call has loaded them
    // and not just entered the name.
    EXPECT_NE(Cache_Check(&a->cache), nullptr);
    // The table is allocated on the hunk, whose block header lies directly before the data; index
    // -1 reads that header to check the allocation's name.
    EXPECT_STREQ(reinterpret_cast<const hunkblock_t*>(known_sfx)[-1].name, "sfx_t");

    Cvar_Set("precache", "0");
    sfx_t* b = S_PrecacheSound("b.wav");
    EXPECT_EQ(b, &known_sfx[1]);
    // With precache off the name gets its entry but no samples.
    EXPECT_EQ(Cache_Check(&b->cache), nullptr);
    S_TouchSound("c.wav");  // touching enters the name too
    EXPECT_EQ(num_sfx, 3);

    Cvar_Set("nosound", "1");
    // Even a name that is already known gives null while nosound is set.
    EXPECT_EQ(S_PrecacheSound("a.wav"), nullptr);
}

TEST_F(Channels, BadNamesAndTooManyNamesAreFatal)
{
    StartWithMemoryDriver();
    // Keeps the calls below from loading files, since none of these names exists on disk.
    Cvar_Set("precache", "0");
    EXPECT_THROW(S_PrecacheSound(nullptr), SysError);
    // 64 characters leave no room for the terminator; 63 is the longest name that fits.
    EXPECT_THROW(S_PrecacheSound(std::string(64, 'n').c_str()), SysError);
    EXPECT_NE(S_PrecacheSound(std::string(63, 'n').c_str()), nullptr);
    // Starts at 1 because the 63-character name already holds entry 0. After the loop all MAX_SFX
    // entries are in use.
    for (int i = 1; i < MAX_SFX; i++)
        ASSERT_NE(S_PrecacheSound(va("s%d.wav", i)), nullptr);
    // The search for an existing name comes before the check for a free entry, so a full table
    // still serves what it knows.
    EXPECT_NE(S_PrecacheSound("s1.wav"), nullptr);  // known names still answer
    // Caught by hand because the text is checked too, not just the type of the error.
    try {
        S_PrecacheSound("one-more.wav");
        FAIL() << "no error";
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "S_FindName: out of sfx_t");
    }
}

// ---- Channel choice -------------------------------------------------------------------

TEST_F(Channels, EntityChannelsReplaceByNumberAndMinusOneTakesAnyOfTheEntity)
{
    StartWithMemoryDriver();
    sfx_t* a = Sound("a.wav", 1000);
    sfx_t* b = Sound("b.wav", 1000);
    // Keeps entity 5 from being the view entity, whose sounds follow rules of their own.
    cl.viewentity = 1;

    S_StartSound(5, 1, a, kHere, 1, 0);
    EXPECT_EQ(ChannelOf(a, 5), 4);
    // Channel 4 is reused although 5 to 11 are free: a match of entity and nonzero number ends the
    // search.
    S_StartSound(5, 1, b, kHere, 1, 0);  // same entity and channel: replaced
    EXPECT_EQ(ChannelOf(b, 5), 4);
    EXPECT_EQ(ChannelOf(a, 5), -1);

    // Both sounds take a free channel, 5 and then 6, so they play beside the one in channel 4.
    S_StartSound(5, 0, a, kHere, 1, 0);  // channel 0 never replaces by number
    S_StartSound(5, 0, a, kHere, 1, 0);
    EXPECT_EQ(snd_channels[4].sfx, b);
    EXPECT_EQ(snd_channels[5].sfx, a);
    EXPECT_EQ(snd_channels[6].sfx, a);

    // Channel 4 comes first in the search and belongs to entity 5, so its sound with number 1 is
    // replaced.
    S_StartSound(5, -1, a, kHere, 1, 0);  // the first channel of the entity, whatever its number
    EXPECT_EQ(snd_channels[4].sfx, a);
    EXPECT_EQ(snd_channels[4].entchannel, -1);
}

TEST_F(Channels, StealingKeepsTheViewEntityAndTakesTheSoundNearestItsEnd)
{
    StartWithMemoryDriver();
    sfx_t* a = Sound("a.wav", 1000);
    sfx_t* busy = Sound("busy.wav", 1000);
    cl.viewentity = 1;
    // What counts is the time left, the end less paintedtime. Channels 4 and 7 tie at 50, the next
    // shortest is channel 9 with 200.
    paintedtime = 100;
    // ends:              4    5    6    7    8    9   10   11
    const int ends[8] = {150, 900, 400, 150, 700, 300, 800, 600};
    const int owners[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Refills all eight channels before each case, as the case before has put its own sound in one
    // of them.
    auto fill = [&] {
        for (int i = 0; i < 8; i++) {
            channel_t& ch = snd_channels[4 + i];
            ch = {};
            ch.sfx = busy;
            ch.end = ends[i];
            ch.entnum = owners[i];
            ch.entchannel = 1;
            ch.leftvol = ch.rightvol = 1;
        }
    };
    struct Case {
        const char* what;
        int entnum, entchannel, channel;
    } cases[] = {
        {"another entity skips the view entity's channel 4; 7 is the first of the tie", 20, 0, 7},
        {"the view entity may take its own sound nearest the end", 1, 0, 4},
        {"the entity's own channel number wins over the nearest end", 8, 1, 11},
        {"channel -1 takes the entity's first channel", 6, -1, 9},
    };
    // For entity 20, channel 4 is out because the view entity owns it, so the other channel with
    // 50 left, 7, is taken. Entity 8 with number 1 gets channel 11 although that one has 500 left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        S_StartSound(c.entnum, c.entchannel, a, kHere, 1, 0);
        EXPECT_EQ(ChannelOf(a, c.entnum), c.channel);
    }

    // All eight hold the view entity's sounds: another entity's sound is not started.
    fill();
    for (int i = 4; i < 12; i++)
        snd_channels[i].entnum = 1;
    // With no channel allowed to be stolen, the new sound is dropped and the viewer's sounds go
    // on.
    S_StartSound(20, 0, a, kHere, 1, 0);
    EXPECT_EQ(ChannelOf(a, 20), -1);
}

// Two equal sounds started together would add up to one louder sound, so the second begins at a
// random offset.
TEST_F(Channels, TwoEqualSoundsInOneFrameStartApart)
{
    StartWithMemoryDriver();
    sfx_t* longer = Sound("long.wav", 5000);
    sfx_t* shorter = Sound("short.wav", 1000);
    // The offset stays below a tenth of a second, 22050 x 0.1 = 2205 frames, or below the sound's
    // length when that is shorter, as for the 1000 frames.
    for (auto [sfx, skip] : {std::pair{longer, 2205}, std::pair{shorter, 1000}}) {
        SCOPED_TRACE(skip);
        S_StopAllSounds(0);
        // Draws the number in advance and seeds again, so the second start gets the same one. This
        // also shows that the first start draws none.
        X_SeedRandom(7);
        const int expect = X_Random() % skip;
        X_SeedRandom(7);
        S_StartSound(2, 0, sfx, kHere, 1, 0);
        S_StartSound(3, 0, sfx, kHere, 1, 0);
        const sfxcache_t* sc = static_cast<sfxcache_t*>(Cache_Check(&sfx->cache));
        EXPECT_EQ(snd_channels[4].pos, 0);
        EXPECT_EQ(snd_channels[5].pos, expect);
        // Starting later into the samples brings the end forward by the same amount.
        EXPECT_EQ(snd_channels[5].end, sc->length - expect);
    }
}

// ---- Spatialisation -----------------------------------------------------------------

TEST_F(Channels, VolumesFollowDirectionAndDistance)
{
    StartWithMemoryDriver();
    sfx_t* a = Sound("a.wav", 1000);
    cl.viewentity = 1;
    const float forward[3] = {0, 0, 1}, right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    // Stores the listener's place and axes, which S_StartSound uses to set the first volumes, so
    // it has to come first.
    S_Update(vec3_origin, forward, right, up);

    struct Case {
        // A source at (300, 0, 400) is 500 away, which leaves half the volume. Its direction is
        // 300 / 500 = 0.6 to the right, hence the factors 0.4 and 1.6. Products are cut to whole
        // numbers: 127 x 0.5 x 1.6 = 101.6 becomes 101.
        float origin[3];
        float fvol, attenuation;
        int entnum;
        int left, right;  // master volume x (1 - distance / 1000 x attenuation) x (1 -/+ right . direction)
    } cases[] = {
        {{0, 0, 500}, 1, 1, 2, 127, 127},      // 255 x 0.5
        {{300, 0, 400}, 0.5f, 1, 2, 25, 101},  // 127 x 0.5 x 0.4 | 1.6
        {{-300, 0, 400}, 0.5f, 1, 2, 101, 25},
        {{100, 0, 0}, 0.5f, 0, 2, 0, 254},  // no fall-off: all on the right
        {{300, 0, 400}, 0.5f, 1, 1, 127, 127},  // the view entity's own sounds are not placed
        {{0, 0, 0}, 0.5f, 1, 2, 127, 127},      // at the listener
        {{0, 0, 2000}, 1, 4, 2, 0, 0},          // attenuation 4 fades like 1 but always starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin[0] << " " << c.origin[2] << " att " << c.attenuation);
        // Frees the channels, so each case starts its sound in channel 4.
        S_StopAllSounds(0);
        S_StartSound(c.entnum, 0, a, c.origin, c.fvol, c.attenuation);
        ASSERT_EQ(snd_channels[4].sfx, a);
        EXPECT_EQ(snd_channels[4].leftvol, c.left);
        EXPECT_EQ(snd_channels[4].rightvol, c.right);
    }

    S_StopAllSounds(0);
    // The same place as the last case, where attenuation 4 was started with both volumes at 0.
    // With attenuation 1 a silent start is dropped before it holds a channel.
    const float far[3] = {0, 0, 2000};
    S_StartSound(2, 0, a, far, 1, 1);  // silent: not started
    EXPECT_EQ(snd_channels[4].sfx, nullptr);

    sn.channels = 1;  // mono output: no sides
    S_StartSound(2, 0, a, cases[1].origin, 0.5f, 1);
    // 127 x 0.5 = 63.5, cut to 63. The direction that gave 25 and 101 in stereo plays no part.
    EXPECT_EQ(snd_channels[4].leftvol, 63);
    EXPECT_EQ(snd_channels[4].rightvol, 63);
}

TEST_F(Channels, MovedAndStoppedSounds)
{
    StartWithMemoryDriver();
    sfx_t* a = Sound("a.wav", 1000);
    const float right[3] = {1, 0, 0};
    S_Update(vec3_origin, vec3_origin, right, vec3_origin);
    const float left_side[3] = {-100, 0, 0}, right_side[3] = {100, 0, 0};
    // Attenuation 0 takes distance out, so the sides alone tell where a sound is: all left is 254
    // and 0. The three sounds take channels 4, 5 and 6.
    S_StartSound(2, 1, a, left_side, 0.5f, 0);
    S_StartSound(2, 2, a, left_side, 0.5f, 0);
    S_StartSound(3, 1, a, left_side, 0.5f, 0);
    EXPECT_EQ(snd_channels[4].rightvol, 0);

    S_UpdateSoundPos(2, 1, right_side);
    // As a wildcard this would move channel 4 back to the left, and the volumes checked below
    // would be the other way round.
    S_UpdateSoundPos(2, -1, left_side);  // -1 is no wildcard here
    // The new places show in the volumes after this update.
    S_Update(vec3_origin, vec3_origin, right, vec3_origin);
    EXPECT_EQ(snd_channels[4].leftvol, 0);
    EXPECT_EQ(snd_channels[4].rightvol, 254);
    EXPECT_EQ(snd_channels[5].rightvol, 0);

    S_StopSound(2, 2);
    EXPECT_EQ(snd_channels[5].sfx, nullptr);
    EXPECT_EQ(snd_channels[4].sfx, a);
    S_StartSound(2, 2, a, left_side, 0.5f, 0);
    // Unlike in S_UpdateSoundPos, one value does stand for all channels here: 0. Entity 3 keeps
    // its sound in channel 6.
    S_StopSound(2, 0);  // every channel of the entity
    EXPECT_EQ(ChannelOf(a, 2), -1);
    EXPECT_EQ(ChannelOf(a, 3), 6);
    // A stopped channel has its end cleared along with its sound.
    EXPECT_EQ(snd_channels[4].end, 0);
}

// ---- Static and ambient sounds ----------------------------------------------------------

TEST_F(Channels, StaticSoundsTakeChannelsFromTwelveAndEqualOnesMixOnce)
{
    StartWithMemoryDriver();
    sfx_t* loop = Sound("loop.wav", 1000, true);
    sfx_t* other = Sound("other.wav", 1000, true);
    sfx_t* once = Sound("once.wav", 1000);
    cl.viewentity = 1;  // static sounds belong to the world, entity 0
    const float right[3] = {1, 0, 0};
    S_Update(vec3_origin, vec3_origin, right, vec3_origin);
    EXPECT_EQ(total_channels, 12);

    const float at[3] = {0, 0, 100};
    S_StaticSound(loop, at, 201, 64);
    S_StaticSound(other, at, 101, 64);
    {
        support::PrintCapture out;
        // The sound takes channel 14 before the loop check turns it away, so total_channels still
        // grows.
        S_StaticSound(once, at, 201, 64);
        EXPECT_EQ(out.text(), "Sound once.wav not looped\n");
    }
    S_StaticSound(loop, at, 201, 64);
    S_StaticSound(loop, at, 201, 64);
    // 12 plus five calls, the refused one included.
    EXPECT_EQ(total_channels, 17);
    EXPECT_EQ(snd_channels[14].sfx, nullptr);  // the channel of the unlooped sound stays empty
    EXPECT_EQ(snd_channels[12].master_vol, 201);
    // The attenuation is given in 64ths: 64 / 64 = 1, over the 1000 units at which a sound with
    // attenuation 1 is silent.
    EXPECT_FLOAT_EQ(snd_channels[12].dist_mult, 0.001f);
    EXPECT_EQ(snd_channels[12].end, paintedtime + 1000);

    S_Update(vec3_origin, vec3_origin, right, vec3_origin);
    // 201 x (1 - 0.1) = 180 per side; three equal sounds sum into the first.
    EXPECT_EQ(snd_channels[12].leftvol, 3 * 180);
    EXPECT_EQ(snd_channels[12].rightvol, 3 * 180);
    // A different sound is not merged: 101 x 0.9 = 90.9, cut to 90.
    EXPECT_EQ(snd_channels[13].leftvol, 90);
    // The merged channels are silent but keep their sound, so they can be added up afresh at the
    // next update.
    for (int i : {15, 16}) {
        EXPECT_EQ(snd_channels[i].leftvol, 0);
        EXPECT_EQ(snd_channels[i].rightvol, 0);
        EXPECT_EQ(snd_channels[i].sfx, loop);
    }

    // Set by hand to reach the limit without starting that many sounds.
    total_channels = MAX_CHANNELS;
    support::PrintCapture out;
    S_StaticSound(loop, at, 200, 64);
    EXPECT_EQ(out.text(), "S_StaticSound: MAX_CHANNELS reached\n");

    S_StopAllSounds(0);  // static sounds are dropped
    EXPECT_EQ(total_channels, 12);
    EXPECT_EQ(snd_channels[12].sfx, nullptr);
}

TEST_F(Channels, AmbientSoundsFadeTowardTheLeafLevels)
{
    StartWithMemoryDriver();
    ambient_sfx[0] = Sound("ambience/water1.wav", 1000, true);
    ambient_sfx[1] = Sound("ambience/wind2.wav", 1000, true);
    leaf_t leaf{};
    // Negative contents mark a leaf, so the search for the listener's leaf ends at once.
    leaf.contents = -1;
    leaf.ambientlevels[0] = 200;  // 0.3 x 200 = 60
    leaf.ambientlevels[1] = 100;  // 30
    leaf.ambientlevels[2] = 20;   // 6: below 8, silent
    model_t world{};
    // The leaf stands in for the root of the tree, which puts every position inside it. The cast
    // works because the contents field is read the same way in nodes and leaves.
    world.nodes = reinterpret_cast<node_t*>(&leaf);
    cl.worldmodel = &world;
    host_frametime = 0.1;  // 10 per frame at ambient_fade 100

    // One row a frame for channels 0 and 1. Each climbs by 10 until it reaches its own level, 60
    // after six frames and 30 after three, and then stays there.
    const int expect[][2] = {{10, 10}, {20, 20}, {30, 30}, {40, 30}, {50, 30}, {60, 30}, {60, 30}};
    for (const auto& e : expect) {
        S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
        EXPECT_EQ(snd_channels[0].sfx, ambient_sfx[0]);
        EXPECT_EQ(snd_channels[0].master_vol, e[0]);
        EXPECT_EQ(snd_channels[0].leftvol, e[0]);
        EXPECT_EQ(snd_channels[1].rightvol, e[1]);
        EXPECT_EQ(snd_channels[2].master_vol, 0);
    }
    // From 60 the first frame gives 50; the second would give 40 but stops at the target of 45.
    leaf.ambientlevels[0] = 150;  // 45: down by 10 a frame
    S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    EXPECT_EQ(snd_channels[0].master_vol, 50);
    S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    EXPECT_EQ(snd_channels[0].master_vol, 45);

    // Level 0 takes the sounds off all ambient channels in one update, without fading.
    Cvar_Set("ambient_level", "0");
    S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);
    for (int i = 0; i < NUM_AMBIENTS; i++)
        EXPECT_EQ(snd_channels[i].sfx, nullptr);
    // A global that other tests share, so it goes back to 0.
    host_frametime = 0;
}

// ---- The mix-ahead clock ------------------------------------------------------------------

TEST_F(Channels, MixingRunsAheadOfThePlayPositionAndSurvivesTheWrap)
{
    StartWithMemoryDriver();  // 4096 samples: 2048 stereo frames
    sfx_t* a = Sound("a.wav", 100000);
    // 0.05 x 22050 = 1102.5, cut to whole frames. Each update mixes up to the play position plus
    // this.
    Cvar_Set("_snd_mixahead", "0.05");  // 1102 frames

    Update();
    EXPECT_EQ(soundtime, 0);
    EXPECT_EQ(paintedtime, 1102);
    EXPECT_EQ(driver.submits, 1);

    // The driver counts single samples, two to a stereo frame, so 1000 is frame 500 and mixing
    // runs to 500 + 1102 = 1602.
    driver.position = 1000;  // samples: frame 500
    Update();
    EXPECT_EQ(soundtime, 500);
    EXPECT_EQ(paintedtime, 1602);

    // A position lower than the one before can only mean that the ring started over. One full ring
    // of 2048 frames is added: 2048 + 100 = 2148.
    driver.position = 200;  // wrapped once
    S_ExtraUpdate();
    EXPECT_EQ(buffers, 1);
    EXPECT_EQ(soundtime, 2148);
    EXPECT_EQ(paintedtime, 2148 + 1102);
    EXPECT_EQ(driver.submits, 2);  // the extra update only mixes

    Cvar_Set("snd_noextraupdate", "1");
    driver.position = 300;
    S_ExtraUpdate();
    // The position has moved on, yet nothing was mixed: the variable switches the extra update
    // off.
    EXPECT_EQ(paintedtime, 2148 + 1102);

    // One second would be 22050 frames, but mixing beyond the 2048 of the ring would overwrite
    // frames not yet played.
    Cvar_Set("_snd_mixahead", "1");  // more than the ring buffer holds: one buffer ahead
    Update();
    EXPECT_EQ(paintedtime, 2048 + 150 + 2048);

    // Near the top of the clock a wrap starts it again and stops every sound.
    S_StartSound(2, 0, a, kHere, 1, 0);
    // Just past 0x40000000. The position also falls from 300 to 0, and it is this wrap that
    // triggers the restart.
    paintedtime = 0x40000001;
    driver.position = 0;
    Update();
    EXPECT_EQ(buffers, 0);
    EXPECT_EQ(soundtime, 0);
    // After the restart the clock stands at 0, and one full ring has been mixed ahead.
    EXPECT_EQ(paintedtime, 2048);
    EXPECT_EQ(snd_channels[4].sfx, nullptr);
}

TEST_F(Channels, ClearBufferFillsSilenceForTheSampleWidth)
{
    // Has to be set before the start, which takes the format from the driver.
    driver.bits = 8;
    StartWithMemoryDriver();
    S_ClearBuffer();
    // 8-bit samples are unsigned with their middle at 0x80, so zeros would not be silence; 16-bit
    // samples are signed and rest at 0.
    EXPECT_EQ(driver.ring, std::vector<uint8_t>(4096, 0x80));
    sn.samplebits = 16;
    // Half as many samples at twice the width still make 4096 bytes. With the count unchanged the
    // clear would run past the ring.
    sn.samples = 2048;
    // The argument 1 asks for the buffer to be cleared too, not only the channels.
    S_StopAllSounds(1);
    EXPECT_EQ(driver.ring, std::vector<uint8_t>(4096, 0));
}

// ---- Commands ----------------------------------------------------------------------------

TEST_F(Channels, MuteTwiceRestoresBothVolumesExactly)
{
    StartWithMemoryDriver();
    // More digits than a float keeps, so the text comes back intact only if the string itself is
    // saved.
    Cvar_Set("volume", "0.123456789");
    Cvar_Set("bgmvolume", "0.5");
    EXPECT_EQ(Run("mute\n"), "Muted\n");
    EXPECT_EQ(volume.value, 0);
    EXPECT_EQ(bgmvolume.value, 0);
    EXPECT_EQ(Run("mute\n"), "Unmuted\n");
    EXPECT_STREQ(volume.string, "0.123456789");
    EXPECT_STREQ(bgmvolume.string, "0.5");
    // The saved volume is reset after use, so the next mute starts clean.
    EXPECT_EQ(sfx_mutedvol.value, 0);

    Cvar_Set("volume", "0");
    Cvar_Set("bgmvolume", "0");
    // With both volumes at 0 there is nothing to mute or to restore, and nothing is printed.
    EXPECT_EQ(Run("mute\n"), "");
}

TEST_F(Channels, VolumeStepsStopAtTheirEnds)
{
    StartWithMemoryDriver();
    Cvar_Set("volume", "0.95");
    // A step that would pass the end is not taken at all: 0.95 + 0.1 is over 1, so the volume
    // stays at 0.95 instead of going to 1.
    EXPECT_EQ(Run("volumeup\n"), "Volume is 0.9\n");  // %3.1f of 0.95
    EXPECT_FLOAT_EQ(volume.value, 0.95f);
    // The music volume moves with the same commands; it is already at 1 and stays there.
    EXPECT_FLOAT_EQ(bgmvolume.value, 1);
    EXPECT_EQ(Run("volumedown\n"), "Volume is 0.9\n");  // 0.85
    EXPECT_FLOAT_EQ(volume.value, 0.85f);
    EXPECT_FLOAT_EQ(bgmvolume.value, 0.9f);
    Cvar_Set("volume", "0.05");
    // 0.05 - 0.1 would be negative, so the volume stays. The printed 0.1 is 0.05 rounded to one
    // digit.
    EXPECT_EQ(Run("volumedown\n"), "Volume is 0.1\n");
    EXPECT_FLOAT_EQ(volume.value, 0.05f);
    Cvar_Set("volume", "0.5");
    EXPECT_EQ(Run("volumeup\n"), "Volume is 0.6\n");
}

TEST_F(Channels, PlayCommandsStartSoundsAtTheListenerAndListTheResidentOnes)
{
    StartWithMemoryDriver();
    // 100 samples at 11025 Hz become 200 at the output rate, the 200 bytes that soundlist shows
    // further down.
    Put("sound/misc/a.wav", kit::wav_pcm8(11025, std::vector<int8_t>(100, 1)).build());
    kit::WavFile looped = kit::wav_pcm16(22050, std::vector<int16_t>(50, 1));
    looped.loopstart = 10;
    Put("sound/b.wav", looped.build());

    // A name without an extension gets .wav added. Each sound started by play has its own entity
    // number, 345 and then 346, so the second does not replace the first.
    EXPECT_EQ(Run("play misc/a b.wav\n"), "");
    EXPECT_EQ(ChannelOf(&known_sfx[0], 345), 4);
    EXPECT_STREQ(known_sfx[0].name, "misc/a.wav");
    EXPECT_EQ(ChannelOf(&known_sfx[1], 346), 5);
    EXPECT_EQ(snd_channels[4].master_vol, 255);
    EXPECT_FLOAT_EQ(snd_channels[4].dist_mult, 0.001f);

    Run("playvol misc/a 0.5\n");
    // playvol counts from a number of its own, so it does not cut off what play started.
    EXPECT_EQ(ChannelOf(&known_sfx[0], 543), 6);
    // 0.5 x 255 = 127.5, cut to 127.
    EXPECT_EQ(snd_channels[6].master_vol, 127);

    // Sizes are in bytes: the 50 looped frames of 16 bits make 100. L marks a looped sound.
    EXPECT_EQ(Run("soundlist\n"), " ( 8b)    200 : misc/a.wav\nL(16b)    100 : b.wav\nTotal resident: 300\n");
    Run("stopsound\n");
    EXPECT_EQ(snd_channels[4].sfx, nullptr);
}

TEST_F(Channels, LocalSoundsComeFromTheViewEntityEverywhere)
{
    StartWithMemoryDriver();
    sfx_t* a = Sound("misc/comm.wav", 1000);
    cl.viewentity = 3;
    S_LocalSound("misc/comm.wav");
    EXPECT_EQ(snd_channels[4].sfx, a);
    EXPECT_EQ(snd_channels[4].entnum, 3);
    // Number -1 means that a new local sound replaces one of the view entity's instead of playing
    // beside it.
    EXPECT_EQ(snd_channels[4].entchannel, -1);
    // The view entity's own sounds are not placed, so both sides get the full volume.
    EXPECT_EQ(snd_channels[4].leftvol, 255);
    EXPECT_EQ(snd_channels[4].rightvol, 255);

    {
        support::PrintCapture out;
        S_LocalSound("missing.wav");  // the loader says why; nothing plays
        // The message comes twice because the load is tried twice within the one call.
        EXPECT_EQ(out.text(), "Couldn't load sound/missing.wav\nCouldn't load sound/missing.wav\n");
    }
    Cvar_Set("nosound", "1");
    // Empties channel 4 first, so that a sound found there afterwards could only come from the
    // call below.
    S_StopAllSounds(0);
    S_LocalSound("misc/comm.wav");
    EXPECT_EQ(snd_channels[4].sfx, nullptr);
}

TEST_F(Channels, ShutdownClosesTheDriver)
{
    StartWithMemoryDriver();
    S_Shutdown();
    EXPECT_EQ(driver.shutdowns, 1);
    EXPECT_EQ(sound_started, 0);
    EXPECT_EQ(shm, nullptr);
    // The second call finds sound already stopped and must not close the driver again, so the
    // count stays at 1.
    S_Shutdown();
    EXPECT_EQ(driver.shutdowns, 1);
}

}  // namespace
