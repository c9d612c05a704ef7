// Seed messages for the server-message parser's fuzz targets: one message
// per message code, and the fault fixtures. tools/mkcorpus writes them as
// files; tests/fuzz/corpus/svc holds the checked-in copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct CorpusEntry {
    std::string name;  // file name
    std::vector<uint8_t> bytes;
};

std::vector<CorpusEntry> client_corpus();

// Seed demo files for the demo playback target: a short valid game, every
// effect and beam across frames, and the broken files (bad lengths, cuts,
// headers). tests/fuzz/corpus/demo holds the checked-in copy.
std::vector<CorpusEntry> demo_corpus();

}  // namespace kit
