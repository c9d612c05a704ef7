/*
 * Turns a demo into bytes and splits bytes back into a demo. Both directions use one pair of
 * little-endian 32-bit helpers, and angles travel as float bit patterns. add() and finish() append
 * to the block list, and encoding waits until build().
 */
#include "kit/demo.h"

#include <bit>

namespace kit {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

Demo& Demo::add(const std::vector<uint8_t>& bytes, std::array<float, 3> angles)
{
    blocks.push_back({bytes, angles, std::nullopt});
    return *this;
}

Demo& Demo::finish() { return add({2}); }

std::vector<uint8_t> Demo::build() const
{
    std::vector<uint8_t> out(header.begin(), header.end());
    for (const DemoBlock& b : blocks) {
        put32(out, b.length.value_or(static_cast<uint32_t>(b.bytes.size())));
        for (float a : b.angles)
            put32(out, std::bit_cast<uint32_t>(a));
        out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::optional<Demo> read_demo(const std::vector<uint8_t>& file)
{
    size_t at = 0;
    while (at < file.size() && file[at] != '\n')
        at++;
    if (at == file.size())
        return std::nullopt;
    Demo d;
    d.header.assign(file.begin(), file.begin() + static_cast<long>(at + 1));
    at++;
    // A block head takes 16 bytes: length at 0, angles at 4, 8 and 12. at never exceeds
    // file.size(), so the subtraction cannot wrap.
    while (file.size() - at >= 16) {
        const uint32_t length = get32(&file[at]);
        // at still points at this block's head here, so head and partial body both go to tail.
        if (length > file.size() - at - 16)
            break;
        DemoBlock b;
        for (int i = 0; i < 3; i++)
            b.angles[i] = std::bit_cast<float>(get32(&file[at + 4 + 4 * i]));
        b.bytes.assign(file.begin() + static_cast<long>(at + 16), file.begin() + static_cast<long>(at + 16 + length));
        // length stays unset because it equals bytes.size(), which build() writes anyway.
        d.blocks.push_back(std::move(b));
        at += 16 + length;
    }
    d.tail.assign(file.begin() + static_cast<long>(at), file.end());
    return d;
}

}  // namespace kit
