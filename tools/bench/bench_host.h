// What the benchmarks share: a clock, a scratch game directory with the
// engine's memory and file system over it, and a level of a kit map.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"

namespace bench {

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A temporary base directory ("rira1" below it holds the game's files),
// removed again at the end; false from ok() when it could not be made.
class ScratchDir {
public:
    ScratchDir()
    {
        std::strcpy(tmpl_, "/tmp/ironwake-bench-XXXXXX");
        if (!mkdtemp(tmpl_))
            std::perror("mkdtemp");
        else
            path_ = tmpl_;
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    char* c_str() { return tmpl_; }
    // Writes a game file ("maps/large.bsp") below "rira1".
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path p = path_ + "/rira1/" + name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    char tmpl_[32];
    std::string path_;
};

// The engine's memory, file system and model registry over the directory.
class Engine {
public:
    Engine(ScratchDir& dir, const char* program, int megabytes)
        : block_(static_cast<size_t>(megabytes) << 20)
    {
        std::strcpy(name_, program);
        args_[0] = name_;
        args_[1] = noriftways_;
        parms_.basedir = dir.c_str();
        parms_.userdir = dir.c_str();
        parms_.argc = 2;
        parms_.argv = args_;
        parms_.membase = block_.data();
        parms_.memsize = static_cast<int>(block_.size());
        host_parms = &parms_;
        Math_InitSineTable();
        Memory_Init(block_.data(), static_cast<int>(block_.size()));
        FS_Init();
        R_InitTextures();
        Mod_Init();
    }

private:
    char name_[32];
    char noriftways_[16] = "-noriftways";
    char* args_[3] = {};
    hostparms_t parms_{};
    std::vector<uint8_t> block_;
};

// A level on the map (its inline models in the model table) with the
// world entity and the area tree; the program must be loaded.
inline void StartLevel(const char* map)
{
    std::memset(&sv, 0, sizeof(sv));
    sv.worldmodel = Mod_ForName(map, 1);
    sv.models[1] = sv.worldmodel;
    for (int i = 1; i < sv.worldmodel->numsubmodels; i++)
        sv.models[1 + i] = Mod_ForName(("*" + std::to_string(i)).c_str(), 1);
    sv.edicts = static_cast<edict_t*>(Hunk_AllocName(pr_edict_size * MAX_EDICTS, "edicts"));
    pr_edict_area = reinterpret_cast<uint8_t*>(sv.edicts);
    pr_edict_area_slots = MAX_EDICTS;
    sv.num_edicts = 1;
    sv.time = 1;
    sv.edicts->v.solid = SOLID_BSP;
    sv.edicts->v.movetype = MOVETYPE_PUSH;
    sv.edicts->v.modelindex = 1;
    SV_ClearWorld();
}

} // namespace bench
