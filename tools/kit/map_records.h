// Raw record model of a version-29 map file: plain structs holding exactly the
// stored records, serialised field by field. Tests edit these (or the bytes)
// to make broken files on purpose; the builder fills them with a valid map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

constexpr int32_t kBspVersion = 29;
constexpr int kHeaderSize = 4 + 15 * 8;

enum Lump : int {
    LUMP_ENTITIES = 0,
    LUMP_PLANES = 1,
    LUMP_TEXTURES = 2,
    LUMP_VERTEXES = 3,
    LUMP_VISIBILITY = 4,
    LUMP_NODES = 5,
    LUMP_TEXINFO = 6,
    LUMP_FACES = 7,
    LUMP_LIGHTING = 8,
    LUMP_CLIPNODES = 9,
    LUMP_LEAFS = 10,
    LUMP_MARKSURFACES = 11,
    LUMP_EDGES = 12,
    LUMP_SURFEDGES = 13,
    LUMP_MODELS = 14,
    NUM_LUMPS = 15
};

// Stored record sizes, by lump (0 for the variable-sized ones).
constexpr std::array<int, NUM_LUMPS> kRecordSize = {1, 20, 0, 12, 1, 24, 40, 20, 1, 8, 28, 2, 4, 4, 80};

enum Contents : int {
    CONTENTS_EMPTY = -1,
    CONTENTS_SOLID = -2,
    CONTENTS_WATER = -3,
    CONTENTS_SLIME = -4,
    CONTENTS_LAVA = -5,
    CONTENTS_SKY = -6,
};

// Texture mapping flag: extents not checked (sky and '*' liquids).
constexpr int32_t TEX_SPECIAL = 1;

// Hull boxes of hulls 0..5, as the loader sets them.
struct HullBox {
    float mins[3];
    float maxs[3];
};
constexpr std::array<HullBox, 6> kHullBoxes = {{
    {{0, 0, 0}, {0, 0, 0}},
    {{-16, -16, -24}, {16, 16, 32}},
    {{-24, -24, -20}, {24, 24, 20}},
    {{-16, -16, -12}, {16, 16, 16}},
    {{-8, -8, -8}, {8, 8, 8}},
    {{-48, -48, -50}, {48, 48, 50}},
}};

struct DPlane {
    float normal[3] = {0, 0, 0};
    float dist = 0;
    int32_t type = 0;
};

struct DVertex {
    float point[3] = {0, 0, 0};
};

struct DNode {
    int32_t planenum = 0;
    int16_t children[2] = {0, 0}; // >= 0 node, < 0 leaf (-1 - value)
    int16_t mins[3] = {0, 0, 0};
    int16_t maxs[3] = {0, 0, 0};
    uint16_t firstface = 0;
    uint16_t numfaces = 0;
};

struct DTexinfo {
    float vecs[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    int32_t miptex = 0;
    int32_t flags = 0;
};

struct DFace {
    int16_t planenum = 0;
    int16_t side = 0;
    int32_t firstedge = 0;
    int16_t numedges = 0;
    int16_t texinfo = 0;
    uint8_t styles[4] = {255, 255, 255, 255};
    int32_t lightofs = -1;
};

struct DClipnode {
    int32_t planenum = 0;
    int16_t children[2] = {0, 0}; // >= 0 clip node, < 0 contents
};

struct DLeaf {
    int32_t contents = CONTENTS_SOLID;
    int32_t visofs = -1;
    int16_t mins[3] = {0, 0, 0};
    int16_t maxs[3] = {0, 0, 0};
    uint16_t firstmarksurface = 0;
    uint16_t nummarksurfaces = 0;
    uint8_t ambient_level[4] = {0, 0, 0, 0};
};

struct DEdge {
    uint16_t v[2] = {0, 0};
};

struct DModel {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};
    int32_t headnode[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t visleafs = 0;
    int32_t firstface = 0;
    int32_t numfaces = 0;
};

// One texture record: the stored offsets are written as they are (not
// recomputed), so a test can point them anywhere.
struct DMiptex {
    std::string name; // up to 16 characters (16 is stored without a NUL)
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offsets[4] = {0, 0, 0, 0};
    std::vector<uint8_t> pixels; // all four mip levels, from record byte 40
};

struct BspFile {
    int32_t version = kBspVersion;
    std::vector<uint8_t> entities; // the text as stored (normally NUL-terminated)
    std::vector<DPlane> planes;
    bool has_texture_lump = true; // false: zero-length texture lump
    std::vector<std::optional<DMiptex>> textures; // nullopt: offset -1 slot
    std::vector<DVertex> vertexes;
    std::vector<uint8_t> visdata;
    std::vector<DNode> nodes;
    std::vector<DTexinfo> texinfo;
    std::vector<DFace> faces;
    std::vector<uint8_t> lightdata;
    std::vector<DClipnode> clipnodes;
    std::vector<DLeaf> leafs;
    std::vector<int16_t> marksurfaces;
    std::vector<DEdge> edges;
    std::vector<int32_t> surfedges;
    std::vector<DModel> models;
};

// Header, then the lumps in lump order, each starting 4-aligned.
std::vector<uint8_t> serialize(const BspFile& bsp);

// The bytes of one lump as serialize() writes it.
std::vector<uint8_t> serialize_lump(const BspFile& bsp, int lump);

// The header's lump directory of a serialised file, and a patch of one entry
// (for lengths that are not whole records, offsets past the end, ...).
struct LumpEntry {
    int32_t fileofs = 0;
    int32_t filelen = 0;
};
LumpEntry lump_entry(const std::vector<uint8_t>& file, int lump);
void set_lump_entry(std::vector<uint8_t>& file, int lump, int32_t fileofs, int32_t filelen);

// A mip texture record with its four levels laid out after the header.
DMiptex make_miptex(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& mip0);

// Zero-run compression of one visibility row.
std::vector<uint8_t> compress_vis_row(const std::vector<uint8_t>& row);

} // namespace kit
