// What the server reads from its clients: moves and the ping ring, the
// message codes and their drops, the allow-list, the command cap per step,
// and kick and ban kept for the server's own player.
#include "server_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/msg_io.h"

namespace server_test {
namespace {

// Tests here queue raw client bytes with Send, let SV_RunClients read them, then look at client_t,
// the edict and the printed text. Level comes first in a test with remote clients, since Send
// needs a connection in its slot and the expectations need clients that have already begun.
struct Input : ServerTest {
    // A level with `n` remote clients named p0.., all begun, messages empty.
    void Level(int n)
    {
        SV_SpawnServer("demo1", nullptr);
        ASSERT_TRUE(sv.active);
        for (int i = 0; i < n; i++)
            Connect();
        SV_CheckForNewClients();
        for (int i = 0; i < n; i++) {
            // The signon state is set by hand, which skips the prespawn, spawn and begin exchange
            // that the loopback test goes through.
            client_t& c = svs.clients[i];
            c.spawned = 1;
            c.signon_step = sv_signon_begun;
            c.signon_pending = 0;
            // What connecting queued is thrown away, so that a test finds only the bytes it caused
            // itself.
            SZ_Clear(&c.message);
            std::snprintf(c.name, sizeof(c.name), "p%d", i);
        }
        SZ_Clear(&sv.reliable_datagram);
        // The result is dropped on purpose: the call discards the text printed while the level
        // started.
        Printed();
    }
    void Send(int slot, const std::vector<uint8_t>& bytes) { conns_[slot].inbound.push_back({1, bytes}); }
    // Angles travel as bytes of 360/256 degrees, so 64 reads back as 90 and 32 as 45. The time
    // goes out as the float's bit pattern, which lets NaN and infinity reach the server unchanged.
    static Bytes Move(float time, int buttons, int impulse, int light = 0)
    {
        Bytes m;
        m.b(clc_move).l(std::bit_cast<int32_t>(time)).b(64).b(32).b(0).s(100).s(-50).s(7);
        return m.b(buttons).b(impulse).b(light);
    }
    static std::vector<uint8_t> Command(const std::string& text) { return Bytes().b(clc_command).str(text).v; }
    // Joins the parts into one message, so the server meets several commands in a single read.
    static std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.raw(p);
        return all.v;
    }
};

TEST_F(Input, MoveFillsThePlayerAndOnlySaneTimesEnterThePingRing)
{
    Level(1);
    sv.time = 5.0;
    edict_t* ent = svs.clients[0].edict;
    ent->v.impulse_num = 3;
    // Buttons 0x5 are bits 0 and 2: bit 0 is attack, bit 2 sets 0x1000 in flags2, and the clear
    // bit 1 leaves jump at 0.
    Send(0, Move(4.75f, 0x5, 0, 9).v);
    SV_RunClients();
    EXPECT_FLOAT_EQ(ent->v.view_angles[0], 90);
    EXPECT_FLOAT_EQ(ent->v.view_angles[1], 45);
    EXPECT_EQ(svs.clients[0].cmd.forwardmove, 100);
    EXPECT_EQ(svs.clients[0].cmd.sidemove, -50);
    EXPECT_EQ(svs.clients[0].cmd.upmove, 7);
    EXPECT_EQ(svs.clients[0].cmd.light_level, 9);
    EXPECT_EQ(ent->v.button_attack, 1);
    EXPECT_EQ(ent->v.button_jump, 0);
    EXPECT_EQ(static_cast<int>(ent->v.flags2) & 0x1000, 0x1000);
    EXPECT_EQ(ent->v.impulse_num, 3);  // impulse 0 leaves it
    // The sample is the server's time minus the time in the move: 5.0 - 4.75 = 0.25.
    EXPECT_FLOAT_EQ(svs.clients[0].ping_times[0], 0.25f);

    Send(0, Move(5.0f, 0x2, 12).v);
    SV_RunClients();
    EXPECT_EQ(ent->v.button_jump, 1);
    // Bit 2 is clear in this move, so the flag has to follow each move and not merely be switched
    // on.
    EXPECT_EQ(static_cast<int>(ent->v.flags2) & 0x1000, 0);
    EXPECT_EQ(ent->v.impulse_num, 12);

    // Non-finite times are left out; absurd ones are clamped to 0..10 s.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float t : {nan, inf, -1e30f, 1e30f})
        Send(0, Move(t, 0, 0).v);
    SV_RunClients();
    // Two samples came from the moves above and two from this loop. NaN and infinity add none;
    // -1e30 would be a huge ping and becomes 10 in slot 2, 1e30 a negative one and becomes 0 in
    // slot 3.
    EXPECT_EQ(svs.clients[0].num_pings, 4);
    EXPECT_EQ(svs.clients[0].ping_times[2], 10.0f);
    EXPECT_EQ(svs.clients[0].ping_times[3], 0.0f);

    // The 17th sample overwrites the first.
    for (int i = 0; i < 12; i++)
        Send(0, Move(5.0f, 0, 0).v);
    // The ring holds 4 + 12 = 16 samples by now, so this one, 5.0 - 4.5 = 0.5, lands in slot 0
    // again.
    Send(0, Move(4.5f, 0, 0).v);
    SV_RunClients();
    EXPECT_FLOAT_EQ(svs.clients[0].ping_times[0], 0.5f);
}

TEST_F(Input, ItemsAndAcknowledgementsAreStored)
{
    Level(1);
    // The sequence 200 is above 127, so it only comes back as 200 if the byte is read as unsigned.
    Send(0, Bytes().b(clc_inv_select).b(7).b(clc_reference).b(3).b(200).b(clc_nop).v);
    SV_RunClients();
    EXPECT_EQ(svs.clients[0].edict->v.arti_selected, 7);
    EXPECT_EQ(svs.clients[0].acked_frame, 3);
    EXPECT_EQ(svs.clients[0].acked_seq, 200);
    EXPECT_TRUE(svs.clients[0].active);
}

TEST_F(Input, BadMessagesDropOnlyTheirSender)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* printed;  // NULL: kept
    };
    // The byte 7 after 0xFF is an unknown code by itself, so a client that stays shows that
    // reading stopped at 0xFF. The cut move has three bytes where its time alone needs four.
    const Case cases[] = {
        {"code 0", {0}, "SV_ReadClientMessage: unknown command char\n"},
        {"code 7", {7}, "SV_ReadClientMessage: unknown command char\n"},
        {"code 0xFF ends the message", {clc_nop, 0xFF, 7}, nullptr},
        {"truncated move", {clc_move, 0, 0, 0x80}, "SV_ReadClientMessage: badread\n"},
        {"truncated reference", {clc_reference, 1}, "SV_ReadClientMessage: badread\n"},
        {"command without its text", {clc_command}, "SV_ReadClientMessage: badread\n"},
        {"disconnect", {clc_disconnect}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A dropped client would spoil the next row, so each row starts and tears down its own
        // server. The framework calls TearDown again after the body, so it has to bear two calls
        // in a row.
        Start();
        Level(2);
        const float yaw = svs.clients[0].edict->v.view_angles[1];
        Send(0, c.bytes);
        SV_RunClients();
        EXPECT_EQ(svs.clients[0].active, c.printed == nullptr);
        EXPECT_TRUE(svs.clients[1].active);
        EXPECT_EQ(svs.clients[0].edict->v.view_angles[1], yaw);  // a cut move changed nothing
        if (c.printed) {
            EXPECT_NE(Printed().find(c.printed), std::string::npos);
        }
        TearDown();
    }
}

TEST_F(Input, OnlyWholeAllowedWordsRunAndNeverAliasesOrVariables)
{
    Level(1);
    Cvar_SetValue("developer", 1);
    Command("alias saystuff \"map room\"");
    Command("alias say_all \"map room\"");
    // The first words sayx, saystuff and say_all begin with the allowed word say but are refused,
    // because the whole word is compared. fly gets past the list and is then reported as an
    // unknown command.
    Send(0, Cat({Command("sayx hi"), Command("saystuff"), Command("say_all"), Command("map room"),
                 Command("skill 3"), Command("GIVE h 5"), Command("fly")}));
    SV_RunClients();
    const std::string out = Printed();
    for (const char* line : {"p0 tried to sayx hi\n", "p0 tried to saystuff\n", "p0 tried to say_all\n",
                             "p0 tried to map room\n", "p0 tried to skill 3\n", "Unknown command \"fly\"\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // Runs whatever is waiting in the command buffer, so a map or skill command that had slipped
    // into it would show in the two checks below.
    Cbuf_Execute();
    EXPECT_STREQ(sv.name, "demo1");
    EXPECT_EQ(skill.value, 1);
    EXPECT_EQ(svs.clients[0].edict->v.health, 5);  // the word's case does not matter
    // Leading blanks and quotes around the word do not hide it from the check.
    EXPECT_TRUE(SV_CommandAllowed("  \"say\" hi"));
    EXPECT_FALSE(SV_CommandAllowed(""));
}

TEST_F(Input, ABurstOfCommandsIsCutAtThirtyTwoPerStep)
{
    Level(2);
    Bytes burst;
    for (int i = 0; i < 200; i++)
        burst.raw(Command("name n" + std::to_string(i)));
    Send(0, burst.v);
    SV_RunClients();
    // Commands n0 to n31 are the 32 that run, so the last name to stick is n31.
    EXPECT_STREQ(svs.clients[0].name, "n31");
    int updates = 0;
    // This counts bytes, not messages. Another byte may happen to equal svc_updatename, so the
    // total is only checked as a lower bound.
    for (int i = 0; i < sv.reliable_datagram.cursize; i++)
        updates += sv.reliable_datagram.data[i] == svc_updatename;
    EXPECT_GE(updates, 32);
    EXPECT_TRUE(svs.clients[0].active);
    Send(0, Command("name next"));  // the next step takes commands again
    SV_RunClients();
    // The 168 commands cut before are gone: had they been kept, this step would have spent its 32
    // on them and ended at n63.
    EXPECT_STREQ(svs.clients[0].name, "next");
}

TEST_F(Input, KickAndBanStayWithTheServersOwnPlayer)
{
    Level(3);
    Send(1, Cat({Command("kick p2"), Command("kick # 3"), Command("ban 127.0.0.1")}));
    SV_RunClients();
    EXPECT_TRUE(svs.clients[2].active);

    // The local player's connection may kick.
    qsocket_t* local = ConnectLocal();
    ASSERT_NE(local, nullptr);
    // The three remote clients hold slots 0 to 2, so the local player gets slot 3.
    client_t& me = svs.clients[3];
    ASSERT_TRUE(me.active);
    std::snprintf(me.name, sizeof(me.name), "host");
    uint8_t data[64];
    sizebuf_t m;
    SZ_Init(&m, data, sizeof(data));
    MSG_WriteByte(&m, clc_command);
    MSG_WriteString(&m, "kick p2 bye");
    NET_SendMessage(local, &m);
    SV_RunClients();
    EXPECT_FALSE(svs.clients[2].active);
    // The print has to come before the disconnect in the same message, so that the kicked client
    // still reads who kicked it and the reason given after its name.
    EXPECT_EQ(conns_[2].reliable.back(), Bytes().b(svc_print).str("Kicked by host: bye\n").b(svc_disconnect).v);
}

TEST_F(Input, LocalPlayerSignsOnAndPlaysOverTheLoopback)
{
    SV_SpawnServer("demo1", nullptr);
    qsocket_t* local = ConnectLocal();
    ASSERT_NE(local, nullptr);
    SV_SendClientMessages();
    const std::vector<uint8_t> greeting = ReceiveLocal();
    ASSERT_GE(greeting.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(greeting.end() - 2, greeting.end()), (std::vector<uint8_t>{svc_signonnum, 1}));

    // Sends one reliable message as the local client, runs a server step
    // and returns what the client receives.
    const auto step = [&](const std::vector<uint8_t>& bytes) {
        sizebuf_t m;
        std::vector<uint8_t> data(bytes);
        SZ_Init(&m, data.data(), static_cast<int>(data.size()));
        // The bytes are already in place, so the size is set by hand; SZ_Init leaves the buffer
        // empty.
        m.cursize = static_cast<int>(data.size());
        if (!bytes.empty())
            NET_SendMessage(local, &m);
        SV_RunClients();
        SV_SendClientMessages();
        // A spawned client gets its frame datagram too: take everything that came.
        std::vector<uint8_t> got;
        for (std::vector<uint8_t> more = ReceiveLocal(); !more.empty(); more = ReceiveLocal())
            got.insert(got.end(), more.begin(), more.end());
        return got;
    };
    // The reply to prespawn is this whole buffer followed by the mark for stage 2.
    const std::vector<uint8_t> signon(sv.signon.data, sv.signon.data + sv.signon.cursize);
    EXPECT_EQ(step(Command("prespawn")), Bytes().raw(signon).b(svc_signonnum).b(2).v);
    const std::vector<uint8_t> spawn = step(Command("spawn "));
    // Seven bytes are the least there can be: the time code, its four-byte float and the two-byte
    // stage mark.
    ASSERT_GE(spawn.size(), 7u);
    EXPECT_EQ(spawn[0], svc_time);
    EXPECT_EQ(std::vector<uint8_t>(spawn.end() - 2, spawn.end()), (std::vector<uint8_t>{svc_signonnum, 3}));
    step(Command("begin"));
    ASSERT_TRUE(svs.clients[0].spawned);

    step(Cat({Command("name host"), Move(0, 1, 5).v}));
    EXPECT_EQ(svs.clients[0].edict->v.button_attack, 1);
    EXPECT_EQ(svs.clients[0].edict->v.impulse_num, 5);
    // The reply also carries frame data, so the chat line is searched for instead of compared with
    // the whole reply.
    const std::vector<uint8_t> chat = step(Command("say hi"));
    const std::vector<uint8_t> print = Bytes().b(svc_print).str("\001host: hi\n").v;
    EXPECT_NE(std::search(chat.begin(), chat.end(), print.begin(), print.end()), chat.end());
}

TEST_F(Input, AClientNotYetSpawnedHasNoMove)
{
    Level(2);
    svs.clients[1].spawned = 0;
    Send(1, Move(0, 0, 0).v);
    SV_RunClients();
    EXPECT_EQ(svs.clients[1].cmd.forwardmove, 0);  // read, then zeroed
    // Only the movement is withheld. The angle from the same message is kept: byte 32 is 45
    // degrees.
    EXPECT_EQ(svs.clients[1].edict->v.view_angles[1], 45);
}

} // namespace
} // namespace server_test
