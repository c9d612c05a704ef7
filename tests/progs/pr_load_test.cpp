/*
 * Checks the word tables of the two global layouts and of the entity fields, then the life of a
 * program: choosing its file, loading it, looking up its definitions and releasing it. Most tests
 * build a small program in memory with the kit, write it out through the fixture, load it and then
 * inspect the engine's global pointers. Broken input is made either by editing the structured file
 * before it is turned into bytes or by patching the bytes afterwards. The release tests check that
 * those pointers are null again and that lookups and commands cope with having no program.
 */
#include <cstring>
#include <functional>
#include <string>

#include "core/crc.h"
#include "core/print.h"
#include "progs/pr_exec.h"
#include "progs_harness.h"

namespace {

using progs_test::MinimalProgram;
using progs_test::VmTest;

// Word numbers written out literally, so that a wrong table entry shows.
TEST(ProgsLayout, GlobalWordsOfBothLayouts)
{
    // The columns are the 1.11 and the 1.12 word numbers, and -1 marks a word the layout lacks.
    // game_playerclass exists only in 1.12 and pushes what follows up by one, as with serverflags
    // at 40 and 41. By start_frame, at 96 and 93, the 1.12 layout is three words behind instead.
    struct Case {
        GlobalVar g;
        int v111, v112;
    } cases[] = {
        {GlobalVar::return_value, 1, 1},     {GlobalVar::parm7, 25, 25},
        {GlobalVar::this_ent, 28, 28},       {GlobalVar::other_ent, 29, 29},
        {GlobalVar::time, 31, 31},           {GlobalVar::game_coop, 38, 38},
        {GlobalVar::game_playerclass, -1, 40}, {GlobalVar::serverflags, 40, 41},
        {GlobalVar::killed_monsters, 44, 45}, {GlobalVar::spawn_parm1, 47, 48},
        {GlobalVar::spawn_parm16, 62, 63},   {GlobalVar::v_forward, 63, 64},
        {GlobalVar::v_up, 66, 67},           {GlobalVar::v_right, 69, 70},
        {GlobalVar::trace_endpos, 75, 76},   {GlobalVar::trace_ent, 82, 83},
        {GlobalVar::msg_target, 85, 86},     {GlobalVar::cycle_wrap, 86, 87},
        {GlobalVar::start_frame, 96, 93},    {GlobalVar::client_disconnect, 103, 100},
        {GlobalVar::class_change, 104, 101},
    };
    for (const Case& c : cases) {
        // The enumerator doubles as the index into the layout table, so the two must keep the same
        // order.
        SCOPED_TRACE(pr_global_layout[static_cast<size_t>(c.g)].name);
        EXPECT_EQ(PR_GlobalWordIn(c.g, true), c.v111);
        EXPECT_EQ(PR_GlobalWordIn(c.g, false), c.v112);
    }
    // The C structs must agree with the table too; a word is four bytes, so word 103 lies at byte
    // 412.
    EXPECT_EQ(offsetof(global_struct_v111_t, client_disconnect), 4u * 103);
    EXPECT_EQ(offsetof(global_struct_t, serverflags), 4u * 41);
}

TEST(ProgsLayout, FieldWords)
{
    // Words are counted from the start of an edict's fields, not from its header.
    struct Case {
        FieldVar f;
        int word;
    } cases[] = {
        {FieldVar::modelindex, 0}, {FieldVar::origin, 10},     {FieldVar::classname, 28},
        {FieldVar::frame, 30},     {FieldVar::think, 48},      {FieldVar::next_think, 50},
        {FieldVar::weaponframe, 56}, {FieldVar::puzzle_piece8, 86}, {FieldVar::items, 88},
        {FieldVar::button_jump, 97}, {FieldVar::flags, 108},   {FieldVar::colormap, 111},
        {FieldVar::friction, 119}, {FieldVar::damage_take, 126}, {FieldVar::message, 133},
        {FieldVar::rings_active, 140}, {FieldVar::arti_active, 143},
        {FieldVar::arti_count14, 161}, {FieldVar::chain_moved, 164},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pr_field_layout[static_cast<size_t>(c.f)].name);
        EXPECT_EQ(pr_field_layout[static_cast<size_t>(c.f)].word, c.word);
    }
    // camera_ent is not in the list above; its place in the struct falls between arti_count14 at
    // 161 and chain_moved at 164.
    EXPECT_EQ(offsetof(edict_fields_t, camera_ent), 4u * 162);
}

TEST_F(VmTest, LoadsBothLayouts)
{
    // Static, so that the registered variable outlives this test. Its value 3 must turn up in
    // game_playerclass after a 1.12 load.
    static cvar_t playerclass = {"_cl_playerclass", const_cast<char*>("3"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&playerclass);
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112}) {
        const bool v111 = layout == kit::Layout::v111;
        SCOPED_TRACE(v111 ? "1.11" : "1.12");
        kit::ProgsBuilder b = MinimalProgram(layout);
        std::vector<uint8_t> bytes = b.Bytes();
        support::PrintCapture cap;
        LoadBytes(bytes);
        EXPECT_NE(cap.text().find(v111 ? "Loaded progs.dat (38488 crc: 1.11 style)\n"
                                       : "Loaded progs.dat (26905 crc: 1.12 style)\n"),
                  std::string::npos);
        ASSERT_NE(progs, nullptr);
        EXPECT_EQ(old_progdefs, v111 ? 1 : 0);
        // Just one of the two struct pointers is set, matching the layout that was loaded; the
        // other stays null.
        EXPECT_EQ(pr_global_struct == nullptr, v111);
        EXPECT_EQ(pr_global_struct_v111 == nullptr, !v111);
        // pr_crc is computed over the whole file. It is not the crc number from the header, which
        // the load message prints.
        EXPECT_EQ(pr_crc, CRC_Block(bytes.data(), bytes.size()));
        // The named words are reached through one accessor whatever the layout.
        PR_GlobalFloat(GlobalVar::serverflags) = 5;
        EXPECT_EQ(pr_globals[v111 ? 40 : 41].f, 5.0f);
        PR_GlobalInt(GlobalVar::client_disconnect) = 7;
        EXPECT_EQ(pr_globals[v111 ? 103 : 100].i, 7);
        // Asking for a word the layout lacks is a fatal error; the -1 of the table must not come
        // back as an index.
        if (v111)
            EXPECT_THROW(PR_GlobalWord(GlobalVar::game_playerclass), SysError);
        else
            EXPECT_EQ(pr_global_struct->game_playerclass, 3.0f);
        // Edicts stay aligned for their engine part: an odd multiple of 8.
        EXPECT_EQ(pr_edict_size % 8, 0);
        EXPECT_EQ(pr_edict_size / 8 % 2, 1);
        EXPECT_GE(pr_edict_size, PR_EDICT_HEADER + 4 * progs->entity_fields);
        // Rounding up to an odd multiple of 8 adds less than 16 bytes: a raw size of 28 skips 32,
        // which is an even multiple, and becomes 40.
        EXPECT_LT(pr_edict_size, PR_EDICT_HEADER + 4 * progs->entity_fields + 16);
    }
}

TEST_F(VmTest, MissingProgramIsFatal)
{
    try {
        PR_LoadProgs("start");
        // Reached only if the load returns, which would mean the missing file went unnoticed.
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "PR_LoadProgs: couldn't load progs.dat");
    }
}

// One broken field each; every file is refused with its message, and no
// program is left loaded.
TEST_F(VmTest, BrokenFilesAreRefused)
{
    using RawEdit = std::function<void(kit::ProgsFile&)>;
    using ByteEdit = std::function<void(std::vector<uint8_t>&)>;
    // A case sets one of the two. raw changes the structured file before it is written out; bytes
    // changes the finished file, which is the way to falsify offsets and counts.
    struct Edit {
        RawEdit raw;
        ByteEdit bytes;
    };
    // fatal says which exception is expected, SysError if true and HostError if false. text need
    // only occur somewhere in the message.
    struct Case {
        const char* name;
        bool fatal;
        const char* text;
        Edit edit;
    };
    auto raw = [](RawEdit f) { return Edit{f, nullptr}; };
    auto bytes = [](ByteEdit f) { return Edit{nullptr, f}; };
    // Builds an edit of one header word: f gets the old value and the file size and returns the
    // new value.
    auto header = [](int word, std::function<int32_t(int32_t, size_t)> f) {
        // Captured by value, because the edit is kept in the table and runs long after header has
        // returned.
        return Edit{nullptr, [=](std::vector<uint8_t>& b) {
                        int32_t v;
                        std::memcpy(&v, &b[4 * word], 4);
                        kit::PatchHeader(b, word, f(v, b.size()));
                    }};
    };
    const Case cases[] = {
        {"version", true, "progs.dat has wrong version number 7 (should be 6)",
         raw([](kit::ProgsFile& p) { p.version = 7; })},
        {"crc", true, "Unexpected crc ( 12345 ) for progs.dat",
         raw([](kit::ProgsFile& p) { p.crc = 12345; })},
        {"short file", false, "too short",
         bytes([](std::vector<uint8_t>& b) { b.resize(30); })},
        {"strings at the end", false, "progs.dat: strings go past end of file",
         bytes([](std::vector<uint8_t>& b) {
             // Byte 40 is header word 10, the offset of the strings, and word 11 is their size. In
             // a file of 1000 bytes with strings at 700 the size becomes 300. That ends exactly at
             // the end of the file and is already refused.
             int32_t offset;
             std::memcpy(&offset, &b[40], 4);
             kit::PatchHeader(b, 11, static_cast<int32_t>(b.size()) - offset);  // reaches the end
         })},
        {"negative offset", false, "statements lie outside the file",
         header(2, [](int32_t, size_t) { return -8; })},
        {"misaligned", false, "global definitions are not aligned",
         header(4, [](int32_t v, size_t) { return v + 2; })},
        {"too many statements", false, "statements lie outside the file",
         header(3, [](int32_t v, size_t) { return v + 100000; })},
        {"huge count", false, "functions lie outside the file",
         header(9, [](int32_t, size_t) { return 0x7fffffff; })},
        {"operand", false, "statement 1 (DONE): operand a out of range",
         raw([](kit::ProgsFile& p) { p.statements[1].a = 60000; })},
        {"vector operand", false, "statement 1 (ADD_V): operand c out of range",
         raw([](kit::ProgsFile& p) {
             // A vector needs three words. With 200 globals, operand c is 198 and would cover 198
             // to 200, one word too many.
             p.statements[1] = {OP_ADD_V, 1, 1, static_cast<uint16_t>(p.globals.size() - 2)};
         })},
        {"branch", false, "statement 1 (GOTO): operand a out of range",
         raw([](kit::ProgsFile& p) { p.statements[1] = {OP_GOTO, 5, 0, 0}; })},
        {"array bound", false, "array without a bound word",
         raw([](kit::ProgsFile& p) { p.statements[1] = {OP_FETCH_GBL_F, 0, 1, 1}; })},
        {"falls off the end", false, "the last statement can run past the end",
         raw([](kit::ProgsFile& p) { p.statements.back() = {OP_ADD_F, 1, 1, 1}; })},
        {"function start", false, "function 1 out of range",
         raw([](kit::ProgsFile& p) { p.functions[1].first_statement = 99; })},
        {"function locals", false, "function 1 out of range",
         raw([](kit::ProgsFile& p) { p.functions[1].local_count = 70000; })},
        {"parameter count", false, "function 1 out of range",
         raw([](kit::ProgsFile& p) { p.functions[1].parm_count = 9; })},
        {"parameter size", false, "function 1 out of range",
         raw([](kit::ProgsFile& p) {
             // The count is raised to 1 so that the size entry counts; 4 words is more than a
             // vector takes.
             p.functions[1].parm_count = 1;
             p.functions[1].parm_size[0] = 4;
         })},
        {"function name", false, "function 1 out of range",
         raw([](kit::ProgsFile& p) { p.functions[1].name = static_cast<int32_t>(p.strings.size()); })},
        {"global def", false, "global definition 0 out of range",
         raw([](kit::ProgsFile& p) { p.globaldefs[0].offset = 65535; })},
        {"field def", false, "field definition 2 out of range",
         raw([](kit::ProgsFile& p) { p.fielddefs[2].offset = static_cast<uint16_t>(p.entity_fields - 1); })},
        {"def name", false, "global definition 3 out of range",
         raw([](kit::ProgsFile& p) { p.globaldefs[3].name = -1; })},
        {"few fields", false, "100 entity fields",
         raw([](kit::ProgsFile& p) { p.entity_fields = 100; })},
        {"few globals", false, "global words, the layout needs 102",
         raw([](kit::ProgsFile& p) { p.globals.resize(90); })},
        {"string area", false, "the string area does not end in a NUL",
         raw([](kit::ProgsFile& p) { p.strings.back() = 'x'; })},
        // Stores to globals laid over the header or the statements would
        // rewrite what the checks above passed.
        {"globals over the header", false, "globals overlap the header",
         header(12, [](int32_t, size_t) { return 0; })},
        {"tables overlap", false, "functions overlap the statements",
         bytes([](std::vector<uint8_t>& b) {
             // Word 2, at byte 8, is the offset of the statements. Writing it into word 8 lays the
             // functions over them.
             int32_t statements;
             std::memcpy(&statements, &b[8], 4);
             kit::PatchHeader(b, 8, statements);
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new program, so edits do not add up.
        kit::ProgsBuilder b = MinimalProgram(kit::Layout::v112);
        kit::ProgsFile file = b.Finish();
        if (c.edit.raw)
            c.edit.raw(file);
        std::vector<uint8_t> data = file.Bytes();
        if (c.edit.bytes)
            c.edit.bytes(data);
        support::PrintCapture cap;
        std::string what;
        try {
            LoadBytes(data);
        } catch (const SysError& e) {
            // The kind of exception is checked as well as its text. A file that loads without any
            // exception fails too, as its message is then not found.
            EXPECT_TRUE(c.fatal);
            what = e.what();
        } catch (const HostError& e) {
            EXPECT_FALSE(c.fatal);
            what = e.what();
        }
        EXPECT_NE(what.find(c.text), std::string::npos) << what;
        // The refusal must not leave a half-loaded program behind for other code to use.
        EXPECT_EQ(progs, nullptr);
        EXPECT_EQ(pr_globals, nullptr);
    }
}

// Only tables that hold something must keep clear of the header and of each
// other: an empty one may name any offset.
TEST_F(VmTest, EmptyTablesMayLieAnywhere)
{
    kit::ProgsFile file = MinimalProgram(kit::Layout::v112).Finish();
    file.fielddefs.clear();
    std::vector<uint8_t> data = file.Bytes();
    // Header word 6 is the offset of the field definitions. Offset 0 lies on the header, which is
    // refused for the globals in the table of broken files but allowed here because the table is
    // empty.
    kit::PatchHeader(data, 6, 0);
    LoadBytes(data);
    EXPECT_NE(progs, nullptr);
}

TEST_F(VmTest, MaplistChoosesTheProgram)
{
    // The first line of maplist.txt limits how many lines are read: with 1, a match on the second
    // line is not seen, and with 0 or a word that is no number progs.dat is used. Map names match
    // in any case, the first match wins, trailing blanks are dropped and blanks inside a program
    // name are kept.
    struct Case {
        const char* maplist;  // nullptr: no maplist.txt
        const char* map;
        const char* loaded;
    } cases[] = {
        {nullptr, "start", "progs.dat"},
        {"1\nSTART\tother.dat  \n", "start", "other.dat"},
        {"2\r\nstart\r\nstart other.dat\r\n", "start", "other.dat"},  // map-only line skipped
        {"2\nstart first.dat\nstart other.dat\n", "start", "first.dat"},
        {"0\nstart other.dat\n", "start", "progs.dat"},
        {"abc\nstart other.dat\n", "start", "progs.dat"},
        {"1\nelsewhere other.dat\nstart first.dat\n", "start", "progs.dat"},
        {"1\nstart   my prog.dat\n", "start", "my prog.dat"},
    };
    std::vector<uint8_t> bytes = MinimalProgram(kit::Layout::v112).Bytes();
    // All four files hold the same bytes, so only the name in the load message tells which one was
    // chosen.
    for (const char* name : {"progs.dat", "other.dat", "first.dat", "my prog.dat"})
        Put(name, bytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maplist ? c.maplist : "(none)");
        // Takes away the list of the case before; removing a file that does not exist is no error.
        std::filesystem::remove(dir.file("rira1/maplist.txt"));
        if (c.maplist)
            PutText("maplist.txt", c.maplist);
        // A new capture for each case keeps an earlier load message from satisfying the search.
        support::PrintCapture cap;
        PR_LoadProgs(c.map);
        EXPECT_NE(cap.text().find(std::string("Loaded ") + c.loaded + " ("), std::string::npos)
            << cap.text();
    }
}

// Covers lookups by name and by offset, for functions, globals and fields, and the cached lookup
// of a field within an edict.
TEST_F(VmTest, DefinitionLookups)
{
    kit::ProgsBuilder b(kit::Layout::v111);
    b.NewGlobal("counter", TYPE_FLOAT);
    b.NewField("gravity", TYPE_FLOAT);
    kit::Func f = b.Function("Worldspawn");
    b.Begin(f);
    b.End();
    Load(b);
    ASSERT_NE(PR_FunctionByName("Worldspawn"), nullptr);
    // PR_FunctionByName is exact about case, while ED_FindFunctioni ignores it.
    EXPECT_EQ(PR_FunctionByName("worldspawn"), nullptr);
    EXPECT_EQ(ED_FindFunctioni("WORLDSPAWN"), PR_FunctionByName("Worldspawn"));
    def_t* g = PR_GlobalByName("counter");
    ASSERT_NE(g, nullptr);
    // The program's own globals follow the engine's, so the first one gets the first free word.
    EXPECT_EQ(g->offset, PR_GLOBALS_V111);
    EXPECT_EQ(PR_GlobalAtOffset(40), PR_GlobalByName("serverflags"));
    def_t* fld = PR_FieldByName("origin");
    ASSERT_NE(fld, nullptr);
    EXPECT_EQ(fld->offset, 10);
    EXPECT_EQ(PR_FieldAtOffset(10), fld);  // the vector comes before its components
    EXPECT_EQ(PR_FieldByName("nothing"), nullptr);

    // A plain byte buffer of header plus fields serves as the edict, since only addresses inside
    // it are compared.
    std::vector<uint8_t> ent(PR_EDICT_HEADER + 4 * progs->entity_fields);
    edict_t* e = reinterpret_cast<edict_t*>(ent.data());
    eval_t* grav = GetEdictFieldValue(e, "gravity");
    ASSERT_NE(grav, nullptr);
    // The added field comes right after the engine's own fields, so its byte offset is four times
    // their number.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(grav) - reinterpret_cast<uint8_t*>(&e->v),
              4 * PR_MIN_ENTITY_FIELDS);
    EXPECT_EQ(GetEdictFieldValue(e, "gravity"), grav);  // from the cache
    EXPECT_EQ(GetEdictFieldValue(e, "lacking"), nullptr);
    // Asked twice so that a failed lookup also gives null when it is repeated, not a stale cache
    // entry.
    EXPECT_EQ(GetEdictFieldValue(e, "lacking"), nullptr);
    EXPECT_EQ(GetEdictFieldValue(e, "health"), reinterpret_cast<eval_t*>(&e->v.health));
    // A name of 80 characters must give null like any other unknown name.
    EXPECT_EQ(GetEdictFieldValue(e, std::string(80, 'x').c_str()), nullptr);
}

TEST_F(VmTest, ReleaseLeavesNothingBehind)
{
    kit::ProgsBuilder b = MinimalProgram(kit::Layout::v112);
    Load(b);
    // Gives the table of engine strings an entry, so that the count of 0 checked below shows it
    // was emptied.
    PR_SetEngineString("level text");
    PR_ClearProgs();
    EXPECT_EQ(progs, nullptr);
    EXPECT_EQ(pr_strings, nullptr);
    EXPECT_EQ(pr_functions, nullptr);
    EXPECT_EQ(pr_statements, nullptr);
    EXPECT_EQ(pr_global_struct, nullptr);
    EXPECT_EQ(pr_numknownstrings, 0);
    // Lookups must report nothing found instead of searching the released tables.
    EXPECT_EQ(PR_FunctionByName("main"), nullptr);
    // Even offset 0 is an error while there is no program to hold the string.
    EXPECT_THROW(PR_GetString(0), HostError);
    support::PrintCapture cap;
    // Sets the command words as if typed at the console, before the handler is called directly.
    Cmd_TokenizeString("profile");
    PR_Profile_f();
    EXPECT_EQ(cap.text(), "No program loaded\n");
}

// Runs PR_Init and checks the default values, which variables are archived and that the console
// commands exist.
TEST_F(VmTest, InitEntersTheVariables)
{
    PR_Init();
    struct Case {
        const char* name;
        const char* value;
        int flags;
    } cases[] = {
        {"max_temp_edicts", "30", CVAR_ARCHIVE}, {"nomonsters", "0", 0}, {"gamecfg", "0", 0},
        {"savedgamecfg", "0", CVAR_ARCHIVE},     {"scratch1", "0", 0},   {"scratch4", "0", 0},
        {"saved1", "0", CVAR_ARCHIVE},           {"saved4", "0", CVAR_ARCHIVE},
    };
    for (const Case& c : cases) {
        cvar_t* v = Cvar_FindVar(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_STREQ(v->string, c.value);
        // Only the archive bit is compared; other flags may be set without failing the test.
        EXPECT_EQ(v->flags & CVAR_ARCHIVE, c.flags) << c.name;
    }
    for (const char* command : {"edict", "edicts", "edictcount", "profile"})
        EXPECT_TRUE(Cmd_Exists(command)) << command;
}

} // namespace

TEST_F(VmTest, LevelReleaseForgetsTheProgram)
{
    // Marks the hunk level before the program is loaded, so that clearing the level releases the
    // program and keeps what was there earlier.
    host_hunklevel = Hunk_LowMark();
    kit::ProgsBuilder b = MinimalProgram(kit::Layout::v111);
    Load(b);
    ASSERT_NE(progs, nullptr);
    Host_ClearMemory();
    // Put back to 0 so that later tests do not inherit a mark from this one.
    host_hunklevel = 0;
    EXPECT_EQ(progs, nullptr);
    EXPECT_EQ(pr_functions, nullptr);
    // The program has the 1.11 layout, so this is the struct pointer that was set by the load.
    EXPECT_EQ(pr_global_struct_v111, nullptr);
    support::PrintCapture cap;
    Cmd_TokenizeString("profile");
    PR_Profile_f();
    EXPECT_EQ(cap.text(), "No program loaded\n");
}
