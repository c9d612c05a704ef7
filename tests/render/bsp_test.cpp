// The world walk and the brush entities' faces: which faces reach the edge
// emitter, in which order, with which keys.
#include <cmath>
#include <set>

#include "kit/map_reader.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using BspWalk = Renderer;

// The faces the walk handed over this frame, in order (records from 2 on;
// 0 is the dummy and 1 the background).
std::vector<const surf_t*> Emitted()
{
    std::vector<const surf_t*> out;
    for (const surf_t* s = surfaces + 2; s < surface_p; s++)
        out.push_back(s);
    return out;
}

double FaceSide(const surface_t* fa, const float* eye)
{
    const double d = DotProduct(eye, fa->plane->normal) - fa->plane->dist;
    return (fa->flags & SURF_PLANEBACK) ? -d : d;
}

kit::MapDesc RoomWithPillar()
{
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-32, -32, desc.world_mins[2]}, {32, 32, desc.world_maxs[2]}, "wall1"));
    return desc;
}

TEST_F(BspWalk, TheWorldsSeenFacesComeFrontToBackWithKeysOfTheirOwn)
{
    Screen(320, 240);
    const kit::MapDesc desc = kit::map_features();
    model_t* world = World(desc);
    const kit::BspFile bsp = kit::parse_bsp(kit::build_map_bytes(desc));
    const struct {
        float eye[3];
        float yaw, pitch;
    } views[] = {{{0, 0, 64}, 0, 0}, {{-100, 50, 100}, 135, 20}, {{50, -100, 32}, 270, -30}};
    for (const auto& v : views) {
        SCOPED_TRACE(std::to_string(v.yaw));
        Eye(v.eye[0], v.eye[1], v.eye[2], v.pitch, v.yaw);
        for (int i = 0; i <= world->numleafs; i++)
            world->leafs[i].key = -1;
        RenderFrame();

        std::set<int> faces, keys;
        int lastkey = -1;
        for (const surf_t* s : Emitted()) {
            const int face = static_cast<int>(s->data - world->surfaces);
            EXPECT_TRUE(faces.insert(face).second) << "face " << face << " twice";
            EXPECT_GT(FaceSide(s->data, r_origin), 0.01) << face;
            EXPECT_EQ(s->data->visframe, r_framecount);
            EXPECT_GT(s->key, lastkey);  // keys grow along the walk
            lastkey = s->key;
            keys.insert(s->key);
            EXPECT_EQ(s->entity, &cl_entities[0]);
            EXPECT_EQ(s->insubmodel, 0);
        }
        // Leaves take keys of their own, also those without faces.
        for (int i = 1; i <= world->numleafs; i++) {
            if (world->leafs[i].key >= 0) {
                EXPECT_TRUE(keys.insert(world->leafs[i].key).second) << "leaf " << i;
            }
        }

        // Every face the reference sees was handed over.
        kit::RefView ref;
        ref.origin = {v.eye[0], v.eye[1], v.eye[2]};
        ref.angles = {v.pitch, v.yaw, 0};
        const kit::RefPicture pic = kit::ray_cast(bsp, ref);
        std::set<int> seen(pic.face.begin(), pic.face.end());
        seen.erase(-1);
        for (int f : seen)
            EXPECT_TRUE(faces.count(f)) << "seen face " << f << " not emitted";
        // The frustum cut away the faces outside the view.
        int front = 0;
        for (int i = 0; i < world->nummodelsurfaces; i++)
            front += FaceSide(&world->surfaces[world->firstmodelsurface + i], r_origin) > 0.01;
        EXPECT_LT(faces.size(), static_cast<size_t>(front));
    }
}

TEST_F(BspWalk, AFacePlaneThroughTheEyeIsNotDrawnButItsNodeTakesAKey)
{
    Screen(320, 240);
    model_t* world = World(RoomWithPillar());
    // On the plane of the pillar's +x face, 0.005 away.
    Eye(32.005f, -100, 64, 0, 90);
    RenderFrame();
    for (const surf_t* s : Emitted())
        EXPECT_GT(std::fabs(DotProduct(r_origin, s->data->plane->normal) - s->data->plane->dist), 0.01);
    // One unused key between the neighbours of a node whose faces were all skipped.
    int gaps = 0;
    std::vector<const surf_t*> e = Emitted();
    for (size_t i = 1; i < e.size(); i++)
        gaps += e[i]->key - e[i - 1]->key > 1;
    EXPECT_GT(gaps, 0);
    (void)world;
}

TEST_F(BspWalk, RotationOfABrushEntityFromTheSineTable)
{
    Screen(320, 240);
    entity_t e{};
    e.angles[1] = 90;
    currententity = &e;
    AngleVectors(vec3_origin, vpn, vright, vup);
    const float org[3] = {10, 20, 30};
    VectorCopy(org, modelorg);
    R_RotateBmodel();
    const float want[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            EXPECT_NEAR(entity_rotation[i][j], want[i][j], 1e-6) << i << j;
    EXPECT_NEAR(modelorg[0], 20, 1e-4);
    EXPECT_NEAR(modelorg[1], -10, 1e-4);
    EXPECT_NEAR(modelorg[2], 30, 1e-4);
    EXPECT_NEAR(vpn[1], -1, 1e-6);  // forward (1, 0, 0) seen from the turned model

    // The reciprocal axes: a zero component and a zero result are the marker.
    EXPECT_EQ(R_AxisReciprocalFxp(0), 0x7FFFFFFF);
    EXPECT_EQ(R_AxisReciprocalFxp(1e30f), 0x7FFFFFFF);
    EXPECT_EQ(R_AxisReciprocalFxp(0.5f), 512);
    EXPECT_EQ(R_AxisReciprocalFxp(-1e-30f), INT32_MIN);
}

// A room with a solid pillar and one brush entity ("*1") of the given box.
struct BmodelScene {
    model_t* world;
    model_t* bmodel;
    entity_t ent{};
};

class BrushEntities : public Renderer {
protected:
    BmodelScene Scene(kit::Vec3 mins, kit::Vec3 maxs)
    {
        // a map name of its own: the registry keeps what it loaded by name
        const std::string name = "maps/scene" + std::to_string(scenes_++) + ".bsp";
        kit::MapDesc desc = RoomWithPillar();
        kit::BrushEntity b;
        b.keys = {{"classname", "func_wall"}};
        b.brushes = {kit::box(mins, maxs, "door1")};
        desc.brush_entities.push_back(b);
        BmodelScene s;
        s.world = World(desc, name);
        s.bmodel = Mod_ForName("*1", 1);
        EXPECT_EQ(s.bmodel->vertexes, s.world->vertexes);
        s.ent.model = s.bmodel;
        return s;
    }

    // The world frame, then the entity's faces as the entity pass sends them.
    std::vector<const surf_t*> Draw(BmodelScene& s, node_t* topnode)
    {
        RenderFrame();
        surf_t* first = surface_p;
        currententity = &s.ent;
        insubmodel = 1;
        VectorCopy(r_origin, modelorg);
        r_pcurrentvertbase = s.bmodel->vertexes[0].position;
        R_RotateBmodel();
        s.ent.topnode = topnode;
        if (topnode->contents < 0) {
            R_DrawSubmodelPolygons(s.bmodel, 15);
        } else {
            r_clipflags = 15;
            R_DrawSolidClippedSubmodelPolygons(s.bmodel);
        }
        s.ent.topnode = nullptr;
        insubmodel = 0;
        std::vector<const surf_t*> out;
        for (const surf_t* r = first; r < surface_p; r++)
            out.push_back(r);
        return out;
    }

private:
    int scenes_ = 0;
};

TEST_F(BrushEntities, InsideOneLeafEveryFaceTakesTheLeafsKey)
{
    Screen(320, 240);
    BmodelScene s = Scene({100, -16, 0}, {132, 16, 32});
    Eye(200, 0, 100, 20, 180);
    leaf_t* leaf = Mod_PointInLeaf(std::array<float, 3>{116, 0, 16}.data(), s.world);
    const std::vector<const surf_t*> faces = Draw(s, reinterpret_cast<node_t*>(leaf));
    ASSERT_EQ(faces.size(), 2u);  // the near end and the top
    for (const surf_t* f : faces) {
        EXPECT_EQ(f->key, leaf->key);
        EXPECT_EQ(f->entity, &s.ent);
        EXPECT_EQ(f->insubmodel, 1);
    }
}

TEST_F(BrushEntities, AcrossLeavesFragmentsTakeTheirLeafsKeyAndSolidDropsThem)
{
    Screen(320, 240);
    {
        // Half inside the pillar: the top is cut at the pillar's face.
        BmodelScene s = Scene({0, -16, 0}, {64, 16, 32});
        Eye(200, 0, 100, 20, 180);
        const std::vector<const surf_t*> frags = Draw(s, s.world->nodes);
        ASSERT_GE(frags.size(), 2u);
        std::set<int> leafkeys;
        for (int i = 1; i <= s.world->numleafs; i++)
            if (s.world->leafs[i].contents != CONTENTS_SOLID && s.world->leafs[i].visframe == r_visframecount)
                leafkeys.insert(s.world->leafs[i].key);
        for (const surf_t* f : frags) {
            EXPECT_TRUE(leafkeys.count(f->key)) << f->key;
            EXPECT_EQ(f->insubmodel, 1);
        }
        EXPECT_GT(numbverts, 0);  // the last face was split
        for (int i = 0; i < numbverts; i++)
            EXPECT_GE(pbverts[i][0], 32 - 1e-3);  // at or beyond the pillar face
    }
    {
        // Wholly inside the pillar: nothing is drawn.
        BmodelScene s = Scene({-16, -16, 0}, {16, 16, 32});
        Eye(200, 0, 100, 20, 180);
        EXPECT_TRUE(Draw(s, s.world->nodes).empty());
    }
}

TEST_F(BrushEntities, AFaceWithoutEdgesIsFatal)
{
    Screen(320, 240);
    BmodelScene s = Scene({100, -16, 0}, {132, 16, 32});
    Eye(200, 0, 100, 20, 180);
    for (int i = 0; i < s.bmodel->nummodelsurfaces; i++)
        s.bmodel->surfaces[s.bmodel->firstmodelsurface + i].numedges = 0;
    EXPECT_EQ(FatalText([&] { Draw(s, s.world->nodes); }), "no edges in bmodel");
}

} // namespace
} // namespace render_test
