// The parser's and the demo playback's fuzz corpora replayed: every seed
// message or demo file, and cuts of it, ends cleanly (parsed, or through the
// engine's error paths) with the client's counts inside their tables. Run
// under the sanitizers in CI.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "client_fixture.h"
#include "kit/client_corpus.h"

namespace {

class CorpusReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir_.file("rira1"));
        kit::write_client_level(dir_.file("rira1"));
        args_ = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        commands_ = std::make_unique<support::ScopedCommands>(32 << 20);
        kit::start_client_engine();
        target_ = std::make_unique<kit::ParseTarget>();
        Cvar_Set("precache", "1");
        Cvar_Set("cl_shownet", "0");
    }
    void TearDown() override
    {
        target_.reset();
        kit::stop_client_engine();
        commands_.reset();
        args_.reset();
    }

    static std::vector<std::pair<std::string, std::vector<uint8_t>>> Corpus(const char* target = "svc")
    {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(IRONWAKE_SOURCE_DIR "/tests/fuzz/corpus/") + target)) {
            std::ifstream f(entry.path(), std::ios::binary);
            files.emplace_back(entry.path().filename().string(),
                               std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::unique_ptr<kit::ParseTarget> target_;
    support::TempUserDir dir_;

private:
    std::unique_ptr<support::ScopedArgs> args_;
    std::unique_ptr<support::ScopedCommands> commands_;
};

TEST_F(CorpusReplay, SeedsCoverEveryCodeAndTheFaults)
{
    const auto files = Corpus();
    // The checked-in copy holds at least the kit's seeds.
    for (const kit::CorpusEntry& seed : kit::client_corpus()) {
        const bool present = std::any_of(files.begin(), files.end(), [&](const auto& f) {
            return f.first == seed.name && f.second == seed.bytes;
        });
        EXPECT_TRUE(present) << seed.name << " (run mkcorpus svc tests/fuzz/corpus/svc)";
    }
    const auto demos = Corpus("demo");
    for (const kit::CorpusEntry& seed : kit::demo_corpus()) {
        const bool present = std::any_of(demos.begin(), demos.end(), [&](const auto& f) {
            return f.first == seed.name && f.second == seed.bytes;
        });
        EXPECT_TRUE(present) << seed.name << " (run mkcorpus demo tests/fuzz/corpus/demo)";
    }
}

TEST_F(CorpusReplay, EveryMessageEndsCleanly)
{
    support::PrintCapture quiet;
    int parsed = 0;
    for (const auto& [name, bytes] : Corpus()) {
        SCOPED_TRACE(name);
        for (bool level : {false, true}) {
            if (target_->run(bytes.data(), bytes.size(), level) == kit::ParseTarget::Parsed)
                parsed++;
            EXPECT_EQ(kit::ParseTarget::broken_invariant(), "");
        }
        // Every cut of the message, on no level.
        for (size_t n = 0; n < bytes.size(); n++) {
            target_->run(bytes.data(), n, false);
            ASSERT_EQ(kit::ParseTarget::broken_invariant(), "") << "cut at " << n;
        }
    }
    EXPECT_GT(parsed, 50);
}

// Each demo whole, and cut at every block boundary and at steps between.
TEST_F(CorpusReplay, EveryDemoEndsCleanly)
{
    target_.reset();
    kit::DemoTarget demo;
    support::PrintCapture quiet;
    int ended_by_disconnect = 0;
    for (const auto& [name, bytes] : Corpus("demo")) {
        SCOPED_TRACE(name);
        const auto outcome = demo.run(bytes.data(), bytes.size(), 200);
        if (outcome == kit::ParseTarget::EndGameEnd)
            ended_by_disconnect++;
        EXPECT_EQ(kit::ParseTarget::broken_invariant(), "");
        EXPECT_EQ(cls.demo_playback, 0);
        for (size_t n = 0; n < bytes.size(); n += 1 + n % 13) {
            demo.run(bytes.data(), n, 200);
            ASSERT_EQ(kit::ParseTarget::broken_invariant(), "") << "cut at " << n;
        }
    }
    EXPECT_GE(ended_by_disconnect, 2);  // the game and the effects play to their end
}

}  // namespace
