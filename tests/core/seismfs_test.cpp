/*
 * Checks the game file system over real files: search order, path checks, the loaders and their
 * memory pools, archive validation, writing and copying, game directory changes and the map list.
 * Each test lays out loose files and archives in a temporary directory, then calls Init, which
 * installs the command-line options and runs FS_Init. Results are read through the globals the
 * file system shares, such as fs_searchpaths, fs_filesize and file_from_pak, and through the
 * printed text collected in cap. The fixture gives each test a new memory block and empties the
 * registries and the search path, so SetUp and TearDown can also be called inside a test to start
 * over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "kit/pak.h"
#include "server/server.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A pak that the mission-pack check accepts.
kit::PakRaw MissionPack(const std::string& extra_name, const std::string& extra_text)
{
    kit::PakWriter w;
    w.add(extra_name, extra_text);
    // Starts at 1 because the extra member counts too, which brings the total to exactly
    // MISSIONPACK_NUMFILES.
    for (int i = 1; i < MISSIONPACK_NUMFILES; i++)
        w.add("gfx/rw" + std::to_string(i) + ".lmp", "x");
    kit::PakRaw raw = w.raw();
    // The made-up directory wouldn't have the expected checksum by itself, so it is forced once
    // all members are in.
    raw.force_dir_crc(MISSIONPACK_CRC);
    return raw;
}

// A fresh memory block and an empty search path over a temporary base and
// user directory; the mounted archives are closed again at the end.
struct Fs : ::testing::Test {
    // Members are destroyed in reverse order, so the capture, memory block and arguments are gone
    // before the directory is.
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    std::unique_ptr<support::ScopedMemory> mem;
    support::PrintCapture cap;

    void SetUp() override
    {
        // A test that mounted the mission pack leaves its bit set in this global.
        gameflags = 0;
        // Registries kept in the previous block are gone with it.
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        // Destroyed explicitly first. A plain assignment would build the new block while the old
        // one still exists and destroy the old one after it.
        mem.reset();
        mem = std::make_unique<support::ScopedMemory>(8 << 20);
        Mkdir("rira1");
    }
    void TearDown() override
    {
        // Runs while the memory block still exists. A second call finds an empty list and does
        // nothing, which matters for tests that call TearDown themselves.
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            if (s->pack && s->pack->handle) {
                fclose(s->pack->handle);
                s->pack->handle = nullptr;
            }
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
        cmd_functions = nullptr;
        cvar_vars = nullptr;
    }

    std::string Path(const std::string& rel) const { return dir.file(rel); }
    void Mkdir(const std::string& rel) const { fs::create_directories(Path(rel)); }
    void Put(const std::string& rel, const std::string& text) const
    {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        kit::write_file(Path(rel), Bytes(text));
    }
    // Can be called again within a test to start with other options. Whatever FS_Init prints is
    // added to cap, so a test clears cap first when it compares the whole text.
    void Init(std::initializer_list<const char*> argv = {})
    {
        args.reset();  // restores host_parms before the new one copies it
        args = std::make_unique<support::ScopedArgs>(argv);
        FS_Init();
    }
    std::string Load(const char* path)
    {
        unsigned char* data = FS_LoadHunkFile(path);
        return data ? std::string(reinterpret_cast<char*>(data), fs_filesize) : std::string("<none>");
    }
    static int MainZoneBlocksInUse()
    {
        int n = 0;
        // The block list is a ring that starts and ends at its head, which isn't counted; a block
        // with tag 0 is free.
        for (zoneblock_t* b = mainzone->blocklist.next; b != &mainzone->blocklist; b = b->next)
            n += b->tag != 0;
        return n;
    }
    // The search path in lookup order, with an archive shown by its own file name and a directory
    // by its path.
    std::vector<std::string> SearchList() const
    {
        std::vector<std::string> out;
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            out.push_back(s->pack ? s->pack->filename : s->filename);
        return out;
    }
};

TEST_F(Fs, SearchOrderAndLookupResults)
{
    Mkdir("riftways");
    // both.txt also exists as a loose file and pak01.txt also in pak1, so each name has two
    // candidates and the text loaded tells which one won.
    kit::PakWriter().add("both.txt", "pak0").add("pak01.txt", "pak0").add("Case.txt", "case").write(
        Path("rira1/pak0.pak"));
    kit::PakWriter().add("pak01.txt", "pak1").write(Path("rira1/pak1.pak"));
    Put("rira1/both.txt", "loose");
    Put("rira1/rr.txt", "rira1");
    MissionPack("rr.txt", "riftways").write(Path("riftways/pak0.pak"));
    Init();
    // Without an accepted mission pack the expected order below can't hold, so the test stops
    // here.
    ASSERT_TRUE(gameflags & GAMEFLAG_MISSIONPACK);

    struct Case {
        const char* path;
        const char* text;
        int from_pak;
    };
    const Case cases[] = {
        {"both.txt", "loose", 0},       // loose file before the directory's archives
        {"pak01.txt", "pak1", 1},       // pak1 before pak0
        {"rr.txt", "riftways", 1},      // the mission pack before rira1
        {"Case.txt", "case", 1},
        {"case.txt", "<none>", 0},      // member names compare exactly
        {"missing.txt", "<none>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Load(c.path), c.text);
        // A file that isn't found also resets this to 0, so a value from an earlier lookup must
        // not linger.
        EXPECT_EQ(file_from_pak, c.from_pak);
        if (std::string(c.text) == "<none>") {
            EXPECT_EQ(fs_filesize, -1);
            EXPECT_EQ(fs_filepath, nullptr);
        } else {
            EXPECT_EQ(fs_filesize, static_cast<int>(strlen(c.text)));
            // The path is set for loose files only; a member of an archive has none.
            EXPECT_EQ(fs_filepath != nullptr, !c.from_pak);
        }
    }
    // Each directory comes before its own archives, higher archive numbers come before lower ones,
    // and the mission pack comes before the base game.
    EXPECT_EQ(SearchList(), (std::vector<std::string>{Path("riftways"), Path("riftways/pak0.pak"),
                                                      Path("rira1"), Path("rira1/pak1.pak"),
                                                      Path("rira1/pak0.pak")}));
}

TEST_F(Fs, UserDirectoryIsSearchedBeforeGameDirectory)
{
    std::string user = Path("home");
    Mkdir("home");
    // A changed copy of the parameters separates the user directory from the base directory. It
    // has to be in place before Init, which builds its arguments from host_parms.
    hostparms_t parms = *host_parms;
    parms.userdir = user.data();
    hostparms_t* saved = host_parms;
    host_parms = &parms;
    Put("rira1/a.txt", "game");
    Put("home/rira1/a.txt", "user");
    Init({"-noriftways"});
    EXPECT_EQ(Load("a.txt"), "user");
    EXPECT_STREQ(fs_userdir, (user + "/rira1").c_str());
    EXPECT_STREQ(fs_gamedir, Path("rira1").c_str());
    EXPECT_STREQ(fs_gamedir_nopath, "rira1");
    // Order matters: args puts back the host_parms it found, which is the local copy, and only
    // then can the saved pointer be restored. The other way round, host_parms would be left
    // pointing at a dead local.
    args.reset();
    host_parms = saved;
}

TEST_F(Fs, PathsFromOutsideCannotLeaveTheGameDirectories)
{
    // Lies directly above the game directory, where "../secret.txt" would find it if climbing out
    // worked.
    Put("secret.txt", "secret");
    Put("rira1/sub/ok.txt", "ok");
    Mkdir("rira1/adir");
    // Opening a fifo that has no writer blocks, so a lookup that opened it like a normal file
    // would hang the test.
    ASSERT_EQ(mkfifo(Path("rira1/fifo").c_str(), 0600), 0);
    Init({"-noriftways"});
    // Covers climbing out directly and through a subdirectory, an absolute path, things that exist
    // but aren't regular files, and the empty name. All give the same answer as a missing file.
    for (const char* p : {"../secret.txt", "sub/../../secret.txt", "..", "/etc/passwd", "adir", "fifo", ""}) {
        SCOPED_TRACE(p);
        fsfile_t f;
        EXPECT_EQ(FS_OpenFile(p, f), -1);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(FS_LoadHunkFile(p), nullptr);
        EXPECT_EQ(FS_FileInGamedir(p), -1);
    }
    EXPECT_EQ(Load("sub/ok.txt"), "ok");
    EXPECT_EQ(FS_FileInGamedir("sub/ok.txt"), 0);
    EXPECT_EQ(Load("sub/..x"), "<none>");  // a dotted name is an ordinary name
}

TEST_F(Fs, LoadersPutNulAfterTheDataInTheirPools)
{
    Put("rira1/t.txt", "hello");
    Put("rira1/empty.txt", "");
    Put("rira1/k1023.bin", std::string(1023, 'a'));
    Put("rira1/k1024.bin", std::string(1024, 'b'));
    Init({"-noriftways"});

    unsigned char* e = FS_LoadHunkFile("empty.txt");
    // An empty file is a success: the pointer is valid and leads to the NUL alone, while null is
    // kept for failure.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fs_filesize, 0);
    EXPECT_EQ(e[0], 0);

    using Loader = std::function<unsigned char*(const char*)>;
    cacheuser_t cu{};
    const std::pair<const char*, Loader> loaders[] = {
        {"hunk", [](const char* p) { return FS_LoadHunkFile(p); }},
        {"zone1", [](const char* p) { return FS_LoadZoneFile(p, 1); }},
        {"zone2", [](const char* p) { return FS_LoadZoneFile(p, 2); }},
        {"temp", [](const char* p) { return FS_LoadTempFile(p); }},
        {"cache",
         [&cu](const char* p) {
             // The handle still holds the previous load, which has to be released before the
             // handle is used again.
             if (cu.data)
                 Cache_Free(&cu);
             FS_LoadCacheFile(p, &cu);
             // The data is fetched through the handle, which is also how a failed load shows up as
             // null.
             return static_cast<unsigned char*>(Cache_Check(&cu));
         }},
        {"malloc", [](const char* p) { return FS_LoadMallocFile(p); }},
    };
    for (const auto& [name, load] : loaders) {
        SCOPED_TRACE(name);
        unsigned char* d = load("t.txt");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(fs_filesize, 5);
        EXPECT_STREQ(reinterpret_cast<char*>(d), "hello");
        // Only this loader's result comes from malloc; free must not be given a pointer into one
        // of the other pools.
        if (std::string(name) == "malloc")
            free(d);
        EXPECT_EQ(load("nope.txt"), nullptr);
        EXPECT_EQ(fs_filesize, -1);
    }
    EXPECT_EQ(cu.data, nullptr);  // a missing file leaves the handle empty

    // The stack loader uses the caller's buffer only when data and NUL fit.
    unsigned char stack[1024];
    // 1023 bytes and the NUL fill the 1024-byte buffer exactly. One byte more needs 1025, so the
    // data goes elsewhere and the caller must use the returned pointer, not its own buffer.
    EXPECT_EQ(FS_LoadStackFile("k1023.bin", stack, sizeof(stack)), stack);
    EXPECT_EQ(stack[1023], 0);
    unsigned char* big = FS_LoadStackFile("k1024.bin", stack, sizeof(stack));
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big, stack);
    EXPECT_EQ(big[0], 'b');
    EXPECT_EQ(big[1024], 0);
}

TEST_F(Fs, BufLoaderReportsSizeAndUnusedBuffer)
{
    Put("rira1/t.txt", "hello");
    Init({"-noriftways"});
    unsigned char buf[6];
    int size = 5;  // the buffer holds size + 1 bytes
    EXPECT_EQ(FS_LoadBufFile("t.txt", buf, &size), buf);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "hello");

    // Now promises room for 4 characters and a NUL, while the file needs 5 and a NUL. The loader
    // returns another block, says so, and sets size to the real length.
    size = 4;
    cap.clear();
    unsigned char* d = FS_LoadBufFile("t.txt", buf, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, buf);
    EXPECT_EQ(size, 5);
    EXPECT_NE(cap.text().find("FS_LoadBufFile: insufficient buffer for t.txt not used.\n"), std::string::npos);

    size = 5;
    EXPECT_EQ(FS_LoadBufFile("nope.txt", buf, &size), nullptr);
    // Size is written on failure too, so the caller doesn't keep its old value.
    EXPECT_EQ(size, 0);
}

TEST_F(Fs, HostilePaksAreRefusedWithAMessage)
{
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> build;
        const char* message;
    };
    // The archive each case starts from: two members and, at the end of the file, a directory of
    // two 64-byte entries, 128 bytes in all.
    auto valid = [] { return kit::PakWriter().add("a.txt", "inside").add("b.txt", "second").raw(); };
    // Turns an edit of the valid archive into a builder. Both lambdas are captured by value
    // because the returned one outlives this call.
    auto with = [valid](std::function<void(kit::PakRaw&)> edit) {
        return [valid, edit] {
            kit::PakRaw r = valid();
            edit(r);
            return r.serialise();
        };
    };
    // Each case breaks one rule, often by the smallest step. A directory length of 63 is less than
    // one 64-byte entry and so means no files, and 64 * 2049 is one file over the limit. Moving
    // the directory by 1 puts its end one byte past the file. The member placed at dirofs + 128 -
    // 3 starts inside the file, but only 3 of its 6 bytes fit.
    const Case cases[] = {
        {"short header", [] { return Bytes("PACK\x0c"); }, "is too short to be a packfile"},
        {"wrong ident", with([](kit::PakRaw& r) { r.ident = {'K', 'C', 'A', 'P'}; }), "is not a packfile"},
        {"no members", with([](kit::PakRaw& r) { r.dirlen = 63; }), "has no files"},
        {"too many members", with([](kit::PakRaw& r) { r.dirlen = 64 * 2049; }),
         "has 2049 files (max. allowed is 2048)"},
        {"directory past the end", with([](kit::PakRaw& r) { r.dirofs += 1; }), "lies past the end of the file"},
        {"directory cut short",
         [valid] {
             // The header stays intact, but the last ten bytes of the directory it describes are
             // missing.
             auto b = valid().serialise();
             b.resize(b.size() - 10);
             return b;
         },
         "lies past the end of the file"},
        {"name without NUL", with([](kit::PakRaw& r) { r.dir[1].name.fill('n'); }),
         "member 1 has an unterminated name"},
        {"member past the end", with([](kit::PakRaw& r) { r.dir[0].filelen = 1 << 20; }), "lies outside the file"},
        {"member ends past the end", with([](kit::PakRaw& r) { r.dir[1].filepos = r.dirofs + 128 - 3; }),
         "lies outside the file"},
        {"negative member length", with([](kit::PakRaw& r) { r.dir[0].filelen = -1; }), "lies outside the file"},
        {"negative member offset", with([](kit::PakRaw& r) { r.dir[0].filepos = -4; }), "lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts over for each case, so neither the search path nor the memory of the last one
        // affects the result.
        TearDown();
        SetUp();
        kit::write_file(Path("rira1/pak0.pak"), c.build());
        cap.clear();
        Init({"-noriftways"});
        std::string out = cap.text();
        EXPECT_NE(out.find("WARNING: " + Path("rira1/pak0.pak")), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find(", ignored\n"), std::string::npos) << out;
        // Refusing the archive costs only the archive: the directory it lies in stays on the
        // search path.
        EXPECT_EQ(SearchList(), std::vector<std::string>{Path("rira1")});
        EXPECT_EQ(Load("a.txt"), "<none>");
    }
}

TEST_F(Fs, NegativeDirectoryFieldsAreFatal)
{
    // The unary plus turns each lambda into a plain function pointer. Without it the two have
    // different types and can't share one initialiser list.
    for (auto edit : {+[](kit::PakRaw& r) { r.dirlen = -64; }, +[](kit::PakRaw& r) { r.dirofs = -1; }}) {
        kit::PakRaw r = kit::PakWriter().add("a.txt", "x").raw();
        edit(r);
        r.write(Path("rira1/pak0.pak"));
        try {
            Init({"-noriftways"});
            // Reached only if FS_Init accepted the field; unlike the other broken archives, these
            // stop the start-up with an error instead of a warning.
            ADD_FAILURE() << "no error";
        } catch (const SysError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Invalid packfile " + Path("rira1/pak0.pak") + " (dirlen: " + std::to_string(r.dirlen) +
                          ", dirofs: " + std::to_string(r.dirofs) + ")");
        }
        // FS_Init was left halfway by the exception, so the search path is emptied before the next
        // edit is tried.
        TearDown();
    }
}

TEST_F(Fs, ShortReadIsNotReportedAsSuccess)
{
    kit::PakWriter().add("a.txt", std::string(100, 'a')).add("b.txt", "b").write(Path("rira1/pak0.pak"));
    Init({"-noriftways"});
    // The archive loses its tail after it was mounted.
    fs::resize_file(Path("rira1/pak0.pak"), 12 + 50);
    // The failed load must give back the hunk space it took for the file, so the mark has to be
    // the same afterwards.
    int mark = Hunk_LowMark();
    cap.clear();
    EXPECT_EQ(FS_LoadHunkFile("a.txt"), nullptr);
    EXPECT_EQ(fs_filesize, -1);
    EXPECT_EQ(Hunk_LowMark(), mark);
    EXPECT_NE(cap.text().find("FS_LoadFile: short read of a.txt (50 of 100 bytes)"), std::string::npos);
    unsigned char stack[1024];
    // The caller's buffer was big enough here, so null shows that a partly filled buffer isn't
    // passed off as a result either.
    EXPECT_EQ(FS_LoadStackFile("a.txt", stack, sizeof(stack)), nullptr);
    EXPECT_EQ(FS_LoadZoneFile("a.txt", 1), nullptr);
}

TEST_F(Fs, OpenFileHandleStaysInsideItsMember)
{
    kit::PakWriter().add("config.cfg", "one\ntwo").add("next.txt", "NEXT\n").write(Path("rira1/pak0.pak"));
    Init({"-noriftways"});
    fsfile_t f;
    // The member holds "one\n" and "two", 4 + 3 bytes, with no newline at its end. The next
    // member's data follows in the archive, and a reader that only looked for a newline would run
    // on into it.
    ASSERT_EQ(FS_OpenFile("config.cfg", f), 7);
    EXPECT_EQ(f.length, 7);
    char line[64];
    ASSERT_NE(f.Gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "one\n");
    ASSERT_NE(f.Gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(f.Gets(line, sizeof(line)), nullptr);
    EXPECT_EQ(f.Remaining(), 0);
    // At the member's end a read gives 0 bytes, although the archive itself goes on.
    EXPECT_EQ(f.Read(line, sizeof(line)), 0u);

    ASSERT_TRUE(f.Rewind());
    EXPECT_EQ(f.Tell(), 0);
    // Zeroed, because Read stores just the 7 bytes and adds no NUL for the comparison.
    char all[64] = {};
    EXPECT_EQ(f.Read(all, sizeof(all)), 7u);
    EXPECT_STREQ(all, "one\ntwo");

    // The bare stream is positioned at the member's first byte.
    FILE* h = nullptr;
    ASSERT_EQ(FS_OpenFile("next.txt", &h), 5);
    char four[5] = {};
    EXPECT_EQ(fread(four, 1, 4, h), 4u);
    EXPECT_STREQ(four, "NEXT");
    // The stream belongs to the caller. TearDown closes the archive's own handle separately, so
    // the two can't be the same stream.
    fclose(h);
    EXPECT_EQ(FS_OpenFile("none", &h), -1);
    // A failed open clears the pointer, which here still held the stream closed above.
    EXPECT_EQ(h, nullptr);
}

TEST_F(Fs, WritersRefusePathsOutsideTheUserDirectory)
{
    Init({"-noriftways"});
    const char* data = "data";
    // FS_WriteFile returns 1 for failure and 0 for success, the reverse of a truth value.
    for (const char* p : {"../x.cfg", "a/../../x.cfg", "/tmp/x.cfg", ""}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(FS_WriteFile(p, data, 4), 1);
    }
    // Both climbing paths would have ended up here, next to the game directory.
    EXPECT_FALSE(fs::exists(Path("x.cfg")));
    EXPECT_NE(cap.text().find("Relative pathnames are not allowed.\n"), std::string::npos);

    EXPECT_EQ(FS_WriteFile("ok.cfg", data, 4), 0);
    EXPECT_EQ(support::ReadFile(Path("rira1/ok.cfg")), "data");
    EXPECT_NE(cap.text().find("FS_WriteFile: " + Path("rira1/ok.cfg") + "\n"), std::string::npos);

    // Something other than a regular file under the name is not written to.
    ASSERT_EQ(mkfifo(Path("rira1/fifo").c_str(), 0600), 0);
    // Opening a fifo for writing blocks until someone reads it, so the writer has to turn it down
    // without waiting.
    EXPECT_EQ(FS_WriteFile("fifo", data, 4), 1);
    EXPECT_NE(cap.text().find("Error opening fifo\n"), std::string::npos);
    // FS_WriteFile doesn't create missing directories; FS_CreatePath does that.
    EXPECT_EQ(FS_WriteFile("nodir/x.cfg", data, 4), 1);

    std::string longname(300, 'n');
    // A name too long for a path is raised as an error, not returned as 1 like the other refusals.
    EXPECT_THROW(FS_WriteFile(longname.c_str(), data, 4), HostError);
}

TEST_F(Fs, CreatePath)
{
    Init({"-noriftways"});
    std::string user = host_parms->userdir;
    struct Case {
        const char* name;
        const char* path;
        int result;
        const char* message;
    };
    // These strings are named variables because the table keeps only pointers into them, which
    // have to stay valid through the loop.
    std::string inside = user + "/rira1/s0/deep/info.dat";
    std::string dots = user + "/rira1/../x/f";
    std::string bare = user;
    const Case cases[] = {
        {"null", nullptr, 1, "FS_CreatePath: no path!\n"},
        {"empty", "", 1, "FS_CreatePath: no path!\n"},
        {"dots", dots.c_str(), 1, "Relative pathnames are not allowed.\n"},
        {"the user directory itself", bare.c_str(), 1, "FS_CreatePath: bad path\n"},
        {"inside", inside.c_str(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        EXPECT_EQ(FS_CreatePath(c.path), c.result);
        // Compares all the output, so the successful case must also print nothing.
        EXPECT_EQ(cap.text(), c.message);
    }
    // Directories are made up to the last slash. The final part is taken as a file name and isn't
    // created.
    EXPECT_TRUE(fs::is_directory(user + "/rira1/s0/deep"));
    EXPECT_FALSE(fs::exists(inside));
    // Where the path with dots would have led.
    EXPECT_FALSE(fs::exists(user + "/x"));

    // The second path begins with the same characters as the user directory but names a sibling of
    // it, so comparing the prefix alone would let it through.
    for (std::string out : {std::string("/tmp/elsewhere/f"), user + "x/f"}) {
        try {
            FS_CreatePath(out.c_str());
            ADD_FAILURE() << out;
        } catch (const SysError& e) {
            EXPECT_STREQ(e.what(), "Attempted to create a directory out of user's path");
        }
    }
}

TEST_F(Fs, CopyFileAndCopyFromFile)
{
    kit::PakWriter().add("midi/a.mid", "MIDI").add("after", "ZZZZ").write(Path("rira1/pak0.pak"));
    Put("rira1/src.dat", "source bytes");
    Init({"-noriftways"});
    std::string user = host_parms->userdir;

    struct stat before;
    ASSERT_EQ(stat(Path("rira1/src.dat").c_str(), &before), 0);
    // The directory s1 doesn't exist yet; the copy has to create it.
    std::string dst = user + "/rira1/s1/copy.dat";
    EXPECT_EQ(FS_CopyFile(Path("rira1/src.dat").c_str(), dst.c_str()), 0);
    EXPECT_EQ(support::ReadFile(dst), "source bytes");
    struct stat after;
    ASSERT_EQ(stat(dst.c_str(), &after), 0);
    // The copy takes over the modification time of its source.
    EXPECT_EQ(after.st_mtime, before.st_mtime);

    cap.clear();
    EXPECT_EQ(FS_CopyFile(nullptr, dst.c_str()), 1);
    EXPECT_EQ(FS_CopyFile(Path("rira1/none").c_str(), dst.c_str()), 1);
    EXPECT_EQ(FS_CopyFile(Path("rira1/src.dat").c_str(), (user + "/rira1/../y").c_str()), 1);
    // The last call prints two lines: FS_CreatePath gives the reason, then FS_CopyFile reports
    // that it gave up.
    EXPECT_EQ(cap.text(), "FS_CopyFile: null input\nFS_CopyFile: unable to stat " + Path("rira1/none") +
                              "\nRelative pathnames are not allowed.\nFS_CopyFile: unable to create directory\n");

    fsfile_t f;
    ASSERT_EQ(FS_OpenFile("midi/a.mid", f), 4);
    std::string mid = user + "/rira1/midi/a.mid";
    EXPECT_EQ(FS_CopyFromFile(f, mid.c_str(), 5), 1);  // more than the member holds
    // Uses the same handle after the refused call and still gets the whole member, so the refusal
    // must not have consumed anything.
    EXPECT_EQ(FS_CopyFromFile(f, mid.c_str(), f.length), 0);
    EXPECT_EQ(support::ReadFile(mid), "MIDI");

    FILE* h = nullptr;
    ASSERT_EQ(FS_OpenFile("midi/a.mid", &h), 4);
    // A bare stream carries no member length, so the caller passes the size that FS_OpenFile
    // returned.
    EXPECT_EQ(FS_CopyFromFile(h, (user + "/rira1/b.mid").c_str(), 4), 0);
    fclose(h);
    EXPECT_EQ(support::ReadFile(user + "/rira1/b.mid"), "MIDI");
    // The cast selects the overload that takes a stream.
    EXPECT_EQ(FS_CopyFromFile(static_cast<FILE*>(nullptr), mid.c_str(), 4), 1);
}

TEST_F(Fs, MissionPackWithoutItsArchiveIsRolledBack)
{
    kit::PakWriter().add("a.txt", "rira1").write(Path("rira1/pak0.pak"));
    Mkdir("riftways");
    // Has one member instead of MISSIONPACK_NUMFILES, so it isn't accepted as the mission pack.
    kit::PakWriter().add("a.txt", "not the mission pack").write(Path("riftways/pak0.pak"));
    // There is no pak1, yet this one is mounted as well and has to be removed again.
    kit::PakWriter().add("b.txt", "b").write(Path("riftways/pak2.pak"));
    Init();
    EXPECT_FALSE(gameflags & GAMEFLAG_MISSIONPACK);
    std::string out = cap.text();
    std::string expect_tail = "Missing or invalid mission pack installation\n"
                              "Removed path " + Path("riftways") + "\n"
                              "Removed packfile " + Path("riftways/pak2.pak") + "\n"
                              "Removed packfile " + Path("riftways/pak0.pak") + "\n";
    // The sizes are unsigned, so the subtraction below would wrap if the output were shorter than
    // the expected end.
    ASSERT_GE(out.size(), expect_tail.size());
    EXPECT_EQ(out.substr(out.size() - expect_tail.size()), expect_tail);
    EXPECT_EQ(SearchList(), (std::vector<std::string>{Path("rira1"), Path("rira1/pak0.pak")}));
    // With the mission pack gone nothing is left in front of the base game, and the directory
    // names checked below must have gone back as well.
    EXPECT_EQ(fs_base_searchpaths, fs_searchpaths);
    EXPECT_STREQ(fs_gamedir, Path("rira1").c_str());
    EXPECT_STREQ(fs_userdir, Path("rira1").c_str());
    EXPECT_STREQ(fs_gamedir_nopath, "rira1");
    EXPECT_EQ(Load("a.txt"), "rira1");

    // The removed archives' directories went back to the zone.
    int in_use = MainZoneBlocksInUse();
    // Repeats the start with the mission pack never mounted. The same number of used blocks shows
    // that the rollback freed all it had taken.
    TearDown();
    SetUp();
    Init({"-noriftways"});
    EXPECT_EQ(MainZoneBlocksInUse(), in_use);
}

TEST_F(Fs, NoRiftwaysSkipsTheMissionPackSilently)
{
    Mkdir("riftways");
    // A pack that would be accepted, so leaving it out is the option's doing.
    MissionPack("a.txt", "rw").write(Path("riftways/pak0.pak"));
    Init({"-noriftways"});
    EXPECT_FALSE(gameflags & GAMEFLAG_MISSIONPACK);
    EXPECT_EQ(cap.text().find("riftways"), std::string::npos);
    EXPECT_EQ(cap.text().find("mission pack"), std::string::npos);
}

TEST_F(Fs, OldProtocolLeavesTheMissionPackOut)
{
    const std::string line = "Old protocol requested: disabling mission pack support request.\n";
    Mkdir("riftways");
    MissionPack("a.txt", "rw").write(Path("riftways/pak0.pak"));
    int saved = sv_protocol;
    sv_protocol = 18;
    // FS_Init asks for the protocol through this hook, so it has to be set before Init.
    fs_hooks.protocol = [] { return sv_protocol; };  // as SV_Init sets it
    Init();
    EXPECT_FALSE(gameflags & GAMEFLAG_MISSIONPACK);
    EXPECT_NE(cap.text().find(line), std::string::npos);
    EXPECT_EQ(SearchList(), std::vector<std::string>{Path("rira1")});

    cap.clear();
    Init({"-noriftways"});
    // With the mission pack not requested there is nothing to disable, so the protocol isn't
    // mentioned.
    EXPECT_EQ(cap.text().find("protocol"), std::string::npos);
    EXPECT_EQ(cap.text().find("mission pack"), std::string::npos);
    // The protocol and the hook are globals the fixture doesn't reset, so they are put back for
    // later tests.
    sv_protocol = saved;
    fs_hooks.protocol = nullptr;
}

TEST_F(Fs, GameDirectory)
{
    Put("rira1/a.txt", "base");
    Put("mod/a.txt", "mod");
    Init({"-noriftways", "-basedir", dir.path().c_str(), "-game", "mod"});
    EXPECT_NE(cap.text().find("FS_Init: basedir changed to: " + dir.path() + "\n"), std::string::npos);
    EXPECT_EQ(Load("a.txt"), "mod");
    EXPECT_STREQ(fs_gamedir_nopath, "mod");
    EXPECT_STREQ(fs_userdir, Path("mod").c_str());

    cap.clear();
    FS_Path_f();
    // The line of dashes separates the game directory from the base part of the search path.
    EXPECT_EQ(cap.text(), "Current search path:\n" + Path("mod") + "\n----------\n" + Path("rira1") + "\n");

    struct Case {
        const char* dir;
        const char* message;
    };
    // None of these changes anything: the first three are refused with a message, and the last is
    // recognised as the current directory without regard to case and passes silently.
    const Case cases[] = {
        {"a/b", "Gamedir should be a single directory name, not a path\n"},
        {"..", "Gamedir should be a single directory name, not a path\n"},
        {"c:x", "Gamedir should be a single directory name, not a path\n"},
        {"MOD", ""},  // the current one, in another case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        cap.clear();
        FS_Gamedir(c.dir);
        EXPECT_EQ(cap.text(), c.message);
        EXPECT_EQ(Load("a.txt"), "mod");
    }

    cap.clear();
    FS_Gamedir("vn");
    EXPECT_EQ(cap.text(), "WARNING: Gamedir not set to vn :\nIt is reserved for Vardonet.\n");
    EXPECT_EQ(Load("a.txt"), "base");  // the old game directory is gone all the same
    // Both pointers being equal means that only the base part of the search path is left.
    EXPECT_EQ(fs_searchpaths, fs_base_searchpaths);

    FS_Gamedir("mod");
    EXPECT_EQ(Load("a.txt"), "mod");
    // Naming the base directory just drops the mod; the directory isn't added a second time.
    FS_Gamedir("rira1");
    EXPECT_EQ(Load("a.txt"), "base");
    EXPECT_EQ(fs_searchpaths, fs_base_searchpaths);
}

TEST_F(Fs, MapList)
{
    kit::PakWriter pak;
    // With the 150 loose maps below this makes more than 256, so the list overflows.
    for (int i = 0; i < 150; i++)
        pak.add("maps/p" + std::to_string(1000 + i) + ".bsp", "m");
    pak.add("maps/dup.bsp", "m").add("maps/sub.txt", "t").add("Maps/x.bsp", "m").add("maps/.bsp", "m");
    pak.write(Path("rira1/pak0.pak"));
    for (int i = 0; i < 150; i++)
        Put("rira1/maps/d" + std::to_string(1000 + i) + ".bsp", "m");
    Put("rira1/maps/DUP.bsp", "m");
    Put("rira1/maps/notes.txt", "m");
    Init({"-noriftways"});

    cap.clear();
    // FS_Maplist_f takes its argument from the tokenised command line, which has to be set before
    // the direct call.
    Cmd_TokenizeString("maplist");
    FS_Maplist_f();
    std::string out = cap.text();
    // First and last occurrence being the same means the warning isn't repeated for each map left
    // over; the next check makes sure it is there at all.
    EXPECT_EQ(out.find("WARNING: reached maximum number of maps to list\n"),
              out.rfind("WARNING: reached maximum number of maps to list\n"));
    EXPECT_NE(out.find("WARNING: reached maximum number of maps to list\n"), std::string::npos);
    EXPECT_NE(out.find("Found 256 maps:\n\n"), std::string::npos);
    // The command empties its list when it is done, so the next call starts from nothing.
    EXPECT_EQ(map_count, 0);
    EXPECT_EQ(maplist[0], nullptr);

    cap.clear();
    Cmd_TokenizeString("maplist du");
    FS_Maplist_f();
    out = cap.text();
    EXPECT_NE(out.find("Found 1 maps:\n\n"), std::string::npos) << out;  // DUP (loose) and dup (pak) once
    // The loose file is met first, so its spelling is the one listed.
    EXPECT_NE(out.find("DUP"), std::string::npos) << out;

    cap.clear();
    Cmd_TokenizeString("maplist zz");
    FS_Maplist_f();
    EXPECT_EQ(cap.text(), "No maps found.\n\n");
}

}  // namespace
