/*
 * Checks the text side of the entity store: writing entities and globals as save blocks, reading
 * them back, spawning a map's entity text and printing the console listings. A small generated
 * program supplies typed fields, saveable globals and spawn functions that count their own calls,
 * so a test can tell from a global whether an entity was spawned. Save text goes from ED_Write and
 * ED_WriteGlobals through a temporary file into ReadSave, and Snapshot compares the slots before
 * and after. Map text goes through Spawn, which needs a program loaded by Level first.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "edict_harness.h"
#include "host/host.h"
#include "models/model.h"
#include "ui/screen.h"

namespace {

using progs_test::EdictTest;

// What ED_Write and ED_WriteGlobals put into a file.
template <typename F>
std::string Written(F write)
{
    // Owned by a smart pointer so that the file is closed even when write throws, as it does for a
    // bad string index.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    FILE* f = file.get();
    write(f);
    std::fflush(f);
    // The position after writing is the length of the text. The rewind below is also what allows a
    // switch from writing to reading on the same stream.
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    size_t n = std::fread(text.data(), 1, text.size(), f);
    text.resize(n);
    return text;
}

// Fixture around one generated program. Program fills in the field and global handles, so they
// belong to the program built last, which is the one to keep in prog and pass to Level.
struct Text : EdictTest {
    kit::Field light_lev, targetname, aim_field, count;
    kit::Val worlds, monsters, g_name, g_count, g_ent, g_vec, g_plain;

    kit::ProgsBuilder Program(kit::Layout layout = kit::Layout::v112, bool light = true, bool worldspawn = true)
    {
        kit::ProgsBuilder b(layout);
        // Without this field the handle keeps its former value and must not be used on the loaded
        // program.
        if (light)
            light_lev = b.NewField("light_lev", TYPE_FLOAT);
        targetname = b.NewField("targetname", TYPE_STRING);
        aim_field = b.NewField("aim_field", TYPE_FIELD);
        count = b.NewField("count", TYPE_FLOAT);
        worlds = b.NewGlobal("worlds", TYPE_FLOAT);
        monsters = b.NewGlobal("monsters", TYPE_FLOAT);
        // The last argument marks a global as saveable. g_plain goes without it, so that the save
        // test can show it being left out.
        g_name = b.NewGlobal("g_name", TYPE_STRING, true);
        g_count = b.NewGlobal("g_count", TYPE_FLOAT, true);
        g_ent = b.NewGlobal("g_ent", TYPE_ENTITY, true);
        g_vec = b.NewGlobal("g_vec", TYPE_VECTOR, true);
        g_plain = b.NewGlobal("g_plain", TYPE_FLOAT);
        if (worldspawn) {
            kit::Func w = b.Function("worldspawn");
            b.Begin(w);
            // The spawn functions add 1 to a global at each call: worlds counts worldspawn calls
            // and monsters counts monster calls.
            b.Emit(OP_ADDSTORE_F, b.Float(1), worlds);
            b.End();
        }
        kit::Func m = b.Function("monster");
        b.Begin(m);
        b.Emit(OP_ADDSTORE_F, b.Float(1), monsters);
        b.End();
        kit::Func p = b.Function("info_player_start");
        b.Begin(p);
        b.End();
        return b;
    }
    // Has to stay declared after the handles: members are initialised in order of declaration, and
    // this initialiser calls Program, which assigns them.
    kit::ProgsBuilder prog = Program();

    // Refers straight into the loaded program's globals, so it is valid only between Level and
    // PR_ClearProgs, and only while prog is the loaded program.
    eval_t& G(kit::Val v) { return pr_globals[prog.WordOf(v)]; }
    void Spawn(const std::string& text)
    {
        // The loader measures its progress against this size, so it is set before the text is
        // handed over.
        entity_file_size = static_cast<int>(text.size());
        ED_LoadFromFile(text.c_str());
    }
    // The world block a map starts with, then the rest.
    static std::string Map(const std::string& rest) { return "{ \"classname\" \"worldspawn\" }\n" + rest; }
};

// ---------------------------------------------------------------------------
// Round trip through save blocks

// Reads a save text as the save-game reader does: a number line, then the
// block read raw up to and including its first '}'.
void ReadSave(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        ASSERT_NE(eol, std::string::npos);
        int n = std::stoi(text.substr(at, eol - at));
        // Quotes are not looked at here, so a raw '}' inside a value would cut the block short.
        // The writer has to encode it for the round trip to work.
        size_t close = text.find('}', eol);
        ASSERT_NE(close, std::string::npos);
        // Starts after the line break and runs up to and including the brace, which makes close -
        // eol characters.
        std::string block = text.substr(eol + 1, close - eol);
        at = close + 2;  // "}\n"
        const char* data = COM_Parse(block.c_str());
        ASSERT_STREQ(com_token, "{");
        // The number -1 stands for the globals block; other numbers are entity slots.
        if (n == -1) {
            ED_ParseGlobals(data);
        } else {
            edict_t* e = EDICT_NUM(n);
            // Zero fields are left out of a block, so an old value would survive the reading if
            // the fields were not cleared first.
            std::memset(&e->v, 0, 4 * static_cast<size_t>(progs->entity_fields));
            ED_ParseEdict(data, e);
        }
    }
}

// Every field of slots 0 .. count - 1 as text: strings by their text,
// entities by slot, the rest by bits.
std::vector<std::string> Snapshot(int count)
{
    std::vector<std::string> out;
    for (int n = 0; n < count; n++) {
        edict_t* e = EDICT_NUM(n);
        std::string s = "free=" + std::to_string(e->free);
        // Definition 0 is skipped. A free slot gets no field text at all, since what is left in
        // its fields does not count.
        for (int i = 1; i < progs->fielddefs_count && !e->free; i++) {
            const def_t& d = pr_fielddefs[i];
            const eval_t* v = reinterpret_cast<eval_t*>(&e->v) + d.offset;
            s += std::string(" ") + PR_GetString(d.name) + "=";
            switch (d.type) {
            // String indices may differ after reading, so the text is compared. Index 0 gives a
            // bare 0, which keeps it apart from an empty string in quotes.
            case TYPE_STRING: s += v->i ? std::string("'") + PR_GetString(v->i) + "'" : "0"; break;
            case TYPE_ENTITY: s += std::to_string(v->i / pr_edict_size); break;
            default: s += std::to_string(v->i); break;
            }
        }
        out.push_back(s);
    }
    return out;
}

TEST_F(Text, SaveBlocksReadBackAsWritten)
{
    // Each name holds something with a meaning in save text: a quote ends a value, a brace ends
    // the block, a backslash starts an escape. The sixth has a backslash followed by an n, which
    // must not come back as a line break.
    const char* hostile[] = {
        "x\" \"frags\" \"99",  // a player name that tries to add a field
        "}",
        "a } b { c",
        "back\\slash\\",
        "line one\nline two",
        "literal \\n stays",
        "quote\"",
    };
    for (kit::Layout layout : {kit::Layout::v111, kit::Layout::v112}) {
        SCOPED_TRACE(layout == kit::Layout::v111 ? "1.11" : "1.12");
        prog = Program(layout);
        Level(prog);
        edict_t* world = EDICT_NUM(0);
        world->v.classname = PR_SetEngineString("worldspawn");
        world->v.solid = SOLID_BSP;
        // Allocated before the others, so it takes slot 33 and the named entities start at 34.
        edict_t* dead = ED_Alloc();
        std::vector<edict_t*> ents;
        for (const char* name : hostile) {
            edict_t* e = ED_Alloc();
            e->v.classname = PR_SetEngineString("monster");
            e->v.netname = PR_SetEngineString(name);
            e->v.origin[0] = 1.5f;
            e->v.origin[1] = -2;
            e->v.origin[2] = 300;
            e->v.health = 25;
            e->v.enemy = EDICT_TO_PROG(world);
            // The program refers to a function by its index in pr_functions, which is the pointer
            // difference.
            e->v.think = static_cast<int32_t>(PR_FunctionByName("monster") - pr_functions);
            Word(e, aim_field)->i = pr_field_layout[static_cast<int>(FieldVar::health)].word;
            Word(e, targetname)->i = PR_SetEngineString("t\n1");
            ents.push_back(e);
        }
        ents[1]->v.enemy = EDICT_TO_PROG(ents[0]);
        // The reference is taken while the entity is still in use; freeing it afterwards leaves
        // ents[2] pointing at a free slot.
        ents[2]->v.enemy = EDICT_TO_PROG(dead);
        ED_Free(dead);
        G(g_name).i = PR_SetEngineString("he said \"hi\" }");
        G(g_count).f = 12.5f;
        G(g_ent).i = EDICT_TO_PROG(ents[3]);

        const int count = sv.num_edicts;
        std::vector<std::string> before = Snapshot(count);
        // A reference to a freed entity is saved as the world.
        std::string dead_ref = "enemy=" + std::to_string(NUM_FOR_EDICT(dead));
        // The snapshot was taken before writing and still says enemy=33, so the expected text is
        // changed to the world's 0.
        size_t pos = before[NUM_FOR_EDICT(ents[2])].find(dead_ref);
        ASSERT_NE(pos, std::string::npos);
        before[NUM_FOR_EDICT(ents[2])].replace(pos, dead_ref.size(), "enemy=0");

        std::string save = Written([&](FILE* f) {
            std::fprintf(f, "-1\n");
            ED_WriteGlobals(f);
            for (int n = 0; n < count; n++) {
                if (n >= 1 && n <= svs.maxclients)
                    continue;  // empty player slots: an empty block reads back as free
                std::fprintf(f, "%d\n", n);
                ED_Write(f, EDICT_NUM(n));
            }
        });
        // Writing switches this flag on for its own use; left on, it would make later
        // NUM_FOR_EDICT calls answer 0 for free edicts.
        EXPECT_EQ(RemoveBadReferences, 0);

        // Wipes the values so that none can pass the comparison just by having stayed in memory.
        // The world is skipped here because ReadSave clears its fields on reaching block 0.
        for (int n = 0; n < count; n++)
            if (n)
                std::memset(&EDICT_NUM(n)->v, 0, 4 * static_cast<size_t>(progs->entity_fields));
        G(g_name).i = G(g_count).i = G(g_ent).i = 0;
        {
            support::PrintCapture cap;
            ReadSave(save);
            EXPECT_EQ(cap.text(), "");  // no unknown field, no stray pair
        }
        EXPECT_EQ(Snapshot(count), before);
        EXPECT_STREQ(PR_GetString(G(g_name).i), "he said \"hi\" }");
        EXPECT_EQ(G(g_count).f, 12.5f);
        EXPECT_EQ(G(g_ent).i, EDICT_TO_PROG(ents[3]));
        PR_ClearProgs();
    }
}

TEST_F(Text, EntityBlockForm)
{
    Level(prog);
    edict_t* e = ED_Alloc();
    e->v.classname = PR_SetEngineString("monster");
    e->v.origin[2] = 2;
    e->v.enemy = EDICT_TO_PROG(EDICT_NUM(0));  // zero: left out like every zero field
    e->v.movetype = MOVETYPE_STEP;
    e->v.think = static_cast<int32_t>(PR_FunctionByName("monster") - pr_functions);
    Word(e, aim_field)->i = pr_field_layout[static_cast<int>(FieldVar::health)].word;
    // Zero fields are left out, but a vector with one nonzero part is written whole. Functions and
    // field references appear by name, as their numbers mean something only within one program.
    EXPECT_EQ(Written([&](FILE* f) { ED_Write(f, e); }),
              "{\n"
              "\"movetype\" \"4.000000\"\n"
              "\"origin\" \"0.000000 0.000000 2.000000\"\n"
              "\"classname\" \"monster\"\n"
              "\"think\" \"monster\"\n"
              "\"aim_field\" \"health\"\n"
              "}\n");
    ED_Free(e);
    EXPECT_EQ(Written([&](FILE* f) { ED_Write(f, e); }), "{\n}\n");

    // A bad string index stops the writer, which leaves no state behind.
    edict_t* bad = ED_Alloc();
    // An index that PR_GetString refuses, so the error is thrown in the middle of a block. The
    // flag and field_name must be reset on that way out too.
    bad->v.netname = -9999;
    EXPECT_EQ(HostErrorOf([&] { Written([&](FILE* f) { ED_Write(f, bad); }); }),
              "PR_GetString: invalid string offset -9999\n");
    EXPECT_EQ(RemoveBadReferences, 0);
    EXPECT_STREQ(field_name, "");
}

// An entity saved while free reads back as free; the world stays in use.
TEST_F(Text, EmptyBlockMarksTheEntityFree)
{
    Level(prog);
    edict_t* e = ED_Alloc();
    e->v.health = 5;
    // The result points just past the closing brace, where a reader goes on with the next number
    // line.
    EXPECT_STREQ(ED_ParseEdict(" }\n12", e), "\n12");
    EXPECT_EQ(e->free, 1);
    EXPECT_EQ(e->v.health, 0);
    // Slot 0 is the exception: the same empty block leaves the world in use.
    ED_ParseEdict("}", EDICT_NUM(0));
    EXPECT_EQ(EDICT_NUM(0)->free, 0);
}

TEST_F(Text, GlobalsBlockHoldsEverySaveableValue)
{
    Level(prog);
    edict_t* freed = ED_Alloc();
    ED_Free(freed);
    G(g_ent).i = EDICT_TO_PROG(freed);
    G(g_plain).f = 3;
    G(g_vec).f = 1;
    // Unlike entity fields, zero globals are written, and a freed entity within the slots in use
    // keeps its number, 33. g_vec is left out although it is marked saveable, and g_plain because
    // it is not marked.
    EXPECT_EQ(Written(ED_WriteGlobals),
              "{\n"
              "\"g_name\" \"\"\n"
              "\"g_count\" \"0.000000\"\n"
              "\"g_ent\" \"33\"\n"
              "}\n");
    // An entity beyond the slots in use is written as the world.
    G(g_ent).i = 40 * pr_edict_size;
    EXPECT_NE(Written(ED_WriteGlobals).find("\"g_ent\" \"0\"\n"), std::string::npos);

    support::PrintCapture cap;
    // The unknown name is reported and its value skipped; the pair after it is still read. The
    // backslash and n in the last value become a line break.
    ED_ParseGlobals("\"g_count\" \"7\" \"nosuch\" \"1\" \"g_name\" \"a\\nb\" }");
    EXPECT_EQ(G(g_count).f, 7.0f);
    EXPECT_STREQ(PR_GetString(G(g_name).i), "a\nb");
    EXPECT_EQ(cap.text(), "'nosuch' is not a global\n");
}

// ---------------------------------------------------------------------------
// Map entities

TEST_F(Text, SpawnFilters)
{
    // A set bit keeps the entity out. One bit belongs to each game mode; the class bits count only
    // in single play, while the skill bits also apply in deathmatch. Class 5 uses the bit of class
    // 3, skill 3 that of skill 2, and class 0 or a negative skill matches no bit.
    struct Case {
        const char* name;
        float dm, coop;
        const char* cls;
        int skill, flags;
        bool spawned;
    } cases[] = {
        {"single, no bits", 0, 0, "1", 1, 0, true},
        {"not in single", 0, 0, "1", 1, 0x20000, false},
        {"deathmatch ignores single", 1, 0, "1", 1, 0x20000, true},
        {"not in deathmatch", 1, 0, "1", 1, 0x8000, false},
        {"not in coop", 0, 1, "1", 1, 0x10000, false},
        {"coop ignores deathmatch", 0, 1, "1", 1, 0x8000, true},
        {"coop ignores classes", 0, 1, "1", 1, 0x100, true},
        {"deathmatch ignores classes", 1, 0, "1", 1, 0xf00, true},
        {"class 1", 0, 0, "1", 1, 0x100, false},
        {"class 2", 0, 0, "2", 1, 0x200, false},
        {"class 3", 0, 0, "3", 1, 0x400, false},
        {"class 4", 0, 0, "4", 1, 0x800, false},
        {"class 5 as class 3", 0, 0, "5", 1, 0x400, false},
        {"class 5 not class 4", 0, 0, "5", 1, 0x800, true},
        {"class 0 tests no bit", 0, 0, "0", 1, 0xf00, true},
        {"other class bit", 0, 0, "2", 1, 0x100, true},
        {"skill 0", 0, 0, "1", 0, 0x1000, false},
        {"skill 1", 0, 0, "1", 1, 0x2000, false},
        {"skill 2", 0, 0, "1", 2, 0x4000, false},
        {"skill 3 as skill 2", 0, 0, "1", 3, 0x4000, false},
        {"skill 3 not skill 0", 0, 0, "1", 3, 0x1000, true},
        {"negative skill", 0, 0, "1", -1, 0x7000, true},
        {"skill in deathmatch", 1, 0, "1", 1, 0x2000, false},
    };
    developer.value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prog = Program();
        Level(prog);
        deathmatch.value = c.dm;
        coop.value = c.coop;
        Cvar_Set("_cl_playerclass", c.cls);
        current_skill = c.skill;
        support::PrintCapture cap;
        Spawn(Map("{ \"classname\" \"monster\" \"spawnflags\" \"" + std::to_string(c.flags) + "\" }\n"));
        EXPECT_EQ(G(monsters).f, c.spawned ? 1.0f : 0.0f);
        EXPECT_EQ(G(worlds).f, 1.0f);
        // The monster gets slot 33, the first ordinary one after the world, 2 players and 30
        // temporary slots. When filtered out it is freed again.
        EXPECT_EQ(EDICT_NUM(33)->free, c.spawned ? 0 : 1);
        EXPECT_NE(cap.text().find(c.spawned ? "0 entities inhibited\n" : "1 entities inhibited\n"),
                  std::string::npos);
        PR_ClearProgs();
    }
}

TEST_F(Text, TheWorldAlwaysStays)
{
    // Any other entity would be freed in these situations, but slot 0 has to stay in use. The flag
    // 32768 is 0x8000, the bit that keeps an entity out of deathmatch, which is switched on below.
    struct Case {
        const char* name;
        bool worldspawn;
        std::string world_block;
        const char* message;
    } cases[] = {
        {"filtered out", true, "{ \"classname\" \"worldspawn\" \"spawnflags\" \"32768\" }", ""},
        {"no spawn function", false, "{ \"classname\" \"worldspawn\" }", "No spawn function for:\n"},
        {"no classname", true, "{ \"message\" \"3\" }", "No classname for:\n"},
        {"empty block", true, "{ }", "No classname for:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prog = Program(kit::Layout::v112, true, c.worldspawn);
        Level(prog);
        deathmatch.value = 1;
        support::PrintCapture cap;
        Spawn(c.world_block + "\n{ \"classname\" \"monster\" }\n");
        EXPECT_EQ(EDICT_NUM(0)->free, 0);
        // A world block that fails to spawn does not stop the entities after it.
        EXPECT_EQ(G(monsters).f, 1.0f);
        EXPECT_EQ(cap.text().rfind(c.message, 0), 0u) << cap.text();
        PR_ClearProgs();
    }
}

TEST_F(Text, EntitiesWithoutSpawnFunction)
{
    Level(prog);
    support::PrintCapture cap;
    // The lamp takes slot 33 and is freed, then the block without a classname takes and frees it
    // again, and the monster ends up there. That is why both listings name EDICT 33 and the count
    // stays at 34.
    Spawn(Map("{ \"classname\" \"lamp\" }\n{ \"count\" \"2\" }\n{ \"classname\" \"monster\" }\n"));
    // Slots freed in the level's first second are reused at once.
    EXPECT_FALSE(EDICT_NUM(33)->free);
    EXPECT_EQ(sv.num_edicts, 34);
    EXPECT_EQ(G(monsters).f, 1.0f);
    EXPECT_EQ(cap.text(), "No spawn function for:\n\nEDICT 33:\nclassname      lamp\n"
                          "No classname for:\n\nEDICT 33:\ncount            2.0\n");
}

TEST_F(Text, KeysAndValues)
{
    // The pair is added to a monster's block, check looks at the resulting entity, and printed is
    // the whole console output expected.
    struct Case {
        std::string pair;
        std::function<void(edict_t*)> check;
        const char* printed;
    };
    auto vec = [](const float* v, float x, float y, float z) {
        EXPECT_EQ(v[0], x);
        EXPECT_EQ(v[1], y);
        EXPECT_EQ(v[2], z);
    };
    // Vectors are split at single spaces: in "1  2 3" the gap between the two spaces reads as 0
    // and the 3 is dropped, giving 1 0 2. Parts left out become 0. In strings, a backslash with n
    // gives a line break, and a backslash with another character gives just a backslash, so \xd
    // turns into \d. A key starting with an underscore is skipped silently.
    const Case cases[] = {
        {"\"angle\" \"90\"", [&](edict_t* e) { vec(e->v.angles, 0, 90, 0); }, ""},
        {"\"light\" \"200\"", [&](edict_t* e) { EXPECT_EQ(Word(e, light_lev)->f, 200); }, ""},
        {"\"origin\" \"1  2 3\"", [&](edict_t* e) { vec(e->v.origin, 1, 0, 2); }, ""},
        {"\"mins\" \"1 2\"", [&](edict_t* e) { vec(e->v.mins, 1, 2, 0); }, ""},
        {"\"maxs\" \"\"", [&](edict_t* e) { vec(e->v.maxs, 0, 0, 0); }, ""},
        {"\"targetname\" \"a\\nb\\\\c\\xd\\\"",
         [&](edict_t* e) { EXPECT_STREQ(PR_GetString(Word(e, targetname)->i), "a\nb\\c\\d\\"); }, ""},
        {"\"health\" \"abc\"", [&](edict_t* e) { EXPECT_EQ(e->v.health, 0); }, ""},
        {"\"enemy\" \"2\"", [&](edict_t* e) { EXPECT_EQ(e->v.enemy, 2 * pr_edict_size); }, ""},
        {"\"think\" \"monster\"", [&](edict_t* e) { EXPECT_NE(e->v.think, 0); }, ""},
        {"\"_comment\" \"x\"", [](edict_t*) {}, ""},
        {"\"bogus\" \"1\"", [](edict_t*) {}, "'bogus' is not a field\n"},
        {"\"MIDI\" \"tune\"", [](edict_t*) { EXPECT_STREQ(sv.midi_name, "tune"); }, ""},
        {"\"cd\" \"7\"", [](edict_t*) { EXPECT_EQ(sv.cd_track, 7); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pair);
        Level(prog);
        support::PrintCapture cap;
        Spawn(Map("{ \"classname\" \"monster\" " + c.pair + " }\n"));
        // Slot 33 again, because each case starts from a fresh level.
        c.check(EDICT_NUM(33));
        EXPECT_EQ(cap.text(), c.printed);
        PR_ClearProgs();
    }
    // Without a light_lev field the rewritten key is reported.
    prog = Program(kit::Layout::v112, false);
    Level(prog);
    support::PrintCapture cap;
    Spawn(Map("{ \"classname\" \"monster\" \"light\" \"200\" }\n"));
    EXPECT_EQ(cap.text(), "'light_lev' is not a field\n");
}

TEST_F(Text, HostileEntityText)
{
    struct Case {
        const char* name;
        std::string text;
        bool fatal;
        const char* error;
    } cases[] = {
        {"unterminated block", Map("{ \"classname\" \"monster\""), true, "ED_ParseEdict: EOF without closing brace"},
        {"key without value", Map("{ \"classname\""), true, "ED_ParseEdict: EOF without closing brace"},
        {"brace as value", Map("{ \"classname\" }"), true, "ED_ParseEdict: closing brace without data"},
        {"no opening brace", Map("classname monster"), true,
         "ED_LoadFromFile: found classname when expecting {"},
        {"entity number too big", Map("{ \"enemy\" \"600\" }"), true, "EDICT_NUM: bad number 600"},
        {"negative entity number", Map("{ \"enemy\" \"-1\" }"), true, "EDICT_NUM: bad number -1"},
        {"unknown function", Map("{ \"think\" \"nosuch\" }"), false, "ED_ParseEdict: parse error"},
        {"unknown field name", Map("{ \"aim_field\" \"nosuch\" }"), false, "ED_ParseEdict: parse error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level(prog);
        support::PrintCapture cap;
        // Broken block structure and bad entity numbers end in a SysError, unknown function or
        // field names in a HostError. Each helper catches only its own type, so an error of the
        // other kind fails the test.
        std::string error = c.fatal ? SysErrorOf([&] { Spawn(c.text); }) : HostErrorOf([&] { Spawn(c.text); });
        EXPECT_EQ(error, c.error);
        PR_ClearProgs();
    }
    // Repeats one case to check the console line too, which names the function that the error text
    // leaves out.
    Level(prog);
    support::PrintCapture cap;
    EXPECT_EQ(HostErrorOf([&] { Spawn(Map("{ \"think\" \"nosuch\" }")); }), "ED_ParseEdict: parse error");
    EXPECT_EQ(cap.text(), "Can't find function nosuch\n");
}

TEST_F(Text, HugeValuesAreCut)
{
    Level(prog);
    const std::string huge(5000, 'a');
    // Tries an overlong string value, an overlong number and an overlong key in one block. The
    // string keeps its first 1023 characters, and the monster still spawns.
    Spawn(Map("{ \"classname\" \"monster\" \"targetname\" \"" + huge + "\" \"angle\" \"" + huge + "\" \"" +
              huge + "\" \"1\" }\n"));
    EXPECT_EQ(std::string(PR_GetString(Word(EDICT_NUM(33), targetname)->i)), huge.substr(0, 1023));
    EXPECT_EQ(G(monsters).f, 1.0f);
}

TEST_F(Text, TooManyEntities)
{
    Level(prog);
    std::string text;
    // The world takes slot 0 and the monsters fill 33 to 599, so 600 - 33 = 567 of them spawn and
    // the next one finds no slot.
    for (int i = 0; i < 700; i++)
        text += "{ \"classname\" \"monster\" }\n";
    support::PrintCapture cap;
    EXPECT_EQ(SysErrorOf([&] { Spawn(Map(text)); }), "ED_Alloc: no free edicts");
    EXPECT_EQ(G(monsters).f, static_cast<float>(MAX_EDICTS - 33));
    // The dump already shows the classname of the monster in the last slot.
    EXPECT_NE(support::ReadFile(dir.file("rira1/edicts.txt")).find("599.     0.00 monster"), std::string::npos);
}

TEST_F(Text, LoadingProgressAdvances)
{
    Level(prog);
    // Progress starts at 20, and the text read so far adds its share of the remaining 80.
    current_loading_size = 20;
    std::string text = Map("{ \"classname\" \"monster\" }\n");
    Spawn(text);
    // Last advanced after the last block's "{".
    const size_t after = text.rfind('{') + 1;
    // The text has 55 characters and the last block opens at offset 29, so after is 30 and the
    // result is 20 + 30 * 80 / 55 = 63 in whole numbers.
    EXPECT_EQ(current_loading_size, 20 + static_cast<int>(after * 80 / text.size()));
    // Loading also copies the level time, 1.0, into the program's own time variable.
    EXPECT_EQ(PR_GlobalFloat(GlobalVar::time), 1.0f);
}

// ---------------------------------------------------------------------------
// Listings

TEST_F(Text, Listings)
{
    Level(prog);
    edict_t* e = ED_Alloc();
    e->v.classname = PR_SetEngineString("monster");
    e->v.origin[1] = 2;
    e->v.health = 25;
    e->v.enemy = EDICT_TO_PROG(EDICT_NUM(2));
    Word(e, aim_field)->i = pr_field_layout[static_cast<int>(FieldVar::health)].word;
    // Zero fields are left out here as well. An entity is shown by its slot number and a field
    // reference by its name after a dot.
    const std::string listing = "\nEDICT 33:\n"
                                "origin         '  0.0   2.0   0.0'\n"
                                "classname      monster\n"
                                "health          25.0\n"
                                "enemy          entity 2\n"
                                "aim_field      .health\n";
    // Slot 34 is the first one past those in use, so it is refused although the area reaches
    // further. Slot 3 is a temporary slot that nothing has taken yet.
    struct Case {
        const char* command;
        std::string printed;
    } cases[] = {
        {"edict 33", listing},
        {"edict 34", "Bad edict number\n"},
        {"edict -1", "Bad edict number\n"},
        {"edict 3", "FREE\n"},
    };
    for (const Case& c : cases) {
        support::PrintCapture cap;
        Cmd_ExecuteString(c.command, 1);
        EXPECT_EQ(cap.text(), c.printed) << c.command;
    }
    support::PrintCapture cap;
    Cmd_ExecuteString("edicts", 1);
    std::string all = cap.text();
    EXPECT_EQ(all.rfind("34 entities\n\nEDICT 0:\n", 0), 0u);
    // The FREE line just before the listing belongs to slot 32, the last temporary one.
    EXPECT_NE(all.find("FREE\n" + listing), std::string::npos);
}

// Level is not called, so SetUp's zeroed sv leaves no edicts at all. The commands must cope with
// that, and even number 0, normally the world, is refused.
TEST_F(Text, ListingsWithoutALevel)
{
    support::PrintCapture cap;
    Cmd_ExecuteString("edicts", 1);
    Cmd_ExecuteString("edict 0", 1);
    Cmd_ExecuteString("edictcount", 1);
    EXPECT_EQ(cap.text(), "0 entities\nBad edict number\nnum_edicts:  0\nactive    :  0\nview      :  0\n"
                          "touch     :  0\nstep      :  0\n");
}

} // namespace
