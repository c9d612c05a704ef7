// Standard MIDI file writer (format 0, one track): a tempo, a program and
// a sequence of notes, for the music of tests and the sample game.
#pragma once

#include <cstdint>
#include <vector>

namespace kit {

struct MidiNote {
    uint8_t key;       // 60 = middle C
    uint8_t velocity;  // 1..127
    uint32_t ticks;    // length; notes follow one another
};

struct MidiSong {
    uint16_t ticks_per_quarter = 96;
    uint32_t tempo_us = 500000;  // per quarter note
    uint8_t program = 0;         // instrument
    std::vector<MidiNote> notes;

    std::vector<uint8_t> build() const;
};

// A short tune of a few seconds.
MidiSong midi_tune();

} // namespace kit
