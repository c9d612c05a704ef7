/*
 * Assembles a WAV file in memory and generates the samples to put in one. build() collects the
 * chunks in a body first, because the RIFF header in front needs their total size. The sample
 * generators return signed values; wav_pcm8 and wav_pcm16 turn such values into stored bytes.
 */
#include "kit/wav.h"

#include <cmath>
#include <numbers>

#include "kit/bytes.h"

namespace kit {

namespace {

void Chunk(ByteWriter& w, const std::string& id, const std::vector<uint8_t>& data, int32_t length)
{
    w.fixed(id, 4);
    w.i32(length);
    w.bytes(data);
    // The pad follows the real data size, not the written length, and is not counted in that
    // length.
    if (data.size() & 1)
        w.u8(0);
}

} // namespace

std::vector<uint8_t> WavFile::build() const
{
    ByteWriter body;
    body.fixed(riff_type, 4);
    if (write_fmt) {
        ByteWriter fmt;
        fmt.u16(format);
        fmt.u16(channels);
        fmt.i32(rate);
        fmt.i32(rate * channels * (bits / 8));  // bytes per second
        fmt.u16(static_cast<uint16_t>(channels * (bits / 8)));  // block align
        fmt.u16(bits);
        // A shorter length cuts the fields and a longer one adds zeros. A negative length leaves
        // no bytes but is still written as the chunk's length.
        fmt.data.resize(static_cast<size_t>(fmt_length < 0 ? 0 : fmt_length));
        Chunk(body, "fmt ", fmt.data, fmt_length);
    }
    for (const WavChunk& c : extra)
        Chunk(body, c.id, c.data, c.length.value_or(static_cast<int32_t>(c.data.size())));
    if (loopstart) {
        ByteWriter cue;
        cue.i32(1);           // one cue point
        cue.i32(1);           // its id
        cue.i32(*loopstart);  // play order position
        cue.fixed("data", 4);
        cue.i32(0);
        cue.i32(0);
        cue.i32(*loopstart);  // sample offset
        cue.data.resize(static_cast<size_t>(cue_length < 0 ? 0 : cue_length));
        Chunk(body, "cue ", cue.data, cue_length);
    }
    if (mark_length) {
        ByteWriter list;
        list.fixed("adtl", 4);
        list.fixed("ltxt", 4);
        // The 20 bytes are the cue id, the sample count, the "mark" tag and the 8 zeros.
        list.i32(20);
        list.i32(1);  // cue point id
        list.i32(*mark_length);
        list.fixed("mark", 4);
        list.zeros(8);  // country, language, dialect, code page
        Chunk(body, "LIST", list.data, static_cast<int32_t>(list.size()));
    }
    if (write_data)
        Chunk(body, "data", samples, data_length.value_or(static_cast<int32_t>(samples.size())));

    ByteWriter file;
    file.fixed("RIFF", 4);
    // The size covers the type tag, the chunks and their pads, but not the 8 bytes of "RIFF" and
    // the size itself.
    file.i32(static_cast<int32_t>(body.size()));
    file.bytes(body.data);
    return file.data;
}

WavFile wav_pcm8(int rate, const std::vector<int8_t>& samples)
{
    WavFile w;
    w.rate = rate;
    w.bits = 8;
    // The shift by 128 maps -128 to 0, silence to 128 and 127 to 255.
    for (int8_t s : samples)
        w.samples.push_back(static_cast<uint8_t>(s + 128));
    return w;
}

WavFile wav_pcm16(int rate, const std::vector<int16_t>& samples)
{
    WavFile w;
    w.rate = rate;
    w.bits = 16;
    ByteWriter b;
    for (int16_t s : samples)
        b.i16(s);
    w.samples = b.data;
    return w;
}

std::vector<int16_t> tone(int rate, double hz, double seconds, int amplitude)
{
    const int n = static_cast<int>(rate * seconds);
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        // The factor falls from 1 to 1/n at the last sample. With n = 0 the loop does not run, so
        // nothing is divided by zero.
        const double fade = 1.0 - static_cast<double>(i) / n;
        out[i] = static_cast<int16_t>(std::lround(amplitude * fade * std::sin(2 * std::numbers::pi * hz * i / rate)));
    }
    return out;
}

namespace {

// A small deterministic generator (xorshift), the same on every machine.
int NextNoise(uint32_t& state, int amplitude)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder lies in 0..2 * amplitude and is shifted to be centred on zero: amplitude 3
    // gives -3..3.
    return static_cast<int>(state % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

} // namespace

std::vector<int16_t> noise_burst(int rate, double seconds, int amplitude, uint32_t seed)
{
    std::vector<int16_t> out = steady_noise(rate, seconds, amplitude, seed);
    const size_t n = out.size();
    // Unlike in tone(), the fade is applied to finished samples, so the same seed gives the same
    // noise underneath.
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<int16_t>(out[i] * static_cast<double>(n - i) / n);
    return out;
}

std::vector<int16_t> steady_noise(int rate, double seconds, int amplitude, uint32_t seed)
{
    // A zero state would stay zero through every shift and xor, so seed 0 is replaced and gives
    // the same noise as seed 1.
    uint32_t state = seed ? seed : 1;
    const int n = static_cast<int>(rate * seconds);
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        out[i] = static_cast<int16_t>(NextNoise(state, amplitude));
    return out;
}

std::vector<int8_t> to_8bit(const std::vector<int16_t>& samples)
{
    std::vector<int8_t> out;
    out.reserve(samples.size());
    // The shift rounds down, not towards zero: 255 becomes 0, but -1 stays -1.
    for (int16_t s : samples)
        out.push_back(static_cast<int8_t>(s >> 8));
    return out;
}

} // namespace kit
