/*
 * Serialises a song into a single-track MIDI file held in memory. The track is written to its own
 * buffer first, because the chunk header in front of it needs its length. Notes never overlap:
 * each starts at delta 0 and its length is the delta before its note-off.
 */
#include "kit/midi.h"

#include "kit/bytes.h"

namespace kit {

namespace {

void BigEndian(ByteWriter& w, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        w.u8(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes seven bits per byte, highest group first, with the top bit set on every byte but the
// last. 192 becomes 0x81 0x40. Five bytes hold any 32-bit value.
void VarLen(ByteWriter& w, uint32_t v)
{
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7)
        buf[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n--)
        w.u8(buf[n]);
}

} // namespace

std::vector<uint8_t> MidiSong::build() const
{
    ByteWriter track;
    VarLen(track, 0);
    track.u8(0xFF);  // tempo
    track.u8(0x51);
    track.u8(3);
    BigEndian(track, tempo_us, 3);
    VarLen(track, 0);
    track.u8(0xC0);  // program change, channel 0
    track.u8(program & 0x7F);
    for (const MidiNote& n : notes) {
        VarLen(track, 0);
        track.u8(0x90);
        track.u8(n.key & 0x7F);
        track.u8(n.velocity & 0x7F);
        VarLen(track, n.ticks);
        track.u8(0x80);
        track.u8(n.key & 0x7F);
        track.u8(0);
    }
    VarLen(track, 0);
    track.u8(0xFF);  // end of track
    track.u8(0x2F);
    track.u8(0);

    ByteWriter file;
    file.fixed("MThd", 4);
    // Six bytes follow: format, track count and ticks per quarter, two bytes each.
    BigEndian(file, 6, 4);
    BigEndian(file, 0, 2);  // format 0
    BigEndian(file, 1, 2);  // one track
    BigEndian(file, ticks_per_quarter, 2);
    file.fixed("MTrk", 4);
    BigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.bytes(track.data);
    return file.data;
}

// At the default 96 ticks and 500000 us per quarter, eight notes of 48 ticks and one of 192 last
// three seconds.
MidiSong midi_tune()
{
    MidiSong s;
    for (uint8_t key : {60, 64, 67, 72, 67, 64, 60, 55})
        s.notes.push_back({key, 96, 48});
    s.notes.push_back({60, 96, 192});
    return s;
}

} // namespace kit
