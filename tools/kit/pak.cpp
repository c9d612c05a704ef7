/*
 * Builds archives in two stages: PakWriter collects members and raw() turns them into a PakRaw
 * with computed offsets, which serialise() writes out without checking. A test can alter any field
 * of the PakRaw between the stages to get a broken archive. The directory bytes come from
 * dir_bytes() both for the file and for the CRC search, so the two agree.
 */
#include "kit/pak.h"

#include <cstdio>
#include <stdexcept>

#include "core/crc.h"
#include "kit/bytes.h"

namespace kit {

void PakDirEntry::set_name(std::string_view s)
{
    name.fill(0);
    for (size_t i = 0; i < s.size() && i < name.size(); i++)
        name[i] = static_cast<uint8_t>(s[i]);
}

static void put_entry(ByteWriter& w, const PakDirEntry& e)
{
    w.bytes(e.name.data(), e.name.size());
    w.i32(e.filepos);
    w.i32(e.filelen);
}

std::vector<uint8_t> PakRaw::dir_bytes() const
{
    ByteWriter w;
    for (const PakDirEntry& e : dir)
        put_entry(w, e);
    return w.data;
}

std::vector<uint8_t> PakRaw::serialise() const
{
    ByteWriter w;
    w.bytes(ident.data(), ident.size());
    w.i32(dirofs);
    w.i32(dirlen);
    w.bytes(body);
    w.bytes(dir_bytes());
    return w.data;
}

// Tries all 65536 values of the last two name bytes until the directory's CRC matches. Byte 53
// must be zero, so the name still ends before the changed bytes.
void PakRaw::force_dir_crc(uint16_t crc)
{
    if (dir.empty())
        throw std::invalid_argument("force_dir_crc: empty directory");
    std::array<uint8_t, 56>& name = dir.back().name;
    if (name[53] != 0)
        throw std::invalid_argument("force_dir_crc: last name longer than 53 characters");
    std::vector<uint8_t> bytes = dir_bytes();
    // Offset of name byte 54 in the last 64-byte entry. The CRC of everything before it is
    // computed once, so each try covers just the final 10 bytes.
    size_t at = bytes.size() - 64 + 54;
    unsigned short prefix;
    CRC_Init(&prefix);
    CRC_ProcessBlock(bytes.data(), &prefix, at);
    for (unsigned v = 0; v < 65536; v++) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        unsigned short c = prefix;
        CRC_ProcessBlock(bytes.data() + at, &c, bytes.size() - at);
        if (c == crc) {
            name[54] = bytes[at];
            name[55] = bytes[at + 1];
            return;
        }
    }
    throw std::runtime_error("force_dir_crc: no solution");
}

void PakRaw::write(const std::string& path) const
{
    write_file(path, serialise());
}

PakWriter& PakWriter::add(std::string_view name, std::string_view text)
{
    return add(name, std::vector<uint8_t>(text.begin(), text.end()));
}

PakWriter& PakWriter::add(std::string_view name, const std::vector<uint8_t>& data)
{
    members_.push_back({std::string(name), data});
    return *this;
}

// Data starts behind the 12-byte header and is packed without padding. Members of 5 and 3 bytes
// get filepos 12 and 17, with dirofs 20 and dirlen 128.
PakRaw PakWriter::raw() const
{
    PakRaw r;
    for (const Member& m : members_) {
        PakDirEntry e;
        e.set_name(m.name);
        e.filepos = static_cast<int32_t>(12 + r.body.size());
        e.filelen = static_cast<int32_t>(m.data.size());
        r.body.insert(r.body.end(), m.data.begin(), m.data.end());
        r.dir.push_back(e);
    }
    r.dirofs = static_cast<int32_t>(12 + r.body.size());
    r.dirlen = static_cast<int32_t>(64 * r.dir.size());
    return r;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("write_file: cannot create " + path);
    size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    // fclose comes first in the test so the file is closed even after a short write; its result
    // matters because buffered bytes may fail only then.
    if (std::fclose(f) != 0 || n != bytes.size())
        throw std::runtime_error("write_file: cannot write " + path);
}

} // namespace kit
