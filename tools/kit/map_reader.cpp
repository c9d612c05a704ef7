/*
 * Turns the bytes of a map file into a BspFile, then answers questions about the parsed model.
 * parse_bsp checks that each lump lies inside the file before decoding any, and reads them through
 * a Cursor that throws MapReadError rather than leave its lump. It checks sizes and layout, but
 * not the numbers by which records refer to each other, so the query functions check such an index
 * just before using it. The queries only read the BspFile and can be called in any order.
 */
#include "kit/map_reader.h"

#include <cstring>
#include <string>

namespace kit {

namespace {

// Bounds-checked little-endian cursor over one lump.
class Cursor {
public:
    // Borrows the bytes, so the buffer behind p must outlive the cursor and its copies.
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    size_t left() const { return n_ - at_; }
    // Compares with the bytes left instead of adding k to at_, so a huge k cannot wrap round. This
    // relies on at_ never passing n_.
    void need(size_t k) const
    {
        if (k > left())
            throw MapReadError("map: record runs past its lump");
    }
    uint8_t u8() { need(1); return p_[at_++]; }
    uint16_t u16() { need(2); uint16_t v = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8)); at_ += 2; return v; }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    // Two statements fix the reading order, low half first; the operands of | have no set order of
    // evaluation.
    uint32_t u32() { uint32_t lo = u16(); uint32_t hi = u16(); return lo | (hi << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() { uint32_t b = u32(); float f; std::memcpy(&f, &b, 4); return f; }
    // Landing exactly on the end is allowed; the next non-empty read then throws.
    void seek(size_t at)
    {
        if (at > n_)
            throw MapReadError("map: offset past its lump");
        at_ = at;
    }
    std::vector<uint8_t> bytes(size_t k)
    {
        need(k);
        std::vector<uint8_t> v(p_ + at_, p_ + at_ + k);
        at_ += k;
        return v;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// Takes the cursor by value, so the caller's one does not move. read must consume exactly size
// bytes, or every later record shifts. With size 20, a 60-byte lump gives 3 records and a 61-byte
// one throws.
template <class T, class F> std::vector<T> records(Cursor c, size_t size, const char* what, F read)
{
    if (c.left() % size)
        throw MapReadError(std::string("map: funny lump size of ") + what);
    std::vector<T> out(c.left() / size);
    for (T& r : out)
        read(c, r);
    return out;
}

} // namespace

BspFile parse_bsp(const std::vector<uint8_t>& file)
{
    if (file.size() < static_cast<size_t>(kHeaderSize))
        throw MapReadError("map: file shorter than its header");
    BspFile b;
    Cursor hdr(file.data(), file.size());
    b.version = hdr.i32();
    if (b.version != kBspVersion)
        throw MapReadError("map: wrong version " + std::to_string(b.version));
    // Cursor has no default constructor, so empty placeholders fill the array until the loop
    // replaces them.
    Cursor lumps[NUM_LUMPS] = {
        {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
        {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
        {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
    };
    for (int l = 0; l < NUM_LUMPS; l++) {
        int32_t ofs = hdr.i32(), len = hdr.i32();
        // Subtracting the checked offset avoids a sum that could overflow. In a 1000-byte file,
        // offset 900 allows a length up to 100, and offset 1000 only a length of 0.
        if (ofs < 0 || len < 0 || static_cast<size_t>(ofs) > file.size() ||
            static_cast<size_t>(len) > file.size() - static_cast<size_t>(ofs))
            throw MapReadError("map: lump " + std::to_string(l) + " lies outside the file");
        lumps[l] = Cursor(file.data() + ofs, static_cast<size_t>(len));
    }
    b.entities = lumps[LUMP_ENTITIES].bytes(lumps[LUMP_ENTITIES].left());
    b.planes = records<DPlane>(lumps[LUMP_PLANES], 20, "planes", [](Cursor& c, DPlane& p) {
        for (float& f : p.normal)
            f = c.f32();
        p.dist = c.f32();
        p.type = c.i32();
    });
    {
        Cursor c = lumps[LUMP_TEXTURES];
        b.has_texture_lump = c.left() > 0;
        if (b.has_texture_lump) {
            int32_t n = c.i32();
            // Limits the count by the bytes that remain before the table is allocated: a 12-byte
            // lump has 8 left here, so n may be at most 2.
            if (n < 0 || static_cast<size_t>(n) > c.left() / 4)
                throw MapReadError("map: bad texture count");
            std::vector<int32_t> ofs(n);
            for (int32_t& o : ofs)
                o = c.i32();
            for (int32_t o : ofs) {
                // An empty slot is stored as nullopt so that later textures keep their table
                // index.
                if (o == -1) {
                    b.textures.emplace_back();
                    continue;
                }
                // Offsets count from the start of the lump, and seek is absolute, so textures may
                // lie in any order.
                Cursor t = lumps[LUMP_TEXTURES];
                if (o < 0)
                    throw MapReadError("map: bad texture offset");
                t.seek(static_cast<size_t>(o));
                DMiptex m;
                std::vector<uint8_t> name = t.bytes(16);
                // strnlen stops at 16, so a name that fills the field without a NUL is kept whole.
                m.name.assign(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), 16));
                m.width = t.u32();
                m.height = t.u32();
                // These offsets are only kept; the pixels are taken from the bytes right after
                // them.
                for (uint32_t& v : m.offsets)
                    v = t.u32();
                // Four levels, each a quarter of the one before, hold 1 + 1/4 + 1/16 + 1/64 =
                // 85/64 of the full-size pixels. Sides that are multiples of 16 make the division
                // exact: 16 x 16 gives 256 * 85 / 64 = 340, which is 256 + 64 + 16 + 4.
                uint64_t px = static_cast<uint64_t>(m.width) * m.height;
                if (m.width % 16 || m.height % 16 || px * 85 / 64 > t.left())
                    throw MapReadError("map: bad texture " + m.name);
                m.pixels = t.bytes(static_cast<size_t>(px * 85 / 64));
                b.textures.push_back(std::move(m));
            }
        }
    }
    b.vertexes = records<DVertex>(lumps[LUMP_VERTEXES], 12, "vertexes", [](Cursor& c, DVertex& v) {
        for (float& f : v.point)
            f = c.f32();
    });
    b.visdata = lumps[LUMP_VISIBILITY].bytes(lumps[LUMP_VISIBILITY].left());
    // The fields read must add up to the size passed in, here 4 + 2 * 2 + 6 + 6 + 2 + 2 = 24.
    b.nodes = records<DNode>(lumps[LUMP_NODES], 24, "nodes", [](Cursor& c, DNode& n) {
        n.planenum = c.i32();
        n.children[0] = c.i16();
        n.children[1] = c.i16();
        for (int16_t& v : n.mins)
            v = c.i16();
        for (int16_t& v : n.maxs)
            v = c.i16();
        n.firstface = c.u16();
        n.numfaces = c.u16();
    });
    b.texinfo = records<DTexinfo>(lumps[LUMP_TEXINFO], 40, "texinfo", [](Cursor& c, DTexinfo& t) {
        for (auto& row : t.vecs)
            for (float& f : row)
                f = c.f32();
        t.miptex = c.i32();
        t.flags = c.i32();
    });
    b.faces = records<DFace>(lumps[LUMP_FACES], 20, "faces", [](Cursor& c, DFace& f) {
        f.planenum = c.i16();
        f.side = c.i16();
        f.firstedge = c.i32();
        f.numedges = c.i16();
        f.texinfo = c.i16();
        for (uint8_t& s : f.styles)
            s = c.u8();
        f.lightofs = c.i32();
    });
    b.lightdata = lumps[LUMP_LIGHTING].bytes(lumps[LUMP_LIGHTING].left());
    b.clipnodes = records<DClipnode>(lumps[LUMP_CLIPNODES], 8, "clipnodes", [](Cursor& c, DClipnode& n) {
        n.planenum = c.i32();
        n.children[0] = c.i16();
        n.children[1] = c.i16();
    });
    b.leafs = records<DLeaf>(lumps[LUMP_LEAFS], 28, "leafs", [](Cursor& c, DLeaf& l) {
        l.contents = c.i32();
        l.visofs = c.i32();
        for (int16_t& v : l.mins)
            v = c.i16();
        for (int16_t& v : l.maxs)
            v = c.i16();
        l.firstmarksurface = c.u16();
        l.nummarksurfaces = c.u16();
        for (uint8_t& a : l.ambient_level)
            a = c.u8();
    });
    b.marksurfaces = records<int16_t>(lumps[LUMP_MARKSURFACES], 2, "marksurfaces", [](Cursor& c, int16_t& m) { m = c.i16(); });
    b.edges = records<DEdge>(lumps[LUMP_EDGES], 4, "edges", [](Cursor& c, DEdge& e) {
        e.v[0] = c.u16();
        e.v[1] = c.u16();
    });
    b.surfedges = records<int32_t>(lumps[LUMP_SURFEDGES], 4, "surfedges", [](Cursor& c, int32_t& s) { s = c.i32(); });
    b.models = records<DModel>(lumps[LUMP_MODELS], 80, "models", [](Cursor& c, DModel& m) {
        for (float& f : m.mins)
            f = c.f32();
        for (float& f : m.maxs)
            f = c.f32();
        for (float& f : m.origin)
            f = c.f32();
        for (int32_t& h : m.headnode)
            h = c.i32();
        m.visleafs = c.i32();
        m.firstface = c.i32();
        m.numfaces = c.i32();
    });
    return b;
}

namespace {

double plane_dist(const DPlane& pl, const Point& p)
{
    return pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist;
}

const DPlane& plane_at(const BspFile& b, int32_t n)
{
    if (n < 0 || static_cast<size_t>(n) >= b.planes.size())
        throw MapReadError("map: plane number out of range");
    return b.planes[n];
}

} // namespace

// Walks down until a negative child names a leaf. A point exactly on a plane goes to child 1,
// whereas hull_contents sends it to child 0. The starting number must be a node; a negative one
// throws.
int point_leaf(const BspFile& b, int node, const Point& p)
{
    // A path without repeats visits each node at most once, so running out of steps means a loop.
    for (size_t steps = 0; steps <= b.nodes.size(); steps++) {
        if (node < 0 || static_cast<size_t>(node) >= b.nodes.size())
            throw MapReadError("map: node number out of range");
        const DNode& n = b.nodes[node];
        int child = n.children[plane_dist(plane_at(b, n.planenum), p) > 0 ? 0 : 1];
        if (child < 0) {
            // Child -1 gives leaf 0 and child -3 gives leaf 2, so the result is never negative and
            // only the upper bound needs a check.
            int leaf = -1 - child;
            if (static_cast<size_t>(leaf) >= b.leafs.size())
                throw MapReadError("map: leaf number out of range");
            return leaf;
        }
        node = child;
    }
    throw MapReadError("map: cycle in the node tree");
}

// Follows clip nodes until the number turns negative, as that value is itself the contents. A
// negative start is therefore returned at once.
int hull_contents(const BspFile& b, int num, const Point& p)
{
    // The extra pass is needed because a result is returned one pass after it is reached: with a
    // single clip node, pass 0 moves to the child and pass 1 returns it.
    for (size_t steps = 0; steps <= b.clipnodes.size(); steps++) {
        if (num < 0)
            return num;
        if (static_cast<size_t>(num) >= b.clipnodes.size())
            throw MapReadError("map: clip node number out of range");
        const DClipnode& c = b.clipnodes[num];
        num = c.children[plane_dist(plane_at(b, c.planenum), p) < 0 ? 1 : 0];
    }
    throw MapReadError("map: cycle in a clip hull");
}

// A non-zero byte stands for itself, and a zero is followed by the number of zeros it stands for.
// With a row length of 4, the bytes 05 00 02 80 become 05 00 00 80.
std::vector<uint8_t> leaf_vis_row(const BspFile& b, int leaf)
{
    if (b.models.empty())
        throw MapReadError("map: no models");
    // Rounds up to whole bytes: 9 leaves need (9 + 7) / 8 = 2.
    size_t rowlen = (static_cast<size_t>(b.models[0].visleafs) + 7) / 8;
    if (leaf < 0 || static_cast<size_t>(leaf) >= b.leafs.size())
        throw MapReadError("map: leaf number out of range");
    int32_t ofs = b.leafs[leaf].visofs;
    if (b.visdata.empty() || ofs == -1)
        return std::vector<uint8_t>(rowlen, 0xFF);
    if (ofs < 0 || static_cast<size_t>(ofs) >= b.visdata.size())
        throw MapReadError("map: visibility offset out of range");
    std::vector<uint8_t> row;
    size_t i = static_cast<size_t>(ofs);
    while (row.size() < rowlen) {
        if (i >= b.visdata.size())
            throw MapReadError("map: visibility row runs past the lump");
        uint8_t v = b.visdata[i++];
        if (v) {
            row.push_back(v);
            continue;
        }
        if (i >= b.visdata.size())
            throw MapReadError("map: visibility row runs past the lump");
        // A count of 0 adds nothing, but i still advances, so the loop cannot stall.
        row.insert(row.end(), b.visdata[i++], 0);
    }
    // Only a zero run can overshoot, since other bytes are added singly while the row is still
    // short.
    if (row.size() > rowlen)
        throw MapReadError("map: visibility run past the row end");
    return row;
}

// Takes just the starting vertex of each edge, as the next edge supplies the other end. Whether
// consecutive edges really meet is not checked, and a face without edges gives an empty list.
std::vector<Point> face_points(const BspFile& b, int face)
{
    if (face < 0 || static_cast<size_t>(face) >= b.faces.size())
        throw MapReadError("map: face number out of range");
    const DFace& f = b.faces[face];
    if (f.numedges < 0 || f.firstedge < 0 ||
        static_cast<size_t>(f.firstedge) + static_cast<size_t>(f.numedges) > b.surfedges.size())
        throw MapReadError("map: face edges out of range");
    std::vector<Point> pts;
    for (int k = 0; k < f.numedges; k++) {
        int32_t e = b.surfedges[f.firstedge + k];
        // Negated in 64 bits because the smallest int32_t has no positive counterpart. Entry -5
        // selects edge 5 and its v[1], where the backward walk starts.
        int64_t idx = e >= 0 ? e : -static_cast<int64_t>(e);
        if (static_cast<size_t>(idx) >= b.edges.size())
            throw MapReadError("map: surface edge out of range");
        uint16_t v = b.edges[idx].v[e >= 0 ? 0 : 1];
        if (v >= b.vertexes.size())
            throw MapReadError("map: vertex number out of range");
        const DVertex& dv = b.vertexes[v];
        pts.push_back({dv.point[0], dv.point[1], dv.point[2]});
    }
    return pts;
}

} // namespace kit
