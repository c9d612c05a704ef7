// Persistent effects: slots, payloads by type and protocol, culling by
// distance, joining clients, and the effects block of the save files.
#include "server_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/cvar.h"
#include "core/errors.h"
#include "progs/pr_exec.h"

namespace server_test {
namespace {

using Args = std::vector<std::vector<float>>;

struct Effects : ServerTest {
    void SetUp() override
    {
        ServerTest::SetUp();
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        // Start writes into this buffer by default and the tests compare its whole contents, so
        // whatever the spawn left in it has to go first.
        SZ_Clear(&sv.reliable_datagram);
        Printed();
    }

    // starteffect(type, args...): the slot it returned.
    int Start(float type, const Args& args = {}, sizebuf_t* sb = &sv.reliable_datagram)
    {
        // Each parameter takes three words, so args[n] begins at word 3 * (n + 1) and the type
        // sits alone in word 0. Start(3, {{8, 16, 24}, {2.5f}}) puts 3 in word 0, 8 16 24 in words
        // 3 to 5 and 2.5 in word 6.
        const int parm0 = PR_GlobalWord(GlobalVar::parm0);
        // Arguments a test leaves out must read as 0, not as leftovers of the previous call;
        // Start(1) depends on this.
        for (int i = 0; i < 8 * 3; i++)
            pr_globals[parm0 + i].f = 0;
        pr_globals[parm0].f = type;
        for (size_t n = 0; n < args.size(); n++)
            for (size_t k = 0; k < args[n].size(); k++)
                pr_globals[parm0 + 3 * (n + 1) + k].f = args[n][k];
        // The type and arguments travel through the program globals, and the chosen slot comes
        // back the same way in return_value. A HostError passes straight through to the test.
        SV_ParseEffect(sb);
        return static_cast<int>(PR_GlobalFloat(GlobalVar::return_value));
    }

    static std::vector<uint8_t> Of(const sizebuf_t& b) { return {b.data, b.data + b.cursize}; }

    std::string Saved()
    {
        FILE* f = std::tmpfile();
        SV_SaveEffects(f);
        // The position after writing is the length of the text, so it has to be read before the
        // rewind.
        std::string text(static_cast<size_t>(std::ftell(f)), 0);
        std::rewind(f);
        EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
        return text;
    }

    static void Load(const std::string& text)
    {
        FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        // Closes the file on the error path too, then rethrows so that EXPECT_THROW still sees the
        // HostError.
        try {
            SV_LoadEffects(f);
        } catch (...) {
            std::fclose(f);
            throw;
        }
        std::fclose(f);
    }
};

// Expected wire bytes with coords, angles and floats (whole test values).
struct Wire {
    std::vector<uint8_t> v;
    // The comma operator returns the object after the append, which lets calls be chained in wire
    // order.
    Wire& b(int x) { return v.push_back(static_cast<uint8_t>(x)), *this; }
    // Low byte first: s(300) gives 44, 1 and s(-14) gives 0xF2, 0xFF.
    Wire& s(int x) { return b(x).b(x >> 8); }
    Wire& l(int32_t x) { return s(x).s(x >> 16); }
    Wire& raw(const std::vector<uint8_t>& x) { return v.insert(v.end(), x.begin(), x.end()), *this; }
    // Coordinates travel as shorts in eighths of a unit, so c(3) writes 24 and c(-1) writes -8.
    Wire& c(float x) { return s(static_cast<int>(x * 8)); }
    // A full turn is 256 steps in one byte: 90 degrees becomes 64, 180 becomes 128 and 45 becomes
    // 32.
    Wire& a(float x) { return b(static_cast<int>(x * 256 / 360) & 255); }
    Wire& f(float x)
    {
        // Copies the bit pattern of the float; a cast would convert its value instead.
        uint32_t u;
        std::memcpy(&u, &x, 4);
        return l(static_cast<int32_t>(u));
    }
    Wire& c3(float x, float y, float z) { return c(x).c(y).c(z); }
    Wire& f3(float x, float y, float z) { return f(x).f(y).f(z); }
};

TEST_F(Effects, SlotsRunOutAndAnEndedSlotIsTakenFirst)
{
    for (int i = 0; i < MAX_SV_EFFECTS; i++) {
        // Each start appends another message, so emptying the buffer keeps the loop from depending
        // on its size.
        SZ_Clear(&sv.reliable_datagram);
        ASSERT_EQ(Start(1), i);
    }
    // With the table full, a start throws and also prints; no live effect is pushed out to make
    // room.
    EXPECT_THROW(Start(1), HostError);
    EXPECT_NE(Printed().find("MAX_EFFECTS reached"), std::string::npos);

    SZ_Clear(&sv.reliable_datagram);
    SV_EndEffect(7);
    EXPECT_EQ(Of(sv.reliable_datagram), (std::vector<uint8_t>{svc_end_effect, 7}));
    SZ_Clear(&sv.reliable_datagram);
    SV_EndEffect(7);  // already free: nothing to tell
    EXPECT_TRUE(Of(sv.reliable_datagram).empty());
    // Slot 7 is the only free one in a full table, so the next start must land there.
    EXPECT_EQ(Start(1), 7);

    // The two values just outside the range, one below the first slot and one above the largest
    // that fits a byte.
    for (int bad : {-1, 256})
        EXPECT_THROW(SV_EndEffect(bad), HostError) << bad;
    // Frees a slot first. With the table still full, Start(63) would throw for lack of room and
    // never show that the type is refused; the printed text tells the two errors apart.
    SV_EndEffect(0);
    Printed();
    EXPECT_THROW(Start(63), HostError);
    EXPECT_NE(Printed().find("SV_ParseEffect: bad type"), std::string::npos);
}

TEST_F(Effects, ExpiredSlotIsReusedWithoutAnEndMessage)
{
    sv.time = 10.0;
    EXPECT_EQ(Start(5, {{1, 2, 3}}), 0);
    // Word 1 holds the expiry time: type 5 started at 10 ends one second later, at 11.
    EXPECT_EQ(sv.effects[0].f(1), 11.0f);
    EXPECT_EQ(Start(1), 1);
    EXPECT_EQ(Start(18, {{1, 1, 1}}), 2);
    EXPECT_EQ(sv.effects[2].f(1), 0.0f);  // type 18 never expires
    // Just before the expiry slot 0 is still taken, so the start goes on to slot 3.
    sv.time = 10.99;
    EXPECT_EQ(Start(5), 3);
    // The limit is inclusive: a time equal to the expiry already frees the slot.
    sv.time = 11.0;
    SZ_Clear(&sv.reliable_datagram);
    EXPECT_EQ(Start(5, {{4, 5, 6}}), 0);
    // Only the start message is written, with no svc_end_effect for the old effect before it.
    EXPECT_EQ(Of(sv.reliable_datagram), Wire().b(svc_start_effect).b(0).b(5).c3(4, 5, 6).v);
}

struct PayloadCase {
    int type;
    Args args;
    Wire payload19;  // after slot and type
    int w11_bytes;   // the trailing float protocol 18 leaves out
};

TEST_F(Effects, PayloadsByTypeAndProtocol)
{
    // Values show the conversions. Shorts drop the fraction towards zero (13.7 gives 13, -14.7
    // gives -14), and the bytes of types 2 and 43 keep the low 8 bits (258 gives 2, 257 gives 1).
    // In type 55, -4 becomes 0 while 513 becomes 1. Type 42 carries a 0.05 that no argument
    // supplies, and type 40 repeats its second vector at the end.
    const std::vector<PayloadCase> cases = {
        {1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13.7f}, {-14.7f}, {0.5f}},
         Wire().c3(1, 2, 3).c3(4, 5, 6).c3(7, 8, 9).c3(10, 11, 12).s(13).s(-14).f(0.5f), 0},
        {2, {{1, 2, 3}, {90, 180, 45}, {4, 5, 6}, {300}, {258}},
         Wire().c3(1, 2, 3).a(90).a(180).a(45).c3(4, 5, 6).s(300).b(2), 0},
        {3, {{8, 16, 24}, {2.5f}}, Wire().c3(8, 16, 24).f(2.5f), 0},
        {4, {{1, 2, 3}, {0.25f, 0.5f, 0.75f}, {9}}, Wire().c3(1, 2, 3).f3(0.25f, 0.5f, 0.75f).f(9).f(0), 4},
        {42, {{1, 2, 3}, {4, 5, 6}, {7}}, Wire().c3(1, 2, 3).f3(4, 5, 6).f(0.05f).f(7), 4},
        {38, {{5, 6, 7}}, Wire().c3(5, 6, 7), 0},
        {39, {{5, 6, 7}, {0.1f, 0.2f, 0.3f}, {3}}, Wire().c3(5, 6, 7).f3(0.1f, 0.2f, 0.3f).f(3), 0},
        {40, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, Wire().c3(1, 2, 3).f3(4, 5, 6).f3(7, 8, 9).f3(4, 5, 6), 0},
        {43, {{1, 2, 3}, {4, 5, 6}, {257}, {7, 8, 9}, {3}}, Wire().c3(1, 2, 3).c3(4, 5, 6).b(1).c3(7, 8, 9).b(3), 0},
        {44, {{1, 2, 3}, {5}, {6}}, Wire().c3(1, 2, 3).s(5).f(6), 0},
        {55, {{1, 2, 3}, {-4}, {5, 6, 7}, {513}}, Wire().c3(1, 2, 3).b(0).c3(5, 6, 7).b(1), 0},
        {61, {{-1, -2, -3}}, Wire().c3(-1, -2, -3), 0},
        {18, {{1, 2, 3}}, Wire().c3(1, 2, 3), 0},
    };
    for (int protocol : {PROTOCOL_DEFAULT, PROTOCOL_OLD}) {
        sv_protocol = protocol;
        for (const PayloadCase& c : cases) {
            // An empty table makes every case land in slot 0, which the expected header relies on.
            std::memset(sv.effects, 0, sizeof(sv.effects));
            SZ_Clear(&sv.reliable_datagram);
            ASSERT_EQ(Start(static_cast<float>(c.type), c.args), 0);
            std::vector<uint8_t> want = Wire().b(svc_start_effect).b(0).b(c.type).raw(c.payload19.v).v;
            // Only types 4 and 42 have a nonzero count here, so the older protocol shortens just
            // those two, by the last 4 bytes.
            if (protocol == PROTOCOL_OLD)
                want.resize(want.size() - static_cast<size_t>(c.w11_bytes));
            EXPECT_EQ(Of(sv.reliable_datagram), want) << "type " << c.type << " protocol " << protocol;
        }
    }
    // The type is the low 8 bits of the argument as an unsigned number.
    std::memset(sv.effects, 0, sizeof(sv.effects));
    Start(256 + 18, {{1, 2, 3}});
    EXPECT_EQ(sv.effects[0].i(0), 18);
}

TEST_F(Effects, CullingReachesOnlyNearSpawnedClientsThroughTheirDatagrams)
{
    for (int i = 0; i < 4; i++)
        Connect();
    SV_CheckForNewClients();
    const float distance[4] = {300, 400, 0, 100};
    for (int i = 0; i < 4; i++) {
        svs.clients[i].spawned = i != 2;  // client 2 is still signing on
        svs.clients[i].edict->v.origin[0] = distance[i];
    }
    // Client 3's datagram already holds more than sv_ce_max_size.
    SZ_Write(&svs.clients[3].datagram, std::vector<uint8_t>(21).data(), 21);
    // The reach becomes 0.5 x 700 = 350, which lies between client 0 at 300 and client 1 at 400.
    Cvar_SetValue("sv_ce_scale", 0.5f);
    Cvar_SetValue("sv_ce_max_size", 20);

    ASSERT_EQ(Start(3, {{0, 0, 0}, {1}}), 0);
    // A culled type goes into the datagram of each client that passes and leaves the shared buffer
    // untouched.
    EXPECT_TRUE(Of(sv.reliable_datagram).empty());
    const std::vector<uint8_t> msg = Wire().b(svc_start_effect).b(0).b(3).c3(0, 0, 0).f(1).v;
    EXPECT_EQ(Of(svs.clients[0].datagram), msg);
    EXPECT_TRUE(Of(svs.clients[1].datagram).empty());  // 400 > 0.5 x 700
    EXPECT_TRUE(Of(svs.clients[2].datagram).empty());
    EXPECT_EQ(svs.clients[3].datagram.cursize, 21);

    // These go reliable whatever the scale.
    for (int type : {1, 2, 18, 43, 44}) {
        SZ_Clear(&sv.reliable_datagram);
        const int slot = Start(static_cast<float>(type), {{0, 0, 0}});
        // Three bytes are the header (message, slot, type), so a larger size proves that a payload
        // followed.
        EXPECT_GT(sv.reliable_datagram.cursize, 3) << type;
        EXPECT_EQ(sv.reliable_datagram.data[1], slot);
    }
    // A joining client's message is never culled.
    SZ_Clear(&svs.clients[1].message);
    // Client 1 was too far away for the type 3 effect in slot 0, yet that effect now leads its
    // message.
    SV_UpdateEffects(&svs.clients[1].message);
    EXPECT_EQ(svs.clients[1].message.data[1], 0);
    EXPECT_EQ(svs.clients[1].message.data[2], 3);
}

TEST_F(Effects, JoiningClientGetsEveryLiveEffectInSlotOrder)
{
    sv.time = 5;
    Start(5, {{1, 1, 1}});   // 0: expired below, still live
    Start(1);                // 1: ended below
    Start(38, {{2, 2, 2}});  // 2
    SV_EndEffect(1);
    // The type 5 effect ran out at 6, but nothing has taken its slot since, so it still counts as
    // live.
    sv.time = 20;
    sizebuf_t msg;
    uint8_t data[256];
    SZ_Init(&msg, data, sizeof(data));
    SV_UpdateEffects(&msg);
    EXPECT_EQ(Of(msg), Wire().b(svc_start_effect).b(0).b(5).c3(1, 1, 1).b(svc_start_effect).b(2).b(38).c3(2, 2, 2).v);
}

TEST_F(Effects, SavedBlockHasTheTextOfEachType)
{
    // Word 0 is the type, word 1 the expiry printed before the colon, and the payload starts at
    // word 2. Word 20 is an integer here, hence the 5 without decimals.
    effect_t& e = sv.effects[0];
    e.seti(0, 44);
    e.setf(2, 1);
    e.setf(3, 2);
    e.setf(4, 3);
    e.seti(20, 5);
    e.setf(21, 6);
    EXPECT_EQ(Saved(), "Effects: 1\nEffect: 0 44 0.000000: 1.000000 2.000000 3.000000 5 6.000000\n");
    std::memset(sv.effects, 0, sizeof(sv.effects));
    EXPECT_EQ(Saved(), "Effects: 0\n");

    // A live slot with a type the writer doesn't know makes the save throw.
    sv.effects[3].seti(0, 99);
    EXPECT_THROW(Saved(), HostError);
}

// Every save group through a save and a load, under both protocols and
// across them: what comes back is what went in, W11 of the moving types
// only when the writer's protocol carries it.
TEST_F(Effects, SaveAndLoadRoundTripsInBothProtocols)
{
    // A clock other than 0 makes an expiry taken from it differ from a cleared word.
    sv.time = 2;
    const std::vector<std::pair<int, Args>> made = {
        {1, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13}, {14}, {0.5f}}},
        {2, {{1, 2, 3}, {90, 180, 45}, {4, 5, 6}, {300}, {7}}},
        {3, {{8, 16, 24}, {2.5f}}},
        {4, {{1, 2, 3}, {0.25f, 0.5f, 0.75f}, {9}}},
        {42, {{1, 2, 3}, {4, 5, 6}, {7}}},
        {38, {{5, 6, 7}}},
        {39, {{5, 6, 7}, {0.1f, 0.2f, 0.3f}, {3}}},
        {40, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {43, {{1, 2, 3}, {4, 5, 6}, {2}, {7, 8, 9}, {3}}},
        {44, {{1, 2, 3}, {5}, {6}}},
        {55, {{1, 2, 3}, {4}, {5, 6, 7}, {200}}},
        {61, {{-1, -2, -3}}},
    };
    for (const auto& [type, args] : made)
        Start(static_cast<float>(type), args);
    // Each round overwrites the table, so every writer and reader pair starts again from this
    // copy.
    effect_t before[MAX_SV_EFFECTS];
    std::memcpy(before, sv.effects, sizeof(before));

    for (int writer : {PROTOCOL_DEFAULT, PROTOCOL_OLD}) {
        for (int reader : {PROTOCOL_DEFAULT, PROTOCOL_OLD}) {
            std::memcpy(sv.effects, before, sizeof(before));
            sv_protocol = writer;
            const std::string text = Saved();
            sv_protocol = reader;
            // Filling the table with junk proves that the load sets every word of every slot,
            // unused ones included; a word it skipped would show up in the memcmp.
            std::memset(sv.effects, 0xEE, sizeof(sv.effects));
            Load(text);
            for (int slot = 0; slot < MAX_SV_EFFECTS; slot++) {
                effect_t want = before[slot];
                // The older writer drops word 11 of these types, so it loads as 0 whichever
                // protocol reads it. With the newer writer it survives even under the older
                // reader.
                if (writer == PROTOCOL_OLD && (want.i(0) == 4 || want.i(0) == 42))
                    want.setf(11, 0);
                EXPECT_EQ(std::memcmp(&want, &sv.effects[slot], sizeof(want)), 0)
                    << "slot " << slot << " writer " << writer << " reader " << reader << "\n" << text;
            }
        }
    }
}

TEST_F(Effects, LoaderTakesOldAndUntidyRecordsAndRefusesBadOnes)
{
    // A type-39 record of an older file (no tail), a type 40 followed on the
    // same line by the next record, CR LF line ends and a slot outside the table.
    Load("Effects: 4\r\n"
         "Effect: 5 39 3.000000: 1.000000 2.000000 3.000000\r\n"
         "Effect: 6 40 0.000000: 1 2 3 4 5 6 7 8 9 10 11 12 Effect: 7 4 0.000000: 1 2 3 4 5 6 7.5\r\n\r\n"
         "Effect: 300 5 0.000000: 1 2 3\n");
    EXPECT_EQ(sv.effects[5].i(0), 39);
    EXPECT_EQ(sv.effects[5].f(20), 3.0f);
    for (int w : {21, 22, 23, 71})
        EXPECT_EQ(sv.effects[5].f(w), 0.0f);
    // The tenth and twelfth values of the type 40 record land in words 8 and 10. Checking slot 7
    // as well shows that reading stopped in time for the next record on that line.
    EXPECT_EQ(sv.effects[6].f(8), 10.0f);
    EXPECT_EQ(sv.effects[6].f(10), 12.0f);
    EXPECT_EQ(sv.effects[7].f(10), 7.5f);
    EXPECT_EQ(sv.effects[7].f(11), 0.0f);

    // In order: an unknown type, a type 44 record with too few values, a count larger than the
    // number of records, and a misspelt header.
    for (const char* bad : {"Effects: 1\nEffect: 0 63 0.000000: 1 2 3\n", "Effects: 1\nEffect: 0 44 0.0: 1 2\n",
                            "Effects: 2\nEffect: 0 5 0.0: 1 2 3\n", "Effect 1\n"})
        EXPECT_THROW(Load(bad), HostError) << bad;
}

} // namespace
} // namespace server_test
