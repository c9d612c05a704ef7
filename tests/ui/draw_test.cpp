// 2D drawing over a frame buffer in memory: fonts, pictures, fills, the
// tile, the faded screen, the console background, the picture cache and the
// checks of the files they read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/view.h"
#include "core/errors.h"
#include "core/zone.h"
#include "platform/vid_sdl.h"
#include "ui/screen.h"
#include "ui/ui_fixture.h"

namespace {

using uitest::DrawTest;
using uitest::kMenuMark;
using uitest::MemoryScreen;

// The fixture glyph n drawn at (x, y), over a screen of `under`.
void ExpectGlyph(const MemoryScreen& s, int x, int y, int n, uint8_t under)
{
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            uint8_t want = static_cast<uint8_t>(n & 255);
            if (c == 7 || (n & 255) == 0)
                want = under;
            if (r == 7 && n >= 256 && c != 7)
                want = kMenuMark;
            ASSERT_EQ(s.At(x + c, y + r), want) << "glyph " << n << " at " << c << "," << r;
        }
}

TEST_F(DrawTest, ConsoleCharactersAndTheirEdges)
{
    Start();
    MemoryScreen s(320, 240, 9);
    Draw_Character(0, 240 - 8, 'A');
    ExpectGlyph(s, 0, 232, 'A', 9);
    Draw_Character(16, 0, 0x141);  // 'A' in the menu colour
    ExpectGlyph(s, 16, 0, 0x141, 9);
    Draw_Character(32, 0, 0x241);  // only 9 bits count
    ExpectGlyph(s, 32, 0, 0x41, 9);

    const std::vector<uint8_t> before = s.Frame();
    for (auto [x, y] : {std::pair{0, -1}, {320 - 7, 0}, {-1, 0}, {0, 240 - 7}})
        Draw_Character(x, y, 'B');
    EXPECT_EQ(s.Frame(), before);  // partly off the screen: nothing

    Draw_String(100, 100, "Hi");
    ExpectGlyph(s, 100, 100, 'H', 9);
    ExpectGlyph(s, 108, 100, 'i', 9);
    Draw_RedString(100, 120, "x");
    ExpectGlyph(s, 100, 120, 'x' + 256, 9);
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(DrawTest, FontBlendModes)
{
    Start();
    MemoryScreen s(64, 64, 0x35);
    struct Case {
        int level;
        int want;  // -1: unchanged
    } cases[] = {
        {0, 'C'},
        {1, 0x35 ^ ('C' >> 4)},  // table[dest * 256 + glyph]
        {2, 'C' ^ (0x35 >> 4)},  // table[glyph * 256 + dest]
        {3, -1},
    };
    for (const Case& c : cases) {
        s.Fill(0x35);
        trans_level = c.level;
        Draw_Character(8, 8, 'C');
        Draw_SmallString(8, 24, "C");
        EXPECT_EQ(s.At(8, 8), c.want < 0 ? 0x35 : c.want) << c.level;
        EXPECT_EQ(s.At(15, 8), 0x35);  // the transparent column
        const int small = 'C' - 32 + 1;
        const int want_small = c.level == 0 ? small
                               : c.level == 1 ? 0x35 ^ (small >> 4)
                               : c.level == 2 ? small ^ (0x35 >> 4)
                                              : 0x35;
        EXPECT_EQ(s.At(8, 24), want_small) << c.level;
    }
}

TEST_F(DrawTest, SmallFontGlyphsAndClipping)
{
    Start();
    MemoryScreen s(64, 20, 9);
    Draw_SmallString(2, 1, "ab{");
    for (int i = 0; i < 3; i++) {
        const int glyph = i == 0 ? 'A' - 32 : i == 1 ? 'B' - 32 : 0;
        const int x = 2 + 6 * i;
        EXPECT_EQ(s.At(x, 1), glyph + 1) << i;
        EXPECT_EQ(s.At(x + 5, 5), glyph + 1) << i;
    }
    EXPECT_EQ(s.At(2, 6), 9);  // only five rows are drawn
    // Glyphs 6 apart, 6 columns each: the next one covers columns 6 and 7.
    EXPECT_EQ(s.At(8, 1), 'B' - 32 + 1);

    Draw_SmallString(0, 17, "A");  // rows past the bottom are cut
    EXPECT_EQ(s.At(0, 19), 'A' - 32 + 1);
    const std::vector<uint8_t> before = s.Frame();
    Draw_SmallString(0, -1, "A");
    Draw_SmallString(0, 20, "A");
    EXPECT_EQ(s.Frame(), before);
    Draw_SmallString(-3, 8, "A");  // off the left edge: the visible columns only
    EXPECT_EQ(s.At(0, 8), 'A' - 32 + 1);
    Draw_SmallString(62, 8, "A");
    EXPECT_EQ(s.At(63, 8), 'A' - 32 + 1);
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(DrawTest, PicturesClipToTheScreen)
{
    Start();
    // Pixel (x, y) of the picture is 10 * y + x, with 255 on the diagonal.
    const std::vector<uint8_t> file = kit::pic_file(10, 6, [](int x, int y) {
        return static_cast<uint8_t>(x == y ? 255 : 10 * y + x);
    });
    const pic_t* pic = reinterpret_cast<const pic_t*>(file.data());
    uint8_t translation[256];
    for (int i = 0; i < 256; i++)
        translation[i] = static_cast<uint8_t>(255 - i);

    struct Place {
        int x, y;
    } places[] = {{0, 0}, {-4, -3}, {35, 27}, {-20, 5}, {5, 40}, {-100000, 7}};
    for (const Place& p : places) {
        for (int mode = 0; mode < 3; mode++) {
            MemoryScreen s(40, 30, 7);
            if (mode == 0)
                Draw_Pic(p.x, p.y, pic);
            else if (mode == 1)
                Draw_TransPic(p.x, p.y, pic);
            else
                Draw_TransPicTranslate(p.x, p.y, pic, translation);
            ASSERT_TRUE(s.GuardsIntact()) << p.x << "," << p.y << " mode " << mode;
            for (int y = 0; y < 30; y++)
                for (int x = 0; x < 40; x++) {
                    const int px = x - p.x, py = y - p.y;
                    int want = 7;
                    if (px >= 0 && px < 10 && py >= 0 && py < 6) {
                        const int v = px == py ? 255 : 10 * py + px;
                        want = mode == 0 ? v : v == 255 ? 7 : mode == 1 ? v : 255 - v;
                    }
                    ASSERT_EQ(s.At(x, y), want) << x << "," << y << " placed " << p.x << "," << p.y;
                }
        }
    }

    MemoryScreen s(40, 30, 7);
    Draw_SubPic(1, 1, pic, 8, 4, 5, 5);  // cut to the 2 x 2 the picture has
    EXPECT_EQ(s.At(1, 1), 48);
    EXPECT_EQ(s.At(2, 2), 59);
    EXPECT_EQ(s.At(3, 1), 7);
    EXPECT_EQ(s.At(1, 3), 7);
    Draw_SubPicCropped(20, -1, 2, pic);  // its first two rows, the first above the top
    EXPECT_EQ(s.At(20, 0), 10);
    EXPECT_EQ(s.At(20, 1), 7);
    EXPECT_TRUE(s.GuardsIntact());
}

// The rectangle drawers: 8-bit pixels as they stand, 16-bit ones through
// d_8to16table; 255 skipped when transparent; cut to the screen, and to the
// pixels a 16-bit row of the buffer holds.
TEST_F(DrawTest, RectanglesInto8And16BitBuffers)
{
    // Source pixel (x, y) is 10 * y + x, rows 5 bytes apart, 255 at (1, 1).
    std::vector<uint8_t> src(5 * 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            src[static_cast<size_t>(y * 5 + x)] = static_cast<uint8_t>(x == 1 && y == 1 ? 255 : 10 * y + x);
    std::vector<uint16_t> keep(d_8to16table, d_8to16table + 256);
    for (int i = 0; i < 256; i++)
        d_8to16table[i] = static_cast<uint16_t>(0x1000 + 3 * i);

    for (int transparent = 0; transparent < 2; transparent++) {
        MemoryScreen s(12, 6, 7);
        vrect_t r{2, 1, 4, 3, nullptr};
        R_DrawRect8(&r, 5, src.data(), transparent);
        EXPECT_EQ(s.At(2, 1), 0);
        EXPECT_EQ(s.At(5, 3), 23);
        EXPECT_EQ(s.At(3, 2), transparent ? 7 : 255);
        EXPECT_EQ(s.At(6, 1), 7);
        EXPECT_TRUE(s.GuardsIntact());
    }

    // A 16-bit screen of 6 x 4 whose rows hold `rowpixels` pixels, with a
    // guard row above and below; a row shorter than the width cuts it.
    constexpr int kW = 6, kH = 4;
    constexpr uint16_t kFill = 0x7777, kGuard = 0xCDCD;
    struct Case {
        int x, y, rowpixels, transparent;
    } cases[] = {{1, 1, 9, 0}, {1, 1, 9, 1}, {4, 2, 9, 0}, {-2, -1, 9, 0}, {1, 0, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " row " + std::to_string(c.rowpixels));
        const int visible = std::min(kW, c.rowpixels);
        std::vector<uint16_t> mem(static_cast<size_t>(c.rowpixels) * (kH + 2), kGuard);
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < visible; x++)
                mem[static_cast<size_t>((y + 1) * c.rowpixels + x)] = kFill;
        vid = vid_t{};
        vid.buffer = reinterpret_cast<uint8_t*>(mem.data() + c.rowpixels);
        vid.rowbytes = static_cast<unsigned>(2 * c.rowpixels);
        vid.width = kW;
        vid.height = kH;
        vrect_t r{c.x, c.y, 4, 3, nullptr};
        R_DrawRect16(&r, 5, src.data(), c.transparent);
        for (size_t i = 0; i < mem.size(); i++) {
            const int y = static_cast<int>(i) / c.rowpixels - 1, x = static_cast<int>(i) % c.rowpixels;
            uint16_t want = kGuard;
            if (y >= 0 && y < kH && x < visible) {
                want = kFill;
                const int px = x - c.x, py = y - c.y;
                if (px >= 0 && px < 4 && py >= 0 && py < 3) {
                    const uint8_t v = src[static_cast<size_t>(py * 5 + px)];
                    if (!(c.transparent && v == 255))
                        want = static_cast<uint16_t>(0x1000 + 3 * v);
                }
            }
            ASSERT_EQ(mem[i], want) << x << "," << y;
        }
    }
    vid = vid_t{};
    std::copy(keep.begin(), keep.end(), d_8to16table);
}

TEST_F(DrawTest, FillAndTileClear)
{
    Start();
    MemoryScreen s(20, 10, 7);
    Draw_Fill(-5, 8, 100, 100, 300);  // colour is a byte; clipped
    EXPECT_EQ(s.At(0, 9), 300 & 255);
    EXPECT_EQ(s.At(19, 8), 300 & 255);
    EXPECT_EQ(s.At(0, 7), 7);
    Draw_TileClear(5, 1, 30, 4);
    for (int y = 1; y < 5; y++)
        for (int x = 5; x < 20; x++)
            ASSERT_EQ(s.At(x, y), 100 + 10 * (y % 3) + x % 4) << x << "," << y;  // anchored at the corner
    EXPECT_EQ(s.At(4, 1), 7);
    EXPECT_TRUE(s.GuardsIntact());
}

TEST_F(DrawTest, FadeBlendsWithSixRowsAndKeepsTheLock)
{
    Start();
    for (int width : {320, 2000}) {  // a very wide screen needs a longer row table
        MemoryScreen s(width, 130, 0x42);
        lockcount = 1;
        srand(1);
        Draw_FadeScreen();
        EXPECT_EQ(lockcount, 1);
        for (int y = 0; y < 130; y++)
            for (int x = 0; x < width; x++) {
                const int v = s.At(x, y);
                // table[row * 256 + 0x42] = row ^ 4 for rows 164..169
                ASSERT_TRUE(v >= (164 ^ 4) && v <= (169 ^ 4) && ((v ^ 4) >= 164 && (v ^ 4) <= 169)) << v;
            }
        EXPECT_TRUE(s.GuardsIntact());
        lockcount = 0;
    }
}

TEST_F(DrawTest, ConsoleBackgroundBottomAlignedWithVersion)
{
    Write("gfx/menu/conback.lmp", kit::pic_file(320, 200, [](int x, int y) {
        return static_cast<uint8_t>(x < 300 ? y : 200 + x % 2);
    }));
    Start();
    {
        MemoryScreen s(320, 240, 7);
        Draw_ConsoleBackground(100);
        for (int y = 0; y < 100; y++)
            ASSERT_EQ(s.At(0, y), (y + 140) * 200 / 240) << y;  // source rows 116..199
        EXPECT_EQ(s.At(0, 0), 116);
        EXPECT_EQ(s.At(0, 99), 199);
        EXPECT_EQ(s.At(0, 100), 7);
        // "Vardo2 1.19 (Linux)" in menu-colour glyphs from x = 320 - 8 * 19 - 11, row 100 - 14.
        EXPECT_EQ(s.At(157, 86), 'V');
        EXPECT_EQ(s.At(157, 93), kMenuMark);
        EXPECT_EQ(s.At(157 + 8 * 18, 86), ')');
        EXPECT_TRUE(s.GuardsIntact());
    }
    {
        MemoryScreen s(640, 480, 7);
        Draw_ConsoleBackground(480);
        EXPECT_EQ(s.At(0, 0), 0);
        EXPECT_EQ(s.At(0, 479), 199);
        EXPECT_EQ(s.At(598, 10), 4);    // source column 299 of row 10 * 200 / 480
        EXPECT_EQ(s.At(600, 10), 200);  // source column 300
        EXPECT_EQ(s.At(602, 10), 201);  // source column 301
        Draw_ConsoleBackground(10);  // less than the version text needs: no text
        EXPECT_EQ(s.At(640 - 8 * 19 - 11, 0), 470 * 200 / 480);
        EXPECT_TRUE(s.GuardsIntact());
    }
    {
        MemoryScreen s(322, 200, 7);  // a width that is no multiple of 4
        Draw_ConsoleBackground(200);
        EXPECT_TRUE(s.GuardsIntact());
    }
}

TEST_F(DrawTest, PictureCache)
{
    Start();
    Write("gfx/a.lmp", kit::solid_pic(2, 2, 1));
    pic_t* a = Draw_CachePic("gfx/a.lmp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data()[0], 1);
    Write("gfx/a.lmp", kit::solid_pic(2, 2, 2));
    EXPECT_EQ(Draw_CachePic("gfx/a.lmp"), a);  // loaded once
    EXPECT_EQ(a->data()[0], 1);

    EXPECT_EQ(Draw_CachePicIfPresent("gfx/nothere.lmp"), nullptr);
    try {
        Draw_CachePic("gfx/missing.lmp");
        ADD_FAILURE();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Draw_CachePic: failed to load gfx/missing.lmp");
    }
    // A header that promises more pixels than the file holds.
    std::vector<uint8_t> bad = kit::solid_pic(4, 4, 3);
    bad.resize(bad.size() - 1);
    Write("gfx/bad.lmp", bad);
    try {
        Draw_CachePic("gfx/bad.lmp");
        ADD_FAILURE();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Draw_CachePic: gfx/bad.lmp is not a valid picture");
    }
    Write("gfx/neg.lmp", kit::pic_file(-1, 4, std::vector<uint8_t>{}));
    EXPECT_THROW(Draw_CachePic("gfx/neg.lmp"), SysError);
}

TEST_F(DrawTest, PictureCacheHolds512Names)
{
    Start();
    for (int i = 0; i < MAX_CACHED_PICS; i++)
        ASSERT_EQ(Draw_CachePicIfPresent(("gfx/n" + std::to_string(i) + ".lmp").c_str()), nullptr);
    Draw_CachePicIfPresent("gfx/n0.lmp");  // known: no new entry
    try {
        Draw_CachePicIfPresent("gfx/n512.lmp");
        ADD_FAILURE();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "menu_numcachepics == MAX_CACHED_PICS");
    }
}

TEST_F(DrawTest, ResizedPictureNearestNeighbour)
{
    Start();
    Write("gfx/jungle.lmp", kit::pic_file(320, 200, [](int x, int y) { return static_cast<uint8_t>((x + 3 * y) & 255); }));
    pic_t* p = Draw_CachePicResize("gfx/jungle.lmp", 640, 480);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 640);
    EXPECT_EQ(p->height, 480);
    EXPECT_EQ(intermissionScreen != nullptr && intermissionScreen->data == p, true);
    for (int j : {0, 1, 2, 3, 4, 5, 479})
        for (int k : {0, 1, 2, 3, 639}) {
            const int sx = k * 320 / 640, sy = j * 200 / 480;
            ASSERT_EQ(p->data()[j * 640 + k], (sx + 3 * sy) & 255) << k << "," << j;
        }
    EXPECT_EQ(Draw_CachePicResize("gfx/jungle.lmp", 320, 240), p);  // the first size stays
    EXPECT_EQ(Draw_CachePicResize("gfx/none.lmp", 320, 240), nullptr);
}

TEST_F(DrawTest, StartupChecksFontsAndTile)
{
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"gfx/menu/conchars.lmp", std::vector<uint8_t>(32767), "Draw_Init: gfx/menu/conchars.lmp is 32767 bytes, not 32768"},
        {"gfx/menu/backtile.lmp", kit::pic_file(0, 5, std::vector<uint8_t>{}),
         "Draw_Init: gfx/menu/backtile.lmp is not a valid picture"},
        {"gfx/menu/skull3.lmp", {1, 0, 0, 0, 1, 0, 0, 0}, "Draw_Init: gfx/menu/skull3.lmp is not a valid picture"},
    };
    auto expect_fatal = [this](const char* error) {
        try {
            Start();
            ADD_FAILURE() << error;
        } catch (const SysError& e) {
            EXPECT_STREQ(e.what(), error);
        }
    };
    const std::string conchars = support::ReadFile(dir_.file("rira1/gfx/menu/conchars.lmp"));
    const std::string backtile = support::ReadFile(dir_.file("rira1/gfx/menu/backtile.lmp"));
    auto restore = [&] {
        Write("gfx/menu/conchars.lmp", std::vector<uint8_t>(conchars.begin(), conchars.end()));
        Write("gfx/menu/backtile.lmp", std::vector<uint8_t>(backtile.begin(), backtile.end()));
        std::filesystem::remove(dir_.file("rira1/gfx/menu/skull3.lmp"));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        restore();
        Write(c.file, c.bytes);
        expect_fatal(c.error);
    }
    restore();
    Start();  // the fixture's files are good

    kit::WadWriter wad;
    wad.add("tinyfont", std::vector<uint8_t>(3711));
    WriteWad(wad);
    expect_fatal("Draw_Init: tinyfont is 3711 bytes, at least 3712 needed");

    std::filesystem::remove(dir_.file("rira1/gfx/menu/backtile.lmp"));
    kit::WadWriter good;
    good.add("tinyfont", uitest::Tinyfont());
    WriteWad(good);
    expect_fatal("Draw_Init: failed to load gfx/menu/backtile.lmp");
}

TEST_F(DrawTest, WadPicturesAndTheLoadingDisc)
{
    for (int n = 0; n < MAX_DISC_FRAMES; n++)
        Write("gfx/menu/skull" + std::to_string(n) + ".lmp", kit::solid_pic(2, 2, 1));
    Start();
    const pic_t* ram = Draw_PicFromWad("ram");
    EXPECT_EQ(ram->width, 2);
    EXPECT_EQ(ram->data()[3], 4);

    // Each read of a file outside a loading stage asks for the top of the
    // screen to be refreshed, while the disc frames are there.
    loading_stage = 0;
    scr_topupdate = 5;
    Write("gfx/x.lmp", kit::solid_pic(1, 1, 1));
    Draw_CachePic("gfx/x.lmp");
    EXPECT_EQ(scr_topupdate, 0);
    scr_topupdate = 5;
    loading_stage = 1;
    Draw_BeginDisc();
    EXPECT_EQ(scr_topupdate, 5);
    loading_stage = 0;
    for (auto& d : draw_disc)
        d = nullptr;
    Draw_BeginDisc();
    EXPECT_EQ(scr_topupdate, 5);
}

}  // namespace

namespace {

TEST_F(DrawTest, Crosshair)
{
    Start();
    auto fresh = [](cvar_t* v, const char* value) {
        v->string = const_cast<char*>(value);
        Cvar_RegisterVariable(v);
    };
    fresh(&crosshair, "2");
    fresh(&crosshaircolor, "300");
    fresh(&cl_crossx, "0");
    fresh(&cl_crossy, "0");
    scr_vrect = {0, 0, 320, 200, nullptr};
    MemoryScreen s(320, 240, 7);
    Draw_Crosshair();
    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {-3, 0}, {3, 0}, {0, -1}, {0, 1}, {0, -3}, {0, 3}})
        EXPECT_EQ(s.At(160 + dx, 100 + dy), 44) << dx << "," << dy;  // 300 mod 256
    EXPECT_EQ(s.At(160, 100), 7);  // the centre stays open
    EXPECT_EQ(s.At(162, 100), 7);

    Cvar_Set("cl_crossx", "158.5");  // the pixels off the right edge are skipped
    Draw_Crosshair();
    EXPECT_EQ(s.At(317, 100), 44);
    EXPECT_TRUE(s.GuardsIntact());

    s.Fill(7);
    Cvar_Set("cl_crossx", "0");
    Cvar_Set("crosshair", "1");
    Draw_Crosshair();
    ExpectGlyph(s, 156, 96, '+', 7);
    s.Fill(7);
    Cvar_Set("crosshair", "0");
    Draw_Crosshair();
    EXPECT_EQ(s.At(159, 100), 7);
    scr_vrect = {};
    // Back to the defaults: the values lived in this test's zone.
    for (cvar_t* v : {&crosshair, &cl_crossx, &cl_crossy})
        v->string = const_cast<char*>("0");
    crosshaircolor.string = const_cast<char*>("75");
}

}  // namespace
