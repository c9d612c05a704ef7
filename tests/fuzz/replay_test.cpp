// Every fuzz target's corpus replayed: each file, some cuts of it and some
// single-byte changes end cleanly (read whole, or refused through the
// engine's error paths), and the well-formed seeds ("ok_*") read whole. Run
// under the sanitizers in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/fuzz.h"

namespace {

std::vector<std::string> TargetNames()
{
    std::vector<std::string> names;
    for (const kit::FuzzTarget& t : kit::fuzz_targets())
        names.push_back(t.name);
    return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EveryFileItsCutsAndChangedBytesEndCleanly)
{
    const kit::FuzzTarget* target = kit::fuzz_target(GetParam());
    ASSERT_NE(target, nullptr);
    if (!kit::fuzz_start(*target))
        GTEST_SKIP() << "the other engine runs in this process; ctest runs each target alone";

    const std::filesystem::path dir = std::filesystem::path(IRONWAKE_SOURCE_DIR "/tests/fuzz/corpus") / GetParam();
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    // In name order: a finding that needs the state an earlier input left
    // is kept as a pair of files named to sort one after the other.
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    int files = 0;
    for (const std::filesystem::path& path : paths) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
        files++;

        const kit::FuzzOutcome whole = target->one(bytes.data(), bytes.size());
        if (name.rfind("ok_", 0) == 0) {
            EXPECT_EQ(whole, kit::FuzzOutcome::Parsed) << kit::fuzz_last_error();
        }
        for (size_t k = 0; k < 16; k++)
            target->one(bytes.data(), bytes.size() * k / 16);
        for (size_t k = 0; k < 24 && !bytes.empty(); k++) {
            std::vector<uint8_t> changed = bytes;
            changed[(k * 7919 + k * k * 31) % changed.size()] = static_cast<uint8_t>(k % 3 == 0 ? 0xFF : k % 3 == 1 ? 0x00 : 0x80);
            target->one(changed.data(), changed.size());
        }
    }
    EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(TargetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
