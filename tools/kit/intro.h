// The sample game's intro demo, recorded by the engine itself: the start
// level played headless in this process (fixed seed, stepped time) with a
// scripted walk past what the level holds (monsters, the door, the lift, the
// turning platform, the water), recorded as "intro.dem".
//
//   kit::write_sample(dir);
//   kit::record_intro(dir);   // dir/rira1/pak1.pak holding "intro.dem"
//
// The engine starts once per process: call record_intro at most once, in a
// process that has not started it otherwise.
#pragma once

#include <string>

namespace kit {

// The demo's name, as "startdemos" and "playdemo" take it.
constexpr const char* kIntroDemo = "intro";

// Records the intro on the sample game under base_dir and writes
// base_dir/rira1/pak1.pak; throws std::runtime_error with the engine's last
// words when the engine fails.
void record_intro(const std::string& base_dir);

} // namespace kit
