// The sample as `make run` builds it: the sample builder records the intro
// demo into "pak1.pak", the same bytes at every build; the program's start-up
// loops it; timed, it plays through to its end cleanly and shows the level's
// movers, monsters, water and effects, with music on a dummy audio output
// and with no audio output at all. Start-up runs once per process, so the
// game runs in a fresh copy of this program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

#include "client/client.h"
#include "core/cmd.h"
#include "core/host_state.h"
#include "host/host.h"
#include "kit/demo.h"
#include "kit/intro.h"
#include "models/model.h"
#include "render/r_local.h"
#include "render/render.h"
#include "support/fresh_game.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// A scratch base directory with the sample built by the real builder.
struct BuiltSample {
    fs::path dir;
    int status = -1;
    explicit BuiltSample(const std::string& tag)
    {
        dir = fs::temp_directory_path() / ("ironwake-intro-" + tag + "-" + std::to_string(getpid()));
        fs::create_directories(dir / "home");
        const std::string cmd = std::string("'") + IRONWAKE_MKSAMPLE + "' '" + dir.string() + "' >/dev/null";
        status = std::system(cmd.c_str());
    }
    ~BuiltSample()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string pak1() const { return support::ReadFile((dir / "rira1/pak1.pak").string()); }
};

// The members of a pak file by name ("" for a pak that does not read).
std::vector<std::pair<std::string, std::string>> PakMembers(const std::string& pak)
{
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = v << 8 | static_cast<uint8_t>(pak[at + static_cast<size_t>(i)]);
        return v;
    };
    std::vector<std::pair<std::string, std::string>> out;
    if (pak.size() < 12 || pak.compare(0, 4, "PACK") != 0)
        return out;
    const size_t dirofs = le32(4), dirlen = le32(8);
    if (dirofs > pak.size() || dirlen > pak.size() - dirofs || dirlen % 64)
        return out;
    for (size_t e = dirofs; e < dirofs + dirlen; e += 64) {
        const size_t pos = le32(e + 56), len = le32(e + 60);
        if (pos > pak.size() || len > pak.size() - pos)
            return {};
        out.emplace_back(std::string(pak.c_str() + e, strnlen(pak.c_str() + e, 56)), pak.substr(pos, len));
    }
    return out;
}

TEST(IntroDemo, TheBuilderRecordsItTheSameEachTime)
{
    const BuiltSample a("a"), b("b");
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    const std::string pak = a.pak1();
    EXPECT_EQ(pak, b.pak1());
    const auto members = PakMembers(pak);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].first, std::string(kit::kIntroDemo) + ".dem");
    const std::string& bytes = members[0].second;
    const auto demo = kit::read_demo(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(demo.has_value());
    EXPECT_TRUE(demo->tail.empty());
    // Over twenty seconds at 32 blocks a second, ending as "stop" ends it.
    EXPECT_GT(demo->blocks.size(), 20u * 32);
    ASSERT_FALSE(demo->blocks.empty());
    EXPECT_EQ(demo->blocks.back().bytes, std::vector<uint8_t>{2});
}

// ---- the intro played by the program --------------------------------------------------

struct Probe {
    int started;
    int looping;              // the start-up script started the intro's loop
    int timed;                // the timedemo ran to the demo's end
    int frames;
    int movers_moved;         // brush models whose place changed by more than 16 units
    int movers_turned;        // brush models that turned by more than 30 degrees
    int monsters_seen;        // frames with a monster model in view
    int underwater;           // frames with the view in water
    int particle_frames;      // frames with particles
    float travelled;          // units the view moved
    int loops_again;          // after its end the loop plays it again
};

constexpr const char* kProbeFd = "IRONWAKE_INTRO_PROBE_FD";
constexpr int kSubmodels = 64;

// Each brush model's first place and yaw, and how far it went from them.
struct Mover {
    bool seen;
    float origin[3], yaw;
    float moved, turned;
};

void Observe(Probe& p, Mover movers[kSubmodels])
{
    for (int i = 0; i < cl.num_entities && i < CL_MAX_EDICTS; i++) {
        const entity_t& e = cl_entities[i];
        if (!e.model || e.model->name[0] != '*')
            continue;
        const int n = std::atoi(e.model->name + 1);
        if (n <= 0 || n >= kSubmodels)
            continue;
        Mover& m = movers[n];
        if (!m.seen) {
            m.seen = true;
            std::copy(e.origin, e.origin + 3, m.origin);
            m.yaw = e.angles[1];
        }
        m.moved = std::max(m.moved, std::hypot(e.origin[0] - m.origin[0], e.origin[1] - m.origin[1],
                                               e.origin[2] - m.origin[2]));
        m.turned = std::max(m.turned, std::fabs(e.angles[1] - m.yaw));
    }
    for (int i = 0; i < cl_numvisedicts; i++)
        if (cl_visedicts[i]->model && std::strcmp(cl_visedicts[i]->model->name, "models/paladin.mdl") == 0) {
            p.monsters_seen++;
            break;
        }
    if (cl.worldmodel && Mod_PointInLeaf(r_origin, cl.worldmodel)->contents == CONTENTS_WATER)
        p.underwater++;
    if (active_particles)
        p.particle_frames++;
}

// Sound on: the music starts on whatever output the test's driver gives.
std::vector<std::string> IntroArgs() { return {"-noudp"}; }

void PlayIntro(Probe& p)
{
    p.started = 1;
    p.looping = cls.demo_playback && std::strcmp(cls.demo_list[0], kit::kIntroDemo) == 0;
    Cbuf_AddText("timedemo intro\n");
    Host_Frame(0.05f);  // a whole frame: the rate cap holds until the timedemo runs
    static Mover movers[kSubmodels];
    float last[3] = {r_origin[0], r_origin[1], r_origin[2]};
    for (int frame = 0; frame < 20000 && cls.timedemo; frame++) {
        Host_Frame(0.01f);
        p.frames = frame + 1;
        if (cls.signon != 4)
            continue;
        Observe(p, movers);
        p.travelled += std::hypot(r_origin[0] - last[0], r_origin[1] - last[1], r_origin[2] - last[2]);
        std::copy(r_origin, r_origin + 3, last);
    }
    p.timed = !cls.timedemo;
    for (int n = 1; n < kSubmodels; n++) {
        p.movers_moved += movers[n].moved > 16;
        p.movers_turned += movers[n].turned > 30;
    }
    Host_Frame(0.01f);
    p.loops_again = cls.demo_playback;
}

::testing::Environment* const fresh_intro = support::AddFreshGame<Probe>({kProbeFd, IntroArgs, PlayIntro});

TEST(IntroDemo, LoopsAtStartAndPlaysToItsEndWithOrWithoutAudio)
{
    const struct {
        const char* driver;
        const char* music;  // what the music's start says
    } cases[] = {{"dummy", "MIDI music initialized.\n"}, {"no-such-output", "SDL_mixer: open audio failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        BuiltSample sample(c.driver);
        ASSERT_EQ(sample.status, 0);
        std::string out;
        const Probe p = support::ProbeFreshCopy<Probe>(
            sample.dir.string(), "IntroDemo.*", kProbeFd,
            {{"HOME", (sample.dir / "home").string()}, {"SDL_AUDIODRIVER", c.driver}}, &out);
        ASSERT_EQ(p.started, 1) << out;
        EXPECT_EQ(p.looping, 1) << out;
        EXPECT_NE(out.find(c.music), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find("Host_Error"), std::string::npos) << out;
        ASSERT_EQ(p.timed, 1) << out;
        // The engine's own report of the timed playback, one block a frame.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((\d+) frames +[0-9.]+ seconds +[0-9.]+ fps)"))) << out;
        EXPECT_GT(std::stoi(m[1]), 20 * 32);
        EXPECT_EQ(p.loops_again, 1);
        // What the walk shows.
        EXPECT_GE(p.movers_moved, 2);   // the door and the lift
        EXPECT_GE(p.movers_turned, 1);  // the turning platform
        EXPECT_GT(p.monsters_seen, 32);
        EXPECT_GT(p.underwater, 32);
        EXPECT_GT(p.particle_frames, 32);
        EXPECT_GT(p.travelled, 800);
    }
}

}  // namespace
