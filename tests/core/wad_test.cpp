/*
 * Loads WAD2 files through the game file system and checks lump lookup, replacement of one file by
 * the next, and rejection of damaged ones. The Wad fixture builds a fresh memory block and a
 * temporary "rira1" directory for each test. A test composes a file with kit::WadWriter, or edits
 * its raw form to break one field, stores it with Write, and loads it with W_LoadWadFile. The
 * loader keeps its result in the globals wad_base, wad_numlumps and wad_lumps, which the fixture
 * clears before and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/wad.h"
#include "core/x_endian.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "kit/pak.h"
#include "kit/wad.h"
#include "support/support.h"

namespace {

// "rira1" under a temporary directory as the only search path.
struct Wad : ::testing::Test {
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    std::unique_ptr<support::ScopedMemory> mem;
    support::PrintCapture cap;

    // The order matters: the old pointers are dropped first, then the memory block is made, and
    // FS_Init runs last because the directory and the arguments have to be in place by then.
    void SetUp() override
    {
        wad_base = nullptr;
        wad_numlumps = 0;
        wad_lumps = nullptr;
        // Registries kept in the previous block are gone with it.
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        // Plain assignment would build the new ScopedMemory before destroying the old one; the
        // reset makes sure two never overlap.
        mem.reset();
        mem = std::make_unique<support::ScopedMemory>(4 << 20);
        std::filesystem::create_directories(dir.file("rira1"));
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
    }
    // Runs before the members are destroyed, so no global still points into the block when mem
    // releases it.
    void TearDown() override
    {
        wad_base = nullptr;
        wad_numlumps = 0;
        wad_lumps = nullptr;
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
        cmd_functions = nullptr;
        cvar_vars = nullptr;
    }
    void Write(const std::vector<uint8_t>& bytes, const char* name = "gfx.wad")
    {
        kit::write_file(dir.file(std::string("rira1/") + name), bytes);
    }
    // Copies n bytes without checking n against the lump's real size, so callers pass at most that
    // size. An unknown name throws SysError.
    static std::string Lump(const char* name, size_t n)
    {
        return std::string(static_cast<const char*>(W_GetLumpName(name)), n);
    }
};

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(Wad, LumpsAreFoundByNameInAnyCase)
{
    kit::WadWriter w;
    w.add("TinyFont", Bytes("font"));
    w.add("num_0", Bytes("zero"));
    // Exactly 16 characters: the name fills its field and leaves no room for a NUL.
    w.add("sixteen_chars_xx", Bytes("sixteen"));
    w.add_pic("ram", 2, 1, {7, 9});
    Write(w.bytes());
    W_LoadWadFile("gfx.wad");
    EXPECT_EQ(wad_numlumps, 4);

    EXPECT_EQ(Lump("tinyfont", 4), "font");
    EXPECT_EQ(Lump("TINYFONT", 4), "font");
    EXPECT_EQ(Lump("Num_0", 4), "zero");
    EXPECT_EQ(Lump("sixteen_chars_xx", 7), "sixteen");
    EXPECT_EQ(Lump("SIXTEEN_CHARS_XXand more", 7), "sixteen");  // 16 characters count

    // Names were normalised in place: lower case, NUL-filled.
    char expect[16] = "tinyfont";
    // Comparing all 16 bytes also covers the fill after the 8 letters, which a string comparison
    // would skip.
    EXPECT_EQ(memcmp(wad_lumps + offsetof(lumpinfo_t, name), expect, 16), 0);

    auto* pic = static_cast<uint8_t*>(W_GetLumpName("ram"));
    // SwapPic works in place and returns its argument. The picture is two 32-bit sizes, width then
    // height, followed by the pixels from byte 8.
    EXPECT_EQ(SwapPic(reinterpret_cast<pic_t*>(pic)), reinterpret_cast<pic_t*>(pic));
    EXPECT_EQ(LE_Long(pic), 2);
    EXPECT_EQ(LE_Long(pic + 4), 1);
    EXPECT_EQ(pic[8], 7);
    EXPECT_EQ(pic[9], 9);

    try {
        // A prefix of an existing name is not a match.
        W_GetLumpName("tinyfon");
        ADD_FAILURE();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "W_GetLumpinfo: tinyfon not found");
    }
}

TEST_F(Wad, DirectoryAndLumpsAtAnyOffsetLoad)
{
    // Lumps packed without padding put the directory at an odd offset.
    kit::WadRaw r = kit::WadWriter().add("Odd", Bytes("abc")).add("next", Bytes("de")).raw();
    // The body starts at 12, behind the header. With one stray byte in front, "abc" lies at 13 and
    // "de" at 13 + 3 = 16, and the directory follows at 12 + 6 = 18, which is not a multiple of 4.
    r.body = Bytes("xabcde");
    r.dir[0].filepos = 13;
    r.dir[1].filepos = 16;
    r.infotableofs = 12 + static_cast<int32_t>(r.body.size());
    Write(r.serialise());
    W_LoadWadFile("gfx.wad");
    EXPECT_EQ(wad_numlumps, 2);
    EXPECT_EQ(Lump("odd", 3), "abc");
    EXPECT_EQ(Lump("NEXT", 2), "de");
}

TEST_F(Wad, EmptyFileLoadsAndASecondFileReplacesTheFirst)
{
    Write(kit::WadWriter().bytes());
    W_LoadWadFile("gfx.wad");
    EXPECT_EQ(wad_numlumps, 0);
    EXPECT_THROW(W_GetLumpName("ram"), SysError);

    Write(kit::WadWriter().add("first", Bytes("1")).bytes(), "a.wad");
    Write(kit::WadWriter().add("second", Bytes("2")).bytes(), "b.wad");
    W_LoadWadFile("a.wad");
    uint8_t* first = wad_base;
    EXPECT_EQ(Lump("first", 1), "1");
    W_LoadWadFile("b.wad");
    EXPECT_EQ(Lump("second", 1), "2");
    EXPECT_THROW(W_GetLumpName("first"), SysError);
    // The first file's block went back to the zone: the same room is reused.
    W_LoadWadFile("a.wad");
    W_LoadWadFile("b.wad");
    W_LoadWadFile("a.wad");
    // The address can only come back if the block of the earlier a.wad was released.
    EXPECT_EQ(wad_base, first);
}

TEST_F(Wad, DamagedFilesAreFatalBeforeAnythingIsRead)
{
    auto valid = [] { return kit::WadWriter().add("LUMP", Bytes("data")).add("pic", Bytes("pixels")).raw(); };
    // Edits the raw fields before serialising, so each case differs from a valid file in one
    // respect.
    auto with = [valid](std::function<void(kit::WadRaw&)> edit) {
        kit::WadRaw r = valid();
        edit(r);
        return r.serialise();
    };
    std::vector<uint8_t> truncated = valid().serialise();
    // One byte less cuts into the last directory entry: 87 bytes instead of 88.
    truncated.resize(truncated.size() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The valid file has 12 header bytes, lumps of 4 and 6 bytes padded up to offset 24, and two
    // 32-byte directory entries: 24 + 64 = 88. A count of 3 would need 24 + 96 = 120 bytes, and 80
    // bytes at 12 would end at 92. The short file has the right id but fewer than 12 bytes, and
    // gets the same message as a wrong id.
    const Case cases[] = {
        {"short file", Bytes("WAD2\x01"), "Wad file gfx.wad doesn't have WAD2 id\n"},
        {"wrong ident", with([](kit::WadRaw& r) { r.ident = {'W', 'A', 'D', '3'}; }),
         "Wad file gfx.wad doesn't have WAD2 id\n"},
        {"negative count", with([](kit::WadRaw& r) { r.numlumps = -1; }),
         "Wad file gfx.wad has a bad directory (-1 lumps at 24, file of 88 bytes)"},
        {"directory past the end", with([](kit::WadRaw& r) { r.numlumps = 3; }),
         "Wad file gfx.wad has a bad directory (3 lumps at 24, file of 88 bytes)"},
        {"directory cut short", truncated,
         "Wad file gfx.wad has a bad directory (2 lumps at 24, file of 87 bytes)"},
        {"directory offset past the end", with([](kit::WadRaw& r) { r.infotableofs = 1 << 20; }),
         "Wad file gfx.wad has a bad directory (2 lumps at 1048576, file of 88 bytes)"},
        {"lump past the end", with([](kit::WadRaw& r) { r.dir[1].filepos = 100; }),
         "Wad file gfx.wad: lump 1 (6 bytes at 100) lies outside the file (88 bytes)"},
        {"lump runs past the end", with([](kit::WadRaw& r) { r.dir[0].disksize = 80; }),
         "Wad file gfx.wad: lump 0 (80 bytes at 12) lies outside the file (88 bytes)"},
        {"negative lump offset", with([](kit::WadRaw& r) { r.dir[0].filepos = -12; }),
         "Wad file gfx.wad: lump 0 (4 bytes at -12) lies outside the file (88 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.bytes);
        try {
            W_LoadWadFile("gfx.wad");
            ADD_FAILURE() << "loaded";
        } catch (const SysError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A rejected file must leave the globals as SetUp set them.
        EXPECT_EQ(wad_base, nullptr);
        EXPECT_EQ(wad_numlumps, 0);
    }

    try {
        W_LoadWadFile("none.wad");
        ADD_FAILURE();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "W_LoadWadFile: couldn't load none.wad");
    }
}

}  // namespace
