// Frame datagrams on the wire: the reference-frame series, entity updates
// against the base, visibility, throttling, the size limits, and the
// client's merge kept equal to the server's base through loss.
#include "frame_mirror.h"
#include "server_fixture.h"

#include <cstring>
#include <random>

#include "core/cvar.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "net/net_loop.h"
#include "progs/pr_strng.h"
#include "server/world.h"

namespace server_test {
namespace {

// Level names this precache slot and Thing refers to it by number, so Level has to run before
// Thing.
constexpr int kThingModel = 4;

// Plays both ends of a connection. The server sends a step, the mirror merges what arrives as a
// client would, and Ack carries the mirror's position back. The usual cycle is Level, Thing,
// Deliver, Ack, and then Deliver again to see what the acknowledgement changed.
struct Frames : ServerTest {
    FrameMirror mirror;
    bool local = false;

    // demo1 on the test program (nothing spawns but the world) with `n`
    // spawned clients standing in the west room.
    void Level(int n = 1, bool loopback = false)
    {
        Start(4, {}, {{"progs.dat", TestProgram()}});
        // A test may call Level more than once, and a mirror from the previous level would merge
        // against the wrong base.
        mirror = FrameMirror{};
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        std::strcpy(sv.model_precache[kThingModel], "models/paladin.mdl");
        local = loopback;
        // The loopback client takes slot 0, so the loop below then connects one client fewer.
        if (loopback)
            ConnectLocal();
        for (int i = loopback ? 1 : 0; i < n; i++)
            Connect();
        SV_CheckForNewClients();
        for (int i = 0; i < n; i++) {
            client_t& c = svs.clients[i];
            // Puts the client in the game by hand, and the signon text waiting in its message is
            // dropped, so that later steps send only frame data.
            c.spawned = 1;
            c.signon_pending = 0;
            SZ_Clear(&c.message);
            edict_t* p = c.edict;
            p->v.origin[0] = -400;
            p->v.origin[2] = 24;
            p->v.view_offset[2] = 22;
            // Linking after the move places the player in the world where it now stands.
            SV_LinkEdict(p, 0);
        }
        SZ_Clear(&sv.datagram);
        // These counters are shared by all clients and decide which client data field is resent,
        // so they start from 0 for every level.
        sv_clientdata_calls = sv_clientdata_rotation = 0;
        // Taken after the players are in place; the mirror needs the baselines the server compares
        // against.
        mirror.TakeBaselines();
        Printed();
    }

    // A visible model at (x, y, 24); `fresh` keeps the zero clear counters
    // of a newly allocated edict, otherwise it counts as spawned with the level.
    edict_t* Thing(float x, float y, bool fresh = false)
    {
        edict_t* e = ED_Alloc();
        e->v.model = PR_SetEngineString("models/paladin.mdl");
        e->v.modelindex = kThingModel;
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = 24;
        e->v.scale = 1;
        for (int i = 0; i < 3; i++) {
            e->v.mins[i] = -8;
            e->v.maxs[i] = 8;
        }
        // Linking uses the origin and box set above, so it has to come after them.
        SV_LinkEdict(e, 0);
        // A spawned entity has its baseline; a new one's stays zero.
        mirror.baselines[NUM_FOR_EDICT(e)] = entity_state_t{};
        if (!fresh) {
            // 99 is well past the counts at which an entity is still sent with a clear, so it is
            // treated as long known to every client.
            std::memset(e->baseline.clear_counters, 99, sizeof(e->baseline.clear_counters));
            // A scale of 1 is held as 100 in the state. With equal baselines on both sides an
            // unscaled thing sends no scale field; a difference between the two would make the
            // mirror drift from the server.
            e->baseline.scale = 100;
            mirror.baselines[NUM_FOR_EDICT(e)].scale = 100;
        }
        return e;
    }

    // One sending step; the datagram slot 0 got.
    std::vector<uint8_t> Step()
    {
        SV_SendClientMessages();
        // Network clients have their datagrams recorded by the test connection; the loopback has
        // to be read out instead.
        if (!local)
            return conns_[0].unreliable.back();
        std::vector<uint8_t> last;
        // Empties the queue, since reliable messages may be waiting as well. A result of 2 means
        // an unreliable message, and the last of those is this step's datagram.
        for (int r; (r = NET_GetMessage(loop_client)) > 0;)
            if (r == 2)
                last.assign(net_message.data, net_message.data + net_message.cursize);
        return last;
    }
    // A step whose datagram the mirror reads.
    void Deliver()
    {
        const std::vector<uint8_t> d = Step();
        // A fatal assertion leaves only this helper, so the test itself carries on after a failed
        // read.
        ASSERT_TRUE(mirror.Read(d)) << mirror.error;
    }
    // The mirror's acknowledgement reaches slot 0.
    void Ack(int slot = 0)
    {
        // Stands in for the client's reply by setting the fields directly. It takes effect at the
        // next step, so call it between two sends.
        svs.clients[slot].acked_frame = static_cast<uint8_t>(mirror.reference_frame);
        svs.clients[slot].acked_seq = static_cast<uint8_t>(mirror.current_sequence);
    }
    std::vector<int> Written() const
    {
        std::vector<int> n;
        for (const auto& u : mirror.updates)
            n.push_back(u.number);
        return n;
    }
    int BitsOf(int number) const
    {
        // Returns -1 when the last datagram had no update for the entity, which keeps that apart
        // from an update with no bits set.
        for (const auto& u : mirror.updates)
            if (u.number == number)
                return u.bits;
        return -1;
    }
};

std::pair<int, int> ReferenceOf(const std::vector<uint8_t>& d)
{
    // A throwaway mirror with no baselines is enough here, because only the frame and series
    // numbers are used. The merged states mean nothing and the result of Read is ignored.
    FrameMirror m;
    m.Read(d);
    return {m.current_frame, m.current_sequence};
}

TEST_F(Frames, FirstDatagramStartsSeriesOneAndWritesEveryVisibleEntity)
{
    Level();
    edict_t* t = Thing(-300, 100);
    const int n = NUM_FOR_EDICT(t);
    const std::vector<uint8_t> d = Step();

    // Time, client data with every field, then the entity section.
    const std::vector<uint8_t> head = Bytes().b(svc_time).raw({d[1], d[2], d[3], d[4]}).b(svc_clientdata).s(0x71FF).v;
    // Guards the comparison below from reading past the end of a short datagram.
    ASSERT_GT(d.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), d.begin()));
    const std::vector<uint8_t> section =
        Bytes()
            .b(svc_reference).b(1).b(1)
            // the player against its baseline (colormap 1): origin x and z, colour shade 0
            .b(0x80 | UPDATE_BYTE2 | UPDATE_ORIGIN_X | UPDATE_ORIGIN_Z).b(0x80).b(0x08).b(1).b(0).s(-400 * 8).s(24 * 8)
            // the thing against its zero baseline: model, origin
            .b(0x80 | UPDATE_BYTE2 | UPDATE_ORIGIN_X | UPDATE_ORIGIN_Y | UPDATE_ORIGIN_Z).b(UPDATE_MODEL >> 8).b(n)
            .s(kThingModel).s(-300 * 8).s(100 * 8).s(24 * 8)
            .b(svc_clear_edicts).b(0)
            .v;
    ASSERT_GE(d.size(), section.size());
    // Compared from the back, because the client data values between the head and this section are
    // not spelled out here.
    EXPECT_EQ(std::vector<uint8_t>(d.end() - static_cast<long>(section.size()), d.end()), section);
    // Sending replaces the acknowledged frame with 254, which stands for nothing new heard since.
    EXPECT_EQ(svs.clients[0].acked_frame, 254);
}

TEST_F(Frames, SeriesRunsToFrameSixWithoutAcksAndRebasesOnAnAck)
{
    Level();
    Thing(-300, 100);
    std::vector<std::pair<int, int>> refs;
    for (int i = 0; i < 9; i++)
        refs.push_back(ReferenceOf(Step()));
    // Without acknowledgements the frame number climbs to 6 and stays there, and the series number
    // doesn't move.
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1},
                                                       {6, 1}, {6, 1}, {6, 1}, {6, 1}};
    EXPECT_EQ(refs, expected);

    // A fresh client view: the first datagram of a series is recorded.
    Level();
    edict_t* t = Thing(-300, 100);
    Deliver();
    EXPECT_EQ(Written(), (std::vector<int>{1, NUM_FOR_EDICT(t)}));
    Ack();  // (1, 1)
    Deliver();
    EXPECT_EQ(ReferenceOf(conns_[0].unreliable.back()), (std::pair<int, int>{1, 2}));
    EXPECT_TRUE(Written().empty()) << "unchanged entities are not written";
    // The acknowledged frame has become the base, holding the player and the thing.
    EXPECT_EQ(ServerFrames(0)[0].count, 2);
    EXPECT_EQ(CompareBase(mirror, 0), "");

    // Frame 6 acknowledged: a new series on the same base.
    for (int i = 0; i < 5; i++)
        Step();
    svs.clients[0].acked_frame = 6;
    svs.clients[0].acked_seq = 2;
    t->v.origin[0] = -250;
    EXPECT_EQ(ReferenceOf(Step()), (std::pair<int, int>{1, 3}));
    // The base is still the one from series 1, with the thing at -300.
    EXPECT_EQ(ServerFrames(0)[0].states[1].origin[0], -300) << "frame 6 never becomes a base";
}

TEST_F(Frames, EveryAcknowledgedFrameValueChoosesTheNextFrame)
{
    Level();
    client_t& c = svs.clients[0];
    sv_frame_t* f = ServerFrames(0);
    for (int same = 0; same < 2; same++) {
        for (int a = 0; a < 256; a++) {
            // Gives every stored frame one state with its own number, 501 for frame 1 and so on,
            // so the number found in the base later tells which frame was copied there.
            for (int k = 0; k < SV_CLIENT_FRAMES; k++) {
                std::memset(&f[k], 0, sizeof(f[k]));
                if (k) {
                    f[k].count = 1;
                    f[k].states[0].number = static_cast<int16_t>(500 + k);  // beyond the edicts in use
                }
            }
            // Frames 1 to 3 of series 200 are out, so only acknowledgements of those can name a
            // base.
            c.sent_frame = 3;
            c.sent_seq = 200;
            c.acked_seq = same ? 200 : 199;
            c.acked_frame = static_cast<uint8_t>(a);
            const auto ref = ReferenceOf(Step());
            // Within the current series 0, 6, 255 and 1 to 3 start a new one. Other values, such
            // as 4 or 100, are passed over like an acknowledgement of series 199, and frame 4
            // follows.
            const bool newseries = same && (a == 0 || a == 6 || a == 255 || (a >= 1 && a <= 3));
            const bool rebased = same && a >= 1 && a <= 3;
            const std::pair<int, int> expected = newseries ? std::make_pair(1, 201) : std::make_pair(4, 200);
            EXPECT_EQ(ref, expected)
                << "acked " << a << " same series " << same;
            // Only 1 to 3 replace the base: acknowledging 2 leaves number 502 in it, while 0, 6
            // and 255 start a series on the old, empty base.
            EXPECT_EQ(f[0].count ? f[0].states[0].number : 0, rebased ? 500 + a : 0) << "acked " << a;
            EXPECT_EQ(c.acked_frame, 254);
        }
    }
}

TEST_F(Frames, ReusedEdictIsClearedForTwoAcknowledgedSeries)
{
    Level();
    edict_t* t = Thing(-300, 100);
    const int n = NUM_FOR_EDICT(t);
    // The first cycle makes the entity known and the second shows it silent, so a later update can
    // only come from the reuse.
    Deliver();
    Ack();
    Deliver();
    EXPECT_EQ(BitsOf(n), -1);

    // The slot is freed and taken again: its counters start at 0.
    ED_ClearEdict(t);
    t->v.model = PR_SetEngineString("models/paladin.mdl");
    t->v.modelindex = kThingModel;
    t->v.origin[0] = -200;
    SV_LinkEdict(t, 0);
    // A reference, so each check below reads the live counter for client 0.
    const uint8_t& counter = t->baseline.clear_counters[0];
    // The first Ack covers a datagram sent before the reuse and leaves the counter at 0. The
    // second confirms the first clear and raises it to 1. A lost clear therefore doesn't count.
    for (int series = 0; series < 2; series++) {
        Ack();
        Deliver();
        EXPECT_TRUE(BitsOf(n) & UPDATE_CLEAR) << series;
        EXPECT_EQ(counter, series);
        EXPECT_EQ(CompareBase(mirror, 0), "");
    }
    Ack();
    Deliver();
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(BitsOf(n), -1) << "no longer cleared, and unchanged";
    Ack();
    Deliver();
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(CompareBase(mirror, 0), "");
}

TEST_F(Frames, EntitiesOutOfSightAreRemovedAndNeverSent)
{
    Level();
    edict_t* near = Thing(-300, 100);
    // The player stands in the west room, so this one starts out of its sight.
    edict_t* far = Thing(400, 100);  // the far part of the east room
    edict_t* hidden = Thing(-300, -100);
    hidden->v.effects = 128;
    Deliver();
    EXPECT_EQ(Written(), (std::vector<int>{1, NUM_FOR_EDICT(near)}));
    Ack();

    near->v.origin[0] = 400;
    SV_LinkEdict(near, 0);
    Deliver();
    // Moving out of sight puts the entity on the removal list instead of writing an update for it.
    EXPECT_EQ(mirror.cleared, (std::vector<int>{NUM_FOR_EDICT(near)}));
    EXPECT_TRUE(Written().empty());
    Ack();
    Deliver();
    // Once the removal is acknowledged only the player is left in the base, and the entity isn't
    // listed again.
    EXPECT_EQ(ServerFrames(0)[0].count, 1);
    EXPECT_EQ(CompareBase(mirror, 0), "");
    EXPECT_TRUE(mirror.cleared.empty());

    // Seen from a camera in the east room, the far things show.
    svs.clients[0].edict->v.camera_ent = EDICT_TO_PROG(far);
    hidden->v.effects = 129;  // only exactly 128 hides
    Ack();
    Deliver();
    EXPECT_EQ(Written(), (std::vector<int>{NUM_FOR_EDICT(near), NUM_FOR_EDICT(far)}));
    svs.clients[0].edict->v.camera_ent = 12345;  // names no edict: the player's own view
    Ack();
    Deliver();
    // Back at the player's own view, the two eastern things are removed and the western one, no
    // longer hidden, is written for the first time.
    EXPECT_EQ(mirror.cleared, (std::vector<int>{NUM_FOR_EDICT(near), NUM_FOR_EDICT(far)}));
    EXPECT_EQ(Written(), (std::vector<int>{NUM_FOR_EDICT(hidden)}));
}

TEST_F(Frames, ThrottleClassesSkipSeriesByTheirVariables)
{
    Level();
    // A value of 2 lets monsters through every second series, here the even ones.
    Cvar_Set("sv_update_monsters", "2");
    edict_t* m = Thing(-300, 100);
    m->v.flags = FLAG_MONSTER;
    const int n = NUM_FOR_EDICT(m);
    // Missiles are a class of their own, so this one must arrive although monsters are held back.
    edict_t* missile = Thing(-300, -100);
    missile->v.movetype = MOVETYPE_FLYMISSILE;
    Deliver();  // series 1: monsters are not due
    EXPECT_EQ(BitsOf(n), -1);
    EXPECT_NE(BitsOf(NUM_FOR_EDICT(missile)), -1);
    Ack();
    Deliver();  // series 2
    EXPECT_NE(BitsOf(n), -1);
    Ack();
    // The move falls in a skipped series. The monster stays in the base at its old place, neither
    // updated nor removed, and the change goes out in series 4 as a single origin field.
    m->v.origin[0] = -280;
    Deliver();  // series 3: carried unchanged
    EXPECT_EQ(BitsOf(n), -1);
    Ack();
    Deliver();  // series 4
    EXPECT_EQ(BitsOf(n), UPDATE_ORIGIN_X);
    EXPECT_EQ(CompareBase(mirror, 0), "");

    // A value of 0 stops updates for the class altogether: the known monster stays as last sent
    // and a new one is never announced.
    Cvar_Set("sv_update_monsters", "0");
    Cvar_Set("sv_update_missiles", "0");
    edict_t* m2 = Thing(-250, 0);
    m2->v.flags = FLAG_MONSTER;
    for (int i = 0; i < 4; i++) {
        Ack();
        m->v.origin[0] -= 10;
        Deliver();
        EXPECT_EQ(BitsOf(n), -1);
        EXPECT_EQ(BitsOf(NUM_FOR_EDICT(m2)), -1);
    }
    EXPECT_EQ(CompareBase(mirror, 0), "");
    Cvar_Set("sv_update_monsters", "1");
    Cvar_Set("sv_update_missiles", "1");
}

TEST_F(Frames, UpdateBitsTakeTheirFlagBytesAndWireOrder)
{
    Level();
    // Pushes the next entity number past 255, where it no longer fits one byte and
    // UPDATE_ENTITY_SHORT is needed.
    while (sv.num_edicts <= 300)
        ED_Alloc();  // no model: never sent
    edict_t* t = Thing(-300, 100);
    const int n = NUM_FOR_EDICT(t);
    ASSERT_GT(n, 255);
    edict_t* step = Thing(-300, -100);
    step->v.movetype = MOVETYPE_STEP;
    Deliver();
    EXPECT_TRUE(BitsOf(n) & UPDATE_ENTITY_SHORT);
    Ack();
    Deliver();
    // A stepping mover is written even when nothing changed, with only the no-lerp bit and the
    // flags that its long number requires.
    EXPECT_EQ(BitsOf(NUM_FOR_EDICT(step)), UPDATE_NOLERP | UPDATE_ENTITY_SHORT | UPDATE_BYTE2)
        << "written every frame";

    struct Case {
        void (*change)(edict_t*);
        int bits;
    };
    // Bits in the second flag byte need UPDATE_BYTE2 to announce them, and those in the third need
    // UPDATE_BYTE3 as well; frame and yaw fit the first byte and need neither. Moving by 0.05 is
    // too small to count as a change, so that case expects no update.
    const Case cases[] = {
        {[](edict_t* e) { e->v.modelindex = 2; }, UPDATE_MODEL | UPDATE_BYTE2},
        {[](edict_t* e) { e->v.skin = 1; }, UPDATE_SKIN | UPDATE_BYTE3 | UPDATE_BYTE2},
        {[](edict_t* e) { e->v.frame = 300; }, UPDATE_FRAME},  // low byte 44, still unequal next time
        {[](edict_t* e) { e->v.angles[1] = 90; }, UPDATE_ANGLES_Y},
        {[](edict_t* e) { e->v.origin[2] += 0.05f; }, 0},
        {[](edict_t* e) { e->v.scale = 2.5f; }, UPDATE_SCALE | UPDATE_BYTE3 | UPDATE_BYTE2},
        {[](edict_t* e) { e->v.colormap = 3; }, UPDATE_COLORMAP | UPDATE_BYTE3 | UPDATE_BYTE2},
        {[](edict_t* e) { e->v.effects = 4; }, UPDATE_EFFECTS | UPDATE_BYTE3 | UPDATE_BYTE2},
    };
    for (const Case& k : cases) {
        edict_t* e = Thing(-310, 50);
        const int num = NUM_FOR_EDICT(e);
        // The first cycle introduces the entity and the second proves it quiet, so the bits seen
        // afterwards come from the change alone.
        Ack();
        Deliver();
        Ack();
        Deliver();
        ASSERT_EQ(BitsOf(num), -1);
        k.change(e);
        Ack();
        Deliver();
        // The long number sets two more bits, whatever field was changed.
        const int extra = num > 255 ? UPDATE_ENTITY_SHORT | UPDATE_BYTE2 : 0;
        EXPECT_EQ(BitsOf(num), k.bits ? k.bits | extra : -1) << num;
        EXPECT_EQ(CompareBase(mirror, 0), "");
    }

    t->v.flags = static_cast<float>(0x1000000);
    t->v.classname = PR_SetEngineString("monster_bad");
    Ack();
    // EXPECT_THROW would check only the type; the text matters here, because it names the class.
    try {
        SV_SendClientMessages();
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        EXPECT_STREQ(e.what(), "Invalid flags setting for class monster_bad");
    }
}

TEST_F(Frames, ClassModelsFollowTheReceivingClientsClass)
{
    Level(2);
    // The digit in the model name is the player class. The entity asks for xyz1, and each receiver
    // gets the file for its own class.
    std::strcpy(sv.model_precache[5], "models/xyz1.mdl");
    std::strcpy(sv.model_precache[6], "models/xyz3.mdl");
    svs.clients[0].playerclass = 3;
    svs.clients[1].playerclass = 1;
    edict_t* t = Thing(-300, 100);
    t->v.model = PR_SetEngineString("models/xyz1.mdl");
    t->v.flags = FLAG_CLASS_MODEL;
    SV_SendClientMessages();
    FrameMirror a, b;
    ASSERT_TRUE(a.Read(conns_[0].unreliable.back()));
    ASSERT_TRUE(b.Read(conns_[1].unreliable.back()));
    // The thing has the highest number and is written last, so it is the final state recorded by
    // both mirrors.
    EXPECT_EQ(a.recorded.back().modelindex, 6);
    EXPECT_EQ(b.recorded.back().modelindex, 5);

    // A class whose model is missing is told each time, and finds it once
    // it is precached.
    svs.clients[1].playerclass = 2;
    Printed();
    const int n = NUM_FOR_EDICT(t);
    // Looks up the model in the state the server stored for a sent frame; -1 means the entity
    // isn't in that frame.
    auto model = [n](int slot, int frame) {
        const sv_frame_t& f = ServerFrames(slot)[frame];
        for (int i = 0; i < f.count; i++)
            if (f.states[i].number == n)
                return static_cast<int>(f.states[i].modelindex);
        return -1;
    };
    // No acknowledgements arrive, so these two steps are frames 2 and 3 of the same series.
    SV_SendClientMessages();
    SV_SendClientMessages();
    // With no model for class 2 the entity is still sent, with model index 0.
    EXPECT_EQ(model(1, 3), 0);
    const std::string said = Printed();
    EXPECT_NE(said.find("SV_ModelIndex: model models/xyz2.mdl not precached\n"), std::string::npos);
    // Searches again from just after the first hit, to show that the message was printed more than
    // once.
    EXPECT_NE(said.find("not precached", said.find("not precached") + 1), std::string::npos);
    std::strcpy(sv.model_precache[7], "models/xyz2.mdl");
    SV_SendClientMessages();
    EXPECT_EQ(model(1, 4), 7);
    EXPECT_EQ(model(0, 4), 6);
}

TEST_F(Frames, MoreThanAFrameOfVisibleEntitiesStaysConsistent)
{
    Level(1, true);  // the loopback's limit: the 150 states bind first
    std::vector<edict_t*> things;
    // Ten columns 10 units apart and twenty rows 17 apart, all inside the west room, so visibility
    // removes none of them.
    for (int i = 0; i < 200; i++)
        things.push_back(Thing(-500 + (i % 10) * 10.0f, -170 + (i / 10) * 17.0f));
    Deliver();
    // The player takes one of the states, so not all 200 things fit.
    EXPECT_EQ(ServerFrames(0)[1].count, SV_FRAME_STATES);
    EXPECT_EQ(mirror.updates.size(), static_cast<size_t>(SV_FRAME_STATES));
    Ack();
    Deliver();
    EXPECT_EQ(CompareBase(mirror, 0), "");
    // The base is full: new entities wait while the old ones stay.
    for (int i = 0; i < 30; i++) {
        things[static_cast<size_t>(i)]->v.origin[2] = 40;
        things[static_cast<size_t>(i) + 160]->v.origin[2] = 40;
    }
    Ack();
    Deliver();
    EXPECT_EQ(Written().size(), 30u);
    Ack();
    Deliver();
    EXPECT_EQ(CompareBase(mirror, 0), "");
}

TEST_F(Frames, CrowdedLevelStaysWithinTheDatagramAndMatchesTheClientUnderLoss)
{
    Level();
    Cvar_Set("sv_update_monsters", "2");
    // A fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> x(-500, -150), y(-170, 170), u(0, 1);
    std::vector<edict_t*> things;
    for (int i = 0; i < 220; i++) {
        // Every third thing is new and needs clears, and every fourth is a throttled monster, so
        // both mechanisms run together with the size limit.
        edict_t* e = Thing(x(rng), y(rng), i % 3 == 0);
        if (i % 4 == 0)
            e->v.flags = FLAG_MONSTER;
        things.push_back(e);
    }
    std::vector<std::pair<int, int>> acks;  // what the client sent, newest last
    int delivered = 0, biggest = 0, series = 0;
    for (int frame = 0; frame < 400; frame++) {
        for (edict_t* e : things) {
            const float r = u(rng);
            // Per thing and frame: 30% move, 3% switch between hidden and shown, 2% change
            // animation frame and 0.5% are freed and reused.
            if (r < 0.3f)
                e->v.origin[0] = x(rng);
            else if (r < 0.33f)
                e->v.effects = e->v.effects == 128 ? 0 : 128;
            else if (r < 0.35f)
                e->v.frame = static_cast<float>(static_cast<int>(u(rng) * 10));
            else if (r < 0.355f) {
                ED_ClearEdict(e);  // freed and taken again
                e->v.model = PR_SetEngineString("models/paladin.mdl");
                e->v.modelindex = kThingModel;
                e->v.origin[0] = x(rng);
            }
            SV_LinkEdict(e, 0);
        }
        // The server reads what reached it: nothing, the newest or an older one.
        const float r = u(rng);
        // One time in five nothing reaches the server. Above 0.9 it gets the acknowledgement from
        // two before the newest, if there are that many; otherwise it gets the newest.
        if (!acks.empty() && r > 0.2f) {
            const size_t back = r > 0.9f && acks.size() > 2 ? 2 : 0;
            const auto& a = acks[acks.size() - 1 - back];
            svs.clients[0].acked_frame = static_cast<uint8_t>(a.first);
            svs.clients[0].acked_seq = static_cast<uint8_t>(a.second);
        }
        const std::vector<uint8_t> d = Step();
        ASSERT_LE(d.size(), static_cast<size_t>(MAX_DATAGRAM));
        biggest = std::max(biggest, static_cast<int>(d.size()));
        // A lost datagram is neither merged nor acknowledged, so the mirror falls behind and the
        // next one must still apply to the base it holds.
        if (u(rng) < 0.2f)
            continue;  // lost on the way
        ASSERT_TRUE(mirror.Read(d)) << mirror.error;
        delivered++;
        series += mirror.new_series;
        // The base must match after every datagram that arrives, so a mismatch is caught in the
        // frame that caused it.
        ASSERT_EQ(CompareBase(mirror, 0), "") << "frame " << frame;
        acks.push_back({mirror.reference_frame, mirror.current_sequence});
    }
    // About 320 of 400 are expected to arrive. This and the two checks below make sure the run
    // really had traffic, crowding and new series.
    EXPECT_GT(delivered, 250);
    EXPECT_GT(biggest, 900) << "the level is crowded enough to be cut";
    EXPECT_GT(series, 50);
    Cvar_Set("sv_update_monsters", "1");
}

TEST_F(Frames, StepAnnouncesFragsKeepsIdleClientsAliveAndClearsEffectBitTwo)
{
    Level(2);
    svs.clients[1].spawned = 0;
    svs.clients[0].edict->v.frags = 3;
    edict_t* t = Thing(-300, 100);
    t->v.effects = 6;
    realtime = 10;
    // At time 10 the last send is 6 seconds old, past the 5 second limit, so an empty message must
    // go out.
    svs.clients[1].last_send = 4;
    SV_SendClientMessages();
    EXPECT_EQ(Message(1), Bytes().b(svc_updatefrags).b(0).s(3).v) << "waits: not spawned, no signon pending";
    EXPECT_EQ(conns_[1].unreliable.back(), std::vector<uint8_t>{svc_nop});
    EXPECT_EQ(svs.clients[1].last_send, 10);
    EXPECT_EQ(svs.clients[0].sent_frags, 3);
    // Bit 2 lasts for a single send: 6 is 4 + 2, and only the 4 remains.
    EXPECT_EQ(t->v.effects, 4);
    const size_t keepalives = conns_[1].unreliable.size();
    // Only 4 seconds have passed since the keepalive at 10.
    realtime = 14;
    SV_SendClientMessages();
    EXPECT_EQ(conns_[1].unreliable.size(), keepalives) << "not again within 5 s";
}

// ---- reliable messages in pieces ----------------------------------------------------

struct Pieces : Frames {
    // Items of `size` bytes: svc_print and a text.
    static void Item(sizebuf_t* m, int size, char fill)
    {
        MSG_WriteByte(m, svc_print);
        // The message byte and the closing zero take one byte each, so size - 2 letters make the
        // item exactly `size` bytes.
        MSG_WriteString(m, std::string(static_cast<size_t>(size - 2), fill).c_str());
    }
};

TEST_F(Pieces, SignonAndBacklogGoOutInPiecesCutAtItemEnds)
{
    Level(1);
    client_t& c = svs.clients[0];
    c.spawned = 0;
    // A full signon buffer of marked items beside the level's own.
    while (sv.signon.cursize + 700 <= sv.signon.maxsize) {
        SV_MarkSignon();
        Item(&sv.signon, 700, 's');
    }
    SV_MarkSignon();
    // SV_ClientPrintf writes to host_client, so it has to point at this client first.
    host_client = &c;
    SV_ClientPrintf(0, "%s", std::string(900, 'b').c_str());
    SV_SendClientMessages();  // marks the backlog's end
    conns_[0].canSend = 0;    // the network still carries an earlier message
    conns_[0].reliable.clear();
    // The connection can't send now, so the backlog stays in the message and the signon data is
    // appended behind it.
    SV_SendClientMessages();
    SV_AppendSignon(&c);
    MSG_WriteByte(&c.message, svc_signonnum);
    MSG_WriteByte(&c.message, 2);
    c.signon_pending = 1;
    const std::vector<uint8_t> whole(c.message.data, c.message.data + c.message.cursize);
    // Longer than one network message, otherwise nothing would have to be cut.
    ASSERT_GT(whole.size(), static_cast<size_t>(NET_MAXMESSAGE));

    conns_[0].canSend = 1;
    // Each step can send one piece; the limit of four keeps a stuck message from looping forever.
    for (int i = 0; i < 4 && c.message.cursize; i++)
        SV_SendClientMessages();
    EXPECT_EQ(c.message.cursize, 0);
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.signon_pending, 0);
    ASSERT_GE(conns_[0].reliable.size(), 2u);
    std::vector<uint8_t> joined;
    for (const auto& piece : conns_[0].reliable) {
        EXPECT_LE(piece.size(), static_cast<size_t>(NET_MAXMESSAGE));
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // Joined in order, the pieces give back the message with nothing lost, repeated or reordered.
    EXPECT_EQ(joined, whole);
    // Every piece starts with an item.
    for (const auto& piece : conns_[0].reliable)
        EXPECT_EQ(piece[0], svc_print);
}

TEST_F(Pieces, MarksOfARewrittenMessageAreNotUsed)
{
    Level(1, true);  // over the loopback (its own limit)
    client_t& c = svs.clients[0];
    c.spawned = 0;
    c.signon_pending = 1;
    // Leaves marks at 1000, 2000 and so on up to 10000.
    for (int i = 0; i < 10; i++) {
        Item(&c.message, 1000, 'a');
        SV_MarkReliable(&c);
    }
    // Emptied and written again: the old marks now fall inside items.
    SZ_Clear(&c.message);
    // Items now end at multiples of 999, so the old mark at 1000 is one byte into the second item.
    // The total is 17 x 999 = 16983 bytes, the number in the error text.
    for (int i = 0; i < 17; i++)
        Item(&c.message, 999, 'z');
    SV_SendClientMessages();
    // With no usable place to cut, the client is dropped and the reason printed.
    EXPECT_FALSE(c.active);
    EXPECT_NE(Printed().find("reliable message of 16983 bytes is too long"), std::string::npos);
}

// ---- client data ----------------------------------------------------------------------

struct Cdata : Frames {
    std::vector<uint8_t> Write(int slot = 0)
    {
        uint8_t data[256];
        sizebuf_t m;
        SZ_Init(&m, data, sizeof(data));
        client_t& c = svs.clients[slot];
        // Called directly, without a sending step. The view data lands in the local buffer, while
        // inventory changes go to the client's reliable message, which the tests read with
        // Message.
        SV_WriteClientdataToMessage(&c, c.edict, &m);
        return std::vector<uint8_t>(data, data + m.cursize);
    }
    static int Bits(const std::vector<uint8_t>& d)
    {
        // Searches for the message byte, since damage or a set angle can come before it; the bound
        // leaves room for the two bytes of bits.
        for (size_t i = 0; i + 2 < d.size(); i++)
            if (d[i] == svc_clientdata)
                return d[i + 1] | (d[i + 2] << 8);
        return -1;
    }
    void Settle(int slot = 0)
    {
        // The first call sends every field. Its output is thrown away and the rotation restarted,
        // so the next Write shows only real changes.
        Write(slot);
        SZ_Clear(&svs.clients[slot].message);
        sv_clientdata_calls = sv_clientdata_rotation = 0;
    }
};

TEST_F(Cdata, FirstCallSendsEveryFieldAndTheWholeInventory)
{
    for (int protocol : {PROTOCOL_DEFAULT, PROTOCOL_OLD}) {
        // A new level gives a new client that has been sent nothing, so the second protocol also
        // gets its first call.
        Level();
        sv_protocol = protocol;
        edict_t* p = svs.clients[0].edict;
        p->v.flags = FLAG_ONGROUND;
        p->v.health = 100;
        p->v.puzzle_piece2 = PR_SetEngineString("key");
        info_mask = 5;
        const std::vector<uint8_t> d = Write();
        EXPECT_EQ(d, Bytes().b(svc_clientdata).s(0x71FF | CDATA_ONGROUND).b(22).raw(std::vector<uint8_t>(10, 0)).s(0).v);
        const std::vector<uint8_t> inv = Message(0);
        ASSERT_GT(inv.size(), 10u);
        // The byte after the message says which mask bytes follow. All eight do, and all are full.
        EXPECT_EQ(std::vector<uint8_t>(inv.begin(), inv.begin() + 10),
                  Bytes().b(svc_update_inv).b(0xFF).raw(std::vector<uint8_t>(8, 0xFF)).v);
        EXPECT_EQ(inv[10], 100) << "health first, as a short";
        // A: 48 bytes of fields; B: 35, seven empty and one "key" text, and
        // the two masks only above protocol 18.
        EXPECT_EQ(inv.size(), 10u + 48 + 35 + 3 + (protocol > PROTOCOL_OLD ? 8 : 0)) << protocol;
        EXPECT_EQ(svs.clients[0].send_all_fields, 0);
        // The older protocol has no room for the mask, so its value isn't recorded as sent either.
        EXPECT_EQ(svs.clients[0].sent_info_mask, protocol > PROTOCOL_OLD ? 5 : 0);
        info_mask = 0;
        sv_protocol = PROTOCOL_DEFAULT;
    }
}

TEST_F(Cdata, SingleChangesSendOnlyTheirField)
{
    struct Case {
        const char* what;
        void (*change)(edict_t*);
        int protocol;
        std::vector<uint8_t> inv;
    };
    // An update has a byte naming the mask byte that follows, the mask byte, and then the value.
    // Health sets bit 0 in both and follows as a short. A max_mana of 300 keeps only its low byte,
    // 44, and the info mask produces nothing under protocol 18.
    const Case cases[] = {
        {"health", [](edict_t* p) { p->v.health = 250; }, 19, Bytes().b(49).b(0x01).b(0x01).s(250).v},
        {"max_mana", [](edict_t* p) { p->v.max_mana = 300; }, 19, Bytes().b(49).b(0x40).b(0x10).b(300 & 0xFF).v},
        {"info_mask", [](edict_t*) { info_mask = 7; }, 18, {}},
        {"info_mask", [](edict_t*) { info_mask = 7; }, 19, Bytes().b(49).b(0x40).b(0x40).l(7).v},
        {"camera", [](edict_t* p) { p->v.camera_ent = 512; }, 19, Bytes().b(49).b(0x08).b(0x10).b(1).v},
        {"puzzle", [](edict_t* p) { p->v.puzzle_piece8 = PR_SetEngineString("gem"); }, 19,
         Bytes().b(49).b(0x40).b(0x04).str("gem").v},
        {"experience", [](edict_t* p) { p->v.experience = 70000; }, 19, Bytes().b(49).b(0x02).b(0x02).l(70000).v},
    };
    for (const Case& k : cases) {
        Level();
        sv_protocol = k.protocol;
        Settle();
        k.change(svs.clients[0].edict);
        const std::vector<uint8_t> d = Write();
        EXPECT_EQ(Message(0), k.inv) << k.what << " " << k.protocol;
        // An inventory change leaves the view data alone: no bits, hence three bytes in all.
        EXPECT_EQ(d, Bytes().b(svc_clientdata).s(0).v) << k.what;
        // The reliable message still holds just the one copy, so the second call added nothing.
        EXPECT_TRUE(Write().size() == 3 && Message(0) == k.inv) << "sent once: " << k.what;
        // The mask is a global and would otherwise show up as a change in the next case.
        info_mask = 0;
        sv_protocol = PROTOCOL_DEFAULT;
    }
}

TEST_F(Cdata, RotationForcesOneFieldEveryThirdCallAcrossClients)
{
    Level(2);
    Settle(0);
    Settle(1);
    std::vector<int> forced;
    for (int call = 1; call <= 39; call++) {
        // Alternates between the two clients. The count is shared, so the resend falls on every
        // third call overall and not on every third per client.
        const int bits = Bits(Write(call % 2));
        // Packs the call number above the bits, so one comparison checks both: the first entry is
        // 0x30002, call 3 with bit 0x2.
        if (bits)
            forced.push_back(call * 0x10000 + bits);
    }
    // Twelve different bits, together 0x71FF, and then the first again: 39 calls give 13 resends
    // and show the wrap.
    const int order[] = {0x2, 0x100, 0x20, 0x40, 0x80, 0x4, 0x8, 0x10, 0x1000, 0x2000, 0x4000, 0x1, 0x2};
    ASSERT_EQ(forced.size(), 13u);
    for (size_t i = 0; i < forced.size(); i++)
        EXPECT_EQ(forced[i], static_cast<int>(3 * (i + 1)) * 0x10000 + order[i]) << i;
}

TEST_F(Cdata, ViewValuesKeepTheirLowBitsAndDamageComesFromItsSource)
{
    Level();
    Settle();
    edict_t* p = svs.clients[0].edict;
    // Velocities travel as a signed byte in steps of 16: -40 becomes -2, 2000 becomes 125, and
    // 2100 becomes 131, which reads back as -125. The view height of 300 keeps its low byte, 44.
    p->v.velocity[0] = -40;
    p->v.velocity[1] = 2000;
    p->v.velocity[2] = 2100;
    p->v.view_offset[2] = 300;
    p->v.weaponframe = 1e30f;
    p->v.damage_take = 5;
    p->v.damage_save = 2;
    p->v.force_angle = 1;
    p->v.angles[1] = 90;
    // No damage source was set, and 0 names the world, so the damage is reported from the world's
    // centre.
    edict_t* world = EDICT_NUM(0);
    const std::vector<uint8_t> d = Write();
    // The centre is the origin plus half the sum of the box corners, worked out in double before
    // the cast.
    const float cx = static_cast<float>(world->v.origin[0] + 0.5 * (world->v.mins[0] + world->v.maxs[0]));
    // The amount saved comes before the amount taken.
    std::vector<uint8_t> damage = Bytes().b(svc_damage).b(2).b(5).v;
    uint8_t coords[6];
    sizebuf_t cb;
    SZ_Init(&cb, coords, sizeof(coords));
    MSG_WriteCoord(&cb, cx);
    for (int i = 1; i < 3; i++)
        MSG_WriteCoord(&cb, static_cast<float>(world->v.origin[i] + 0.5 * (world->v.mins[i] + world->v.maxs[i])));
    damage.insert(damage.end(), coords, coords + 6);
    const std::vector<uint8_t> expected =
        Bytes()
            .raw(damage)
            .b(svc_setangle).b(0).b(64).b(0)
            .b(svc_clientdata).s(CDATA_VIEWHEIGHT | CDATA_VELOCITY_X | CDATA_VELOCITY_Y | CDATA_VELOCITY_Z | CDATA_WEAPONFRAME)
            .b(300 & 0xFF).b(static_cast<uint8_t>(-2)).b(125).b(static_cast<uint8_t>(-125)).b(0xFF)
            .v;
    EXPECT_EQ(d, expected);
    // Both requests are used up by the send, so the next call doesn't report them again.
    EXPECT_EQ(p->v.damage_take, 0);
    EXPECT_EQ(p->v.force_angle, 0);
    // The field copy stays within every program's fields.
    EXPECT_LE(PR_EDICT_HEADER + SENT_FIELDS_BYTES, pr_edict_size);
    // The stored copy equals the fields as the call left them, so the next call compares against
    // what was really sent.
    EXPECT_EQ(std::memcmp(svs.clients[0].sent_fields, &p->v, SENT_FIELDS_BYTES), 0);
}

} // namespace
} // namespace server_test
