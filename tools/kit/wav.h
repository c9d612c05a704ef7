// RIFF WAV writer: valid PCM files by default; every header field, the loop
// chunks and the chunk lengths can be set to anything to build broken ones.
//
//   kit::WavFile w = kit::wav_pcm16(22050, samples);
//   w.loopstart = 100;                 // adds a "cue " chunk
//   w.mark_length = 400;               // and a "LIST" chunk with a "mark" label
//   std::vector<uint8_t> bytes = w.build();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct WavChunk {
    std::string id;  // 4 characters
    std::vector<uint8_t> data;
    std::optional<int32_t> length;  // written length; default: data size
};

// The file as written: "RIFF" <size> <riff_type>, then "fmt ", the extra
// chunks, "cue " (with loopstart), "LIST" (with mark_length), "data".
// Chunks of odd length get their pad byte.
struct WavFile {
    std::string riff_type = "WAVE";
    uint16_t format = 1;  // PCM
    uint16_t channels = 1;
    int32_t rate = 11025;
    uint16_t bits = 8;
    int32_t fmt_length = 16;  // bytes of the "fmt " chunk written (at most 16 are defined)
    bool write_fmt = true;
    bool write_data = true;
    std::vector<uint8_t> samples;      // the data chunk's bytes, as stored
    std::optional<int32_t> data_length;  // written length of "data"; default: samples size
    std::optional<int32_t> loopstart;    // sample offset of the one cue point
    int32_t cue_length = 28;             // bytes of the "cue " chunk written (28 holds the cue point)
    std::optional<int32_t> mark_length;  // samples in the loop, in a "mark" label
    std::vector<WavChunk> extra;         // before the loop chunks

    std::vector<uint8_t> build() const;
};

// Mono files from signed samples (8-bit ones are stored unsigned, as WAV does).
WavFile wav_pcm8(int rate, const std::vector<int8_t>& samples);
WavFile wav_pcm16(int rate, const std::vector<int16_t>& samples);

// Generated sounds: a sine tone and a noise burst that fade out over their
// length, and a steady noise for loops.
std::vector<int16_t> tone(int rate, double hz, double seconds, int amplitude);
std::vector<int16_t> noise_burst(int rate, double seconds, int amplitude, uint32_t seed);
std::vector<int16_t> steady_noise(int rate, double seconds, int amplitude, uint32_t seed);
// 16-bit samples cut to their upper byte.
std::vector<int8_t> to_8bit(const std::vector<int16_t>& samples);

} // namespace kit
