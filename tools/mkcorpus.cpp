// mkcorpus: writes the seed messages of the server-message parser's fuzz
// targets, one file each.
//
//   mkcorpus DIR
#include <cstdio>
#include <filesystem>

#include "kit/client_corpus.h"
#include "kit/pak.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkcorpus DIR\n");
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    for (const kit::CorpusEntry& e : kit::client_corpus())
        kit::write_file(std::string(argv[1]) + "/" + e.name, e.bytes);
    return 0;
}
