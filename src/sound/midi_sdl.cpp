// Background music through SDL_mixer: songs "midi/NAME.mid" from the
// search path, played once with a fade-in and restarted while looping is on.
#include "sound/midi_sdl.h"

#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/print.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/seismfs.h"
#include "sound/snd_local.h"
#include "sound/sound.h"

// Keeps at most one song loaded and steers it through the midi_lib table, which starts as a copy
// of the real library functions. MIDI_Init has to succeed first, because the other entry points do
// nothing until it has set the state they test. A song goes from MIDI_Play through the file search
// and LoadMUS into a fade-in. Its end is only marked by the hook on the audio thread, and a
// regular call of MIDI_Update picks up the mark and starts the song again. MIDI_Play, MIDI_Stop
// and MIDI_Cleanup drop the song through MIDI_FreeSong and reset the state flags themselves.
const midi_library_t midi_sdl_library = {
    Mix_Linked_Version, SDL_WasInit,     SDL_InitSubSystem, SDL_QuitSubSystem, SDL_GetError,
    Mix_OpenAudio,      Mix_CloseAudio,  Mix_HookMusicFinished, Mix_VolumeMusic, Mix_LoadMUS,
    Mix_FreeMusic,      Mix_FadeInMusic, Mix_HaltMusic,     Mix_PauseMusic,    Mix_ResumeMusic,
    Mix_RewindMusic,    Mix_PlayingMusic,
};
midi_library_t midi_lib = midi_sdl_library;

// Owned here from LoadMUS until MIDI_FreeSong releases it; null while no song is loaded.
Mix_Music* music;
int bMidiInited;
int bFileOpen;
int bPlaying;
int bPaused;
int bLooped = 1;
// Nonzero when SDL audio was already running before MIDI_Init; a failed start must then leave it
// running for its other user.
int audio_wasinit;
// The volume last handed to the library, so that MIDI_Update calls it only after a change.
float old_volume = -1;
std::atomic<bool> midi_finished;

static constexpr int kFadeInMs = 2000;

static void MIDI_Play_f();
static void MIDI_Stop_f();
static void MIDI_Pause_f();
static void MIDI_Loop_f();

static void MIDI_ClampVolume()
{
    // The cvar itself is corrected before it is remembered, so the next MIDI_Update finds equal
    // values and does not come back here. SDL_mixer's scale ends at 128: a setting of 0.5 gives
    // 64, while 3 is first cut to 1 and gives 128.
    if (bgmvolume.value < 0)
        Cvar_SetValue("bgmvolume", 0);
    else if (bgmvolume.value > 1)
        Cvar_SetValue("bgmvolume", 1);
    old_volume = bgmvolume.value;
    midi_lib.VolumeMusic(COM_FloatToInt(static_cast<double>(bgmvolume.value) * 128));
}

int MIDI_Init()
{
    // Stays 0 on each early return below, and that is what keeps MIDI_Play, MIDI_Stop, MIDI_Loop
    // and MIDI_Update away from a library that was not opened.
    bMidiInited = 0;
    CON_Printf(0, "%s: ", "MIDI_Init");
    if (safemode || COM_CheckParm("-nomidi") || COM_CheckParm("-nosound") || COM_CheckParm("-s")) {
        CON_Printf(0, "disabled by commandline\n");
        return 0;
    }
    const SDL_version* v = midi_lib.Linked_Version();
    CON_Printf(0, "SDL_Mixer ");
    CON_Printf(0, "v%d.%d.%d is ", v->major, v->minor, v->patch);
    CON_Printf(0, "found.\n");

    audio_wasinit = midi_lib.WasInit(SDL_INIT_AUDIO) != 0;
    if (!audio_wasinit && midi_lib.InitSubSystem(SDL_INIT_AUDIO) < 0) {
        CON_Printf(0, "%s: Cannot initialize SDL_AUDIO: %s\n", "MIDI_Init", midi_lib.GetError());
        return 0;
    }
    if (midi_lib.OpenAudio(22050, AUDIO_S16LSB, 2, 128) < 0) {
        CON_Printf(0, "SDL_mixer: open audio failed: %s\n", midi_lib.GetError());
        if (!audio_wasinit)
            midi_lib.QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    midi_lib.HookMusicFinished(MIDI_EndMusicFinished);
    CON_Printf(0, "MIDI music initialized.\n");
    Cmd_AddCommand("midi_play", MIDI_Play_f);
    Cmd_AddCommand("midi_stop", MIDI_Stop_f);
    Cmd_AddCommand("midi_pause", MIDI_Pause_f);
    Cmd_AddCommand("midi_loop", MIDI_Loop_f);

    bPaused = bFileOpen = bPlaying = 0;
    bLooped = 1;
    bMidiInited = 1;
    midi_finished = false;
    MIDI_ClampVolume();
    return 1;
}

// Halts and frees the loaded song. Halting runs the music-finished hook,
// so its mark is cleared afterwards: a stopped song must not restart.
static void MIDI_FreeSong()
{
    if (bFileOpen || bPlaying) {
        midi_lib.HaltMusic();
        if (music)
            midi_lib.FreeMusic(music);
        music = nullptr;
    }
    midi_finished = false;
}

// A plain song name: a name from the server must not lead out of "midi".
static bool MIDI_PlainName(const char* name)
{
    // Refuses "../x" and "a/b", but also a harmless "song..1", since two dots in a row are not
    // looked at any closer.
    return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

void MIDI_Play(const char* name)
{
    if (!bMidiInited)
        return;
    // The old song goes first, whatever becomes of the new name, so an empty or unknown name
    // leaves silence.
    MIDI_FreeSong();
    bPaused = bPlaying = bFileOpen = 0;
    if (!name || !*name) {
        CON_Printf(CON_TERMLOG, "no midi music to play\n");
        return;
    }

    char midiname[64];
    // The extension and the terminator take 5 of the 64 bytes: a name of 59 characters still fits,
    // one of 60 is refused rather than cut.
    if (x_snprintf(midiname, sizeof(midiname), "%s.%s", name, "mid") >= static_cast<int>(sizeof(midiname))) {
        CON_Printf(0, "%s: %d: string buffer overflow!\n", "MIDI_Play", __LINE__);
        return;
    }
    fsfile_t file;
    // The name is tested first, so a refused one never reaches the file system.
    if (!MIDI_PlainName(name) || FS_OpenFile(va("%s/%s", "midi", midiname), file) < 0) {
        CON_Printf(0, "music file %s not found\n", midiname);
        return;
    }

    char songpath[MAX_OSPATH];
    if (file_from_pak) {
        CON_Printf(0, "Extracting %s from pakfile\n", midiname);
        const int len = x_snprintf(songpath, sizeof(songpath), "%s/%s.%s", host_parms->userdir, "tmpmusic", "mid");
        // LoadMUS wants a path of its own, so a packed song is copied out to one fixed file that
        // the next packed song overwrites. A path that did not fit skips the copy and counts as an
        // error.
        const int err = len >= static_cast<int>(sizeof(songpath)) || FS_CopyFromFile(file, songpath, file.length);
        file.Close();
        if (err) {
            CON_Printf(0, "Error while extracting from pak\n");
            return;
        }
    } else {
        // Here the open only served to find the directory that holds the song; the library opens
        // the file again by path.
        const char* dir = fs_filepath ? fs_filepath->filename : ".";
        file.Close();
        if (x_snprintf(songpath, sizeof(songpath), "%s/%s/%s", dir, "midi", midiname) >=
            static_cast<int>(sizeof(songpath))) {
            CON_Printf(0, "music file %s not found\n", midiname);
            return;
        }
    }

    music = midi_lib.LoadMUS(songpath);
    if (!music) {
        CON_Printf(0, "Couldn't load %s: %s\n", midiname, midi_lib.GetError());
        return;
    }
    bFileOpen = 1;
    CON_Printf(0, "Started music %s\n", midiname);
    // Looping is not left to the library: the song ends, the hook marks it, and MIDI_Update starts
    // it with a new fade-in.
    midi_lib.FadeInMusic(music, 0, kFadeInMs);
    bPlaying = 1;
}

void MIDI_Stop()
{
    if (!bMidiInited)
        return;
    MIDI_FreeSong();
    bPaused = bFileOpen = bPlaying = 0;
}

void MIDI_Pause(int mode)
{
    if (!bPlaying)
        return;
    // Mode 1 resumes, mode 0 toggles, and any other mode pauses.
    if (mode == 1 || (mode == 0 && bPaused)) {
        midi_lib.ResumeMusic();
        bPaused = 0;
    } else {
        midi_lib.PauseMusic();
        bPaused = 1;
    }
}

// The loaded song from its beginning again, while looping is on.
static void MIDI_Restart()
{
    if (!bLooped || !bFileOpen || !music)
        return;
    // True when MIDI_Loop or the console command asks for a restart in mid-song; after a natural
    // end there is nothing to halt.
    if (midi_lib.PlayingMusic()) {
        midi_lib.HaltMusic();
        midi_finished = false;  // the halt above is not an end of the song
    }
    CON_Printf(CON_TERMLOG | CON_DEVELOPER, "Playing again\n");
    midi_lib.RewindMusic();
    midi_lib.FadeInMusic(music, 0, kFadeInMs);
    bPlaying = 1;
}

// On SDL's audio thread: the library must not be called from here, so the
// restart waits for the next MIDI_Update on the main thread.
void MIDI_EndMusicFinished()
{
    CON_Printf(CON_TERMLOG | CON_DEVELOPER, "Music finished\n");
    midi_finished = true;
}

// The end-of-song steps, run at once on the main thread.
static void MIDI_SongEnded()
{
    CON_Printf(CON_TERMLOG | CON_DEVELOPER, "Music finished\n");
    MIDI_Restart();
}

void MIDI_Loop(int mode)
{
    if (!bMidiInited)
        return;
    if (mode == 0)
        bLooped = 0;
    else if (mode == 2)
        bLooped = !bLooped;
    else
        bLooped = 1;
    // Takes effect at once: with looping now on, a loaded song starts over even if it was still
    // playing. With looping off, MIDI_Restart returns and the song plays to its end.
    MIDI_SongEnded();
}

void MIDI_Update()
{
    if (!bMidiInited)
        return;
    // Reading and clearing in one step means that an end reported by the audio thread in between
    // is not lost.
    if (midi_finished.exchange(false))
        MIDI_Restart();
    if (bgmvolume.value == old_volume)
        return;
    MIDI_ClampVolume();
}

void MIDI_Cleanup()
{
    if (!bMidiInited)
        return;
    // The song has to be freed while the library is still open, hence before CloseAudio.
    MIDI_FreeSong();
    bPaused = bPlaying = bFileOpen = bMidiInited = 0;
    CON_Printf(0, "%s: closing SDL_mixer\n", "MIDI_Cleanup");
    midi_lib.CloseAudio();
}

// ---- Console commands -------------------------------------------------------------------

static void MIDI_Play_f()
{
    if (Cmd_Argc() == 2)
        MIDI_Play(Cmd_Argv(1));
}

static void MIDI_Stop_f()
{
    MIDI_Stop();
}

static void MIDI_Pause_f()
{
    MIDI_Pause(0);
}

static void MIDI_Loop_f()
{
    // Without an argument, or with an unknown word, only the current setting is printed.
    if (Cmd_Argc() == 2) {
        const char* arg = Cmd_Argv(1);
        if (!strcasecmp(arg, "on") || !strcasecmp(arg, "1")) {
            bLooped = 1;
            MIDI_SongEnded();
        } else if (!strcasecmp(arg, "off") || !strcasecmp(arg, "0")) {
            bLooped = 0;
            MIDI_SongEnded();
        } else if (!strcasecmp(arg, "toggle")) {
            bLooped = !bLooped;
            MIDI_SongEnded();
        }
    }
    CON_Printf(0, "%s", bLooped ? "MIDI music will be looped\n" : "MIDI music will not be looped\n");
}
