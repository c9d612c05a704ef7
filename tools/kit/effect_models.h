// The models and sprites the client's temporary entities and effects load
// by name: tiny alias models and sprites with a chosen frame count each.
//
//   kit::write_effect_models(gamedir);
//   kit::effect_frames("models/xplod29.spr")  // 10
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct NamedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every stream model, effect sprite, effect model and debris chunk model.
std::vector<NamedFile> effect_model_files();
// Frames of one of them (0 for a name not among them).
int effect_frames(const std::string& name);
void write_effect_models(const std::string& gamedir);

}  // namespace kit
