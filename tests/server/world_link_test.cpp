// The area tree, entity links, touched leaves and touch walks.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "world_fixture.h"

namespace world_test {
namespace {

// A level whose world model is only a bounding box: enough for the tree and
// for entities without a model.
struct LinkTest : WorldTest {
    // Zeroed apart from its box, so it has no node tree to descend. The entities of these tests
    // keep modelindex 0, which keeps the leaf search away from it.
    model_t bounds{};
    // The base set-up clears sv, so the world model can only go in after it. A test calls
    // StartLevel next, and SV_ClearWorld then splits the tree over these bounds.
    void SetUp() override
    {
        WorldTest::SetUp();
        Set(bounds.mins, -1000, -500, -100);
        Set(bounds.maxs, 1000, 500, 100);
        sv.worldmodel = &bounds;
    }
    // The slot of the node whose list holds e, and which list; -1 when none.
    std::pair<int, int> Where(const edict_t* e) const
    {
        std::pair<int, int> at{-1, -1};
        int found = 0;
        // Walks the real lists instead of repeating the descent, so it shows where the link ended
        // up. Each list is a ring through its head: an empty one points back at itself, and the
        // walk ends on reaching the head again.
        for (int n = 0; n < sv_numareanodes; n++)
            for (int list = 0; list < 2; list++) {
                // List 1 is the solid list and 0 the trigger list, the second number of the pair
                // returned.
                link_t* head = list ? &sv_areanodes[n].solid_edicts : &sv_areanodes[n].trigger_edicts;
                for (link_t* l = head->next; l != head; l = l->next)
                    if (EDICT_FROM_AREA(l) == e) {
                        at = {n, list};
                        found++;
                    }
            }
        // A relink that forgot to unlink first would leave the entity in two places. Every call
        // checks for that, even when its result is dropped.
        EXPECT_LE(found, 1) << "listed twice";
        return at;
    }
    // Takes mins and maxs apart, so a case can put one edge exactly on a split. The 0 given to
    // SV_LinkEdict links without running touch functions.
    edict_t* Box(float x, float y, float z, const vec3_t mins, const vec3_t maxs, int solid = SOLID_BOX)
    {
        edict_t* e = Spawn();
        Set(e->v.origin, x, y, z);
        VectorCopy(mins, e->v.mins);
        VectorCopy(maxs, e->v.maxs);
        e->v.solid = static_cast<float>(solid);
        SV_LinkEdict(e, 0);
        return e;
    }
};

// Returns the number of nodes in the subtree and checks on the way that they are laid out depth
// first. Subtrees of 1, 3, 7 and 15 nodes build up to 31, so the root's second child sits in slot
// 0 + 1 + 15 = 16.
int CountSlots(const areanode_t* n)
{
    if (n->axis == -1) {
        EXPECT_EQ(n->children[0], nullptr);
        EXPECT_EQ(n->children[1], nullptr);
        return 1;
    }
    // depth first: children[0] takes the next slot, children[1] the one after its subtree
    int first = CountSlots(n->children[0]);
    EXPECT_EQ(n->children[0], n + 1);
    EXPECT_EQ(n->children[1], n + 1 + first);
    return 1 + first + CountSlots(n->children[1]);
}

// Counts the splits on the longest way down: a node without children is 0, its parent 1.
int Depth(const areanode_t* n)
{
    return n->axis == -1 ? 0 : 1 + std::max(Depth(n->children[0]), Depth(n->children[1]));
}

TEST_F(LinkTest, TreeHas31NodesOfDepth4SplitDepthFirst)
{
    // The bounds are 2000 by 1000, so the first split is on x at the middle, 0. Each node halves
    // its longer side, and y is taken when both are equal.
    StartLevel();
    EXPECT_EQ(sv_numareanodes, 31);
    EXPECT_EQ(CountSlots(sv_areanodes), 31);
    EXPECT_EQ(Depth(sv_areanodes), 4);
    // x is the longer side; then 1000 x 1000 halves split y (equal extents)
    EXPECT_EQ(sv_areanodes[0].axis, 0);
    EXPECT_EQ(sv_areanodes[0].dist, 0);
    EXPECT_EQ(sv_areanodes[1].axis, 1);
    EXPECT_EQ(sv_areanodes[1].dist, 0);
    // children[0] is the upper side of a split: slot 1 is x 0..1000, and slot 2 the upper y half
    // of that. At 1000 by 500 it splits x again, at 500.
    EXPECT_EQ(sv_areanodes[2].axis, 0);  // x 0..1000, y 0..500
    EXPECT_EQ(sv_areanodes[2].dist, 500);
    // The root's second child, the lower x half. It is 1000 by 1000, so it splits y.
    EXPECT_EQ(sv_areanodes[16].axis, 1);  // x -1000..0
    EXPECT_EQ(sv_areanodes[16].dist, 0);
    EXPECT_EQ(sv_areanodes[31].axis, 0);  // never handed out
    // A node in use has list heads that point at themselves when empty, so a null link marks an
    // entry that was not set up.
    EXPECT_EQ(sv_areanodes[31].trigger_edicts.next, nullptr);
}

// A box goes down only when it lies strictly to one side of a split; one that merely touches the
// plane stays with that node. The compared edges are those of the linked box, one unit larger on
// each side than origin plus mins and maxs.
TEST_F(LinkTest, NodeChoiceStopsAtTheFirstSplitTheBoxReaches)
{
    StartLevel();
    // With the extra unit, m1 and p1 around x = 11 give 9..13. That is above 0 on x and y (slots
    // 1, 2), below 500 on x (slot 6) and below 250 on y, which ends in slot 8.
    const vec3_t zero = {0, 0, 0}, nine = {9, 9, 9}, m1 = {-1, -1, -1}, p1 = {1, 1, 1};
    struct {
        const char* name;
        float x, y;
        const float* mins;
        const float* maxs;
        int slot;
    } cases[] = {
        {"straddles the root", 0, 10, m1, p1, 0},
        {"min edge on the root split", 1, 10, zero, nine, 0},   // abs_mins x = 0
        {"max edge on the root split", -10, 10, zero, nine, 0}, // abs_maxs x = 0
        {"just past the root split", 1.5f, -5, zero, nine, 1},  // then on node 1's y = 0
        {"deep in one column", 11, 11, m1, p1, 8},
        {"other half", -600, -300, m1, p1, 30},
    };
    // The same descent for (-600, -300) takes the lower side four times: slots 16, 24, 28 and 30.
    // Boxes of earlier cases stay linked, which does no harm since Where looks for one entity.
    for (auto& c : cases) {
        edict_t* e = Box(c.x, c.y, 0, c.mins, c.maxs);
        EXPECT_EQ(Where(e), std::make_pair(c.slot, 1)) << c.name;
    }
}

TEST_F(LinkTest, ListsFollowTheSolidValueAndRelinkingMoves)
{
    StartLevel();
    const vec3_t m = {-4, -4, -4}, p = {4, 4, 4};
    // All three boxes straddle the root split, so only the solid value can make their places
    // differ.
    edict_t* trig = Box(0, 0, 0, m, p, SOLID_TRIGGER);
    edict_t* none = Box(0, 0, 0, m, p, SOLID_NONE);
    edict_t* bsp_like = Box(0, 0, 0, m, p, SOLID_PHASE);
    EXPECT_EQ(Where(trig), std::make_pair(0, 0));
    EXPECT_EQ(Where(none), std::make_pair(-1, -1));
    // 0 + 4 + 1: the box is computed before the solid value decides that no list takes the entity.
    EXPECT_EQ(none->v.abs_maxs[0], 5);  // the box is still written
    EXPECT_EQ(Where(bsp_like), std::make_pair(0, 1));

    // The new place is clear of the root split, so the relink has to take the entity out of the
    // root's list and put it in a deeper one of the same kind.
    Set(trig->v.origin, 600, 300, 0);
    SV_LinkEdict(trig, 0);
    EXPECT_EQ(Where(trig).second, 0);
    EXPECT_NE(Where(trig).first, 0);
    SV_LinkEdict(trig, 0);  // again: still listed once
    // Called only for its check that the entity is listed once.
    Where(trig);

    // linking order within a list
    edict_t* a = Box(0, 0, 0, m, p);
    edict_t* b = Box(0, 0, 0, m, p);
    // New links go in just before the head, at the tail of the ring. The head's prev is therefore
    // the newest entity, and a walk along next meets them in linking order.
    link_t* head = &sv_areanodes[0].solid_edicts;
    EXPECT_EQ(head->prev, &b->area);
    EXPECT_EQ(head->prev->prev, &a->area);

    SV_UnlinkEdict(a);
    // Null links are the mark of an unlinked entity. The second unlink below relies on them to
    // find nothing to do.
    EXPECT_EQ(a->area.prev, nullptr);
    EXPECT_EQ(a->area.next, nullptr);
    SV_UnlinkEdict(a);  // not linked: nothing
    EXPECT_EQ(Where(a), std::make_pair(-1, -1));
}

TEST_F(LinkTest, WorldAndFreeEntitiesAreOnlyUnlinked)
{
    StartLevel();
    const vec3_t m = {-4, -4, -4}, p = {4, 4, 4};
    edict_t* e = Box(0, 0, 0, m, p);
    // Set by hand while still linked, so the next SV_LinkEdict has to take it out of the list and
    // then stop.
    e->free = 1;
    SV_LinkEdict(e, 0);
    EXPECT_EQ(Where(e), std::make_pair(-1, -1));
    // StartLevel made the world SOLID_BSP, which would put it in a solid list if it were treated
    // like other entities.
    SV_LinkEdict(sv.edicts, 0);
    EXPECT_EQ(Where(sv.edicts), std::make_pair(-1, -1));
    // With zero origin and size, a computed box would have given 1 here.
    EXPECT_EQ(sv.edicts->v.abs_maxs[0], 0);  // not even the box
}

// The box is origin plus mins and maxs, then widened. On x the plain case gives 100 - 8 - 1 = 91
// and 100 + 16 + 1 = 117, while an item gives 100 - 8 - 15 = 77 and 131.
TEST_F(LinkTest, AbsoluteBoxRules)
{
    StartLevel();
    struct {
        const char* name;
        int solid;
        int flags;
        vec3_t angles;
        vec3_t abs_mins, abs_maxs;
    } cases[] = {
        // origin (100, 50, 10), mins (-8, -4, -2), maxs (16, 4, 32)
        {"grown by one", SOLID_BOX, 0, {0, 0, 0}, {91, 45, 7}, {117, 55, 43}},
        {"item: 15 on x and y, none on z", SOLID_TRIGGER, FLAG_ITEM, {0, 0, 0}, {77, 31, 8}, {131, 69, 42}},
        {"turned brush: the cube of the largest extent", SOLID_BSP, 0, {0, 0.5f, 0}, {67, 17, -23},
         {133, 83, 43}},
        {"turned box: no cube", SOLID_BOX, 0, {0, 90, 0}, {91, 45, 7}, {117, 55, 43}},
        {"brush without angles", SOLID_BSP, 0, {0, 0, 0}, {91, 45, 7}, {117, 55, 43}},
    };
    // For the turned brush the largest absolute extent is 32, from maxs z, and it counts on each
    // axis both ways: x is 100 - 32 - 1 = 67 to 133. A yaw of half a degree is enough, and the
    // same turn on a SOLID_BOX changes nothing.
    for (auto& c : cases) {
        edict_t* e = Spawn();
        Set(e->v.origin, 100, 50, 10);
        Set(e->v.mins, -8, -4, -2);
        Set(e->v.maxs, 16, 4, 32);
        VectorCopy(c.angles, e->v.angles);
        e->v.solid = static_cast<float>(c.solid);
        e->v.flags = static_cast<float>(c.flags);
        SV_LinkEdict(e, 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(e->v.abs_mins[i], c.abs_mins[i]) << c.name << " axis " << i;
            EXPECT_EQ(e->v.abs_maxs[i], c.abs_maxs[i]) << c.name << " axis " << i;
        }
        // modelindex was left at 0, even for the SOLID_BSP rows.
        EXPECT_EQ(e->num_leafs, 0) << "no model, no leaves";
    }
}

// ---- touched leaves over a real map --------------------------------------------

struct LeafTest : WorldTest {};

TEST_F(LeafTest, SmallBoxTouchesItsLeafAndTheCapKeepsTheFirst16)
{
    LoadMap(kit::map_features());
    StartLevel();
    model_t* w = sv.worldmodel;

    edict_t* small = Spawn();
    // Only has to be nonzero to turn the leaf search on; the size comes from mins and maxs, here a
    // point grown by one on each side.
    small->v.modelindex = 5;  // any model
    Set(small->v.origin, 0, -200, 64);
    SV_LinkEdict(small, 0);
    ASSERT_EQ(small->num_leafs, 1);
    // leafnums leave out leaf 0, so a stored number is the index into leafs less one. Readers have
    // to add the one back, as the check on the large box does.
    EXPECT_EQ(small->leafnums[0], Mod_PointInLeaf(small->v.origin, w) - w->leafs - 1);

    // the whole level: more than 16 open leaves, only 16 kept
    int open = 0;
    // numleafs does not count leaf 0 either, hence the range from 1 up to and including numleafs.
    for (int i = 1; i <= w->numleafs; i++)
        open += w->leafs[i].contents != CONTENTS_SOLID;
    ASSERT_GT(open, 16);
    edict_t* big = Spawn();
    big->v.modelindex = 5;
    // Reaches 1000 past the map on each side, so no plane can have the whole box on one side.
    Set(big->v.mins, w->mins[0] - 1000, w->mins[1] - 1000, w->mins[2] - 1000);
    Set(big->v.maxs, w->maxs[0] + 1000, w->maxs[1] + 1000, w->maxs[2] + 1000);
    SV_LinkEdict(big, 0);
    ASSERT_EQ(big->num_leafs, MAX_ENT_LEAFS);
    std::set<int> seen;
    for (int i = 0; i < big->num_leafs; i++) {
        int n = big->leafnums[i];
        EXPECT_TRUE(seen.insert(n).second) << "leaf " << n << " twice";
        EXPECT_NE(w->leafs[n + 1].contents, CONTENTS_SOLID);
    }
    // the box meets both sides of every plane, so the kept leaves are the
    // first 16 open leaves of the tree taken front child first
    std::vector<int> order;
    // A lambda cannot name itself, so it is handed itself as an argument. Negative contents mark a
    // leaf, which is then read as a leaf_t; solid leaves are passed over.
    auto walk = [&](auto&& self, node_t* node) -> void {
        if (node->contents < 0) {
            if (node->contents != CONTENTS_SOLID)
                order.push_back(static_cast<int>(reinterpret_cast<leaf_t*>(node) - w->leafs - 1));
            return;
        }
        self(self, node->children[0]);
        self(self, node->children[1]);
    };
    walk(walk, w->nodes);
    order.resize(MAX_ENT_LEAFS);
    EXPECT_EQ(std::vector<int>(big->leafnums, big->leafnums + MAX_ENT_LEAFS), order);

    // Relinking without a model has to reset the count, or the leaf found earlier would stay
    // behind.
    small->v.modelindex = 0;
    SV_LinkEdict(small, 0);
    EXPECT_EQ(small->num_leafs, 0);
}

// ---- touches ------------------------------------------------------------------------

struct TouchLog {
    // The entities reach a touch function's log call as arguments and also stand in the globals;
    // both are kept so that they can be compared.
    int self_arg, other_arg, self_global, other_global;
    float time;
    bool operator==(const TouchLog&) const = default;
};
// Outside the fixture because the builtins are plain function pointers and cannot capture it.
// SetUp empties it for each test.
std::vector<TouchLog> touches;

// The program holds an entity as a byte offset into the edict area, so dividing by the edict size
// gives its slot.
int SlotOf(int32_t value) { return value / pr_edict_size; }
edict_t* EdictArg(int word) { return PROG_TO_EDICT(pr_globals[word].i); }

struct TouchTest : LinkTest {
    // A member because it is needed after SetUp: Start loads its program, and WordOf later finds
    // the globals in it.
    kit::ProgsBuilder b;
    kit::Val victim, mover, far, home;

    void SetUp() override
    {
        LinkTest::SetUp();
        touches.clear();
        // The numbers 1 to 5 are the indexes of table at which the C++ functions are stored
        // further down; the two have to stay in step.
        kit::Func log = b.Builtin("log", 1, {TYPE_ENTITY, TYPE_ENTITY});
        kit::Func kill = b.Builtin("kill", 2, {TYPE_ENTITY});
        kit::Func move = b.Builtin("move", 3, {TYPE_ENTITY, TYPE_VECTOR});
        kit::Func unlink = b.Builtin("unlink", 4, {TYPE_ENTITY});
        kit::Func fail = b.Builtin("fail", 5);
        victim = b.NewGlobal("victim", TYPE_ENTITY);
        mover = b.NewGlobal("mover", TYPE_ENTITY);
        far = b.NewGlobal("far", TYPE_VECTOR);
        home = b.NewGlobal("home", TYPE_VECTOR);
        kit::Val self = b.Global(GlobalVar::this_ent), other = b.Global(GlobalVar::other_ent);
        // Each touch function logs its call before its body runs, so the log is complete even when
        // the body fails or frees something.
        auto touch = [&](const char* name, auto&& body) {
            kit::Func f = b.Function(name);
            b.Begin(f);
            b.Call(log, {self, other});
            body();
            b.End();
        };
        touch("touch_log", [] {});
        touch("touch_free", [&] { b.Call(kill, {victim}); });
        touch("touch_unlink", [&] { b.Call(unlink, {victim}); });
        touch("touch_relink", [&] { b.Call(move, {victim, far}); });
        touch("touch_nest", [&] {
            // The order matters: the first move runs a whole nested walk, and only then is the
            // outer walk's next trigger moved.
            b.Call(move, {mover, home});
            b.Call(move, {victim, far});
        });
        touch("touch_fail", [&] { b.Call(fail); });

        table[1] = [] {
            // Arguments start at word 4 and are three words apart, room for a vector, so the
            // second one is at word 7.
            touches.push_back({SlotOf(pr_globals[4].i), SlotOf(pr_globals[7].i),
                               SlotOf(PR_GlobalInt(GlobalVar::this_ent)), SlotOf(PR_GlobalInt(GlobalVar::other_ent)),
                               PR_GlobalFloat(GlobalVar::time)});
        };
        table[2] = [] { ED_Free(EdictArg(4)); };
        table[3] = [] {
            edict_t* e = EdictArg(4);
            VectorCopy(&pr_globals[7].f, e->v.origin);
            // Links with touches on, which is what starts a walk inside the walk that called the
            // touch function.
            SV_LinkEdict(e, 1);
        };
        table[4] = [] { SV_UnlinkEdict(EdictArg(4)); };
        table[5] = [] { Host_Error("touch failed"); };
    }
    void Start() { StartLevel(b); }
    // Writes into the loaded program's globals, so it has to come after Start.
    void SetGlobalEnt(kit::Val v, const edict_t* e) { pr_globals[b.WordOf(v)].i = EDICT_TO_PROG(e); }
    void SetGlobalVec(kit::Val v, float x, float y, float z) { Set(&pr_globals[b.WordOf(v)].f, x, y, z); }

    edict_t* Trigger(float x, float y, const char* fn, float half = 8)
    {
        edict_t* e = Spawn();
        Set(e->v.origin, x, y, 0);
        Set(e->v.mins, -half, -half, -half);
        Set(e->v.maxs, half, half, half);
        e->v.solid = SOLID_TRIGGER;
        // Function 0 means no touch function. Linking with 0 below keeps a new trigger from
        // setting off touches itself.
        e->v.touch = fn ? Fn(fn) : 0;
        SV_LinkEdict(e, 0);
        return e;
    }
    // Left unlinked at the origin, so the test decides when the walk begins.
    edict_t* Mover(float half = 20)
    {
        edict_t* e = Spawn();
        Set(e->v.mins, -half, -half, -half);
        Set(e->v.maxs, half, half, half);
        e->v.solid = SOLID_BOX;
        return e;
    }
    std::vector<std::pair<int, int>> Calls() const
    {
        std::vector<std::pair<int, int>> out;
        for (auto& t : touches)
            out.push_back({t.self_arg, t.other_arg});
        return out;
    }
};

// t1 and t3 straddle x = 0 and lie in the root; t2 is in slot 1 and t4 in slot 16. The root's list
// runs first, so t3 is called before t2 although it was linked after it.
TEST_F(TouchTest, OrderIsNodesInPreOrderThenLinkingOrder)
{
    Start();
    edict_t* t1 = Trigger(0, 0, "touch_log");     // root
    edict_t* t2 = Trigger(100, 0, "touch_log");   // under children[0]
    edict_t* t3 = Trigger(0, 5, "touch_log");     // root, linked later
    edict_t* t4 = Trigger(-100, 0, "touch_log");  // under children[1]
    Trigger(0, -5, nullptr);                      // no touch function
    edict_t* solid = Trigger(0, 0, "touch_log");
    solid->v.solid = SOLID_BOX;
    // Relinked to move it into the solid list, which the walk does not call even though the boxes
    // meet.
    SV_LinkEdict(solid, 0);
    edict_t* far = Trigger(900, 400, "touch_log");  // boxes do not meet

    edict_t* m = Mover(200);
    m->v.solid = SOLID_TRIGGER;  // a trigger never touches itself
    m->v.touch = Fn("touch_log");
    // Two values the walk itself would not leave there, so the checks at the end show that both
    // globals are put back.
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(far);
    PR_GlobalInt(GlobalVar::other_ent) = EDICT_TO_PROG(t1);
    sv.time = 7.25;
    SV_LinkEdict(m, 1);

    int M = Num(m);
    std::vector<std::pair<int, int>> want = {{Num(t1), M}, {Num(t3), M}, {Num(t2), M}, {Num(t4), M}};
    EXPECT_EQ(Calls(), want);
    for (auto& t : touches) {
        EXPECT_EQ(t.self_global, t.self_arg);
        EXPECT_EQ(t.other_global, M);
        EXPECT_EQ(t.time, 7.25f);
    }
    EXPECT_EQ(PR_GlobalInt(GlobalVar::this_ent), EDICT_TO_PROG(far));
    EXPECT_EQ(PR_GlobalInt(GlobalVar::other_ent), EDICT_TO_PROG(t1));
    EXPECT_EQ(sv_link_next, nullptr);
}

TEST_F(TouchTest, TouchThatRemovesTheNextTriggerContinuesAfterIt)
{
    // Three ways to take b2 out of the list while a's touch runs. The walk has already noted b2 as
    // next in sv_link_next, so unlinking has to move that on to c. Otherwise the walk would follow
    // null links or go on in another node's list.
    for (const char* fn : {"touch_free", "touch_unlink", "touch_relink"}) {
        SCOPED_TRACE(fn);
        touches.clear();
        // Starts a fresh area and tree, so nothing of the round before remains.
        Start();
        edict_t* a = Trigger(0, 0, fn);
        edict_t* b2 = Trigger(0, 1, "touch_log");
        edict_t* c = Trigger(0, 2, "touch_log");
        SetGlobalEnt(victim, b2);
        // Only touch_relink reads it. The place is outside the mover's box, so b2 must not be
        // called from there.
        SetGlobalVec(far, 900, 400, 0);
        edict_t* m = Mover();
        SV_LinkEdict(m, 1);
        std::vector<std::pair<int, int>> want = {{Num(a), Num(m)}, {Num(c), Num(m)}};
        EXPECT_EQ(Calls(), want);
        EXPECT_EQ(sv_link_next, nullptr);
    }
}

// A touch that links another entity with touches (a nested walk) and then
// moves the outer walk's next trigger into another node's list: the outer
// walk still steps over it to the trigger after.
TEST_F(TouchTest, NestedWalkKeepsTheOuterWalkGuarded)
{
    Start();
    edict_t* a = Trigger(0, 0, "touch_nest");
    edict_t* b2 = Trigger(0, 1, "touch_log");
    edict_t* c = Trigger(0, 2, "touch_log");
    edict_t* n = Trigger(-600, -300, "touch_log");  // met by the nested walk only
    edict_t* x = Mover(4);
    // x is moved to (-600, -300) and meets n, well outside the reach of m. Ending that inner walk
    // must bring back the outer walk's saved next link, or moving b2 afterwards would go
    // unnoticed.
    SetGlobalEnt(mover, x);
    SetGlobalEnt(victim, b2);
    SetGlobalVec(home, -600, -300, 0);
    SetGlobalVec(far, 900, 400, 0);
    edict_t* m = Mover();
    SV_LinkEdict(m, 1);
    // n comes between a and c because the nested walk runs inside a's touch.
    std::vector<std::pair<int, int>> want = {{Num(a), Num(m)}, {Num(n), Num(x)}, {Num(c), Num(m)}};
    EXPECT_EQ(Calls(), want);
    EXPECT_NE(Where(b2).first, 0);  // b2 now lives elsewhere
    EXPECT_EQ(sv_link_next, nullptr);
}

TEST_F(TouchTest, AnErrorInATouchLeavesNoWalkBehind)
{
    Start();
    Trigger(0, 0, "touch_fail");
    edict_t* m = Mover();
    // The error is thrown out through the walk. The saved link has to be cleared on that way too,
    // or a later unlink would act on a walk that is gone.
    EXPECT_THROW(SV_LinkEdict(m, 1), HostError);
    EXPECT_EQ(sv_link_next, nullptr);
}

TEST_F(TouchTest, TouchThatFreesTheMoverStillEndsTheWalk)
{
    Start();
    edict_t* a = Trigger(0, 0, "touch_free");
    edict_t* c = Trigger(0, 2, "touch_log");
    edict_t* m = Mover();
    SetGlobalEnt(victim, m);
    SV_LinkEdict(m, 1);
    // c is still called with the freed mover as the other entity: the walk goes by the triggers'
    // list, which losing the mover does not disturb.
    std::vector<std::pair<int, int>> want = {{Num(a), Num(m)}, {Num(c), Num(m)}};
    EXPECT_EQ(Calls(), want);
    EXPECT_EQ(m->free, 1);
    EXPECT_EQ(Where(m), std::make_pair(-1, -1));
}

} // namespace
} // namespace world_test
