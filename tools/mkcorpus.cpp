// mkcorpus: writes the seed inputs of a fuzz target, one file each.
//
//   mkcorpus TARGET DIR     (tests/fuzz/corpus/TARGET)
#include <cstdio>
#include <filesystem>
#include <string>

#include "kit/fuzz.h"
#include "kit/pak.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkcorpus TARGET DIR\n");
        return 2;
    }
    if (!kit::fuzz_target(argv[1])) {
        std::fprintf(stderr, "mkcorpus: no target %s\n", argv[1]);
        return 2;
    }
    const std::string dir = argv[2];
    const std::vector<kit::CorpusEntry> seeds = kit::fuzz_seeds(argv[1]);
    std::filesystem::create_directories(dir);
    for (const kit::CorpusEntry& e : seeds)
        kit::write_file(dir + "/" + e.name, e.bytes);
    return 0;
}
