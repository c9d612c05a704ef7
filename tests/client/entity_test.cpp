// Client entities: the update bits against the reference, baselines and
// statics, the reference series and merge, removals, interpolation, the
// relink with its lights and visible list, colour translation and the bounds
// on what the server sends.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/chase.h"
#include "client_fixture.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/render.h"

namespace {

using kit::SvcBuilder;

// Gives the tests below a connected client with a level started, so the model table, the world and
// the entity arrays are ready. Tests that run a table of cases either call StartLevel again or
// reset the slot they use, because entity state carries over from one message to the next.
class EntityTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Connect();
        StartLevel();
    }
};

// The values differ from what the update tests send (frame 3 against 7, scale 100 against 50), so
// a field taken from the wrong side shows up in a comparison.
kit::Baseline Base()
{
    kit::Baseline b;
    b.modelindex = 2;
    b.frame = 3;
    // Colormap 0 stands for the plain map: the tests then expect the entity to point at
    // vid.colormap.
    b.colormap = 0;
    b.skin = 1;
    b.scale = 100;
    b.drawflags = 4;
    b.abslight = 9;
    b.origin = {64, 32, 8};
    b.angles = {0, 90, 45};
    return b;
}

// Builds the state a client should hold for a baseline. The value-initialised struct leaves
// effects and state_flags at 0, since the baseline copied here supplies neither. The number is
// passed separately because an entity's own baseline record keeps number 0, while a recorded state
// carries the real one.
entity_state_t StateOf(int number, const kit::Baseline& b)
{
    entity_state_t s{};
    s.number = static_cast<int16_t>(number);
    for (int i = 0; i < 3; i++) {
        s.origin[i] = b.origin[static_cast<size_t>(i)];
        s.angles[i] = b.angles[static_cast<size_t>(i)];
    }
    s.modelindex = static_cast<int16_t>(b.modelindex);
    s.frame = static_cast<byte>(b.frame);
    s.colormap = static_cast<byte>(b.colormap);
    s.skin = static_cast<byte>(b.skin);
    s.scale = static_cast<byte>(b.scale);
    s.drawflags = static_cast<byte>(b.drawflags);
    s.abslight = static_cast<byte>(b.abslight);
    return s;
}

// Compares field by field and leaves out state_flags, whose low bit tells whether the entity is in
// the reference frame and so may differ between equal states. The memcmp on the float arrays asks
// for identical bits, not nearness: 0 and -0 would count as different.
bool Same(const entity_state_t& a, const entity_state_t& b)
{
    return a.number == b.number && !memcmp(a.origin, b.origin, sizeof(a.origin)) &&
           !memcmp(a.angles, b.angles, sizeof(a.angles)) && a.modelindex == b.modelindex && a.frame == b.frame &&
           a.colormap == b.colormap && a.skin == b.skin && a.effects == b.effects && a.scale == b.scale &&
           a.drawflags == b.drawflags && a.abslight == b.abslight;
}

// Returns the numbers in recorded order, so comparing with a vector checks order as well as
// membership. Reading stops at count; entries past it may be left over from an earlier frame.
std::vector<int> Numbers(const client_frame_t& f)
{
    std::vector<int> n;
    for (int i = 0; i < f.count; i++)
        n.push_back(f.states[i].number);
    return n;
}

// Each bit brings its own fields; all others come from the baseline, and the
// recorded state holds the same as the entity.
TEST_F(EntityTest, EachUpdateBitSetsItsFieldsAndTheRestComeFromTheReference)
{
    // The edit function turns the baseline state into the expected one, so a case names just the
    // fields its bit should change.
    struct Case {
        const char* name;
        int bits;
        void (*edit)(entity_state_t&);
    };
    // Two bits bring a second field: skin also carries drawflags, and scale also carries abslight.
    // Clear drops the baseline altogether, keeping the number; with the frame bit added, frame
    // becomes 7 on top of zeros instead of on top of the baseline.
    const Case cases[] = {
        {"none", 0, [](entity_state_t&) {}},
        {"model", UPDATE_MODEL, [](entity_state_t& s) { s.modelindex = 3; }},
        {"frame", UPDATE_FRAME, [](entity_state_t& s) { s.frame = 7; }},
        {"colormap", UPDATE_COLORMAP, [](entity_state_t& s) { s.colormap = 12; }},
        {"skin", UPDATE_SKIN, [](entity_state_t& s) { s.skin = 2, s.drawflags = 0x80; }},
        {"effects", UPDATE_EFFECTS, [](entity_state_t& s) { s.effects = 0x40; }},
        {"origin x", UPDATE_ORIGIN_X, [](entity_state_t& s) { s.origin[0] = -100.5f; }},
        {"origin y", UPDATE_ORIGIN_Y, [](entity_state_t& s) { s.origin[1] = 12.125f; }},
        {"origin z", UPDATE_ORIGIN_Z, [](entity_state_t& s) { s.origin[2] = 300; }},
        {"angle x", UPDATE_ANGLES_X, [](entity_state_t& s) { s.angles[0] = 45; }},
        {"angle y", UPDATE_ANGLES_Y, [](entity_state_t& s) { s.angles[1] = 135; }},
        {"angle z", UPDATE_ANGLES_Z, [](entity_state_t& s) { s.angles[2] = 90; }},
        {"scale", UPDATE_SCALE, [](entity_state_t& s) { s.scale = 50, s.abslight = 128; }},
        {"clear", UPDATE_CLEAR, [](entity_state_t& s) { s = entity_state_t{}, s.number = 300; }},
        {"clear and frame", UPDATE_CLEAR | UPDATE_FRAME, [](entity_state_t& s) { s = entity_state_t{}, s.number = 300, s.frame = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new level for each case keeps the fields and the recorded frame of the case before out
        // of this one.
        StartLevel();
        kit::FastUpdate u;
        u.entity = 300;  // a short number, so byte two is always there
        u.bits = c.bits;
        // All values are filled in whatever the bits say; only u.bits changes between cases. A
        // field applied without its bit would therefore differ from the baseline value expected
        // below.
        u.modelindex = 3;
        u.frame = 7;
        u.colormap = 12;
        u.skin = 2;
        u.drawflags = 0x80;
        u.effects = 0x40;
        u.origin = {-100.5f, 12.125f, 300};
        u.angles = {45, 135, 90};
        u.scale = 50;
        u.abslight = 128;
        // The order matters: the baseline must exist before the update that builds on it, and the
        // reference message must open the frame before the update can be recorded. The two times
        // put the previous message at 1, in which entity 300 had no update, hence the forcelink
        // expected below.
        Parse(SvcBuilder().time(1).time(2).spawnbaseline(300, Base()).reference(1, 1).fast_update(u));
        entity_state_t want = StateOf(300, Base());
        c.edit(want);
        ASSERT_EQ(cl.frames[1].count, 1);
        const entity_state_t& got = cl.frames[1].states[0];
        EXPECT_TRUE(Same(got, want)) << "frame " << int(got.frame) << " model " << got.modelindex;
        const entity_t& e = cl_entities[300];
        // The state holds a model index and the entity a pointer, so the expected index goes
        // through the same lookup. After a clear the index is 0.
        EXPECT_EQ(e.model, CL_ModelByIndex(want.modelindex));
        EXPECT_EQ(e.frame, want.frame);
        // The sent colormap number ends up in colorshade; the entity's colormap pointer merely
        // chooses between the global map for a nonzero number and the plain map for 0.
        EXPECT_EQ(e.colorshade, want.colormap);
        EXPECT_EQ(e.colormap, want.colormap ? globalcolormap : vid.colormap);
        EXPECT_EQ(e.skinnum, want.skin);
        EXPECT_EQ(e.drawflags, want.drawflags);
        EXPECT_EQ(e.effects, want.effects);
        EXPECT_EQ(e.scale, want.scale);
        EXPECT_EQ(e.abslight, want.abslight);
        EXPECT_EQ(0, memcmp(e.msg_origins[0], want.origin, sizeof(want.origin)));
        EXPECT_EQ(0, memcmp(e.msg_angles[0], want.angles, sizeof(want.angles)));
        EXPECT_EQ(e.forcelink, 1) << "not updated by the message before";
    }
}

// Follows one entity through x = 10, 20 and 30. Slot 0 of msg_origins is the newest position and
// slot 1 the one before, so after the second update they hold 20 and 10.
TEST_F(EntityTest, AnUpdateMovesTheHistoryAndNolerpOnlyMarksTheEntity)
{
    kit::FastUpdate u;
    u.entity = 5;
    u.bits = UPDATE_ORIGIN_X;
    u.origin = {10, 0, 0};
    Parse(SvcBuilder().time(1).fast_update(u));
    Parse(SvcBuilder().time(1.1f));
    // Cleared by hand because no relink runs here; otherwise a flag left by the first update would
    // hide what the second one does.
    cl_entities[5].forcelink = 0;
    u.origin = {20, 0, 0};
    Parse(SvcBuilder().fast_update(u));
    const entity_t& e = cl_entities[5];
    EXPECT_EQ(e.msg_origins[1][0], 10);
    EXPECT_EQ(e.msg_origins[0][0], 20);
    EXPECT_EQ(e.forcelink, 0) << "updated by the message before";

    // The entity was updated by the message before, so without the nolerp bit the flag would stay
    // 0, as it did just above.
    u.bits |= UPDATE_NOLERP;
    u.origin = {30, 0, 0};
    Parse(SvcBuilder().time(1.2f).fast_update(u));
    EXPECT_EQ(e.forcelink, 1);
    EXPECT_EQ(e.msg_origins[1][0], 20) << "the history stays for the relink to skip";
}

// A baseline fills the entity's baseline (without effects, which stay); a
// static takes its fields, and a model index outside the table is no model.
TEST_F(EntityTest, BaselinesAndStatics)
{
    // Set in advance to show that spawnbaseline, which carries no effects, does not reset them.
    cl_entities[7].baseline.effects = 0x20;
    Parse(SvcBuilder().spawnbaseline(7, Base()));
    entity_state_t want = StateOf(0, Base());
    want.effects = 0x20;
    EXPECT_TRUE(Same(cl_entities[7].baseline, want));
    // Naming entity 7 raises the count to one past it, which is what lets loops up to num_entities
    // reach the slot.
    EXPECT_EQ(cl.num_entities, 8);

    kit::Baseline bad = Base();
    bad.modelindex = -1;
    Parse(SvcBuilder().spawnstatic(Base()).spawnstatic(bad));
    ASSERT_EQ(cl.num_statics, 2);
    const entity_t& s = cl_static_entities[0];
    EXPECT_EQ(s.model, cl.model_precache[2]);
    EXPECT_EQ(s.frame, 3);
    EXPECT_EQ(s.skinnum, 1);
    EXPECT_EQ(s.drawflags, 4);
    EXPECT_EQ(s.abslight, 9);
    EXPECT_EQ(s.scale, 100);
    EXPECT_EQ(s.origin[1], 32);
    EXPECT_EQ(s.angles[2], 45);
    EXPECT_EQ(s.colormap, vid.colormap);
    EXPECT_EQ(cl_static_entities[1].model, nullptr);

    // The count is set straight to the cap, so the next static is the first one too many and must
    // be refused with an error.
    cl.num_statics = CL_MAX_STATIC_ENTITIES;
    EXPECT_EQ(Outcome(SvcBuilder().spawnstatic(Base())), "error: Too many static entities");
}

// Series 10 opens with frame 1 and is merged when series 11 starts; series
// 11's first datagram carries frame k, and whether series 12 merges it
// depends on k alone. Later datagrams of a series are applied, not recorded.
TEST_F(EntityTest, SeriesAreRecordedAndMergedByTheAcknowledgedFrame)
{
    // k is the frame number in series 11's first datagram; merged tells whether series 12 folds
    // that recorded frame into the reference. Frames 1 to 5 do, while 0, 6 and 7 leave the
    // reference as it was.
    struct Row {
        int k;
        bool merged;
    };
    for (const Row row : {Row{0, false}, Row{1, true}, Row{3, true}, Row{5, true}, Row{6, false}, Row{7, false}}) {
        SCOPED_TRACE(row.k);
        StartLevel();
        SvcBuilder baselines;
        for (int n = 2; n <= 4; n++)
            baselines.spawnbaseline(n, Base());
        Parse(baselines);
        // Sends just the x origin, so x tells which datagram a state came from: 8 for series 10,
        // 16 for the recorded one of series 11, 24 for the later one.
        auto at = [](int n, float x) {
            kit::FastUpdate u;
            u.entity = n;
            u.bits = UPDATE_ORIGIN_X;
            u.origin = {x, 0, 0};
            return u;
        };
        // Nothing has been merged yet, so frame 0 stays empty while frame 1 records entities 2 and
        // 3. The merge waits for the next series.
        Parse(SvcBuilder().reference(1, 10).fast_update(at(2, 8)).fast_update(at(3, 8)).clear_edicts({}));
        EXPECT_EQ(cl.frames[0].count, 0);
        EXPECT_EQ(Numbers(cl.frames[1]), (std::vector<int>{2, 3}));
        // Starting series 11 first moves the old frame 1 into frame 0. The removal of 3 is noted
        // with the new recording, so 3 is still in the reference at this point.
        Parse(SvcBuilder().reference(row.k, 11).fast_update(at(2, 16)).fast_update(at(4, 16)).clear_edicts({3}));
        EXPECT_EQ(Numbers(cl.frames[0]), (std::vector<int>{2, 3})) << "frame 1 merged";
        EXPECT_EQ(cl.frames[0].states[0].origin[0], 8);
        EXPECT_EQ(cl.reference_frame, row.k);
        // Same series but another frame number: this datagram changes the live entities, yet adds
        // neither its states nor its removal of 4 to the recording, so num_removed stays 1.
        Parse(SvcBuilder().reference(row.k + 1, 11).fast_update(at(2, 24)).clear_edicts({4}));
        EXPECT_EQ(cl.update_state, 0);
        EXPECT_EQ(Numbers(cl.frames[1]), (std::vector<int>{2, 4})) << "not recorded";
        EXPECT_EQ(cl.num_removed, 1);
        EXPECT_EQ(cl_entities[2].msg_origins[0][0], 24) << "but applied";

        // A merge takes {2, 3}, adds the recorded 2 and 4 and drops the removed 3, giving {2, 4}
        // with entity 2 at 16, not 24. Without it {2, 3} at 8 remains.
        Parse(SvcBuilder().reference(1, 12).clear_edicts({}));
        if (row.merged) {
            EXPECT_EQ(Numbers(cl.frames[0]), (std::vector<int>{2, 4}));
            EXPECT_EQ(cl.frames[0].states[0].origin[0], 16);
        } else {
            EXPECT_EQ(Numbers(cl.frames[0]), (std::vector<int>{2, 3}));
            EXPECT_EQ(cl.frames[0].states[0].origin[0], 8);
        }
        // The reference frame's entities are the present ones.
        for (int n = 2; n <= 4; n++) {
            // The low bit of state_flags must match membership in frame 0 after the new series
            // starts. In the merged rows entity 4 counts as present even though the unrecorded
            // datagram named it for removal.
            const std::vector<int> held = Numbers(cl.frames[0]);
            const bool in = std::find(held.begin(), held.end(), n) != held.end();
            EXPECT_EQ(cl_entities[n].baseline.state_flags & 1, in ? 1 : 0) << n;
        }
        // The move acknowledges the newest series with the frame it recorded.
        EXPECT_EQ(cl.reference_frame, 1);
        EXPECT_EQ(cl.current_sequence, 12);
    }
}

// The first datagram records entity 2 and the second series merges it into frame 0. The clear then
// arrives in a later datagram of that series, and must still reach the reference entry.
TEST_F(EntityTest, AClearedEntityZeroesItsReferenceEntry)
{
    kit::FastUpdate u;
    u.entity = 2;
    u.bits = UPDATE_ORIGIN_X | UPDATE_FRAME | UPDATE_MODEL;
    u.modelindex = 2;
    u.frame = 5;
    u.origin = {40, 0, 0};
    Parse(SvcBuilder().reference(1, 1).fast_update(u));
    Parse(SvcBuilder().reference(1, 2));
    ASSERT_EQ(cl.frames[0].count, 1);
    u.bits = UPDATE_CLEAR | UPDATE_SKIN;
    u.skin = 3;
    Parse(SvcBuilder().reference(2, 2).fast_update(u));
    const entity_state_t& ref = cl.frames[0].states[0];
    // The number survives the clear, so the zeroed entry still belongs to entity 2 and later
    // updates can build on it.
    EXPECT_EQ(ref.number, 2);
    EXPECT_EQ(ref.origin[0], 0);
    EXPECT_EQ(ref.frame, 0);
    EXPECT_EQ(ref.modelindex, 0);
    EXPECT_EQ(cl_entities[2].skinnum, 3);
    EXPECT_EQ(cl_entities[2].frame, 0) << "fields not sent become 0";
    EXPECT_EQ(cl_entities[2].model, nullptr);
}

// An entity the newest datagram did not name stays drawn while it is in the
// reference frame; named by svc_clear_edicts it goes at the next relink.
TEST_F(EntityTest, PresentEntitiesStayUntilRemoved)
{
    kit::FastUpdate u;
    u.entity = 2;
    u.bits = UPDATE_MODEL | UPDATE_ORIGIN_X;
    u.modelindex = 2;
    u.origin = {40, 0, 0};
    Parse(SvcBuilder().time(1).reference(1, 1).fast_update(u).clear_edicts({}));
    Parse(SvcBuilder().time(1.05f).reference(1, 2).clear_edicts({}));
    // The time is put at the newest message, so the relink draws the entity at the end of the
    // interval, at its last sent origin.
    cl.time = 1.05;
    CL_RelinkEntities();
    ASSERT_EQ(cl_numvisedicts, 1);
    EXPECT_EQ(cl_visedicts[0], &cl_entities[2]);
    EXPECT_EQ(cl_entities[2].origin[0], 40);

    // Frame 2 of series 2 is not the datagram that opened the series, so it is not recorded; its
    // removal takes effect on the live entity all the same.
    Parse(SvcBuilder().time(1.1f).reference(2, 2).clear_edicts({2}));
    cl.time = 1.1;
    CL_RelinkEntities();
    EXPECT_EQ(cl_numvisedicts, 0);
    EXPECT_EQ(cl_entities[2].model, nullptr);
}

// A slot that lost its model gives its fragments back when flagged for
// relinking, and only then; a slot without fragments loses nothing.
TEST_F(EntityTest, RelinkUnlinksTheFragmentsOfASlotWithoutModel)
{
    ASSERT_TRUE(cl.worldmodel);
    // Counts the free list. The difference from the count at the start is the number of fragments
    // currently handed out.
    auto free_count = [] {
        int n = 0;
        for (efrag_t* ef = cl.free_efrags; ef; ef = ef->entnext)
            n++;
        return n;
    };
    // Counts the fragments of an entity from the leaves' side, following leafnext where the free
    // list uses entnext. The loop includes numleafs itself because leaf 0, the solid leaf, is not
    // part of that count.
    auto in_leaves = [](const entity_t* e) {
        int n = 0;
        for (int i = 0; i <= cl.worldmodel->numleafs; i++)
            for (efrag_t* ef = cl.worldmodel->leafs[i].efrags; ef; ef = ef->leafnext)
                n += ef->entity == e;
        return n;
    };
    const int all = free_count();
    const struct {
        bool linked, forcelink, unlinked;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.linked) + std::to_string(c.forcelink));
        entity_t* e = &cl_entities[3];
        *e = entity_t{};
        // The relink visits slots below num_entities, so slot 3 needs at least 4; max keeps a
        // larger count as it is.
        cl.num_entities = std::max(cl.num_entities, 4);
        if (c.linked) {
            e->model = cl.model_precache[2];
            ASSERT_TRUE(e->model);
            R_AddEfrags(e);
            ASSERT_TRUE(e->efrag);
        }
        const int linked = all - free_count();
        ASSERT_EQ(in_leaves(e), linked);
        // Dropping the model while efrag still points at the chain makes the state under test;
        // forcelink alone then decides whether the relink releases it.
        e->model = nullptr;
        e->forcelink = c.forcelink;
        CL_RelinkEntities();
        EXPECT_EQ(e->efrag == nullptr, c.unlinked || !c.linked);
        EXPECT_EQ(in_leaves(e), c.unlinked ? 0 : linked);
        EXPECT_EQ(free_count(), c.unlinked ? all : all - linked);
        // In the case without forcelink the fragments are still linked. They must go back before
        // the next pass overwrites the entity, or the only pointer to them would be lost and the
        // free count would stay short.
        R_RemoveEfrags(e);
        ASSERT_EQ(free_count(), all);
    }
}

// The interpolation point and the entity between its two newest positions.
TEST_F(EntityTest, InterpolationBetweenTheTwoNewestMessages)
{
    // Slot 1 is the older message and slot 0 the newer. The last two fields are there because
    // working out the fraction can write back to cl.time and cl.mtime[1].
    struct Row {
        double mtime1, mtime0, time;
        float from, to, yaw_from, yaw_to;
        float frac, x, yaw;
        double time_after, mtime1_after;
    };
    // In the cut-gap row the older time becomes 1.25 - 0.1 = 1.15, so time 1.2 gives (1.2 - 1.15)
    // / 0.1 = 0.5. The yaw row turns the short way: 10 - 350 = -340 becomes +20, and half of it
    // gives 360, which is not wrapped to 0.
    const Row rows[] = {
        {1.0, 1.1, 1.0, 0, 40, 0, 40, 0, 0, 0, 1.0, 1.0},
        {1.0, 1.1, 1.05, 0, 40, 0, 40, 0.5f, 20, 20, 1.05, 1.0},
        {1.0, 1.1, 1.1, 0, 40, 0, 40, 1, 40, 40, 1.1, 1.0},
        {1.0, 1.25, 1.2, 0, 40, 0, 0, 0.5f, 20, 0, 1.2, 1.15},                // gap cut to 0.1
        {1.0, 1.1, 0.9995, 0, 40, 0, 0, 0, 0, 0, 0.9995, 1.0},              // -0.005: clamped only
        {1.0, 1.1, 0.998, 0, 40, 0, 0, 0, 0, 0, 1.0, 1.0},                  // -0.02: time moves
        {1.0, 1.1, 1.1015, 0, 40, 0, 0, 1, 40, 0, 1.1, 1.0},                // 1.015: time moves
        {1.0, 1.1, 1.05, 0, 101, 0, 0, 0.5f, 101, 0, 1.05, 1.0},            // a jump: drawn at once
        {1.0, 1.1, 1.05, 0, 100, 0, 0, 0.5f, 50, 0, 1.05, 1.0},
        {1.0, 1.1, 1.05, 0, 0, 350, 10, 0.5f, 0, 360, 1.05, 1.0},           // through 0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.time);
        entity_t& e = cl_entities[2];
        e = entity_t{};
        e.model = cl.model_precache[2];
        cl.num_entities = 3;
        cl.mtime[0] = r.mtime0;
        cl.mtime[1] = r.mtime1;
        cl.time = r.time;
        // Equal to the newest message time, this marks the entity as updated by it, so the relink
        // keeps its model.
        e.msgtime = r.mtime0;
        e.msg_origins[1][0] = r.from;
        e.msg_origins[0][0] = r.to;
        e.msg_angles[1][1] = r.yaw_from;
        e.msg_angles[0][1] = r.yaw_to;
        // With velocities 0 and 100 the result is 100 times the fraction. This reads the fraction
        // itself even in the jump row, where the entity goes straight to 101 while the velocity is
        // still halfway.
        cl.mvelocity[1][0] = 0;
        cl.mvelocity[0][0] = 100;
        CL_RelinkEntities();
        EXPECT_NEAR(cl.velocity[0], 100 * r.frac, 1e-3);
        EXPECT_NEAR(e.origin[0], r.x, 1e-3);
        EXPECT_NEAR(e.angles[1], r.yaw, 1e-3);
        EXPECT_DOUBLE_EQ(cl.time, r.time_after);
        EXPECT_NEAR(cl.mtime[1], r.mtime1_after, 1e-9);
    }

    // No interpolation without a gap, with cl_nolerp or with a local server.
    cl.mtime[1] = 1.0;
    cl.mtime[0] = 1.1;
    cl.time = 1.05;
    // At 1.05 the fraction would be 0.5; with the cvar set it is 1 and the clock moves up to the
    // newest message. The cvar is put back for later tests.
    Cvar_Set("cl_nolerp", "1");
    EXPECT_EQ(CL_LerpPoint(), 1);
    EXPECT_EQ(cl.time, 1.1);
    Cvar_Set("cl_nolerp", "0");
}

TEST_F(EntityTest, RelinkListsEntitiesWithTheirLights)
{
    Math_InitSineTable();
    cl.num_entities = 6;
    cl.mtime[0] = cl.mtime[1] = 5;  // lights of time 0 are free
    for (int n = 1; n < 6; n++) {
        entity_t& e = cl_entities[n];
        e.model = cl.model_precache[2];
        e.msgtime = cl.mtime[0];
        // A flagged entity goes straight to its newest origin, which is x = 10 times its number
        // here; the relink clears the flag afterwards.
        e.forcelink = 1;
        e.msg_origins[0][0] = static_cast<float>(n * 10);
    }
    cl.viewentity = 1;
    cl_entities[2].effects = 0x80;        // never drawn
    cl_entities[3].effects = 0x4 | 0x10;  // the last light bit wins the slot
    cl_entities[4].effects = 0x2;         // muzzle flash ahead of the entity
    cl_entities[4].msg_angles[0][1] = 90;
    CL_RelinkEntities();
    // Of the five entities, 1 is the view entity and 2 is hidden by its effect bit, leaving 3, 4
    // and 5 in slot order.
    ASSERT_EQ(cl_numvisedicts, 3);
    EXPECT_EQ(cl_visedicts[0], &cl_entities[3]);
    EXPECT_EQ(cl_visedicts[1], &cl_entities[4]);
    EXPECT_EQ(cl_visedicts[2], &cl_entities[5]);
    EXPECT_EQ(cl_entities[3].forcelink, 0);

    const dlight_t* l3 = nullptr;
    const dlight_t* l4 = nullptr;
    // A light's key is the number of the entity that owns it.
    for (const dlight_t& d : cl_dlights) {
        if (d.key == 3)
            l3 = &d;
        if (d.key == 4)
            l4 = &d;
    }
    ASSERT_TRUE(l3 && l4);
    EXPECT_EQ(l3->dark, 1);
    EXPECT_GE(l3->radius, 200);
    EXPECT_LT(l3->radius, 232);
    EXPECT_EQ(l3->origin[2], 0);
    // Entity 4 stands at x = 40 with yaw 90, so forward is +y: the flash sits 18 units along y and
    // 16 up.
    EXPECT_NEAR(l4->origin[0], 40, 1e-3);
    EXPECT_NEAR(l4->origin[1], 18, 1e-3);
    EXPECT_EQ(l4->origin[2], 16);
    EXPECT_EQ(l4->minlight, 32);

    // The player's own entity with the chase camera on, and the list's cap.
    chase_active.value = 1;
    // The count becomes 4, not 3 + 4, because each relink builds the list from the start.
    CL_RelinkEntities();
    EXPECT_EQ(cl_numvisedicts, 4);
    cl_numvisedicts = CL_MAX_VISEDICTS;
    EXPECT_FALSE(CL_AddVisEdict(&cl_entities[1]));
    chase_active.value = 0;
}

TEST_F(EntityTest, TrailLightsFollowTheModelFlags)
{
    // The model comes from the shared table and its flags are edited in place, so they are saved
    // here and put back at the end.
    model_t* m = cl.model_precache[2];
    const int saved = m->flags;
    for (const int flags : {0x100, 0x800, 0x4 | 0x100}) {
        SCOPED_TRACE(flags);
        // A light left by the previous flags would keep key 2 and be mistaken for a new one.
        memset(cl_dlights, 0, sizeof(cl_dlights));
        m->flags = flags;
        cl.num_entities = 3;
        cl_entities[2] = entity_t{};
        cl_entities[2].model = m;
        cl_entities[2].msgtime = cl.mtime[0];
        CL_RelinkEntities();
        const dlight_t* l = nullptr;
        for (const dlight_t& d : cl_dlights)
            if (d.key == 2)
                l = &d;
        if (flags & 0x4) {
            EXPECT_EQ(l, nullptr) << "the first flag's trail alone";
        } else {
            ASSERT_NE(l, nullptr);
            // 120 less up to 19, or its darkening mirror 120 and up to 19 more.
            const float r = flags == 0x800 ? -l->radius - 19 : l->radius;
            // For 0x800 the radius is negative, from -120 to -139; negating it and taking off 19
            // maps that range to 101 to 120, so one pair of bounds serves both lights.
            EXPECT_GE(r, 101);
            EXPECT_LE(r, 120);
        }
    }
    m->flags = saved;
}

// The players' colour maps: the class block's remap rows where its masks
// allow, top first, bottom over it; outside the classes the plain map.
TEST_F(EntityTest, PlayerColourTranslation)
{
    // 64 light rows of 256 entries. The fill makes neighbouring entries and rows differ: in row 1,
    // entry 40 holds 41, so a lookup in the wrong row or column gives another value.
    static byte colormap[64 * 256];
    static byte table[PLAYER_TRANSLATION_SIZE];
    for (int i = 0; i < 64 * 256; i++)
        colormap[i] = static_cast<byte>(i ^ (i >> 8));
    // From this offset the test writes the top mask at +256, the bottom mask at +512 and ten remap
    // rows of 256 from +768. A mask value of 255 leaves an entry alone.
    const int offset = color_offsets[1];  // class 2
    memset(table, 255, sizeof(table));
    for (int j = 0; j < 256; j++) {
        table[offset + 256 + j] = j < 16 ? 0 : 255;        // top mask
        table[offset + 512 + j] = j >= 8 && j < 32 ? 0 : 255;  // bottom mask
        for (int c = 0; c < 10; c++)
            table[offset + 768 + 256 * c + j] = static_cast<byte>(100 + c);
    }
    byte* saved_colormap = vid.colormap;
    byte* saved_table = playerTranslation;
    vid.colormap = colormap;
    playerTranslation = table;

    struct Row {
        int playerclass, colors;
        // The four entries cover the mask combinations: 0 is in the top mask alone, 10 in both, 20
        // in the bottom alone and 40 in neither.
        int at0, at10, at20, at40;  // entries of light row 1
        bool warned;
    };
    auto plain = [](int j) { return colormap[256 + j]; };
    // The high four bits are the top colour and the low four the bottom, each using remap row
    // colour - 1. So 0x35 takes rows 2 and 4, filled with 102 and 104, and entry 10, in both
    // masks, shows the bottom's 104.
    const Row rows[] = {
        {2, 0x35, plain(102), plain(104), plain(104), plain(40), false},
        {2, 0xB0, plain(0), plain(10), plain(20), plain(40), false},   // 11 and 0: no remap
        {2, 0xC1, plain(0), plain(100), plain(100), plain(40), true},  // 12: warned, top none
        {6, 0x35, plain(0), plain(10), plain(20), plain(40), false},   // no such class
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.colors);
        cl.scores[0].playerclass = static_cast<float>(r.playerclass);
        cl.scores[0].colors = r.colors;
        // Made anew for each row, so a warning printed for one colour is not found again for the
        // next.
        support::PrintCapture out;
        CL_NewTranslation(0);
        const byte* t = cl.scores[0].translations + 256;
        EXPECT_EQ(t[0], r.at0);
        EXPECT_EQ(t[10], r.at10);
        EXPECT_EQ(t[20], r.at20);
        EXPECT_EQ(t[40], r.at40);
        EXPECT_EQ(out.text().find("Invalid Player Color") != std::string::npos, r.warned) << out.text();
    }

    // A player's update draws with its slot's map.
    kit::FastUpdate u;
    // Entity 1 belongs to score slot 0. Without a colormap number it gets the slot's translated
    // map instead of the plain one.
    u.entity = 1;
    Parse(SvcBuilder().fast_update(u));
    EXPECT_EQ(cl_entities[1].colormap, cl.scores[0].translations);
    EXPECT_EQ(cl_entities[1].sourcecolormap, cl.scores[0].translations);

    // Both pointers are globals the renderer and later tests read, so the made-up tables must not
    // stay in place.
    vid.colormap = saved_colormap;
    playerTranslation = saved_table;
}

// What the server sends is bounded: entity numbers, model indexes, and the
// record, merge and removal caps.
TEST_F(EntityTest, BoundsOnServerData)
{
    // Written byte by byte to send a short entity number of -1. UPDATE_ENTITY_SHORT lies in the
    // second bits byte, hence the shift by 8 and the UPDATE_BYTE2 flag announcing that byte.
    EXPECT_EQ(Outcome(SvcBuilder().byte(UPDATE_FAST | UPDATE_BYTE2).byte(UPDATE_ENTITY_SHORT >> 8).shrt(-1)),
              "error: CL_EntityNum: -1 is an invalid number");
    kit::FastUpdate u;
    u.entity = 600;
    EXPECT_EQ(Outcome(SvcBuilder().fast_update(u)), "error: CL_EntityNum: 600 is an invalid number");
    u.entity = 5;
    u.bits = UPDATE_MODEL;
    // A bad index sent in the update itself ends the message with an error, unlike the bad
    // baseline index further down.
    u.modelindex = -1;
    EXPECT_EQ(Outcome(SvcBuilder().fast_update(u)), "error: CL_ParseUpdate: bad modnum");
    EXPECT_EQ(Outcome(SvcBuilder().clear_edicts({-1})), "error: CL_EntityNum: -1 is an invalid number");

    // A baseline's bad index is no model.
    kit::Baseline b = Base();
    b.modelindex = -5;
    // With no bits set the update takes its model from the baseline, which brings the bad index
    // into play.
    u.bits = 0;
    EXPECT_EQ(Outcome(SvcBuilder().spawnbaseline(5, b).fast_update(u)), "");
    EXPECT_EQ(cl_entities[5].model, nullptr);

    // 301 updates in a recorded datagram, 255 removals: kept to the caps.
    StartLevel();
    SvcBuilder big;
    big.reference(1, 1);
    for (int i = 0; i < 301; i++) {
        kit::FastUpdate v;
        v.entity = 1 + i;
        big.fast_update(v);
    }
    std::vector<int> gone;
    for (int i = 0; i < 255; i++)
        gone.push_back(1 + i);
    big.clear_edicts(gone);
    EXPECT_EQ(Outcome(big), "");
    EXPECT_EQ(cl.frames[1].count, CL_MAX_FRAME_STATES);
    // The removal list stops at its cap, but the live entities are still handled past it: 255, the
    // last one named, loses its presence bit too.
    EXPECT_EQ(cl.num_removed, CL_MAX_REMOVED);
    EXPECT_EQ(cl_entities[255].baseline.state_flags & 1, 0) << "every named entity is removed";
    EXPECT_EQ(Outcome(SvcBuilder().reference(1, 2)), "");
    EXPECT_EQ(cl.frames[0].count, 301 - 150 - 1) << "301 recorded entities less the 150 removals kept";
}

}  // namespace
