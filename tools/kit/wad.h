// WAD2 writer: valid lump files from named lumps, and through the raw record
// model (every field as written) broken ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// One 32-byte directory entry exactly as it lands in the file.
struct WadLumpInfo {
    int32_t filepos = 0;
    int32_t disksize = 0;
    int32_t size = 0;
    uint8_t type = 0;
    uint8_t compression = 0;
    uint8_t pad1 = 0, pad2 = 0;
    std::array<uint8_t, 16> name{};   // 16 characters leave no NUL

    void set_name(std::string_view s);   // NUL-padded, cut at 16
};

// A whole WAD2 file field by field: the header, then body, then the
// directory; numlumps and infotableofs are written as they are.
struct WadRaw {
    std::array<char, 4> ident{'W', 'A', 'D', '2'};
    int32_t numlumps = 0;
    int32_t infotableofs = 0;
    std::vector<uint8_t> body;
    std::vector<WadLumpInfo> dir;

    std::vector<uint8_t> serialise() const;
    void write(const std::string& path) const;
};

// Builds a valid file: lump data 4-aligned after the header, the directory
// (4-aligned) at the end. Names are written as given (case kept).
class WadWriter {
public:
    WadWriter& add(std::string_view name, const std::vector<uint8_t>& data, uint8_t type = 0);
    // A picture lump: 32-bit width and height, then width * height pixels.
    WadWriter& add_pic(std::string_view name, int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                       uint8_t type = 0);

    WadRaw raw() const;
    std::vector<uint8_t> bytes() const { return raw().serialise(); }
    void write(const std::string& path) const { raw().write(path); }

private:
    struct Lump {
        std::string name;
        std::vector<uint8_t> data;
        uint8_t type;
    };
    std::vector<Lump> lumps_;
};

} // namespace kit
