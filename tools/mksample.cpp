// mksample: writes the sample game data, <dir>/rira1/pak0.pak, then runs the
// engine on it to record the intro demo into <dir>/rira1/pak1.pak.
//
//     mksample OUTPUT_BASE_DIR
//
// Start the program in that directory (or give it "-basedir" with it).
#include <cstdio>
#include <exception>

#include "kit/intro.h"
#include "kit/sample.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s OUTPUT_BASE_DIR\n", argc > 0 ? argv[0] : "mksample");
        return 2;
    }
    try {
        kit::write_sample(argv[1]);
        kit::record_intro(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mksample: %s\n", e.what());
        return 1;
    }
    std::printf("wrote %s/rira1/pak0.pak and pak1.pak\n", argv[1]);
    return 0;
}
