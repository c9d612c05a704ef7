// Test harness of the virtual machine: a memory block, a search path over a
// temporary game directory, and loading of assembled programs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "kit/progs_asm.h"
#include "progs/pr_edict.h"
#include "progs/pr_strng.h"
#include "support/support.h"

namespace progs_test {

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // An ofstream creates the file but not its directories, so names such as "gfx/a.lmp" need
    // this.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Engine globals point into these members, so they must outlive the engine's use of them; block
// must not be resized after SetUp, as Memory_Init holds its address.
struct VmTest : ::testing::Test {
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    std::vector<uint8_t> block = std::vector<uint8_t>(16 << 20);

    void SetUp() override
    {
        // Dropping the list heads keeps commands and variables registered by an earlier test out
        // of this one.
        cmd_functions = nullptr;
        cvar_vars = nullptr;
        Memory_Init(block.data(), static_cast<int>(block.size()));
        std::filesystem::create_directories(dir.file("rira1"));
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
    }
    // Runs before the members are destroyed, so the memory block still exists while the engine
    // state is cleared.
    void TearDown() override
    {
        PR_ClearProgs();
        Cmd_TokenizeString("");  // the tokens live in this test's zone
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
    }

    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const
    {
        WriteBytes(dir.file("rira1/" + rel), bytes);
    }
    // The bytes are written as given, with no terminator added and no line ends converted, so
    // tests can control both exactly.
    void PutText(const std::string& rel, const std::string& text) const
    {
        Put(rel, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // progs.dat stays in the game directory, so a test can call PR_LoadProgs again to reload the
    // same program.
    void LoadBytes(const std::vector<uint8_t>& bytes, const char* map = "start")
    {
        Put("progs.dat", bytes);
        PR_LoadProgs(map);
    }
    void Load(kit::ProgsBuilder& b, const char* map = "start") { LoadBytes(b.Bytes(), map); }
};

// The smallest program: one empty function.
inline kit::ProgsBuilder MinimalProgram(kit::Layout layout)
{
    kit::ProgsBuilder b(layout);
    kit::Func f = b.Function("main");
    b.Begin(f);
    b.End();
    return b;
}

} // namespace progs_test

#include "progs/pr_exec.h"
#include "server/server.h"

namespace progs_test {

// A loaded program with an edict area of its own and a builtin table that
// tests fill.
struct ExecTest : VmTest {
    // 64-bit words give the edicts 8-byte alignment.
    std::vector<uint64_t> area;
    builtin_t table[PR_MAX_BUILTINS] = {};

    void SetUp() override
    {
        VmTest::SetUp();
        pr_builtins = table;
        pr_numbuiltins = PR_MAX_BUILTINS;
        sv.active = 0;
    }
    // Clears the pointers into table and area before the fixture goes away, then lets the base
    // class clear the rest.
    void TearDown() override
    {
        pr_builtins = nullptr;
        pr_numbuiltins = 0;
        pr_edict_area = nullptr;
        pr_edict_area_slots = 0;
        sv.active = 0;
        sv.edicts = nullptr;
        sv.num_edicts = 0;
        VmTest::TearDown();
    }
    void LoadWithArea(kit::ProgsBuilder& b, int slots = 8)
    {
        // The load must come first, because the area is sized from the program's pr_edict_size.
        Load(b);
        // The division rounds down and the extra word covers the rest: 3 slots of 100 bytes give
        // 300 / 8 + 1 = 38 words, or 304 bytes.
        area.assign(static_cast<size_t>(slots) * pr_edict_size / 8 + 1, 0);
        pr_edict_area = reinterpret_cast<uint8_t*>(area.data());
        pr_edict_area_slots = slots;
        sv.edicts = reinterpret_cast<edict_t*>(pr_edict_area);
        sv.num_edicts = slots;
    }
    // The stride is pr_edict_size, not sizeof(edict_t); n is not checked and must be below the
    // slot count given to LoadWithArea.
    edict_t* Edict(int n) { return reinterpret_cast<edict_t*>(pr_edict_area + n * pr_edict_size); }
    // Returns the function's index in pr_functions; an unknown name records a failure and gives 0.
    int Fn(const char* name)
    {
        function_t* f = PR_FunctionByName(name);
        EXPECT_NE(f, nullptr) << name;
        return f ? static_cast<int>(f - pr_functions) : 0;
    }
    void Run(const char* name) { PR_ExecuteProgram(Fn(name)); }
    // What a run that must end in a program error printed.
    std::string RunError(const char* name)
    {
        // The exception says only "Program error", so the details come from the captured print,
        // which must start before the run.
        support::PrintCapture cap;
        try {
            Run(name);
        } catch (const HostError& e) {
            EXPECT_STREQ(e.what(), "Program error");
            return cap.text();
        }
        ADD_FAILURE() << "no error from " << name;
        return cap.text();
    }
    // Returns a reference into the live globals, so tests can set values as well as read them; b
    // must be the builder of the loaded program.
    eval_t& G(const kit::ProgsBuilder& b, kit::Val v) { return pr_globals[b.WordOf(v)]; }
};

} // namespace progs_test
