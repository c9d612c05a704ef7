// Writer of external texture files ("VWAL" version 1), read by the map
// loader as "textures/<name>.wal".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct Wal {
    std::string ident = "VWAL";
    int32_t version = 1;
    std::string name;
    int32_t width = 16, height = 16;
    std::optional<std::array<int32_t, 4>> offsets;  // default: 64 and the mips after it
    std::vector<uint8_t> pixels;  // all four mip levels, written as stored

    std::vector<uint8_t> build() const;
};

// The four mip levels of a w by h texture filled with one colour
// (w * h * 85 / 64 bytes).
std::vector<uint8_t> mip_pixels(int w, int h, uint8_t colour);

// A valid file for a texture of that size and colour.
Wal wal_texture(const std::string& name, int w, int h, uint8_t colour);

} // namespace kit
