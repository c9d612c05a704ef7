// The engine's writers of the shared unreliable buffer: exact bytes, the
// sound field mask and null sample, the fatal sound arguments and the room
// each writer leaves in a datagram.
#include "server_fixture.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "core/sys.h"

namespace server_test {
namespace {

// Each test starts on a running level with an empty datagram, so Datagram() shows just the bytes
// of the writer under test. Between two writers in one test the buffer has to be cleared again.
struct Writers : ServerTest {
    edict_t* door = nullptr;  // slot 35, its box centred on (0, 0, 64)

    void SetUp() override
    {
        ServerTest::SetUp();
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        // An entity and its channel share one short, slot * 8 + channel, so slot 35 shows up as
        // 280 plus the channel.
        door = EDICT_NUM(35);
        SV_ClearDatagram();
        Printed();
    }
    std::vector<uint8_t> Datagram() const
    {
        return std::vector<uint8_t>(sv.datagram.data, sv.datagram.data + sv.datagram.cursize);
    }
    // Coordinates are shorts in eighths of a unit, so z 64 is written as 512. The argument is a
    // plain reference, which is why callers build their bytes in a named variable first.
    static Bytes& Centre(Bytes& b) { return b.s(0).s(0).s(64 * 8); }
};

TEST_F(Writers, SoundBytesFollowTheFieldMask)
{
    // Each name carries its own index. Slot 2 is left alone because misc/hith2o.wav is expected
    // there.
    for (int i = 3; i <= 300; i++)
        std::snprintf(sv.sound_precache[i], sizeof(sv.sound_precache[i]), "snd/%d.wav", i);
    // The byte after code 6 is the mask: 1 for a volume other than 255, 2 for an attenuation other
    // than 1, 4 for an index above 255. Attenuation is sent times 64, so 2.0 is 128 and 0.5 is 32.
    // Index 300 is sent as its low byte, 300 - 256 = 44.
    struct Case {
        const char* sample;
        int volume;
        float attenuation;
        std::vector<uint8_t> head;  // up to the entity short
        int index;
    } cases[] = {
        {"misc/hith2o.wav", 255, 1.0f, {6, 0}, 2},  // 11 bytes in all
        {"snd/300.wav", 100, 2.0f, {6, 7, 100, 128}, 44},
        {"snd/256.wav", 255, 1.0f, {6, 4}, 0},
        {"snd/10.wav", 0, 0.5f, {6, 3, 0, 32}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        SV_ClearDatagram();
        SV_StartSound(door, 3, c.sample, c.volume, c.attenuation);
        Bytes want;
        want.raw(c.head).s(35 * 8 + 3).b(c.index);
        EXPECT_EQ(Datagram(), Centre(want).v);
    }
    SV_ClearDatagram();
    SV_StartSound(door, 3, "misc/hith2o.wav", 255, 1.0f);
    // Code and mask take 2 bytes, the entity short 2, the index 1 and the three coordinates 6.
    EXPECT_EQ(sv.datagram.cursize, 11);
}

TEST_F(Writers, NullSampleStopsTheChannelWhateverItsArguments)
{
    // With another sample these arguments would be fatal, so the null name has to be recognised,
    // in either case, before the range checks. Channel 9 simply adds to the short: 280 + 9 = 289.
    SV_StartSound(door, 9, "MISC/Null.WAV", 999, -5.0f);
    EXPECT_EQ(Datagram(), Bytes().b(16).s(35 * 8 + 9).v);
    SV_ClearDatagram();
    SV_StopSound(door, 2);
    EXPECT_EQ(Datagram(), Bytes().b(16).s(35 * 8 + 2).v);
    SV_ClearDatagram();
    SV_UpdateSoundPos(door, 1);
    Bytes pos;
    pos.b(53).s(35 * 8 + 1);
    EXPECT_EQ(Datagram(), Centre(pos).v);
}

TEST_F(Writers, UnknownSoundIsReportedAndNotWritten)
{
    SV_StartSound(door, 0, "misc/none.wav", 255, 1.0f);
    EXPECT_EQ(sv.datagram.cursize, 0);
    EXPECT_EQ(Printed(), "SV_StartSound: misc/none.wav not precached\n");
}

TEST_F(Writers, BadSoundArgumentsAreFatal)
{
    // Each row breaks one argument only. Volumes 256 and -1 and channels 8 and -1 lie one step
    // outside 0..255 and 0..7.
    struct Case {
        int volume;
        float attenuation;
        int channel;
        const char* message;
    } cases[] = {
        {256, 1, 0, "SV_StartSound: volume = 256"},
        {-1, 1, 0, "SV_StartSound: volume = -1"},
        {255, -0.5f, 0, "SV_StartSound: attenuation = -0.500000"},
        {255, 4.5f, 0, "SV_StartSound: attenuation = 4.500000"},
        {255, 1, 8, "SV_StartSound: channel = 8"},
        {255, 1, -1, "SV_StartSound: channel = -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            SV_StartSound(door, c.channel, "misc/hith2o.wav", c.volume, c.attenuation);
            // Reached only when the call returns. It records the failure and lets the other rows
            // run.
            ADD_FAILURE() << "no error";
        } catch (const SysError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(Writers, ParticlePayloads)
{
    const vec3_t org = {1, 2, 3};
    const vec3_t dir = {20, -20, 0};
    // The direction is sent times 16 and clamped to a signed byte: 20 gives 320, cut to 127, and
    // -20 is cut to -128. The count 255 goes out before the colour 7, the reverse of the argument
    // order.
    SV_StartParticle(org, dir, 7, 255);
    EXPECT_EQ(Datagram(), Bytes().b(18).s(8).s(16).s(24).b(127).b(-128).b(0).b(255).b(7).v);

    SV_ClearDatagram();
    // NaN becomes 0, the huge value stops at 127, and -0.5 * 16 = -8 fits.
    const vec3_t wild = {NAN, 1e30f, -0.5f};
    SV_StartParticle(org, wild, 1, 2);
    EXPECT_EQ(Datagram(), Bytes().b(18).s(8).s(16).s(24).b(0).b(127).b(-8).b(2).b(1).v);

    SV_ClearDatagram();
    const vec3_t lo = {-1, 0, 0}, hi = {1, 0.5f, 2};
    SV_StartParticle2(org, lo, hi, 300, 4, 9);
    Bytes p2;
    // The two corners are sent as raw floats, not as eighths: 0xBF800000 is -1, 0x3F000000 is 0.5
    // and 0x40000000 is 2.
    p2.b(34).s(8).s(16).s(24).l(0xBF800000).l(0).l(0).l(0x3F800000).l(0x3F000000).l(0x40000000);
    p2.s(300).b(9).b(4);
    EXPECT_EQ(Datagram(), p2.v);

    SV_ClearDatagram();
    // Box sizes lose their fraction, 10.9 to 10, and are not clamped: 300 keeps only its low byte,
    // 44.
    const vec3_t box = {10.9f, 20, 300};
    SV_StartParticle3(org, box, 5, 6, 7);
    EXPECT_EQ(Datagram(), Bytes().b(38).s(8).s(16).s(24).b(10).b(20).b(300 & 0xFF).s(5).b(7).b(6).v);

    SV_ClearDatagram();
    SV_StartParticle4(org, 40.7f, 5, 6, 7);
    EXPECT_EQ(Datagram(), Bytes().b(39).s(8).s(16).s(24).b(40).s(5).b(7).b(6).v);
}

TEST_F(Writers, EachWriterSkipsItsMessageWhenTheDatagramIsFull)
{
    const vec3_t v = {0, 0, 0};
    struct Case {
        const char* name;
        // The limit belongs to the writer and is not the exact room its message needs: particle
        // and sound both stop after 1008, though they write 12 and 11 bytes.
        int last_room;  // the fullest buffer it still writes into
        std::function<void()> write;
    } cases[] = {
        {"particle", 1008, [&] { SV_StartParticle(v, v, 0, 1); }},
        {"particle2", 988, [&] { SV_StartParticle2(v, v, v, 0, 0, 1); }},
        {"particle3", 1009, [&] { SV_StartParticle3(v, v, 0, 0, 1); }},
        {"particle4", 1011, [&] { SV_StartParticle4(v, 1, 0, 0, 1); }},
        {"sound", 1008, [&] { SV_StartSound(door, 0, "misc/hith2o.wav", 255, 1); }},
        {"null sound", 1020, [&] { SV_StartSound(door, 0, "misc/null.wav", 255, 1); }},
        {"stop sound", 1020, [&] { SV_StopSound(door, 0); }},
        {"sound position", 1020, [&] { SV_UpdateSoundPos(door, 0); }},
    };
    for (const Case& c : cases) {
        for (int used : {c.last_room, c.last_room + 1}) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << used);
            SV_ClearDatagram();
            // The size is set by hand to feign a full buffer. A writer that skips its message
            // leaves it unchanged, so growth alone tells the two outcomes apart.
            sv.datagram.cursize = used;
            c.write();
            EXPECT_EQ(sv.datagram.cursize > used, used == c.last_room);
        }
    }
}

} // namespace
} // namespace server_test
