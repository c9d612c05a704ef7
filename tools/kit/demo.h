// Writer and reader of demo files (".dem"): a text header (the forced CD
// track, "%i\n") and blocks of int32 length, three float32 view angles and
// the message bytes. The reader keeps the header text and each block's
// length word as found, so read -> write gives the same bytes back; broken
// files (bad lengths, cut blocks) are written by setting those fields.
//
//   kit::Demo d;
//   d.add(SvcBuilder().serverinfo(info).data);
//   d.finish();                      // the final svc_disconnect block
//   write_file(path, d.build());
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct DemoBlock {
    std::vector<uint8_t> bytes;
    std::array<float, 3> angles{};
    std::optional<uint32_t> length;  // default bytes.size()
};

struct Demo {
    std::string header = "-1\n";
    std::vector<DemoBlock> blocks;
    std::vector<uint8_t> tail;  // raw bytes after the last block (a cut block)

    Demo& add(const std::vector<uint8_t>& bytes, std::array<float, 3> angles = {});
    Demo& finish();  // appends the one-byte svc_disconnect block
    std::vector<uint8_t> build() const;
};

// Splits a file the way playback reads it: the header up to and including
// its newline, whole blocks, and whatever is left (a cut block) in tail.
// nullopt without a header line.
std::optional<Demo> read_demo(const std::vector<uint8_t>& file);

}  // namespace kit
