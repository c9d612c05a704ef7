// Test harness of the entity store: a loaded program and the level's edict
// area reserved as the level spawn does it.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "progs_harness.h"
#include "server/server.h"

namespace progs_test {

// PR_Init's variables back at their defaults: the registry's copies of their
// texts die with each test's memory block.
inline void ResetProgsVariables()
{
    struct {
        cvar_t* var;
        const char* def;
    } vars[] = {
        {&max_temp_edicts, "30"}, {&nomonsters, "0"}, {&gamecfg, "0"}, {&savedgamecfg, "0"},
        {&scratch1, "0"},         {&scratch2, "0"},   {&scratch3, "0"}, {&scratch4, "0"},
        {&saved1, "0"},           {&saved2, "0"},     {&saved3, "0"},   {&saved4, "0"},
    };
    for (auto& v : vars) {
        v.var->string = const_cast<char*>(v.def);
        v.var->next = nullptr;
    }
}

struct EdictTest : VmTest {
    builtin_t table[PR_MAX_BUILTINS] = {};
    cvar_t playerclass = {"_cl_playerclass", const_cast<char*>("1"), 0, 0, 0, nullptr};

    void SetUp() override
    {
        VmTest::SetUp();
        ResetProgsVariables();
        PR_Init();
        Cvar_RegisterVariable(&playerclass);
        pr_builtins = table;
        pr_numbuiltins = PR_MAX_BUILTINS;
        std::memset(&sv, 0, sizeof(sv));
        std::memset(&svs, 0, sizeof(svs));
        current_skill = 1;
        deathmatch.value = 0;
        coop.value = 0;
        developer.value = 0;
    }
    void TearDown() override
    {
        Cmd_TokenizeString("");  // the arguments live in this test's zone
        pr_builtins = nullptr;
        pr_numbuiltins = 0;
        pr_edict_area = nullptr;
        pr_edict_area_slots = 0;
        std::memset(&sv, 0, sizeof(sv));
        std::memset(&svs, 0, sizeof(svs));
        deathmatch.value = 0;
        coop.value = 0;
        developer.value = 0;
        ResetProgsVariables();
        VmTest::TearDown();
    }

    // Loads the program and reserves the area for `clients` players at level
    // time 1.0, as a fresh level has it.
    void Level(kit::ProgsBuilder& b, int clients = 2, const char* temp = "30")
    {
        Load(b);
        Cvar_Set("max_temp_edicts", temp);
        svs.maxclients = clients;
        sv.time = 1.0;
        ED_ReserveEdicts();
    }

    static eval_t* Word(edict_t* e, int word) { return reinterpret_cast<eval_t*>(&e->v) + word; }
    static eval_t* Word(edict_t* e, kit::Field f) { return Word(e, f.word); }

    static std::string SysErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const SysError& e) {
            return e.what();
        }
        return "no error";
    }
    static std::string HostErrorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const HostError& e) {
            return e.what();
        }
        return "no error";
    }
};

} // namespace progs_test
