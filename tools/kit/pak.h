// Pak archive writer: valid archives from named members, and through the raw
// record model (every field as written, nothing derived) broken ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// One 64-byte directory entry exactly as it lands in the file.
struct PakDirEntry {
    std::array<uint8_t, 56> name{};   // no NUL is forced: fill all 56 to test that
    int32_t filepos = 0;
    int32_t filelen = 0;

    void set_name(std::string_view s);   // NUL-padded, cut at 56
};

// A whole archive field by field. serialise() writes the header, then body
// (whatever bytes the test wants after the header), then the directory, and
// trusts every number: dirofs and dirlen need not describe the directory.
struct PakRaw {
    std::array<char, 4> ident{'P', 'A', 'C', 'K'};
    int32_t dirofs = 0;
    int32_t dirlen = 0;
    std::vector<uint8_t> body;
    std::vector<PakDirEntry> dir;

    std::vector<uint8_t> serialise() const;
    // The directory's bytes as serialise() writes them.
    std::vector<uint8_t> dir_bytes() const;
    // Sets the two last name bytes of the last entry (behind its NUL: the
    // name must be at most 53 characters) so that the directory's CRC-16 is
    // crc. Used to build the mission pack's archive.
    void force_dir_crc(uint16_t crc);
    void write(const std::string& path) const;
};

// Builds a valid archive: members in the order added, data right after the
// header, the directory at the end.
class PakWriter {
public:
    PakWriter& add(std::string_view name, std::string_view text);
    PakWriter& add(std::string_view name, const std::vector<uint8_t>& data);

    PakRaw raw() const;
    std::vector<uint8_t> bytes() const { return raw().serialise(); }
    void write(const std::string& path) const { raw().write(path); }

private:
    struct Member {
        std::string name;
        std::vector<uint8_t> data;
    };
    std::vector<Member> members_;
};

// Writes bytes to a file (creating or truncating it); throws on failure.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace kit
