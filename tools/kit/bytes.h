// Little-endian byte writer for building the engine's file formats in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class ByteWriter {
public:
    std::vector<uint8_t> data;

    size_t size() const { return data.size(); }
    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v) { u8(v & 0xFF); u8(v >> 8); }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) { uint32_t b; std::memcpy(&b, &v, 4); u32(b); }
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void bytes(const std::vector<uint8_t>& v) { data.insert(data.end(), v.begin(), v.end()); }
    // A name in a fixed-size field, NUL-padded (and cut when longer).
    void fixed(std::string_view s, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void cstr(std::string_view s) { bytes(s.data(), s.size()); u8(0); }
    void zeros(size_t n) { data.insert(data.end(), n, 0); }
    void align(size_t a) { while (data.size() % a) u8(0); }

    // Overwrite already-written words, for offsets known only later.
    void put_u32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            data.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    void put_i32(size_t at, int32_t v) { put_u32(at, static_cast<uint32_t>(v)); }
};

} // namespace kit
