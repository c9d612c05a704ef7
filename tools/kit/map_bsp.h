// Internals of the map builder: geometry, the space partition and the face
// pieces. Not part of the kit's API.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kit::bsp {

struct V3 {
    double x = 0, y = 0, z = 0;
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(V3 a) { return std::sqrt(dot(a, a)); }

using Winding = std::vector<V3>;

constexpr double kOnEpsilon = 0.01;

struct Plane {
    V3 n;
    double d = 0;
    int type = 0; // 0-2 axial, 3-5 nearest axis
};

// Unique planes in their stored orientation: axial normals point along the
// positive axis, other normals have a positive largest component. An
// oriented plane number is index * 2, plus 1 for the flipped plane.
class PlaneSet {
public:
    int find(V3 n, double d);
    const Plane& at(int index) const { return planes_[index]; }
    Plane oriented(int pnum) const
    {
        Plane p = planes_[pnum >> 1];
        if (pnum & 1) {
            p.n = -p.n;
            p.d = -p.d;
        }
        return p;
    }
    size_t size() const { return planes_.size(); }

private:
    std::vector<Plane> planes_;
    std::unordered_map<int64_t, std::vector<int>> buckets_;
};

Winding base_winding(const Plane& p);
// Splits a winding; points within the epsilon go to both parts.
void split_winding(const Winding& w, const Plane& p, Winding& front, Winding& back);
// Keeps the part behind the plane (or in front when `front` is set).
Winding clip_winding(const Winding& w, const Plane& p, bool front = false);
double winding_area(const Winding& w);
bool on_plane(const Winding& w, const Plane& p);

struct Side {
    int pnum = 0;  // oriented outward
    Winding w;
    bool used = false; // already a node plane on the way down
    int tag = -1;  // brush face (BoxFace or 6 for the cut), -1 for a cut made by the partition
    std::vector<Winding> open; // the parts not pressed against another solid brush
};

struct Frag {
    int brush = -1;   // index into the model's brushes, -1 for the region
    int contents = 0;
    std::vector<Side> sides;
    V3 mins, maxs;
    void bound();
};

// A convex brush from outward planes; fewer than 4 sides gives an empty frag.
Frag make_frag(PlaneSet& planes, const std::vector<int>& pnums, const std::vector<int>& tags, int brush, int contents);

struct TNode {
    int plane = 0;        // stored plane index; front child on its positive side
    int child[2] = {0, 0}; // >= 0 node, < 0 leaf -1 - value
    V3 mins, maxs;
};
struct TLeaf {
    int contents = -1;
    V3 mins, maxs;
    std::vector<Side> region; // the leaf's boundary, kept for the world tree
};
struct Tree {
    std::vector<TNode> nodes; // nodes[0] is the root (pre-order, front first)
    std::vector<TLeaf> leaves;
    int root = 0; // a node, or a leaf when nothing splits
};

// Partition of the region by the brush frags; leaves take the strongest
// contents of the brushes filling them (empty when none). Nodes whose two
// children are solid are folded into one solid leaf.
Tree build_tree(PlaneSet& planes, std::vector<Frag> brushes, Frag region, bool keep_region);

int contents_rank(int contents);

// A piece of a brush face that is seen from a non-solid leaf.
struct Piece {
    int node = 0;  // the node whose plane it lies on
    int leaf = 0;  // the leaf in front of it
    int pnum = 0;  // oriented plane it faces along
    int brush = 0;
    int tag = 0;
    Winding w;
};

std::vector<Piece> face_pieces(PlaneSet& planes, const Tree& tree, const std::vector<Frag>& brushes);

} // namespace kit::bsp
