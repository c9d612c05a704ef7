// libFuzzer entry of the server-message parser (clang, -DIRONWAKE_FUZZ=ON):
// one input = one message; the first byte's low bit picks the starting
// state (no level, or the fixture level). Seeds: tests/client/corpus.
//
//   CXX=clang++ cmake -S . -B build-fuzz -DIRONWAKE_FUZZ=ON && cmake --build build-fuzz --target fuzz_cl_parse_fuzz
//   build-fuzz/fuzz_cl_parse_fuzz -timeout=5 corpus-dir tests/client/corpus
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/host_state.h"
#include "core/zone.h"
#include "kit/client_level.h"

namespace {
kit::ParseTarget* target;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static char dir[] = "/tmp/ironwake-fuzz-XXXXXX";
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
    target = new kit::ParseTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    target->run(data + 1, size - 1, data[0] & 1);
    if (!kit::ParseTarget::broken_invariant().empty())
        std::abort();
    return 0;
}
