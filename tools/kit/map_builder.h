// Map builder: turns a short description (a world box, convex brushes,
// entities, a light level, a visibility mode) into a complete version-29 map
// the way a map compiler would: a binary space partition of the brushes, clip
// hulls 1-5 of the brushes grown by each hull's box, faces cut to the leaves
// and to the surface-extent limit, shared edges, texture mappings, procedural
// textures, lightmaps, visibility rows and the entity text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/map_records.h"

namespace kit {

struct Vec3 {
    double x = 0, y = 0, z = 0;
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
};

// The face order of a box: -x, +x, -y, +y, -z (floor side), +z.
enum BoxFace { FACE_NX, FACE_PX, FACE_NY, FACE_PY, FACE_NZ, FACE_PZ };

// A convex brush: an axis-aligned box, optionally cut by one more plane
// (the brush keeps the points p with normal . p <= dist).
struct Brush {
    Vec3 mins, maxs;
    int contents = CONTENTS_SOLID;
    std::array<std::string, 6> textures{"wall1", "wall1", "wall1", "wall1", "floor1", "floor1"};
    struct Cut {
        Vec3 normal; // need not be unit length
        double dist = 0;
        std::string texture = "wall1";
    };
    std::optional<Cut> cut;
    int style = 0; // the light style (0..63) its lit faces take
};

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A brush entity becomes the inline model "*n" (n = its position + 1); the
// builder adds its "model" key.
struct BrushEntity {
    KeyValues keys; // "classname" first, by custom
    std::vector<Brush> brushes;
    // Written after the point entities (its model number stays its place
    // among the brush entities): one added to a map leaves the numbers the
    // others spawn into as they were.
    bool after_points = false;
};

enum class VisMode {
    All,      // every leaf sees every leaf
    Flood,    // a leaf sees the leaves connected to it through open space
    Explicit, // vis_matrix, or vis_rule when the matrix is empty
    None,     // no visibility lump
};

// Sizes and colours of named textures (others: 64x64, "sky..." 256x128). Extra entries
// put textures in the lump that no face uses (animation sets and the like).
struct TextureSpec {
    std::string name;
    int width = 64;
    int height = 64;
    // The two palette indices of the texture's checker pattern (-1: picked
    // from the name).
    int colour_a = -1;
    int colour_b = -1;
};

struct LeafBounds {
    Vec3 mins, maxs;
    int contents = CONTENTS_EMPTY;
};

struct MapDesc {
    // Inside of the world: the space outside it is solid (walls 16 thick).
    Vec3 world_mins{-256, -256, -64}, world_maxs{256, 256, 192};
    std::array<std::string, 6> world_textures{"wall1", "wall1", "wall1", "wall1", "floor1", "ceil1"};
    std::vector<Brush> brushes; // the world's own brushes
    std::vector<BrushEntity> brush_entities;
    KeyValues worldspawn;                 // keys after "classname" "worldspawn"
    std::vector<KeyValues> point_entities; // each with its "classname"
    int light = 200;                      // lightmap sample value 0..255; -1: no lighting lump
    VisMode vis = VisMode::All;
    // Explicit visibility over the world's visible leaves (leaf i + 1 is index i):
    // vis_matrix[i][j] != 0 when leaf i + 1 sees leaf j + 1.
    std::vector<std::vector<uint8_t>> vis_matrix;
    std::function<bool(const LeafBounds& from, const LeafBounds& to)> vis_rule;
    std::vector<TextureSpec> textures;
    bool entities_nul = true; // end the entity text with a NUL
    // Faces are cut where their texture span would pass this many texels
    // (from the 16-texel boundary below their start). 240 keeps every extent
    // within 256; a larger value builds faces the loader must refuse.
    int subdivide = 240;
};

// Brush helpers.
Brush box(Vec3 mins, Vec3 maxs, const std::string& texture = "wall1", int contents = CONTENTS_SOLID);
// A box cut by the plane through `point` with the given normal; keeps the
// side the normal points away from.
Brush sloped(Vec3 mins, Vec3 maxs, Vec3 normal, Vec3 point, const std::string& texture = "wall1",
             int contents = CONTENTS_SOLID);

// What the builder did, besides the file.
struct MapStats {
    int world_leafs = 0; // visible leaves of the world (model 0's visleafs)
    std::vector<LeafBounds> leaf_bounds; // of leaves 1 .. world_leafs
    double seconds = 0;
};

// Throws std::invalid_argument for a description it cannot build and
// std::length_error when the map exceeds a limit of the format.
BspFile build_map(const MapDesc& desc, MapStats* stats = nullptr);
std::vector<uint8_t> build_map_bytes(const MapDesc& desc);

// Entity text as the builder writes it (worldspawn, brush entities, point entities).
std::string entity_text(const MapDesc& desc);

// Named maps for tests and tools.
MapDesc map_room();       // one room with a player start and a light
MapDesc map_tworooms();   // two rooms, a corridor with a door ("*1") and a lift ("*2")
MapDesc map_features();   // stairs, a ramp, a 45-degree wall, a water pool, a ledge
MapDesc map_large();      // thousands of faces, for load-time benchmarks
// By name ("room", "tworooms", "features", "large"); nullopt when unknown.
std::optional<MapDesc> named_map(const std::string& name);

// The text description read by the "mapgen" tool. Throws std::invalid_argument
// with the line number on bad input.
MapDesc parse_map_text(const std::string& text);

} // namespace kit
