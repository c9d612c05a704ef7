// Edge clipping and emission: the edge records a frame enters into the line
// lists, checked against a double-precision projection of the map's edges.
#include <cmath>

#include "kit/map_reader.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using EdgeEmit = Renderer;

TEST_F(EdgeEmit, EdgeRecordsFollowTheProjectedMapEdges)
{
    Screen(320, 240);
    model_t* world = World(kit::map_features());
    const struct {
        float eye[3];
        float pitch, yaw;
    } views[] = {{{0, 0, 64}, 0, 0}, {{-100, 50, 100}, 20, 135}, {{50, -100, 32}, -30, 270}};
    for (const auto& view : views) {
        SCOPED_TRACE(std::to_string(view.yaw));
        Eye(view.eye[0], view.eye[1], view.eye[2], view.pitch, view.yaw);
        RenderFrame();
        ASSERT_GT(edge_p, r_edges);
        ASSERT_TRUE(AllowTranslucency);
        R_RestoreForTranslucency();  // the lists as emitted, before the scan relinked them

        // The line lists hold every record once, ordered by u.
        std::vector<int> starts(edge_p - r_edges, -1), ends(edge_p - r_edges, -1);
        for (int y = r_refdef.vrect.y; y < r_refdef.vrectbottom; y++) {
            int lastkey = INT32_MIN;
            for (edge_t* e = newedges[y]; e; e = e->next) {
                ASSERT_EQ(starts[e - r_edges], -1);
                starts[e - r_edges] = y;
                const int key = e->u + (e->surfs[1] == 0 ? 1 : 0);
                EXPECT_GE(key, lastkey);
                lastkey = key;
            }
            for (edge_t* e = removeedges[y]; e; e = e->nextremove) {
                ASSERT_EQ(ends[e - r_edges], -1);
                ends[e - r_edges] = y;
            }
        }

        int checked = 0;
        for (edge_t* e = r_edges; e < edge_p; e++) {
            const int i = static_cast<int>(e - r_edges);
            ASSERT_GE(starts[i], 0);
            ASSERT_GE(ends[i], starts[i]);
            EXPECT_TRUE((e->surfs[0] == 0) != (e->surfs[1] == 0) || (e->surfs[0] && e->surfs[1]));
            EXPECT_GE(e->u, r_refdef.vrect_x_adj_shift20);
            EXPECT_LE(e->u, r_refdef.vrectright_adj_shift20);
            // A whole map edge (cached at its own record) against its projection.
            const mod_edge_t* me = e->owner;
            if (me < world->edges || me >= world->edges + world->numedges)
                continue;
            if (me->cacheoffset != static_cast<uint32_t>(i * sizeof(edge_t)))
                continue;
            const Proj a = Project(world->vertexes[me->vertices[0]].position);
            const Proj b = Project(world->vertexes[me->vertices[1]].position);
            // near the eye the 2^-7 view units are coarse on the screen
            if (a.z < 32 || b.z < 32)
                continue;
            const Proj& top = a.v < b.v ? a : b;
            const Proj& bottom = a.v < b.v ? b : a;
            if (top.u < r_refdef.vrect.x || top.u > r_refdef.vrectright || bottom.u < r_refdef.vrect.x ||
                bottom.u > r_refdef.vrectright || top.v < 0 || bottom.v > r_refdef.vrectbottom - 0.5)
                continue;
            // The reciprocal view axes are integers (256 / component), good
            // to a part in a few hundred: positions hold within half a pixel.
            EXPECT_NEAR(starts[i], std::ceil(top.v), 1) << i;
            EXPECT_NEAR(ends[i], std::ceil(bottom.v) - 1, 1) << i;
            const double slope = (bottom.u - top.u) / (bottom.v - top.v);
            const double want = top.u + slope * (starts[i] - top.v);
            // (a near-flat edge multiplies the small error in v by its slope)
            EXPECT_NEAR((e->u - 0xFFFFF) / 1048576.0, want, 0.5 + 0.1 * std::fabs(slope)) << i;
            if (bottom.v - top.v > 4) {
                EXPECT_NEAR(e->u_step / 1048576.0, slope, 0.02 + std::fabs(slope) * 0.02) << i;
            }
            checked++;
        }
        EXPECT_GT(checked, 4);

        // Every map edge the frame touched carries one of the three marks.
        for (int n = 0; n < world->numedges; n++) {
            const uint32_t off = world->edges[n].cacheoffset;
            if (off == 0x7FFFFFFF || off == (0x80000000u | static_cast<uint32_t>(r_framecount)))
                continue;
            if (off < (edge_p - r_edges) * sizeof(edge_t) && r_edges[off / sizeof(edge_t)].owner == &world->edges[n])
                continue;
            // not reached this frame: an offset or mark of an earlier frame
            EXPECT_TRUE(off >= (edge_p - r_edges) * sizeof(edge_t) || (off & 0x80000000u) ||
                        r_edges[off / sizeof(edge_t)].owner != &world->edges[n]);
        }
    }
}

TEST_F(EdgeEmit, SurfaceDepthPlaneMatchesTheReference)
{
    Screen(320, 240);
    const kit::MapDesc desc = kit::map_features();
    model_t* world = World(desc);
    const kit::BspFile bsp = kit::parse_bsp(kit::build_map_bytes(desc));
    Eye(-100, 50, 100, 20, 135);
    RenderFrame();
    kit::RefView ref;
    ref.origin = {-100, 50, 100};
    ref.angles = {20, 135, 0};
    const kit::RefPicture pic = kit::ray_cast(bsp, ref);
    int checked = 0;
    for (const surf_t* s = surfaces + 2; s < surface_p; s++) {
        const int face = static_cast<int>(s->data - world->surfaces);
        for (int y = 0; y < 240; y += 7) {
            for (int x = 0; x < 320; x += 7) {
                if (pic.face[y * 320 + x] != face)
                    continue;
                // within the change over a pixel (at grazing angles that is most of it)
                const double zi = s->d_ziorigin + x * s->d_zistepu + y * s->d_zistepv;
                const double tol = pic.zi[y * 320 + x] * 1e-3 + std::fabs(s->d_zistepu) + std::fabs(s->d_zistepv);
                EXPECT_NEAR(zi, pic.zi[y * 320 + x], tol) << face << " " << x << "," << y;
                checked++;
            }
        }
        EXPECT_GT(s->nearzi, 0);
    }
    EXPECT_GT(checked, 100);
}

// The emission step on its own enters the records the clip's last step
// enters for a face whose edges lie inside every plane.
TEST_F(EdgeEmit, EmissionOnItsOwnMatchesTheClipsLastStep)
{
    Screen(320, 240);
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-16, -16, 16}, {16, 16, 48}, "wall1"));
    model_t* world = World(desc);
    Eye(-150, 0, 40);
    RenderFrame();
    auto point = [&](const surface_t* fa, int i, int end) {
        const int lindex = world->surfedges[fa->firstedge + i];
        const mod_edge_t& e = world->edges[lindex > 0 ? lindex : -lindex];
        return world->vertexes[e.vertices[(lindex > 0) == (end == 0) ? 0 : 1]].position;
    };
    surface_t* face = nullptr;
    for (int f = 0; f < world->numsurfaces && !face; f++) {
        bool inside = true;
        for (int i = 0; i < world->surfaces[f].numedges; i++)
            for (const clipplane_t& c : view_clipplanes)
                inside = inside && DotProduct(point(&world->surfaces[f], i, 0), c.normal) - c.dist > 1;
        if (inside)
            face = &world->surfaces[f];
    }
    ASSERT_TRUE(face);

    struct Record {
        int32_t u, u_step;
        uint16_t surfs[2];
        float nearzi;
        const mod_edge_t* owner;
        int first, last;
        bool operator==(const Record&) const = default;
    };
    auto records = [] {
        std::vector<Record> out;
        for (const edge_t* e = r_edges; e < edge_p; e++) {
            Record r{e->u, e->u_step, {e->surfs[0], e->surfs[1]}, e->nearzi, e->owner, -1, -1};
            for (int y = r_refdef.vrect.y; y < r_refdef.vrectbottom; y++) {
                for (const edge_t* n = newedges[y]; n; n = n->next)
                    r.first = n == e ? y : r.first;
                for (const edge_t* n = removeedges[y]; n; n = n->nextremove)
                    r.last = n == e ? y : r.last;
            }
            out.push_back(r);
        }
        return out;
    };

    r_framecount++;  // no marks of this frame on the map's edges
    R_BeginEdgeFrame();
    R_RenderFace(face, 15);
    const std::vector<Record> clipped = records();
    const float nearzi = r_nearzi;
    ASSERT_GE(clipped.size(), 2u);

    r_framecount++;
    R_BeginEdgeFrame();
    r_nearzi = 0;
    r_lastvertvalid = false;
    for (int i = 0; i < face->numedges; i++) {
        const int lindex = world->surfedges[face->firstedge + i];
        r_pedge = &world->edges[lindex > 0 ? lindex : -lindex];
        cacheoffset = static_cast<uint32_t>((edge_p - r_edges) * sizeof(edge_t));
        R_EmitEdge_fxp(point(face, i, 0), point(face, i, 1));
        r_lastvertvalid = true;
    }
    EXPECT_EQ(records(), clipped);
    EXPECT_EQ(r_nearzi, nearzi);
}

TEST_F(EdgeEmit, FullPoolsSkipTheFaceAndCountIt)
{
    Screen(320, 240);
    model_t* world = World(kit::map_room());
    Eye(0, 0, 64);
    RenderFrame();
    surface_t* face = surfaces[2].data;
    r_outofsurfaces = r_outofedges = 0;
    surf_t* const surf_was = surface_p;
    edge_t* const edge_was = edge_p;

    surface_p = surf_max;
    R_RenderFace(face, 15);
    EXPECT_EQ(r_outofsurfaces, 1);
    EXPECT_EQ(surface_p, surf_max);

    surface_p = surf_was;
    edge_p = edge_max - face->numedges - 4;  // no room for the edges plus 4
    edge_t* const full = edge_p;
    R_RenderFace(face, 15);
    EXPECT_EQ(r_outofedges, face->numedges);
    EXPECT_EQ(edge_p, full);
    EXPECT_EQ(surface_p, surf_was);
    edge_p = edge_was;
    (void)world;
}

} // namespace
} // namespace render_test
