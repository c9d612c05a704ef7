/*
 * Writes a BspFile out as map file bytes, reads and patches entries of the header's directory, and
 * prepares texture records and visibility rows. serialize and serialize_lump share write_lump,
 * which appends one lump and leaves alignment of its start and the directory to the caller. Fields
 * go out in the order in which parse_bsp reads them, so the two must change together.
 */
#include "kit/map_records.h"

#include <stdexcept>

#include "kit/bytes.h"

namespace kit {

namespace {

void write_lump(ByteWriter& w, const BspFile& b, int lump)
{
    switch (lump) {
    case LUMP_ENTITIES:
        w.bytes(b.entities);
        break;
    case LUMP_PLANES:
        for (const DPlane& p : b.planes) {
            for (float f : p.normal)
                w.f32(f);
            w.f32(p.dist);
            w.i32(p.type);
        }
        break;
    case LUMP_TEXTURES: {
        // Without the lump nothing is written, while an empty texture list still writes a 4-byte
        // count of 0; parse_bsp tells the two apart by length.
        if (!b.has_texture_lump)
            break;
        // Texture offsets are relative to the lump, but in serialize the writer already holds the
        // header and earlier lumps.
        size_t start = w.size();
        w.i32(static_cast<int32_t>(b.textures.size()));
        size_t table = w.size();
        // Record positions are not known yet, so each slot starts as -1. Real textures are patched
        // in below and empty slots keep the -1. With two slots, count and table take 12 bytes, so
        // the first real texture gets offset 12.
        for (size_t i = 0; i < b.textures.size(); i++)
            w.i32(-1);
        for (size_t i = 0; i < b.textures.size(); i++) {
            if (!b.textures[i])
                continue;
            w.align(4);
            w.put_i32(table + 4 * i, static_cast<int32_t>(w.size() - start));
            const DMiptex& m = *b.textures[i];
            w.fixed(m.name, 16);
            w.u32(m.width);
            w.u32(m.height);
            for (uint32_t o : m.offsets)
                w.u32(o);
            w.bytes(m.pixels);
        }
        break;
    }
    case LUMP_VERTEXES:
        for (const DVertex& v : b.vertexes)
            for (float f : v.point)
                w.f32(f);
        break;
    case LUMP_VISIBILITY:
        w.bytes(b.visdata);
        break;
    case LUMP_NODES:
        for (const DNode& n : b.nodes) {
            w.i32(n.planenum);
            w.i16(n.children[0]);
            w.i16(n.children[1]);
            for (int16_t v : n.mins)
                w.i16(v);
            for (int16_t v : n.maxs)
                w.i16(v);
            w.u16(n.firstface);
            w.u16(n.numfaces);
        }
        break;
    case LUMP_TEXINFO:
        for (const DTexinfo& t : b.texinfo) {
            for (const auto& row : t.vecs)
                for (float f : row)
                    w.f32(f);
            w.i32(t.miptex);
            w.i32(t.flags);
        }
        break;
    case LUMP_FACES:
        for (const DFace& f : b.faces) {
            w.i16(f.planenum);
            w.i16(f.side);
            w.i32(f.firstedge);
            w.i16(f.numedges);
            w.i16(f.texinfo);
            for (uint8_t s : f.styles)
                w.u8(s);
            w.i32(f.lightofs);
        }
        break;
    case LUMP_LIGHTING:
        w.bytes(b.lightdata);
        break;
    case LUMP_CLIPNODES:
        for (const DClipnode& c : b.clipnodes) {
            w.i32(c.planenum);
            w.i16(c.children[0]);
            w.i16(c.children[1]);
        }
        break;
    case LUMP_LEAFS:
        for (const DLeaf& l : b.leafs) {
            w.i32(l.contents);
            w.i32(l.visofs);
            for (int16_t v : l.mins)
                w.i16(v);
            for (int16_t v : l.maxs)
                w.i16(v);
            w.u16(l.firstmarksurface);
            w.u16(l.nummarksurfaces);
            for (uint8_t a : l.ambient_level)
                w.u8(a);
        }
        break;
    case LUMP_MARKSURFACES:
        for (int16_t m : b.marksurfaces)
            w.i16(m);
        break;
    case LUMP_EDGES:
        for (const DEdge& e : b.edges) {
            w.u16(e.v[0]);
            w.u16(e.v[1]);
        }
        break;
    case LUMP_SURFEDGES:
        for (int32_t s : b.surfedges)
            w.i32(s);
        break;
    case LUMP_MODELS:
        for (const DModel& m : b.models) {
            for (float f : m.mins)
                w.f32(f);
            for (float f : m.maxs)
                w.f32(f);
            for (float f : m.origin)
                w.f32(f);
            for (int32_t h : m.headnode)
                w.i32(h);
            w.i32(m.visleafs);
            w.i32(m.firstface);
            w.i32(m.numfaces);
        }
        break;
    // Reached only through serialize_lump, as serialize stays within the valid numbers.
    default:
        throw std::out_of_range("serialize_lump: bad lump number");
    }
}

} // namespace

std::vector<uint8_t> serialize_lump(const BspFile& bsp, int lump)
{
    ByteWriter w;
    write_lump(w, bsp, lump);
    return w.data;
}

std::vector<uint8_t> serialize(const BspFile& bsp)
{
    ByteWriter w;
    w.i32(bsp.version);
    // Reserves the directory; each entry is patched once its lump has been written.
    w.zeros(NUM_LUMPS * 8);
    for (int l = 0; l < NUM_LUMPS; l++) {
        w.align(4);
        size_t start = w.size();
        write_lump(w, bsp, l);
        w.put_i32(4 + 8 * l, static_cast<int32_t>(start));
        // Measured before the next align, so padding is not counted and the length stays a whole
        // number of records. Three marksurfaces give length 6, though the next lump starts 8 bytes
        // on.
        w.put_i32(8 + 8 * l, static_cast<int32_t>(w.size() - start));
    }
    w.align(4);
    return w.data;
}

LumpEntry lump_entry(const std::vector<uint8_t>& file, int lump)
{
    if (lump < 0 || lump >= NUM_LUMPS || file.size() < static_cast<size_t>(kHeaderSize))
        throw std::out_of_range("lump_entry: no such entry");
    // The top byte is made unsigned first, since 128 or more shifted by 24 does not fit an int.
    // The outer cast brings back negative values such as -1.
    auto rd = [&](size_t at) {
        return static_cast<int32_t>(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
                                    (static_cast<uint32_t>(file[at + 3]) << 24));
    };
    return {rd(4 + 8 * lump), rd(8 + 8 * lump)};
}

void set_lump_entry(std::vector<uint8_t>& file, int lump, int32_t fileofs, int32_t filelen)
{
    if (lump < 0 || lump >= NUM_LUMPS || file.size() < static_cast<size_t>(kHeaderSize))
        throw std::out_of_range("set_lump_entry: no such entry");
    ByteWriter w;
    // Lends the bytes to the writer and takes them back, which avoids a copy. The check comes
    // first so that a bad lump number leaves the file unchanged.
    w.data.swap(file);
    w.put_i32(4 + 8 * lump, fileofs);
    w.put_i32(8 + 8 * lump, filelen);
    w.data.swap(file);
}

// Builds all four levels from the full-size image. For 16 x 16 the offsets are 40, 296, 360 and
// 376, with 340 pixel bytes. parse_bsp accepts the result only if both sides are multiples of 16.
DMiptex make_miptex(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& mip0)
{
    // Keeps the sampling index below within mip0.
    if (mip0.size() != static_cast<size_t>(width) * height)
        throw std::invalid_argument("make_miptex: pixel count does not match the size");
    DMiptex m;
    m.name = name;
    m.width = width;
    m.height = height;
    uint32_t ofs = 40;
    for (int level = 0; level < 4; level++) {
        m.offsets[level] = ofs;
        // Level 1 pixel (3, 2) of a 16-wide image comes from column 6 of row 4, index 4 * 16 + 6 =
        // 70.
        uint32_t w = width >> level, h = height >> level;
        // Point sampling: palette indices cannot be averaged.
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                m.pixels.push_back(mip0[(static_cast<size_t>(y) << level) * width + (x << level)]);
        ofs += w * h;
    }
    return m;
}

// Produces the form that leaf_vis_row expands: 05 00 00 80 becomes 05 00 02 80. Zeros at the end
// are written too, because the reader goes on until the row is full.
std::vector<uint8_t> compress_vis_row(const std::vector<uint8_t>& row)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < row.size();) {
        if (row[i]) {
            out.push_back(row[i++]);
            continue;
        }
        size_t run = 0;
        // The count must fit in one byte, so longer runs are split: 300 zeros become 0, 255, 0,
        // 45.
        while (i < row.size() && row[i] == 0 && run < 255) {
            run++;
            i++;
        }
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(run));
    }
    return out;
}

} // namespace kit
