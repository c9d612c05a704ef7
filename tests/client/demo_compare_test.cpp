// The sample game recorded into a demo, then timed back twice: the parsed
// client state after each block is the same live and in both playbacks, and
// the file reads back through the kit byte for byte. Start-up runs once per
// process, so the game runs in a fresh copy of this program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "host/host.h"
#include "kit/demo.h"
#include "models/model.h"
#include "support/fresh_game.h"

namespace {

struct Mark {
    int blocks;  // blocks of the file written (live) or read (playback) so far
    uint64_t digest;
};

constexpr int kMarks = 400;

struct Probe {
    int started;
    int signon;          // reached while recording
    int blocks;          // in the finished file
    int ends_with_disconnect;
    int round_trip;      // kit reader then writer give the same bytes
    int live_count;
    Mark live[kMarks];
    int play_count[2];
    Mark play[2][kMarks];
    int play_frames[2];
    int one_block_per_frame[2];  // after the signon
};

constexpr const char* kProbeFd = "IRONWAKE_DEMO_COMPARE_PROBE_FD";

struct Fnv {
    uint64_t h = 1469598103934665603ull;
    template <typename T>
    void add(const T& v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        for (size_t i = 0; i < sizeof(T); i++)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    void add_str(const char* s)
    {
        for (; *s; s++)
            add(*s);
        add('\0');
    }
};

// What the parser leaves: stats, the player fields, light styles, scores and
// each entity's received state (interpolated values differ by timing).
uint64_t ParsedState()
{
    Fnv f;
    f.add(cl.stats);
    f.add(cl.v.words);
    for (const lightstyle_t& ls : cl_lightstyle)
        f.add_str(ls.map);
    for (int i = 0; i < cl.maxclients && cl.scores; i++) {
        f.add_str(cl.scores[i].name);
        f.add(cl.scores[i].frags);
        f.add(cl.scores[i].colors);
    }
    f.add(cl.num_entities);
    for (int i = 0; i < cl.num_entities && i < CL_MAX_EDICTS; i++) {
        const entity_t& e = cl_entities[i];
        f.add_str(e.model ? e.model->name : "");
        f.add(e.frame);
        f.add(e.skinnum);
        f.add(e.effects);
        f.add(e.msg_origins[0]);
        f.add(e.msg_angles[0]);
    }
    return f.h;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    const std::string s = support::ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Offsets in the file where each block ends.
std::vector<long> BlockEnds(const kit::Demo& d)
{
    std::vector<long> ends;
    long at = static_cast<long>(d.header.size());
    for (const kit::DemoBlock& b : d.blocks) {
        at += 16 + static_cast<long>(b.bytes.size());
        ends.push_back(at);
    }
    return ends;
}

// Blocks read so far, by the playback's place in the file.
int BlocksRead(const std::vector<long>& ends)
{
    if (!cls.demo_file)
        return static_cast<int>(ends.size());
    const long pos = ftell(cls.demo_file);
    int read = 0;
    while (read < static_cast<int>(ends.size()) && ends[static_cast<size_t>(read)] <= pos)
        read++;
    return read;
}

void Play(Probe& p, int run, const std::vector<long>& ends)
{
    X_SeedRandom(7);
    Cbuf_AddText("timedemo t1\n");
    Host_Frame(0.05f);
    int& count = p.play_count[run];
    p.one_block_per_frame[run] = 1;
    int last = BlocksRead(ends);
    for (int frame = 0; frame < 2000 && cls.demo_playback; frame++) {
        const bool in_game = cls.signon == 4;
        Host_Frame(0.05f);
        const int read = BlocksRead(ends);
        if (in_game && read - last > 1) {
            p.one_block_per_frame[run] = 0;
            printf("frame %d read blocks %d to %d\n", frame, last, read);
        }
        last = read;
        if (count < kMarks)
            p.play[run][count++] = {read, ParsedState()};
        p.play_frames[run] = frame + 1;
    }
}

std::vector<std::string> Args() { return {"-nosound", "-noudp", "-developer"}; }

void Record(Probe& p)
{
    p.started = 1;
    X_SeedRandom(7);
    Cbuf_AddText("record t1 demo1\n");
    const std::string path = std::string(fs_userdir) + "/t1.dem";
    for (int frame = 0; frame < 120; frame++) {
        if (frame == 60)
            Cbuf_AddText("+forward\n");
        if (frame == 90)
            Cbuf_AddText("-forward\n+jump\n");
        Host_Frame(0.05f);
        if (cls.signon == 4)
            p.signon = 4;
        const auto so_far = kit::read_demo(FileBytes(path));
        const int blocks = so_far ? static_cast<int>(so_far->blocks.size()) : 0;
        // The state after the last frame that ended with this many blocks.
        if (p.live_count && p.live[p.live_count - 1].blocks == blocks)
            p.live[p.live_count - 1].digest = ParsedState();
        else if (p.live_count < kMarks)
            p.live[p.live_count++] = {blocks, ParsedState()};
    }
    Cbuf_AddText("stop\n");
    Host_Frame(0.05f);

    const std::vector<uint8_t> file = FileBytes(path);
    const auto demo = kit::read_demo(file);
    if (demo) {
        p.blocks = static_cast<int>(demo->blocks.size());
        p.ends_with_disconnect = !demo->blocks.empty() && demo->blocks.back().bytes == std::vector<uint8_t>{2};
        p.round_trip = demo->tail.empty() && demo->build() == file;
        const std::vector<long> ends = BlockEnds(*demo);
        Cbuf_AddText("disconnect\n");
        Host_Frame(0.05f);
        Play(p, 0, ends);
        Play(p, 1, ends);
    }
}

::testing::Environment* const fresh_game = support::AddFreshGame<Probe>({kProbeFd, Args, Record});

TEST(DemoCompare, LiveAndTimedPlaybackParseTheSameState)
{
    std::string out;
    const auto p =
        std::make_unique<Probe>(support::RunFreshGame<Probe>("democmp", "DemoCompare.*", kProbeFd, {}, &out));
    ASSERT_EQ(p->started, 1) << out;
    EXPECT_EQ(p->signon, 4) << out;
    EXPECT_GT(p->blocks, 20) << out;
    EXPECT_EQ(p->ends_with_disconnect, 1);
    EXPECT_EQ(p->round_trip, 1);
    EXPECT_NE(out.find("Completed demo\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" fps\n"), std::string::npos) << out;

    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        EXPECT_EQ(p->one_block_per_frame[run], 1) << out;
        int compared = 0;
        for (int i = 0; i < p->play_count[run]; i++) {
            const Mark& m = p->play[run][i];
            // The live state once exactly those blocks were written (before
            // the last one, "stop"'s, which the live run never parses).
            for (int j = 0; j < p->live_count; j++) {
                if (p->live[j].blocks != m.blocks || m.blocks >= p->blocks)
                    continue;
                EXPECT_EQ(p->live[j].digest, m.digest) << "after block " << m.blocks;
                compared++;
            }
        }
        EXPECT_GT(compared, 20);
    }
    ASSERT_EQ(p->play_count[0], p->play_count[1]);
    for (int i = 0; i < p->play_count[0]; i++) {
        EXPECT_EQ(p->play[0][i].blocks, p->play[1][i].blocks) << i;
        EXPECT_EQ(p->play[0][i].digest, p->play[1][i].digest) << i;
    }
}

}  // namespace
