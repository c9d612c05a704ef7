// The direct polygon path the debugging switches select: the polygon a face
// is clipped and projected to, against a double-precision projection; the
// world walk's order with and without the back-to-front list; brush models;
// and the draw step replaced by polygons.
#include <cmath>

#include "render_fixture.h"

namespace render_test {
namespace {

// A room with a small box standing in it, seen from its -x side.
kit::MapDesc RoomWithBox()
{
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-16, -16, 16}, {16, 16, 48}, "wall1"));
    return desc;
}

struct PolyPath : Renderer {
    void TearDown() override
    {
        r_drawpolys = r_worldpolysbacktofront = r_drawculledpolys = 0;
        cl_numvisedicts = 0;
        Renderer::TearDown();
    }

    // The face's points in winding order.
    static std::vector<const float*> Points(const model_t* world, const surface_t* fa)
    {
        std::vector<const float*> out;
        for (int i = 0; i < fa->numedges; i++) {
            const int lindex = world->surfedges[fa->firstedge + i];
            const mod_edge_t& e = world->edges[lindex > 0 ? lindex : -lindex];
            out.push_back(world->vertexes[e.vertices[lindex > 0 ? 0 : 1]].position);
        }
        return out;
    }

    // Whether R_RenderPoly records a polygon for the face.
    static bool Drawn(surface_t* fa, int clipflags)
    {
        r_polydesc.pcurrentface = nullptr;
        R_RenderPoly(fa, clipflags);
        return r_polydesc.pcurrentface == fa;
    }
};

TEST_F(PolyPath, AFaceIsClippedProjectedAndGivenItsAxialCoordinates)
{
    Screen(320, 240);
    model_t* world = World(RoomWithBox());
    Eye(-150, 0, 40, 0, 0);
    RenderFrame();
    const float left = r_refdef.fvrectx_adj, right = r_refdef.fvrectright_adj;
    const float top = r_refdef.fvrecty_adj, bottom = r_refdef.fvrectbottom_adj;

    int inside = 0, cut = 0;
    for (int f = 0; f < world->numsurfaces; f++) {
        surface_t* fa = &world->surfaces[f];
        const std::vector<const float*> pts = Points(world, fa);
        double nearest = 1e30;
        bool outside = false;  // wholly behind one plane
        for (const clipplane_t& c : view_clipplanes) {
            double farthest = -1e30;
            for (const float* p : pts) {
                const double d = DotProduct(p, c.normal) - c.dist;
                nearest = std::min(nearest, d);
                farthest = std::max(farthest, d);
            }
            outside = outside || farthest < 0;
        }
        const bool drawn = Drawn(fa, 15);
        if (outside) {
            EXPECT_FALSE(drawn) << f;
            continue;
        }
        if (nearest > 1) {
            // Wholly inside: every point as projected, in order.
            ASSERT_TRUE(drawn) << f;
            inside++;
            ASSERT_EQ(r_polydesc.numverts, fa->numedges);
            const int axis = fa->plane->type < 3 ? fa->plane->type : 2;
            ASSERT_LT(fa->plane->type, 3);  // the kit's boxes are axial
            const int sa = axis == 0 ? 1 : 0, ta = axis == 2 ? 1 : 2;
            float nearzi = 0;
            for (int i = 0; i < r_polydesc.numverts; i++) {
                const polyvert_t& v = r_polydesc.verts[i];
                const Proj want = Project(pts[static_cast<size_t>(i)]);
                EXPECT_NEAR(v.u, want.u, 0.01) << f << " point " << i;
                EXPECT_NEAR(v.v, want.v, 0.01) << f << " point " << i;
                EXPECT_NEAR(v.zi, 1 / want.z, 1e-6 / want.z) << f << " point " << i;
                EXPECT_EQ(v.s, pts[static_cast<size_t>(i)][sa]);
                EXPECT_EQ(v.t, pts[static_cast<size_t>(i)][ta]);
                nearzi = std::max(nearzi, v.zi);
            }
            EXPECT_EQ(r_polydesc.nearzi, nearzi);
        } else if (drawn) {
            // Cut by the view: its points stay on the view rectangle.
            cut++;
            EXPECT_LE(r_polydesc.numverts, fa->numedges + 4);
            for (int i = 0; i < r_polydesc.numverts; i++) {
                const polyvert_t& v = r_polydesc.verts[i];
                EXPECT_GE(v.u, left - 0.01f);
                EXPECT_LE(v.u, right + 0.01f);
                EXPECT_GE(v.v, top - 0.01f);
                EXPECT_LE(v.v, bottom + 0.01f);
            }
        }
    }
    EXPECT_GE(inside, 1);  // the box's near side
    EXPECT_GE(cut, 4);     // the room's walls, floor and ceiling

    // With no plane selected, the floor runs behind the eye: depth stops at
    // 0.01, and every point is held on the view rectangle.
    surface_t* floor = nullptr;
    for (int f = 0; f < world->numsurfaces; f++) {
        surface_t* fa = &world->surfaces[f];
        const std::vector<const float*> pts = Points(world, fa);
        bool low = true;
        int behind = 0;
        for (const float* p : pts) {
            low = low && p[2] == 0;
            behind += p[0] < -151;
        }
        if (low && behind >= 2 && !floor)
            floor = fa;
    }
    ASSERT_TRUE(floor);
    ASSERT_TRUE(Drawn(floor, 0));
    EXPECT_EQ(r_polydesc.numverts, floor->numedges);
    EXPECT_FLOAT_EQ(r_polydesc.nearzi, 100);
    int held = 0;
    for (int i = 0; i < r_polydesc.numverts; i++) {
        const polyvert_t& v = r_polydesc.verts[i];
        EXPECT_GE(v.u, left);
        EXPECT_LE(v.u, right);
        EXPECT_GE(v.v, top);
        EXPECT_LE(v.v, bottom);
        held += v.u == left || v.u == right || v.v == top || v.v == bottom;
    }
    EXPECT_GE(held, 2);
}

TEST_F(PolyPath, TheWalkHandsFacesOverInOrderOrBackToFront)
{
    Screen(320, 240);
    model_t* world = World(RoomWithBox());
    Eye(-150, 20, 40, 10, 20);
    RenderFrame();
    // The faces the edge path took, in walk order.
    std::vector<const surface_t*> walked;
    for (const surf_t* s = surfaces + 2; s < surface_p; s++)
        walked.push_back(s->data);
    ASSERT_GE(walked.size(), 4u);

    // Straight to polygons: no surfaces; the last polygon is the last face walked.
    r_drawpolys = 1;
    RenderFrame();
    EXPECT_EQ(surface_p, surfaces + 2);
    EXPECT_EQ(r_polydesc.pcurrentface, walked.back());

    // Listed in walk order, then drawn last to first: the nearest face ends.
    r_worldpolysbacktofront = 1;
    RenderFrame();
    ASSERT_GE(numbtofpolys, static_cast<int>(walked.size()));
    std::vector<const surface_t*> listed;
    for (int i = 0; i < numbtofpolys; i++) {
        EXPECT_EQ(pbtofpolys[i].clipflags & ~15, 0);
        for (const surface_t* w : walked)
            if (pbtofpolys[i].psurf == w)
                listed.push_back(w);
    }
    EXPECT_EQ(listed, walked);
    const surface_t* last = r_polydesc.pcurrentface;
    int first_drawn = 0;
    while (first_drawn < numbtofpolys && !Drawn(pbtofpolys[first_drawn].psurf, pbtofpolys[first_drawn].clipflags))
        first_drawn++;
    ASSERT_LT(first_drawn, numbtofpolys);
    EXPECT_EQ(last, pbtofpolys[first_drawn].psurf);
    EXPECT_EQ(last, walked.front());
    (void)world;
}

TEST_F(PolyPath, BrushModelsGiveTheirFrontFaces)
{
    Screen(320, 240);
    kit::MapDesc desc = kit::map_room();
    kit::BrushEntity b;
    b.keys = {{"classname", "func_wall"}};
    b.brushes = {kit::box({100, -16, 0}, {132, 16, 32}, "door1")};
    desc.brush_entities.push_back(b);
    World(desc);
    model_t* bmodel = Mod_ForName("*1", 1);
    entity_t ent{};
    ent.model = bmodel;
    cl_visedicts[0] = &ent;
    cl_numvisedicts = 1;
    Eye(-100, 0, 100, 20, 0);
    r_drawpolys = 1;
    RenderFrame();
    EXPECT_EQ(surface_p, surfaces + 2);
    // The model's faces come last, the last front face of the model ending.
    const surface_t* want = nullptr;
    for (int i = 0; i < bmodel->nummodelsurfaces; i++) {
        const surface_t* fa = &bmodel->surfaces[bmodel->firstmodelsurface + i];
        const double d = DotProduct(r_origin, fa->plane->normal) - fa->plane->dist;
        if ((fa->flags & SURF_PLANEBACK) ? d < -0.01 : d > 0.01)
            want = fa;
    }
    ASSERT_TRUE(want);
    EXPECT_EQ(r_polydesc.pcurrentface, want);
    EXPECT_EQ(r_polydesc.numverts, 4);
}

TEST_F(PolyPath, CulledPolygonsReplaceTheDrawStep)
{
    Screen(320, 240);
    World(RoomWithBox());
    Eye(-150, 20, 40, 10, 20);
    r_drawculledpolys = 1;
    mem->Clear(0xAB);
    RenderFrame();
    for (uint8_t px : mem->Frame().pixels)
        ASSERT_EQ(px, 0xAB);  // no span drawn
    // The last surface with spans (the background aside) was the last polygon.
    const surface_t* last = r_polydesc.pcurrentface;
    const surface_t* want = nullptr;
    for (surf_t* s = surfaces + 2; s < surface_p; s++)
        if (s->spans && Drawn(s->data, 15))
            want = s->data;
    ASSERT_TRUE(want);
    EXPECT_EQ(last, want);
}

} // namespace
} // namespace render_test
