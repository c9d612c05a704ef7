// mapgen: writes a version-29 map from a short text description, or one of
// the kit's named maps.
//
//   mapgen DESCRIPTION.txt OUT.bsp     ("-" reads the description from stdin)
//   mapgen -named NAME OUT.bsp         (room, tworooms, features, large)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "kit/map_builder.h"

// Both forms of the command only fill desc, then share the build and write steps. The exit status
// is 2 for a bad command line or unknown map name, and 1 for a file that fails or an exception.
int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::string(argv[1]) == "-named")) {
        std::fprintf(stderr, "usage: mapgen DESCRIPTION.txt OUT.bsp\n       mapgen -named NAME OUT.bsp\n");
        return 2;
    }
    try {
        kit::MapDesc desc;
        // The output path comes last in both forms.
        const char* outpath = argv[argc - 1];
        if (argc == 4) {
            auto named = kit::named_map(argv[2]);
            if (!named) {
                std::fprintf(stderr, "mapgen: no map named %s\n", argv[2]);
                return 2;
            }
            desc = *named;
        } else {
            std::string text;
            if (std::string(argv[1]) == "-") {
                // Stream buffer iterators keep blanks and newlines, which formatted reading would
                // skip.
                text.assign(std::istreambuf_iterator<char>(std::cin), {});
            } else {
                std::ifstream in(argv[1], std::ios::binary);
                if (!in) {
                    std::fprintf(stderr, "mapgen: cannot read %s\n", argv[1]);
                    return 1;
                }
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            desc = kit::parse_map_text(text);
        }
        kit::MapStats stats;
        // The whole map is built before the output is opened, so an exception from parsing or
        // building leaves an existing file untouched.
        std::vector<uint8_t> bytes = kit::serialize(kit::build_map(desc, &stats));
        std::ofstream out(outpath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // This also catches a failed open, since writing to a stream that did not open leaves it
        // in a failed state.
        if (!out) {
            std::fprintf(stderr, "mapgen: cannot write %s\n", outpath);
            return 1;
        }
        std::printf("%s: %zu bytes, %d leaves, %.2f s\n", outpath, bytes.size(), stats.world_leafs, stats.seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mapgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
