// Writer of alias-model files ("MXPO" version 6, "BKPO" version 50).
//
// Counts in the header default to the sizes of the vectors below; set one of
// the std::optional overrides, or any raw field, to write a broken file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct AliasVert {
    uint8_t x = 0, y = 0, z = 0, normal = 0;
};

struct AliasFrame {
    AliasVert bboxmin{}, bboxmax{};
    std::string name;
    std::vector<AliasVert> verts;
};

// One frame entry: type 0 writes frames[0] alone; any other type writes a
// group (count, group bounds, intervals, then the frames without type words).
struct AliasFrameEntry {
    int32_t type = 0;
    std::optional<int32_t> count;  // default: frames.size()
    AliasVert groupmin{}, groupmax{};
    std::vector<float> intervals;
    std::vector<AliasFrame> frames;
};

// One skin entry: type 0 writes skins[0]; any other type a group.
struct AliasSkinEntry {
    int32_t type = 0;
    std::optional<int32_t> count;  // default: skins.size()
    std::vector<float> intervals;
    std::vector<std::vector<uint8_t>> skins;  // skinwidth * skinheight bytes each
};

struct AliasStVert {
    int32_t onseam = 0, s = 0, t = 0;
};

struct AliasTri {
    int32_t facesfront = 1;
    int32_t vert[3] = {0, 0, 0};
    int32_t st[3] = {0, 0, 0};  // written by "BKPO" only
};

struct AliasModel {
    bool bkpo = false;                 // "BKPO" (separate skin-coordinate numbers)
    std::optional<std::string> ident;  // default "MXPO" / "BKPO"
    std::optional<int32_t> version;    // default 6 / 50
    float scale[3] = {1, 1, 1};
    float scale_origin[3] = {0, 0, 0};
    float boundingradius = 0;
    float eyeposition[3] = {0, 0, 0};
    int32_t skinwidth = 8;
    int32_t skinheight = 8;
    int32_t synctype = 0;
    int32_t flags = 0;
    float size = 11.0f;
    std::optional<int32_t> numskins;      // default skins.size()
    std::optional<int32_t> numverts;      // default: vertices of the first frame
    std::optional<int32_t> numtris;       // default tris.size()
    std::optional<int32_t> numframes;     // default frames.size()
    std::optional<int32_t> num_st_verts;  // "BKPO": default stverts.size()

    std::vector<AliasSkinEntry> skins;
    std::vector<AliasStVert> stverts;  // "MXPO" writes exactly numverts of them
    std::vector<AliasTri> tris;
    std::vector<AliasFrameEntry> frames;

    std::vector<uint8_t> build() const;
};

// A small valid model: one 8x8 skin, a square of 4 vertices in 2 triangles,
// one single frame named "base".
AliasModel alias_simple(bool bkpo = false);

// A skin of w*h bytes, all of one colour.
std::vector<uint8_t> alias_skin(int w, int h, uint8_t colour);

// A frame of n vertices all at (v, v, v).
AliasFrame alias_frame(const std::string& name, int n, uint8_t v = 0);

// A closed box of `size` model units (scale 1, origin at the box's corner)
// whose six faces each map the whole 16 x 16 skin, front sides out; the skin
// is coordinate-encoded: texel (s, t) = 16 t + s.
AliasModel alias_box(int size);

// The triangles of frame `frame` (a single frame) of the model placed at
// `origin` turned by `yaw` degrees, in world space with their skin corners.
struct RefTriangle;
std::vector<RefTriangle> alias_world_triangles(const AliasModel& m, int frame, const float origin[3], float yaw);

} // namespace kit
