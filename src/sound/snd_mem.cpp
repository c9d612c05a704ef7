// Sound loading: the WAV reader and the one-time conversion of a sound to
// the output rate and to signed samples, kept in the cache.
#include <climits>
#include <cstring>

#include "core/common.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/errors.h"
#include "core/x_endian.h"
#include "sound/snd_local.h"

// ---- WAV reader -----------------------------------------------------------------------

namespace {

// A chunk search over the file's bytes: every position is checked against
// the file before it is read.
struct iff_t {
    // The caller keeps ownership of these bytes; the reader only holds a pointer and moves offsets
    // over it. Offsets are 64-bit so that adding a chunk length near INT_MAX to a position cannot
    // overflow.
    const uint8_t* data;
    long long size;
    long long last_chunk = 0;  // where the next search starts
    long long chunk = -1;      // the chunk found: offset of its identifier, or -1
    long long chunk_len = 0;

    // The length of the found chunk's data that lies inside the file.
    long long Present() const
    {
        // FindNext accepts a chunk only when its 8-byte header fits, so avail is never negative
        // for a found chunk. A chunk at offset 36 that claims 1000 bytes in a 544-byte file has
        // 500 present.
        const long long avail = size - (chunk + 8);
        return chunk_len < avail ? chunk_len : avail;
    }
    // Whether bytes [at, at + n) of the found chunk (counted from its
    // identifier) lie inside both the chunk and the file.
    bool Holds(long long at, long long n) const { return at >= 8 && at + n <= 8 + Present(); }

    // The three readers below do no checking of their own: call Holds, or compare with the file
    // size, before using them.
    int Long(long long at) const { return LE_Long(data + chunk + at); }
    int Short(long long at) const { return LE_Short(data + chunk + at); }
    bool Tag(long long at, const char* tag) const { return !std::memcmp(data + chunk + at, tag, 4); }

    void FindNext(const char* name)
    {
        for (;;) {
            const long long pos = last_chunk;
            if (pos < 0 || pos + 8 > size) {
                chunk = -1;
                return;
            }
            // A negative length would move the search backwards, possibly over the same chunks for
            // ever, so it ends the search as not found.
            const int len = LE_Long(data + pos + 4);
            if (len < 0) {
                chunk = -1;
                return;
            }
            // Chunk data is padded to an even length: a 5-byte chunk at 12 puts the next one at 12
            // + 8 + 6 = 26. This is stored before the name is compared, so a later FindNext goes
            // on behind the chunk just found.
            last_chunk = pos + 8 + ((static_cast<long long>(len) + 1) & ~1LL);
            if (!std::memcmp(data + pos, name, 4)) {
                chunk = pos;
                chunk_len = len;
                return;
            }
        }
    }
    void Find(long long start, const char* name)
    {
        last_chunk = start;
        FindNext(name);
    }
};

}  // namespace

// Every early return leaves channels at 0, because that field is filled in last. The caller can
// therefore tell a rejected file by channels alone, even when rate and width are already set.
wavinfo_t GetWavinfo(const char* name, const uint8_t* wav, int wavlength)
{
    wavinfo_t info{};
    if (!wav)
        return info;
    iff_t iff{wav, wavlength > 0 ? wavlength : 0};

    iff.Find(0, "RIFF");
    if (iff.chunk < 0 || iff.chunk + 12 > iff.size || !iff.Tag(8, "WAVE")) {
        CON_Printf(0, "Missing RIFF/WAVE chunks\n");
        return info;
    }
    // The first chunk behind the "WAVE" identifier. The searches for "fmt ", "cue " and "data"
    // each restart here, so those chunks may stand in any order.
    const long long iff_data = iff.chunk + 12;

    iff.Find(iff_data, "fmt ");
    if (iff.chunk < 0) {
        CON_Printf(0, "Missing fmt chunk\n");
        return info;
    }
    // Sixteen bytes reach through the bits field at 22, which covers all the reads from this chunk
    // below.
    if (!iff.Holds(8, 16)) {
        CON_Printf(0, "Short fmt chunk\n");
        return info;
    }
    if (iff.Short(8) != 1) {
        CON_Printf(0, "Microsoft PCM format only\n");
        return info;
    }
    const int channels = iff.Short(10);
    const int rate = iff.Long(12);
    const int bits = iff.Short(22);
    if (bits != 8 && bits != 16) {
        CON_Printf(0, "%s: %d-bit samples are not supported\n", name, bits);
        return info;
    }
    if (rate <= 0) {
        CON_Printf(0, "%s: bad sample rate %d\n", name, rate);
        return info;
    }
    info.rate = rate;
    info.width = bits / 8;

    bool marked = false;  // the loop marks give the sample count
    long long marked_samples = 0;
    info.loopstart = -1;
    iff.Find(iff_data, "cue ");
    if (iff.chunk >= 0) {
        if (iff.Holds(32, 4)) {
            // Offset 32 is the sample offset of the first cue point: 8 bytes of header, 4 of count
            // and 20 into the point.
            info.loopstart = iff.Long(32);
            // FindNext continues from the cue chunk, so only a "LIST" that follows it can supply
            // the loop length.
            iff.FindNext("LIST");
            if (iff.chunk >= 0 && iff.Holds(24, 8) && iff.Tag(28, "mark")) {
                marked = true;
                // The marked length counts from the loop start: a start of 1000 and a length of
                // 4000 give 5000 samples. The sum is 64-bit so that overflow cannot hide a bad
                // value from the check below.
                marked_samples = static_cast<long long>(info.loopstart) + iff.Long(24);
            }
        } else {
            CON_Printf(CON_DEVELOPER, "%s: cue chunk without a cue point, not looped\n", name);
        }
    }

    iff.Find(iff_data, "data");
    if (iff.chunk < 0) {
        CON_Printf(0, "Missing data chunk\n");
        return info;
    }
    if (iff.chunk_len > iff.Present())
        CON_Printf(CON_DEVELOPER, "%s: data chunk cut short by the end of the file\n", name);
    // Only bytes really in the file count, and an incomplete last sample is dropped: 1001 bytes of
    // 16-bit data give 500 samples.
    const long long datasamples = iff.Present() / info.width;
    info.dataofs = static_cast<int>(iff.chunk + 8);

    if (marked && (marked_samples > datasamples || marked_samples < 0))
        Sys_Error("Sound %s has a bad loop length", name);
    info.samples = static_cast<int>(marked ? marked_samples : datasamples);

    // From here on loopstart is either -1 or a valid index below samples; a start equal to the
    // sample count is refused too.
    if (info.loopstart != -1 && (info.loopstart < 0 || info.loopstart >= info.samples)) {
        CON_Printf(CON_DEVELOPER, "%s: loop start %d outside the sound, not looped\n", name, info.loopstart);
        info.loopstart = -1;
    }
    info.channels = channels;
    return info;
}

// ---- Loading ---------------------------------------------------------------------------

sfxcache_t* S_LoadSound(sfx_t* s)
{
    // The mixer calls this for each audible channel in every pass, so the usual case is this hit.
    // Samples that have left the cache are loaded and converted again below.
    sfxcache_t* sc = static_cast<sfxcache_t*>(Cache_Check(&s->cache));
    if (sc)
        return sc;
    if (!shm)
        return nullptr;

    char namebuffer[256];
    if (x_strlcpy(namebuffer, "sound/", sizeof(namebuffer)) >= sizeof(namebuffer) ||
        x_strlcat(namebuffer, s->name, sizeof(namebuffer)) >= sizeof(namebuffer))
        Sys_Error("%s: %d: string buffer overflow!", "S_LoadSound", __LINE__);

    uint8_t stackbuf[1024];
    const uint8_t* data = FS_LoadStackFile(namebuffer, stackbuf, sizeof(stackbuf));
    if (!data) {
        CON_Printf(0, "Couldn't load %s\n", namebuffer);
        return nullptr;
    }

    const wavinfo_t info = GetWavinfo(s->name, data, fs_filesize);
    // Only mono goes on. A file that GetWavinfo rejected has channels 0 and also stops here,
    // before a rate of 0 could reach the division below.
    if (info.channels != 1) {
        CON_Printf(0, "%s is a stereo sample\n", s->name);
        return nullptr;
    }

    // Source samples per output sample: an 11025 Hz sound on 22050 Hz output gives 0.5, so 1000
    // samples become 2000.
    const float stepscale = static_cast<float>(info.rate) * (1.0f / static_cast<float>(shm->speed));
    const int len = COM_FloatToInt(info.samples * (1.0f / stepscale));
    const int width = loadas8bit.value ? 1 : info.width;
    // Computed in 64 bits and compared with INT_MAX, because Cache_Alloc is given the size as an
    // int.
    const long long size = static_cast<long long>(len) * width + SFXCACHE_HEADER;
    if (len < 0 || size > INT_MAX) {
        CON_Printf(0, "%s is too long\n", s->name);
        return nullptr;
    }
    sc = static_cast<sfxcache_t*>(Cache_Alloc(&s->cache, static_cast<int>(size), s->name));
    if (!sc)
        return nullptr;

    sc->length = len;
    sc->loopstart = info.loopstart == -1 ? -1 : COM_FloatToInt(info.loopstart / stepscale);
    // Start and length are converted separately, so rounding can bring a late start up to len. The
    // mixer needs loopstart below length, or its loop would make no progress.
    if (sc->loopstart >= len) {
        CON_Printf(CON_DEVELOPER, "%s: loop start %d outside the sound, not looped\n", s->name, sc->loopstart);
        sc->loopstart = -1;
    }
    sc->speed = shm->speed;
    sc->width = width;
    sc->stereo = 0;

    const uint8_t* in = data + info.dataofs;
    uint8_t* out8 = SFX_Data(sc);
    int16_t* out16 = reinterpret_cast<int16_t*>(out8);
    // With equal rates and 8-bit samples on both sides no resampling is needed. Flipping the top
    // bit turns 0x80, the silent level, into 0 and 0xFF into 127.
    if (stepscale == 1 && info.width == 1 && width == 1) {
        for (int i = 0; i < len; i++)
            out8[i] = static_cast<uint8_t>(in[i] ^ 0x80);  // unsigned to signed
        return sc;
    }
    // Step in 1/256 of a source sample. For 0.5 it is 128, so the source indices run 0, 0, 1, 1,
    // 2.
    const long long fracstep = COM_FloatToInt(stepscale * 256);
    long long samplefrac = 0;
    for (int i = 0; i < len; i++) {
        long long src = samplefrac >> 8;
        // The rounded step can drift past the end of the source; the last sample is then repeated
        // instead of reading beyond it.
        if (src >= info.samples)
            src = info.samples - 1;
        samplefrac += fracstep;
        // Both source widths are brought to 16-bit range first: the byte 200 becomes 72 * 256 =
        // 18432, and 8-bit output shifts that back to 72.
        const int sample = info.width == 2 ? LE_Short(in + src * 2) : (in[src] - 128) * 256;
        if (width == 2)
            out16[i] = static_cast<int16_t>(sample);
        else
            out8[i] = static_cast<uint8_t>(static_cast<int8_t>(sample >> 8));
    }
    return sc;
}
