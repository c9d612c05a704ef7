// The connection: connect and disconnect, the signon replies, the per-frame
// send and read, the keepalive while a level loads, and the client commands.
#include <cstring>

#include "client_fixture.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/print.h"
#include "net/protocol.h"

namespace {

using kit::SvcBuilder;

class ConnectionTest : public ClientFixture {
protected:
    // What one frame's read ends with: "" or the error text.
    std::string ReadFrame()
    {
        try {
            CL_ReadFromServer();
        } catch (const HostError& e) {
            return std::string("error: ") + e.what();
        } catch (const HostEndGame& e) {
            return std::string("endgame: ") + e.what();
        }
        return "";
    }
    std::string SendFrame()
    {
        try {
            CL_SendCmd();
        } catch (const HostError& e) {
            return std::string("error: ") + e.what();
        }
        return "";
    }
};

TEST_F(ConnectionTest, ConnectAndDisconnect)
{
    Connect();
    EXPECT_EQ(net->connects, std::vector<std::string>{"server"});
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    EXPECT_EQ(cls.signon, 0);
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_EQ(cls.connection, net->socket());

    CL_Disconnect();
    ASSERT_EQ(net->unreliable.size(), 1u);
    EXPECT_EQ(net->unreliable[0], std::vector<uint8_t>{clc_disconnect});
    EXPECT_EQ(net->closes, 1);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
    EXPECT_EQ(cls.connection, nullptr);
    EXPECT_EQ(cls.message.cursize, 0);

    net->refuse = true;
    support::PrintCapture quiet;
    EXPECT_THROW(CL_EstablishConnection("nowhere"), HostError);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
}

// The server's signon stages each get their replies, sent with the next
// frame's send; the first entity update after stage 3 is stage 4.
TEST_F(ConnectionTest, SignonRepliesAtEachStage)
{
    Connect();
    Cvar_Set("_cl_name", "Rook");
    Cvar_Set("_cl_playerclass", "3");
    Cvar_Set("_cl_color", "75");
    strcpy(cls.spawn_args, "skill 2 ");
    const std::vector<std::vector<std::string>> replies = {
        {"prespawn"},
        {"name \"Rook\"\n", "playerclass 3\n", "color 4 11\n", "spawn skill 2 "},
        {"begin"},
    };
    {
        support::PrintCapture quiet;
        net->queue(1, SvcBuilder().serverinfo(kit::client_level_info()).signonnum(1).data);
        EXPECT_EQ(ReadFrame(), "");
    }
    for (int stage = 1; stage <= 3; stage++) {
        SCOPED_TRACE(stage);
        if (stage > 1) {
            net->queue(1, SvcBuilder().signonnum(stage).data);
            EXPECT_EQ(ReadFrame(), "");
        }
        EXPECT_EQ(cls.signon, stage);
        EXPECT_EQ(SendFrame(), "");
        ASSERT_EQ(net->reliable.size(), static_cast<size_t>(stage));
        EXPECT_EQ(QueuedCommands(net->reliable.back()), replies[stage - 1]);
        EXPECT_EQ(cls.message.cursize, 0);
    }
    kit::FastUpdate u;
    u.bits = UPDATE_FRAME;
    net->queue(2, SvcBuilder().time(1).fast_update(u).data);
    EXPECT_EQ(ReadFrame(), "");
    EXPECT_EQ(cls.signon, 4);
    EXPECT_EQ(SendFrame(), "");
    EXPECT_EQ(net->reliable.size(), 3u);  // stage 4 sends nothing

    // A stage that is not higher than the current one ends the game.
    net->queue(1, SvcBuilder().signonnum(4).data);
    EXPECT_EQ(ReadFrame(), "error: Received signon 4 when at 4");
}

// F1: nothing the user or the server sends makes the 1024-byte reliable
// buffer overflow (which would end the program); what does not fit is
// refused whole.
TEST_F(ConnectionTest, TheReliableBufferNeverOverflows)
{
    Connect();
    strcpy(cls.spawn_args, std::string(2000, 'a').c_str());
    net->queue(1, SvcBuilder().serverinfo(kit::client_level_info()).signonnum(1).signonnum(2).data);
    {
        support::PrintCapture quiet;
        EXPECT_EQ(ReadFrame(), "error: CL_SignonReply: signon reply does not fit");
    }
    // The stage-1 reply stays; nothing of stage 2 was written.
    EXPECT_EQ(QueuedCommands(), std::vector<std::string>{"prespawn"});

    cls.state = CONN_CONNECTED;
    net->can_send = 0;
    support::PrintCapture out;
    for (int i = 0; i < 200; i++) {
        Cmd_TokenizeString("say hello there");
        Cmd_ForwardToServer();
        EXPECT_EQ(SendFrame(), "");
    }
    EXPECT_LE(cls.message.cursize, cls.message.maxsize);
    EXPECT_GT(cls.message.cursize, 1000);
    EXPECT_NE(out.text().find("Command too long, not sent to the server\n"), std::string::npos);
    const std::vector<std::string> queued = QueuedCommands();
    EXPECT_EQ(queued.back(), "say hello there");  // every queued item is whole
}

TEST_F(ConnectionTest, SendHoldsTheMessageUntilTheConnectionTakesIt)
{
    Connect();
    EXPECT_EQ(SendFrame(), "");
    EXPECT_TRUE(net->reliable.empty());  // nothing queued, nothing sent
    CL_QueueCommand("kill");
    net->can_send = 0;
    EXPECT_EQ(SendFrame(), "");
    EXPECT_TRUE(net->reliable.empty());
    EXPECT_GT(cls.message.cursize, 0);
    net->can_send = 1;
    EXPECT_EQ(SendFrame(), "");
    EXPECT_EQ(net->reliable.size(), 1u);
    EXPECT_EQ(cls.message.cursize, 0);

    CL_QueueCommand("kill");
    net->send_result = -1;
    EXPECT_EQ(SendFrame(), "error: CL_SendCmd: lost server connection");

    // During demo playback the queued bytes are dropped.
    cls.demo_playback = 1;
    CL_QueueCommand("kill");
    EXPECT_EQ(SendFrame(), "");
    EXPECT_EQ(cls.message.cursize, 0);
    cls.demo_playback = 0;
}

TEST_F(ConnectionTest, ReadTakesEveryPendingMessage)
{
    Connect();
    host_frametime = 0.05;
    realtime = 7.5;
    net->queue(2, SvcBuilder().updatestat(3, 1).data);
    // A server time 0.1 ahead keeps the interpolation point from moving the clock.
    net->queue(2, SvcBuilder().updatestat(4, 2).time(0.1f).data);
    EXPECT_EQ(ReadFrame(), "");
    EXPECT_EQ(cl.stats[3], 1);
    EXPECT_EQ(cl.stats[4], 2);
    EXPECT_DOUBLE_EQ(cl.time, 0.05);
    EXPECT_EQ(cl.oldtime, 0);
    EXPECT_EQ(cl.last_received_message, 7.5f);

    net->queue(-1, {});
    EXPECT_EQ(ReadFrame(), "error: CL_ReadFromServer: lost server connection");

    // A message that disconnects ends the loop: the next one waits.
    net->incoming.clear();
    net->queue(1, SvcBuilder().disconnect().data);
    net->queue(1, SvcBuilder().updatestat(5, 9).data);
    EXPECT_EQ(ReadFrame(), "endgame: Server disconnected\n");
    EXPECT_EQ(net->incoming.size(), 1u);
}

// While a remote level loads, datagrams are drained between models and
// sounds, and the message being parsed survives it.
TEST_F(ConnectionTest, KeepaliveWhilePrecaching)
{
    Connect();
    // A clock that has run far past the last keepalive, then a second a read.
    static int reads;
    reads = 0;
    double (*saved_clock)() = sys_clock;
    sys_clock = [] { return reads++ == 0 ? 0.0 : 1e6 + reads; };
    Sys_ResetClock();

    support::PrintCapture out;
    net->queue(2, SvcBuilder().nop().data);
    net->queue(2, SvcBuilder().nop().time(3).data);
    Parse(SvcBuilder().serverinfo(kit::client_level_info()).updatestat(7, 11));
    EXPECT_TRUE(net->incoming.empty());
    EXPECT_EQ(cl.stats[7], 11);  // the items after the server info were still there
    EXPECT_EQ(cl.mtime[0], 0);   // the drained datagrams were not parsed
    EXPECT_NE(out.text().find("--> client to server keepalive\n"), std::string::npos);
    ASSERT_EQ(net->reliable.size(), 1u);  // once: less than 5 s passed since
    EXPECT_EQ(net->reliable[0], std::vector<uint8_t>{clc_nop});

    const std::pair<int, std::string> cases[] = {
        {1, "error: CL_KeepaliveMessage: received a message"},
        {2, "error: CL_KeepaliveMessage: datagram wasn't a nop"},
        {-1, "error: CL_KeepaliveMessage: CL_GetMessage failed"},
    };
    for (const auto& [kind, expected] : cases) {
        net->incoming.clear();
        net->queue(kind, SvcBuilder().time(1).data);
        EXPECT_EQ(Outcome(SvcBuilder().serverinfo(kit::client_level_info())), expected);
    }
    sys_clock = saved_clock;
    Sys_ResetClock();
}

TEST_F(ConnectionTest, CommandsOfTheClient)
{
    Connect();
    {
        support::PrintCapture quiet;
        Parse(SvcBuilder().serverinfo(kit::client_level_info()));
    }
    kit::FastUpdate u;
    u.bits = UPDATE_MODEL | UPDATE_ORIGIN_X | UPDATE_FRAME;
    u.entity = 2;
    u.modelindex = 2;
    u.frame = 1;
    u.origin = {12.5f, 0, 0};
    Parse(SvcBuilder().fast_update(u));
    CL_RelinkEntities();
    memcpy(cl_entities[2].origin, cl_entities[2].msg_origins[0], sizeof(cl_entities[2].origin));
    support::PrintCapture out;
    Cmd_ExecuteString("entities", src_command);
    EXPECT_EQ(out.text(), "  0:maps/test.bsp: 0  (  0.0,  0.0,  0.0) [  0.0   0.0   0.0]\n"
                          "  1:EMPTY\n"
                          "  2:models/thing.mdl: 1  ( 12.5,  0.0,  0.0) [  0.0   0.0   0.0]\n");

    out.clear();
    Cmd_ExecuteString("sensitivity_save", src_command);
    EXPECT_EQ(out.text(), "sensitivity_save <save/restore>\n");
    Cvar_Set("sensitivity", "7");
    Cmd_ExecuteString("sensitivity_save restore", src_command);
    EXPECT_EQ(sensitivity.value, 0);  // nothing saved yet
    Cvar_Set("sensitivity", "5");
    Cmd_ExecuteString("sensitivity_save SAVE", src_command);
    Cvar_Set("sensitivity", "9");
    Cmd_ExecuteString("sensitivity_save Restore", src_command);
    EXPECT_EQ(sensitivity.value, 5);
    Cvar_Set("sensitivity", "3");

    // "disconnect" ends the connection.
    Cmd_ExecuteString("disconnect", src_command);
    EXPECT_EQ(cls.state, CONN_DISCONNECTED);
    EXPECT_EQ(net->closes, 1);
}

}  // namespace
