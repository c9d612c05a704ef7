// libFuzzer entry of demo playback (clang, -DIRONWAKE_FUZZ=ON): one input =
// one whole ".dem" file, played with "playdemo" for up to 200 client frames
// with the beams and effects advanced between them. Seeds:
// tests/client/demo_corpus.
//
//   CXX=clang++ cmake -S . -B build-fuzz -DIRONWAKE_FUZZ=ON && cmake --build build-fuzz --target fuzz_cl_demo_fuzz
//   build-fuzz/fuzz_cl_demo_fuzz -timeout=5 corpus-dir tests/client/demo_corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/zone.h"
#include "kit/client_level.h"

namespace {
kit::DemoTarget* target;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[] = "/tmp/ironwake-demofuzz-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    std::filesystem::create_directories(std::string(dir) + "/rira1");
    kit::write_client_level(std::string(dir) + "/rira1");

    static char program[] = "ironwake";
    static char option[] = "-noriftways";
    static char* argv[] = {program, option, nullptr};
    static hostparms_t parms{dir, dir, 2, argv, nullptr, 0};
    host_parms = &parms;

    static std::vector<uint8_t> block(32 << 20);
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    target = new kit::DemoTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    target->run(data, size, 200);
    const std::string broken = kit::ParseTarget::broken_invariant();
    if (!broken.empty()) {
        std::fprintf(stderr, "broken invariant: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
