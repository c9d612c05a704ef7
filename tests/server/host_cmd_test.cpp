// The host commands from the console and from clients: the signon replies
// and their order, identity, chat, cheats, kick, status and ping, pause,
// kill, "create", the demo loop, the model viewer and forwarding.
#include "server_fixture.h"

#include <cmath>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/msg_io.h"
#include "core/seismfs.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"

namespace server_test {
namespace {

// The size test comes first, so the iterator subtraction cannot step before the start of v.
bool EndsWith(const std::vector<uint8_t>& v, const std::vector<uint8_t>& tail)
{
    return v.size() >= tail.size() && std::equal(tail.begin(), tail.end(), v.end() - static_cast<long>(tail.size()));
}

// Commands reach the server in two ways: From runs a line as a client, Command runs it as the
// local console. Tests call Level first, then Begin where the players must be in the game. The
// readers return what has gathered since the last Clear.
struct HostCmd : ServerTest {
    // Starts demo1 with n clients connected but not signed on. An ASSERT that fails here leaves
    // only this helper, not the test that called it.
    void Level(int n)
    {
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        for (int i = 0; i < n; i++)
            Connect();
        // The connections get their client slots in this call, so the names can be set only after
        // it.
        SV_CheckForNewClients();
        // Written straight into the clients, without the name command, so no rename is printed or
        // broadcast.
        for (int i = 0; i < n; i++)
            std::snprintf(svs.clients[i].name, sizeof(svs.clients[i].name), "p%d", i);
        Clear();
    }
    // Every client through the signon, messages emptied.
    void Begin(int n)
    {
        // Each client goes through the three steps in the order the server insists on, and
        // finishes before the next one starts.
        for (int i = 0; i < n; i++) {
            From(i, "prespawn");
            From(i, "spawn");
            From(i, "begin");
        }
        Clear();
    }
    void Clear()
    {
        for (int i = 0; i < svs.maxclients; i++)
            SZ_Clear(&svs.clients[i].message);
        SZ_Clear(&sv.reliable_datagram);
        // Printed hands over the captured console text and empties it; here the text is thrown
        // away.
        Printed();
    }
    // A line from the client in `slot`, as the reader runs it.
    void From(int slot, const std::string& line)
    {
        // Command handlers find their client through these globals. They stay on this slot after
        // the call.
        host_client = &svs.clients[slot];
        sv_player = host_client->edict;
        Cmd_ExecuteString(line.c_str(), src_client);
    }
    // The texts of the prints in a client's reliable message.
    std::string Prints(int slot)
    {
        std::string out;
        const std::vector<uint8_t> m = Message(slot);
        // Each print is its code byte, the text and a zero. Reading stops at the first other
        // message, so prints behind one are not returned. A test that wants only new text has to
        // clear the message first.
        for (size_t i = 0; i + 1 < m.size(); i++) {
            if (m[i] != svc_print)
                break;
            size_t end = i + 1;
            while (end < m.size() && m[end])
                end++;
            out.append(m.begin() + static_cast<long>(i) + 1, m.begin() + static_cast<long>(end));
            // Leaves i on the closing zero; the loop's own step then reaches the next code byte.
            i = end;
        }
        return out;
    }
    std::vector<uint8_t> Broadcast() const
    {
        return std::vector<uint8_t>(sv.reliable_datagram.data, sv.reliable_datagram.data + sv.reliable_datagram.cursize);
    }
};

TEST_F(HostCmd, PrespawnAndSpawnRepliesByteForByte)
{
    Level(2);
    // Client 1 gets values unlike the defaults, so a field sent for the wrong slot or in the wrong
    // order shows up in the comparison.
    std::snprintf(svs.clients[1].name, sizeof(svs.clients[1].name), "other");
    svs.clients[1].colors = 0x35;
    svs.clients[1].playerclass = 3;
    svs.clients[1].sent_frags = 7;
    const std::vector<uint8_t> signon(sv.signon.data, sv.signon.data + sv.signon.cursize);
    ASSERT_FALSE(signon.empty());

    From(0, "prespawn");
    EXPECT_EQ(Message(0), Bytes().raw(signon).b(svc_signonnum).b(2).v);
    EXPECT_EQ(svs.clients[0].signon_pending, 1);

    // 1.5 has an exact float form, so the time bytes can be predicted. The pause is set to show
    // that spawn lifts it.
    sv.time = 1.5;
    sv.paused = 1;
    // Statistics travel as whole numbers: 2.9 must arrive as 2, in stat 13 below.
    PR_GlobalFloat(GlobalVar::found_secrets) = 2.9f;
    From(0, "spawn ignored words");
    EXPECT_EQ(sv.paused, 0);
    edict_t* ent = svs.clients[0].edict;
    EXPECT_EQ(ent->v.health, 100);  // the game set its player up
    EXPECT_STREQ(PR_GetString(ent->v.netname), "p0");

    Bytes want;
    want.b(svc_time).l(std::bit_cast<int32_t>(1.5f));
    // Runs over maxclients, not just the connected players, so empty slots are described too.
    for (int i = 0; i < svs.maxclients; i++) {
        const client_t& c = svs.clients[i];
        want.b(svc_updatename).b(i).str(c.name);
        want.b(svc_updateclass).b(i).b(static_cast<int>(c.playerclass));
        want.b(svc_updatefrags).b(i).s(c.sent_frags);
        want.b(svc_updatecolors).b(i).b(c.colors);
    }
    for (int i = 0; i < 64; i++)
        want.b(svc_lightstyle).b(i).str(sv.lightstyles[i]);
    want.b(svc_updatestat).b(11).l(0).b(svc_updatestat).b(12).l(0);
    want.b(svc_updatestat).b(13).l(2).b(svc_updatestat).b(14).l(0);
    // Turns degrees into the wire byte: 90 becomes 64, and -90 becomes -64 & 255 = 192. The third
    // angle is expected as 0 whatever the entity holds.
    auto angle = [](float a) { return static_cast<int>(a * 256 / 360) & 255; };
    want.b(svc_setangle).b(angle(ent->v.angles[0])).b(angle(ent->v.angles[1])).b(0);
    const std::vector<uint8_t> got = Message(0);
    ASSERT_GE(got.size(), want.v.size() + 2);
    // Only the start and the last two bytes are compared. What lies between them is left open,
    // which is why the size was checked first.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(want.v.size())), want.v);
    EXPECT_EQ(std::vector<uint8_t>(got.end() - 2, got.end()), (std::vector<uint8_t>{svc_signonnum, 3}));
    EXPECT_EQ(svs.clients[0].spawned, 0);

    From(0, "begin");
    EXPECT_EQ(svs.clients[0].spawned, 1);
}

TEST_F(HostCmd, SignonStepsRunOnceAndInOrder)
{
    // All lines but the last are preparation; reply, printed text and step belong to the last one
    // alone.
    struct Case {
        std::vector<std::string> lines;
        const char* reply;    // to the client
        const char* printed;  // locally
        int step;
    };
    // A refused command leaves the step where it was. Once the player has begun, a late spawn or
    // prespawn is reported on the local console, but a second begin is answered to the client.
    const Case cases[] = {
        {{"spawn"}, "spawn not valid -- not prespawned\n", "", sv_signon_connected},
        {{"begin"}, "begin not valid -- not spawned\n", "", sv_signon_connected},
        {{"prespawn", "prespawn"}, "prespawn not valid -- already prespawned\n", "", sv_signon_prespawned},
        {{"prespawn", "begin"}, "begin not valid -- not spawned\n", "", sv_signon_prespawned},
        {{"prespawn", "spawn", "spawn"}, "spawn not valid -- already spawned\n", "", sv_signon_spawned},
        {{"prespawn", "spawn", "begin", "spawn"}, "", "Spawn not valid -- already spawned\n", sv_signon_begun},
        {{"prespawn", "spawn", "begin", "prespawn"}, "", "prespawn not valid -- already spawned\n", sv_signon_begun},
        {{"prespawn", "spawn", "begin", "begin"}, "begin not valid -- already begun\n", "", sv_signon_begun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back() + " after " + std::to_string(c.lines.size() - 1));
        // Every case gets a fresh server, since the signon step cannot be turned back.
        Start();
        Level(1);
        for (size_t i = 0; i + 1 < c.lines.size(); i++)
            From(0, c.lines[i]);
        // Drops the signon data gathered so far. Prints would otherwise stop at its first byte
        // that is not a print.
        Clear();
        From(0, c.lines.back());
        EXPECT_EQ(Prints(0), c.reply);
        EXPECT_EQ(Printed(), c.printed);
        EXPECT_EQ(svs.clients[0].signon_step, c.step);
        TearDown();
    }
    // The last pass tore the server down, so it is started again for the console lines and for the
    // TearDown that gtest calls itself.
    Start();
    for (const char* line : {"prespawn", "spawn", "begin"})
        Command(line);
    EXPECT_EQ(Printed(), "prespawn is not valid from the console\nspawn is not valid from the console\n"
                         "begin is not valid from the console\n");
}

TEST_F(HostCmd, PlayerActionsWaitForTheEndOfTheSignonButIdentityDoesNot)
{
    Level(1);
    for (const char* line : {"kill", "god", "notarget", "noclip", "give h 5", "pause"}) {
        From(0, line);
        // "give h 5" is reported as "give". Without a space find returns npos, and substr then
        // keeps the whole word.
        const std::string word = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_EQ(Prints(0), word + " not valid -- not in the game yet\n");
        SZ_Clear(&svs.clients[0].message);
    }
    // Still 0, so neither kill nor "give h 5" has touched a player the game has not set up yet.
    EXPECT_EQ(svs.clients[0].edict->v.health, 0);
    From(0, "name early");
    From(0, "color 2");
    From(0, "playerclass 2");
    EXPECT_STREQ(svs.clients[0].name, "early");
    // A single value fills both halves: 2 * 16 + 2 = 0x22.
    EXPECT_EQ(svs.clients[0].colors, 0x22);
    EXPECT_EQ(svs.clients[0].playerclass, 2);
}

TEST_F(HostCmd, CheatsFollowSkillAndGameType)
{
    struct Case {
        const char* line;
        float skill, coop, deathmatch;
        const char* reply;
    };
    // An empty reply means a silent refusal. God mode is refused in coop and at skill 3, while
    // notarget is allowed in coop and refused in deathmatch. Noclip and give are refused in coop
    // as well.
    const Case cases[] = {
        {"god", 1, 0, 0, "godmode ON\n"},       {"god", 1, 1, 0, ""},
        {"god", 3, 0, 0, ""},                   {"notarget", 1, 1, 0, "notarget ON\n"},
        {"notarget", 1, 0, 1, ""},              {"noclip", 1, 0, 0, "noclip ON\n"},
        {"noclip", 1, 1, 0, ""},                {"give 9", 1, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " skill " + std::to_string(c.skill) + " coop " + std::to_string(c.coop));
        Start();
        Level(1);
        Begin(1);
        // Set after Begin, so that nothing done while the level starts or the player spawns can
        // overwrite them. Coop and deathmatch are written to the game's own globals.
        Cvar_SetValue("skill", c.skill);
        PR_GlobalFloat(GlobalVar::game_coop) = c.coop;
        PR_GlobalFloat(GlobalVar::game_deathmatch) = c.deathmatch;
        From(0, c.line);
        EXPECT_EQ(Prints(0), c.reply);
        TearDown();
    }
    Start();
    Level(1);
    Begin(1);
    edict_t* ent = svs.clients[0].edict;
    From(0, "god");
    From(0, "god");
    EXPECT_EQ(Prints(0), "godmode ON\ngodmode OFF\n");
    From(0, "noclip");
    EXPECT_EQ(ent->v.movetype, MOVETYPE_NOCLIP);
    From(0, "noclip");
    EXPECT_EQ(ent->v.movetype, MOVETYPE_WALK);
    ent->v.items = 0;
    for (const char* line : {"give 9", "give 1", "give x", "give 2"})
        From(0, line);
    // Two bits are expected from four commands: 9 gives 0x80 and 2 gives 0x01, while 1 and x add
    // nothing.
    EXPECT_EQ(ent->v.items, 0x81);
    From(0, "give h 250");
    EXPECT_EQ(ent->v.health, 250);

    // Static so that the lambda can reach it without a capture, and set to 0 apart because a
    // static keeps its value if the test is run again.
    static int forwarded;
    forwarded = 0;
    sv_hooks.forward = [] { forwarded++; };
    for (const char* line : {"god", "notarget", "noclip", "give 2", "kill", "pause", "ping", "tell p0 hi"})
        Command(line);
    // All eight console lines are handed on, one call each. Without the hook, god reports that
    // there is no connection.
    EXPECT_EQ(forwarded, 8);
    sv_hooks.forward = nullptr;
    Command("god");
    EXPECT_EQ(Printed(), "Can't \"god\", not connected\n");
}

TEST_F(HostCmd, NamesAreCutAndCleanedAndEveryoneLearnsThem)
{
    Level(2);
    From(0, "name abcdefghijklmnopqrst");
    // Twenty letters are cut to fifteen.
    EXPECT_STREQ(svs.clients[0].name, "abcdefghijklmno");
    EXPECT_EQ(Printed(), "p0 renamed to abcdefghijklmno\n");
    struct Case {
        const char* line;
        const char* name;
    };
    // A name ends at the first illegal character, be it a brace, a quote or a control character.
    // The backslash is legal and stays, so only the quote behind it cuts the third name.
    const Case cases[] = {
        {"name ab{cd", "ab"}, {"name \"ab}cd\"", "ab"}, {"name ab\\\"cd", "ab\\"}, {"name \"ab\x01x\"", "ab"},
    };
    for (const Case& c : cases) {
        From(1, c.line);
        EXPECT_STREQ(svs.clients[1].name, c.name) << c.line;
        EXPECT_NE(Printed().find("Illegal char in name removed!\n"), std::string::npos) << c.line;
    }
    // Unquoted words are kept together with their space, and the old name in the print is the one
    // left by the last case.
    From(1, "name two words");
    EXPECT_EQ(Printed(), "ab renamed to two words\n");
    EXPECT_STREQ(svs.clients[1].name, "two words");
    EXPECT_STREQ(PR_GetString(svs.clients[1].edict->v.netname), "two words");
    // The datagram also holds the earlier renames, so only its tail is compared.
    const std::vector<uint8_t> b = Broadcast();
    const std::vector<uint8_t> last = Bytes().b(svc_updatename).b(1).str("two words").v;
    ASSERT_GE(b.size(), last.size());
    EXPECT_EQ(std::vector<uint8_t>(b.end() - static_cast<long>(last.size()), b.end()), last);

    static int forwarded;
    forwarded = 0;
    sv_hooks.forward = [] { forwarded++; };
    sv_hooks.clientstate = [] { return int(CONN_CONNECTED); };
    Command("name local");
    // A name equal to the current one is not sent again, so the count stays at 1.
    Command("name local");  // unchanged: nothing more
    EXPECT_STREQ(Cvar_VariableString("_cl_name"), "local");
    EXPECT_EQ(forwarded, 1);
    Command("name");
    EXPECT_EQ(Printed(), "\"name\" is \"local\"\n");
}

TEST_F(HostCmd, ClassesOutsideTheTablesAreRefused)
{
    Level(2);
    // Numbers past either end, nan and infinity must all be refused before they are used as an
    // index. The class stays 0 and nothing is broadcast.
    for (const char* line : {"playerclass 99", "playerclass nan", "playerclass -1", "playerclass inf",
                             "playerclass 6"}) {
        From(0, line);
        EXPECT_EQ(svs.clients[0].playerclass, 0) << line;
    }
    EXPECT_TRUE(Broadcast().empty());
    // With this bit cleared the mission pack counts as absent, so class 5 gets its own message
    // instead of being accepted.
    gameflags &= ~0x40;
    From(0, "playerclass 5");
    EXPECT_NE(Prints(0).find("That class is only available in the mission pack.\n"), std::string::npos);
    From(0, "playerclass 2.5");
    // The fraction is dropped, and both the client and its entity get the whole number.
    EXPECT_EQ(svs.clients[0].playerclass, 2);
    EXPECT_EQ(svs.clients[0].edict->v.player_class, 2);
    From(0, "playerclass 4");  // a class once chosen stays
    EXPECT_EQ(svs.clients[0].playerclass, 2);
    // The refused change to class 4 is still followed by a broadcast, but of the class in force,
    // so the same message appears twice.
    EXPECT_EQ(Broadcast(), Bytes().b(svc_updateclass).b(0).b(2).b(svc_updateclass).b(0).b(2).v);

    Command("playerclass 3");
    EXPECT_EQ(Cvar_VariableValue("_cl_playerclass"), 3);
    EXPECT_EQ(PR_GlobalFloat(GlobalVar::game_playerclass), 3);
    Printed();
    Command("playerclass");
    EXPECT_EQ(Printed(), "\"playerclass\" is 3 (\"Gravecaller\")\n");
}

TEST_F(HostCmd, ColoursAreCappedAndSetTheTeam)
{
    Level(1);
    From(0, "color 15 2");
    // 15 is capped at 13, and the two halves are packed as 13 * 16 + 2 = 210. The team is the
    // second colour plus one, 2 + 1 = 3.
    EXPECT_EQ(svs.clients[0].colors, 210);
    EXPECT_EQ(svs.clients[0].edict->v.team, 3);
    EXPECT_EQ(Broadcast(), Bytes().b(svc_updatecolors).b(0).b(210).v);
    Command("color 4");
    EXPECT_EQ(Cvar_VariableValue("_cl_color"), 0x44);
    Command("color");
    EXPECT_EQ(Printed(), "\"color\" is \"4 4\"\ncolor <0-10> [0-10]\n");
}

TEST_F(HostCmd, ChatReachesSpawnedPlayersWithinItsBuffer)
{
    Level(3);
    Begin(2);  // p2 is still in its signon
    From(0, "say \"hello there\"");
    // Chat to players starts with the byte 1; the server's own console print leaves it out. The
    // quotes around the text are removed.
    EXPECT_EQ(Prints(1), "\001p0: hello there\n");
    EXPECT_EQ(Prints(0), "\001p0: hello there\n");
    EXPECT_EQ(Prints(2), "");
    EXPECT_EQ(Printed(), "p0: hello there\n");
    Clear();

    From(0, "say \"");  // one quote: an empty text, nothing written outside it
    EXPECT_EQ(Prints(1), "\001p0: \n");
    Clear();
    // The percent signs must come through as plain text, never as a format.
    From(0, "say %s%n " + std::string(100, 'x'));
    std::string cut = "\001p0: %s%n " + std::string(100, 'x');
    // The byte 1, "p0: " and "%s%n " take 10 characters, so 52 of the x's remain. With the newline
    // that makes 63, and the closing zero fills 64 bytes.
    cut.resize(62);
    EXPECT_EQ(Prints(1), cut + "\n");
    Clear();

    Cvar_SetValue("teamplay", 1);
    svs.clients[1].edict->v.team = 5;
    // Empties the messages again after the teamplay change, so nothing it may have announced is
    // taken for chat.
    Clear();
    From(0, "say_team secret");
    EXPECT_EQ(Prints(0), "\001p0: secret\n");
    EXPECT_EQ(Prints(1), "");
    Clear();

    // The name matches whatever its case, and it stays in the text the receiver sees. Without any
    // text after the name nothing is sent.
    From(1, "tell P0 psst");
    EXPECT_EQ(Prints(0), "p1: P0 psst\n");
    EXPECT_EQ(Prints(1), "");
    Clear();
    From(1, "tell p0");
    EXPECT_EQ(Prints(0), "");

    isDedicated = 1;
    // From a dedicated console say_team reaches client 1 although teamplay is on, signed with the
    // host name.
    Command("say_team all of you");
    isDedicated = 0;
    EXPECT_EQ(Prints(1), "\001<UNNAMED> all of you\n");

    // A flood never pushes a listener's message past what one send carries.
    Clear();
    // Each line costs 58 bytes with its code and closing zero, so 600 of them come to 34800 bytes.
    for (int i = 0; i < 600; i++)
        From(0, "say " + std::string(50, 'y'));
    EXPECT_LE(svs.clients[1].message.cursize, SV_ReliableLimit(svs.clients[1].connection));
    EXPECT_FALSE(svs.clients[1].message.overflowed);
}

TEST_F(HostCmd, KickByNameOrSlotWithAReason)
{
    Level(4);
    Begin(4);
    const auto kicked = [&](int slot) { return !svs.clients[slot].active; };
    // Numbers after # count from 1, so 0 is out of range and "# 2" below means slot 1. None of
    // these four lines may remove anyone, the sender included.
    From(0, "kick # 0");
    From(0, "kick # 17");
    From(0, "kick nobody");
    From(0, "kick p0");  // itself
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(kicked(i));
    From(0, "kick # 2 go   away");
    EXPECT_TRUE(kicked(1));
    // The spaces inside the reason are kept. The text has to go out together with the disconnect,
    // as the client is dropped straight afterwards.
    EXPECT_TRUE(EndsWith(conns_[1].reliable.back(), Bytes().b(svc_print).str("Kicked by p0: go   away\n").b(svc_disconnect).v));
    // The kick works on another client in between, so the global must be back on the sender.
    EXPECT_EQ(host_client, &svs.clients[0]);
    From(0, "kick #    3");  // the reason skip stops at the text's end
    EXPECT_TRUE(kicked(2));
    EXPECT_TRUE(EndsWith(conns_[2].reliable.back(), Bytes().b(svc_print).str("Kicked by p0\n").b(svc_disconnect).v));

    // In deathmatch a client may no longer kick, but the console still can. P3 finds p3, so case
    // does not matter here either.
    PR_GlobalFloat(GlobalVar::game_deathmatch) = 1;
    From(0, "kick p3");
    EXPECT_FALSE(kicked(3));
    Command("kick P3");
    EXPECT_TRUE(kicked(3));
    EXPECT_TRUE(EndsWith(conns_[3].reliable.back(), Bytes().b(svc_print).str("Kicked by player\n").b(svc_disconnect).v));
}

TEST_F(HostCmd, StatusAndPingListThePlayers)
{
    Level(2);
    Begin(2);
    svs.clients[1].edict->v.frags = 12;
    // The whole history holds the same value, so the average is 50 ms.
    for (int i = 0; i < 16; i++)
        svs.clients[1].ping_times[i] = 0.05f;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Client 0 is given the current time, so its
    // clock reads zero.
    net_time = svs.clients[1].connection->connecttime + 3725;
    svs.clients[0].connection->connecttime = net_time;
    // Keeps a line with the machine's own address out of the header, which would make the exact
    // comparison below depend on the machine.
    tcpipAvailable = 0;
    From(0, "status");
    const std::string status = Prints(0);
    EXPECT_EQ(status.substr(0, status.find("#2")), "host:    UNNAMED\nversion: 1.19\nmap:     demo1\n"
                                                   "players: 2 active (4 max)\n\n#1  p0                  0   0:00:00\n"
                                                   "   10.0.0.1:26000\n");
    EXPECT_NE(status.find("#2  p1                 12   1:02:05\n   10.0.0.2:26000\n"), std::string::npos);
    Clear();
    From(0, "ping");
    EXPECT_EQ(Prints(0), "Client ping times:\n   0 p0\n  50 p1\n");
    Command("status");
    EXPECT_NE(Printed().find("#1  p0"), std::string::npos);
}

TEST_F(HostCmd, PauseKillAndVersion)
{
    Level(2);
    Begin(2);
    Cvar_SetValue("pausable", 0);
    From(0, "pause");
    EXPECT_EQ(Prints(0), "Pause not allowed.\n");
    Clear();
    Cvar_SetValue("pausable", 1);
    From(0, "pause");
    EXPECT_EQ(sv.paused, 1);
    EXPECT_EQ(Prints(1), "p0 paused the game\n");
    // The change goes out once as a message of its own, besides the print each player gets.
    EXPECT_EQ(Broadcast(), Bytes().b(svc_setpause).b(1).v);
    From(0, "pause");
    EXPECT_EQ(sv.paused, 0);

    edict_t* ent = svs.clients[0].edict;
    ent->v.health = 0;
    ent->v.dead_flag = 2;
    Clear();
    From(0, "kill");
    EXPECT_EQ(Prints(0), "Can't suicide -- already dead!\n");
    // Health is still 0 here, so the refusal above came from the dead flag and not from health
    // alone.
    ent->v.dead_flag = 0;
    From(0, "kill");  // the game's suicide puts the player back
    EXPECT_EQ(ent->v.health, 100);

    Command("version");
    const std::string v = Printed();
    EXPECT_EQ(v.substr(0, 18), "Version 1.19\nExe: ");
    // Date and time of the build vary, so only the length is checked: 13 + 5 + 8 + 1 + 11 + 1 =
    // 39.
    EXPECT_EQ(v.size(), 13u + 5 + 8 + 1 + 11 + 1);  // hh:mm:ss Mmm dd yyyy
}

TEST_F(HostCmd, CreateSpawnsByNameAndCompletesPrefixes)
{
    Command("create x");
    EXPECT_EQ(Printed(), "server is not active!\n");
    Start(1);
    SV_SpawnServer("demo1", nullptr);
    Printed();
    static std::string edit;
    sv_hooks.editline = [](const char* t) { edit = t; };
    // The view stands at (10, 0, 5) and looks along y. The new entity is expected 80 units ahead,
    // so the search below looks for y 80 and then checks x 10.
    sv_hooks.vieworigin = [](vec3_t o, vec3_t f) {
        o[0] = 10, o[1] = 0, o[2] = 5;
        f[0] = 0, f[1] = 1, f[2] = 0;
    };
    Command("create");
    EXPECT_EQ(Printed(), "create <seism-ed spawn function>\n");
    Command("create nothing_like_it");
    EXPECT_EQ(Printed(), "Could not find spawn function\n");
    Command("create player");  // PlayerPreThink, PlayerPostThink
    EXPECT_EQ(Printed(), "   PlayerPreThink\n   PlayerPostThink\n");
    // Several functions match the prefix, so none is run. The edit line is completed as far as the
    // names agree, in the program's own spelling.
    EXPECT_EQ(edit, ">create PlayerP");
    Command("create FUNC_WALL");
    EXPECT_EQ(Printed(), "Executing func_wall...\n");
    const edict_t* e = nullptr;
    for (int i = 0; i < sv.num_edicts && !e; i++)
        if (!EDICT_NUM(i)->free && EDICT_NUM(i)->v.origin[1] == 80)
            e = EDICT_NUM(i);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(PR_GetString(e->v.classname), "func_wall");
    EXPECT_EQ(e->v.origin[0], 10);
    // Precache checks are lifted only while the spawn function runs.
    EXPECT_EQ(ignore_precache, 0);
    Cvar_SetValue("skill", 3);
    Command("create func_wall");
    EXPECT_EQ(Printed(), "can't cheat anymore!\n");
}

TEST_F(HostCmd, CreateEndsPrecachingEvenWhenTheSpawnFunctionFails)
{
    Start(1, {}, {{"progs.dat", TestProgram(true)}});
    SV_SpawnServer("demo1", nullptr);
    // The error leaves the command as an exception, so the flag must be reset on that path too.
    // Otherwise it would stay set for later levels.
    EXPECT_THROW(Command("create ClientDisconnect"), HostError);  // it calls an empty builtin slot
    EXPECT_EQ(ignore_precache, 0);
}

TEST_F(HostCmd, DemoLoopAndModelViewer)
{
    static int count;
    count = -1;
    sv_hooks.startdemos = [](int n) { count = n; };
    // Ten names are given; the first eight are kept and the rest only cause the warning.
    Command("startdemos a b c d e f g h i j");
    EXPECT_EQ(Printed(), "Max 8 demos in demoloop\n8 demo(s) in loop\n");
    EXPECT_EQ(count, 8);
    isDedicated = 1;
    Command("startdemos a");
    isDedicated = 0;
    // A dedicated server ignores the command. Had the hook been called, the count would now be 1.
    EXPECT_EQ(count, 8);

    SV_SpawnServer("demo1", nullptr);
    Printed();
    // The map has no entity for the viewer to act on, so each of the four commands must stop with
    // the message before it uses one.
    for (const char* line : {"viewmodel models/paladin.mdl", "viewframe 1", "viewnext", "viewprev"})
        Command(line);
    EXPECT_EQ(Printed(), "No viewthing on map\nNo viewthing on map\nNo viewthing on map\nNo viewthing on map\n");
}

TEST_F(HostCmd, ChangelevelKeepsTheGameGoing)
{
    Command("changelevel");
    EXPECT_EQ(Printed(), "changelevel <levelname> : continue game on a new level\n");
    // Without a running server the command is refused; the same map is accepted once one is
    // active.
    Command("changelevel room");
    EXPECT_EQ(Printed(), "Only the server may changelevel\n");
    SV_SpawnServer("demo1", nullptr);
    Command("changelevel room spot");
    EXPECT_STREQ(sv.name, "room");
    // The optional second word becomes the start spot of the new level.
    EXPECT_STREQ(sv.startspot, "spot");
}

} // namespace
} // namespace server_test
