/*
 * Lays named lumps out as the bytes of a WAD2 file. WadWriter collects the lumps in call order,
 * raw() turns them into a WadRaw with computed offsets and counts, and serialise() writes that
 * record without checking it. A caller can therefore change the result of raw() before writing,
 * and the change lands in the file.
 */
#include "kit/wad.h"

#include "kit/bytes.h"
#include "kit/pak.h"

namespace kit {

void WadLumpInfo::set_name(std::string_view s)
{
    name.fill(0);
    for (size_t i = 0; i < s.size() && i < name.size(); i++)
        name[i] = static_cast<uint8_t>(s[i]);
}

std::vector<uint8_t> WadRaw::serialise() const
{
    ByteWriter w;
    w.bytes(ident.data(), ident.size());
    w.i32(numlumps);
    w.i32(infotableofs);
    w.bytes(body);
    for (const WadLumpInfo& l : dir) {
        w.i32(l.filepos);
        w.i32(l.disksize);
        w.i32(l.size);
        w.u8(l.type);
        w.u8(l.compression);
        w.u8(l.pad1);
        w.u8(l.pad2);
        w.bytes(l.name.data(), l.name.size());
    }
    return w.data;
}

void WadRaw::write(const std::string& path) const
{
    write_file(path, serialise());
}

WadWriter& WadWriter::add(std::string_view name, const std::vector<uint8_t>& data, uint8_t type)
{
    lumps_.push_back({std::string(name), data, type});
    return *this;
}

WadWriter& WadWriter::add_pic(std::string_view name, int32_t width, int32_t height,
                              const std::vector<uint8_t>& pixels, uint8_t type)
{
    ByteWriter w;
    w.i32(width);
    w.i32(height);
    w.bytes(pixels);
    return add(name, w.data, type);
}

WadRaw WadWriter::raw() const
{
    WadRaw r;
    for (const Lump& l : lumps_) {
        WadLumpInfo info;
        info.set_name(l.name);
        // Offsets count from the start of the file, so the 12 header bytes are added. A first lump
        // of 5 bytes sits at 12, the next at 20.
        info.filepos = static_cast<int32_t>(12 + r.body.size());
        info.disksize = static_cast<int32_t>(l.data.size());
        info.size = info.disksize;
        info.type = l.type;
        r.body.insert(r.body.end(), l.data.begin(), l.data.end());
        // The padding stays out of disksize. As the header is itself a multiple of 4, aligning
        // body also aligns the file offsets.
        while (r.body.size() % 4)
            r.body.push_back(0);
        r.dir.push_back(info);
    }
    r.numlumps = static_cast<int32_t>(r.dir.size());
    r.infotableofs = static_cast<int32_t>(12 + r.body.size());
    return r;
}

} // namespace kit
