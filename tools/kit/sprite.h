// Writer of sprite files ("MXSP" version 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct SpriteFrame {
    int32_t originx = 0, originy = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // written as stored, whatever width * height says
};

// One frame entry: type 0 writes frames[0] alone; any other type a group
// (count, intervals, then the frames without type words).
struct SpriteEntry {
    int32_t type = 0;
    std::optional<int32_t> count;  // default frames.size()
    std::vector<float> intervals;
    std::vector<SpriteFrame> frames;
};

struct Sprite {
    std::string ident = "MXSP";
    int32_t version = 1;
    int32_t type = 0;
    float radius = 0;
    int32_t width = 0, height = 0;  // default: the largest frame
    std::optional<int32_t> numframes;  // default frames.size()
    float beamlength = 0;
    int32_t synctype = 0;
    std::vector<SpriteEntry> frames;

    std::vector<uint8_t> build() const;
};

// A frame w by h, centred on its origin, pixels counting up from first.
SpriteFrame sprite_frame(int w, int h, uint8_t first = 1);

// A sprite of one single frame.
Sprite sprite_single(int w, int h);

} // namespace kit
