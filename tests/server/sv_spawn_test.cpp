// Level spawn and the signon greeting: the bytes a client is greeted with,
// the baselines, clients present during a spawn, and the spawn's refusals.
#include "server_fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/sys.h"
#include "kit/map_builder.h"
#include "core/seismfs.h"
#include "kit/sample.h"
#include "progs/pr_strng.h"
#include "progs/pr_edict.h"
#include "support/support.h"

namespace server_test {
namespace {

// Spawns levels through SV_SpawnServer and compares the server's state, its printed output and its
// network bytes with expectations built by hand. A test may first restart the server with Start to
// choose arguments or supply files; it then spawns a map, lets clients in through ConnectLocal or
// through Connect followed by SV_CheckForNewClients, and reads what was queued or sent with
// Message, ReceiveLocal or Conn. Greeting is the reference for the tests that compare a whole
// signon. The globals sv and svs carry over from one spawn to the next within a test, which is
// what the respawn and failure tests rely on.
struct Spawn : ServerTest {
    // The greeting of the client in `slot` on the sample's "demo1".
    std::vector<uint8_t> Greeting(int slot, int protocol = 19, bool deathmatch = false)
    {
        Bytes e;
        e.b(8).str("\x02\nVERSION 1.19 SERVER (" + std::to_string(pr_crc) + " CRC)");
        e.b(11).l(protocol).b(svs.maxclients);
        if (deathmatch) {
            // The extra short exists only for deathmatch above protocol 18, so a protocol 18
            // deathmatch greeting is two bytes shorter and everything after it moves up.
            e.b(1);
            if (protocol > 18)
                e.s(0);
        } else {
            e.b(0);
        }
        e.str("Two rooms, a door and a lift");
        // No count precedes the names: models and sounds are runs of zero-terminated strings, and
        // one further zero byte closes each run.
        for (const std::string& m : Demo1Models())
            e.str(m);
        e.str("");
        for (const char* snd : kit::kSampleSounds)
            e.str(snd);
        e.str("");
        e.b(32).b(2).b(2);
        e.b(36).str("casa1");
        // Entity 0 is the world, so the client in slot 0 owns entity 1 and slot 1 owns entity 2.
        e.b(5).s(slot + 1);
        e.b(25).b(1);
        return e.v;
    }
};

TEST_F(Spawn, LocalClientIsGreetedByteForByte)
{
    struct Case {
        std::vector<std::string> args;
        int protocol;
        bool deathmatch;
    } cases[] = {
        {{}, 19, false},
        {{}, 19, true},  // the king of the hill follows the game type
        {{"-protocol", "18"}, 18, true},
        {{"-protocol", "18"}, 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << (c.deathmatch ? " deathmatch" : ""));
        Start(4, c.args);
        EXPECT_NE(startup_.find(c.protocol == 19 ? "Server using default protocol 19\n"
                                                  : "Server using old protocol 18\n"),
                  std::string::npos);
        // Set ahead of both the spawn and the connection, so that the level and the greeting see
        // the same game type.
        Cvar_SetValue("deathmatch", c.deathmatch);
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        ConnectLocal();
        ASSERT_TRUE(svs.clients[0].active);
        // Connecting only queues the greeting. SV_SendClientMessages delivers it and clears the
        // flag, while spawned stays false because the client has not answered yet.
        EXPECT_TRUE(svs.clients[0].signon_pending);
        EXPECT_FALSE(svs.clients[0].spawned);
        EXPECT_EQ(net_activeconnections, 1);
        SV_SendClientMessages();
        EXPECT_EQ(ReceiveLocal(), Greeting(0, c.protocol, c.deathmatch));
        EXPECT_FALSE(svs.clients[0].signon_pending);
    }
}

TEST_F(Spawn, BadProtocolRequestIsFatal)
{
    try {
        Start(4, {"-protocol", "17"});
        // Without this line the test would pass when Start accepts the bad protocol and throws
        // nothing.
        FAIL() << "no error";
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Bad protocol request 17: Only 18 or 19 are accepted as protocol version.");
    }
    Start(4, {"-protocol"});  // nothing follows: the default stays
    EXPECT_EQ(sv_protocol, 19);
}

TEST_F(Spawn, BaselinesOfTheWorldThePlayersAndTheModelledEntities)
{
    SV_SpawnServer("demo1", nullptr);
    ASSERT_TRUE(sv.active);
    EXPECT_EQ(sv.state, ss_active);
    EXPECT_DOUBLE_EQ(sv.time, 1.0 + 2 * 0.1);  // two physics frames
    struct Entry {
        int n, modelindex, colormap;
    };
    std::vector<Entry> got;
    // The signon buffer must hold baselines and nothing else at this point. A record is 20 bytes:
    // the type, two shorts for entity and model, six single bytes, then three pairs of an origin
    // short and an angle byte (1 + 4 + 6 + 9). The length is checked before the fields are read,
    // so a truncated record fails instead of running past the end.
    const uint8_t* p = sv.signon.data;
    const uint8_t* end = p + sv.signon.cursize;
    while (p < end) {
        ASSERT_EQ(p[0], svc_spawnbaseline);
        ASSERT_LE(p + 20, end);
        got.push_back({p[1] | p[2] << 8, p[3] | p[4] << 8, p[6]});
        p += 20;
    }
    // The world, the 4 player slots, then the door, the lift and the gate
    // (written last in the map, it takes the slot the first light freed);
    // the spawn spot has no model and the lights removed themselves. 30
    // temporary slots lie between the players and the map's entities.
    const std::vector<std::pair<int, int>> want = {{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {35, 2}, {36, 3}, {38, 4}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].n, want[i].first);
        EXPECT_EQ(got[i].modelindex, want[i].second);
        // Player entities 1 to 4 carry their own number as colormap; the world and the map's
        // entities carry 0.
        EXPECT_EQ(got[i].colormap, got[i].n >= 1 && got[i].n <= 4 ? got[i].n : 0);
    }
    Bytes world;
    world.b(22).s(0).s(1).b(0).b(0).b(0).b(0).b(0).b(0);
    for (int k = 0; k < 3; k++)
        world.s(0).b(0);
    EXPECT_EQ(std::vector<uint8_t>(sv.signon.data, sv.signon.data + 20), world.v);
    EXPECT_EQ(EDICT_NUM(35)->baseline.clear_counters[31], 99);
    EXPECT_STREQ(PR_GetString(PR_GlobalInt(GlobalVar::map_name)), "demo1");
    // Slot 1 is the world's own model, so submodel n sits in slot n + 1: "*1" in slot 2, "*2" in
    // slot 3.
    EXPECT_EQ(sv.model_precache[2], std::string("*1"));
    EXPECT_NE(sv.models[3], nullptr);
}

TEST_F(Spawn, BaselineBytesConvertFieldsWithoutOverflow)
{
    // The test program's world spawn sets out-of-range fields on the world.
    Start(4, {}, {{"progs.dat", TestProgram()}});
    SV_SpawnServer("demo1", nullptr);
    ASSERT_TRUE(sv.active);
    Bytes world;
    world.b(22).s(0).s(1);
    // The frame keeps only its low byte, 300 - 256 = 44, and skin -1 becomes 255 the same way.
    world.b(300 & 0xFF).b(0).b(0xFF);  // frame 300, colormap, skin -1
    // Scale is sent in hundredths, so 0.5 gives 50. NaN becomes 0 and 1e30 stops at 255 rather
    // than wrapping.
    world.b(50).b(0).b(0xFF);          // scale 0.5, drawflags NaN, abslight 1e30 saturated
    // Origins are sent in eighths of a unit, 12.5 * 8 = 100, and angles in 256ths of a turn, 90 *
    // 256 / 360 = 64. Origin and angle alternate by axis, which puts the yaw after the y origin.
    world.s(100).b(0).s(0).b(64).s(0).b(0);  // origin x 12.5, angles yaw 90
    EXPECT_EQ(std::vector<uint8_t>(sv.signon.data, sv.signon.data + 20), world.v);
}

TEST_F(Spawn, ConnectedClientsReconnectAndAreGreetedAgain)
{
    SV_SpawnServer("demo1", nullptr);
    qsocket_t* a = Connect();
    qsocket_t* b = Connect();
    SV_CheckForNewClients();
    ASSERT_EQ(net_activeconnections, 2);
    EXPECT_STREQ(svs.clients[0].name, "unconnected");
    EXPECT_EQ(svs.clients[1].edict, EDICT_NUM(2));
    // Put the clients in the state of having been greeted already. Otherwise leftovers of the
    // first greeting could satisfy the checks made after the second spawn.
    svs.clients[0].spawned = 1;
    for (int i = 0; i < 2; i++) {
        SZ_Clear(&svs.clients[i].message);
        svs.clients[i].signon_pending = 0;
    }

    SV_SpawnServer("demo1", nullptr);
    ASSERT_TRUE(sv.active);
    // The reconnect order goes straight out on the connection, while the new greeting waits in the
    // client's message buffer. That is why the two are checked in different places.
    const std::vector<uint8_t> reconnect = Bytes().b(9).str("reconnect\n").v;
    for (qsocket_t* s : {a, b}) {
        ASSERT_EQ(Conn(s).reliable.size(), 1u);
        EXPECT_EQ(Conn(s).reliable[0], reconnect);
    }
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Message(i), Greeting(i));
        EXPECT_FALSE(svs.clients[i].spawned);
        EXPECT_TRUE(svs.clients[i].signon_pending);
        EXPECT_EQ(svs.clients[i].edict, EDICT_NUM(i + 1));
    }
    EXPECT_EQ(net_activeconnections, 2);
}

TEST_F(Spawn, FailedSpawnDropsTheClientsWithTheirFarewell)
{
    SV_SpawnServer("demo1", nullptr);
    qsocket_t* a = Connect();
    qsocket_t* b = Connect();
    SV_CheckForNewClients();
    svs.clients[0].spawned = 1;
    // Drops the unsent greeting, so that the farewell packets compared below hold only what the
    // failed spawn added.
    for (int i = 0; i < 2; i++)
        SZ_Clear(&svs.clients[i].message);
    // Discards the output so far; the next call returns only what the failed spawn prints.
    Printed();

    SV_SpawnServer("nosuch", nullptr);
    EXPECT_NE(Printed().find("Couldn't spawn server maps/nosuch.bsp\n"), std::string::npos);
    EXPECT_FALSE(sv.active);
    for (qsocket_t* s : {a, b}) {
        ASSERT_EQ(Conn(s).reliable.size(), 2u);  // "reconnect", then the farewell
        EXPECT_EQ(Conn(s).reliable[1].back(), svc_disconnect);
        EXPECT_EQ(Conn(s).closed, 1);
    }
    // The first to go had nothing else pending; the second was told of the first.
    EXPECT_EQ(Conn(a).reliable[1], std::vector<uint8_t>{svc_disconnect});
    // Client 0 is dropped first while client 1 is still active, so three updates blanking slot 0
    // (13, 14 and 17) are queued ahead of client 1's own disconnect byte.
    EXPECT_EQ(Conn(b).reliable[1], Bytes().b(13).b(0).str("").b(14).b(0).s(0).b(17).b(0).b(0).b(2).v);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_FALSE(svs.clients[1].active);
    EXPECT_EQ(net_activeconnections, 0);
}

TEST_F(Spawn, LocalClientReconnectsAndTheLoadingProgressIsShown)
{
    // Static, so that the lambdas can reach it without a capture; it therefore outlives the test
    // and is cleared before use.
    static std::vector<std::string> events;
    events.clear();
    sv_hooks.clientstate = [] { return int(CONN_CONNECTED); };
    sv_hooks.spawnbegins = [] { events.push_back("begins"); };
    sv_hooks.loadingstart = [](int stage, int total) {
        events.push_back("start " + std::to_string(stage) + " " + std::to_string(total));
    };
    sv_hooks.loadingstep = [](int add) { events.push_back("step " + std::to_string(add)); };
    sv_hooks.reconnect = [] { events.push_back("reconnect"); };
    SV_SpawnServer("demo1", nullptr);
    // The whole sequence is compared, so a lost, added or reordered event fails. It has no
    // "reconnect" because no level was running yet.
    const std::vector<std::string> first = {"begins", "start 1 100", "step 0", "step 10", "step 5", "step 5",
                                            "start 0 0"};
    EXPECT_EQ(events, first);
    events.clear();
    SV_SpawnServer("demo1", nullptr);  // a level runs: the local client reconnects first
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], "reconnect");
}

TEST_F(Spawn, FullModelListGoesWhole)
{
    SV_SpawnServer("demo1", nullptr);
    // Fills the table to its last slot after the spawn and before the client connects, since the
    // greeting is built on connecting. With no empty slot left to stop at, the list must still be
    // closed properly after m511.
    for (int i = 6; i < MAX_SV_MODELS; i++)
        std::snprintf(sv.model_precache[i], sizeof(sv.model_precache[i]), "m%d", i);
    ConnectLocal();
    const std::vector<uint8_t> m = Message(0);
    const std::string text(m.begin(), m.end());
    // The length is given because the literal has zero bytes inside, where a plain conversion
    // would stop: 5 + 5 + 1 + 13 characters and the final terminator make 25.
    EXPECT_NE(text.find(std::string("m510\0m511\0\0misc/null.wav", 25)), std::string::npos);
}

TEST_F(Spawn, SpawnEndingInAnErrorDropsTheClientsToo)
{
    // The list assigns the program bad.dat to the map "bad" alone, so demo1 still spawns normally
    // first.
    Start(4, {}, {{"maplist.txt", {'1', '\n', 'b', 'a', 'd', ' ', 'b', 'a', 'd', '.', 'd', 'a', 't', '\n'}},
                  {"bad.dat", std::vector<uint8_t>(10, 0)}});
    SV_SpawnServer("demo1", nullptr);
    qsocket_t* a = Connect();
    SV_CheckForNewClients();
    // The spawn leaves by an exception here instead of returning, yet the clients must be dropped
    // just as after a missing map.
    EXPECT_THROW(SV_SpawnServer("bad", nullptr), HostError);  // its program is too short
    EXPECT_FALSE(sv.active);
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_EQ(Conn(a).reliable.back().back(), svc_disconnect);
    EXPECT_EQ(net_activeconnections, 0);
}

TEST_F(Spawn, MapNameLongerThanTheModelPathIsRefused)
{
    SV_SpawnServer("demo1", nullptr);
    Printed();
    // "maps/" and ".bsp" add 9 characters: 54 gives 63, or 64 bytes with the terminator, and 55
    // gives one too many. Both names print the same message, so only the state of the running
    // level tells a refusal from a failed load.
    const std::string fits(54, 'm'), over(55, 'm');
    SV_SpawnServer(over.c_str(), nullptr);
    EXPECT_NE(Printed().find("Couldn't spawn server maps/" + over + ".bsp\n"), std::string::npos);
    // Refused before anything changed: the level goes on.
    EXPECT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "demo1");
    SV_SpawnServer(fits.c_str(), nullptr);  // fits: looked for, and missing
    EXPECT_NE(Printed().find("Couldn't spawn server maps/" + fits + ".bsp\n"), std::string::npos);
    EXPECT_FALSE(sv.active);
}

TEST_F(Spawn, SkillIsClampedAndCoopTurnsDeathmatchOff)
{
    // Skill is held between 0 and 4, so -3 becomes 0 and 9 becomes 4. The last case asks for both
    // game types, and coop wins.
    struct Case {
        const char* skill;
        int coop, deathmatch;
        int current_skill;
        float game_deathmatch, game_coop;
    } cases[] = {
        {"-3", 0, 1, 0, 1, 0},
        {"9", 0, 0, 4, 0, 0},
        {"2", 1, 1, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skill);
        Start();
        Cvar_Set("skill", c.skill);
        Cvar_SetValue("deathmatch", c.deathmatch);
        // Set behind the variable's back: setting it would clear deathmatch.
        coop.value = static_cast<float>(c.coop);
        coop.integer = c.coop;
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        EXPECT_EQ(current_skill, c.current_skill);
        // The clamped value is also written back to the variable, not just kept in current_skill.
        EXPECT_EQ(skill.integer, c.current_skill);
        EXPECT_EQ(deathmatch.integer, c.coop ? 0 : c.deathmatch);
        EXPECT_EQ(PR_GlobalFloat(GlobalVar::game_deathmatch), c.game_deathmatch);
        EXPECT_EQ(PR_GlobalFloat(GlobalVar::game_coop), c.game_coop);
    }
}

TEST_F(Spawn, TitleFallsBackToTheWorldsNetname)
{
    // The message is a line number into that file, counted from 1: 0 lies just below the range and
    // 7 just above it.
    for (const char* message : {"0", "7"}) {  // "strings.txt" has 6 lines
        SCOPED_TRACE(message);
        kit::MapDesc d = kit::map_room();
        d.worldspawn = {{"message", message}, {"netname", "A bare room"}};
        Start(4, {}, {{"maps/bare.bsp", kit::build_map_bytes(d)}});
        SV_SpawnServer("bare", nullptr);
        ASSERT_TRUE(sv.active);
        ConnectLocal();
        const std::vector<uint8_t> m = Message(0);
        const std::string text(m.begin(), m.end());
        // Including the model name that follows pins the text to the title's place in the
        // greeting. The length of 26 covers both strings with their terminators.
        EXPECT_NE(text.find(std::string("A bare room\0maps/bare.bsp\0", 26)), std::string::npos);
    }
}

TEST_F(Spawn, ConnectionDuringALoadKeepsTheSpawnParameters)
{
    SV_SpawnServer("demo1", nullptr);
    for (int loadgame : {1, 0}) {
        SCOPED_TRACE(loadgame);
        sv.loadgame = loadgame;
        // A marker that a normal connection overwrites with fresh parameters, and that a
        // connection during a load must leave alone.
        svs.clients[0].spawn_parms[5] = 42;
        Connect();
        SV_CheckForNewClients();
        EXPECT_EQ(svs.clients[0].spawn_parms[5], loadgame ? 42 : 0);
        // SV_DropClient acts on the global host_client. Dropping the client frees slot 0, so the
        // second round connects into the same slot.
        host_client = &svs.clients[0];
        SV_DropClient(1);
    }
}

TEST_F(Spawn, ModelIndexAndSpawnParameters)
{
    SV_SpawnServer("demo1", nullptr);
    Printed();
    EXPECT_EQ(SV_ModelIndex("*2"), 3);
    // Empty and null names give 0 silently; only the unknown name prints, as the exact comparison
    // of the output below proves.
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);
    EXPECT_EQ(SV_ModelIndex("models/none.mdl"), 0);
    EXPECT_EQ(Printed(), "SV_ModelIndex: model models/none.mdl not precached\n");
    // The fraction is cut off, not rounded: 5.9 is saved as 5.
    PR_GlobalFloat(GlobalVar::serverflags) = 5.9f;
    SV_SaveSpawnparms();
    EXPECT_EQ(svs.serverflags, 5);
}

TEST_F(Spawn, SvEdictsWritesBelowTheUserDirectoryOnly)
{
    Printed();
    Command("sv_edicts");
    EXPECT_EQ(Printed(), "This command can only be executed on a server running a map\n");
    SV_SpawnServer("demo1", nullptr);
    Printed();
    Command("sv_edicts list.txt");
    const std::string text = support::ReadFile(std::string(fs_userdir) + "/list.txt");
    // Searching backwards from position 0 tests for a prefix. The count of 39 covers entities 0 to
    // 38, the gate being the last.
    EXPECT_EQ(text.rfind("Number of Edicts: 39\n", 0), 0u) << text;
    Command("sv_edicts");
    EXPECT_TRUE(std::filesystem::exists(std::string(fs_userdir) + "/edicts.txt"));
    // One name climbs out of the user directory and the other starts at the root; both are
    // reported as files that could not be opened.
    for (const char* bad : {"../up.txt", "/abs.txt"}) {
        Command(std::string("sv_edicts ") + bad);
        // Output was last drained before the two successful dumps, so this also shows that they
        // print nothing.
        EXPECT_EQ(Printed(), std::string("Could not open ") + bad + "\n");
    }
}

} // namespace
} // namespace server_test
