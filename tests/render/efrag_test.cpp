// Entity fragments: static entities linked into the leaves their box touches,
// listed once per frame from the leaves the walk sees, and the top node that
// brush entities are drawn from.
#include <set>

#include "render_fixture.h"

namespace render_test {
namespace {

kit::MapDesc RoomWithPillar()
{
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-32, -32, desc.world_mins[2]}, {32, 32, desc.world_maxs[2]}, "wall1"));
    return desc;
}

class Efrags : public Renderer {
protected:
    model_t* world = nullptr;
    model_t mdl{};

    void SetUp() override
    {
        Renderer::SetUp();
        // the pool as the client builds it for a level
        std::memset(cl_efrags, 0, sizeof(cl_efrags));
        for (int i = 0; i < CL_MAX_EFRAGS - 1; i++)
            cl_efrags[i].entnext = &cl_efrags[i + 1];
        cl.free_efrags = cl_efrags;
        world = World(RoomWithPillar());
        mdl.type = mod_alias;
        for (int i = 0; i < 3; i++) {
            mdl.mins[i] = -8;
            mdl.maxs[i] = 8;
        }
    }

    void TearDown() override
    {
        cl_numvisedicts = 0;
        Renderer::TearDown();
    }

    // The open leaves holding some point of the box (sampled every 2 units).
    std::set<leaf_t*> LeavesOf(const float* mins, const float* maxs)
    {
        std::set<leaf_t*> out;
        for (float x = mins[0]; x <= maxs[0]; x += 2)
            for (float y = mins[1]; y <= maxs[1]; y += 2)
                for (float z = mins[2]; z <= maxs[2]; z += 2) {
                    const float p[3] = {x, y, z};
                    leaf_t* leaf = Mod_PointInLeaf(p, world);
                    if (leaf->contents != CONTENTS_SOLID)
                        out.insert(leaf);
                }
        return out;
    }

    static std::set<leaf_t*> FragmentLeaves(const entity_t& e)
    {
        std::set<leaf_t*> out;
        for (const efrag_t* ef = e.efrag; ef; ef = ef->entnext) {
            EXPECT_EQ(ef->entity, &e);
            EXPECT_TRUE(out.insert(ef->leaf).second);
            bool listed = false;
            for (const efrag_t* l = ef->leaf->efrags; l; l = l->leafnext)
                listed |= l == ef;
            EXPECT_TRUE(listed);
        }
        return out;
    }

    static int FreeCount()
    {
        int n = 0;
        for (const efrag_t* ef = cl.free_efrags; ef; ef = ef->entnext)
            n++;
        return n;
    }

    entity_t Placed(float x, float y, float z)
    {
        entity_t e{};
        e.model = &mdl;
        e.origin[0] = x;
        e.origin[1] = y;
        e.origin[2] = z;
        return e;
    }
};

bool Descends(node_t* node, node_t* top)
{
    for (; node; node = node->parent)
        if (node == top)
            return true;
    return false;
}

TEST_F(Efrags, AnEntityIsLinkedIntoEveryLeafItsBoxTouches)
{
    {
        // Wholly inside one leaf: that leaf is the top node.
        entity_t e = Placed(150, 150, 24);
        R_AddEfrags(&e);
        const std::set<leaf_t*> leaves = FragmentLeaves(e);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves, LeavesOf(std::array<float, 3>{142, 142, 16}.data(),
                                   std::array<float, 3>{158, 158, 32}.data()));
        EXPECT_EQ(e.topnode, reinterpret_cast<node_t*>(*leaves.begin()));
        EXPECT_EQ(FreeCount(), CL_MAX_EFRAGS - 1);
        R_RemoveEfrags(&e);
    }
    {
        // Across the pillar's front: several leaves, under the splitting node.
        entity_t e = Placed(0, 50, 24);
        mdl.mins[0] = -40;
        mdl.maxs[0] = 40;
        R_AddEfrags(&e);
        const std::set<leaf_t*> leaves = FragmentLeaves(e);
        EXPECT_GE(leaves.size(), 2u);
        EXPECT_EQ(leaves, LeavesOf(std::array<float, 3>{-40, 42, 16}.data(),
                                   std::array<float, 3>{40, 58, 32}.data()));
        ASSERT_NE(e.topnode, nullptr);
        ASSERT_EQ(e.topnode->contents, 0);
        EXPECT_EQ(BoxOnPlaneSide(std::array<float, 3>{-40, 42, 16}.data(), std::array<float, 3>{40, 58, 32}.data(),
                                 e.topnode->plane),
                  3);
        for (leaf_t* leaf : leaves)
            EXPECT_TRUE(Descends(reinterpret_cast<node_t*>(leaf), e.topnode));

        // Listed once a frame though all its leaves are seen.
        r_framecount = 77;
        for (leaf_t* leaf : leaves)
            R_StoreEfrags(&leaf->efrags);
        ASSERT_EQ(cl_numvisedicts, 1);
        EXPECT_EQ(cl_visedicts[0], &e);
        EXPECT_EQ(e.visframe, 77);
        r_framecount = 78;
        for (leaf_t* leaf : leaves)
            R_StoreEfrags(&leaf->efrags);
        EXPECT_EQ(cl_numvisedicts, 2);

        // Removal returns every fragment and empties the leaves.
        R_RemoveEfrags(&e);
        EXPECT_EQ(e.efrag, nullptr);
        EXPECT_EQ(FreeCount(), CL_MAX_EFRAGS);
        for (leaf_t* leaf : leaves)
            EXPECT_EQ(leaf->efrags, nullptr);
    }

    // Neither the world entity nor an entity without a model is linked.
    r_worldentity.model = world;
    R_AddEfrags(&r_worldentity);
    entity_t none = Placed(150, 150, 24);
    none.model = nullptr;
    R_AddEfrags(&none);
    EXPECT_EQ(FreeCount(), CL_MAX_EFRAGS);
}

TEST_F(Efrags, AnEmptyPoolLeavesLaterLeavesWithoutTheEntity)
{
    entity_t first = Placed(150, 150, 24);
    R_AddEfrags(&first);
    cl.free_efrags->entnext = nullptr;  // one fragment left
    entity_t wide = Placed(0, 50, 24);
    mdl.mins[0] = -40;
    mdl.maxs[0] = 40;
    const size_t leaves = LeavesOf(std::array<float, 3>{-40, 42, 16}.data(),
                                   std::array<float, 3>{40, 58, 32}.data()).size();
    support::PrintCapture out;
    R_AddEfrags(&wide);
    std::string want;
    for (size_t i = 1; i < leaves; i++)
        want += "Too many efrags!\n";
    EXPECT_EQ(out.text(), want);
    EXPECT_EQ(FragmentLeaves(wide).size(), 1u);
    EXPECT_EQ(FragmentLeaves(first).size(), 1u);  // the one linked before stays

    // A fragment already gone from its leaf's list: removal still ends.
    wide.efrag->leaf->efrags = nullptr;
    R_RemoveEfrags(&wide);
    EXPECT_EQ(FreeCount(), 1);
}

TEST_F(Efrags, StoringStopsAtAFullListAndRefusesUnknownTypes)
{
    entity_t e = Placed(150, 150, 24);
    R_AddEfrags(&e);
    leaf_t* leaf = e.efrag->leaf;
    r_framecount = 5;
    cl_numvisedicts = CL_MAX_VISEDICTS;
    R_StoreEfrags(&leaf->efrags);
    EXPECT_EQ(cl_numvisedicts, CL_MAX_VISEDICTS);
    EXPECT_NE(e.visframe, 5);

    cl_numvisedicts = 0;
    mdl.type = static_cast<modtype_t>(3);
    EXPECT_EQ(FatalText([&] { R_StoreEfrags(&leaf->efrags); }), "R_StoreEfrags: Bad entity type 3");
    mdl.type = mod_alias;
    R_RemoveEfrags(&e);
}

// The top node of a brush entity's box among the nodes the eye's leaf sees.
TEST_F(Efrags, TopNodeAmongTheVisibleNodes)
{
    auto all_visible = [&](int frame) {
        for (int i = 0; i < world->numnodes; i++)
            world->nodes[i].visframe = frame;
        for (int i = 0; i <= world->numleafs; i++)
            world->leafs[i].visframe = frame;
    };
    auto top = [&](const float* mins, const float* maxs) {
        VectorCopy(mins, r_emins);
        VectorCopy(maxs, r_emaxs);
        r_pefragtopnode = nullptr;
        R_SplitEntityOnNode2(world->nodes);
        return r_pefragtopnode;
    };
    r_visframecount = 9;
    all_visible(9);
    const float in_mins[3] = {142, 142, 16}, in_maxs[3] = {158, 158, 32};
    EXPECT_EQ(top(in_mins, in_maxs), reinterpret_cast<node_t*>(Mod_PointInLeaf(std::array<float, 3>{150, 150, 24}.data(), world)));
    const float across_mins[3] = {-40, 42, 16}, across_maxs[3] = {40, 58, 32};
    node_t* split = top(across_mins, across_maxs);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->contents, 0);
    EXPECT_EQ(BoxOnPlaneSide(across_mins, across_maxs, split->plane), 3);
    // Inside the pillar: a solid leaf is no top node.
    const float solid_mins[3] = {-8, -8, 16}, solid_maxs[3] = {8, 8, 32};
    EXPECT_EQ(top(solid_mins, solid_maxs), nullptr);
    // The leaf outside the visible set: no top node.
    Mod_PointInLeaf(std::array<float, 3>{150, 150, 24}.data(), world)->visframe = 8;
    EXPECT_EQ(top(in_mins, in_maxs), nullptr);
    all_visible(8);
    EXPECT_EQ(top(across_mins, across_maxs), nullptr);
}

// A brush entity in the visible list is drawn: its faces reach the edge lists.
TEST_F(Efrags, BrushEntitiesAreDrawnFromTheirTopNode)
{
    kit::MapDesc desc = RoomWithPillar();
    kit::BrushEntity b;
    b.keys = {{"classname", "func_wall"}};
    b.brushes = {kit::box({100, -16, 0}, {132, 16, 32}, "door1")};
    desc.brush_entities.push_back(b);
    Screen(320, 240);
    World(desc, "maps/withdoor.bsp");
    entity_t door{};
    door.model = Mod_ForName("*1", 1);
    Eye(200, 0, 100, 20, 180);
    auto drawn = [&] {
        cl_numvisedicts = 0;
        cl_visedicts[cl_numvisedicts++] = &door;
        RenderFrame();
        int faces = 0;
        for (const surf_t* s = surfaces + 2; s < surface_p; s++)
            faces += s->entity == &door;
        return faces;
    };
    EXPECT_EQ(drawn(), 2);  // the near end and the top
    EXPECT_EQ(door.topnode, nullptr);  // only while it is drawn
    door.origin[0] = -116;  // inside the pillar: only solid leaves
    EXPECT_EQ(drawn(), 0);
}

} // namespace
} // namespace render_test
