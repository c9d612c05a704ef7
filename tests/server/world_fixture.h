// A level for the world tests: a kit map loaded as the world model with its
// inline models in the server's model table, a game program assembled by the
// kit, an edict area and an area tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "kit/map_builder.h"
#include "kit/progs_asm.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"
#include "support/support.h"

namespace world_test {

struct WorldTest : ::testing::Test {
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    std::vector<uint8_t> block = std::vector<uint8_t>(64 << 20);
    std::vector<uint64_t> area;
    builtin_t table[PR_MAX_BUILTINS] = {};

    void SetUp() override
    {
        Math_InitSineTable();
        cmd_functions = nullptr;
        cvar_vars = nullptr;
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
        std::memset(&sv, 0, sizeof(sv));
        pr_builtins = table;
        pr_numbuiltins = PR_MAX_BUILTINS;
        move_type = MOVE_NORMAL;
    }
    void TearDown() override
    {
        sv_numareanodes = 0;
        sv_link_next = nullptr;
        pr_builtins = nullptr;
        pr_numbuiltins = 0;
        pr_edict_area = nullptr;
        pr_edict_area_slots = 0;
        PR_ClearProgs();
        std::memset(&sv, 0, sizeof(sv));
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            if (s->pack && s->pack->handle) {
                std::fclose(s->pack->handle);
                s->pack->handle = nullptr;
            }
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
    }

    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const
    {
        std::filesystem::path p = dir.file("rira1/" + rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The world model and its inline models, as the level spawn enters them.
    void LoadMap(const kit::MapDesc& desc)
    {
        Put("maps/test.bsp", kit::build_map_bytes(desc));
        sv.worldmodel = Mod_ForName("maps/test.bsp", 1);
        sv.models[1] = sv.worldmodel;
        for (int i = 1; i < sv.worldmodel->numsubmodels; i++)
            sv.models[1 + i] = Mod_ForName(("*" + std::to_string(i)).c_str(), 1);
    }

    // The program, the edict area with the world entity, and the area tree.
    void StartLevel(kit::ProgsBuilder& b)
    {
        Put("progs.dat", b.Bytes());
        PR_LoadProgs("test");
        area.assign(static_cast<size_t>(MAX_EDICTS) * pr_edict_size / 8 + 1, 0);
        sv.edicts = reinterpret_cast<edict_t*>(area.data());
        pr_edict_area = reinterpret_cast<uint8_t*>(area.data());
        pr_edict_area_slots = MAX_EDICTS;
        sv.num_edicts = 1;
        sv.time = 1.0;
        edict_t* world = sv.edicts;
        world->v.solid = SOLID_BSP;
        world->v.movetype = MOVETYPE_PUSH;
        world->v.modelindex = 1;
        SV_ClearWorld();
    }

    // A level with a program of one empty function.
    void StartLevel()
    {
        kit::ProgsBuilder b;
        kit::Func f = b.Function("main");
        b.Begin(f);
        b.End();
        StartLevel(b);
    }

    // A fresh entity in the next slot, not linked.
    edict_t* Spawn()
    {
        edict_t* e = EDICT_NUM(sv.num_edicts++);
        e->free = 0;
        return e;
    }
    static void Set(float* v, float x, float y, float z)
    {
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }
    // A box entity (SOLID_BOX unless told) with its size, linked.
    edict_t* SpawnBox(float x, float y, float z, float half, int solid = SOLID_BOX, int flags = 0)
    {
        edict_t* e = Spawn();
        Set(e->v.origin, x, y, z);
        Set(e->v.mins, -half, -half, -half);
        Set(e->v.maxs, half, half, half);
        Set(e->v.size, 2 * half, 2 * half, 2 * half);
        e->v.solid = static_cast<float>(solid);
        e->v.flags = static_cast<float>(flags);
        SV_LinkEdict(e, 0);
        return e;
    }
    // A brush entity of inline model n ("*n"), linked.
    edict_t* SpawnBrush(int n, float yaw = 0)
    {
        edict_t* e = Spawn();
        model_t* m = sv.models[1 + n];
        e->v.solid = SOLID_BSP;
        e->v.movetype = MOVETYPE_PUSH;
        e->v.modelindex = static_cast<float>(1 + n);
        for (int i = 0; i < 3; i++) {
            e->v.mins[i] = m->mins[i];
            e->v.maxs[i] = m->maxs[i];
            e->v.size[i] = m->maxs[i] - m->mins[i];
        }
        e->v.angles[1] = yaw;
        SV_LinkEdict(e, 0);
        return e;
    }
    int Num(const edict_t* e) const
    {
        return static_cast<int>((reinterpret_cast<const uint8_t*>(e) - reinterpret_cast<const uint8_t*>(sv.edicts)) /
                                pr_edict_size);
    }
    int Fn(const char* name)
    {
        function_t* f = PR_FunctionByName(name);
        EXPECT_NE(f, nullptr) << name;
        return f ? static_cast<int>(f - pr_functions) : 0;
    }
};

// What a call reports: "" when it returns, else the fatal error's text.
template <typename F>
std::string SysErrorOf(F&& f)
{
    try {
        f();
    } catch (const SysError& e) {
        return e.what();
    }
    return "";
}

} // namespace world_test
