// Sound effects front end: the known-sound table, the channels with their
// stealing rule, placement in the stereo field, ambient and static sounds,
// the console commands, and the per-frame mix ahead of the output position.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/print.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/errors.h"
#include "models/model.h"
#include "sound/snd_local.h"

// Turns requests to play a sound into channels and has them mixed a little ahead of what the
// device is playing. S_Init registers the settings and calls S_Startup, which brings up a driver;
// until sound_started is set, most entry points return at once. Names become entries in known_sfx,
// S_StartSound and S_StaticSound bind an entry to a channel, and S_Update recomputes the channel
// volumes for the listener before painting. Channel end times, paintedtime and soundtime all count
// output frames on one clock, so whoever resets that clock must also clear the channels.
dma_t sn;
dma_t* shm;
channel_t snd_channels[MAX_CHANNELS];
// One past the last channel in use. S_StopAllSounds sets it to 12, the first static channel, and
// S_StaticSound raises it.
int total_channels;
sfx_t* known_sfx;
int num_sfx;
sfx_t* ambient_sfx[NUM_AMBIENTS];
int snd_initialized;
int sound_started;
// The output frame up to which sound has been mixed; a new sound begins here, not at soundtime.
int paintedtime;
int soundtime;
int buffers;
int oldsamplepos;
float listener_origin[3];
float listener_forward[3];
float listener_right[3];
float listener_up[3];
// Defaults that S_Startup may replace from the command line before the driver starts.
int desired_speed = 22050;
int desired_bits = 16;
int desired_channels = 2;

cvar_t precache = {"precache", const_cast<char*>("1"), 0, 0, 0, nullptr};
cvar_t bgmtype = {"bgmtype", const_cast<char*>("cd"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t nosound = {"nosound", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t volume = {"volume", const_cast<char*>("0.7"), CVAR_ARCHIVE, 0, 0, nullptr};
// Holds the volume while muted; S_Mute_f takes a nonzero value here or in bgm_mutedvol to mean
// that sound is muted now.
cvar_t sfx_mutedvol = {"sfx_mutedvol", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t loadas8bit = {"loadas8bit", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t bgmvolume = {"bgmvolume", const_cast<char*>("1"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t bgm_mutedvol = {"bgm_mutedvol", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t ambient_level = {"ambient_level", const_cast<char*>("0.3"), 0, 0, 0, nullptr};
// Volume steps per second by which an ambient sound moves to its new level.
cvar_t ambient_fade = {"ambient_fade", const_cast<char*>("100"), 0, 0, 0, nullptr};
cvar_t snd_noextraupdate = {"snd_noextraupdate", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t snd_show = {"snd_show", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t _snd_mixahead = {"_snd_mixahead", const_cast<char*>("0.1"), CVAR_ARCHIVE, 0, 0, nullptr};

static constexpr int kSmallMemory = 8 * 1024 * 1024;  // below this, every sound is stored 8-bit

static void S_Play_f();
static void S_PlayVol_f();
static void S_StopAllSoundsC_f();
static void S_SoundList_f();
static void S_SoundInfo_f();
static void S_Mute_f();
static void S_VolumeUp_f();
static void S_VolumeDown_f();

// ---- Start and shutdown ---------------------------------------------------------------

// The number after option, when one follows it; 0 otherwise.
static int S_OptionValue(const char* option)
{
    // An option that comes last on the command line has no value and counts as 0, as does text
    // that is not a number. No caller accepts 0, so the defaults stay.
    const int i = COM_CheckParm(option);
    if (!i || i + 1 >= COM_Argc())
        return 0;
    return std::atoi(COM_Argv(i + 1));
}

void S_Init()
{
    if (snd_initialized) {
        CON_Printf(0, "Sound is already initialized\n");
        return;
    }
    // The drivers and these two cvars are set up even when sound is switched off below. In that
    // case snd_initialized stays 0 and a later S_Startup does nothing.
    S_InitDrivers();
    Cvar_RegisterVariable(&precache);
    Cvar_RegisterVariable(&bgmtype);
    if (safemode || COM_CheckParm("-nosound") || COM_CheckParm("-s"))
        return;

    CON_Printf(0, "\nSound Initialization\n");
    Cmd_AddCommand("play", S_Play_f);
    Cmd_AddCommand("playvol", S_PlayVol_f);
    Cmd_AddCommand("stopsound", S_StopAllSoundsC_f);
    Cmd_AddCommand("soundlist", S_SoundList_f);
    Cmd_AddCommand("soundinfo", S_SoundInfo_f);
    Cmd_AddCommand("mute", S_Mute_f);
    Cmd_AddCommand("volumeup", S_VolumeUp_f);
    Cmd_AddCommand("volumedown", S_VolumeDown_f);
    for (cvar_t* v : {&nosound, &volume, &sfx_mutedvol, &loadas8bit, &bgmvolume, &bgm_mutedvol, &ambient_level,
                      &ambient_fade, &snd_noextraupdate, &snd_show, &_snd_mixahead})
        Cvar_RegisterVariable(v);

    if (host_parms->memsize < kSmallMemory) {
        Cvar_Set("loadas8bit", "1");
        CON_Printf(0, "loading all sounds as 8bit\n");
    }

    SND_InitScaletable();
    // Allocated once at full size and never moved, because callers and channels keep pointers to
    // its entries.
    known_sfx = static_cast<sfx_t*>(Hunk_AllocName(MAX_SFX * static_cast<int>(sizeof(sfx_t)), "sfx_t"));
    snd_initialized = 1;
    num_sfx = 0;

    S_Startup();
    if (sound_started) {
        // Only the first two of the four ambient slots get a sound; the others stay null and their
        // channels silent.
        ambient_sfx[0] = S_PrecacheSound("ambience/water1.wav");
        ambient_sfx[1] = S_PrecacheSound("ambience/wind2.wav");
        S_StopAllSounds(1);
    }
}

void S_Startup()
{
    if (!snd_initialized)
        return;
    // A rate outside this list is ignored and the previous desired_speed stays.
    switch (const int speed = S_OptionValue("-sndspeed")) {
    case 8000: case 11025: case 16000: case 22050: case 24000: case 44100: case 48000:
        desired_speed = speed;
        break;
    default:
        break;
    }
    const int bits = S_OptionValue("-sndbits");
    if (bits == 8 || bits == 16)
        desired_bits = bits;
    if (COM_CheckParm("-sndmono"))
        desired_channels = 1;

    sound_started = SNDDMA_Init();
    if (sound_started && shm) {
        CON_Printf(0, "%s Audio initialized (%d bit, %s, %d Hz)\n", snd_drivers[snd_system].name, shm->samplebits,
                   shm->channels == 2 ? "stereo" : "mono", shm->speed);
    } else {
        // A driver that reports success without an output description is not usable.
        sound_started = 0;
        // A failure under driver number 0 is not reported.
        if (snd_system != 0)
            CON_Printf(0, "Failed initializing sound\n");
    }
}

void S_Shutdown()
{
    if (!sound_started)
        return;
    // Cleared first, so the other entry points are already closed while the driver goes down. The
    // table of known sounds stays, which lets S_Startup bring output up again.
    sound_started = 0;
    SNDDMA_Shutdown();
    shm = nullptr;
}

// ---- Known sounds -----------------------------------------------------------------------

static sfx_t* S_FindName(const char* name)
{
    if (!name)
        Sys_Error("%s: NULL", "S_FindName");
    if (std::strlen(name) >= MAX_QPATH_SFX)
        Sys_Error("Sound name too long: %s", name);
    // The comparison is exact, so the same name in different case makes a second entry.
    for (int i = 0; i < num_sfx; i++)
        if (!std::strcmp(known_sfx[i].name, name))
            return &known_sfx[i];
    if (num_sfx == MAX_SFX)
        Sys_Error("%s: out of sfx_t", "S_FindName");
    sfx_t* sfx = &known_sfx[num_sfx++];
    x_strlcpy(sfx->name, name, sizeof(sfx->name));
    // Only the name is known so far; S_LoadSound brings in the samples, either from
    // S_PrecacheSound or when the sound is first started.
    sfx->cache.data = nullptr;
    return sfx;
}

sfx_t* S_PrecacheSound(const char* name)
{
    if (!sound_started || nosound.value)
        return nullptr;
    sfx_t* sfx = S_FindName(name);
    // With precache at 0, loading waits for S_StartSound. The result is not tested here: a
    // returned entry does not prove that its file could be loaded, and S_StartSound checks again.
    if (precache.value)
        S_LoadSound(sfx);
    return sfx;
}

void S_TouchSound(const char* name)
{
    if (!sound_started)
        return;
    Cache_Check(&S_FindName(name)->cache);
}

void S_BeginPrecaching() {}
void S_EndPrecaching() {}
void S_ClearPrecache() {}

// ---- Channels -------------------------------------------------------------------------

// A dynamic channel for a new sound of the entity: its own channel number,
// else the one nearest its end that does not hold the view entity's sound.
static channel_t* SND_PickChannel(int entnum, int entchannel)
{
    int first_to_die = -1;
    int life_left = INT_MAX;
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        const channel_t& ch = snd_channels[i];
        // Channel 0 never replaces a sound of its own entity, so such sounds overlap; -1 replaces
        // the first one found on any of the entity's channels.
        if (entchannel != 0 && ch.entnum == entnum && (ch.entchannel == entchannel || entchannel == -1)) {
            first_to_die = i;
            break;
        }
        // Other entities may not take over a sound of the view entity. Testing sfx too keeps a
        // freed channel usable although its old entnum is still there.
        if (ch.sfx && ch.entnum == cl.viewentity && entnum != cl.viewentity)
            continue;
        // With paintedtime at 1000, a channel ending at 1200 has 200 frames left and loses to none
        // ending at 1500. A cleared channel has end 0, so its -1000 wins over both.
        if (ch.end - paintedtime < life_left) {
            life_left = ch.end - paintedtime;
            first_to_die = i;
        }
    }
    // Reached when all eight channels hold sounds of the view entity; the new sound is then
    // dropped.
    if (first_to_die == -1)
        return nullptr;
    // Marks the channel free at once, so it stays free if the caller gives up before setting a new
    // sound.
    snd_channels[first_to_die].sfx = nullptr;
    return &snd_channels[first_to_die];
}

// Volumes per side from the channel's position against the listener.
static void SND_Spatialize(channel_t* ch)
{
    // The view entity's own sounds have no direction or distance, so they play at full volume on
    // both sides.
    if (ch->entnum == cl.viewentity) {
        ch->leftvol = ch->master_vol;
        ch->rightvol = ch->master_vol;
        return;
    }
    vec3_t source_vec;
    VectorSubtract(ch->origin, listener_origin, source_vec);
    float dist = std::sqrt(DotProduct(source_vec, source_vec));
    // At the listener's very position the vector stays zero: no division takes place, and dot
    // becomes 0, which gives both sides the same volume.
    if (dist != 0) {
        const float inv = 1.0f / dist;
        VectorScale(source_vec, inv, source_vec);
    }
    dist *= ch->dist_mult;
    const float dot = DotProduct(listener_right, source_vec);

    float rscale = 1.0f;
    float lscale = 1.0f;
    if (shm->channels != 1) {
        // A source straight to the right has dot 1, so rscale is 2 and lscale 0. At 500 units with
        // dist_mult 0.001 and master_vol 200, the right side gets 0.5 * 2 * 200 = 200 and the left
        // side 0.
        rscale = 1.0f + dot;
        lscale = 1.0f - dot;
    }
    float scale = (1.0f - dist) * rscale;
    ch->rightvol = COM_FloatToInt(ch->master_vol * scale);
    // Past the audible range 1 - dist is negative, which has to become silence and not an inverted
    // signal.
    if (ch->rightvol < 0)
        ch->rightvol = 0;
    scale = (1.0f - dist) * lscale;
    ch->leftvol = COM_FloatToInt(ch->master_vol * scale);
    if (ch->leftvol < 0)
        ch->leftvol = 0;
}

void S_StartSound(int entnum, int entchannel, sfx_t* sfx, const float origin[3], float fvol, float attenuation)
{
    if (!sound_started || !sfx || nosound.value)
        return;
    const int vol = COM_FloatToInt(fvol * 255);
    // The channel is taken before the new sound is known to be audible or loadable, so an older
    // sound of the same entity and channel is cut off either way.
    channel_t* target = SND_PickChannel(entnum, entchannel);
    if (!target)
        return;

    *target = channel_t{};
    VectorCopy(origin, target->origin);
    // Attenuation 4 is heard everywhere, fading like attenuation 1.
    const bool everywhere = attenuation == 4;
    // Attenuation 1 falls silent at 1000 units and 2 at 500; 0 does not fade with distance at all.
    target->dist_mult = (everywhere ? 1.0f : attenuation) * 0.001f;
    target->master_vol = vol;
    target->entnum = entnum;
    target->entchannel = entchannel;
    SND_Spatialize(target);
    // Out of hearing, the sound is dropped for good and not even loaded. An attenuation of 4 keeps
    // its channel and can become audible when the listener comes nearer.
    if (!everywhere && !target->leftvol && !target->rightvol)
        return;

    sfxcache_t* sc = S_LoadSound(sfx);
    if (!sc)
        return;
    // Set only after the load succeeded, because a null sfx is what marks the channel free.
    target->sfx = sfx;
    target->pos = 0;
    target->end = paintedtime + sc->length;

    // Two equal sounds started together would double into one loud sound.
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        const channel_t& check = snd_channels[i];
        // Position 0 means that none of the other sound has been played yet; one already under way
        // is far enough out of step.
        if (&check == target || check.sfx != sfx || check.pos)
            continue;
        // Up to a tenth of a second is skipped, below 2205 frames at 22050 Hz. Skip is limited to
        // the length, so the remainder stays inside the sound, and the test for 0 protects the
        // modulo. Position and end move by the same amount to stay consistent.
        int skip = COM_FloatToInt(shm->speed * 0.1);
        if (skip > sc->length)
            skip = sc->length;
        if (skip > 0)
            skip = X_Random() % skip;
        target->pos += skip;
        target->end -= skip;
        break;
    }
}

void S_StaticSound(sfx_t* sfx, const float origin[3], float vol, float attenuation)
{
    // S_PrecacheSound returns null while sound is off, and such a sound must not use up a channel.
    if (!sfx)
        return;
    if (total_channels == MAX_CHANNELS) {
        CON_Printf(0, "%s: MAX_CHANNELS reached\n", "S_StaticSound");
        return;
    }
    channel_t* ss = &snd_channels[total_channels++];
    sfxcache_t* sc = S_LoadSound(sfx);
    if (!sc)
        return;
    // Static channels are given back only all together by S_StopAllSounds, so a sound that would
    // simply run out is refused.
    if (sc->loopstart == -1) {
        CON_Printf(0, "Sound %s not looped\n", sfx->name);
        return;
    }
    ss->sfx = sfx;
    VectorCopy(origin, ss->origin);
    // Here vol is already on the scale up to 255, unlike the 0 to 1 of S_StartSound. The
    // attenuation comes in 64ths: 64 gives the 1000 unit range of attenuation 1 there.
    ss->master_vol = COM_FloatToInt(vol);
    ss->dist_mult = (attenuation / 64) * 0.001f;
    ss->end = paintedtime + sc->length;
    SND_Spatialize(ss);
}

void S_StopSound(int entnum, int entchannel)
{
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        channel_t& ch = snd_channels[i];
        // Channel 0 stops every dynamic sound of the entity; any other number stops just the first
        // match. Static sounds are not reached from here.
        if (ch.entnum != entnum || (entchannel != 0 && ch.entchannel != entchannel))
            continue;
        ch.end = 0;
        ch.sfx = nullptr;
        if (entchannel != 0)
            return;
    }
}

void S_UpdateSoundPos(int entnum, int entchannel, const float origin[3])
{
    for (int i = FIRST_DYNAMIC_CHANNEL; i < FIRST_STATIC_CHANNEL; i++) {
        channel_t& ch = snd_channels[i];
        if (ch.entnum == entnum && ch.entchannel == entchannel) {
            // The volumes follow at the next S_Update, which places each active channel again.
            VectorCopy(origin, ch.origin);
            return;
        }
    }
}

void S_StopAllSounds(int clear)
{
    if (!sound_started)
        return;
    // Dropping the count to 12 forgets the static sounds, so they have to be started again
    // afterwards.
    total_channels = FIRST_STATIC_CHANNEL;
    for (channel_t& ch : snd_channels)
        ch = channel_t{};
    if (clear)
        S_ClearBuffer();
}

void S_ClearBuffer()
{
    if (!sound_started || !shm || !shm->buffer)
        return;
    // 8-bit output is unsigned with its middle at 0x80; 16-bit output is signed, so silence is 0.
    // The samples count covers all channels, so 16384 samples of 16 bits make 32768 bytes.
    const int fill = shm->samplebits == 8 ? 0x80 : 0;
    std::memset(shm->buffer, fill, static_cast<size_t>(shm->samples) * shm->samplebits / 8);
}

void S_LocalSound(const char* name)
{
    if (nosound.value || !sound_started)
        return;
    // As the view entity's sound it ignores the origin given here and plays at full volume; -1
    // lets it replace another sound of that entity.
    S_StartSound(cl.viewentity, -1, S_PrecacheSound(name), vec3_origin, 1, 1);
}

// ---- Frame update -------------------------------------------------------------------

static void S_UpdateAmbientSounds()
{
    if (!cl.worldmodel)
        return;
    const leaf_t* leaf = Mod_PointInLeaf(listener_origin, cl.worldmodel);
    // Without a leaf or with ambient_level at 0 the ambient sounds stop at once, without fading.
    if (!leaf || !ambient_level.value) {
        for (int i = 0; i < NUM_AMBIENTS; i++)
            snd_channels[i].sfx = nullptr;
        return;
    }
    for (int i = 0; i < NUM_AMBIENTS; i++) {
        channel_t& chan = snd_channels[i];
        chan.sfx = ambient_sfx[i];
        // At level 0.3 a leaf value of 200 gives 60, while 20 gives 6, which is below 8 and counts
        // as silence.
        int target = COM_FloatToInt(ambient_level.value * leaf->ambientlevels[i]);
        if (target < 8)
            target = 0;
        // At 100 per second a frame of 0.05 seconds moves the volume by 5, so going from 40 to 60
        // takes four frames. The last step lands on the target itself instead of passing it.
        const int step = COM_FloatToInt(host_frametime * ambient_fade.value);
        if (chan.master_vol < target) {
            chan.master_vol = target - chan.master_vol > step ? chan.master_vol + step : target;
        } else if (chan.master_vol > target) {
            chan.master_vol = chan.master_vol - target > step ? chan.master_vol - step : target;
        }
        chan.leftvol = chan.rightvol = chan.master_vol;
    }
}

// Where the driver is now, in output frames since the start; a wrapped
// ring buffer counts once, and the clock restarts well before it overflows.
static void GetSoundtime()
{
    const int fullsamples = shm->samples / shm->channels;
    const int samplepos = SNDDMA_GetDMAPos();
    // A position lower than the last one means that the ring wrapped. This has to run at least
    // once per ring length, since two wraps between calls would count as one.
    if (samplepos < oldsamplepos) {
        buffers++;
        // About 13.5 hours at 22050 Hz. The channels are cleared along with the clock because
        // their end times belong to the old count.
        if (paintedtime > 0x40000000) {
            buffers = 0;
            paintedtime = fullsamples;
            S_StopAllSounds(1);
        }
    }
    oldsamplepos = samplepos;
    // With 16384 samples in stereo a ring holds 8192 frames: after 3 wraps, position 1000 gives 3
    // * 8192 + 500 = 25076.
    soundtime = buffers * fullsamples + samplepos / shm->channels;
}

static void S_MixAhead()
{
    GetSoundtime();
    // The device has overtaken the mixer after a long frame; frames already past are skipped, not
    // mixed late.
    if (paintedtime < soundtime)
        paintedtime = soundtime;
    // _snd_mixahead seconds, at most one ring buffer ahead.
    const long long buffer_frames = shm->samples >> (shm->channels - 1);
    // 0.1 seconds at 22050 Hz asks for 2205 frames. Going further than one ring would overwrite
    // sound not yet played.
    long long ahead = COM_FloatToInt(static_cast<double>(_snd_mixahead.value) * shm->speed);
    if (ahead < 0)
        ahead = 0;
    if (ahead > buffer_frames)
        ahead = buffer_frames;
    S_PaintChannels(soundtime + static_cast<int>(ahead));
}

void S_Update(const float origin[3], const float forward[3], const float right[3], const float up[3])
{
    if (!sound_started)
        return;
    // The listener has to be stored first, since the ambient levels and SND_Spatialize read it.
    VectorCopy(origin, listener_origin);
    VectorCopy(forward, listener_forward);
    VectorCopy(right, listener_right);
    VectorCopy(up, listener_up);

    S_UpdateAmbientSounds();

    // Equal static sounds are summed into one channel so that they mix once.
    channel_t* combine = nullptr;
    for (int i = FIRST_DYNAMIC_CHANNEL; i < total_channels; i++) {
        channel_t* ch = &snd_channels[i];
        if (!ch->sfx)
            continue;
        // Done anew each frame for dynamic and static sounds. It also resets the sums made below,
        // which would otherwise grow from frame to frame.
        SND_Spatialize(ch);
        if (!ch->leftvol && !ch->rightvol)
            continue;
        if (i < FIRST_STATIC_CHANNEL)
            continue;
        // The last match is kept for runs of the same sound; otherwise the search starts at the
        // first static channel and ends at this channel at the latest. Whatever it finds has
        // therefore been placed already in this frame.
        if (!combine || combine->sfx != ch->sfx) {
            combine = &snd_channels[FIRST_STATIC_CHANNEL];
            while (combine != ch && combine->sfx != ch->sfx)
                combine++;
        }
        // Two torches at volumes 30 and 20 become one channel at 50 and one at 0.
        if (combine != ch) {
            combine->leftvol += ch->leftvol;
            combine->rightvol += ch->rightvol;
            ch->leftvol = ch->rightvol = 0;
        }
    }

    if (snd_show.value) {
        int total = 0;
        for (int i = 0; i < total_channels; i++) {
            const channel_t& ch = snd_channels[i];
            if (ch.sfx && (ch.leftvol || ch.rightvol))
                total++;
        }
        CON_Printf(0, "----(%i)----\n", total);
    }

    S_MixAhead();
    SNDDMA_Submit();
}

void S_ExtraUpdate()
{
    if (snd_noextraupdate.value || !sound_started)
        return;
    // For calls between frames: it paints further with the volumes of the last S_Update and does
    // not submit.
    S_MixAhead();
}

// ---- Console commands -------------------------------------------------------------------

// Sound names typed without an extension are WAV files.
static void S_PlayName(const char* arg, char* out, size_t size)
{
    if (x_strlcpy(out, arg, size) >= size)
        Sys_Error("%s: %d: string buffer overflow!", "S_Play", __LINE__);
    // A dot anywhere counts as an extension: "misc/talk" becomes "misc/talk.wav", while
    // "misc/talk.wav" stays as it is.
    if (!std::strrchr(arg, '.') && x_strlcat(out, ".wav", size) >= size)
        Sys_Error("%s: %d: string buffer overflow!", "S_Play", __LINE__);
}

static void S_Play_f()
{
    static int hash = 345;
    for (int i = 1; i < Cmd_Argc(); i++) {
        char name[256];
        S_PlayName(Cmd_Argv(i), name, sizeof(name));
        sfx_t* sfx = S_PrecacheSound(name);
        // Each sound gets a fresh entity number, so several names in one command do not replace
        // each other.
        S_StartSound(hash++, 0, sfx, listener_origin, 1.0f, 1.0f);
    }
}

static void S_PlayVol_f()
{
    static int hash = 543;
    // Arguments come in pairs of name and volume, as in "playvol a 0.5 b 1".
    for (int i = 1; i < Cmd_Argc(); i += 2) {
        char name[256];
        S_PlayName(Cmd_Argv(i), name, sizeof(name));
        sfx_t* sfx = S_PrecacheSound(name);
        const float vol = static_cast<float>(std::atof(Cmd_Argv(i + 1)));
        S_StartSound(hash++, 0, sfx, listener_origin, vol, 1.0f);
    }
}

static void S_StopAllSoundsC_f()
{
    S_StopAllSounds(1);
}

static void S_SoundList_f()
{
    int total = 0;
    for (int i = 0; i < num_sfx; i++) {
        sfx_t* sfx = &known_sfx[i];
        const sfxcache_t* sc = static_cast<const sfxcache_t*>(Cache_Check(&sfx->cache));
        // Sounds known by name but not in memory are left out, so the total covers loaded data
        // only.
        if (!sc)
            continue;
        // Stereo is 0 or 1, hence the + 1: 11025 frames of 16-bit mono take 22050 bytes.
        const int size = sc->length * sc->width * (sc->stereo + 1);
        total += size;
        CON_Printf(0, "%s", sc->loopstart >= 0 ? "L" : " ");
        CON_Printf(0, "(%2db) %6i : %s\n", sc->width * 8, size, sfx->name);
    }
    CON_Printf(0, "Total resident: %i\n", total);
}

static void S_SoundInfo_f()
{
    if (!sound_started || !shm) {
        CON_Printf(0, "sound system not started\n");
        return;
    }
    CON_Printf(0, "Driver: %s\n", snd_drivers[snd_system].name);
    CON_Printf(0, "%d bit, %s, %d Hz\n", shm->samplebits, shm->channels == 2 ? "stereo" : "mono", shm->speed);
    CON_Printf(0, "%5d samples\n", shm->samples);
    CON_Printf(0, "%5d samplepos\n", shm->samplepos);
    CON_Printf(0, "%5d submission_chunk\n", shm->submission_chunk);
    CON_Printf(0, "%5d total_channels\n", total_channels);
    CON_Printf(0, "%p dma buffer\n", static_cast<void*>(shm->buffer));
}

// The saved values go back as their text, so a second "mute" restores
// exactly what the first one saved.
static void S_Mute_f()
{
    // Either saved value is enough, since one of the two volumes may have been 0 before muting.
    if (sfx_mutedvol.value || bgm_mutedvol.value) {
        Cvar_Set("volume", sfx_mutedvol.string);
        Cvar_Set("bgmvolume", bgm_mutedvol.string);
        Cvar_Set("sfx_mutedvol", "0");
        Cvar_Set("bgm_mutedvol", "0");
        if (volume.value || bgmvolume.value)
            CON_Printf(0, "Unmuted\n");
    } else {
        // Both volumes must be saved before they are zeroed. If both are 0 already, nothing counts
        // as muted and no message appears.
        Cvar_Set("sfx_mutedvol", volume.string);
        Cvar_Set("bgm_mutedvol", bgmvolume.string);
        Cvar_Set("volume", "0");
        Cvar_Set("bgmvolume", "0");
        if (sfx_mutedvol.value || bgm_mutedvol.value)
            CON_Printf(0, "Muted\n");
    }
}

static void S_VolumeUp_f()
{
    // Effects and music step separately, each only while the step stays within 1: 0.7 becomes 0.8,
    // but 0.95 stays. The message shows the effects volume alone.
    if (volume.value <= 0.9f)
        Cvar_SetValue("volume", volume.value + 0.1f);
    if (bgmvolume.value <= 0.9f)
        Cvar_SetValue("bgmvolume", bgmvolume.value + 0.1f);
    CON_Printf(0, "Volume is %3.1f\n", static_cast<double>(volume.value));
}

static void S_VolumeDown_f()
{
    // Below 0.1 the value is left as it is, so a step cannot take it under 0.
    if (volume.value >= 0.1f)
        Cvar_SetValue("volume", volume.value - 0.1f);
    if (bgmvolume.value >= 0.1f)
        Cvar_SetValue("bgmvolume", bgmvolume.value - 0.1f);
    CON_Printf(0, "Volume is %3.1f\n", static_cast<double>(volume.value));
}
