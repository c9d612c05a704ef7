// The parsers a file or a peer can feed, each as a fuzz target that the
// libFuzzer entries (tools/fuzz) and the corpus replay test run the same way.
// "svc" is one server message to the client (read with no level, then on
// the fixture level), "demo" one whole demo file played back; both end in a
// finding when the client's counts leave their tables.
//
//   const kit::FuzzTarget* t = kit::fuzz_target("map");
//   kit::fuzz_start(*t);                      // once per process and target
//   t->one(data, size);                       // each input
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/client_corpus.h"

namespace kit {

// How an input ended: read whole, or refused through the engine's error
// paths (a recoverable error, the end of a game, a fatal error). Anything
// else - a sanitizer report, a hang, an escaping exception - is a finding.
enum class FuzzOutcome { Parsed, Refused };

struct FuzzTarget {
    const char* name;  // also the name of its corpus directory
    bool game;         // runs in a dedicated server in this process, not over the file engine
    void (*start)();
    FuzzOutcome (*one)(const uint8_t* data, size_t size);
};

const std::vector<FuzzTarget>& fuzz_targets();
// The text of the error that refused the last refused input.
const std::string& fuzz_last_error();

// nullptr for an unknown name.
const FuzzTarget* fuzz_target(const std::string& name);

// Starts the engine the target runs in, then the target; false when the
// other engine already runs in this process (one of them per process).
bool fuzz_start(const FuzzTarget& target);

// A temporary base directory with the fixture level, the engine's memory and
// registries, and the client engine over them (no level, disconnected).
// Later calls do nothing.
void fuzz_engine_start();

// Well-formed inputs of a target, named "ok_*" (they must parse), and a few
// known-bad ones ("bad_*"): what mkcorpus writes as seeds.
std::vector<CorpusEntry> fuzz_seeds(const std::string& target);

}  // namespace kit
