// Temporary entities: each type's payload and what it leaves behind, and the
// beams' segments, reuse, fade and limits.
#include <cmath>
#include <cstring>

#include "client_fixture.h"
#include "models/model.h"

namespace {

using kit::SvcBuilder;
using kit::Vec3f;

class TentTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        Connect();
        StartLevel();
        cl.time = 10;
    }

    // Parses the stream message, then lists one frame.
    static std::string Stream(int type, int owner, int flags, int duration, Vec3f src, Vec3f dst, int skin = 0)
    {
        const std::string out = Outcome(SvcBuilder().temp_entity_stream(type, owner, flags, duration, skin, src, dst));
        List();
        return out;
    }

    static void List()
    {
        cl_numvisedicts = 0;
        CL_UpdateTEnts();
    }
};

// Point events: every payload is read whole (the stat after it applies);
// the explosion leaves a light; other types are fatal.
TEST_F(TentTest, PointEventsOfEveryType)
{
    const Vec3f p{16, -8, 24};
    for (int type : {0, 1, 2, 3, 7, 8, 10, 11}) {
        SCOPED_TRACE(type);
        std::memset(cl_dlights, 0, sizeof(cl_dlights));
        EXPECT_EQ(Outcome(SvcBuilder().temp_entity(type, p).updatestat(7, type)), "");
        EXPECT_EQ(cl.stats[7], type);
        EXPECT_EQ(cl_dlights[0].radius, type == 3 ? 350 : 0);
    }
    for (int type : {5, 6, 9}) {
        EXPECT_EQ(Outcome(SvcBuilder().temp_entity_pair(type, 300, p, p).updatestat(7, 100 + type)), "");
        EXPECT_EQ(cl.stats[7], 100 + type);
    }
    Outcome(SvcBuilder().temp_entity(3, p));
    const dlight_t& dl = cl_dlights[0];
    EXPECT_EQ(dl.origin[0], 16);
    EXPECT_EQ(dl.origin[2], 24);
    EXPECT_FLOAT_EQ(dl.die, 10.5f);
    EXPECT_EQ(dl.decay, 300);
    EXPECT_EQ(dl.key, 0);
    for (int type : {4, 12, 23, 33, 255})
        EXPECT_EQ(Outcome(SvcBuilder().byte(svc_temp_entity).byte(type)), "fatal: CL_ParseTEnt: bad type") << type;
    for (const stream_t& s : cl_Streams)
        EXPECT_EQ(s.models[0], nullptr);
}

// Streams by type: the models, the per-type look of a segment, and the staff
// end pieces.
TEST_F(TentTest, StreamsOfEveryType)
{
    struct Case {
        int type;
        const char* model0;
        const char* model1;
        int entities;  // for a 40-unit beam: two segments, and what the type adds
        int drawflags;
        int max_frame;  // frame below this
    };
    const std::vector<Case> cases = {
        {24, "models/stltng2.mdl", "", 2, 7, 6},     {25, "models/stchain.mdl", "", 2, 7, 1},
        {26, "models/stsunsf1.mdl", "models/stsunsf2.mdl", 6, 7, 1},
        {27, "models/stsunsf5.mdl", "", 4, 7, 8},    {28, "models/stlghtng.mdl", "", 2, 7, 6},
        {29, "models/stclrbm.mdl", "", 2, 7, 1},     {30, "models/stice.mdl", "", 2, 7, 5},
        {31, "models/stmedgaz.mdl", "", 2, 7, 36},   {32, "models/fambeam.mdl", "", 2, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CL_ClearTEnts();
        cl.time = 15;  // the ice beam's flow offset, whole part of time * 40 % 30, is 0 here
        EXPECT_EQ(Stream(c.type, 1, 3, 20, {0, 0, 0}, {40, 0, 0}, 9), "");
        const stream_t& s = cl_Streams[0];
        EXPECT_EQ(s.type, c.type);
        EXPECT_EQ(s.tag, 3);
        EXPECT_FLOAT_EQ(s.endTime, static_cast<float>(cl.time + 1));
        EXPECT_STREQ(s.models[0]->name, c.model0);
        EXPECT_EQ(s.models[1] ? std::string(s.models[1]->name) : "", c.model1);
        EXPECT_EQ(s.skin, c.type == 29 ? 9 : 0);
        ASSERT_EQ(cl_numvisedicts, c.entities);
        const entity_t* seg = cl_visedicts[0];
        EXPECT_EQ(seg->model, s.models[0]);
        EXPECT_EQ(seg->drawflags, c.drawflags);
        EXPECT_EQ(seg->abslight, 128);
        EXPECT_LT(seg->frame, c.max_frame);
        EXPECT_EQ(seg->skinnum, c.type == 29 ? 9 : 0);
        EXPECT_EQ(seg->angles[0], 0);
        EXPECT_EQ(seg->angles[1], 0);
        EXPECT_EQ(cl_visedicts[c.type == 26 ? 2 : 1]->origin[0], 30);
        if (c.type == 26) {
            EXPECT_EQ(cl_visedicts[1]->model, s.models[1]);
            EXPECT_EQ(cl_visedicts[1]->drawflags, 0x87);
            EXPECT_EQ(cl_visedicts[1]->angles[2], static_cast<float>(static_cast<int>(cl.time * 50) % 360));
        }
        if (c.type == 26 || c.type == 27) {
            const entity_t* a = cl_visedicts[c.entities - 2];
            const entity_t* b = cl_visedicts[c.entities - 1];
            EXPECT_EQ(a->model, s.models[2]);
            EXPECT_EQ(a->origin[0], 40);
            EXPECT_GE(a->scale, 80);
            EXPECT_LT(a->scale, 96);
            EXPECT_EQ(b->model, s.models[3]);
            EXPECT_EQ(b->drawflags, 0x87);
            EXPECT_GE(b->scale, 150);
            EXPECT_LT(b->scale, 166);
            EXPECT_FLOAT_EQ(s.lastTrailTime, static_cast<float>(cl.time));
        }
    }
}

TEST_F(TentTest, SegmentGeometry)
{
    struct Case {
        Vec3f dst;
        int segments;
        float pitch, yaw;
    };
    for (const Case& c : std::vector<Case>{{{65, 0, 0}, 3, 0, 0},
                                           {{0, 0, 0}, 0, 0, 0},
                                           {{0, 0, 50}, 2, 90, 0},
                                           {{0, 0, -50}, 2, 270, 0},
                                           {{-10, -10, 0}, 1, 0, 225},
                                           {{8, 8, -16}, 1, 306, 45}}) {
        SCOPED_TRACE(c.dst[0] * 1000 + c.dst[1] * 10 + c.dst[2]);
        CL_ClearTEnts();
        Stream(28, 1, 0, 20, {0, 0, 0}, c.dst);
        ASSERT_EQ(cl_numvisedicts, c.segments);
        for (int i = 0; i < c.segments; i++) {
            EXPECT_EQ(cl_visedicts[i]->angles[0], c.pitch);
            EXPECT_EQ(cl_visedicts[i]->angles[1], c.yaw);
        }
        if (c.segments == 3) {
            EXPECT_EQ(cl_visedicts[2]->origin[0], 60);
        }
    }
    // A staff beam of no length still shows its two end pieces.
    CL_ClearTEnts();
    Stream(26, 1, 0, 20, {5, 5, 5}, {5, 5, 5});
    EXPECT_EQ(cl_numvisedicts, 2);
    // The ice beam flows: its first segment moves with time.
    CL_ClearTEnts();
    cl.time = 10.1;  // whole part of 404 % 30 = 14
    Stream(30, 1, 0, 20, {0, 0, 0}, {100, 0, 0});
    EXPECT_EQ(cl_visedicts[0]->origin[0], 14);
}

TEST_F(TentTest, ReuseOverflowAndFade)
{
    Stream(24, 7, 0x21, 10, {0, 0, 0}, {10, 0, 0});
    cl.time = 10.4;
    Stream(24, 7, 0x11, 10, {0, 0, 0}, {10, 0, 0});  // same owner and tag 1
    EXPECT_EQ(cl_Streams[1].models[0], nullptr);
    EXPECT_FLOAT_EQ(cl_Streams[0].endTime, 10.9f);

    // The lightning fades over a quarter second after its end.
    cl.time = cl_Streams[0].endTime;
    List();
    ASSERT_EQ(cl_numvisedicts, 1);
    EXPECT_EQ(cl_visedicts[0]->abslight, 128);
    cl.time = cl_Streams[0].endTime + 0.25;
    List();
    ASSERT_EQ(cl_numvisedicts, 1);
    EXPECT_EQ(cl_visedicts[0]->drawflags, 0x87);
    EXPECT_EQ(cl_visedicts[0]->abslight, 80);
    EXPECT_EQ(cl_visedicts[0]->frame, 0);
    EXPECT_EQ(cl_visedicts[0]->angles[2], 0);
    cl.time += 0.01;
    List();
    EXPECT_EQ(cl_numvisedicts, 0);

    // 32 live streams of other owners: the 33rd is dropped with a message.
    CL_ClearTEnts();
    cl.time = 10;
    for (int i = 0; i < 32; i++)
        Stream(25, 100 + i, 0, 100, {0, 0, 0}, {1, 0, 0});
    support::PrintCapture out;
    Stream(25, 200, 0, 100, {0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(out.text(), "stream list overflow\n");
    // An expired one makes room again.
    cl_Streams[5].endTime = 9;
    Stream(25, 200, 0, 100, {0, 0, 0}, {1, 0, 0});
    EXPECT_EQ(cl_Streams[5].ent, 200);
}

// With flag 0x10 the source follows the owner; an owner outside the entity
// table is not followed.
TEST_F(TentTest, SourceFollowsTheOwner)
{
    cl_entities[5].origin[0] = 100;
    Stream(25, 5, 0x10, 20, {110, 0, 0}, {200, 0, 0});
    cl_entities[5].origin[0] = 150;
    List();
    EXPECT_EQ(cl_Streams[0].source[0], 160);
    EXPECT_EQ(cl_visedicts[0]->origin[0], 160);

    for (int owner : {700, -1, 600}) {
        CL_ClearTEnts();
        EXPECT_EQ(Stream(25, owner, 0x10, 20, {110, 0, 0}, {200, 0, 0}), "");
        List();
        EXPECT_EQ(cl_Streams[0].source[0], 110) << owner;
    }
}

// A full visible list or stream-entity list stops the whole update there.
TEST_F(TentTest, ListLimits)
{
    Stream(25, 1, 0, 20, {0, 0, 0}, {300, 0, 0});  // 10 segments
    cl_numvisedicts = CL_MAX_VISEDICTS - 3;
    CL_UpdateTEnts();
    EXPECT_EQ(cl_numvisedicts, CL_MAX_VISEDICTS);
    EXPECT_EQ(StreamEntityCount, 3);

    CL_ClearTEnts();
    for (int i = 0; i < 5; i++)
        Stream(25, 1, i, 20, {0, 0, 0}, {1000, 0, 0});  // 34 segments each
    List();
    EXPECT_EQ(StreamEntityCount, CL_MAX_STREAM_ENTITIES);
    EXPECT_EQ(cl_numvisedicts, CL_MAX_STREAM_ENTITIES);
}

}  // namespace
