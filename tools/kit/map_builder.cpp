/*
 * Turns a MapDesc of boxes, each with at most one extra cutting plane, into the arrays of a BSP
 * file. build_map checks the description and runs build_model once per model, world first, each
 * run appending to the same Assembler. Within a run, brushes become convex frags, the frags a
 * partition tree, and the tree yields face pieces, faces, nodes, leaves and clip nodes. Planes,
 * vertices and texture mappings are pooled across models, while edges pair up only inside one.
 * Planes and textures are written after the last model, because every model may still add some.
 * Bad input throws.
 */
#include "kit/map_builder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "kit/map_bsp.h"

namespace kit {

using bsp::Frag;
using bsp::PlaneSet;
using bsp::Tree;
using bsp::V3;
using bsp::Winding;

Brush box(Vec3 mins, Vec3 maxs, const std::string& texture, int contents)
{
    Brush b;
    b.mins = mins;
    b.maxs = maxs;
    b.contents = contents;
    b.textures.fill(texture);
    return b;
}

// Scales the normal to unit length and turns the point into a distance along it. Normal (0, 3, 4)
// and point (0, 0, 64) give length 5, unit normal (0, 0.6, 0.8) and distance 0.8 * 64 = 51.2. The
// normal points out of the brush, so the side it points to is the part cut away.
Brush sloped(Vec3 mins, Vec3 maxs, Vec3 normal, Vec3 point, const std::string& texture, int contents)
{
    Brush b = box(mins, maxs, texture, contents);
    double len = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // Must come before the divisions, which would otherwise fill the normal with NaN.
    if (len <= 0)
        throw std::invalid_argument("sloped: zero normal");
    Vec3 n{normal.x / len, normal.y / len, normal.z / len};
    b.cut = Brush::Cut{n, n.x * point.x + n.y * point.y + n.z * point.z, texture};
    return b;
}

namespace {

// Also how far a world brush may reach into those walls, and the width of the clear border around
// other models, which gives their outermost faces a non-solid leaf to be seen from.
constexpr double kWall = 16;      // thickness of the world's outer walls
constexpr double kHullMargin = 80; // hull regions reach this far past the world box

V3 v3(Vec3 v) { return {v.x, v.y, v.z}; }

// Looks at the start of the name only, so "sky1" counts and "mysky" does not. Faces with such a
// texture get the special flag and no light samples.
bool special_texture(const std::string& name)
{
    return name.rfind("sky", 0) == 0 || (!name.empty() && name[0] == '*');
}

// One brush as the partition sees it: outward planes with their face tags.
struct ModelBrush {
    // Parallel to tags: entry i of both describes one face. The numbers are oriented, so the flip
    // bit is part of them and they must be halved before use as a stored plane index.
    std::vector<int> pnums;
    std::vector<int> tags;
    std::vector<std::string> textures; // by tag (0-5 box faces, 6 the cut)
    int contents = CONTENTS_SOLID;
    int style = 0;
    V3 mins, maxs; // of the brush itself (cut included)
};

// Returns the planes in tag order: low x, high x, low y, high y, low z, high z. A low face has a
// negative outward normal, so its distance is negated as well: mins.x = -32 gives normal (-1, 0,
// 0) and distance 32.
std::vector<int> box_planes(PlaneSet& ps, V3 mins, V3 maxs)
{
    return {ps.find({-1, 0, 0}, -mins.x), ps.find({1, 0, 0}, maxs.x), ps.find({0, -1, 0}, -mins.y),
            ps.find({0, 1, 0}, maxs.y),   ps.find({0, 0, -1}, -mins.z), ps.find({0, 0, 1}, maxs.z)};
}

ModelBrush make_brush(PlaneSet& ps, const Brush& b)
{
    ModelBrush mb;
    mb.pnums = box_planes(ps, v3(b.mins), v3(b.maxs));
    mb.tags = {0, 1, 2, 3, 4, 5};
    mb.textures.assign(b.textures.begin(), b.textures.end());
    // Entry 6 exists even without a cut, which keeps the vector at seven entries; it is then an
    // empty name that must not be passed to texture().
    mb.textures.push_back(b.cut ? b.cut->texture : "");
    if (b.cut) {
        mb.pnums.push_back(ps.find(v3(b.cut->normal), b.cut->dist));
        mb.tags.push_back(6);
    }
    mb.contents = b.contents;
    mb.style = b.style;
    // This frag is only a probe: it shows whether the planes enclose anything and supplies the
    // bounds left after the cut, which can be smaller than the box. Its brush number and contents
    // are placeholders, and the real frags are made in build_model.
    Frag f = bsp::make_frag(ps, mb.pnums, mb.tags, 0, 0);
    if (f.sides.empty())
        throw std::invalid_argument("map: a brush encloses no volume");
    mb.mins = f.mins;
    mb.maxs = f.maxs;
    return mb;
}

// The brush grown by a hull box: the cut plane pushed out by the box's
// support distance, and the brush's own bounds as axial bevels.
std::vector<int> expanded_planes(PlaneSet& ps, const ModelBrush& mb, const Brush& b, const HullBox& hb)
{
    // The grown brush holds the positions of the hull box's origin at which box and brush touch.
    // The box meets the high x face when origin + cmin.x = maxs.x, hence maxs - cmin, and the low
    // face likewise gives mins - cmax. A brush from 0 to 64 and a box from -16 to 16 give -16 to
    // 80.
    V3 cmin{hb.mins[0], hb.mins[1], hb.mins[2]}, cmax{hb.maxs[0], hb.maxs[1], hb.maxs[2]};
    std::vector<int> p = box_planes(ps, mb.mins - cmax, mb.maxs - cmin);
    if (b.cut) {
        V3 n = v3(b.cut->normal);
        double len = bsp::length(n);
        n = n * (1.0 / len);
        double d = b.cut->dist / len;
        // Adds, per axis, the reach of the box against the normal: its low corner where the normal
        // is positive, otherwise its high corner. For normal (0.6, 0, 0.8) and a box from (-16,
        // -16, -24) to (16, 16, 32) the plane moves out by 0.6 * 16 + 0.8 * 24 = 28.8.
        for (int k = 0; k < 3; k++)
            d += n[k] > 0 ? -n[k] * cmin[k] : -n[k] * cmax[k];
        p.push_back(ps.find(n, d));
    }
    return p;
}

// Brush -1 and tags of -1 mark these sides as belonging to no brush, so they name no texture.
Frag region_frag(PlaneSet& ps, V3 mins, V3 maxs)
{
    return bsp::make_frag(ps, box_planes(ps, mins, maxs), {-1, -1, -1, -1, -1, -1}, -1, 0);
}

// The six outer walls of the world, reaching to the region's bounds.
void add_world_walls(PlaneSet& ps, std::vector<Frag>& frags, V3 wmin, V3 wmax, V3 rmin, V3 rmax, int first_brush)
{
    // Walls come in pairs per axis, low side first. Each spans the whole region along the other
    // two axes, so neighbours overlap in the corners and leave no gap. For f = 3 the axis is y and
    // the slab runs from wmax.y to rmax.y.
    for (int f = 0; f < 6; f++) {
        int axis = f / 2;
        V3 mins = rmin, maxs = rmax;
        if (f % 2 == 0)
            maxs[axis] = wmin[axis];
        else
            mins[axis] = wmax[axis];
        // Tag: the face looking into the world is the wall's opposite side.
        std::vector<int> tags = {0, 1, 2, 3, 4, 5};
        frags.push_back(bsp::make_frag(ps, box_planes(ps, mins, maxs), tags, first_brush + f, CONTENTS_SOLID));
    }
}

// A finished polygon waiting to be written. The node and leaf are indices into the model's own
// Tree, which write_tree translates to file numbers; verts are file-wide vertex numbers, clockwise
// seen from the front.
struct FaceOut {
    int node;
    int leaf;
    int pnum;
    int texinfo;
    bool special;
    std::vector<int> verts;
    int style = 0;
};

// Holds everything shared between models while the map grows. The world has to be model 0:
// write_vis takes file leaves 1 to world_leafs as the world's, which holds only while no other
// model has added leaves before it.
struct Assembler {
    const MapDesc& desc;
    BspFile out;
    PlaneSet ps;
    std::vector<std::string> texnames;
    std::map<std::string, int> texindex;
    std::map<std::vector<float>, int> texinfo_index;
    // Keyed by a hash of the coordinates on a 1/64 grid. Different points can share a hash, so
    // each entry is a list and vertex() compares the coordinates themselves.
    std::unordered_map<int64_t, std::vector<int>> vert_index;
    // Per model: edges created forwards whose backward use is still free.
    std::map<std::pair<int, int>, std::vector<int>> open_edges;
    MapStats stats;

    explicit Assembler(const MapDesc& d) : desc(d) {}

    // Gives a name its number on first use. The number is the position in texnames, and
    // write_textures emits the textures in that same order, so entries must never be removed or
    // reordered.
    int texture(const std::string& name)
    {
        auto it = texindex.find(name);
        if (it != texindex.end())
            return it->second;
        if (name.empty() || name.size() > 16)
            throw std::invalid_argument("map: texture name must have 1 to 16 characters: '" + name + "'");
        int i = static_cast<int>(texnames.size());
        texnames.push_back(name);
        texindex[name] = i;
        return i;
    }

    // Projects the texture along the axis nearest to the face normal, at one texel per unit and
    // with no offset, so neighbouring faces of one direction line up. Mappings with equal vectors,
    // texture and flags are shared.
    int texinfo_for(int tex, V3 normal)
    {
        // Each row is the facing direction followed by the two texture axes.
        static const V3 axes[6][3] = {
            {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
            {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
            {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        };
        int best = 0;
        double bestd = -2;
        for (int i = 0; i < 6; i++) {
            double d = bsp::dot(normal, axes[i][0]);
            // The small margin makes ties go to the earlier row whatever the rounding: a 45 degree
            // slope between up and +x is mapped like a floor. Normal (0.6, 0, 0.8) scores 0.8 for
            // up and 0.6 for +x, so it also takes the first row.
            if (d > bestd + 1e-9) {
                bestd = d;
                best = i;
            }
        }
        DTexinfo ti;
        for (int a = 0; a < 2; a++) {
            const V3& v = axes[best][1 + a];
            ti.vecs[a][0] = static_cast<float>(v.x);
            ti.vecs[a][1] = static_cast<float>(v.y);
            ti.vecs[a][2] = static_cast<float>(v.z);
            ti.vecs[a][3] = 0;
        }
        ti.miptex = tex;
        ti.flags = special_texture(texnames[tex]) ? TEX_SPECIAL : 0;
        // The key holds eight vector components, the texture and the flags, ten floats in all.
        // Anything added to a mapping that can differ between faces must go in here too, or unlike
        // mappings would be merged.
        std::vector<float> key;
        for (auto& row : ti.vecs)
            key.insert(key.end(), row, row + 4);
        key.push_back(static_cast<float>(tex));
        key.push_back(static_cast<float>(ti.flags));
        auto it = texinfo_index.find(key);
        if (it != texinfo_index.end())
            return it->second;
        int idx = static_cast<int>(out.texinfo.size());
        out.texinfo.push_back(ti);
        texinfo_index[key] = idx;
        return idx;
    }

    int vertex(V3 v)
    {
        // Pulls coordinates within 0.01 of a whole number onto it, so that rounding left by plane
        // cuts does not split one corner into several vertices: 63.995 becomes 64, while 10.3
        // stays.
        for (int k = 0; k < 3; k++) {
            double r = std::round(v[k]);
            if (std::fabs(v[k] - r) < 0.01)
                v[k] = r;
        }
        float fv[3] = {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        // Points are the same vertex when all three coordinates round to the same 1/64 step; 10.3
        // * 64 = 659.2 gives step 659. The first point seen sets the stored position. Vertices are
        // shared by all models.
        int64_t kx = std::llround(fv[0] * 64.0), ky = std::llround(fv[1] * 64.0), kz = std::llround(fv[2] * 64.0);
        int64_t key = (kx * 73856093) ^ (ky * 19349663) ^ (kz * 83492791);
        auto& list = vert_index[key];
        for (int i : list) {
            const DVertex& d = out.vertexes[i];
            if (std::llround(d.point[0] * 64.0) == kx && std::llround(d.point[1] * 64.0) == ky &&
                std::llround(d.point[2] * 64.0) == kz)
                return i;
        }
        int i = static_cast<int>(out.vertexes.size());
        out.vertexes.push_back({{fv[0], fv[1], fv[2]}});
        list.push_back(i);
        return i;
    }

    // Returns a surface edge: a positive number runs the edge from a to b, a negative one runs a
    // stored edge backwards. If a face asked for 5 to 9 and got edge 12, a neighbour asking for 9
    // to 5 gets -12. Taking the edge off the open list limits it to two uses, one each way.
    int32_t edge(int a, int b)
    {
        auto it = open_edges.find({b, a});
        if (it != open_edges.end() && !it->second.empty()) {
            int e = it->second.front();
            it->second.erase(it->second.begin());
            return -e;
        }
        int e = static_cast<int>(out.edges.size());
        out.edges.push_back({{static_cast<uint16_t>(a), static_cast<uint16_t>(b)}});
        open_edges[{a, b}].push_back(e);
        return e;
    }

    // Cuts a face along its texture axes so no extent passes 240 texels.
    void subdivide(const Winding& w, const DTexinfo& ti, int axis, std::vector<Winding>& out_w)
    {
        // Axes 0 and 1 are the two texture directions; reaching 2 means both are done and the
        // piece is final.
        if (axis == 2) {
            out_w.push_back(w);
            return;
        }
        V3 dir{ti.vecs[axis][0], ti.vecs[axis][1], ti.vecs[axis][2]};
        double off = ti.vecs[axis][3];
        double lo = 1e30, hi = -1e30;
        for (const V3& v : w) {
            double s = bsp::dot(v, dir) + off;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        // The extent is measured from the 16-texel step at or below the low end, because light
        // samples are laid out on those steps. A face from 10 to 245 therefore counts as 245 wide,
        // not 235.
        double start = std::floor(lo / 16) * 16;
        if (hi - start <= desc.subdivide) {
            subdivide(w, ti, axis + 1, out_w);
            return;
        }
        // The dot product excludes the mapping's offset, so it is taken off the distance again.
        // With a limit of 240, a face from 0 to 500 is cut at 240 and 480 into three parts.
        bsp::Plane p{dir, start + desc.subdivide - off, 3};
        Winding f, b;
        bsp::split_winding(w, p, f, b);
        // The back part now fits along this axis and moves on to the next; the front part may
        // still be too long and is tried again on the same one. Its start lies at least 16 texels
        // further on, since build_map refuses a smaller limit, so the recursion ends.
        if (!b.empty())
            subdivide(b, ti, axis + 1, out_w);
        if (!f.empty())
            subdivide(f, ti, axis, out_w);
    }

    std::vector<FaceOut> make_faces(const std::vector<bsp::Piece>& pieces, const std::vector<ModelBrush>& brushes,
                                    const std::array<std::string, 6>* world_tex)
    {
        std::vector<FaceOut> faces;
        for (const bsp::Piece& pc : pieces) {
            std::string name;
            int style = 0;
            // Brush numbers from brushes.size() upwards are the outer walls, numbered that way by
            // build_model. Only the world has them, and world_tex is read only here.
            if (pc.brush >= static_cast<int>(brushes.size())) {
                // World wall: its tag is the side facing into the world.
                int wall = pc.brush - static_cast<int>(brushes.size());
                name = (*world_tex)[wall];
            } else {
                name = brushes[pc.brush].textures[pc.tag];
                style = brushes[pc.brush].style;
            }
            int tex = texture(name);
            bsp::Plane fp = ps.oriented(pc.pnum);
            // texinfo_for reads the texture's name for its flags, so the texture must have been
            // registered by the line above.
            int ti = texinfo_for(tex, fp.n);
            std::vector<Winding> parts;
            subdivide(pc.w, out.texinfo[ti], 0, parts);
            for (const Winding& w : parts) {
                // Slivers left by the cuts are dropped here, before their corners can add
                // vertices.
                if (bsp::winding_area(w) < 0.01)
                    continue;
                // Clockwise seen from the front: the winding's own normal
                // (counter-clockwise positive) must point away from the viewer.
                V3 newell;
                // The sum of the cross products of successive corners points along the polygon's
                // normal, whichever corner it starts from, and does not depend on any single
                // corner being well formed.
                for (size_t i = 0; i < w.size(); i++) {
                    const V3& a = w[i];
                    const V3& b = w[(i + 1) % w.size()];
                    newell = newell + bsp::cross(a, b);
                }
                Winding ordered = w;
                if (bsp::dot(newell, fp.n) > 0)
                    std::reverse(ordered.begin(), ordered.end());
                std::vector<int> vs;
                for (const V3& v : ordered) {
                    // Snapping can give two neighbouring corners the same vertex number. Repeats
                    // are skipped here and at the wrap-around below, since they would become edges
                    // of no length.
                    int idx = vertex(v);
                    if (vs.empty() || vs.back() != idx)
                        vs.push_back(idx);
                }
                while (vs.size() > 1 && vs.front() == vs.back())
                    vs.pop_back();
                // A part whose corners collapsed to fewer than three vertices encloses nothing any
                // more.
                if (vs.size() < 3)
                    continue;
                faces.push_back({pc.node, pc.leaf, pc.pnum, ti, special_texture(name), std::move(vs), style});
            }
        }
        return faces;
    }

    // Puts into each face edge the vertices of the model's other faces that
    // lie inside it, as a map compiler mends T-junctions: neighbours then meet
    // vertex to vertex and share their edges, so no crack opens between them.
    void fix_tjunctions(std::vector<FaceOut>& faces)
    {
        constexpr double kCell = 64;
        auto cell = [](double v) { return static_cast<int64_t>(std::floor(v / kCell)); };
        auto key = [](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
        std::unordered_map<int64_t, std::vector<int>> grid;
        // Collects each vertex number once, from this model's faces only. The vertex array also
        // holds those of earlier models, which must not be stitched into these edges.
        std::vector<int> verts;
        for (const FaceOut& f : faces)
            verts.insert(verts.end(), f.verts.begin(), f.verts.end());
        std::sort(verts.begin(), verts.end());
        verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
        auto pos = [&](int v) {
            const float* p = out.vertexes[v].point;
            return V3{p[0], p[1], p[2]};
        };
        for (int v : verts) {
            V3 p = pos(v);
            grid[key(cell(p.x), cell(p.y), cell(p.z))].push_back(v);
        }
        for (FaceOut& f : faces) {
            std::vector<int> mended;
            for (size_t i = 0; i < f.verts.size(); i++) {
                int a = f.verts[i], b = f.verts[(i + 1) % f.verts.size()];
                mended.push_back(a);
                V3 pa = pos(a), pb = pos(b), d = pb - pa;
                double len2 = bsp::dot(d, d);
                std::vector<std::pair<double, int>> inside;
                int64_t lo[3], hi[3];
                // Visits the grid cells touched by the edge's bounding box, widened by 0.01 so
                // that a vertex just across a cell border is still found. An edge from x = 0 to
                // 128 looks at cells -1 to 2.
                for (int k = 0; k < 3; k++) {
                    lo[k] = cell(std::min(pa[k], pb[k]) - 0.01);
                    hi[k] = cell(std::max(pa[k], pb[k]) + 0.01);
                }
                for (int64_t x = lo[0]; x <= hi[0]; x++)
                    for (int64_t y = lo[1]; y <= hi[1]; y++)
                        for (int64_t z = lo[2]; z <= hi[2]; z++) {
                            auto it = grid.find(key(x, y, z));
                            if (it == grid.end())
                                continue;
                            // A bucket may hold vertices of a distant cell with the same hash.
                            // They do no harm, because the tests below depend on position alone.
                            for (int v : it->second) {
                                if (v == a || v == b)
                                    continue;
                                V3 w = pos(v) - pa;
                                // The position along the edge, 0 at a and 1 at b; values at or
                                // next to the ends are left out. For an edge from (0, 0, 0) to
                                // (128, 0, 0), a vertex at (64, 0, 0) has t = 0.5 and is inserted.
                                double t = bsp::dot(w, d) / len2;
                                if (t <= 1e-4 || t >= 1 - 1e-4)
                                    continue;
                                // What remains of w after removing its part along the edge. The
                                // squared length is compared, so 1e-4 accepts vertices up to 0.01
                                // units off the line.
                                V3 off = w - d * t;
                                if (bsp::dot(off, off) < 1e-4)
                                    inside.push_back({t, v});
                            }
                        }
                // Sorting by t keeps the outline running from a to b. Two visited cells with equal
                // hashes can list one vertex twice; the copies end up side by side here and the
                // loop below skips the second.
                std::sort(inside.begin(), inside.end());
                for (const auto& [t, v] : inside)
                    if (mended.back() != v)
                        mended.push_back(v);
            }
            f.verts = std::move(mended);
        }
    }

    void write_face(const FaceOut& f)
    {
        DFace df;
        // Splits the oriented plane number into the stored plane and the side bit, so pnum 7 is
        // plane 3 seen from its flipped side.
        df.planenum = static_cast<int16_t>(f.pnum >> 1);
        df.side = static_cast<int16_t>(f.pnum & 1);
        df.firstedge = static_cast<int32_t>(out.surfedges.size());
        df.numedges = static_cast<int16_t>(f.verts.size());
        df.texinfo = static_cast<int16_t>(f.texinfo);
        // Surface edges are appended without a break, so a face needs only its first index and
        // count. The order of faces decides which neighbour runs an edge forwards.
        for (size_t i = 0; i < f.verts.size(); i++)
            out.surfedges.push_back(edge(f.verts[i], f.verts[(i + 1) % f.verts.size()]));
        // A negative light value leaves ordinary faces without samples but still gives them their
        // style. Special faces keep the defaults for both.
        if (!f.special && desc.light >= 0) {
            const DTexinfo& ti = out.texinfo[f.texinfo];
            int size[2];
            for (int a = 0; a < 2; a++) {
                double lo = 999999, hi = -99999;
                for (int v : f.verts) {
                    const float* p = out.vertexes[v].point;
                    double s = p[0] * ti.vecs[a][0] + p[1] * ti.vecs[a][1] + p[2] * ti.vecs[a][2] + ti.vecs[a][3];
                    lo = std::min(lo, s);
                    hi = std::max(hi, s);
                }
                // One sample per 16 texels plus one at the end, both ends widened to whole steps.
                // Coordinates from 10 to 100 become 0 to 112, so the extent is 112 and the axis
                // has 8 samples.
                int extent = static_cast<int>(std::ceil(hi / 16) - std::floor(lo / 16)) * 16;
                size[a] = extent / 16 + 1;
            }
            df.lightofs = static_cast<int32_t>(out.lightdata.size());
            // Every sample of a face has the same level, capped at 255 to fit its byte. The number
            // of samples must agree with the extents above, or a reader would run into the next
            // face's data.
            out.lightdata.insert(out.lightdata.end(), static_cast<size_t>(size[0] * size[1]),
                                 static_cast<uint8_t>(std::min(desc.light, 255)));
            df.styles[0] = static_cast<uint8_t>(f.style);
        } else if (!f.special) {
            df.styles[0] = static_cast<uint8_t>(f.style);
        }
        out.faces.push_back(df);
    }

    // Rounds outwards to whole units, so the stored box still contains the real one: -0.5 to 63.2
    // becomes -1 to 64. Values past the 16-bit range are clamped.
    static void bounds16(const V3& mins, const V3& maxs, int16_t* omin, int16_t* omax)
    {
        for (int k = 0; k < 3; k++) {
            omin[k] = static_cast<int16_t>(std::clamp(std::floor(mins[k]), -32768.0, 32767.0));
            omax[k] = static_cast<int16_t>(std::clamp(std::ceil(maxs[k]), -32768.0, 32767.0));
        }
    }

    // Writes one model's hull-0 tree, its faces and leaves; returns the
    // node number of its root.
    int write_tree(const Tree& t, const std::vector<FaceOut>& faces, std::vector<int>& leafnum, DModel& m)
    {
        // A bare leaf as root would leave the model without a node to start from.
        if (t.root < 0)
            throw std::invalid_argument("map: a model whose brushes do not split space");
        // The tree's nodes are appended in their own order, so node i gets number node_base + i
        // and the root, node 0, gets node_base itself.
        int node_base = static_cast<int>(out.nodes.size());
        // Leaf numbers: the shared solid leaf 0, the others in walk order.
        leafnum.assign(t.leaves.size(), 0);
        for (size_t i = 0; i < t.leaves.size(); i++) {
            if (t.leaves[i].contents == CONTENTS_SOLID)
                continue;
            leafnum[i] = static_cast<int>(out.leafs.size());
            DLeaf dl;
            dl.contents = t.leaves[i].contents;
            bounds16(t.leaves[i].mins, t.leaves[i].maxs, dl.mins, dl.maxs);
            out.leafs.push_back(dl);
        }
        m.firstface = static_cast<int32_t>(out.faces.size());
        // Faces are grouped by node first because a node names its faces as one first index and a
        // count, so they must be written together.
        std::vector<std::vector<int>> by_node(t.nodes.size());
        for (size_t i = 0; i < faces.size(); i++)
            by_node[faces[i].node].push_back(static_cast<int>(i));
        std::vector<std::vector<int>> by_leaf(t.leaves.size());
        for (size_t n = 0; n < t.nodes.size(); n++) {
            const bsp::TNode& tn = t.nodes[n];
            DNode dn;
            dn.planenum = tn.plane;
            for (int c = 0; c < 2; c++) {
                int ch = tn.child[c];
                // Converts tree references to file numbers. With node_base 10, child 3 becomes
                // node 13; child -3 means tree leaf 2, and if that is file leaf 5 the result is
                // -6. A solid leaf has number 0 and gives -1.
                int v = ch >= 0 ? node_base + ch : -1 - leafnum[-1 - ch];
                if (v > 32767 || v < -32768)
                    throw std::length_error("map: more nodes or leaves than a node can name");
                dn.children[c] = static_cast<int16_t>(v);
            }
            bounds16(tn.mins, tn.maxs, dn.mins, dn.maxs);
            size_t first = out.faces.size();
            for (int fi : by_node[n]) {
                // Records the number the face is about to get, so it has to run before write_face.
                by_leaf[faces[fi].leaf].push_back(static_cast<int>(out.faces.size()));
                write_face(faces[fi]);
            }
            if (out.faces.size() > 32767)
                throw std::length_error("map: more than 32767 faces");
            dn.firstface = static_cast<uint16_t>(first);
            dn.numfaces = static_cast<uint16_t>(out.faces.size() - first);
            out.nodes.push_back(dn);
        }
        m.numfaces = static_cast<int32_t>(out.faces.size()) - m.firstface;
        // A second pass, since a leaf's faces can lie on many nodes and its list is complete only
        // once all nodes are written. The lists are then laid out one leaf after another.
        for (size_t i = 0; i < t.leaves.size(); i++) {
            if (t.leaves[i].contents == CONTENTS_SOLID)
                continue;
            DLeaf& dl = out.leafs[leafnum[i]];
            if (out.marksurfaces.size() > 65535)
                throw std::length_error("map: too many mark surfaces");
            dl.firstmarksurface = static_cast<uint16_t>(out.marksurfaces.size());
            dl.nummarksurfaces = static_cast<uint16_t>(by_leaf[i].size());
            for (int fi : by_leaf[i]) {
                out.marksurfaces.push_back(static_cast<int16_t>(fi));
                // Ambient sound: water where a liquid surface bounds the
                // leaf, wind where sky does.
                const std::string& name = texnames[out.texinfo[out.faces[fi].texinfo].miptex];
                if (name[0] == '*')
                    dl.ambient_level[0] = 128;
                else if (name.rfind("sky", 0) == 0)
                    dl.ambient_level[1] = 128;
            }
            // Comes after the loop so that being inside a liquid overrides the lower level set by
            // its surface.
            if (dl.contents != CONTENTS_EMPTY && dl.contents != CONTENTS_SKY)
                dl.ambient_level[0] = 255;
        }
        return node_base;
    }

    // Clip nodes of one hull tree, pre-order; returns the root's number.
    int16_t write_hull(const Tree& t, int ref)
    {
        // The clip hulls know two answers only: whatever is not solid counts as empty.
        if (ref < 0)
            return static_cast<int16_t>(t.leaves[-1 - ref].contents == CONTENTS_SOLID ? CONTENTS_SOLID : CONTENTS_EMPTY);
        size_t index = out.clipnodes.size();
        if (index > 32767)
            throw std::length_error("map: more than 32768 clip nodes");
        // The slot is taken before the children are written, which keeps the node ahead of its
        // subtree. The children are filled in later by index, because the recursion can reallocate
        // the array.
        out.clipnodes.push_back({t.nodes[ref].plane, {0, 0}});
        int16_t c0 = write_hull(t, t.nodes[ref].child[0]);
        int16_t c1 = write_hull(t, t.nodes[ref].child[1]);
        // A plane with the same contents on both sides decides nothing, so the node is dropped and
        // its parent gets the contents instead. Both subtrees have then shrunk to contents as
        // well, so this node is the last in the array.
        if (c0 < 0 && c0 == c1) {
            out.clipnodes.resize(index);
            return c0;
        }
        out.clipnodes[index].children[0] = c0;
        out.clipnodes[index].children[1] = c1;
        return static_cast<int16_t>(index);
    }

    void build_model(int mi, const std::vector<Brush>& brushes)
    {
        // Model 0 is the world, the only one with outer walls, visibility data and permission to
        // have no brushes.
        bool world = mi == 0;
        if (!world && brushes.empty())
            throw std::invalid_argument("map: a brush entity without brushes");
        std::vector<ModelBrush> mbs;
        V3 bmin{1e30, 1e30, 1e30}, bmax{-1e30, -1e30, -1e30};
        V3 wmin = v3(desc.world_mins), wmax = v3(desc.world_maxs);
        for (const Brush& b : brushes) {
            ModelBrush mb = make_brush(ps, b);
            if (b.contents >= 0 || b.contents == CONTENTS_EMPTY)
                throw std::invalid_argument("map: brush contents must be negative and not empty");
            if (b.style < 0 || b.style > 63)
                throw std::invalid_argument("map: a brush's light style is outside 0..63");
            for (int k = 0; k < 3; k++) {
                bmin[k] = std::min(bmin[k], mb.mins[k]);
                bmax[k] = std::max(bmax[k], mb.maxs[k]);
                // Brushes may sink into the outer walls, but no further than the walls are thick,
                // where the region ends.
                if (world && (mb.mins[k] < wmin[k] - kWall || mb.maxs[k] > wmax[k] + kWall))
                    throw std::invalid_argument("map: a brush reaches outside the world box");
            }
            // Registers the textures of all faces, including faces that turn out to be hidden. The
            // seventh name is skipped without a cut, as texture() rejects an empty one.
            for (size_t t = 0; t < mb.textures.size(); t++)
                if (t < 6 || b.cut)
                    texture(mb.textures[t]);
            mbs.push_back(std::move(mb));
        }
        V3 rmin, rmax;
        if (world) {
            rmin = wmin - V3{kWall, kWall, kWall};
            rmax = wmax + V3{kWall, kWall, kWall};
        } else {
            rmin = bmin - V3{kWall, kWall, kWall};
            rmax = bmax + V3{kWall, kWall, kWall};
        }
        // Hull 0.
        // The outer walls come first, so brushes are cut back to the inside.
        std::vector<Frag> frags;
        // The walls are numbered after the brushes, which is how make_faces tells the two apart.
        if (world)
            add_world_walls(ps, frags, wmin, wmax, rmin, rmax, static_cast<int>(mbs.size()));
        for (size_t i = 0; i < mbs.size(); i++)
            frags.push_back(bsp::make_frag(ps, mbs[i].pnums, mbs[i].tags, static_cast<int>(i), mbs[i].contents));
        // Copied because build_tree takes the frags over, while face_pieces still needs the
        // brushes as they were.
        std::vector<Frag> face_src = frags;
        // The leaf boundaries are kept only for flood visibility, the one step that reads them.
        Tree t0 = bsp::build_tree(ps, std::move(frags), region_frag(ps, rmin, rmax), world && desc.vis == VisMode::Flood);
        std::vector<bsp::Piece> pieces = bsp::face_pieces(ps, t0, face_src);
        std::vector<FaceOut> faces = make_faces(pieces, mbs, &desc.world_textures);
        // Needs the vertices of all the model's faces, and has to run before write_tree turns the
        // outlines into edges.
        fix_tjunctions(faces);

        DModel m;
        // The world's bounds include its walls; other models get the tight bounds of their
        // brushes, without the clear border.
        for (int k = 0; k < 3; k++) {
            m.mins[k] = static_cast<float>(world ? rmin[k] : bmin[k]);
            m.maxs[k] = static_cast<float>(world ? rmax[k] : bmax[k]);
        }
        // Keeps a face from pairing its edge with one left open by the previous model.
        open_edges.clear();
        std::vector<int> leafnum;
        m.headnode[0] = write_tree(t0, faces, leafnum, m);

        if (world) {
            // Leaf 0 is the shared solid leaf and is not counted. Other models add their leaves
            // later, so the count has to be taken now.
            stats.world_leafs = static_cast<int>(out.leafs.size()) - 1;
            m.visleafs = stats.world_leafs;
            // Entry i - 1 describes leaf i. Visibility rules and matrices use this numbering from
            // 0.
            for (size_t i = 1; i < out.leafs.size(); i++) {
                const DLeaf& l = out.leafs[i];
                stats.leaf_bounds.push_back({{double(l.mins[0]), double(l.mins[1]), double(l.mins[2])},
                                             {double(l.maxs[0]), double(l.maxs[1]), double(l.maxs[2])},
                                             l.contents});
            }
            write_vis(t0, leafnum);
        }

        // Clip hulls 1-5: solid and sky brushes grown by the hull's box.
        for (int h = 1; h <= 5; h++) {
            const HullBox& hb = kHullBoxes[h];
            V3 cmin{hb.mins[0], hb.mins[1], hb.mins[2]}, cmax{hb.maxs[0], hb.maxs[1], hb.maxs[2]};
            std::vector<Frag> hf;
            V3 hmin, hmax;
            if (world) {
                hmin = wmin - V3{kHullMargin, kHullMargin, kHullMargin};
                hmax = wmax + V3{kHullMargin, kHullMargin, kHullMargin};
                // The origin of a hull box must stay far enough inside for the whole box to fit,
                // so the walls move inwards: with cmin.x = -16 the low x wall ends at wmin.x + 16.
                add_world_walls(ps, hf, wmin - cmin, wmax - cmax, hmin, hmax, 0);
            } else {
                // The bounds of the grown brushes plus the clear border, so the hull is empty all
                // around the model.
                hmin = bmin - cmax - V3{kWall, kWall, kWall};
                hmax = bmax - cmin + V3{kWall, kWall, kWall};
            }
            for (size_t i = 0; i < mbs.size(); i++) {
                if (mbs[i].contents != CONTENTS_SOLID && mbs[i].contents != CONTENTS_SKY)
                    continue;
                std::vector<int> p = expanded_planes(ps, mbs[i], brushes[i], hb);
                // Only the solid or empty answer is read from this tree, so the tags, like the
                // wall numbers above, are placeholders.
                std::vector<int> tags(p.size(), 0);
                hf.push_back(bsp::make_frag(ps, p, tags, static_cast<int>(i), CONTENTS_SOLID));
            }
            Tree th = bsp::build_tree(ps, std::move(hf), region_frag(ps, hmin, hmax), false);
            int16_t root = write_hull(th, th.root);
            // A negative result is contents rather than a node number, as happens for a model made
            // only of liquid brushes, which adds no frags to the hull.
            if (root < 0) {
                // Nothing solid in reach: one node with the same answer on both sides.
                root = static_cast<int16_t>(out.clipnodes.size());
                // find returns an oriented number, so it is halved for the stored index. It may
                // add a plane, which is one reason the planes are written out last.
                out.clipnodes.push_back({ps.find({0, 0, 1}, 0) >> 1, {CONTENTS_EMPTY, CONTENTS_EMPTY}});
            }
            m.headnode[h] = root;
        }
        out.models.push_back(m);
    }

    void write_vis(const Tree& t, const std::vector<int>& leafnum)
    {
        int n = stats.world_leafs;
        if (desc.vis == VisMode::None)
            return;
        // One bit per leaf, rounded up to whole bytes: 10 leaves need 2 bytes, and leaf 9 is bit 1
        // of byte 1.
        size_t rowlen = (static_cast<size_t>(n) + 7) / 8;
        std::vector<std::vector<uint8_t>> rows(n, std::vector<uint8_t>(rowlen, 0));
        auto set = [&](int from, int to) { rows[from][to >> 3] |= static_cast<uint8_t>(1 << (to & 7)); };
        if (desc.vis == VisMode::All) {
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                    set(i, j);
        } else if (desc.vis == VisMode::Explicit) {
            // A matrix takes precedence over a rule when both are given. Both are asked for each
            // ordered pair, so visibility may run one way only.
            if (!desc.vis_matrix.empty()) {
                if (desc.vis_matrix.size() != static_cast<size_t>(n))
                    throw std::invalid_argument("map: the visibility matrix needs one row per leaf (" +
                                                std::to_string(n) + ")");
                for (int i = 0; i < n; i++) {
                    if (desc.vis_matrix[i].size() != static_cast<size_t>(n))
                        throw std::invalid_argument("map: a visibility row of the wrong length");
                    for (int j = 0; j < n; j++)
                        if (desc.vis_matrix[i][j])
                            set(i, j);
                }
            } else if (desc.vis_rule) {
                for (int i = 0; i < n; i++)
                    for (int j = 0; j < n; j++)
                        if (desc.vis_rule(stats.leaf_bounds[i], stats.leaf_bounds[j]))
                            set(i, j);
            } else {
                throw std::invalid_argument("map: explicit visibility without a matrix or a rule");
            }
        } else {
            flood(t, leafnum, rows, set);
        }
        // Leaves with identical compressed rows share one copy of the data, which saves much after
        // a flood, where all leaves of a connected space have the same row.
        std::map<std::vector<uint8_t>, int32_t> seen;
        for (int i = 0; i < n; i++) {
            std::vector<uint8_t> c = compress_vis_row(rows[i]);
            auto it = seen.find(c);
            if (it == seen.end()) {
                it = seen.emplace(c, static_cast<int32_t>(out.visdata.size())).first;
                out.visdata.insert(out.visdata.end(), c.begin(), c.end());
            }
            // Row i belongs to leaf i + 1, since the solid leaf has no row.
            out.leafs[i + 1].visofs = it->second;
        }
    }

    template <class Set>
    void flood(const Tree& t, const std::vector<int>& leafnum, std::vector<std::vector<uint8_t>>&, Set set)
    {
        // Joins leaves that touch through an open area into groups and lets each leaf see its
        // whole group. Only solid leaves block, so liquid and sky leaves connect like empty ones.
        int n = stats.world_leafs;
        // Leaves meet where their boundaries overlap on one plane, facing each other.
        struct Face {
            int leaf;
            int orient;
            const Winding* w;
            V3 mins, maxs;
        };
        // Leaves that touch have boundary pieces on the same stored plane, so only pieces in one
        // bucket need comparing. The windings are pointed to, not copied, and stay valid because
        // the tree is not changed here.
        std::unordered_map<int, std::vector<Face>> by_plane;
        for (size_t i = 0; i < t.leaves.size(); i++) {
            if (t.leaves[i].contents == CONTENTS_SOLID)
                continue;
            for (const bsp::Side& s : t.leaves[i].region) {
                Face f{leafnum[i] - 1, s.pnum & 1, &s.w, {1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}};
                for (const V3& v : s.w)
                    for (int k = 0; k < 3; k++) {
                        f.mins[k] = std::min(f.mins[k], v[k]);
                        f.maxs[k] = std::max(f.maxs[k], v[k]);
                    }
                by_plane[s.pnum >> 1].push_back(f);
            }
        }
        std::vector<int> parent(n);
        for (int i = 0; i < n; i++)
            parent[i] = i;
        // Finds the representative of x's group, shortening the chain on the way so later lookups
        // are quicker.
        auto root = [&](int x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        for (auto& [plane, list] : by_plane) {
            V3 normal = ps.at(plane).n;
            for (size_t a = 0; a < list.size(); a++)
                for (size_t b = a + 1; b < list.size(); b++) {
                    const Face& fa = list[a];
                    const Face& fb = list[b];
                    // Touching leaves lie on opposite sides of the plane, so equal orientation
                    // rules a pair out. Pairs already in one group need no area test.
                    if (fa.orient == fb.orient || root(fa.leaf) == root(fb.leaf))
                        continue;
                    // A cheap box test ahead of the clipping. An axis counts only if the piece has
                    // some extent along it: on the plane x = 64 both pieces are flat in x and
                    // would otherwise always look apart.
                    bool apart = false;
                    for (int k = 0; k < 3; k++)
                        if (fa.mins[k] > fb.maxs[k] - 0.1 && fa.maxs[k] - fa.mins[k] > 0.1)
                            apart = true;
                        else if (fb.mins[k] > fa.maxs[k] - 0.1 && fb.maxs[k] - fb.mins[k] > 0.1)
                            apart = true;
                    if (apart)
                        continue;
                    // Requires a real area, so leaves that meet only along an edge or in a corner
                    // stay unconnected.
                    if (overlap_area(*fa.w, *fb.w, normal) > 0.1)
                        parent[root(fa.leaf)] = root(fb.leaf);
                }
        }
        std::vector<std::vector<int>> groups(n);
        for (int i = 0; i < n; i++)
            groups[root(i)].push_back(i);
        for (int i = 0; i < n; i++)
            for (int j : groups[root(i)])
                set(i, j);
    }

    static double overlap_area(const Winding& a, const Winding& b, V3 normal)
    {
        // Clips a by a plane through each edge of b, at right angles to the shared plane, and
        // measures what is left. Squares from 0 to 64 and from 32 to 96 along x, both 64 high,
        // leave 32 * 64 = 2048.
        Winding rest = a;
        V3 centre;
        for (const V3& v : b)
            centre = centre + v;
        centre = centre * (1.0 / b.size());
        for (size_t i = 0; i < b.size() && !rest.empty(); i++) {
            V3 p = b[i], q = b[(i + 1) % b.size()];
            V3 en = bsp::cross(q - p, normal);
            double len = bsp::length(en);
            if (len < 1e-9)
                continue;
            en = en * (1.0 / len);
            bsp::Plane ep{en, bsp::dot(en, p), 3};
            // Turns the edge plane so that b's centre lies behind it, the side clip_winding keeps.
            // The result therefore does not depend on which way round b is listed.
            if (bsp::dot(centre, ep.n) - ep.d > 0) {
                ep.n = -ep.n;
                ep.d = -ep.d;
            }
            rest = bsp::clip_winding(rest, ep);
        }
        return rest.empty() ? 0 : bsp::winding_area(rest);
    }

    void write_textures()
    {
        // Also adds textures that no face uses, so entities or later lookups can still find them
        // in the map.
        for (const TextureSpec& s : desc.textures)
            texture(s.name);
        for (const std::string& name : texnames) {
            // Defaults for names without a TextureSpec; a colour of -1 makes pattern() choose one
            // from the name.
            int w = 64, h = 64, ca = -1, cb = -1;
            if (name.rfind("sky", 0) == 0) {
                w = 256;
                h = 128;
            }
            for (const TextureSpec& s : desc.textures)
                if (s.name == name) {
                    w = s.width;
                    h = s.height;
                    ca = s.colour_a;
                    cb = s.colour_b;
                }
            if (w <= 0 || h <= 0 || w % 16 || h % 16)
                throw std::invalid_argument("map: texture " + name + " needs a size in multiples of 16");
            if (ca > 255 || cb > 255)
                throw std::invalid_argument("map: texture " + name + " has a colour past the palette");
            out.textures.push_back(
                make_miptex(name, static_cast<uint32_t>(w), static_cast<uint32_t>(h), pattern(name, w, h, ca, cb)));
        }
    }

    static std::vector<uint8_t> pattern(const std::string& name, int w, int h, int colour_a, int colour_b)
    {
        // A hash of the name picks the default colours, so a texture looks the same in every
        // build. They fall between 16 and 215.
        uint32_t hash = 2166136261u;
        for (char c : name)
            hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
        uint8_t a = static_cast<uint8_t>(colour_a >= 0 ? colour_a : 16 + hash % 200);
        uint8_t b = static_cast<uint8_t>(colour_b >= 0 ? colour_b : 16 + (hash >> 8) % 200);
        std::vector<uint8_t> px(static_cast<size_t>(w) * h);
        bool sky = name.rfind("sky", 0) == 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Squares of 8 by 8 pixels: the pixel at (0, 0) gets b and the one at (8, 0) gets
                // a.
                uint8_t v = ((x >> 3) ^ (y >> 3)) & 1 ? a : b;
                // Sky: the left half is the front layer, with holes (0) in it.
                if (sky && x < w / 2 && ((x >> 4) + (y >> 4)) % 3 == 0)
                    v = 0;
                px[static_cast<size_t>(y) * w + x] = v;
            }
        return px;
    }

    // Runs once everything is in place. Plane, vertex and mapping numbers have already been
    // narrowed to 16 bits by then, so a map past these counts must be refused here. There may be
    // 32768 leaves, since the last, 32767, is written in a node as -32768.
    void check_limits()
    {
        auto need = [](size_t n, size_t max, const char* what) {
            if (n > max)
                throw std::length_error(std::string("map: too many ") + what);
        };
        need(out.planes.size(), 32767, "planes");
        need(out.vertexes.size(), 65535, "vertices");
        need(out.texinfo.size(), 32767, "texture mappings");
        need(out.nodes.size(), 32767, "nodes");
        need(out.leafs.size(), 32768, "leaves");
        need(out.clipnodes.size(), 32767, "clip nodes");
    }
};

} // namespace

std::string entity_text(const MapDesc& desc)
{
    // The text format has no escapes here, so a quote or newline would end the string early and
    // upset everything after it.
    auto quote = [](const std::string& s) {
        if (s.find('"') != std::string::npos || s.find('\n') != std::string::npos)
            throw std::invalid_argument("map: entity keys and values cannot hold quotes or newlines");
        return "\"" + s + "\"";
    };
    std::string t = "{\n\"classname\" \"worldspawn\"\n";
    for (const auto& [k, v] : desc.worldspawn)
        t += quote(k) + " " + quote(v) + "\n";
    t += "}\n";
    auto brush_entities = [&](bool after_points) {
        for (size_t i = 0; i < desc.brush_entities.size(); i++) {
            if (desc.brush_entities[i].after_points != after_points)
                continue;
            t += "{\n";
            for (const auto& [k, v] : desc.brush_entities[i].keys)
                t += quote(k) + " " + quote(v) + "\n";
            // Model i + 1 is the one build_map makes from brush entity i. The index counts all
            // brush entities, so the number holds whichever of the two passes writes the entity.
            t += "\"model\" \"*" + std::to_string(i + 1) + "\"\n}\n";
        }
    };
    brush_entities(false);
    for (const KeyValues& e : desc.point_entities) {
        t += "{\n";
        for (const auto& [k, v] : e)
            t += quote(k) + " " + quote(v) + "\n";
        t += "}\n";
    }
    brush_entities(true);
    return t;
}

BspFile build_map(const MapDesc& desc, MapStats* stats)
{
    auto start = std::chrono::steady_clock::now();
    // The negated comparison also refuses a bound that is NaN.
    for (int k = 0; k < 3; k++)
        if (!(desc.world_maxs[k] > desc.world_mins[k]))
            throw std::invalid_argument("map: the world box is empty");
    if (desc.subdivide < 16)
        throw std::invalid_argument("map: faces cannot be cut finer than 16 texels");
    Assembler a(desc);
    // Gives the wall textures the first numbers and rejects bad names before any geometry is
    // built.
    for (const std::string& name : desc.world_textures)
        a.texture(name);
    // Leaf 0: the solid leaf every model shares; edge 0 stays unused, since
    // surface edge 0 could not say which way it runs.
    a.out.leafs.push_back(DLeaf{});
    a.out.edges.push_back(DEdge{});
    a.build_model(0, desc.brushes);
    for (size_t i = 0; i < desc.brush_entities.size(); i++)
        a.build_model(static_cast<int>(i) + 1, desc.brush_entities[i].brushes);
    // Waits for all models, because hull building adds planes too. Only the stored orientation is
    // written; faces express the flipped one by their side bit.
    for (size_t i = 0; i < a.ps.size(); i++) {
        const bsp::Plane& p = a.ps.at(static_cast<int>(i));
        a.out.planes.push_back({{static_cast<float>(p.n.x), static_cast<float>(p.n.y), static_cast<float>(p.n.z)},
                                static_cast<float>(p.d), p.type});
    }
    a.write_textures();
    std::string text = entity_text(desc);
    a.out.entities.assign(text.begin(), text.end());
    if (desc.entities_nul)
        a.out.entities.push_back(0);
    a.check_limits();
    if (stats) {
        *stats = a.stats;
        stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return std::move(a.out);
}

std::vector<uint8_t> build_map_bytes(const MapDesc& desc)
{
    // Leaves out the statistics; any exception from build_map passes through to the caller.
    return serialize(build_map(desc));
}

} // namespace kit
