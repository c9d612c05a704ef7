// Reader of the PNGs kit::write_png makes (palettised, 8-bit, stored deflate
// blocks, no filters): approved pictures are read back to compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/render_kit.h"

namespace kit {

// False when the file is missing or not of that kind; the palette (768
// bytes, when asked for) as the file holds it.
bool read_png(const std::string& path, Image8& image, std::vector<uint8_t>* palette = nullptr);

}  // namespace kit
