// The 2D harness: a frame buffer in memory that vid points at, with guard
// bands around it, and a game directory of fixture pictures and fonts whose
// pixels say where they came from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/wad.h"
#include "kit/pak.h"
#include "kit/pic.h"
#include "kit/wad.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "support/support.h"
#include "ui/draw.h"

namespace uitest {

constexpr uint8_t kCanary = 0xAB;
constexpr uint8_t kMenuMark = 0xFE;

// Console font: in glyph n, column 7 is transparent (0), row 7 of the menu
// glyphs (256..511) is kMenuMark, every other pixel is n & 255 (so glyph 0
// is transparent but for nothing).
inline std::vector<uint8_t> Conchars()
{
    std::vector<uint8_t> f(256 * 128);
    for (int n = 0; n < 512; n++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                uint8_t v = static_cast<uint8_t>(n & 255);
                if (c == 7)
                    v = 0;
                else if (r == 7 && n >= 256)
                    v = kMenuMark;
                f[static_cast<size_t>((n / 32) * 2048 + (n % 32) * 8 + r * 256 + c)] = v;
            }
    return f;
}

// Small font: glyph g is g + 1 in columns 0..5 of rows 0..4; its columns 6
// and 7 are transparent and rows 5..7 hold 0x77, which is never drawn.
inline std::vector<uint8_t> Tinyfont()
{
    std::vector<uint8_t> f(128 * 32);
    for (int g = 0; g < 64; g++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                f[static_cast<size_t>((g / 16) * 1024 + (g % 16) * 8 + r * 128 + c)] =
                    r >= 5 ? 0x77 : (c < 6 ? static_cast<uint8_t>(g + 1) : 0);
    return f;
}

// The blend table that shows its operands: t[a * 256 + b] = a ^ (b >> 4).
inline std::vector<uint8_t> BlendTable()
{
    std::vector<uint8_t> t(65536);
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            t[static_cast<size_t>(a * 256 + b)] = static_cast<uint8_t>(a ^ (b >> 4));
    return t;
}

// A frame buffer in memory with 8 guard rows above and below and 16 guard
// columns to the right, all holding kCanary; vid (and its console view)
// points at it while the object lives.
class MemoryScreen {
public:
    static constexpr int kGuardRows = 8;
    static constexpr int kGuardCols = 16;

    MemoryScreen(int width, int height, uint8_t fill = 0)
        : width_(width), height_(height), rowbytes_(width + kGuardCols),
          mem_(static_cast<size_t>(rowbytes_) * (height + 2 * kGuardRows), kCanary)
    {
        Fill(fill);
        vid = vid_t{};
        vid.buffer = vid.conbuffer = vid.direct = mem_.data() + kGuardRows * rowbytes_;
        vid.rowbytes = static_cast<unsigned>(rowbytes_);
        vid.conrowbytes = rowbytes_;
        vid.width = vid.conwidth = static_cast<unsigned>(width);
        vid.height = vid.conheight = static_cast<unsigned>(height);
        vid.aspect = 1;
        vid.numpages = 1;
    }
    ~MemoryScreen() { vid = vid_t{}; }
    MemoryScreen(const MemoryScreen&) = delete;
    MemoryScreen& operator=(const MemoryScreen&) = delete;

    uint8_t At(int x, int y) const { return mem_[Index(x, y)]; }
    void Set(int x, int y, uint8_t v) { mem_[Index(x, y)] = v; }
    void Fill(uint8_t v)
    {
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++)
                Set(x, y, v);
    }
    // The screen's pixels row by row, width * height.
    std::vector<uint8_t> Frame() const
    {
        std::vector<uint8_t> f;
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++)
                f.push_back(At(x, y));
        return f;
    }
    // Nothing was written outside the screen.
    bool GuardsIntact() const
    {
        for (int y = -kGuardRows; y < height_ + kGuardRows; y++)
            for (int x = 0; x < rowbytes_; x++)
                if ((y < 0 || y >= height_ || x >= width_) && mem_[Index(x, y)] != kCanary)
                    return false;
        return true;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    size_t Index(int x, int y) const { return static_cast<size_t>((y + kGuardRows) * rowbytes_ + x); }
    int width_, height_, rowbytes_;
    std::vector<uint8_t> mem_;
};

// Memory, a command registry and "rira1" under a temporary directory as the
// only search path, holding the fonts, the tile and "gfx.wad"; Draw_Init is
// not run (Start does it), so tests can break a file first.
class DrawTest : public ::testing::Test {
protected:
    support::TempUserDir dir_;
    std::unique_ptr<support::ScopedArgs> args_;
    std::unique_ptr<support::ScopedCommands> commands_;
    std::vector<uint8_t> blend_ = BlendTable();

    void SetUp() override
    {
        commands_ = std::make_unique<support::ScopedCommands>(8 << 20);
        std::filesystem::create_directories(dir_.file("rira1/gfx/menu"));
        args_ = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
        Write("gfx/menu/conchars.lmp", Conchars());
        Write("gfx/menu/backtile.lmp", kit::pic_file(4, 3, [](int x, int y) { return uint8_t(100 + 10 * y + x); }));
        // The video page's title and side plaque.
        Write("gfx/menu/title7.lmp", kit::solid_pic(64, 16, 9));
        Write("gfx/menu/hplaque.lmp", kit::solid_pic(16, 64, 9));
        kit::WadWriter wad;
        wad.add("tinyfont", Tinyfont());
        wad.add_pic("ram", 2, 2, {1, 2, 3, 4});
        WriteWad(wad);
        mainTransTable = blend_.data();
        trans_level = 0;
    }
    void TearDown() override
    {
        mainTransTable = nullptr;
        trans_level = 0;
        draw_chars = nullptr;
        draw_smallchars = nullptr;
        draw_backtile = nullptr;
        for (auto& d : draw_disc)
            d = nullptr;
        r_rectdesc = rectdesc_t{};
        intermissionScreen = nullptr;
        wad_base = nullptr;
        wad_numlumps = 0;
        wad_lumps = nullptr;
        fs_searchpaths = nullptr;
        fs_base_searchpaths = nullptr;
        commands_.reset();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(dir_.file("rira1/" + name)).parent_path());
        kit::write_file(dir_.file("rira1/" + name), bytes);
    }
    void WriteWad(const kit::WadWriter& wad) { Write("gfx.wad", wad.bytes()); }
    void Start()
    {
        W_LoadWadFile("gfx.wad");
        Draw_Init();
    }
};

}  // namespace uitest
