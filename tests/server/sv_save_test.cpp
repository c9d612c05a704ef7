// Save games and level travel: the level-state file, a save and load round
// trip, travel through a unit of levels with re-entry, and bad slots and files.
#include "server_fixture.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "kit/progs_asm.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"

namespace server_test {
namespace {

namespace fs = std::filesystem;

// The game program of these tests: its ClientReEnter counts the re-entries
// and keeps parm0; "progress" is a saved global.
std::vector<uint8_t> SaveProgram()
{
    kit::ProgsBuilder b(kit::Layout::v112);
    // Only this global is created with the third argument true, and it alone is expected in the
    // globals block of the level file. The two below are plain globals, so they tell what ran
    // since the program was loaded.
    b.NewGlobal("progress", TYPE_FLOAT, true);
    kit::Val reenters = b.NewGlobal("reenters", TYPE_FLOAT);
    kit::Val parm = b.NewGlobal("reenter_parm0", TYPE_FLOAT);
    // The server looks up a map entity's spawn function by its classname, so each class used by
    // these maps needs a function here, even an empty one.
    for (const char* name : {"worldspawn", "info_player_start", "light", "func_door", "func_plat"}) {
        kit::Func f = b.Function(name);
        b.Begin(f);
        b.End();
    }
    kit::Func reenter = b.Function("ClientReEnter");
    b.Begin(reenter);
    // The count adds up over calls, so a test can tell no re-entry (0) from one (1).
    b.Store(reenters, b.Op(OP_ADD_F, reenters, b.Float(1)));
    b.Store(parm, b.Global(GlobalVar::parm0));
    b.End();
    b.SetFunc(GlobalVar::client_reenter, reenter);
    // The server calls the program through these globals during play. Each gets an empty function
    // of its own, named "entry" plus the global's name to keep the names distinct.
    for (GlobalVar g : {GlobalVar::start_frame, GlobalVar::player_prethink, GlobalVar::player_postthink,
                        GlobalVar::client_kill, GlobalVar::client_connect, GlobalVar::client_spawn,
                        GlobalVar::client_disconnect, GlobalVar::class_change}) {
        kit::Func f = b.Function(std::string("entry") + pr_global_layout[static_cast<size_t>(g)].name);
        b.Begin(f);
        b.End();
        b.SetFunc(g, f);
    }
    return b.Bytes();
}

// Returns a reference into the program's globals, so tests can both read and set a value. The name
// must be one that SaveProgram declares. Look it up again after a level load rather than keeping
// the reference.
float& Global(const char* name)
{
    def_t* d = PR_GlobalByName(name);
    EXPECT_NE(d, nullptr) << name;
    return pr_globals[d->offset].f;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a command run next sees the whole text. Existing contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Splits at newlines and drops them. A newline at the very end adds no empty line: "a\nb\n" gives
// two lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Every test starts on demo1 with the program above and one living player in slot 0, the state in
// which a save is accepted. Tests then change single conditions from there.
struct Saves : ServerTest {
    void SetUp() override
    {
        Start(4, {}, {{"progs.dat", SaveProgram()}});
        // Thirty characters are more than the save comment has room for, so the header test can
        // see where the title is cut.
        sv_hooks.leveltitle = [] { return "A title of thirty characters.."; };
        Level("demo1");
    }

    // A level with one spawned, living player named "p0".
    void Level(const char* map)
    {
        SV_SpawnServer(map, nullptr);
        ASSERT_TRUE(sv.active);
        // Connects only when slot 0 is empty, so calling this again for another map does not add a
        // second player.
        if (!svs.clients[0].active) {
            Connect();
            SV_CheckForNewClients();
        }
        client_t& c = svs.clients[0];
        // No client answers the server here, so the test marks the slot as spawned itself.
        c.spawned = 1;
        std::snprintf(c.name, sizeof(c.name), "p0");
        // A player with health 0 would make the save command refuse.
        c.edict->v.health = 100;
        c.edict->v.netname = PR_SetEngineString(c.name);
        // Printed hands over the collected output and empties it, so a test sees only what its own
        // commands print.
        Printed();
    }

    std::string User(const std::string& name) const { return std::string(fs_userdir) + "/" + name; }
};

TEST_F(Saves, LevelStateFileHoldsHeaderStylesEffectsGlobalsAndSavedEntities)
{
    sv.time = 7.25;
    Cvar_SetValue("skill", 2);
    // Only frags is set on this entity, which lets the test below compare its whole block: fields
    // left at zero are not written.
    edict_t* kept = ED_Alloc();
    kept->v.frags = 3;
    edict_t* nosave = ED_Alloc();
    nosave->v.flags = static_cast<float>(FLAG_NOSAVE);
    nosave->v.frags = 4;
    // Slot 3 is used with slots 0 to 2 empty, so the record must carry its slot number and the
    // count must be of used slots: "Effects: 1", then "Effect: 3 18".
    sv.effects[3].seti(0, 18);
    Global("progress") = 6;
    // With 0 the level file is written, named after the map. With 1, further down, it is the
    // clients file.
    SaveGamestate(0);

    const std::vector<std::string> lines = Lines(ReadFile(User("demo1.gip")));
    ASSERT_GT(lines.size(), 75u);
    EXPECT_EQ(lines[0], "5");
    const std::string& comment = lines[1];
    ASSERT_EQ(comment.size(), 39u);
    // The title is cut to 20 characters and an underscore follows, which puts the date at position
    // 21. Spaces become underscores too.
    EXPECT_EQ(comment.substr(0, 21), "A_title_of_thirty_ch_");
    EXPECT_EQ(comment.find(' '), std::string::npos);
    EXPECT_EQ(comment[23], '/');  // mm/dd/yyyy from position 21
    EXPECT_EQ(lines[2], "2.000000");
    EXPECT_EQ(lines[3], "demo1");
    EXPECT_EQ(lines[4], "7.250000");
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(lines[5 + i], "m") << i;
    EXPECT_EQ(lines[69], "Effects: 1");
    EXPECT_EQ(lines[70], "Effect: 3 18 0.000000: 0.000000 0.000000 0.000000");
    // Where an entity's block has its number, the block of saved globals has -1.
    EXPECT_EQ(lines[71], "-1");
    EXPECT_EQ(lines[72], "{");
    EXPECT_EQ(lines[73], "\"progress\" \"6.000000\"");

    const std::string text = ReadFile(User("demo1.gip"));
    // The newline before the number keeps it from matching the end of a longer one, such as 5 in
    // 15.
    EXPECT_NE(text.find("\n" + std::to_string(NUM_FOR_EDICT(kept)) + "\n{\n\"frags\" \"3.000000\"\n}\n"),
              std::string::npos);
    EXPECT_EQ(text.find("\n" + std::to_string(NUM_FOR_EDICT(nosave)) + "\n{"), std::string::npos);
    EXPECT_EQ(text.find("\n0\n{"), std::string::npos);  // never the world

    SaveGamestate(1);
    const std::string clients = ReadFile(User("clients.gip"));
    // The clients file has a shorter header: the version, then directly the block of entity 1, the
    // first player. Searching backwards from position 0 makes this a test of the beginning of the
    // text.
    EXPECT_EQ(clients.rfind("5\n1\n{\n", 0), 0u) << clients;
}

TEST_F(Saves, SaveAndLoadRestoreTheLevelAsItWas)
{
    // More digits than a float holds: the time comes back rounded to float, which is why the check
    // after the load compares with 12.3456789f.
    sv.time = 12.3456789;
    x_strlcpy(sv.lightstyles[5], "abcz", sizeof(sv.lightstyles[5]));
    sv.effects[0].seti(0, 44);
    sv.effects[0].setf(2, 1);
    // A word far into the record shows that more than its first few values survive the round trip.
    sv.effects[0].seti(20, 5);
    Global("progress") = 9;
    // Taken before the allocations below. An entity numbered from here on is not created by the
    // map's own spawn, so the load has to bring it back from the file and raise num_edicts past
    // it.
    const int map_count = sv.num_edicts;
    edict_t* temp = ED_Alloc_Temp();
    temp->v.frags = 11;
    temp->v.origin[0] = 64;
    edict_t* nosave = ED_Alloc();
    nosave->v.flags = static_cast<float>(FLAG_NOSAVE);
    edict_t* late = ED_Alloc();
    late->v.frags = 12;
    // A closing brace and a quote inside a value would end the block or the string early if they
    // were written or read as they stand.
    late->v.netname = PR_SetEngineString("a}b\"c");
    const int n_temp = NUM_FOR_EDICT(temp), n_late = NUM_FOR_EDICT(late), n_nosave = NUM_FOR_EDICT(nosave);
    ASSERT_GE(n_late, map_count);
    svs.clients[0].spawn_parms[3] = 4.5f;

    Command("save s1");
    EXPECT_NE(Printed().find("Saving game to " + User("s1") + "...\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(User("s1/demo1.gip")));
    EXPECT_TRUE(fs::exists(User("s1/info.dat")));
    EXPECT_FALSE(fs::exists(User("s1/clients.gip")));
    const std::vector<std::string> info = Lines(ReadFile(User("s1/info.dat")));
    ASSERT_EQ(info.size(), 29u);
    EXPECT_EQ(info[5], "4.500000");
    EXPECT_EQ(info[19], "demo1");
    EXPECT_EQ(info[21], "4");

    // The game goes on and changes; the load brings the saved one back.
    sv.time = 99;
    // Each value changed here differs from the saved one, so the checks after the load cannot pass
    // on leftovers.
    Global("progress") = 1;
    x_strlcpy(sv.lightstyles[5], "q", sizeof(sv.lightstyles[5]));
    Command("load s1");
    ASSERT_TRUE(sv.active);
    EXPECT_EQ(sv.time, static_cast<double>(12.3456789f));
    EXPECT_EQ(Global("progress"), 9);
    EXPECT_STREQ(sv.lightstyles[5], "abcz");
    EXPECT_STREQ(sv.lightstyles[6], "m");
    EXPECT_EQ(sv.effects[0].i(0), 44);
    EXPECT_EQ(sv.effects[0].i(20), 5);
    EXPECT_TRUE(sv.loadgame);
    EXPECT_TRUE(sv.paused);
    EXPECT_GT(sv.num_edicts, n_late);
    for (int n : {n_temp, n_late}) {
        const edict_t* e = EDICT_NUM(n);
        EXPECT_FALSE(e->free) << n;
        EXPECT_EQ(e->v.restored, 1.0f);
    }
    EXPECT_EQ(EDICT_NUM(n_temp)->v.frags, 11);
    EXPECT_EQ(EDICT_NUM(n_temp)->v.origin[0], 64);
    EXPECT_EQ(EDICT_NUM(n_late)->v.frags, 12);
    EXPECT_STREQ(PR_GetString(EDICT_NUM(n_late)->v.netname), "a}b\"c");
    EXPECT_TRUE(EDICT_NUM(n_nosave)->free);  // a slot the map spawn did not use
    EXPECT_EQ(EDICT_NUM(n_nosave)->v.flags, 0);
    // Client 0 plays entity 1. The class kept in the client slot has to agree with the one
    // restored into that entity.
    EXPECT_EQ(svs.clients[0].playerclass, EDICT_NUM(1)->v.player_class);

    // A second save replaces the slot; deletesave removes it.
    Command("save s1");
    EXPECT_TRUE(fs::exists(User("s1/info.dat")));
    // Neither the slot under construction nor the replaced one may remain beside the finished
    // slot.
    EXPECT_FALSE(fs::exists(User("s1.new")));
    EXPECT_FALSE(fs::exists(User("s1.old")));
    Command("deletesave s1");
    EXPECT_FALSE(fs::exists(User("s1")));
}

TEST_F(Saves, UnitTravelReentersThePlayersWithTheTimeBetweenTheLevels)
{
    // The map does not create this entity, so finding it again at the end proves that the level
    // came from its file and was not spawned afresh.
    edict_t* mark = ED_Alloc();  // spawned during play on A
    mark->v.frags = 77;
    const int n_mark = NUM_FOR_EDICT(mark);
    svs.clients[0].edict->v.frags = 5;
    sv.time = 50;

    // A -> B, never visited: spawned fresh, the players come from the clients file.
    svs.changelevel_issued = 1;  // as the changelevel builtin leaves it
    Command("changelevel2 room");
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "room");
    EXPECT_TRUE(fs::exists(User("demo1.gip")));
    EXPECT_EQ(Global("reenters"), 1);
    // The program is given the new level's clock minus the clock at departure, here 50.
    EXPECT_FLOAT_EQ(Global("reenter_parm0"), static_cast<float>(sv.time - 50));
    EXPECT_EQ(svs.clients[0].edict->v.frags, 5);
    EXPECT_EQ(svs.clients[0].edict->v.restored, 1.0f);
    EXPECT_FALSE(sv.paused);
    svs.clients[0].spawned = 1;

    // B -> A: restored from its file, paused, re-entered, clients file written again.
    sv.time = 3;
    // Demo1's file was written while the player had 5 frags. Changing them to 6 shows that the
    // player's state on return comes from the level just left.
    svs.clients[0].edict->v.frags = 6;
    svs.changelevel_issued = 1;
    // Removed so that finding it after the travel proves it was written again.
    fs::remove(User("clients.gip"));
    Printed();
    Command("changelevel2 demo1");
    EXPECT_NE(Printed().find("Loading game from " + User("demo1.gip") + "...\n"), std::string::npos);
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(sv.name, "demo1");
    EXPECT_EQ(sv.time, 50);
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(Global("reenters"), 1);  // the program's globals came back from A's file
    // Demo1's clock stands at 50 and room was left at 3, so the difference is 50 - 3 = 47.
    EXPECT_EQ(Global("reenter_parm0"), 47);
    EXPECT_EQ(EDICT_NUM(n_mark)->v.frags, 77);
    EXPECT_EQ(svs.clients[0].edict->v.frags, 6);
    EXPECT_TRUE(fs::exists(User("clients.gip")));
    EXPECT_TRUE(fs::exists(User("room.gip")));
}

TEST_F(Saves, RestartSpawnsAgainAndRestoreReadsTheLevelFileWhenThereIsOne)
{
    edict_t* mark = ED_Alloc();
    mark->v.frags = 8;
    const int n_mark = NUM_FOR_EDICT(mark);
    // Writes the clients file only. Demo1 has no level file yet, which the first "restart restore"
    // depends on.
    SaveGamestate(1);
    Command("restart");
    // After a fresh spawn the slot is either beyond the entities in use or free. Both mean that
    // the mark is gone.
    EXPECT_TRUE(n_mark >= sv.num_edicts || EDICT_NUM(n_mark)->free);
    // A plain restart does not re-enter the players, although a clients file exists.
    EXPECT_EQ(Global("reenters"), 0);

    // No level file: a fresh spawn with the players re-entered.
    Command("restart restore");
    EXPECT_EQ(Global("reenters"), 1);
    EXPECT_FALSE(sv.paused);

    mark = ED_Alloc();
    mark->v.frags = 8;
    SaveGamestate(0);
    SaveGamestate(1);
    // Upper case on purpose: the argument is matched without regard to case.
    Command("restart RESTORE");
    EXPECT_EQ(EDICT_NUM(NUM_FOR_EDICT(mark))->v.frags, 8);
    EXPECT_FALSE(sv.paused);
    // Unlike travel by changelevel2, a restart does not announce the file it loads.
    EXPECT_EQ(Printed().find("Loading game from"), std::string::npos);
}

TEST_F(Saves, RefusalsOfTheCommands)
{
    const std::pair<const char*, const char*> cases[] = {
        {"save", "save <savename> : save a game\n"},
        {"save a b", "save <savename> : save a game\n"},
        {"save \"\"", "Invalid save name.\n"},
        {"save a/b", "Invalid save name.\n"},
        {"save a.b", "Invalid save name.\n"},
        {"load ..", "Invalid save name.\n"},
        {"load", "load <savename> : load a game\n"},
        {"deletesave x/y", "Invalid save name.\n"},
        {"deletesave", "deletesave <savename> : delete a saved game\n"},
        {"changelevel2", "changelevel2 <levelname> : continue game on a new level in the unit\n"},
    };
    // The whole output is compared, so each refusal must print its one line and nothing else.
    for (const auto& [line, said] : cases) {
        Command(line);
        EXPECT_EQ(Printed(), said) << line;
    }
    EXPECT_FALSE(fs::exists(User("a")));

    svs.clients[0].edict->v.health = 0;
    Command("save s2");
    EXPECT_EQ(Printed(), "Can't savegame with a dead player\n");
    // Made living again before the next check, so that the refusal there can only come from the
    // intermission.
    svs.clients[0].edict->v.health = 100;
    sv_hooks.intermission = [] { return 1; };
    Command("save s2");
    EXPECT_EQ(Printed(), "Can't save in intermission.\n");
    sv_hooks.intermission = nullptr;
    EXPECT_FALSE(fs::exists(User("s2")));

    // A client's line does nothing.
    Cmd_ExecuteString("save s2", src_client);
    EXPECT_FALSE(fs::exists(User("s2")));

    // The failed spawn leaves no active server, the condition for the two refusals that follow.
    // Its own messages are dropped first.
    SV_SpawnServer("nosuchmap", nullptr);
    Printed();
    Command("save s2");
    EXPECT_EQ(Printed(), "Not playing a local game.\n");
    Command("changelevel2 room");
    EXPECT_EQ(Printed(), "Only the server may changelevel\n");
}

// One slot made by a save, then spoiled a different way for each case.
struct BadCase {
    const char* what;
    // Runs after a good save and before the load, and changes files only through the fixture it is
    // given.
    std::function<void(Saves&)> spoil;
    const char* error;  // the host error, or nullptr when the load is refused first
    // What follows the "Loading game from" line; nullptr when a host error is expected instead.
    const char* printed;
};

TEST_F(Saves, BadSlotsAndFiles)
{
    auto level = [](Saves& t) { return t.User("s1/demo1.gip"); };
    // Replaces the first occurrence in the level file. If the text is not found, the assert leaves
    // this lambda with the file unchanged and the test marked as failed.
    auto edit = [&](Saves& t, const std::string& from, const std::string& to) {
        std::string text = ReadFile(level(t));
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        WriteFile(level(t), text);
    };
    // Dropping two characters removes the "5\n" of the version line. Cutting info.dat at 60 leaves
    // 18 characters after the version and comment (2 + 40), too few for the parms. Cutting the
    // level file at 140 must lose light styles: 64 lines of "m" alone take 128, and the header
    // more than 42. The bad blocks are appended after the valid ones, so loading gets through
    // those first.
    const std::vector<BadCase> cases = {
        {"no slot", [](Saves& t) { fs::remove_all(t.User("s1")); }, nullptr,
         "Host_Loadgame_f: ERROR: couldn't open savefile\n"},
        {"version 4", [](Saves& t) { WriteFile(t.User("s1/info.dat"), "4\n" + ReadFile(t.User("s1/info.dat")).substr(2)); },
         nullptr, "Savegame is version 4, not 5\n"},
        {"truncated info", [](Saves& t) { WriteFile(t.User("s1/info.dat"), ReadFile(t.User("s1/info.dat")).substr(0, 60)); },
         nullptr, "Host_Loadgame_f: ERROR: bad savefile\n"},
        {"no level file", [&](Saves& t) { fs::remove(level(t)); }, nullptr,
         "Host_Loadgame_f: ERROR: couldn't open savefile\n"},
        {"level of version 4", [&](Saves& t) { WriteFile(level(t), "4\n" + ReadFile(level(t)).substr(2)); }, nullptr,
         "Host_Loadgame_f: ERROR: couldn't open savefile\n"},
        {"entity 700", [&](Saves& t) { WriteFile(level(t), ReadFile(level(t)) + "700\n{\n\"frags\" \"1\"\n}\n"); },
         "LoadGamestate: bad entity number 700", nullptr},
        {"over-long block",
         [&](Saves& t) {
             WriteFile(level(t), ReadFile(level(t)) + "9\n{\n\"netname\" \"" + std::string(32800, 'x') + "\"\n}\n");
         },
         "LoadGamestate: Loadgame buffer overflow", nullptr},
        {"unterminated block", [&](Saves& t) { WriteFile(level(t), ReadFile(level(t)) + "9\n{\n\"frags\" \"1\"\n"); },
         "LoadGamestate: block without closing brace", nullptr},
        {"no brace", [&](Saves& t) { WriteFile(level(t), ReadFile(level(t)) + "9\nfrags\n"); },
         "LoadGamestate: First token isn't a brace", nullptr},
        {"truncated styles", [&](Saves& t) { WriteFile(level(t), ReadFile(level(t)).substr(0, 140)); },
         "LoadGamestate: bad light styles", nullptr},
        {"truncated effects", [&](Saves& t) { edit(t, "Effects: 0", "Effects: 2\nEffect: 1 44 0.0: 1"); },
         "SV_LoadEffects: bad effect record", nullptr},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A load that ends in a host error stops half way, so each case starts with a new server
        // and slot.
        Start(4, {}, {{"progs.dat", SaveProgram()}});
        Level("demo1");
        Command("save s1");
        ASSERT_TRUE(fs::exists(User("s1/info.dat")));
        SaveGamestate(1);  // a work file the running game owns
        c.spoil(*this);
        Printed();
        // These faults are met while the level file is being read, when the load is already under
        // way, so this branch does not expect the old game to be intact.
        if (c.error) {
            try {
                Command("load s1");
                ADD_FAILURE() << "no error";
            } catch (const HostError& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        Command("load s1");
        EXPECT_EQ(Printed(), "Loading game from " + User("s1") + "...\n" + c.printed);
        // Refused before anything was given up.
        EXPECT_TRUE(sv.active);
        EXPECT_TRUE(svs.clients[0].active);
        EXPECT_TRUE(fs::exists(User("clients.gip")));
    }
}

TEST_F(Saves, InfoClientCountIsClampedAndSmallerCountsDropTheClientsBeyond)
{
    // Together with the fixture's player this fills slots 0 to 2.
    Connect();
    Connect();
    SV_CheckForNewClients();
    for (int i = 1; i < 3; i++) {
        // Living and spawned like the first player, so that the save is not refused on their
        // account.
        svs.clients[i].edict->v.health = 1;
        svs.clients[i].spawned = 1;
    }
    Command("save s1");
    std::vector<std::string> info = Lines(ReadFile(User("s1/info.dat")));
    auto rewrite = [&](const std::string& count) {
        info[21] = count;
        std::string text;
        for (const std::string& l : info)
            text += l + "\n";
        WriteFile(User("s1/info.dat"), text);
    };
    // The limit is at least the three clients in play, so this load keeps them all and leaves slot
    // 2 connected for the next case.
    rewrite("99");
    Command("load s1");
    EXPECT_EQ(svs.maxclients, svs.maxclientslimit);

    rewrite("2");
    Command("load s1");
    EXPECT_EQ(svs.maxclients, 2);
    EXPECT_TRUE(svs.clients[1].active);
    EXPECT_FALSE(svs.clients[2].active);
    // With a count of 2, slots 0 and 1 stay. The client in slot 2 is told first: the last byte of
    // its last reliable message is the disconnect, and then its connection is closed once.
    EXPECT_EQ(conns_[2].reliable.back().back(), svc_disconnect);
    EXPECT_EQ(conns_[2].closed, 1);
}

TEST_F(Saves, LevelNamesOutsideTheUserDirectoryAreRefusedAndSubFoldersFlattened)
{
    // Loading reports a bad name by returning -1, while saving, which takes its name from sv.name,
    // raises a host error.
    EXPECT_EQ(LoadGamestate("../x", nullptr, 2), -1);
    EXPECT_EQ(LoadGamestate("/etc/x", nullptr, 2), -1);
    x_strlcpy(sv.name, "a/../b", sizeof(sv.name));
    EXPECT_THROW(SaveGamestate(0), HostError);
    x_strlcpy(sv.name, "sub/level", sizeof(sv.name));
    SaveGamestate(0);
    // The slash becomes an underscore, so the file lies directly in the user directory and no
    // folder is needed.
    EXPECT_TRUE(fs::exists(User("sub_level.gip")));
}

// A save that fails part way (here the file size limit stands for a full
// disk) says why, leaves the old slot byte for byte and the game goes on.
TEST_F(Saves, FailedSaveKeepsTheOldSlotWhole)
{
    Command("save s1");
    const std::string info = ReadFile(User("s1/info.dat"));
    const std::string level = ReadFile(User("s1/demo1.gip"));
    // Twice the size limit set below, and written before that limit applies. The save takes the
    // level files of the user directory into the slot, and this one cannot be written whole.
    WriteFile(User("big.gip"), "5\n" + std::string(200000, ' '));

    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    // A new time makes a new level file differ from the old one, so the byte comparison would
    // notice a replaced slot.
    sv.time = 33;
    Printed();
    Command("save s1");
    // Lifted before the checks, so that it covers the save command alone.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_NE(Printed().find("Host_Savegame_f: The game could not be saved properly!\n"), std::string::npos);
    EXPECT_EQ(ReadFile(User("s1/info.dat")), info);
    EXPECT_EQ(ReadFile(User("s1/demo1.gip")), level);
    EXPECT_FALSE(fs::exists(User("s1/big.gip")));
    EXPECT_FALSE(fs::exists(User("s1.new")));
    EXPECT_TRUE(sv.active);
}

} // namespace
} // namespace server_test

namespace server_test {
namespace {

// The sample's unit of three levels, travelled by the commands its
// changelevel triggers queue: the player comes back into each level with
// the time it was away, and the unit's decoration stays out of the files.
struct SampleUnit : ServerTest {
    // The field belongs to the sample's program and is not a member of the engine's entity struct,
    // so it is looked up by name.
    float TimeAway() { return GetEdictFieldValue(svs.clients[0].edict, "time_away")->f; }
};

TEST_F(SampleUnit, TravelThereAndBackKeepsLevelsAndTellsThePlayerTheTimeAway)
{
    SV_SpawnServer("unit1", nullptr);
    ASSERT_TRUE(sv.active);
    Connect();
    SV_CheckForNewClients();
    // The slot belongs to svs, which outlasts a level change, so this reference is used
    // throughout. Its edict is read anew through it each time.
    client_t& c = svs.clients[0];
    c.spawned = 1;
    // The program's spawn function works on the entity in this_ent, so it must be set before the
    // call.
    PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(c.edict);
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_spawn));
    ASSERT_EQ(c.edict->v.health, 100);
    c.edict->v.frags = 2;
    sv.time = 40;

    // The asserts leave only this lambda when they fail, not the test.
    auto travel = [&](const char* map) {
        svs.changelevel_issued = 1;  // what the trigger's changelevel leaves
        Command(std::string("changelevel2 ") + map);
        ASSERT_TRUE(sv.active);
        ASSERT_STREQ(sv.name, map);
        c.spawned = 1;
    };
    travel("unit2");
    EXPECT_FLOAT_EQ(TimeAway(), static_cast<float>(sv.time - 40));
    EXPECT_EQ(c.edict->v.frags, 2);
    // Unit2 is left at 60 and its file keeps that clock. Unit3 is then left at 65, so back in
    // unit2 the time away is 60 - 65 = -5.
    sv.time = 60;
    travel("unit3");
    sv.time = 65;
    travel("unit2");  // back: restored from its file
    EXPECT_EQ(sv.time, 60);
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(TimeAway(), -5);
    travel("unit1");
    EXPECT_EQ(sv.time, 40);
    // Unit1 was left at 40 and unit2 now at 60: 40 - 60 = -20. The clocks belong to the levels, so
    // the difference can be negative.
    EXPECT_EQ(TimeAway(), -20);
    EXPECT_EQ(c.edict->v.frags, 2);

    const std::string unit3 = ReadFile(std::string(fs_userdir) + "/unit3.gip");
    // Shows that the file does hold entities with their classnames, so that the absence checked
    // next means something.
    EXPECT_NE(unit3.find("\"classname\" \"trigger_changelevel\""), std::string::npos);
    EXPECT_EQ(unit3.find("misc_nosave"), std::string::npos);
}

} // namespace
} // namespace server_test
