// The project's own sample game data, made procedurally: a palette of colour
// ramps with the colour map and blend tables computed from it, fonts drawn
// from built-in bitmaps, labelled placeholder pictures, the picture lumps of
// "gfx.wad", a few kit maps, a minimal game program and start-up scripts.
// Everything is deterministic: the same build writes the same bytes.
//
//   kit::write_sample(dir);   // dir/rira1/pak0.pak
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct SampleFile {
    std::string name;  // path inside the pak ("gfx/palette.lmp")
    std::vector<uint8_t> data;
};

// Palette layout: 16 ramps of 16 colours, dark to light; ramps 14 and 15
// (indices 224..254) are full-bright and keep their colour at every light
// level; index 255 is the transparent colour of pictures.
constexpr int kSampleFullbright = 224;
constexpr int kSampleTransparent = 255;
// The colour map: 64 light rows of 256 (row 0 twice as bright, row 32 as
// the palette, row 63 nearly black) and one byte more, the first full-bright
// index.
constexpr int kSampleColormapSize = 64 * 256 + 1;

std::vector<uint8_t> sample_palette();                 // 768 bytes of red, green, blue
std::vector<uint8_t> sample_colormap(const std::vector<uint8_t>& palette);
// table[a * 256 + b]: the colour nearest to the mean of a and b.
std::vector<uint8_t> sample_blend_table(const std::vector<uint8_t>& palette);
// Three class blocks of 14 rows of 256: masks of the two player-colour ramps
// and one remap row per colour 1..10.
std::vector<uint8_t> sample_player_translation();
// The console font: 256 x 128 raw pixels, 512 glyphs of 8 x 8 (256..511 the
// same characters in the menu colour), index 0 transparent.
std::vector<uint8_t> sample_conchars();
// The small font lump: 128 pixels wide, 16 glyphs of 8 x 8 per row, glyph
// g for character g + 32 (32..95), 3 x 5 pixels drawn in each.
std::vector<uint8_t> sample_tinyfont();
// A picture file (int32 width, int32 height, pixels).
std::vector<uint8_t> sample_picture(const std::string& name, int width, int height);

// What the world's spawn function precaches, in order (the models are
// members of the pak; sounds are only named).
extern const std::array<const char*, 2> kSampleModels;
extern const std::array<const char*, 3> kSampleSounds;
// The song of "maps/start.bsp" (its world's "MIDI" key): "midi/tune1.mid".
constexpr const char* kSampleSong = "tune1";

std::vector<uint8_t> sample_wad();       // "gfx.wad"
std::vector<uint8_t> sample_progs();     // "progs.dat", the 1.12 layout

// Every member of the sample's pak, in pak order.
std::vector<SampleFile> sample_files();
// Writes <base_dir>/rira1/pak0.pak (creating the directories); throws
// std::runtime_error on failure.
void write_sample(const std::string& base_dir);

} // namespace kit
