// Demos through the scripted driver: recording what arrives, playing the file
// back into the parser, the pacing rules, and broken files.
#include <cstring>
#include <fstream>
#include <iterator>

#include "client_fixture.h"
#include "core/cmd.h"
#include "core/seismfs.h"
#include "kit/demo.h"
#include "kit/pak.h"
#include "ui/keys.h"

namespace {

using kit::SvcBuilder;

class DemoTest : public ClientFixture {
protected:
    void TearDown() override
    {
        CL_StopPlayback();
        if (cls.demo_recording)
            CL_Stop_f();
        ClientFixture::TearDown();
    }

    static std::string Run(const std::string& command)
    {
        support::PrintCapture out;
        Cmd_ExecuteString(command.c_str(), src_command);
        return out.text();
    }

    static std::string Path(const std::string& name) { return std::string(fs_userdir) + "/" + name; }

    static std::vector<uint8_t> ReadFile(const std::string& name)
    {
        std::ifstream f(Path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    static void WriteDemo(const std::string& name, const kit::Demo& d) { kit::write_file(Path(name), d.build()); }

    // One host frame of the client: the frame count moves, then the messages are read.
    static std::string Frame(double dt = 0.05)
    {
        host_framecount++;
        host_frametime = dt;
        try {
            CL_ReadFromServer();
        } catch (const HostEndGame& e) {
            return std::string("endgame: ") + e.what();
        } catch (const HostError& e) {
            return std::string("error: ") + e.what();
        } catch (const SysError& e) {
            return std::string("fatal: ") + e.what();
        }
        return "";
    }

    // A demo whose block k sets stat 7 to k (k from 1) at server time k / 10.
    static kit::Demo Counting(int blocks, const std::string& header = "-1\n")
    {
        kit::Demo d;
        d.header = header;
        for (int k = 1; k <= blocks; k++)
            d.add(SvcBuilder().time(static_cast<float>(k) * 0.1f).updatestat(7, k).data);
        return d;
    }
};

TEST_F(DemoTest, RecordNames)
{
    for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
             {"a.b", true}, {"x9", true}, {".a", false}, {"a..b", false}, {"a-b", false}, {"a/b", false}}) {
        SCOPED_TRACE(name);
        const std::string out = Run("record " + name);
        EXPECT_EQ(cls.demo_recording, ok ? 1 : 0);
        EXPECT_EQ(out.find("Invalid demo name.\n") != std::string::npos, !ok) << out;
        if (ok)
            Run("stop");
    }
    EXPECT_EQ(ReadFile("a.b"), (std::vector<uint8_t>{'-', '1', '\n', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_FALSE(ReadFile("x9.dem").empty());
}

TEST_F(DemoTest, RecordArgumentsAndRefusals)
{
    EXPECT_EQ(Run("stop"), "Not recording a demo.\n");
    EXPECT_EQ(Run("record"), "record <demoname> [<map> [cd track]]\n");
    EXPECT_EQ(Run("record a b c d"), "record <demoname> [<map> [cd track]]\n");
    const std::string out = Run("record tracked nomap 7");
    EXPECT_NE(out.find("Forcing CD track to 7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recording to " + Path("tracked.dem") + ".\n"), std::string::npos) << out;
    EXPECT_EQ(cls.forced_track, 7);
    // A new recording stops the running one first.
    EXPECT_NE(Run("record second").find("Completed demo\n"), std::string::npos);
    Run("stop");
    const std::vector<uint8_t> tracked = ReadFile("tracked.dem");
    EXPECT_EQ(std::string(tracked.begin(), tracked.begin() + 2), "7\n");
    EXPECT_EQ(ReadFile("second.dem")[0], '-');

    Connect();
    EXPECT_EQ(Run("record late"), "Can not record - already connected to server\n"
                                  "Client demo recording must be started before connecting\n");
    EXPECT_EQ(cls.demo_recording, 0);
}

// What arrives is written block by block with the view angles; keepalive nops
// are not. The file reads back through the kit byte for byte, and plays back
// into the same state.
TEST_F(DemoTest, RecordThenPlayBack)
{
    Run("record t1");
    Connect();
    const std::vector<uint8_t> info = SvcBuilder().serverinfo(kit::client_level_info()).data;
    const std::vector<uint8_t> stats = SvcBuilder().updatestat(7, 42).lightstyle(2, "az").data;
    net->queue(1, info);
    net->queue(2, {svc_nop});
    net->queue(2, stats);
    {
        support::PrintCapture out;
        Frame();
        EXPECT_NE(out.text().find("<-- server to client keepalive\n"), std::string::npos);
    }
    cl.viewangles[1] = 45;
    net->queue(2, SvcBuilder().updatestat(8, 5).data);
    Frame();
    EXPECT_EQ(Run("stop"), "Completed demo\n");

    const std::vector<uint8_t> file = ReadFile("t1.dem");
    const auto demo = kit::read_demo(file);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->header, "-1\n");
    ASSERT_EQ(demo->blocks.size(), 4u);
    EXPECT_EQ(demo->blocks[0].bytes, info);
    EXPECT_EQ(demo->blocks[1].bytes, stats);
    EXPECT_EQ(demo->blocks[2].angles[1], 45);
    EXPECT_EQ(demo->blocks[3].bytes, std::vector<uint8_t>{svc_disconnect});
    EXPECT_TRUE(demo->tail.empty());
    EXPECT_EQ(demo->build(), file);

    CL_Disconnect();
    cl.stats[7] = cl.stats[8] = 0;
    EXPECT_NE(Run("playdemo t1").find("Playing demo from t1.dem.\n"), std::string::npos);
    EXPECT_EQ(cls.demo_playback, 1);
    EXPECT_EQ(cls.state, CONN_CONNECTED);
    support::PrintCapture quiet;
    const std::string end = Frame();
    EXPECT_EQ(end.rfind("endgame", 0), 0u) << end;  // the final svc_disconnect
    EXPECT_EQ(cl.stats[7], 42);
    EXPECT_EQ(cl.stats[8], 5);
    EXPECT_EQ(cl.mviewangles[0][1], 45);
    EXPECT_EQ(cl_lightstyle[2].length, 2);
}

TEST_F(DemoTest, PlaydemoNamesStayOnTheSearchPath)
{
    WriteDemo("inside.dem", Counting(1));
    cls.demo_index = 3;
    for (const char* name : {"../inside", "/etc/passwd", "missing", "a/../inside"}) {
        SCOPED_TRACE(name);
        cls.demo_index = 3;
        const std::string out = Run(std::string("playdemo ") + name);
        EXPECT_NE(out.find("ERROR: couldn't open"), std::string::npos) << out;
        EXPECT_EQ(cls.demo_playback, 0);
        EXPECT_EQ(cls.demo_index, -1);
    }
    EXPECT_EQ(Run("playdemo"), "playdemo <demoname> : plays a demo\n");
    EXPECT_EQ(Run("timedemo a b"), "timedemo <demoname> : gets demo speeds\n");
    Run("playdemo inside");
    EXPECT_EQ(cls.demo_playback, 1);
}

// The number, then exactly one "\n" (or "\r\n"): a first block whose length
// byte is white space (10, 32) is not eaten.
TEST_F(DemoTest, HeaderReadLeavesTheFirstBlockAlone)
{
    struct Case {
        std::string header;
        int track;
        size_t pad;  // bytes of print text that make the first block this long
    };
    for (const Case& c : std::vector<Case>{{"-1\n", -1, 10}, {"5\n", 5, 32}, {"7\r\n", 7, 10}, {"12\n", 12, 9}}) {
        SCOPED_TRACE(c.header);
        kit::Demo d;
        d.header = c.header;
        SvcBuilder first = SvcBuilder().updatestat(7, 3);  // 6 bytes
        while (first.data.size() < c.pad)
            first.nop();
        d.add(first.data);
        d.add(SvcBuilder().updatestat(8, 4).data);
        WriteDemo("h.dem", d);
        cl.stats[7] = cl.stats[8] = 0;
        Run("playdemo h");
        EXPECT_EQ(cls.forced_track, c.track);
        support::PrintCapture quiet;
        EXPECT_EQ(Frame(), "");
        EXPECT_EQ(cl.stats[7], 3);
        EXPECT_EQ(cl.stats[8], 4);
        EXPECT_EQ(cls.demo_playback, 0);  // the end of the file stops it quietly
    }
}

// Block lengths are taken unsigned: past 20000 is fatal, past the receive
// buffer stops playback with a message, and a cut block or head stops it
// quietly without moving the demo loop on.
TEST_F(DemoTest, BrokenBlocks)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> length;
        size_t cut;  // bytes of the last block's head left, 0 = whole
        std::string outcome;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"negative", 0xFFFFFFFFu, 0, "fatal: Demo message > MAX_MSGLEN", ""},
        {"20001", 20001u, 0, "fatal: Demo message > MAX_MSGLEN", ""},
        {"20000", 20000u, 0, "", "does not fit"},
        {"16385", 16385u, 0, "", "does not fit"},
        {"cut bytes", 100u, 0, "", ""},
        {"cut head", std::nullopt, 9, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::Demo d = Counting(1);
        if (c.cut) {
            std::vector<uint8_t> head(16, 0);
            head.resize(c.cut);
            d.tail = head;
        } else {
            d.blocks.push_back({SvcBuilder().updatestat(8, 1).data, {}, c.length});
        }
        WriteDemo("broken.dem", d);
        cls.demo_index = 2;
        Run("playdemo broken");
        support::PrintCapture out;
        EXPECT_EQ(Frame(), c.outcome);
        EXPECT_EQ(cl.stats[7], 1);
        EXPECT_NE(out.text().find(c.printed), std::string::npos) << out.text();
        if (c.outcome.empty()) {
            EXPECT_EQ(cls.demo_playback, 0);
            EXPECT_EQ(cls.state, CONN_DISCONNECTED);
            EXPECT_EQ(cls.demo_index, 2);
        }
        CL_StopPlayback();
    }
}

// In the game a demo is paced by its server times; a timedemo takes one block
// per host frame, and nothing is read in a frame whose stuffed text is pending.
TEST_F(DemoTest, PacingInTheGame)
{
    WriteDemo("pace.dem", Counting(6));
    Run("playdemo pace");
    cls.signon = 4;
    support::PrintCapture quiet;
    auto at = [](double time) {
        cl.time = time;
        Frame(0);
        return cl.stats[7];
    };
    EXPECT_EQ(at(0.05), 1);    // block 1 (0.1) is read, then 0.05 is not past 0.1
    EXPECT_EQ(at(0.25), 3);    // 0.2 and 0.3; 0.3 waits for a later frame
    stufftext_frame = host_framecount + 1;
    EXPECT_EQ(at(0.9), 3);     // stuffed text of this frame runs first
    stufftext_frame = -1;
    EXPECT_EQ(at(0.9), 6);
    EXPECT_EQ(cls.demo_playback, 0);

    Run("timedemo pace");
    EXPECT_EQ(cls.timedemo, 1);
    cls.signon = 4;
    cl.stats[7] = 0;
    for (int f = 1; f <= 3; f++) {
        Frame(5.0);
        EXPECT_EQ(cl.stats[7], f);
    }
    realtime += 2;
    const std::string out = [] {
        support::PrintCapture p;
        CL_StopPlayback();
        return p.text();
    }();
    EXPECT_NE(out.find(" frames "), std::string::npos) << out;
    EXPECT_NE(out.find(" fps\n"), std::string::npos) << out;
    EXPECT_EQ(cls.timedemo, 0);
}

TEST_F(DemoTest, TheIntroInAnyCaseCountsAsTheIntro)
{
    WriteDemo("T9.dem", Counting(1));
    key_dest = KD_GAME;
    Run("playdemo T9");
    EXPECT_EQ(intro_playing, 1);
    CL_StopPlayback();
    EXPECT_EQ(intro_playing, 0);
    EXPECT_EQ(cls.demo_playback, 0);
    EXPECT_EQ(key_dest, KD_MENU);  // the intro returns to the menu
}

// An intermission while recording stops the recording from inside the parse:
// the final block is the one byte svc_disconnect, and the items after the
// intermission still apply.
TEST_F(DemoTest, IntermissionWhileRecordingKeepsTheLaterItems)
{
    Run("record inter");
    Connect();
    net->queue(1, SvcBuilder().serverinfo(kit::client_level_info()).data);
    support::PrintCapture out;
    Frame();
    const std::vector<uint8_t> m = SvcBuilder().intermission(6).updatestat(7, 99).print("after\n").data;
    net->queue(1, m);
    Frame();
    EXPECT_EQ(cls.demo_recording, 0);
    EXPECT_EQ(cl.stats[7], 99);
    EXPECT_NE(out.text().find("after\n"), std::string::npos);
    const auto demo = kit::read_demo(ReadFile("inter.dem"));
    ASSERT_TRUE(demo);
    ASSERT_EQ(demo->blocks.size(), 3u);
    EXPECT_EQ(demo->blocks[1].bytes, m);
    EXPECT_EQ(demo->blocks[2].bytes, std::vector<uint8_t>{svc_disconnect});
}

// Two demos in a row: the first shows an entity; the second's server info is
// cut short, so the new level clears the entities and then stops on the
// error. The visible list must not still name the cleared entity (it has no
// model any more) until some later relink.
TEST_F(DemoTest, ALevelThatFailsToStartLeavesNoVisibleEntityBehind)
{
    kit::FastUpdate u;
    u.bits = UPDATE_MODEL;
    u.modelindex = 2;
    kit::Demo level;
    level.add(SvcBuilder().serverinfo(kit::client_level_info()).data);
    level.add(SvcBuilder().time(0.1f).fast_update(u).data);
    WriteDemo("level.dem", level);
    std::vector<uint8_t> info = SvcBuilder().serverinfo(kit::client_level_info()).data;
    info.resize(info.size() / 2);
    kit::Demo cut;
    cut.add(info);
    WriteDemo("cut.dem", cut);

    support::PrintCapture quiet;
    Run("playdemo level");
    Frame();
    Frame();
    ASSERT_EQ(cl_numvisedicts, 1);
    ASSERT_EQ(cl_visedicts[0], &cl_entities[1]);
    ASSERT_NE(cl_entities[1].model, nullptr);

    Run("playdemo cut");
    EXPECT_EQ(Frame().rfind("error: ", 0), 0u);
    EXPECT_EQ(cl_entities[1].model, nullptr);
    EXPECT_EQ(cl_numvisedicts, 0);
}

TEST_F(DemoTest, ADemoInsideAPak)
{
    kit::PakWriter().add("packed.dem", Counting(2).build()).write(Path("pak0.pak"));
    FS_Init();
    Run("playdemo packed");
    ASSERT_EQ(cls.demo_playback, 1);
    support::PrintCapture quiet;
    Frame();
    EXPECT_EQ(cl.stats[7], 2);
    EXPECT_EQ(cls.demo_playback, 0);
}

}  // namespace
