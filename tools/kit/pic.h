// 2D picture formats: the picture file (".lmp" and "gfx.wad" lumps), and a
// reader of the PCX screenshots the engine writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

// int32 width, int32 height (little-endian), then the pixels row by row.
std::vector<uint8_t> pic_file(int32_t width, int32_t height, const std::vector<uint8_t>& pixels);
// Every pixel from f(x, y).
std::vector<uint8_t> pic_file(int32_t width, int32_t height, const std::function<uint8_t(int x, int y)>& f);
// One colour, with an optional border of another one pixel wide (-1: none).
std::vector<uint8_t> solid_pic(int32_t width, int32_t height, uint8_t colour, int border = -1);

// A decoded 8-bit PCX file: header fields, the pixels and the palette.
struct Pcx {
    int manufacturer = 0, version = 0, encoding = 0, bits = 0;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0, hres = 0, vres = 0;
    int planes = 0, bytes_per_line = 0, palette_type = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;   // width * height
    std::vector<uint8_t> palette;  // 768 bytes after the 0x0C marker
};
// Throws std::runtime_error when the bytes are no such file or end early.
Pcx read_pcx(const std::vector<uint8_t>& bytes);
// An 8-bit PCX file of the pixels (width * height) with a 768-byte palette,
// for a person to look at a picture a test made.
std::vector<uint8_t> pcx_file(int width, int height, const std::vector<uint8_t>& pixels,
                              const std::vector<uint8_t>& palette);

} // namespace kit
