// What the rest of the engine calls in sound effects, CD audio and music.
#pragma once

#include "core/cvar.h"
#include "core/zone.h"

constexpr int MAX_QPATH_SFX = 64;  // a sound's name below "sound/", with its NUL

// A known sound: its name and the cache handle of its loaded samples.
struct sfx_t {
    char name[MAX_QPATH_SFX];
    cacheuser_t cache;
};

// Entered by S_Init, read by the client: whether a level's models and
// sounds are loaded at its start, and the music source ("cd" or "midi").
extern cvar_t precache;
extern cvar_t bgmtype;

void S_Init();
void S_Startup();
void S_Shutdown();

// Known sounds by name; NULL while the sound system is off.
sfx_t* S_PrecacheSound(const char* name);
void S_TouchSound(const char* name);
void S_BeginPrecaching();
void S_EndPrecaching();
void S_ClearPrecache();

// fvol 0..1; attenuation as the server sends it (4 = heard everywhere).
void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const float origin[3], float fvol, float attenuation);
// vol 0..255 and attenuation x 64, as received.
void S_StaticSound(sfx_t* sfx, const float origin[3], float vol, float attenuation);
void S_StopSound(int entnum, int entchannel);
void S_UpdateSoundPos(int entnum, int entchannel, const float origin[3]);
void S_StopAllSounds(int clear);
void S_ClearBuffer();
void S_LocalSound(const char* name);
void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_ExtraUpdate();

// CD audio: this platform has none, so all of these are stubs.
int CDAudio_Init();
void CDAudio_Play(unsigned char track, int looping);
void CDAudio_Stop();
void CDAudio_Pause();
void CDAudio_Resume();
void CDAudio_Update();
void CDAudio_Shutdown();

// Music through SDL_mixer. MIDI_Play takes a bare song name ("song1").
int MIDI_Init();
void MIDI_Play(const char* name);
void MIDI_Stop();
void MIDI_Pause(int mode);  // 2 pause, 1 resume, 0 toggle
void MIDI_Loop(int mode);   // 0 off, 2 toggle, else on
void MIDI_Update();
void MIDI_Cleanup();
