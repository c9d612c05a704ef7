/*
 * Writes pictures as a width, a height and raw pixels, and converts between PCX bytes and pixels
 * in both directions. The pic_file overload that takes a function and solid_pic both end in the
 * overload that takes a pixel vector. read_pcx checks the header, expands the run-length data and
 * then expects the palette directly behind it; pcx_file produces the subset of the format that it
 * reads.
 */
#include "kit/pic.h"

#include <stdexcept>

#include "kit/bytes.h"

namespace kit {

std::vector<uint8_t> pic_file(int32_t width, int32_t height, const std::vector<uint8_t>& pixels)
{
    ByteWriter w;
    w.i32(width);
    w.i32(height);
    w.bytes(pixels);
    return w.data;
}

std::vector<uint8_t> pic_file(int32_t width, int32_t height, const std::function<uint8_t(int x, int y)>& f)
{
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back(f(x, y));
    return pic_file(width, height, pixels);
}

std::vector<uint8_t> solid_pic(int32_t width, int32_t height, uint8_t colour, int border)
{
    return pic_file(width, height, [&](int x, int y) {
        // border is an int so that -1 can mean none while all 256 colours remain usable.
        const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
        return static_cast<uint8_t>(edge && border >= 0 ? border : colour);
    });
}

Pcx read_pcx(const std::vector<uint8_t>& b)
{
    // The smallest possible file: header, palette marker and palette. It also makes the fixed
    // header reads below stay in range.
    if (b.size() < 128 + 1 + 768)
        throw std::runtime_error("PCX: too short");
    auto u16 = [&](size_t o) { return b[o] | (b[o + 1] << 8); };
    Pcx p;
    p.manufacturer = b[0];
    p.version = b[1];
    p.encoding = b[2];
    p.bits = b[3];
    p.xmin = u16(4);
    p.ymin = u16(6);
    p.xmax = u16(8);
    p.ymax = u16(10);
    p.hres = u16(12);
    p.vres = u16(14);
    p.planes = b[65];
    p.bytes_per_line = u16(66);
    p.palette_type = u16(68);
    // The limits are inclusive: xmin 0 and xmax 319 give a width of 320.
    p.width = p.xmax - p.xmin + 1;
    p.height = p.ymax - p.ymin + 1;
    if (p.manufacturer != 0x0A || p.bits != 8 || p.planes != 1 || p.width < 1 || p.height < 1)
        throw std::runtime_error("PCX: not an 8-bit one-plane file");
    size_t pos = 128;
    const size_t total = static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.height);
    std::vector<uint8_t> lines;
    // Rows are decoded as one stream, so a run may cross from one row into the next. A byte with
    // both top bits set is a count in its low six bits: 0xC5 0x07 gives five pixels of 7.
    while (lines.size() < total) {
        if (pos >= b.size())
            throw std::runtime_error("PCX: pixels end early");
        uint8_t c = b[pos++];
        int run = 1;
        if ((c & 0xC0) == 0xC0) {
            run = c & 0x3F;
            if (pos >= b.size())
                throw std::runtime_error("PCX: run without its byte");
            c = b[pos++];
        }
        lines.insert(lines.end(), static_cast<size_t>(run), c);
    }
    // Drops the padding when bytes_per_line is larger than the width.
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            p.pixels.push_back(lines[static_cast<size_t>(y) * p.bytes_per_line + x]);
    if (pos >= b.size() || b[pos] != 0x0C || b.size() - pos - 1 < 768)
        throw std::runtime_error("PCX: no palette");
    p.palette.assign(b.begin() + static_cast<long>(pos) + 1, b.begin() + static_cast<long>(pos) + 769);
    return p;
}

std::vector<uint8_t> pcx_file(int width, int height, const std::vector<uint8_t>& pixels,
                              const std::vector<uint8_t>& palette)
{
    ByteWriter w;
    w.u8(0x0A);
    w.u8(5);
    w.u8(1);
    w.u8(8);
    w.u16(0);
    w.u16(0);
    w.u16(static_cast<uint16_t>(width - 1));
    w.u16(static_cast<uint16_t>(height - 1));
    w.u16(static_cast<uint16_t>(width));
    w.u16(static_cast<uint16_t>(height));
    w.zeros(48);
    w.u8(0);
    w.u8(1);
    w.u16(static_cast<uint16_t>(width));
    w.u16(2);
    // Fills the header up to 128 bytes, where the pixel data starts.
    w.zeros(58);
    for (uint8_t p : pixels) {
        // Bytes from 0xC0 up would be read as a count, so they are written as a run of one: 0xC8
        // becomes 0xC1 0xC8. Other pixels go out as they are.
        if ((p & 0xC0) == 0xC0)
            w.u8(0xC1);
        w.u8(p);
    }
    w.u8(0x0C);
    for (size_t i = 0; i < 768; i++)
        w.u8(i < palette.size() ? palette[i] : 0);
    return w.data;
}

} // namespace kit
