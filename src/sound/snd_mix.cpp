// The mixer: every audible channel summed into a 32-bit stereo paint buffer,
// then scaled by the effects volume, clamped and written into the output
// driver's ring buffer.
#include <cstdint>
#include <cstring>

#include "core/common.h"
#include "sound/snd_local.h"

// Entry 0 stands for the time paintedtime, so painters add at an offset from it. The sums are full
// ints and are clamped only during the transfer.
portable_samplepair_t paintbuffer[PAINTBUFFER_SIZE];
int snd_scaletable[32][256];
// The volume in 1/256 steps, set at the start of S_PaintChannels and read by ScaledSample; 256
// leaves a sample unchanged.
int snd_vol;

// The stereo 16-bit transfer's read pointer, write pointer and run length.
static int* snd_p;
static int16_t* snd_out;
static int snd_linear_count;

void SND_InitScaletable()
{
    for (int r = 0; r < 32; r++)
        for (int b = 0; b < 256; b++)
            snd_scaletable[r][b] = r * 8 * (b < 128 ? b : b - 256);
}

// ---- Transfer to the output ---------------------------------------------------------

static int ClampSample(long long v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int>(v);
}

// The volume product is taken in 64 bits: many loud channels and a volume
// above 1 overflow an int long before the clamp.
static int ScaledSample(int v)
{
    return ClampSample((static_cast<long long>(v) * snd_vol) >> 8);
}

// Copies the paint buffer into the ring in straight runs, splitting where the ring wraps. It
// starts at paintedtime, which the caller must not yet have advanced.
static void S_TransferStereo16(int endtime)
{
    snd_p = reinterpret_cast<int*>(paintbuffer);
    // shm->samples counts single values, so a stereo frame takes two. The mask below works only if
    // the number of frames is a power of two.
    const int frames = shm->samples >> 1;
    int lpaintedtime = paintedtime;
    while (lpaintedtime < endtime) {
        const int lpos = lpaintedtime & (frames - 1);
        snd_out = reinterpret_cast<int16_t*>(shm->buffer) + (lpos << 1);
        // A run stops at the ring's end or at endtime. With 4096 frames, position 4000 and 200
        // frames to write, the runs are 96 and 104.
        snd_linear_count = frames - lpos;
        if (lpaintedtime + snd_linear_count > endtime)
            snd_linear_count = endtime - lpaintedtime;
        // Counts values instead of frames from here on; the step of lpaintedtime below halves it
        // again.
        snd_linear_count <<= 1;
        for (int i = 0; i < snd_linear_count; i++)
            snd_out[i] = static_cast<int16_t>(ScaledSample(snd_p[i]));
        snd_p += snd_linear_count;
        lpaintedtime += snd_linear_count >> 1;
    }
}

static void S_TransferPaintBuffer(int endtime)
{
    if (shm->samplebits == 16 && shm->channels == 2) {
        S_TransferStereo16(endtime);
        return;
    }
    const int* p = reinterpret_cast<const int*>(paintbuffer);
    int count = (endtime - paintedtime) * shm->channels;
    const int out_mask = shm->samples - 1;
    // The product is 64-bit because the time multiplied by the channel count can pass the int
    // range before the mask cuts it down.
    int out_idx = static_cast<int>((static_cast<long long>(paintedtime) * shm->channels) & out_mask);
    const int step = 3 - shm->channels;  // mono output takes only the left values
    if (shm->samplebits == 16) {
        int16_t* out = reinterpret_cast<int16_t*>(shm->buffer);
        while (count--) {
            out[out_idx] = static_cast<int16_t>(ScaledSample(*p));
            p += step;
            out_idx = (out_idx + 1) & out_mask;
        }
    } else if (shm->samplebits == 8) {
        uint8_t* out = shm->buffer;
        while (count--) {
            // Signed 16-bit becomes unsigned 8-bit: -32768 gives 0, silence gives 128 and 32767
            // gives 255.
            out[out_idx] = static_cast<uint8_t>((ScaledSample(*p) >> 8) + 128);
            p += step;
            out_idx = (out_idx + 1) & out_mask;
        }
    }
}

// ---- Painting -------------------------------------------------------------------------

static void SND_PaintChannelFrom8(channel_t* ch, sfxcache_t* sc, int count, int offset)
{
    // Volumes above 255 would index past row 31 of the table. The cap is stored in the channel,
    // while a negative volume only selects row 0.
    if (ch->leftvol > 255)
        ch->leftvol = 255;
    if (ch->rightvol > 255)
        ch->rightvol = 255;
    const int* lscale = snd_scaletable[(ch->leftvol < 0 ? 0 : ch->leftvol) >> 3];
    const int* rscale = snd_scaletable[(ch->rightvol < 0 ? 0 : ch->rightvol) >> 3];
    const uint8_t* sfx = SFX_Data(sc) + ch->pos;
    portable_samplepair_t* out = paintbuffer + offset;
    for (int i = 0; i < count; i++) {
        out[i].left += lscale[sfx[i]];
        out[i].right += rscale[sfx[i]];
    }
    ch->pos += count;
}

static void SND_PaintChannelFrom16(channel_t* ch, sfxcache_t* sc, int count, int offset)
{
    // Volumes are not capped here, so the product with a sample is taken in 64 bits.
    const long long leftvol = ch->leftvol;
    const long long rightvol = ch->rightvol;
    const int16_t* sfx = reinterpret_cast<const int16_t*>(SFX_Data(sc)) + ch->pos;
    portable_samplepair_t* out = paintbuffer + offset;
    for (int i = 0; i < count; i++) {
        out[i].left += static_cast<int>((sfx[i] * leftvol) >> 8);
        out[i].right += static_cast<int>((sfx[i] * rightvol) >> 8);
    }
    ch->pos += count;
}

// Mixes and outputs everything from paintedtime up to endtime, in passes of at most
// PAINTBUFFER_SIZE frames. On return paintedtime equals endtime, unless it was already later.
void S_PaintChannels(int endtime)
{
    snd_vol = COM_FloatToInt(static_cast<double>(volume.value) * 256);
    while (paintedtime < endtime) {
        const int end = endtime - paintedtime > PAINTBUFFER_SIZE ? paintedtime + PAINTBUFFER_SIZE : endtime;
        std::memset(paintbuffer, 0, static_cast<size_t>(end - paintedtime) * sizeof(portable_samplepair_t));

        for (int i = 0; i < total_channels; i++) {
            channel_t* ch = &snd_channels[i];
            // A channel with both volumes 0 is passed over, so its pos and end stand still here.
            // If end is already past when it is heard again, count below is negative and nothing
            // is painted before the end handling.
            if (!ch->sfx || (!ch->leftvol && !ch->rightvol))
                continue;
            sfxcache_t* sc = S_LoadSound(ch->sfx);
            if (!sc)
                continue;
            int ltime = paintedtime;
            while (ltime < end) {
                // ch->end is an absolute time on the paintedtime scale, whereas ch->pos is an
                // index into the samples.
                int count = (ch->end < end ? ch->end : end) - ltime;
                // A sound reloaded shorter than when it started ends where its data ends.
                const int left = sc->length - ch->pos;
                if (count > left) {
                    count = left > 0 ? left : 0;
                    ch->end = ltime + count;
                }
                if (count > 0) {
                    if (sc->width == 1)
                        SND_PaintChannelFrom8(ch, sc, count, ltime - paintedtime);
                    else
                        SND_PaintChannelFrom16(ch, sc, count, ltime - paintedtime);
                    ltime += count;
                }
                if (ltime >= ch->end) {
                    // A loop continues in the same pass. With length 5000 and loopstart 1000 the
                    // new end is 4000 samples later; since S_LoadSound keeps loopstart below
                    // length, each turn paints at least one sample.
                    if (sc->loopstart >= 0) {
                        ch->pos = sc->loopstart;
                        ch->end = ltime + sc->length - ch->pos;
                    } else {
                        // Clearing sfx marks the channel as idle, and later passes skip it.
                        ch->sfx = nullptr;
                        break;
                    }
                }
            }
        }

        // The transfer takes paintedtime as its start, so it must come before the assignment that
        // follows.
        S_TransferPaintBuffer(end);
        paintedtime = end;
    }
}
