// A small, strict reader of version-29 maps for the kit's own tests and for
// cross-checks: it parses bytes back into the raw record model and answers the
// few questions the tests ask (which leaf holds a point, what a clip hull
// says, a leaf's visibility row, a face's vertices). Bad input throws
// std::runtime_error; it never reads past the data.
#pragma once

#include <array>
#include <stdexcept>
#include <vector>

#include "kit/map_records.h"

namespace kit {

struct MapReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

BspFile parse_bsp(const std::vector<uint8_t>& file);

using Point = std::array<double, 3>;

// Leaf index reached from a node: distance > 0 goes to the front child.
int point_leaf(const BspFile& bsp, int headnode, const Point& p);

// Contents from a clip hull: distance < 0 goes to the back child.
int hull_contents(const BspFile& bsp, int headclipnode, const Point& p);

// A leaf's decompressed row of (visleafs + 7) / 8 bytes; all 0xFF without
// visibility data. Bit i stands for leaf i + 1.
std::vector<uint8_t> leaf_vis_row(const BspFile& bsp, int leaf);

// A face's vertices in winding order (surface edge n >= 0: edge n forward,
// n < 0: edge -n backwards).
std::vector<Point> face_points(const BspFile& bsp, int face);

} // namespace kit
