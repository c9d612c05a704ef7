// Music's calls into SDL and SDL_mixer, gathered in one table so that tests
// can record them without a sound device or MIDI instruments.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>

struct midi_library_t {
    const SDL_version* (*Linked_Version)();
    Uint32 (*WasInit)(Uint32 flags);
    int (*InitSubSystem)(Uint32 flags);
    void (*QuitSubSystem)(Uint32 flags);
    char* (*GetError)();
    int (*OpenAudio)(int frequency, Uint16 format, int channels, int chunksize);
    void (*CloseAudio)();
    void (*HookMusicFinished)(void (*music_finished)());
    int (*VolumeMusic)(int volume);
    Mix_Music* (*LoadMUS)(const char* file);
    void (*FreeMusic)(Mix_Music* music);
    int (*FadeInMusic)(Mix_Music* music, int loops, int ms);
    int (*HaltMusic)();
    void (*PauseMusic)();
    void (*ResumeMusic)();
    void (*RewindMusic)();
    int (*PlayingMusic)();
};

// The real libraries; tests put their own table here.
extern const midi_library_t midi_sdl_library;
extern midi_library_t midi_lib;

extern Mix_Music* music;
extern int bMidiInited;
extern int bFileOpen;
extern int bPlaying;
extern int bPaused;
extern int bLooped;
extern int audio_wasinit;
extern float old_volume;
// Set by the music-finished hook on the audio thread; MIDI_Update restarts
// a looping song on the main thread.
extern std::atomic<bool> midi_finished;

void MIDI_EndMusicFinished();
