/*
 * Generates a tiny sprite or alias model for each name in two fixed tables and writes them below a
 * game directory. The same tables answer effect_frames(), so the reported counts follow the
 * generated sprites. Sprites are built one by one to their listed frame count, while the alias
 * models share the bytes of one build. write_effect_models() stores what effect_model_files()
 * returns, each file at its table path.
 */
#include "kit/effect_models.h"

#include <filesystem>

#include "kit/alias.h"
#include "kit/pak.h"
#include "kit/sprite.h"

namespace kit {

namespace {

struct Named {
    const char* name;
    // Passed to sprite_of() and returned by effect_frames(); a change here moves both.
    int frames;
};

// Most sprites have 4 frames; a few have 1 or 10 so the animation rules show.
constexpr Named kSprites[] = {
    {"models/whtsmk1.spr", 4}, {"models/bspark.spr", 10}, {"models/spark.spr", 4},
    {"models/fcircle.spr", 4}, {"models/xplod29.spr", 10}, {"models/sm_white.spr", 4},
    {"models/gryspt.spr", 4}, {"models/yr_flsh.spr", 1}, {"models/bluflash.spr", 4},
    {"models/sm_blue.spr", 4}, {"models/redspt.spr", 4}, {"models/sm_expld.spr", 4},
    {"models/bg_expld.spr", 4}, {"models/fl_expld.spr", 4}, {"models/xpspblue.spr", 4},
    {"models/grnsmk1.spr", 4}, {"models/grysmk1.spr", 4}, {"models/redsmk1.spr", 4},
    {"models/rspark.spr", 4}, {"models/gspark.spr", 4}, {"models/telesmk1.spr", 4},
    {"models/telesmk2.spr", 4}, {"models/icehit.spr", 4}, {"models/medhit.spr", 4},
    {"models/mezzoref.spr", 4}, {"models/flrexpl2.spr", 4}, {"models/xbowexpl.spr", 4},
    {"models/gen_expl.spr", 4}, {"models/mm_expld.spr", 4}, {"models/ghost.spr", 4},
    {"models/bonexpld.spr", 4}, {"models/rcloud.spr", 4}, {"models/flamestr.spr", 10},
    {"models/xplsn_1.spr", 4}, {"models/muzzle1.spr", 4}, {"models/axplsn_2.spr", 4},
    {"models/firewal1.spr", 10}, {"models/firewal2.spr", 10}, {"models/firewal3.spr", 10},
    {"models/firewal4.spr", 4}, {"models/firewal5.spr", 4}, {"models/Bluexp3.spr", 4},
    {"models/axplsn_1.spr", 4}, {"models/axplsn_5.spr", 4}, {"models/fboom.spr", 4},
    {"models/pow.spr", 4}, {"models/biggy.spr", 4},
};

constexpr const char* kModels[] = {
    // streams
    "models/stltng2.mdl", "models/stchain.mdl", "models/stsunsf1.mdl", "models/stsunsf2.mdl",
    "models/stsunsf3.mdl", "models/stsunsf4.mdl", "models/stsunsf5.mdl", "models/stlghtng.mdl",
    "models/stclrbm.mdl", "models/stice.mdl", "models/stmedgaz.mdl", "models/fambeam.mdl",
    // effect models
    "models/teleport.mdl", "models/boneshot.mdl", "models/boneshrd.mdl", "models/vorpshok.mdl",
    // debris chunks
    "models/splnter1.mdl", "models/splnter2.mdl", "models/splnter3.mdl", "models/splnter4.mdl",
    "models/metlchk1.mdl", "models/metlchk2.mdl", "models/metlchk3.mdl", "models/metlchk4.mdl",
    "models/flesh1.mdl", "models/flesh2.mdl", "models/flesh3.mdl",
    "models/clshard1.mdl", "models/clshard2.mdl", "models/clshard3.mdl", "models/clshard4.mdl",
    "models/leafchk1.mdl", "models/leafchk2.mdl", "models/leafchk3.mdl",
    "models/hay1.mdl", "models/hay2.mdl", "models/hay3.mdl",
    "models/schunk1.mdl", "models/schunk2.mdl", "models/schunk3.mdl", "models/schunk4.mdl",
    "models/clthchk1.mdl", "models/clthchk2.mdl", "models/clthchk3.mdl",
    "models/shard1.mdl", "models/shard2.mdl", "models/shard3.mdl", "models/shard4.mdl", "models/shard5.mdl",
    "models/shard.mdl", "models/sucwp2p.mdl", "models/tempmetr.mdl",
    "models/sflesh1.mdl", "models/sflesh2.mdl", "models/sflesh3.mdl",
};

// Gives frame i the value 1 + i, so a 4-frame sprite is made with 1, 2, 3 and 4 and its frames can
// be told apart. Beyond 255 frames the cast would wrap and values would repeat.
std::vector<uint8_t> sprite_of(int frames)
{
    Sprite s;
    for (int i = 0; i < frames; i++) {
        SpriteEntry e;
        e.frames.push_back(sprite_frame(2, 2, static_cast<uint8_t>(1 + i)));
        s.frames.push_back(e);
    }
    return s.build();
}

}  // namespace

std::vector<NamedFile> effect_model_files()
{
    std::vector<NamedFile> out;
    for (const Named& s : kSprites)
        out.push_back({s.name, sprite_of(s.frames)});
    // Built once, outside the loop; each table entry receives its own copy.
    const std::vector<uint8_t> model = alias_simple().build();
    for (const char* m : kModels)
        out.push_back({m, model});
    return out;
}

// Matches the exact spelling, including case: "models/Bluexp3.spr" needs its capital B. Alias
// models count as one frame, which leaves 0 free to mean an unknown name.
int effect_frames(const std::string& name)
{
    for (const Named& s : kSprites)
        if (name == s.name)
            return s.frames;
    for (const char* m : kModels)
        if (name == m)
            return 1;
    return 0;
}

void write_effect_models(const std::string& gamedir)
{
    for (const NamedFile& f : effect_model_files()) {
        const std::filesystem::path p = std::filesystem::path(gamedir) / f.name;
        // The table names contain a "models/" directory, which may not exist yet. The call does
        // nothing when it is already there, so repeating it per file is harmless.
        std::filesystem::create_directories(p.parent_path());
        write_file(p.string(), f.bytes);
    }
}

}  // namespace kit
