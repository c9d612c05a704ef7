/*
 * Turns an AliasModel into the bytes of an alias-model file, and supplies sample models and their
 * triangles in world space. alias_simple and alias_box fill the structs; build() then walks them
 * in file order: header, skins, skin coordinates, triangles, frames. Header counts come from the
 * vectors or their overrides, but the vectors are written whole either way, so an override can
 * make header and body disagree. alias_world_triangles reads the structs, not the built bytes.
 */
#include "kit/alias.h"

#include "kit/bytes.h"

#include <cmath>

#include "kit/render_kit.h"

namespace kit {

static void put_vert(ByteWriter& w, const AliasVert& v)
{
    w.u8(v.x);
    w.u8(v.y);
    w.u8(v.z);
    w.u8(v.normal);
}

static void put_frame(ByteWriter& w, const AliasFrame& f)
{
    put_vert(w, f.bboxmin);
    put_vert(w, f.bboxmax);
    w.fixed(f.name, 16);
    for (const AliasVert& v : f.verts)
        put_vert(w, v);
}

std::vector<uint8_t> AliasModel::build() const
{
    ByteWriter w;
    w.fixed(ident.value_or(bkpo ? "BKPO" : "MXPO"), 4);
    w.i32(version.value_or(bkpo ? 50 : 6));
    for (float f : scale)
        w.f32(f);
    for (float f : scale_origin)
        w.f32(f);
    w.f32(boundingradius);
    for (float f : eyeposition)
        w.f32(f);
    // The vertex count comes from the first frame of the first entry, so later frames need as many
    // vertices to agree with the header. With no frame at all it falls back to 0; alias_box gives
    // 24.
    int32_t nverts = numverts.value_or(
        frames.empty() || frames[0].frames.empty() ? 0 : int32_t(frames[0].frames[0].verts.size()));
    w.i32(numskins.value_or(int32_t(skins.size())));
    w.i32(skinwidth);
    w.i32(skinheight);
    w.i32(nverts);
    w.i32(numtris.value_or(int32_t(tris.size())));
    w.i32(numframes.value_or(int32_t(frames.size())));
    w.i32(synctype);
    w.i32(flags);
    w.f32(size);
    if (bkpo)
        w.i32(num_st_verts.value_or(int32_t(stverts.size())));

    for (const AliasSkinEntry& s : skins) {
        w.i32(s.type);
        if (s.type == 0) {
            if (!s.skins.empty())
                w.bytes(s.skins[0]);
            continue;
        }
        w.i32(s.count.value_or(int32_t(s.skins.size())));
        for (float f : s.intervals)
            w.f32(f);
        for (const auto& px : s.skins)
            w.bytes(px);
    }
    for (const AliasStVert& st : stverts) {
        w.i32(st.onseam);
        w.i32(st.s);
        w.i32(st.t);
    }
    for (const AliasTri& t : tris) {
        w.i32(t.facesfront);
        // BKPO stores vertex and skin-coordinate numbers as 16-bit words, so the cast keeps the
        // low 16 bits: -1 is written as 65535 and 65536 as 0. MXPO keeps all 32 bits.
        if (bkpo) {
            for (int v : t.vert)
                w.u16(uint16_t(v));
            for (int v : t.st)
                w.u16(uint16_t(v));
        } else {
            for (int v : t.vert)
                w.i32(v);
        }
    }
    for (const AliasFrameEntry& e : frames) {
        w.i32(e.type);
        if (e.type == 0) {
            if (!e.frames.empty())
                put_frame(w, e.frames[0]);
            continue;
        }
        w.i32(e.count.value_or(int32_t(e.frames.size())));
        put_vert(w, e.groupmin);
        put_vert(w, e.groupmax);
        for (float f : e.intervals)
            w.f32(f);
        for (const AliasFrame& f : e.frames)
            put_frame(w, f);
    }
    return w.data;
}

std::vector<uint8_t> alias_skin(int w, int h, uint8_t colour)
{
    return std::vector<uint8_t>(size_t(w) * size_t(h), colour);
}

AliasFrame alias_frame(const std::string& name, int n, uint8_t v)
{
    AliasFrame f;
    f.name = name;
    f.verts.assign(size_t(n), AliasVert{v, v, v, 0});
    f.bboxmin = {v, v, v, 0};
    f.bboxmax = {v, v, v, 0};
    return f;
}

AliasModel alias_simple(bool bkpo)
{
    AliasModel m;
    m.bkpo = bkpo;
    m.skins.push_back({0, {}, {}, {alias_skin(8, 8, 7)}});
    m.stverts = {{0, 0, 0}, {0, 7, 0}, {0, 7, 7}, {0, 0, 7}};
    AliasTri a, b;
    a.vert[0] = 0, a.vert[1] = 1, a.vert[2] = 2;
    b.vert[0] = 0, b.vert[1] = 2, b.vert[2] = 3;
    for (int i = 0; i < 3; i++)
        a.st[i] = a.vert[i], b.st[i] = b.vert[i];
    m.tris = {a, b};
    AliasFrame f;
    f.name = "base";
    f.verts = {{0, 0, 0, 0}, {10, 0, 0, 1}, {10, 10, 0, 2}, {0, 10, 20, 3}};
    f.bboxmin = {0, 0, 0, 0};
    f.bboxmax = {10, 10, 20, 0};
    AliasFrameEntry e;
    e.frames.push_back(f);
    m.frames.push_back(e);
    return m;
}

AliasModel alias_box(int size)
{
    AliasModel m;
    m.skinwidth = m.skinheight = 16;
    std::vector<uint8_t> skin(256);
    for (int i = 0; i < 256; i++)
        skin[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    m.skins.push_back({0, {}, {}, {skin}});
    // The size must fit a byte coordinate, 1 to 255; 256 would wrap to 0 and flatten the box.
    const uint8_t n = static_cast<uint8_t>(size);
    // Each face: the axis, its side, and the normal of that side.
    const struct {
        int axis;
        uint8_t side;
        uint8_t normal;
    } faces[6] = {{0, n, 52}, {0, 0, 143}, {1, n, 32}, {1, 0, 104}, {2, n, 5}, {2, 0, 84}};
    AliasFrame f;
    f.name = "box";
    for (const auto& face : faces) {
        // The other two axes follow in cyclic order, which makes a x b point along +axis: for axis
        // 1, a is 2 and b is 0, and z x x is y.
        const int a = (face.axis + 1) % 3, b = (face.axis + 2) % 3;
        // Faces do not share vertices, as a common corner needs a different normal on each face:
        // 24 vertices in all. base is the face's first vertex, 8 for the third face.
        const int base = static_cast<int>(f.verts.size());
        const int corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
            uint8_t p[3];
            p[face.axis] = face.side;
            p[a] = static_cast<uint8_t>(c[0] * n);
            p[b] = static_cast<uint8_t>(c[1] * n);
            f.verts.push_back({p[0], p[1], p[2], face.normal});
            m.stverts.push_back({0, c[0] * 16, c[1] * 16});
        }
        // Front sides are wound so that (v1 - v0) x (v2 - v0) points into the box.
        const bool outward_ccw = (face.side == n);  // a x b is +axis
        for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            AliasTri tri;
            tri.vert[0] = base + t[0];
            // On the far side corners 0, 2, 1 give (1,1) x (1,0) = -1 along the axis; on the near
            // side 0, 1, 2 give +1. Both point inwards.
            tri.vert[1] = base + (outward_ccw ? t[2] : t[1]);
            tri.vert[2] = base + (outward_ccw ? t[1] : t[2]);
            for (int k = 0; k < 3; k++)
                tri.st[k] = tri.vert[k];
            m.tris.push_back(tri);
        }
    }
    f.bboxmin = {0, 0, 0, 0};
    f.bboxmax = {n, n, n, 0};
    AliasFrameEntry e;
    e.frames.push_back(f);
    m.frames.push_back(e);
    return m;
}

std::vector<RefTriangle> alias_world_triangles(const AliasModel& m, int frame, const float origin[3], float yaw)
{
    // A frame, vertex or skin-coordinate number outside its vector throws std::out_of_range here
    // and below. For a group entry the first frame is taken.
    const AliasFrame& f = m.frames.at(static_cast<size_t>(frame)).frames.at(0);
    const double y = yaw * M_PI / 180;
    const double c = std::cos(y), sn = std::sin(y);
    std::vector<RefTriangle> out;
    for (const AliasTri& tri : m.tris) {
        RefTriangle r;
        for (int k = 0; k < 3; k++) {
            const AliasVert& v = f.verts.at(static_cast<size_t>(tri.vert[k]));
            double p[3];
            const uint8_t b[3] = {v.x, v.y, v.z};
            for (int j = 0; j < 3; j++)
                p[j] = m.scale[j] * b[j] + m.scale_origin[j];
            // Scaled points are turned about the z axis, then moved: with yaw 90 the model point
            // (1, 0, 0) lands at origin + (0, 1, 0).
            r.p[k] = {origin[0] + c * p[0] - sn * p[1], origin[1] + sn * p[0] + c * p[1], origin[2] + p[2]};
            // MXPO has one skin coordinate per vertex, so the vertex number doubles as its index;
            // BKPO triangles bring their own.
            const AliasStVert& st = m.stverts.at(static_cast<size_t>(m.bkpo ? tri.st[k] : tri.vert[k]));
            r.s[k] = st.s;
            r.t[k] = st.t;
        }
        out.push_back(r);
    }
    return out;
}

} // namespace kit
