/*
 * Reads a narrow kind of PNG without a decompressor. It walks the chunks, gathering the size, the
 * optional palette and all IDAT data, then joins the stored deflate blocks into raw rows and
 * copies those into the image. Anything outside that kind, such as compressed blocks, row filters
 * or interlacing, makes it return false.
 */
#include "kit/png_read.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace kit {

static uint32_t big32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

bool read_png(const std::string& path, Image8& image, std::vector<uint8_t>* palette)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), {}};
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 8 || std::memcmp(b.data(), signature, 8) != 0)
        return false;
    int width = 0, height = 0;
    std::vector<uint8_t> zlib;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t len = big32(b, at);
        // A chunk is 12 bytes plus its data: length, type and CRC take four each. The loop
        // condition guarantees that this subtraction cannot wrap, whereas adding a huge len could
        // on a 32-bit size_t.
        if (len > b.size() - at - 12)
            return false;
        const std::string type(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 8));
        const size_t data = at + 8;
        if (type == "IHDR") {
            // Requires eight bits per sample, colour type 3 (palette) and no interlacing.
            if (len < 13 || b[data + 8] != 8 || b[data + 9] != 3 || b[data + 12] != 0)
                return false;
            width = static_cast<int>(big32(b, data));
            height = static_cast<int>(big32(b, data + 4));
        } else if (type == "PLTE" && palette) {
            palette->assign(b.begin() + static_cast<long>(data), b.begin() + static_cast<long>(data + len));
            // A PNG may hold fewer than 256 colours; the rest are filled with zeros.
            palette->resize(768, 0);
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks at any byte, so they are
            // joined before decoding.
            zlib.insert(zlib.end(), b.begin() + static_cast<long>(data), b.begin() + static_cast<long>(data + len));
        }
        at = data + len + 4;
    }
    // Sizes above the int range turn negative in the casts above and are rejected here too.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || zlib.size() < 2)
        return false;
    // Stored blocks only: a header byte, the length and its complement, the bytes.
    std::vector<uint8_t> raw;
    // Skips the two-byte zlib header.
    size_t at = 2;
    for (bool last = false; !last;) {
        // Bits 1 and 2 hold the block type, where 0 means stored; bit 0 marks the last block.
        if (at + 5 > zlib.size() || (zlib[at] & 6) != 0)
            return false;
        last = zlib[at] & 1;
        const size_t n = zlib[at + 1] | zlib[at + 2] << 8;
        at += 5;
        if (n > zlib.size() - at)
            return false;
        raw.insert(raw.end(), zlib.begin() + static_cast<long>(at), zlib.begin() + static_cast<long>(at + n));
        at += n;
    }
    // Each row has a filter byte in front of its pixels, which must be 0.
    const size_t row = static_cast<size_t>(width) + 1;
    if (raw.size() < row * static_cast<size_t>(height))
        return false;
    image = Image8(width, height);
    for (int y = 0; y < height; y++) {
        if (raw[static_cast<size_t>(y) * row] != 0)
            return false;
        std::memcpy(&image.at(0, y), &raw[static_cast<size_t>(y) * row + 1], static_cast<size_t>(width));
    }
    return true;
}

}  // namespace kit
