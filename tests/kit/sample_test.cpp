// The sample game data, written into a scratch base directory and read back
// through the engine's own loaders: the file system, the lump file, the
// palette and colour tables, the game program and the maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/wad.h"
#include "core/zone.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "kit/pak.h"
#include "kit/sample.h"
#include "models/model.h"
#include "progs/pr_edict.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "render/render.h"
#include "sound/snd_local.h"
#include "support/support.h"

namespace {

struct Sample : ::testing::Test {
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    // 48 << 20 is 50331648 bytes, 48 MiB. Being a member, the block outlasts the test body, so
    // what the engine allocates in it stays addressable there, and the next test starts on a
    // zeroed block of its own.
    std::vector<uint8_t> block = std::vector<uint8_t>(48 << 20);

    void SetUp() override
    {
        // The builder runs once; later tests get a copy of its archive.
        static std::string pak;
        // An archive that reads back empty fails this test and leaves the static string empty, so
        // the next test tries the build again.
        if (pak.empty()) {
            kit::write_sample(dir.path());
            pak = support::ReadFile(dir.file("rira1/pak0.pak"));
            ASSERT_FALSE(pak.empty());
        } else {
            std::filesystem::create_directories(dir.file("rira1"));
            kit::write_file(dir.file("rira1/pak0.pak"), std::vector<uint8_t>(pak.begin(), pak.end()));
        }
        // Both lists are global, so entries registered by an earlier test would still be linked
        // here; start with none before the memory is handed out again.
        cmd_functions = nullptr;
        cvar_vars = nullptr;
        Memory_Init(block.data(), static_cast<int>(block.size()));
        // Must be in place before FS_Init runs, and is held in a member so that it lasts until the
        // fixture goes, not just to the end of this function.
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
    }
    void TearDown() override
    {
        // The globals reset from here on may point into the memory block, or into the entity area
        // and builtin table of the derived fixture, which are freed with the test object.
        PR_ClearProgs();
        pr_builtins = nullptr;
        pr_numbuiltins = 0;
        pr_edict_area = nullptr;
        pr_edict_area_slots = 0;
        wad_base = nullptr;
        wad_numlumps = 0;
        wad_lumps = nullptr;
        Cmd_TokenizeString("");
        // Closing comes before the list heads are cleared, since the open handles are reachable
        // only through the list. A closed handle is set to null, so a pack met a second time on
        // the path is not closed twice.
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            if (s->pack && s->pack->handle) {
                std::fclose(s->pack->handle);
                s->pack->handle = nullptr;
            }
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
    }

    // The model registry fresh, for the maps of the pak.
    static void ModelLoader()
    {
        R_InitTextures();
        // Wiping the slots together with their count makes a lookup load the map anew instead of
        // finding a slot whose data belonged to an earlier test's block.
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        Mod_Init();
        r_texture_external.integer = 0;
        r_pixbytes = 1;
    }
    // The one archive of the search path.
    pack_t* Pak() const
    {
        // A directory entry has no pack and is passed over; with several archives the first in
        // search order would be returned.
        for (searchpath_t* s = fs_searchpaths; s; s = s->next)
            if (s->pack)
                return s->pack;
        return nullptr;
    }
    // A file's bytes as the engine loads them ("" content when missing).
    std::vector<uint8_t> Load(const char* name)
    {
        // The loader reports the length through the global fs_filesize, so that must be read
        // before another file is loaded. The copy returned does not depend on the engine's memory.
        const uint8_t* data = FS_LoadHunkFile(name);
        EXPECT_NE(data, nullptr) << name;
        // Shows that the bytes came from the archive and not from a loose file. EXPECT is used
        // because gtest's ASSERT macros return without a value, which a function with a result
        // cannot do.
        EXPECT_EQ(file_from_pak, 1) << name;
        if (!data)
            return {};
        return std::vector<uint8_t>(data, data + fs_filesize);
    }
};

// Copying the bytes works at any address, so a header in the middle of a lump file needs no
// alignment. The value is taken in the host's byte order.
int32_t Int32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(Sample, OneArchiveInTheGameDirectoryAndTheSameBytesEveryTime)
{
    pack_t* pak = Pak();
    ASSERT_NE(pak, nullptr);
    EXPECT_NE(std::string(pak->filename).find("rira1/pak0.pak"), std::string::npos);

    // A second run of the builder in another directory must give identical bytes. The fixture
    // depends on this when it hands later tests a copy in place of a new build.
    support::TempUserDir again;
    kit::write_sample(again.path());
    EXPECT_EQ(support::ReadFile(again.file("rira1/pak0.pak")), support::ReadFile(dir.file("rira1/pak0.pak")));
}

// What start-up, the 2D drawing, the renderer and the menus load by name,
// with the sizes their loaders expect (0: any size).
TEST_F(Sample, FilesTheEngineLoadsAtStartAreInThePak)
{
    // The fixed sizes follow from the tables: 256 colours * 3 bytes = 768 for the palette, 64
    // light rows * 256 + 1 = 16385 for the colormap, and 256 * 256 = 65536 for a blend table.
    struct Case {
        const char* name;
        int size;
    } cases[] = {
        {"progs.dat", 0},         {"maps/start.bsp", 0},    {"maps/demo1.bsp", 0},
        {"gfx.wad", 0},           {"gfx/palette.lmp", 768}, {"gfx/colormap.lmp", 16385},
        {"gfx/tinttab.lmp", 65536}, {"gfx/tinttab2.lmp", 65536}, {"gfx/player.lmp", 10752},
        {"gfx/menu/conchars.lmp", 256 * 128}, {"gfx/menu/backtile.lmp", 0}, {"gfx/menu/conback.lmp", 0},
        {"gfx/menu/bigfont.lmp", 0}, {"gfx/menu/bigfont2.lmp", 0}, {"strings.txt", 0},
        {"default.cfg", 0},       {"vardo.rc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = Load(c.name);
        EXPECT_FALSE(data.empty());
        if (c.size) {
            EXPECT_EQ(static_cast<int>(data.size()), c.size);
        }
    }
    // The 2D start-up keeps these in the 256 KB secondary zone for good.
    size_t resident = Load("gfx.wad").size() + Load("gfx/menu/conchars.lmp").size() +
                      Load("gfx/menu/backtile.lmp").size();
    // Eighteen disc pictures, numbers 0 to 17, are added to the resident total, so enlarging one
    // of them counts eighteen-fold if they share a size.
    for (int n = 0; n <= 17; n++) {
        std::string name = "gfx/menu/skull" + std::to_string(n) + ".lmp";
        std::vector<uint8_t> disc = Load(name.c_str());
        EXPECT_FALSE(disc.empty());
        resident += disc.size();
    }
    // 128 KB is half of the zone, which leaves the other half for whatever else is allocated
    // there.
    EXPECT_LT(resident, 128u * 1024);
    // The script runs the defaults, the saved configuration and the command line.
    std::string rc(reinterpret_cast<const char*>(FS_LoadHunkFile("vardo.rc")));
    // The newline is part of the searched text, so a longer word that merely starts with the
    // command does not match.
    EXPECT_NE(rc.find("exec default.cfg\n"), std::string::npos);
    EXPECT_NE(rc.find("stuffcmds\n"), std::string::npos);
}

// Every ".lmp" but the raw tables is a picture whose header matches its size.
TEST_F(Sample, EveryPictureFileIsAWholePicture)
{
    // These files are bare tables with no width and height in front, so reading their first eight
    // bytes as a header would give nonsense.
    const std::set<std::string> raw = {"gfx/palette.lmp", "gfx/colormap.lmp", "gfx/tinttab.lmp",
                                       "gfx/tinttab2.lmp", "gfx/player.lmp", "gfx/menu/conchars.lmp"};
    pack_t* pak = Pak();
    ASSERT_NE(pak, nullptr);
    int pictures = 0;
    for (int i = 0; i < pak->numfiles; i++) {
        std::string name = pak->files[i].name;
        // The length test comes first because size() - 4 is unsigned and would wrap around for a
        // name shorter than the suffix.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".lmp") != 0 || raw.count(name))
            continue;
        SCOPED_TRACE(name);
        std::vector<uint8_t> data = Load(name.c_str());
        // An assertion and not an expectation, since the next line reads two 32-bit numbers from
        // these eight bytes.
        ASSERT_GE(data.size(), 8u);
        int w = Int32(data.data()), h = Int32(data.data() + 4);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        EXPECT_LE(w, 320);
        EXPECT_LE(h, 200);
        // One byte per pixel follows the header, so a 320x200 picture has to be 8 + 64000 = 64008
        // bytes, with neither missing nor spare bytes.
        EXPECT_EQ(data.size(), 8u + static_cast<size_t>(w) * h);
        pictures++;
    }
    // Guards the loop itself: if the name filter matched nothing, the checks above would pass
    // without having looked at a picture.
    EXPECT_GT(pictures, 200);
}

// The pictures whose layout the 2D code relies on: the console background's
// exact size, the loading bars inside the plaque, whole big-font cells.
TEST_F(Sample, PicturesHaveTheSizesTheScreenDrawsThemAt)
{
    // Equal minimum and maximum demand an exact size, as for the 320x200 console background. The
    // loading plaque has a lower bound of 42 + 106 = 148 by 103, so that the bars drawn over it
    // stay inside.
    struct Case {
        const char* name;
        int min_w, min_h, max_w, max_h;
    } cases[] = {
        {"gfx/menu/conback.lmp", 320, 200, 320, 200},
        {"gfx/menu/loading.lmp", 42 + 106, 103, 320, 200},
        {"gfx/menu/bigfont.lmp", 160, 80, 320, 200},
        {"gfx/menu/bigfont2.lmp", 160, 80, 320, 200},
        {"gfx/menu/backtile.lmp", 1, 1, 320, 200},
        {"gfx/box_tl.lmp", 8, 8, 8, 8},
        {"gfx/box_mm2.lmp", 16, 8, 16, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = Load(c.name);
        ASSERT_GE(data.size(), 8u);
        const int w = Int32(data.data()), h = Int32(data.data() + 4);
        EXPECT_GE(w, c.min_w);
        EXPECT_GE(h, c.min_h);
        EXPECT_LE(w, c.max_w);
        EXPECT_LE(h, c.max_h);
    }
}

// Every sound reads as a mono PCM file; the ambient ones loop. The song of
// the start map is a MIDI file.
TEST_F(Sample, SoundsAreMonoWavFilesAndTheSongIsMidi)
{
    pack_t* pak = Pak();
    ASSERT_NE(pak, nullptr);
    int sounds = 0;
    for (int i = 0; i < pak->numfiles; i++) {
        std::string name = pak->files[i].name;
        // rfind with start position 0 can match only at the front, which makes it a prefix test.
        if (name.rfind("sound/", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        std::vector<uint8_t> data = Load(name.c_str());
        // Created anew for each file and before the parser runs, so a complaint printed by
        // GetWavinfo is charged to the sound named in the trace.
        support::PrintCapture out;
        const wavinfo_t info = GetWavinfo(name.c_str(), data.data(), static_cast<int>(data.size()));
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(info.channels, 1);
        EXPECT_GT(info.samples, 0);
        // The equality works both ways: an ambient sound must loop from sample 0, and a sound
        // outside that directory must report some other value.
        EXPECT_EQ(info.loopstart == 0, name.rfind("sound/ambience/", 0) == 0);
        sounds++;
    }
    EXPECT_GE(sounds, 18);
    const std::vector<uint8_t> song = Load((std::string("midi/") + kit::kSampleSong + ".mid").c_str());
    ASSERT_GE(song.size(), 4u);
    EXPECT_EQ(std::string(song.begin(), song.begin() + 4), "MThd");
}

TEST_F(Sample, WadHoldsTheLumpsTheScreenAndStatusBarLookUp)
{
    W_LoadWadFile("gfx.wad");
    // The file is opened a second time just to learn its length, which bounds the lump checks
    // below; nothing is read through the handle.
    FILE* f = nullptr;
    int wad_size = FS_OpenFile("gfx.wad", &f);
    ASSERT_GT(wad_size, 0);
    std::fclose(f);

    const uint8_t* tiny = static_cast<const uint8_t*>(W_GetLumpName("tinyfont"));
    // Glyph 63 (the last character, '_') ends 4 rows of 128 below its start.
    EXPECT_LE(tiny - wad_base + 3 * 1024 + 15 * 8 + 4 * 128 + 8, wad_size);

    std::vector<std::string> pics = {"ram", "net", "turtle", "num_minus", "num_colon", "num_slash"};
    for (int i = 0; i <= 9; i++)
        pics.push_back("num_" + std::to_string(i));
    for (const std::string& name : pics) {
        SCOPED_TRACE(name);
        const uint8_t* p = static_cast<const uint8_t*>(W_GetLumpName(name.c_str()));
        int w = Int32(p), h = Int32(p + 4);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        // The offset of the lump, its 8-byte header and w * h pixels together give the end of the
        // picture, which may touch the end of the file but not pass it.
        EXPECT_LE(p - wad_base + 8 + w * h, wad_size);
    }
    // Numerals are drawn 13 pixels apart, transparent where there is no ink.
    const uint8_t* zero = static_cast<const uint8_t*>(W_GetLumpName("NUM_0"));
    // The lump was looked up as NUM_0 here and as num_0 in the loop above, so both spellings have
    // to find it.
    EXPECT_LE(Int32(zero), 13);
    // Byte 8 is the first pixel after the header, the top left corner, which the round digit
    // leaves free of ink.
    EXPECT_EQ(zero[8], kit::kSampleTransparent);
}

// Looks at an 8-pixel-wide cell inside a larger sheet: start is the offset of its top left pixel
// and row_bytes the width of the whole sheet. Value 0 counts as blank. The checked at() throws if
// a cell reaches past the sheet.
bool GlyphHasInk(const std::vector<uint8_t>& px, size_t start, int row_bytes, int rows)
{
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 8; x++)
            if (px.at(start + static_cast<size_t>(y) * row_bytes + x))
                return true;
    return false;
}

TEST_F(Sample, FontsHaveEveryPrintableCharacter)
{
    std::vector<uint8_t> con = Load("gfx/menu/conchars.lmp");
    ASSERT_EQ(con.size(), 256u * 128);
    for (int c = 33; c <= 126; c++) {
        SCOPED_TRACE(c);
        // The sheet is 256 pixels wide with 32 glyphs to a row, and a row of glyphs takes 8 * 256
        // = 2048 bytes. For 'A', 65: row 2, column 1, offset 4096 + 8 = 4104.
        size_t plain = static_cast<size_t>(c / 32) * 2048 + (c % 32) * 8;
        // The menu's copy of a character is 256 glyphs on, eight glyph rows lower. For 'A', 321:
        // row 10, column 1, offset 20480 + 8 = 20488.
        size_t menu = static_cast<size_t>((c + 256) / 32) * 2048 + ((c + 256) % 32) * 8;
        EXPECT_TRUE(GlyphHasInk(con, plain, 256, 8));
        EXPECT_TRUE(GlyphHasInk(con, menu, 256, 8));
    }
    // The menu colour differs from the plain one.
    size_t a = ('A' / 32) * 2048 + ('A' % 32) * 8, menu_a = ((256 + 'A') / 32) * 2048 + ('A' % 32) * 8;
    // Sets of colours are compared, not pixels, so two glyphs that differ in shape but share their
    // inks would not satisfy the check.
    std::set<uint8_t> plain_inks, menu_inks;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            plain_inks.insert(con[a + y * 256 + x]);
            menu_inks.insert(con[menu_a + y * 256 + x]);
        }
    EXPECT_NE(plain_inks, menu_inks);

    W_LoadWadFile("gfx.wad");
    const uint8_t* tiny = static_cast<const uint8_t*>(W_GetLumpName("tinyfont"));
    // The lump carries no header here: 4 rows of 16 glyphs, 8 lines each, make 128 * 32 = 4096
    // bytes.
    std::vector<uint8_t> tiny_px(tiny, tiny + 128 * 32);
    for (int g = 1; g < 64; g++) {  // characters 33..95; glyph 0 is the blank
        SCOPED_TRACE(g + 32);
        // Ink must show within the first five lines of the cell. For 'A', glyph 33: row 2, column
        // 1, offset 2048 + 8 = 2056.
        EXPECT_TRUE(GlyphHasInk(tiny_px, static_cast<size_t>(g / 16) * 1024 + (g % 16) * 8, 128, 5));
    }
}

TEST_F(Sample, ColourTablesFollowThePalette)
{
    std::vector<uint8_t> pal = Load("gfx/palette.lmp");
    std::vector<uint8_t> map = Load("gfx/colormap.lmp");
    std::vector<uint8_t> blend = Load("gfx/tinttab2.lmp");
    ASSERT_EQ(pal.size(), 768u);
    ASSERT_EQ(map.size(), 16385u);
    ASSERT_EQ(blend.size(), 65536u);
    // A weighted brightness in whole numbers, left undivided: the weights add up to 9, so a grey
    // of level v gives 9 * v and white gives 2295.
    auto luma = [&](int i) { return 3 * pal[i * 3] + 4 * pal[i * 3 + 1] + 2 * pal[i * 3 + 2]; };
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map[32 * 256 + i], i);  // the middle row keeps every colour
        // Full-bright colours keep their index at both ends of the light range, so shading does
        // not change them there.
        if (i >= kit::kSampleFullbright) {
            EXPECT_EQ(map[0 * 256 + i], i);
            EXPECT_EQ(map[63 * 256 + i], i);
        } else {
            // A shaded colour must not land among the full-bright indices, or it would glow in the
            // dark. Row 0 is the brightest and row 63 the darkest, hence the two opposite
            // comparisons below.
            EXPECT_LT(map[63 * 256 + i], kit::kSampleFullbright);
            EXPECT_GE(luma(map[0 * 256 + i]), luma(i));
            EXPECT_LE(luma(map[63 * 256 + i]), luma(i));
        }
        // Blending a colour with itself has to give that colour back; the transparent index is
        // exempt.
        if (i != kit::kSampleTransparent) {
            EXPECT_EQ(blend[i * 256 + i], i);
        }
        // Blending must not depend on the order of the two colours. A step of 17 samples 16
        // columns, 0 to 255 inclusive, for each row.
        for (int j = 0; j < 256; j += 17)
            EXPECT_EQ(blend[i * 256 + j], blend[j * 256 + i]);
    }
    // Light row 63 is dark everywhere that is not full-bright.
    for (int i = 0; i < kit::kSampleFullbright; i++)
        EXPECT_LE(luma(map[63 * 256 + i]), 9 * 40) << i;
}

// The spawn functions of the maps' entities and the client entry points.
TEST_F(Sample, ProgramLoadsWithEveryEntryPoint)
{
    PR_LoadProgs("start");
    ASSERT_NE(progs, nullptr);
    EXPECT_EQ(progs->crc, PROGHEADER_CRC);
    EXPECT_EQ(old_progdefs, 0);
    ASSERT_NE(pr_global_struct, nullptr);
    const GlobalVar entries[] = {GlobalVar::start_frame,      GlobalVar::player_prethink, GlobalVar::player_postthink,
                                 GlobalVar::client_kill,      GlobalVar::client_connect,  GlobalVar::client_spawn,
                                 GlobalVar::client_reenter,   GlobalVar::client_disconnect, GlobalVar::class_change};
    for (GlobalVar g : entries) {
        SCOPED_TRACE(pr_global_layout[static_cast<size_t>(g)].name);
        // The global holds a function number. Zero means that no function was assigned, and the
        // range is asserted before the number is used as an index.
        int f = PR_GlobalInt(g);
        ASSERT_GT(f, 0);
        ASSERT_LT(f, progs->functions_count);
        EXPECT_GE(pr_functions[f].first_statement, 0);  // program code, not a builtin
    }

    ModelLoader();
    std::string strings(reinterpret_cast<const char*>(FS_LoadHunkFile("strings.txt")));
    // Counts line ends, so a last line without a newline would not be counted as a title.
    int titles = static_cast<int>(std::count(strings.begin(), strings.end(), '\n'));
    // Must be a named object, because the regex iterator below keeps a pointer to it while it
    // walks the text.
    const std::regex classname("\"classname\"\\s+\"([^\"]+)\"");
    for (const char* map :
         {"maps/start.bsp", "maps/demo1.bsp", "maps/room.bsp", "maps/unit1.bsp", "maps/unit2.bsp", "maps/unit3.bsp"}) {
        SCOPED_TRACE(map);
        model_t* m = Mod_ForName(map, 1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, mod_brush);
        ASSERT_NE(m->entities, nullptr);
        // A copy in a std::string that lives through the loop body, as the iterators and the match
        // result refer to its characters.
        std::string text = m->entities;
        int starts = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), classname), end; it != end; ++it) {
            std::string name = (*it)[1];
            EXPECT_NE(PR_FunctionByName(name.c_str()), nullptr) << "no spawn function for " << name;
            starts += name == "info_player_start";
        }
        EXPECT_EQ(starts, 1);
        // The world's title is a line of "strings.txt".
        std::smatch title;
        // Takes the first "message" in the text whose value is digits only. Line numbers count
        // from 1, so with ten titles the values 1 to 10 pass.
        ASSERT_TRUE(std::regex_search(text, title, std::regex("\"message\"\\s+\"([0-9]+)\"")));
        int line = std::stoi(title[1]);
        EXPECT_GE(line, 1);
        EXPECT_LE(line, titles);
    }
}

// The lava pools and sky windows of the levels: a point inside each lies in
// a leaf of lava or sky, and the open leaf beside it (above the lava, under
// the sky) is bounded by a lava or sky surface.
TEST_F(Sample, LavaAndSkyLieWhereTheLevelsPutThem)
{
    ModelLoader();
    // The two heights share one x and y: for the first lava pool z -10 lies in the lava and -2
    // just above it, while for the first sky 330 lies in it and 310 below.
    struct Case {
        const char* map;
        float x, y, z, open_z;
        int contents;
    } cases[] = {
        {"maps/start.bsp", 448, -416, -10, -2, CONTENTS_LAVA}, {"maps/start.bsp", 0, 112, 330, 310, CONTENTS_SKY},
        {"maps/unit1.bsp", 0, -176, -10, -2, CONTENTS_LAVA},   {"maps/unit1.bsp", 0, -176, 210, 180, CONTENTS_SKY},
        {"maps/unit3.bsp", -128, -128, 210, 180, CONTENTS_SKY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " " + std::to_string(c.contents));
        model_t* m = Mod_ForName(c.map, 1);
        ASSERT_NE(m, nullptr);
        const float in[3] = {c.x, c.y, c.z}, open[3] = {c.x, c.y, c.open_z};
        EXPECT_EQ(Mod_PointInLeaf(in, m)->contents, c.contents);
        const leaf_t* leaf = Mod_PointInLeaf(open, m);
        EXPECT_EQ(leaf->contents, CONTENTS_EMPTY);
        const int flag = c.contents == CONTENTS_SKY ? SURF_DRAWSKY : SURF_DRAWTURB;
        const char* name = c.contents == CONTENTS_SKY ? "sky1" : "*lava1";
        int bounding = 0;
        for (int i = 0; i < leaf->nummarksurfaces; i++) {
            const surface_t* surf = leaf->firstmarksurface[i];
            // The flag tells how a surface is drawn and the name which texture it has. Both are
            // needed, as other liquids can share the turbulent flag with lava.
            bounding += (surf->flags & flag) && !std::strcmp(surf->texinfo->texture->name, name);
        }
        EXPECT_GT(bounding, 0);
    }
}

// ---- the player's spawn, run by the interpreter over stand-in builtins ----------

edict_t* EdictAt(int offset) { return reinterpret_cast<edict_t*>(pr_edict_area + offset); }
// Views the fields as 32-bit words, so a field number passed by the program can be used directly
// as an index.
int32_t* FieldWords(edict_t* e) { return reinterpret_cast<int32_t*>(&e->v); }
// Arguments start at global word 4 and take three words each, enough for a vector: argument 0 is
// at 4, argument 1 at 7, argument 2 at 10.
eval_t& Parm(int k) { return pr_globals[4 + 3 * k]; }

// Searches the slots after the given entity for a string field equal to the text. Entities are
// byte offsets, so starting from 0, the world, the search begins at slot 1, and a hit in slot 2
// returns 2 * pr_edict_size. When nothing matches it returns 0, which the program reads as the
// world.
void FakeFind()
{
    int word = Parm(1).i;
    const char* s = PR_GetString(Parm(2).i);
    for (int n = Parm(0).i / pr_edict_size + 1; n < pr_edict_area_slots; n++) {
        int32_t v = FieldWords(EdictAt(n * pr_edict_size))[word];
        // String number 0 is an unset field and is skipped without being looked up.
        if (v && std::strcmp(PR_GetString(v), s) == 0) {
            PR_GlobalInt(GlobalVar::return_value) = n * pr_edict_size;
            return;
        }
    }
    PR_GlobalInt(GlobalVar::return_value) = 0;
}

// Stores the three floats, 12 bytes, and does nothing else: the entity is not linked into a world,
// as none is loaded.
void FakeSetOrigin() { std::memcpy(EdictAt(Parm(0).i)->v.origin, &Parm(1).f, 12); }

// Keeps just the name's string number; no model is loaded, and the test reads the name back from
// it.
void FakeSetModel() { EdictAt(Parm(0).i)->v.model = Parm(1).i; }

void FakeSetSize()
{
    std::memcpy(EdictAt(Parm(0).i)->v.mins, &Parm(1).f, 12);
    std::memcpy(EdictAt(Parm(0).i)->v.maxs, &Parm(2).f, 12);
}

// The loaded program over an edict area of 4 slots, with the builtins that
// its player functions call.
struct SamplePlayer : Sample {
    // 64-bit elements align the area to eight bytes for the entities laid over it.
    std::vector<uint64_t> area;
    builtin_t table[PR_MAX_BUILTINS] = {};
    edict_t* player = nullptr;

    void SetUp() override
    {
        Sample::SetUp();
        PR_LoadProgs("start");
        // pr_edict_size depends on the loaded program, so the area is sized after loading. The + 1
        // makes up for the division rounding down: 1004 bytes would give 125 + 1 words, 1008
        // bytes.
        area.assign(static_cast<size_t>(4) * pr_edict_size / 8 + 1, 0);
        pr_edict_area = reinterpret_cast<uint8_t*>(area.data());
        pr_edict_area_slots = 4;
        // The indices are the numbers by which the program calls its builtins. Other entries stay
        // null, so code run here must get by with these four.
        table[2] = FakeSetOrigin;
        table[3] = FakeSetModel;
        table[4] = FakeSetSize;
        table[18] = FakeFind;
        pr_builtins = table;
        pr_numbuiltins = PR_MAX_BUILTINS;
        // Slot 0 is the world, so the player takes slot 1, and slots 2 and 3 are left for a test
        // to fill. The program's own reference to it is the byte offset set below.
        player = EdictAt(pr_edict_size);
        PR_GlobalInt(GlobalVar::this_ent) = pr_edict_size;
    }
};

TEST_F(SamplePlayer, SpawnsStandingOnTheSpawnSpot)
{
    edict_t* spot = EdictAt(2 * pr_edict_size);
    spot->v.classname = PR_SetEngineString("info_player_start");
    spot->v.origin[0] = 0;
    spot->v.origin[1] = -256;
    spot->v.origin[2] = 24;
    spot->v.angles[1] = 90;
    PR_GlobalFloat(GlobalVar::game_playerclass) = 0;
    PR_ExecuteProgram(PR_GlobalInt(GlobalVar::client_spawn));

    EXPECT_STREQ(PR_GetString(player->v.classname), "player");
    EXPECT_EQ(player->v.origin[1], -256);
    EXPECT_EQ(player->v.origin[2], 25);  // one unit above the floor under the spot
    EXPECT_EQ(player->v.angles[1], 90);
    EXPECT_EQ(player->v.mins[2], -24);
    // The box runs from -24 to 32, 56 units tall. With the origin at 25 its bottom is at height 1.
    EXPECT_EQ(player->v.maxs[2], 32);
    EXPECT_EQ(player->v.movetype, 3);  // walking
    EXPECT_EQ(player->v.health, 100);
    // The class global was set to 0 before the run, so the 1 is supplied by the program's spawn
    // code.
    EXPECT_EQ(player->v.player_class, 1);
    EXPECT_EQ(player->v.force_angle, 1);
    // a body for the others and for the client's view to follow
    EXPECT_STREQ(PR_GetString(player->v.model), kit::kSampleModels[0]);
}

TEST_F(SamplePlayer, JumpLiftsOnlyAPlayerOnTheGround)
{
    constexpr float kOnGround = 0x200, kPlayer = 8;
    struct Case {
        float jump, flags;
        // The jump adds to the velocity already there, -10 + 270 = 260, and takes away the ground
        // flag: 520 becomes 8. Without ground or without the button, both values stay as they
        // were.
        float velocity_z, flags_after;
    } cases[] = {
        {1, kPlayer + kOnGround, 270 - 10, kPlayer},
        {1, kPlayer, -10, kPlayer},                 // in the air
        {0, kPlayer + kOnGround, -10, kPlayer + kOnGround},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The inputs are set again for each case, since the previous run may have changed the
        // player's flags and velocity.
        player->v.button_jump = c.jump;
        player->v.flags = c.flags;
        player->v.velocity[2] = -10;
        PR_ExecuteProgram(PR_GlobalInt(GlobalVar::player_prethink));
        EXPECT_EQ(player->v.velocity[2], c.velocity_z);
        EXPECT_EQ(player->v.flags, c.flags_after);
    }
}

} // namespace
