// mkcorpus: writes the seed inputs of the fuzz targets, one file each: the
// server-message parser's with a directory alone, another target's by name.
//
//   mkcorpus DIR            (tests/client/corpus)
//   mkcorpus demo DIR       (tests/client/demo_corpus: demo playback)
//   mkcorpus TARGET DIR     (tests/fuzz/corpus/TARGET)
#include <cstdio>
#include <filesystem>
#include <string>

#include "kit/client_corpus.h"
#include "kit/fuzz.h"
#include "kit/pak.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: mkcorpus [TARGET] DIR\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    std::vector<kit::CorpusEntry> seeds;
    if (argc == 2) {
        seeds = kit::client_corpus();
    } else if (std::string(argv[1]) == "demo") {
        seeds = kit::demo_corpus();
    } else {
        if (!kit::fuzz_target(argv[1])) {
            std::fprintf(stderr, "mkcorpus: no target %s\n", argv[1]);
            return 2;
        }
        seeds = kit::fuzz_seeds(argv[1]);
    }
    std::filesystem::create_directories(dir);
    for (const kit::CorpusEntry& e : seeds)
        kit::write_file(dir + "/" + e.name, e.bytes);
    return 0;
}
