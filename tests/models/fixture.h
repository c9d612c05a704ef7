// A fresh engine memory block, file system, command registry and model
// registry for each test, over a temporary game directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "models/model.h"
#include "render/render.h"
#include "support/support.h"

namespace models_test {

// Gives each test a freshly started engine over a temporary game directory. SetUp hands the memory
// block to Memory_Init first, then starts the file system, the textures and the model code, with
// the registry emptied in between. Tests write files with Put and load them by Load or LoadError,
// which both go through Mod_ForName with its second argument 1. The engine state is global, so
// TearDown closes open packs and drops the search paths.
struct Models : ::testing::Test {
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    // 48 MiB. SetUp passes the raw pointer on, so this vector must not be resized while a test
    // runs.
    std::vector<uint8_t> block = std::vector<uint8_t>(48 << 20);

    void SetUp() override
    {
        cmd_functions = nullptr;
        Memory_Init(block.data(), static_cast<int>(block.size()));
        std::filesystem::create_directories(dir.file("rira1"));
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
        R_InitTextures();
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        Mod_Init();
        r_texture_external.integer = 0;
        r_pixbytes = 1;
    }
    void TearDown() override
    {
        // Handles are reached only through this list, so they are closed before the list heads are
        // cleared.
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            if (s->pack && s->pack->handle) {
                std::fclose(s->pack->handle);
                s->pack->handle = nullptr;
            }
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
    }

    // A file of the game directory.
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const
    {
        std::filesystem::path p = dir.file("rira1/" + rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    }
    void Remove(const std::string& rel) const { std::filesystem::remove(dir.file("rira1/" + rel)); }

    model_t* Load(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        Put(rel, bytes);
        return Mod_ForName(rel.c_str(), 1);
    }

    // What loading the file reports: "" when it loads, else the error text.
    std::string LoadError(const std::string& rel, const std::vector<uint8_t>& bytes)
    {
        Put(rel, bytes);
        try {
            Mod_ForName(rel.c_str(), 1);
        } catch (const HostError& e) {
            // The prefix records which exception type was thrown, so tests can tell HostError from
            // SysError.
            return std::string("host: ") + e.what();
        } catch (const SysError& e) {
            return std::string("sys: ") + e.what();
        }
        return "";
    }
};

} // namespace models_test
