// Approved pictures: a test's picture is compared byte for byte with the PNG
// stored under tests/snapshots/. With IRONWAKE_UPDATE_SNAPSHOTS set in the
// environment the stored PNG is rewritten instead (look at it before you
// commit it); a missing one is written and the test fails until it is approved.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/render_kit.h"

namespace support {

inline std::string SnapshotPath(const std::string& name)
{
    return std::string(IRONWAKE_SOURCE_DIR) + "/tests/snapshots/" + name + ".png";
}

inline void ExpectSnapshot(const std::string& name, const kit::Image8& image, const std::vector<uint8_t>& palette)
{
    const std::string path = SnapshotPath(name);
    const std::vector<uint8_t> got = kit::png_bytes(image, palette);
    const bool update = std::getenv("IRONWAKE_UPDATE_SNAPSHOTS") != nullptr;
    if (!update && std::filesystem::exists(path)) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (got == want)
            return;
        const std::string actual = std::filesystem::temp_directory_path().string() + "/" + name + ".actual.png";
        kit::write_png(actual, image, palette);
        ADD_FAILURE() << "picture differs from " << path << "; this run's picture is " << actual;
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    kit::write_png(path, image, palette);
    if (!update)
        ADD_FAILURE() << "no approved picture yet: wrote " << path << "; look at it and commit it";
}

} // namespace support
