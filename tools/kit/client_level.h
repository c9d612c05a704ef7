// A small level for client tests and the parser's fuzz targets, and the
// engine set-up a client needs to parse one without a server.
//
//   kit::write_client_level(dir + "/rira1");
//   kit::start_client_engine();     // memory and registries set up by the caller
//   SvcBuilder().serverinfo(kit::client_level_info())...
//   kit::stop_client_engine();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kit/net_script.h"
#include "kit/svc.h"

namespace kit {

// "maps/test.bsp" (a room), "models/thing.mdl", "progs/puff.spr",
// "strings.txt" (three lines), "puzzles.txt" (one piece) and the effect and
// stream models (kit/effect_models.h) in gamedir.
void write_client_level(const std::string& gamedir);

// A server info for that level: the map, the two models, two sounds and
// two player slots.
ServerInfo client_level_info(int protocol = 19);

// The file system over host_parms' base directory (game "rira1"), the model
// registry, the sound variables and the client (its variables, commands and
// message buffer), disconnected; the host mark is put behind them, so each
// server info frees the level before it. Needs memory and registries set up.
void start_client_engine();
// Forgets the client, the level and the search path again.
void stop_client_engine();

// One message through CL_ParseServerMessage, as the parser's fuzz targets
// and the corpus replay run it: a client connected through the scripted
// driver, with no level or with the fixture level freshly set up; then a
// few client frames list the beams and advance the effects the message
// started. The engine's recoverable and fatal errors are clean ends;
// anything else (a sanitizer report, a hang, a broken invariant) is a
// finding. Needs the client engine started (start_client_engine) over the
// fixture level under the base directory; the target connects on creation
// and disconnects when it goes.
class ParseTarget {
public:
    enum Outcome { Parsed, HostErrorEnd, EndGameEnd, FatalEnd };

    ParseTarget();
    ~ParseTarget();
    Outcome run(const uint8_t* data, size_t size, bool with_level);
    // "" while the client's counts stay inside their tables, else which one broke.
    static std::string broken_invariant();

private:
    std::unique_ptr<ScriptedNet> net_;
};

// One whole demo file played back, as the demo fuzz target and the demo
// corpus replay run it: the bytes are written as "fuzz.dem" under the user
// directory, "playdemo fuzz" starts it, and up to max_frames client frames
// read, list and advance until the playback stops. Outcomes and needs as
// for ParseTarget.
class DemoTarget {
public:
    DemoTarget();
    ~DemoTarget();
    ParseTarget::Outcome run(const uint8_t* data, size_t size, int max_frames = 64);

private:
    std::unique_ptr<ScriptedNet> net_;  // the receive buffer
};

}  // namespace kit
