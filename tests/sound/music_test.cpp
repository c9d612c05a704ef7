// Music through a recording stand-in for SDL and SDL_mixer (no sound device,
// no MIDI instruments needed), and one run against the real libraries on
// SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "kit/midi.h"
#include "kit/pak.h"
#include "sound/midi_sdl.h"
#include "sound/snd_local.h"
#include "sound/sound_fixture.h"

namespace {

// What the stand-in library was asked, in order, and how it answers.
struct FakeMixer {
    // Tests clear this list before the step they examine, so a comparison covers that step's calls
    // alone and also proves their order.
    std::vector<std::string> calls;
    bool audio_running = false;
    int init_result = 0;
    int open_result = 0;
    bool load_ok = true;
    // Set by FadeInMusic and cleared by HaltMusic or FinishOnAudioThread. It decides whether a
    // halt runs the finished hook.
    bool playing = false;
    void (*hook)() = nullptr;
};
FakeMixer fake;
char song_object;  // what LoadMUS hands out

void Record(const std::string& call)
{
    fake.calls.push_back(call);
}

// The entries are matched to the fields of midi_library_t by position, so their order must follow
// that struct. Lambdas without captures convert to plain function pointers, which is why their
// state lives in the global fake.
const midi_library_t kFakeLibrary = {
    [] {
        // Static, because the caller gets a pointer that must stay valid after the return.
        static const SDL_version v{1, 2, 12};
        return &v;
    },
    [](Uint32) -> Uint32 { return fake.audio_running ? SDL_INIT_AUDIO : 0; },
    [](Uint32) {
        Record("InitSubSystem");
        return fake.init_result;
    },
    [](Uint32) { Record("QuitSubSystem"); },
    [] { return const_cast<char*>("fake error"); },
    [](int f, Uint16 fmt, int ch, int chunk) {
        Record("OpenAudio " + std::to_string(f) + " " + std::to_string(fmt) + " " + std::to_string(ch) + " " +
               std::to_string(chunk));
        return fake.open_result;
    },
    [] { Record("CloseAudio"); },
    [](void (*hook)()) { fake.hook = hook; },
    [](int v) {
        Record("VolumeMusic " + std::to_string(v));
        return 0;
    },
    [](const char* path) -> Mix_Music* {
        Record(std::string("LoadMUS ") + path);
        return fake.load_ok ? reinterpret_cast<Mix_Music*>(&song_object) : nullptr;
    },
    [](Mix_Music*) { Record("FreeMusic"); },
    [](Mix_Music*, int loops, int ms) {
        Record("FadeInMusic " + std::to_string(loops) + " " + std::to_string(ms));
        fake.playing = true;
        return 0;
    },
    [] {
        Record("HaltMusic");
        // As the library does: halting a playing song runs the finished hook.
        if (fake.playing) {
            // Cleared before the hook runs, so a second halt does not report the same song as
            // finished again.
            fake.playing = false;
            if (fake.hook)
                fake.hook();
        }
        return 0;
    },
    [] { Record("PauseMusic"); },
    [] { Record("ResumeMusic"); },
    [] { Record("RewindMusic"); },
    [] { return fake.playing ? 1 : 0; },
};

using Calls = std::vector<std::string>;

// Brings the music code's globals back to their state before MIDI_Init, as they outlive a single
// test. It forgets the music pointer without freeing it, so a test with the real library has to
// call MIDI_Cleanup itself. The old volume of -1 lies outside the 0 to 1 range that bgmvolume is
// held to and so cannot match a real setting.
void ResetMusic()
{
    music = nullptr;
    bMidiInited = bFileOpen = bPlaying = bPaused = 0;
    bLooped = 1;
    audio_wasinit = 0;
    old_volume = -1;
    midi_finished = false;
}

class Music : public sound_test::SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        ResetMusic();
        fake = FakeMixer{};
        // Has to be in place before MIDI_Init, whose library calls go through this table.
        midi_lib = kFakeLibrary;
        Cvar_RegisterVariable(&bgmvolume);
    }
    void TearDown() override
    {
        midi_lib = midi_sdl_library;
        ResetMusic();
        // The looping test turns developer messages on; left on, they would add lines to the
        // output that later tests compare exactly.
        developer.value = 0;
        SoundTest::TearDown();
    }
    // Drops the calls made by the start itself, so a test's list begins with its own first action.
    std::string Init()
    {
        support::PrintCapture out;
        EXPECT_EQ(MIDI_Init(), 1);
        fake.calls.clear();
        return out.text();
    }
    std::string Play(const char* name)
    {
        support::PrintCapture out;
        MIDI_Play(name);
        return out.text();
    }
    // The song's finish as the library reports it, from another thread.
    static void FinishOnAudioThread()
    {
        // The song is already over when the hook runs. Joining the thread makes sure that what the
        // hook wrote is visible to the test before it goes on.
        fake.playing = false;
        std::thread([] { fake.hook(); }).join();
    }
    void PutSong(const std::string& name) { Put("midi/" + name, kit::midi_tune().build()); }
};

TEST_F(Music, StartOpensTheOutputForMusic)
{
    support::PrintCapture out;
    EXPECT_EQ(MIDI_Init(), 1);
    EXPECT_EQ(out.text(), "MIDI_Init: SDL_Mixer v1.2.12 is found.\nMIDI music initialized.\n");
    EXPECT_EQ(fake.calls, (Calls{"InitSubSystem", "OpenAudio 22050 32784 2 128", "VolumeMusic 128"}));
    EXPECT_EQ(fake.hook, &MIDI_EndMusicFinished);
    EXPECT_EQ(bMidiInited, 1);
    EXPECT_EQ(bLooped, 1);
    for (const char* cmd : {"midi_play", "midi_stop", "midi_pause", "midi_loop"})
        EXPECT_TRUE(Cmd_Exists(cmd)) << cmd;
}

TEST_F(Music, FailedStartsLeaveMusicOff)
{
    // The first case succeeds, and serves to show that audio already running is not initialized
    // again. The failures show who owns the subsystem: QuitSubSystem follows a failed open only if
    // MIDI_Init had started audio itself.
    struct Case {
        const char* what;
        bool running;
        int init_result, open_result;
        const char* printed;
        Calls calls;
    } cases[] = {
        {"audio already running", true, 0, 0, "MIDI music initialized.\n", {"OpenAudio 22050 32784 2 128", "VolumeMusic 128"}},
        {"audio does not start", false, -1, 0, "MIDI_Init: Cannot initialize SDL_AUDIO: fake error\n", {"InitSubSystem"}},
        {"the output does not open", false, 0, -1, "SDL_mixer: open audio failed: fake error\n",
         {"InitSubSystem", "OpenAudio 22050 32784 2 128", "QuitSubSystem"}},
        {"the output does not open, audio was running", true, 0, -1, "SDL_mixer: open audio failed: fake error\n",
         {"OpenAudio 22050 32784 2 128"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetMusic();
        // Empties the command list, so midi_play left over from a successful case cannot pass for
        // one registered by this start.
        cmd_functions = nullptr;
        fake = FakeMixer{};
        fake.audio_running = c.running;
        fake.init_result = c.init_result;
        fake.open_result = c.open_result;
        support::PrintCapture out;
        const int ok = MIDI_Init();
        EXPECT_EQ(ok, c.open_result == 0 && c.init_result == 0 ? 1 : 0);
        // A search and not a full comparison, because other lines, such as the library version,
        // may be printed as well.
        EXPECT_NE(out.text().find(c.printed), std::string::npos) << out.text();
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(Cmd_Exists("midi_play") != 0, ok == 1);
    }
    // Nothing plays after a failed start.
    fake.calls.clear();
    // The song exists, so the empty call list comes from the failed start and not from a missing
    // file. MIDI_Cleanup, too, must leave an output alone that was never opened.
    PutSong("song.mid");
    MIDI_Play("song");
    MIDI_Stop();
    MIDI_Pause(0);
    MIDI_Loop(1);
    MIDI_Update();
    MIDI_Cleanup();
    EXPECT_EQ(fake.calls, Calls{});
}

TEST_F(Music, TheCommandLineSwitchesMusicOff)
{
    for (const char* option : {"-nomidi", "-nosound", "-s", "-safe"}) {
        SCOPED_TRACE(option);
        support::ScopedArgs args({option});
        // safemode is a separate global, so it is set by hand from the arguments. It becomes
        // nonzero for "-safe" alone.
        safemode = COM_CheckParm("-safe");
        support::PrintCapture out;
        EXPECT_EQ(MIDI_Init(), 0);
        // ResetMusic does not touch safemode, so it is cleared here before the next option is
        // tried.
        safemode = 0;
        EXPECT_EQ(out.text(), "MIDI_Init: disabled by commandline\n");
        EXPECT_EQ(fake.calls, Calls{});
        EXPECT_FALSE(Cmd_Exists("midi_play"));
        MIDI_Play("song");
        MIDI_Update();
        EXPECT_EQ(fake.calls, Calls{});
    }
}

TEST_F(Music, ALooseSongPlaysFromItsDirectoryWithAFadeIn)
{
    Init();
    PutSong("song.mid");
    EXPECT_EQ(Play("song"), "Started music song.mid\n");
    // The loop count of 0 leaves repeating to the game, which restarts the song from MIDI_Update.
    // The 2000 is the fade-in in milliseconds.
    EXPECT_EQ(fake.calls, (Calls{"LoadMUS " + GameDir() + "/midi/song.mid", "FadeInMusic 0 2000"}));
    EXPECT_EQ(bFileOpen, 1);
    EXPECT_EQ(bPlaying, 1);

    fake.calls.clear();
    PutSong("next.mid");
    Play("next");  // the song before is halted and freed first
    EXPECT_EQ(fake.calls, (Calls{"HaltMusic", "FreeMusic", "LoadMUS " + GameDir() + "/midi/next.mid",
                                 "FadeInMusic 0 2000"}));
}

TEST_F(Music, ASongInAPakIsCopiedToTheUserDirectoryFirst)
{
    const std::vector<uint8_t> first = kit::midi_tune().build();
    kit::MidiSong other = kit::midi_tune();
    // A different program makes the two files differ, so a copy left over from the first song
    // would be noticed.
    other.program = 40;
    const std::vector<uint8_t> second = other.build();
    kit::PakWriter().add("midi/one.mid", first).add("midi/two.mid", second).write(GameDir() + "/pak0.pak");
    // The pak is written after the fixture has started, so the game's files have to be mounted
    // again before the songs in it can be found.
    Remount();
    Init();
    const std::string copy = UserDir().file("tmpmusic.mid");

    EXPECT_EQ(Play("one"), "Extracting one.mid from pakfile\nStarted music one.mid\n");
    EXPECT_EQ(fake.calls, (Calls{"LoadMUS " + copy, "FadeInMusic 0 2000"}));
    EXPECT_EQ(support::ReadFile(copy), std::string(first.begin(), first.end()));

    EXPECT_EQ(Play("two"), "Extracting two.mid from pakfile\nStarted music two.mid\n");
    // Both songs use the same temporary file, and the second must replace the first completely.
    EXPECT_EQ(support::ReadFile(copy), std::string(second.begin(), second.end()));
}

TEST_F(Music, MissingEmptyAndUnsafeNamesPlayNothing)
{
    Init();
    PutSong("song.mid");
    // With this file in place "../song" would name a real file, as would "../midi/song". Their
    // "not found" therefore comes from refusing the name, not from an empty directory.
    Put("song.mid", kit::midi_tune().build());  // outside "midi"
    Play("song");
    fake.calls.clear();
    // An empty name still stops and frees the song before it.
    EXPECT_EQ(Play(""), "no midi music to play\n");
    EXPECT_EQ(fake.calls, (Calls{"HaltMusic", "FreeMusic"}));
    EXPECT_EQ(bPlaying, 0);
    EXPECT_EQ(music, nullptr);

    fake.calls.clear();
    for (const char* name : {"nope", "../song", "../midi/song", "a/b", "midi\\song", "..", "x..y"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Play(name), std::string("music file ") + name + ".mid not found\n");
    }
    // Seventy characters do not fit the name buffer. Only the start and end of the message are
    // compared, which leaves its middle open.
    const std::string overflow = Play(std::string(70, 'n').c_str());
    EXPECT_EQ(overflow.rfind("MIDI_Play: ", 0), 0u) << overflow;
    EXPECT_NE(overflow.find(": string buffer overflow!\n"), std::string::npos) << overflow;
    EXPECT_EQ(fake.calls, Calls{});

    // The file is there but the library refuses it, so the flags must not claim an open or playing
    // song.
    fake.load_ok = false;
    EXPECT_EQ(Play("song"), "Couldn't load song.mid: fake error\n");
    EXPECT_EQ(bFileOpen, 0);
    EXPECT_EQ(bPlaying, 0);
}

TEST_F(Music, ALoopingSongRestartsOnTheMainThread)
{
    Init();
    PutSong("song.mid");
    Play("song");
    fake.calls.clear();
    // The two lines compared below are developer messages and need this to be printed.
    developer.value = 1;

    support::PrintCapture out;
    // SDL_mixer does not allow its functions to be called from the finished hook. The hook
    // therefore only raises midi_finished, and the next MIDI_Update on the main thread lowers it,
    // rewinds and fades in again.
    FinishOnAudioThread();
    EXPECT_EQ(fake.calls, Calls{});  // the hook calls nothing of the library
    EXPECT_TRUE(midi_finished);
    MIDI_Update();
    EXPECT_EQ(fake.calls, (Calls{"RewindMusic", "FadeInMusic 0 2000"}));
    EXPECT_EQ(out.text(), "Music finished\nPlaying again\n");
    EXPECT_EQ(bPlaying, 1);
    EXPECT_FALSE(midi_finished);

    // Stopping or replacing a song halts it, which runs the hook: no restart.
    for (const char* how : {"stop", "replace"}) {
        SCOPED_TRACE(how);
        // HaltMusic runs the hook only while this is set. The hook raises midi_finished, and
        // unless the flag is lowered again after the halt, the MIDI_Update below would start the
        // song once more.
        fake.playing = true;
        if (std::string(how) == "stop")
            MIDI_Stop();
        else
            Play("song");
        fake.calls.clear();
        MIDI_Update();
        EXPECT_EQ(fake.calls, Calls{});
    }

    // Without looping a finished song stays finished, and still counts as playing.
    bLooped = 0;
    FinishOnAudioThread();
    MIDI_Update();
    EXPECT_EQ(fake.calls, Calls{});
    EXPECT_EQ(bPlaying, 1);
    // bPlaying is still 1 after the finish, so the pause command is accepted and sets bPaused.
    Cmd_ExecuteString("midi_pause", src_command);
    EXPECT_EQ(bPaused, 1);
}

TEST_F(Music, PauseToggles)
{
    Init();
    MIDI_Pause(0);  // nothing plays yet
    EXPECT_EQ(fake.calls, Calls{});
    PutSong("song.mid");
    Play("song");
    fake.calls.clear();
    // Mode 0 toggles, 2 pauses and 1 resumes. The last two are not toggles: repeating them keeps
    // the state and calls the library again.
    struct Step {
        int mode;
        const char* call;
        int paused;
    } steps[] = {{0, "PauseMusic", 1}, {0, "ResumeMusic", 0}, {2, "PauseMusic", 1}, {2, "PauseMusic", 1},
                 {1, "ResumeMusic", 0}, {1, "ResumeMusic", 0}};
    for (const Step& s : steps) {
        MIDI_Pause(s.mode);
        EXPECT_EQ(fake.calls.back(), s.call);
        EXPECT_EQ(bPaused, s.paused);
    }
}

TEST_F(Music, TheVolumeFollowsBgmvolumeWithinItsRange)
{
    Init();
    // The order of the cases matters, as each is compared with the volume before it. The value 2
    // is cut to 1 and gives 128; 0.5 gives 64, and setting it again makes no call. The cvar itself
    // is also written back within 0 to 1.
    struct Case {
        const char* set;
        Calls calls;
        float after;
    } cases[] = {
        {"2", {"VolumeMusic 128"}, 1}, {"0.5", {"VolumeMusic 64"}, 0.5f}, {"0.5", {}, 0.5f},
        {"-1", {"VolumeMusic 0"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        fake.calls.clear();
        Cvar_Set("bgmvolume", c.set);
        MIDI_Update();
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_FLOAT_EQ(bgmvolume.value, c.after);
    }
}

TEST_F(Music, TheLoopCommand)
{
    Init();
    PutSong("song.mid");
    Play("song");
    // The steps build on each other, since bLooped and the song carry over. Switching looping on
    // with a song loaded restarts it from the beginning, even if looping was on already; switching
    // it off lets it play on. Unknown words and extra arguments change nothing and just print the
    // current state.
    struct Step {
        const char* line;
        const char* printed;
        Calls calls;
        int looped;
    } steps[] = {
        {"midi_loop", "MIDI music will be looped\n", {}, 1},
        {"midi_loop ON", "MIDI music will be looped\n", {"HaltMusic", "RewindMusic", "FadeInMusic 0 2000"}, 1},
        {"midi_loop off", "MIDI music will not be looped\n", {}, 0},
        {"midi_loop 1", "MIDI music will be looped\n", {"HaltMusic", "RewindMusic", "FadeInMusic 0 2000"}, 1},
        {"midi_loop 0", "MIDI music will not be looped\n", {}, 0},
        {"midi_loop on off", "MIDI music will not be looped\n", {}, 0},
        {"midi_loop maybe", "MIDI music will not be looped\n", {}, 0},
        {"midi_stop", "", {"HaltMusic", "FreeMusic"}, 0},
        {"midi_loop toggle", "MIDI music will be looped\n", {}, 1},  // no song: nothing plays
        {"midi_play", "", {}, 1},
        {"midi_play song other", "", {}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        fake.calls.clear();
        EXPECT_EQ(Run(std::string(s.line) + "\n"), s.printed);
        EXPECT_EQ(fake.calls, s.calls);
        EXPECT_EQ(bLooped, s.looped);
        // The restart halts the song, which runs the hook. The flag must be down again afterwards,
        // or the next MIDI_Update would start the song a second time.
        EXPECT_FALSE(midi_finished);
    }
    // Mode 0 is off, 2 toggles and other values such as 7 mean on. Starting from looping on, the
    // results are 0, then 1, 0 and 1.
    for (auto [mode, looped] : {std::pair{0, 0}, {2, 1}, {2, 0}, {7, 1}}) {
        MIDI_Loop(mode);
        EXPECT_EQ(bLooped, looped) << mode;
    }
}

TEST_F(Music, CleanupClosesTheOutput)
{
    Init();
    PutSong("song.mid");
    Play("song");
    fake.calls.clear();
    support::PrintCapture out;
    MIDI_Cleanup();
    EXPECT_EQ(out.text(), "MIDI_Cleanup: closing SDL_mixer\n");
    // The song is halted and freed while the output is still open, and the output is closed last.
    EXPECT_EQ(fake.calls, (Calls{"HaltMusic", "FreeMusic", "CloseAudio"}));
    EXPECT_EQ(bMidiInited + bFileOpen + bPlaying + bPaused, 0);
    fake.calls.clear();
    MIDI_Play("song");
    EXPECT_EQ(fake.calls, Calls{});
}

// The real libraries on SDL's dummy audio driver: the song starts, or the
// library says it has no instruments; either way nothing breaks.
TEST_F(Music, TheRealLibraryPlaysOrExplainsOnTheDummyDriver)
{
    midi_lib = midi_sdl_library;
    // SDL picks its audio driver when the audio subsystem starts, so the variable has to be set
    // before MIDI_Init.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PutSong("song.mid");
    support::PrintCapture out;
    // A machine where even the dummy output cannot be opened skips the test instead of failing it.
    if (!MIDI_Init())
        GTEST_SKIP() << "no audio output: " << out.text();
    MIDI_Play("song");
    const std::string text = out.text();
    EXPECT_TRUE(text.find("Started music song.mid\n") != std::string::npos ||
                text.find("Couldn't load song.mid: ") != std::string::npos)
        << text;
    Cvar_Set("bgmvolume", "0.25");
    MIDI_Update();
    // The first call pauses and the second resumes, so both library functions are run.
    MIDI_Pause(0);
    MIDI_Pause(0);
    MIDI_Stop();
    MIDI_Cleanup();
    // MIDI_Cleanup closes the mixer output but does not quit the audio subsystem, so the test does
    // that itself.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_NE(out.text().find("MIDI_Cleanup: closing SDL_mixer\n"), std::string::npos);
}

}  // namespace
