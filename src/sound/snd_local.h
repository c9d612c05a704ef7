// The sound system's own records: channels, the output description, the
// cached sample data, the output-driver operations and the mixer.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "sound/sound.h"

constexpr int MAX_SFX = 512;
constexpr int MAX_CHANNELS = 128;
constexpr int NUM_AMBIENTS = 4;
constexpr int MAX_DYNAMIC_CHANNELS = 8;
// Channels 0..3 ambient, 4..11 entity sounds, 12 and up static sounds.
constexpr int FIRST_DYNAMIC_CHANNEL = NUM_AMBIENTS;
constexpr int FIRST_STATIC_CHANNEL = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS;
constexpr int PAINTBUFFER_SIZE = 512;

// Loaded samples: this header, then length * width bytes of signed samples
// (16-bit ones in the machine's order, which is little-endian here).
struct sfxcache_t {
    int length;     // sample frames at the output rate
    int loopstart;  // -1: no loop; always below length
    int speed;
    int width;      // 1 or 2
    int stereo;
};
constexpr int SFXCACHE_HEADER = static_cast<int>(sizeof(sfxcache_t));
inline uint8_t* SFX_Data(sfxcache_t* sc)
{
    return reinterpret_cast<uint8_t*>(sc) + SFXCACHE_HEADER;
}

struct channel_t {
    sfx_t* sfx;  // NULL: free
    int leftvol;
    int rightvol;
    int end;  // output frame at which the sound ends
    int pos;  // frame inside the sound
    int entnum;
    int entchannel;
    float origin[3];
    float dist_mult;
    int master_vol;
};

// The output description a driver fills at its start.
struct dma_t {
    int channels;
    int samples;  // ring buffer length, all channels counted; a power of two
    int submission_chunk;
    int samplepos;
    int samplebits;
    int speed;
    uint8_t* buffer;
};

struct portable_samplepair_t {
    int left;
    int right;
};

// ---- Output drivers -------------------------------------------------------------
extern int (*SNDDMA_Init)();
extern int (*SNDDMA_GetDMAPos)();
extern void (*SNDDMA_Submit)();
extern void (*SNDDMA_Shutdown)();

struct snd_driver_t {
    const char* name;
    int available;
};
constexpr int NUM_SND_DRIVERS = 6;
extern const snd_driver_t snd_drivers[NUM_SND_DRIVERS];
extern int snd_system;

void S_InitDrivers();
int S_NULL_Init();
int S_NULL_GetDMAPos();
void S_NULL_Submit();
void S_NULL_Shutdown();

// ---- Registry and channels ------------------------------------------------------
extern dma_t sn;
extern dma_t* shm;  // NULL while no driver runs
extern channel_t snd_channels[MAX_CHANNELS];
extern int total_channels;
extern sfx_t* known_sfx;
extern int num_sfx;
extern sfx_t* ambient_sfx[NUM_AMBIENTS];
extern int snd_initialized;
extern int sound_started;
extern int paintedtime;
extern int soundtime;
extern int buffers;  // times the ring buffer wrapped
extern int oldsamplepos;  // the last read position
extern float listener_origin[3];
extern float listener_forward[3];
extern float listener_right[3];
extern float listener_up[3];
extern int desired_speed;
extern int desired_bits;
extern int desired_channels;

extern cvar_t precache;
extern cvar_t bgmtype;
extern cvar_t nosound;
extern cvar_t volume;
extern cvar_t sfx_mutedvol;
extern cvar_t loadas8bit;
extern cvar_t bgmvolume;
extern cvar_t bgm_mutedvol;
extern cvar_t ambient_level;
extern cvar_t ambient_fade;
extern cvar_t snd_noextraupdate;
extern cvar_t snd_show;
extern cvar_t _snd_mixahead;

// ---- Mixer and loader -----------------------------------------------------------
extern portable_samplepair_t paintbuffer[PAINTBUFFER_SIZE];
extern int snd_scaletable[32][256];
extern int snd_vol;

void SND_InitScaletable();
void S_PaintChannels(int endtime);
sfxcache_t* S_LoadSound(sfx_t* s);

// What the WAV reader found; channels 0 when the file was refused.
struct wavinfo_t {
    int rate;
    int width;
    int channels;
    int loopstart;  // -1: no loop
    int samples;
    int dataofs;  // where the samples begin in the file
};
wavinfo_t GetWavinfo(const char* name, const uint8_t* wav, int wavlength);
