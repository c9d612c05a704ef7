// The sample game data. Nothing here is read from elsewhere: colours come
// from a table of ramp ends, glyphs from the bitmaps below, maps from the
// kit's named maps and the game program from the assembler.
#include "kit/sample.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "kit/alias.h"
#include "kit/bytes.h"
#include "kit/map_builder.h"
#include "kit/midi.h"
#include "kit/pak.h"
#include "kit/progs_asm.h"
#include "kit/wad.h"
#include "kit/wav.h"

namespace kit {

namespace {

// ---- palette ------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// The middle colour of each ramp; a ramp runs from near black through it to
// a light tint of it.
constexpr std::array<Rgb, 16> kRampColours = {{
    {128, 128, 128},  // 0 greys (black to white)
    {140, 96, 60},    // 1 brown: first player colour
    {96, 120, 160},   // 2 steel blue
    {72, 140, 64},    // 3 green
    {170, 48, 40},    // 4 red
    {200, 112, 40},   // 5 orange
    {190, 160, 60},   // 6 gold: second player colour, menu text
    {200, 150, 120},  // 7 skin
    {120, 72, 150},   // 8 purple
    {180, 80, 130},   // 9 magenta
    {90, 84, 60},     // 10 olive, the faded-screen rows
    {60, 150, 150},   // 11 teal
    {50, 60, 140},    // 12 deep blue
    {150, 170, 70},   // 13 yellow green
    {255, 150, 40},   // 14 full-bright fire
    {140, 200, 255},  // 15 full-bright mixed
}};

constexpr int Pal(int ramp, int shade) { return ramp * 16 + shade; }

int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

Rgb RampShade(int ramp, int shade)
{
    if (ramp == 0) {
        int v = shade * 17;
        return {v, v, v};
    }
    const Rgb& c = kRampColours[static_cast<size_t>(ramp)];
    // Shades 0..10 from near black up to the colour, 11..15 toward white.
    if (shade <= 10) {
        int num = shade + 1, den = 11;
        return {c.r * num / den, c.g * num / den, c.b * num / den};
    }
    int t = shade - 10;  // 1..5
    return {c.r + (255 - c.r) * t / 8, c.g + (255 - c.g) * t / 8, c.b + (255 - c.b) * t / 8};
}

Rgb PalColour(const std::vector<uint8_t>& pal, int i)
{
    return {pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]};
}

// Index of the colour nearest to c among indices [0, limit).
uint8_t Nearest(const std::vector<uint8_t>& pal, Rgb c, int limit)
{
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < limit; i++) {
        Rgb p = PalColour(pal, i);
        long dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
        // Green weighs most, blue least, roughly as the eye sees them.
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// ---- fonts ----------------------------------------------------------------------

// The console characters 32..126: 5 columns by 8 rows ('#' ink), rows 0..6
// for the letter body, row 7 for descenders.
constexpr std::array<const char*, 95> kConsoleGlyphs = {
    "..... ..... ..... ..... ..... ..... ..... .....",  // space
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.. .....",  // !
    ".#.#. .#.#. ..... ..... ..... ..... ..... .....",  // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#. .....",  // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#.. .....",  // $
    "##... ##..# ...#. ..#.. .#... #..## ...## .....",  // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.# .....",  // &
    "..#.. ..#.. ..... ..... ..... ..... ..... .....",  // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#. .....",  // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#... .....",  // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. ..... .....",  // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. ..... .....",  // +
    "..... ..... ..... ..... ..... ..#.. ..#.. .#...",  // ,
    "..... ..... ..... ##### ..... ..... ..... .....",  // -
    "..... ..... ..... ..... ..... ..... ..#.. .....",  // .
    "..... ....# ...#. ..#.. .#... #.... ..... .....",  // /
    ".###. #...# #..## #.#.# ##..# #...# .###. .....",  // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // 1
    ".###. #...# ....# ...#. ..#.. .#... ##### .....",  // 2
    "##### ...#. ..#.. ...#. ....# #...# .###. .....",  // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#. .....",  // 4
    "##### #.... ####. ....# ....# #...# .###. .....",  // 5
    "..##. .#... #.... ####. #...# #...# .###. .....",  // 6
    "##### ....# ...#. ..#.. .#... .#... .#... .....",  // 7
    ".###. #...# #...# .###. #...# #...# .###. .....",  // 8
    ".###. #...# #...# .#### ....# ...#. .##.. .....",  // 9
    "..... ..#.. ..#.. ..... ..#.. ..#.. ..... .....",  // :
    "..... ..#.. ..#.. ..... ..#.. ..#.. .#... .....",  // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#. .....",  // <
    "..... ..... ##### ..... ##### ..... ..... .....",  // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#... .....",  // >
    ".###. #...# ....# ...#. ..#.. ..... ..#.. .....",  // ?
    ".###. #...# #.### #.#.# #.### #.... .###. .....",  // @
    ".###. #...# #...# ##### #...# #...# #...# .....",  // A
    "####. #...# #...# ####. #...# #...# ####. .....",  // B
    ".###. #...# #.... #.... #.... #...# .###. .....",  // C
    "####. #...# #...# #...# #...# #...# ####. .....",  // D
    "##### #.... #.... ####. #.... #.... ##### .....",  // E
    "##### #.... #.... ####. #.... #.... #.... .....",  // F
    ".###. #...# #.... #.### #...# #...# .#### .....",  // G
    "#...# #...# #...# ##### #...# #...# #...# .....",  // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // I
    "..### ...#. ...#. ...#. ...#. #..#. .##.. .....",  // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...# .....",  // K
    "#.... #.... #.... #.... #.... #.... ##### .....",  // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...# .....",  // M
    "#...# #...# ##..# #.#.# #..## #...# #...# .....",  // N
    ".###. #...# #...# #...# #...# #...# .###. .....",  // O
    "####. #...# #...# ####. #.... #.... #.... .....",  // P
    ".###. #...# #...# #...# #.#.# #..#. .##.# .....",  // Q
    "####. #...# #...# ####. #.#.. #..#. #...# .....",  // R
    ".#### #.... #.... .###. ....# ....# ####. .....",  // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",  // T
    "#...# #...# #...# #...# #...# #...# .###. .....",  // U
    "#...# #...# #...# #...# #...# .#.#. ..#.. .....",  // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#. .....",  // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...# .....",  // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.. .....",  // Y
    "##### ....# ...#. ..#.. .#... #.... ##### .....",  // Z
    ".###. .#... .#... .#... .#... .#... .###. .....",  // [
    "..... #.... .#... ..#.. ...#. ....# ..... .....",  // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###. .....",  // ]
    "..#.. .#.#. #...# ..... ..... ..... ..... .....",  // ^
    "..... ..... ..... ..... ..... ..... ..... #####",  // _
    ".#... ..#.. ..... ..... ..... ..... ..... .....",  // `
    "..... ..... .###. ....# .#### #...# .#### .....",  // a
    "#.... #.... ####. #...# #...# #...# ####. .....",  // b
    "..... ..... .###. #.... #.... #...# .###. .....",  // c
    "....# ....# .#### #...# #...# #...# .#### .....",  // d
    "..... ..... .###. #...# ##### #.... .###. .....",  // e
    "..##. .#..# .#... ###.. .#... .#... .#... .....",  // f
    "..... ..... .#### #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...# .....",  // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###. .....",  // i
    "...#. ..... ..##. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#. .....",  // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###. .....",  // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...# .....",  // m
    "..... ..... #.##. ##..# #...# #...# #...# .....",  // n
    "..... ..... .###. #...# #...# #...# .###. .....",  // o
    "..... ..... ####. #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #.... .....",  // r
    "..... ..... .###. #.... .###. ....# ####. .....",  // s
    ".#... .#... ###.. .#... .#... .#..# ..##. .....",  // t
    "..... ..... #...# #...# #...# #..## .##.# .....",  // u
    "..... ..... #...# #...# #...# .#.#. ..#.. .....",  // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#. .....",  // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...# .....",  // x
    "..... ..... #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... ##### .....",  // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#. .....",  // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.. .....",  // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#... .....",  // }
    "..... ..... .#... #.#.# ...#. ..... ..... .....",  // ~
};

// A few control glyphs the console and menus draw: the options page's
// slider (0 and 2 its ends, 1 its middle, 3 the knob; the menus draw them
// as 256..259), the edit caret (10, 11), the menu arrow (12, 13) and the
// separator line pieces (29..31).
constexpr std::array<std::pair<int, const char*>, 11> kControlGlyphs = {{
    {0, "..... ..... ....# ....# ....# ..... ..... ....."},
    {1, "..... ..... ##### ..... ##### ..... ..... ....."},
    {2, "..... ..... #.... #.... #.... ..... ..... ....."},
    {3, "..... .###. ##### ##### ##### .###. ..... ....."},
    {10, "##### ##### ##### ##### ##### ##### ##### ....."},
    {11, "..... ..... ..... ..... ..... ..... ##### #####"},
    {12, "#.... ##... ###.. ####. ###.. ##... #.... ....."},
    {13, ".#... .##.. .###. .#### .###. .##.. .#... ....."},
    {29, "..... ..... ..... .#### .#### ..... ..... ....."},
    {30, "..... ..... ..... ##### ##### ..... ..... ....."},
    {31, "..... ..... ..... ####. ####. ..... ..... ....."},
}};

// The small font, characters 32..95: 3 columns by 5 rows.
constexpr std::array<const char*, 64> kTinyGlyphs = {
    "... ... ... ... ...", ".#. .#. .#. ... .#.", "#.# #.# ... ... ...", "#.# ### #.# ### #.#",
    ".## ##. .#. .## ##.", "#.. ..# .#. #.. ..#", ".#. #.# .#. #.# .##", ".#. .#. ... ... ...",
    "..# .#. .#. .#. ..#", "#.. .#. .#. .#. #..", "... #.# .#. #.# ...", "... .#. ### .#. ...",
    "... ... ... .#. #..", "... ... ### ... ...", "... ... ... ... .#.", "..# ..# .#. #.. #..",
    "### #.# #.# #.# ###", ".#. ##. .#. .#. ###", "##. ..# .#. #.. ###", "##. ..# .#. ..# ##.",
    "#.# #.# ### ..# ..#", "### #.. ##. ..# ##.", ".## #.. ### #.# ###", "### ..# .#. .#. .#.",
    "### #.# ### #.# ###", "### #.# ### ..# ##.", "... .#. ... .#. ...", "... .#. ... .#. #..",
    "..# .#. #.. .#. ..#", "... ### ... ### ...", "#.. .#. ..# .#. #..", "##. ..# .#. ... .#.",
    ".#. #.# ### #.. .##", ".#. #.# ### #.# #.#", "##. #.# ##. #.# ##.", ".## #.. #.. #.. .##",
    "##. #.# #.# #.# ##.", "### #.. ##. #.. ###", "### #.. ##. #.. #..", ".## #.. #.# #.# .##",
    "#.# #.# ### #.# #.#", "### .#. .#. .#. ###", "..# ..# ..# #.# .#.", "#.# #.# ##. #.# #.#",
    "#.. #.. #.. #.. ###", "#.# ### #.# #.# #.#", "##. #.# #.# #.# #.#", ".#. #.# #.# #.# .#.",
    "##. #.# ##. #.. #..", ".#. #.# #.# ##. .##", "##. #.# ##. #.# #.#", ".## #.. .#. ..# ##.",
    "### .#. .#. .#. .#.", "#.# #.# #.# #.# ###", "#.# #.# #.# #.# .#.", "#.# #.# ### ### #.#",
    "#.# #.# .#. #.# #.#", "#.# #.# .#. .#. .#.", "### ..# .#. #.. ###", "##. #.. #.. #.. ##.",
    "#.. #.. .#. ..# ..#", ".## ..# ..# ..# .##", ".#. #.# ... ... ...", "... ... ... ... ###",
};

// Calls ink(x, y) for each inked pixel of a glyph picture such as the ones
// above (rows separated by blanks).
template <class F>
void ForGlyph(const char* glyph, F&& ink)
{
    int x = 0, y = 0;
    for (const char* p = glyph; *p; p++) {
        if (*p == ' ') {
            x = 0;
            y++;
            continue;
        }
        if (*p == '#')
            ink(x, y);
        x++;
    }
}

const char* ConsoleGlyph(int c)
{
    if (c >= 32 && c <= 126)
        return kConsoleGlyphs[static_cast<size_t>(c - 32)];
    for (const auto& [code, g] : kControlGlyphs)
        if (code == c)
            return g;
    return nullptr;
}

const char* TinyGlyph(int c)
{
    if (c >= 'a' && c <= 'z')
        c -= 32;
    if (c >= 32 && c <= 95)
        return kTinyGlyphs[static_cast<size_t>(c - 32)];
    return nullptr;
}

// ---- pictures ---------------------------------------------------------------------

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;

    Canvas(int width, int height, uint8_t fill) : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
    void Set(int x, int y, uint8_t c)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            px[static_cast<size_t>(y) * w + x] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, uint8_t c)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                Set(x, y, c);
    }
    std::vector<uint8_t> Pic() const
    {
        ByteWriter out;
        out.i32(w);
        out.i32(h);
        out.bytes(px);
        return out.data;
    }
};

uint32_t NameHash(std::string_view s)
{
    uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h;
}

// The label of a picture: its file name without folder and extension.
std::string Label(const std::string& name)
{
    std::string s = name;
    size_t slash = s.rfind('/');
    if (slash != std::string::npos)
        s = s.substr(slash + 1);
    size_t dot = s.rfind('.');
    if (dot != std::string::npos)
        s = s.substr(0, dot);
    return s;
}

// Writes text centred on (cx, cy) in the console font (scale 1 or 2), or in
// the small font when the console font does not fit; nothing when neither
// fits.
void Text(Canvas& c, const std::string& text, int cx, int cy, uint8_t ink, uint8_t shadow, int max_w, int max_h)
{
    int n = static_cast<int>(text.size());
    for (int scale : {2, 1}) {
        if (n * 6 * scale > max_w || 9 * scale > max_h)
            continue;
        int x0 = cx - n * 6 * scale / 2, y0 = cy - 8 * scale / 2;
        for (int i = 0; i < n; i++)
            if (const char* g = ConsoleGlyph(static_cast<uint8_t>(text[static_cast<size_t>(i)])))
                ForGlyph(g, [&](int x, int y) {
                    for (int sy = 0; sy < scale; sy++)
                        for (int sx = 0; sx < scale; sx++) {
                            c.Set(x0 + i * 6 * scale + x * scale + sx + 1, y0 + y * scale + sy + 1, shadow);
                            c.Set(x0 + i * 6 * scale + x * scale + sx, y0 + y * scale + sy, ink);
                        }
                });
        return;
    }
    if (n * 4 <= max_w && 5 <= max_h) {
        int x0 = cx - n * 4 / 2, y0 = cy - 5 / 2;
        for (int i = 0; i < n; i++)
            if (const char* g = TinyGlyph(static_cast<uint8_t>(text[static_cast<size_t>(i)])))
                ForGlyph(g, [&](int x, int y) { c.Set(x0 + i * 4 + x, y0 + y, ink); });
    }
}

enum class Style {
    Panel,       // opaque, bevelled, labelled
    Icon,        // a labelled disc on the transparent colour
    Background,  // a full-screen gradient with a label
};

std::vector<uint8_t> Picture(const std::string& name, int w, int h, Style style)
{
    uint32_t hash = NameHash(name);
    int ramp = 1 + static_cast<int>(hash % 13);  // 1..13: never grey, never full-bright
    std::string label = Label(name);
    for (char& ch : label)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 32);
    switch (style) {
    case Style::Panel: {
        Canvas c(w, h, static_cast<uint8_t>(Pal(ramp, 5)));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (((x + y) & 7) == 0)
                    c.Set(x, y, static_cast<uint8_t>(Pal(ramp, 6)));
        c.Fill(0, 0, w, 1, static_cast<uint8_t>(Pal(ramp, 11)));
        c.Fill(0, 0, 1, h, static_cast<uint8_t>(Pal(ramp, 11)));
        c.Fill(0, h - 1, w, h, static_cast<uint8_t>(Pal(ramp, 1)));
        c.Fill(w - 1, 0, w, h, static_cast<uint8_t>(Pal(ramp, 1)));
        Text(c, label, w / 2, h / 2, Pal(0, 15), Pal(ramp, 1), w - 2, h - 2);
        return c.Pic();
    }
    case Style::Icon: {
        Canvas c(w, h, kSampleTransparent);
        // A disc filling the picture, its edge darker (integer arithmetic
        // only, so every build draws the same pixels).
        int rx = w, ry = h;  // doubled radii
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                long dx = 2 * x + 1 - w, dy = 2 * y + 1 - h;
                long d = dx * dx * ry * ry + dy * dy * rx * rx, r = static_cast<long>(rx) * rx * ry * ry;
                if (d <= r)
                    c.Set(x, y, static_cast<uint8_t>(Pal(ramp, d * 10 > r * 7 ? 3 : 8)));
            }
        Text(c, label, w / 2, h / 2, Pal(0, 15), Pal(ramp, 1), w, h);
        return c.Pic();
    }
    case Style::Background: {
        Canvas c(w, h, 0);
        for (int y = 0; y < h; y++) {
            uint8_t shade = static_cast<uint8_t>(Pal(ramp, 1 + y * 7 / h));
            c.Fill(0, y, w, y + 1, shade);
        }
        for (int y = 0; y < h; y += 16)
            c.Fill(0, y, w, y + 1, static_cast<uint8_t>(Pal(ramp, 9)));
        for (int x = 0; x < w; x += 16)
            c.Fill(x, 0, x + 1, h, static_cast<uint8_t>(Pal(ramp, 9)));
        Text(c, label, w / 2, h / 2, Pal(0, 15), Pal(0, 1), w, h);
        return c.Pic();
    }
    }
    return {};
}

// The big menu font: glyphs 0..25 for 'A'..'Z' and 26 for '/', in 20 x 20
// cells, 8 to a row, the console glyphs drawn twice their size.
std::vector<uint8_t> BigFont()
{
    Canvas c(160, 80, 0);
    for (int g = 0; g < 27; g++) {
        int ch = g < 26 ? 'A' + g : '/';
        int ox = (g % 8) * 20 + 2, oy = (g / 8) * 20 + 2;
        ForGlyph(ConsoleGlyph(ch), [&](int x, int y) {
            c.Fill(ox + 2 * x + 1, oy + 2 * y + 1, ox + 2 * x + 3, oy + 2 * y + 3, static_cast<uint8_t>(Pal(6, 2)));
        });
        ForGlyph(ConsoleGlyph(ch), [&](int x, int y) {
            c.Fill(ox + 2 * x, oy + 2 * y, ox + 2 * x + 2, oy + 2 * y + 2, static_cast<uint8_t>(Pal(6, 12)));
        });
    }
    return c.Pic();
}

// Status-bar numerals "num_0".."num_9", "num_minus", "num_colon",
// "num_slash": the console glyph at twice its size on the transparent colour.
std::vector<uint8_t> Numeral(char ch)
{
    Canvas c(12, 16, kSampleTransparent);
    ForGlyph(ConsoleGlyph(ch), [&](int x, int y) {
        c.Fill(2 * x + 1, 2 * y + 1, 2 * x + 3, 2 * y + 3, static_cast<uint8_t>(Pal(4, 2)));
        c.Fill(2 * x, 2 * y, 2 * x + 2, 2 * y + 2, static_cast<uint8_t>(Pal(4, 12)));
    });
    return c.Pic();
}

// The inventory count digits "gfx/artinum0".."9": small-font digits.
std::vector<uint8_t> SmallDigit(char ch)
{
    Canvas c(4, 6, kSampleTransparent);
    ForGlyph(TinyGlyph(ch), [&](int x, int y) { c.Set(x, y, static_cast<uint8_t>(Pal(0, 15))); });
    return c.Pic();
}

std::vector<uint8_t> ConsoleBackground()
{
    Canvas c(320, 200, 0);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            int shade = 1 + y * 5 / 200 + (((x / 8 + y / 8) & 1) ? 1 : 0);
            c.Set(x, y, static_cast<uint8_t>(Pal(12, shade)));
        }
    Text(c, "IRONWAKE SAMPLE", 160, 100, Pal(0, 14), Pal(12, 0), 320, 200);
    return c.Pic();
}

std::vector<uint8_t> BackTile()
{
    Canvas c(64, 64, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            c.Set(x, y, static_cast<uint8_t>(Pal(10, ((x / 16 + y / 16) & 1) ? 3 : 4)));
    return c.Pic();
}

// Level titles: each map's world "message" names its line (from 1).
constexpr std::string_view kStrings =
    "Stairs, a ramp and a pool\n"
    "Two rooms, a door and a lift\n"
    "One room\n"
    "The unit, first level\n"
    "The unit, second level\n"
    "The unit, third level\n";

// A kit map with its title line.
std::vector<uint8_t> TitledMap(MapDesc desc, int line, const char* song = nullptr)
{
    if (song)
        desc.worldspawn.push_back({"MIDI", song});
    desc.worldspawn.erase(std::remove_if(desc.worldspawn.begin(), desc.worldspawn.end(),
                                         [](const auto& kv) { return kv.first == "message"; }),
                          desc.worldspawn.end());
    desc.worldspawn.push_back({"message", std::to_string(line)});
    return build_map_bytes(desc);
}

std::vector<uint8_t> TextBytes(std::string_view s) { return {s.begin(), s.end()}; }

// Monsters that chase a goal (a walker, a flier over the floor and a
// swimmer in the pool; each goal comes before its monster, which looks it up
// as it spawns), health items, running water, a flickering light, a torch
// that is only scenery and a spark fountain.
void AddMonstersAndScenery(MapDesc& d)
{
    auto at = [](const char* classname, const char* origin) { return KeyValues{{"classname", classname}, {"origin", origin}}; };
    for (KeyValues kv : {at("monster_walker", "-250 0 40"), at("monster_flier", "200 200 160"),
                         at("swim_mark", "320 -192 -72"), at("monster_swimmer", "256 -256 -72"),
                         at("item_health", "96 -200 24"), at("item_health", "-32 -200 24"),
                         at("ambient_water", "256 -256 -16"), at("light_flicker", "0 0 128"),
                         at("decor_torch", "-300 -300 32"), at("fx_sparks", "-64 128 48")})
        d.point_entities.push_back(kv);
}

// ---- lava, sky and the furnishing of the unit ----------------------------------------
// The light style "light_flicker" sets.
constexpr int kFlickerStyle = 1;
// Lava glows in the full-bright fire ramp; the sky is a checker of light
// and deep blue.
const TextureSpec kLavaTexture{"*lava1", 64, 64, Pal(14, 5), Pal(14, 10)};
const TextureSpec kSkyTexture{"sky1", 256, 128, Pal(15, 12), Pal(12, 4)};

// The slab from mins to maxs less the column over (x0, y0)..(x1, y1): up to
// four boxes round the hole.
void SlabAround(MapDesc& d, Vec3 mins, Vec3 maxs, double x0, double y0, double x1, double y1,
                const std::string& texture)
{
    auto add = [&](double ax0, double ay0, double ax1, double ay1) {
        if (ax0 < ax1 && ay0 < ay1)
            d.brushes.push_back(box({ax0, ay0, mins.z}, {ax1, ay1, maxs.z}, texture));
    };
    add(mins.x, mins.y, x0, maxs.y);
    add(x1, mins.y, maxs.x, maxs.y);
    add(x0, mins.y, x1, y0);
    add(x0, y1, x1, maxs.y);
}

// A window of sky in the ceiling: the world's top goes up 32, a ceiling
// slab takes the old place with the window cut out, and sky fills the window.
void SkyWindow(MapDesc& d, double x0, double y0, double x1, double y1)
{
    const double top = d.world_maxs.z;
    d.world_maxs.z = top + 32;
    SlabAround(d, {d.world_mins.x, d.world_mins.y, top}, {d.world_maxs.x, d.world_maxs.y, top + 32}, x0, y0, x1, y1,
               d.world_textures[5]);
    d.brushes.push_back(box({x0, y0, top}, {x1, y1, top + 32}, kSkyTexture.name, CONTENTS_SKY));
    d.textures.push_back(kSkyTexture);
}

// A lava pool cut into a floor slab whose top is at 0: a bottom 16 down and
// lava up to 4 below the floor, shallow enough to walk out of.
void LavaPool(MapDesc& d, Vec3 floor_mins, Vec3 floor_maxs, double x0, double y0, double x1, double y1)
{
    SlabAround(d, floor_mins, floor_maxs, x0, y0, x1, y1, "floor1");
    if (floor_mins.z < -16)
        d.brushes.push_back(box({x0, y0, floor_mins.z}, {x1, y1, -16}, "floor1"));
    d.brushes.push_back(box({x0, y0, -16}, {x1, y1, -4}, kLavaTexture.name, CONTENTS_LAVA));
    d.textures.push_back(kLavaTexture);
}

// A changelevel trigger standing on the floor over (x0, y0)..(x1, y1).
void Gate(MapDesc& d, double x0, double y0, double x1, double y1, const std::string& map)
{
    d.brush_entities.push_back(
        {{{"classname", "trigger_changelevel"}, {"map", map}}, {box({x0, y0, 0}, {x1, y1, 128}, "trigger")}});
}

// The start level's additions: a lava pool in the east floor (cut from the
// floor's east strip), a sky window over the middle, in the south-west
// corner the way into the unit, in the north-west corner the way back to
// demo1, and the ledge lit by the flickering style.
void AddStartHazards(MapDesc& d)
{
    const Vec3 strip_mins{384, -512, -128}, strip_maxs{512, 512, 0};
    d.brushes.erase(std::remove_if(d.brushes.begin(), d.brushes.end(),
                                   [&](const Brush& b) {
                                       return b.mins.x == strip_mins.x && b.mins.y == strip_mins.y &&
                                              b.maxs.x == strip_maxs.x && b.maxs.y == strip_maxs.y;
                                   }),
                    d.brushes.end());
    LavaPool(d, strip_mins, strip_maxs, 400, -480, 496, -352);
    SkyWindow(d, -128, 0, 128, 224);
    Gate(d, -496, -496, -448, -448, "unit1");
    Gate(d, -496, 448, -448, 496, "demo1");
    d.brush_entities.back().after_points = true;
    for (Brush& b : d.brushes)
        if (b.textures[0] == "ledge1")
            b.style = kFlickerStyle;
}

// What each level of the unit holds besides its gates: the first a lava
// pool under a sky window, a walker pacing the north side and a health
// item; the second a lift, a flier keeping over a mark and a health item;
// the third a flickering wall with a sliding door into a back room (a
// health item, a walker), a sky window and the gate back to the start.
// The straight walks from the spawn spot to the gates stay clear.
void FurnishUnitLevel(MapDesc& d, int n)
{
    auto at = [&](const char* classname, const char* origin) {
        d.point_entities.push_back({{"classname", classname}, {"origin", origin}});
    };
    switch (n) {
    case 1:
        d.world_mins.z = -16;
        LavaPool(d, {-256, -256, -16}, {256, 256, 0}, -96, -224, 96, -128);
        SkyWindow(d, -96, -224, 96, -128);
        Gate(d, -240, -64, -200, 64, "start");
        at("walk_mark", "-160 176 24");
        at("monster_walker", "160 176 24");
        at("item_health", "160 -176 8");
        break;
    case 2:
        d.brush_entities.push_back({{{"classname", "func_plat"}, {"height", "64"}},
                                    {box({128, 128, 0}, {224, 224, 8}, "plat1")}});
        at("fly_mark", "-160 -160 96");
        at("monster_flier", "-160 160 120");
        at("item_health", "160 -160 8");
        break;
    case 3:
        for (const Brush& wall : {box({-256, 144, 0}, {-32, 160, 192}, "wall2"), box({32, 144, 0}, {256, 160, 192}, "wall2"),
                                  box({-32, 144, 128}, {32, 160, 192}, "wall2")}) {
            d.brushes.push_back(wall);
            d.brushes.back().style = kFlickerStyle;
        }
        d.brush_entities.push_back({{{"classname", "func_door"}, {"move_dir", "1 0 0"}, {"speed", "48"}},
                                    {box({-32, 144, 0}, {32, 160, 128}, "door1")}});
        SkyWindow(d, -192, -192, -64, -64);
        Gate(d, 200, -64, 240, 64, "start");
        at("walk_mark", "160 208 24");
        at("monster_walker", "-160 208 24");
        at("item_health", "0 208 8");
        at("light_flicker", "0 -100 128");
        break;
    }
}
// ---- end of lava, sky and the furnishing of the unit ------------------------------------

// The start level: the features map with things that move. A door that
// slides up and down ("*1"), a lift with a crate ("*2"), a turning platform
// with a crate riding it ("*3", built round its own origin), crates, a
// bouncing grenade, missiles (one passing through monsters and players) and
// a gib; the thrown things start over from where they began.
MapDesc SampleStart()
{
    MapDesc d = map_features();
    d.brush_entities.push_back({{{"classname", "func_door"}, {"move_dir", "0 0 1"}, {"speed", "64"}},
                                {box({-8, 100, 0}, {8, 200, 96}, "door1")}});
    d.brush_entities.push_back({{{"classname", "func_plat"}, {"height", "64"}},
                                {box({200, 50, 0}, {300, 150, 8}, "plat1")}});
    d.brush_entities.push_back({{{"classname", "func_rotating"}, {"origin", "-150 -100 0"}, {"speed", "60"}},
                                {box({-48, -48, 0}, {48, 48, 8}, "plat1")}});
    auto thing = [&](const char* classname, const char* origin, KeyValues extra = {}) {
        KeyValues kv{{"classname", classname}, {"origin", origin}};
        kv.insert(kv.end(), extra.begin(), extra.end());
        d.point_entities.push_back(kv);
    };
    thing("misc_crate", "250 100 40");     // on the lift
    thing("misc_crate", "-120 -100 40");   // on the turning platform
    thing("misc_crate", "64 -100 40");
    thing("misc_grenade", "-200 60 64", {{"velocity", "150 80 250"}, {"angle_velocity", "0 300 0"}});
    thing("misc_missile", "-300 300 48", {{"velocity", "400 0 0"}});
    thing("misc_phase_missile", "-300 350 48", {{"velocity", "400 0 0"}});
    thing("misc_gib", "100 60 64", {{"velocity", "60 -40 200"}, {"angle_velocity", "0 400 0"}});
    AddMonstersAndScenery(d);
    AddStartHazards(d);
    return d;
}

// The level a dedicated server and a new game start on: two rooms joined
// by a door ("*1") with a lift ("*2"), its music and CD track, and in the
// east room's north-east corner, out of sight of the spawn spot, the gate
// into the start level ("*3", written last so the others' entity numbers stay).
MapDesc SampleDemo1()
{
    MapDesc d = map_tworooms();
    d.worldspawn.push_back({"MIDI", "casa1"});
    d.worldspawn.push_back({"CD", "2"});
    Gate(d, 448, 128, 496, 176, "start");
    d.brush_entities.back().after_points = true;
    return d;
}

// The levels of the unit "unit1" - "unit2" - "unit3": rooms joined by
// changelevel triggers at their east (+x) and west (-x) walls, the first
// and the last with a gate back to the start level. The second level holds
// a trigger that spawns entities and starts effects; the third a decoration
// the level saves leave out (the rest of their things: FurnishUnitLevel).
MapDesc SampleUnit(int n)
{
    MapDesc d = map_room();
    if (n < 3)
        Gate(d, 200, -64, 240, 64, "unit" + std::to_string(n + 1));
    if (n > 1)
        Gate(d, -240, -64, -200, 64, "unit" + std::to_string(n - 1));
    if (n == 2)
        d.brush_entities.push_back({{{"classname", "trigger_spawner"}}, {box({-32, -64, 0}, {32, 64, 128}, "trigger")}});
    if (n == 3)
        d.point_entities.push_back({{"classname", "misc_nosave"}, {"origin", "0 100 32"}});
    FurnishUnitLevel(d, n);
    return d;
}

// ---- the proving ground of the end-to-end tests ----------------------------------------
// A room for walking tests, the start spot (0, 0, 24) in the middle of a
// floor at height 0. To the north (+y) a wall at y 192; to the east (+x) an
// 18-unit step from x 96; to the west (-x) a ledge at x -160 down to a floor
// at -64; to the south (-y) a pool from y -160, its bottom at -384 and its
// water up to -16.
MapDesc SampleMoves()
{
    MapDesc d;
    d.world_mins = {-512, -512, -384};
    d.world_maxs = {512, 512, 192};
    d.brushes = {
        box({-160, -160, -384}, {512, 512, 0}, "floor1"),
        box({-512, -512, -384}, {-160, 512, -64}, "floor1"),
        box({-160, -512, -384}, {512, -160, -16}, "*water1", CONTENTS_WATER),
        box({-160, 192, 0}, {512, 512, 192}, "wall1"),
        box({96, -160, 0}, {512, 192, 18}, "step1"),
    };
    d.worldspawn = {{"message", "0"}, {"netname", "The proving ground"}};
    d.point_entities = {{{"classname", "info_player_start"}, {"origin", "0 0 24"}, {"angle", "0"}},
                        {{"classname", "light"}, {"origin", "0 0 128"}, {"light", "300"}}};
    d.light = 200;
    return d;
}

// A crowd: map_room with 208 bouncing, spinning grenades on a grid, more
// than a frame's 150 entity states and more than a datagram holds at once.
MapDesc SampleCrowd()
{
    MapDesc d = map_room();
    d.worldspawn = {{"message", "0"}, {"netname", "A crowd of grenades"}};
    for (int i = 0; i < 15; i++)
        for (int j = 0; j < 14; j++) {
            const int x = -224 + 32 * i, y = -208 + 32 * j;
            if (std::abs(x) < 32 && std::abs(y) < 40)
                continue;  // the spawn spot stays clear
            d.point_entities.push_back({{"classname", "misc_grenade"},
                                        {"origin", std::to_string(x) + " " + std::to_string(y) + " 16"},
                                        {"velocity", "60 40 200"},
                                        {"angle_velocity", "0 300 0"}});
        }
    return d;
}
// ---- end of the proving ground ---------------------------------------------------------

// The interface and world sounds the engine names: short tones and noise
// bursts at 11025 Hz, 8-bit; the two ambient sounds loop over their whole length.
void AddSounds(std::vector<SampleFile>& files)
{
    constexpr int kRate = 11025;
    struct Tone {
        const char* name;
        double hz, seconds;
    } tones[] = {
        {"sound/brask/menu1.wav", 880, 0.08},    {"sound/brask/menu2.wav", 660, 0.12},
        {"sound/brask/menu3.wav", 440, 0.15},    {"sound/misc/comm.wav", 1320, 0.1},
        {"sound/misc/invmove.wav", 990, 0.06},   {"sound/misc/invuse.wav", 550, 0.2},
        {"sound/misc/barmovup.wav", 740, 0.08},  {"sound/misc/barmovdn.wav", 370, 0.08},
        {"sound/qv/lumen.wav", 1760, 0.25},      {"sound/weapons/tink1.wav", 2400, 0.05},
    };
    for (const Tone& t : tones)
        files.push_back({t.name, wav_pcm8(kRate, to_8bit(tone(kRate, t.hz, t.seconds, 12000))).build()});
    uint32_t seed = 1;
    for (const char* burst : {"sound/weapons/r_exp3.wav", "sound/weapons/ric1.wav", "sound/weapons/ric2.wav",
                              "sound/weapons/ric3.wav", "sound/misc/hith2o.wav", "sound/player/burn.wav"})
        files.push_back({burst, wav_pcm8(kRate, to_8bit(noise_burst(kRate, 0.3, 16000, seed++))).build()});
    for (const char* ambient : {"sound/ambience/water1.wav", "sound/ambience/wind2.wav"}) {
        WavFile w = wav_pcm8(kRate, to_8bit(steady_noise(kRate, 0.5, 4000, seed++)));
        w.loopstart = 0;
        files.push_back({ambient, w.build()});
    }
    files.push_back({"sound/misc/null.wav", wav_pcm8(kRate, std::vector<int8_t>(64, 0)).build()});
}

// Key bindings and settings restored by the options menu; "vardo.rc" runs
// it first at every start.
constexpr std::string_view kDefaultCfg =
    "unbindall\n"
    "bind w +forward\n"
    "bind s +back\n"
    "bind a +moveleft\n"
    "bind d +moveright\n"
    "bind UPARROW +forward\n"
    "bind DOWNARROW +back\n"
    "bind LEFTARROW +left\n"
    "bind RIGHTARROW +right\n"
    "bind SPACE +jump\n"
    "bind CTRL +attack\n"
    "bind MOUSE1 +attack\n"
    "bind SHIFT +speed\n"
    "bind TAB +showinfo\n"
    "bind [ invleft\n"
    "bind ] toggleconsole\n"
    "bind ENTER invuse\n"
    "bind ` toggleconsole\n"
    "bind ESCAPE togglemenu\n"
    "bind F1 help\n"
    "bind PAUSE pause\n"
    "viewsize 100\n"
    "crosshair 1\n"
    "bgmtype midi\n";

// The intro demo (recorded into pak1.pak by mksample) loops until a key
// brings up the menu; a level given on the command line ("+map start")
// keeps the loop off.
constexpr std::string_view kVardoRc =
    "exec default.cfg\n"
    "exec config.cfg\n"
    "stuffcmds\n"
    "startdemos intro\n";

// ---- the game program ----------------------------------------------------------------

} // namespace

const std::array<const char*, 2> kSampleModels = {"models/paladin.mdl", "models/w_l1_c1.mdl"};
const std::array<const char*, 3> kSampleSounds = {"misc/null.wav", "misc/hith2o.wav", "player/burn.wav"};

namespace {

// Builtin slots of the engine's table that the program calls.
enum : int {
    kSetOrigin = 2,
    kSetModel = 3,
    kSetSize = 4,
    kRemove = 15,
    kFind = 18,
    kPrecacheSound = 19,
    kPrecacheModel = 20,
    kLightStyle = 35,
    kSound = 8,
    // The level unit's builtins (see AddUnitFunctions).
    kSpawn = 14,
    kChangeLevel = 70,
    kStartEffect = 88,
    kSpawnTemp = 93,
};

// What the start level's monsters and scenery are built from.
struct BaseBuiltins {
    Func setmodel, setsize, remove, find, lightstyle, precache_sound;
};

constexpr float kSolidTrigger = 1, kSolidSlideBox = 3, kMoveStep = 4;
constexpr float kFlagFly = 1, kFlagSwim = 2, kFlagMonster = 0x20, kFlagItem = 0x100;
constexpr const char* kMonsterModel = "models/paladin.mdl";
constexpr const char* kSceneryModel = "models/w_l1_c1.mdl";
constexpr const char* kWaterSound = "ambience/water1.wav";
constexpr const char* kFlicker = "mmnmmommommnonmmonqnmmo";

// Monsters that step toward a goal every tenth of a second (the walker
// toward the player's spawn spot, standing on the floor; the flier keeping
// above that spot as its enemy; the swimmer toward a mark in the pool),
// health items, an ambient sound, a light style, a static torch and a spark
// fountain.
void AddMonstersAndScenery(ProgsBuilder& b, const BaseBuiltins& base)
{
    Val self = b.Global(GlobalVar::this_ent);
    Val other = b.Global(GlobalVar::other_ent);
    Val time = b.Global(GlobalVar::time);
    Val world = b.Raw(TYPE_ENTITY, 0);
    auto field = [&](FieldVar f) { return b.EngineField(f); };
    Func droptofloor = b.Builtin("droptofloor", 34, {}, TYPE_FLOAT);
    Func movetogoal = b.Builtin("movetogoal", 67, {TYPE_FLOAT});
    Func makestatic = b.Builtin("makestatic", 69, {TYPE_ENTITY});
    Func ambientsound = b.Builtin("ambientsound", 74, {TYPE_VECTOR, TYPE_STRING, TYPE_FLOAT, TYPE_FLOAT});
    Func particle = b.Builtin("particle", 48, {TYPE_VECTOR, TYPE_VECTOR, TYPE_FLOAT, TYPE_FLOAT});
    auto think_in = [&](Func f, float seconds) {
        b.StoreField(self, field(FieldVar::think), b.FuncConst(f));
        b.StoreField(self, field(FieldVar::next_think), b.Op(OP_ADD_F, time, b.Float(seconds)));
    };

    Func step = b.Function("monster_step");
    b.Begin(step);
    b.Call(movetogoal, {b.Float(8)});
    think_in(step, 0.1f);
    b.End();

    // A level's walker or flier mark, when it has one, stands in for the
    // spawn spot as the goal.
    struct Monster {
        const char* name;
        float flags;
        const char* goal;
        const char* mark;
    } monsters[] = {{"monster_walker", 0, "info_player_start", "walk_mark"},
                    {"monster_flier", kFlagFly, "info_player_start", "fly_mark"},
                    {"monster_swimmer", kFlagSwim, "swim_mark", nullptr}};
    for (const Monster& m : monsters) {
        Func f = b.Function(m.name);
        b.Begin(f);
        b.StoreField(self, field(FieldVar::solid), b.Float(kSolidSlideBox));
        b.StoreField(self, field(FieldVar::movetype), b.Float(kMoveStep));
        b.Call(base.setmodel, {self, b.Str(kMonsterModel)});
        b.Call(base.setsize, {self, b.Vector(-16, -16, -24), b.Vector(16, 16, 32)});
        b.StoreField(self, field(FieldVar::flags), b.Float(kFlagMonster + m.flags));
        b.StoreField(self, field(FieldVar::health), b.Float(50));
        b.StoreField(self, field(FieldVar::yaw_speed), b.Float(20));
        Val goal = b.Local(TYPE_ENTITY);
        b.Store(goal, b.Call(base.find, {world, b.FieldConst(field(FieldVar::classname)), b.Str(m.mark ? m.mark : m.goal)}));
        if (m.mark)
            b.If(b.Op(OP_NOT_ENT, goal), [&] {
                b.Store(goal, b.Call(base.find, {world, b.FieldConst(field(FieldVar::classname)), b.Str(m.goal)}));
            });
        b.StoreField(self, field(FieldVar::goal_ent), goal);
        if (m.flags == kFlagFly)
            b.StoreField(self, field(FieldVar::enemy), goal);
        if (m.flags == 0)
            b.Call(droptofloor);
        think_in(step, 0.1f);
        b.End();
    }
    for (const char* goal_mark : {"swim_mark", "walk_mark", "fly_mark"}) {  // stay: the monsters' goals
        Func mark = b.Function(goal_mark);
        b.Begin(mark);
        b.End();
    }

    // Health: taken by a player who walks into it.
    Func take = b.Function("health_touch");
    b.Begin(take);
    b.If(b.Op(OP_EQ_S, b.LoadField(other, field(FieldVar::classname)), b.Str("player")), [&] {
        b.StoreField(other, field(FieldVar::health), b.Op(OP_ADD_F, b.LoadField(other, field(FieldVar::health)),
                                                          b.Float(25)));
        b.Call(base.remove, {self});
    });
    b.End();
    Func health = b.Function("item_health");
    b.Begin(health);
    b.StoreField(self, field(FieldVar::solid), b.Float(kSolidTrigger));
    b.StoreField(self, field(FieldVar::flags), b.Float(kFlagItem));
    b.Call(base.setmodel, {self, b.Str(kSceneryModel)});
    b.Call(base.setsize, {self, b.Vector(-8, -8, 0), b.Vector(8, 8, 16)});
    b.StoreField(self, field(FieldVar::touch), b.FuncConst(take));
    b.End();

    Func water = b.Function("ambient_water");
    b.Begin(water);
    b.Call(base.precache_sound, {b.Str(kWaterSound)});
    b.Call(ambientsound, {b.LoadField(self, field(FieldVar::origin)), b.Str(kWaterSound), b.Float(1), b.Float(3)});
    b.Call(base.remove, {self});
    b.End();

    Func flicker = b.Function("light_flicker");
    b.Begin(flicker);
    b.Call(base.lightstyle, {b.Float(kFlickerStyle), b.Str(kFlicker)});
    b.Call(base.remove, {self});
    b.End();

    Func torch = b.Function("decor_torch");
    b.Begin(torch);
    b.Call(base.setmodel, {self, b.Str(kSceneryModel)});
    b.Call(makestatic, {self});
    b.End();

    Func sparks = b.Function("fx_sparks_think");
    b.Begin(sparks);
    b.Call(particle, {b.LoadField(self, field(FieldVar::origin)), b.Vector(0, 0, 2), b.Float(224), b.Float(12)});
    think_in(sparks, 0.5f);
    b.End();
    Func fountain = b.Function("fx_sparks");
    b.Begin(fountain);
    think_in(sparks, 0.5f);
    b.End();
}

constexpr float kSolidNone = 0, kSolidBox = 2, kSolidBsp = 4, kSolidPhase = 5;
constexpr float kMoveWalk = 3, kMoveToss = 6, kMovePush = 7, kMoveFlyMissile = 9, kMoveBounce = 10;
constexpr float kFlagPlayer = 8, kFlagOnGround = 0x200;
constexpr float kJumpSpeed = 270;
// The model the thrown things show (any precached one serves).
constexpr const char* kThingModel = "models/w_l1_c1.mdl";

} // namespace

// ---- public builders ------------------------------------------------------------------

std::vector<uint8_t> sample_palette()
{
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        Rgb c = RampShade(i / 16, i % 16);
        pal[i * 3] = static_cast<uint8_t>(Clamp255(c.r));
        pal[i * 3 + 1] = static_cast<uint8_t>(Clamp255(c.g));
        pal[i * 3 + 2] = static_cast<uint8_t>(Clamp255(c.b));
    }
    // The transparent index: a dark violet, so that a picture drawn without
    // transparency shows where its holes are without glaring.
    pal[765] = 40;
    pal[766] = 0;
    pal[767] = 40;
    return pal;
}

std::vector<uint8_t> sample_colormap(const std::vector<uint8_t>& palette)
{
    if (palette.size() != 768)
        throw std::invalid_argument("sample_colormap: a palette has 768 bytes");
    std::vector<uint8_t> map(kSampleColormapSize);
    for (int row = 0; row < 64; row++) {
        int scale = 64 - row;  // in 32nds: row 0 doubles, row 32 keeps the colour
        for (int i = 0; i < 256; i++) {
            uint8_t out;
            if (i >= kSampleFullbright || row == 32) {
                out = static_cast<uint8_t>(i);
            } else {
                Rgb c = PalColour(palette, i);
                out = Nearest(palette, {Clamp255(c.r * scale / 32), Clamp255(c.g * scale / 32), Clamp255(c.b * scale / 32)},
                              kSampleFullbright);
            }
            map[static_cast<size_t>(row) * 256 + i] = out;
        }
    }
    map[64 * 256] = kSampleFullbright;
    return map;
}

std::vector<uint8_t> sample_blend_table(const std::vector<uint8_t>& palette)
{
    if (palette.size() != 768)
        throw std::invalid_argument("sample_blend_table: a palette has 768 bytes");
    std::vector<uint8_t> table(65536);
    for (int a = 0; a < 256; a++)
        for (int b = a; b < 256; b++) {
            Rgb ca = PalColour(palette, a), cb = PalColour(palette, b);
            uint8_t m = a == b && a != kSampleTransparent
                            ? static_cast<uint8_t>(a)
                            : Nearest(palette, {(ca.r + cb.r) / 2, (ca.g + cb.g) / 2, (ca.b + cb.b) / 2},
                                      kSampleTransparent);
            table[static_cast<size_t>(a) * 256 + b] = m;
            table[static_cast<size_t>(b) * 256 + a] = m;
        }
    return table;
}

std::vector<uint8_t> sample_player_translation()
{
    constexpr int kTopRamp = 1, kBottomRamp = 6;
    // The ramps that colours 1..10 put in place of the two player ramps.
    constexpr std::array<int, 10> kColourRamps = {2, 3, 4, 5, 7, 8, 9, 11, 12, 13};
    std::vector<uint8_t> block(14 * 256, 0);
    for (int i = 0; i < 256; i++) {
        int ramp = i / 16;
        block[256 + i] = ramp == kTopRamp ? static_cast<uint8_t>(i) : 255;
        block[512 + i] = ramp == kBottomRamp ? static_cast<uint8_t>(i) : 255;
        for (int k = 1; k <= 10; k++) {
            bool player = ramp == kTopRamp || ramp == kBottomRamp;
            block[static_cast<size_t>(768 + (k - 1) * 256 + i)] =
                static_cast<uint8_t>(player ? Pal(kColourRamps[static_cast<size_t>(k - 1)], i % 16) : i);
        }
    }
    // Classes find their block at 7168, 0, 3584, 7168, 7168: three blocks.
    std::vector<uint8_t> file;
    for (int n = 0; n < 3; n++)
        file.insert(file.end(), block.begin(), block.end());
    return file;
}

std::vector<uint8_t> sample_conchars()
{
    std::vector<uint8_t> px(256 * 128, 0);
    for (int n = 0; n < 512; n++) {
        int ch = n & 127;
        const char* g = ConsoleGlyph(ch);
        if (!g)
            continue;
        // Plain white; 128..255 a second colour; 256..511 the menu colour.
        uint8_t ink = static_cast<uint8_t>(n < 128 ? Pal(0, 15) : n < 256 ? Pal(4, 13) : Pal(6, 12));
        size_t base = static_cast<size_t>(n / 32) * 2048 + static_cast<size_t>(n % 32) * 8;
        ForGlyph(g, [&](int x, int y) { px[base + static_cast<size_t>(y) * 256 + static_cast<size_t>(x) + 1] = ink; });
    }
    return px;
}

std::vector<uint8_t> sample_tinyfont()
{
    std::vector<uint8_t> px(128 * 32, 0);
    for (int g = 0; g < 64; g++) {
        size_t base = static_cast<size_t>(g / 16) * 1024 + static_cast<size_t>(g % 16) * 8;
        ForGlyph(kTinyGlyphs[static_cast<size_t>(g)],
                 [&](int x, int y) { px[base + static_cast<size_t>(y) * 128 + static_cast<size_t>(x) + 1] = Pal(0, 15); });
    }
    return px;
}

std::vector<uint8_t> sample_picture(const std::string& name, int width, int height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("sample_picture: empty picture");
    return Picture(name, width, height, Style::Panel);
}

std::vector<uint8_t> sample_wad()
{
    WadWriter w;
    w.add("tinyfont", sample_tinyfont());
    for (const char* icon : {"ram", "net", "turtle"}) {
        std::vector<uint8_t> pic = Picture(icon, 32, 32, Style::Panel);
        w.add(icon, pic);
    }
    for (int i = 0; i <= 9; i++)
        w.add("num_" + std::to_string(i), Numeral(static_cast<char>('0' + i)));
    w.add("num_minus", Numeral('-'));
    w.add("num_colon", Numeral(':'));
    w.add("num_slash", Numeral('/'));
    return w.bytes();
}

// The unit's entities. trigger_changelevel takes a player to its "map";
// trigger_spawner, at its first touch by a player, spawns one entity into a
// new slot and one into a temporary slot (that one left out of saves) and
// starts one effect of each payload group; misc_nosave is a decoration the
// saves leave out. Their builtins must be in the engine's table for a
// player to pass these triggers.
void AddUnitFunctions(ProgsBuilder& b, Func setmodel, Func setorigin, Func put)
{
    Val self = b.Global(GlobalVar::this_ent);
    Val other = b.Global(GlobalVar::other_ent);
    auto field = [&](FieldVar f) { return b.EngineField(f); };
    constexpr float kSolidTrigger = 1, kFlagNoSave = 0x100000;
    Field map = b.NewField("map", TYPE_STRING);
    Func changelevel = b.Builtin("changelevel", kChangeLevel, {TYPE_STRING, TYPE_STRING});
    Func spawn = b.Builtin("spawn", kSpawn, {}, TYPE_ENTITY);
    Func spawntemp = b.Builtin("spawntemp", kSpawnTemp, {}, TYPE_ENTITY);
    Func starteffect = b.Builtin("starteffect", kStartEffect, {}, TYPE_FLOAT);
    auto is_player = [&] { return b.Op(OP_EQ_S, b.LoadField(other, field(FieldVar::classname)), b.Str("player")); };
    auto trigger = [&](const char* name, Func touch) {
        Func f = b.Function(name);
        b.Begin(f);
        b.StoreField(self, field(FieldVar::solid), b.Float(kSolidTrigger));
        b.Call(setmodel, {self, b.LoadField(self, field(FieldVar::model))});
        b.StoreField(self, field(FieldVar::touch), b.FuncConst(touch));
        b.End();
    };

    Func travel = b.Function("changelevel_touch");
    b.Begin(travel);
    b.If(is_player(), [&] { b.Call(changelevel, {b.LoadField(self, map), b.Str("")}); });
    b.End();
    trigger("trigger_changelevel", travel);

    Func fill = b.Function("spawner_touch");
    b.Begin(fill);
    b.If(is_player(), [&] {
        b.If(b.Op(OP_NOT_F, b.LoadField(self, field(FieldVar::frags))), [&] {
            b.StoreField(self, field(FieldVar::frags), b.Float(1));  // once
            Val e = b.Call(spawn);
            b.StoreField(e, field(FieldVar::classname), b.Str("spawned"));
            b.Call(setorigin, {e, b.Vector(0, -100, 32)});
            Val t = b.Call(spawntemp);
            b.StoreField(t, field(FieldVar::classname), b.Str("spawned_temp"));
            b.StoreField(t, field(FieldVar::flags), b.Float(kFlagNoSave));
            b.Call(setorigin, {t, b.Vector(0, 100, 32)});
            Val at = b.Vector(0, 0, 64), to = b.Vector(0, 0, 96), up = b.Vector(0, 0, 1);
            auto effect = [&](float type, std::initializer_list<Val> args) {
                std::vector<Val> all{b.Float(type)};
                all.insert(all.end(), args.begin(), args.end());
                switch (all.size()) {
                case 2: b.Call(starteffect, {all[0], all[1]}); break;
                case 3: b.Call(starteffect, {all[0], all[1], all[2]}); break;
                case 4: b.Call(starteffect, {all[0], all[1], all[2], all[3]}); break;
                case 5: b.Call(starteffect, {all[0], all[1], all[2], all[3], all[4]}); break;
                case 6: b.Call(starteffect, {all[0], all[1], all[2], all[3], all[4], all[5]}); break;
                default: b.Call(starteffect, {all[0], all[1], all[2], all[3], all[4], all[5], all[6], all[7]});
                }
            };
            effect(1, {at, to, at, up, b.Float(2), b.Float(3), b.Float(0.5f)});
            effect(2, {at, up, to, b.Float(4), b.Float(1)});
            effect(3, {at, b.Float(2)});
            effect(4, {at, up, b.Float(1)});
            effect(38, {at});
            effect(39, {at, up, b.Float(1)});
            effect(40, {at, up, to});
            effect(43, {at, to, b.Float(1), up, b.Float(2)});
            effect(44, {at, b.Float(3), b.Float(1)});
            effect(55, {at, b.Float(2), up, b.Float(8)});
            effect(18, {to});
            effect(5, {to});
        });
    });
    b.End();
    trigger("trigger_spawner", fill);

    // A player coming back into a level of the unit keeps how long it was
    // away (the engine's parm0) in its "time_away", and starts at the spawn
    // spot (not in the trigger it left by).
    Func reenter = b.Function("ClientReEnter");
    b.Begin(reenter);
    b.StoreField(self, b.NewField("time_away", TYPE_FLOAT), b.Global(GlobalVar::parm0));
    b.Call(put);
    b.End();
    b.SetFunc(GlobalVar::client_reenter, reenter);

    Func deco = b.Function("misc_nosave");
    b.Begin(deco);
    b.StoreField(self, field(FieldVar::flags), b.Float(kFlagNoSave));
    b.Call(setmodel, {self, b.Str(kSampleModels[0])});
    b.End();
}

// ---- a touch counter (the server benchmark's triggers) ----------------------------------
// trigger_multiple: a trigger of its own brush (or, without one, a box 48
// wide and 64 high on its origin) that counts the touches of anything in
// its "frags".
void AddTouchCounter(ProgsBuilder& b, Func setmodel, Func setsize)
{
    Val self = b.Global(GlobalVar::this_ent);
    auto field = [&](FieldVar f) { return b.EngineField(f); };
    Func count = b.Function("counter_touch");
    b.Begin(count);
    b.StoreField(self, field(FieldVar::frags), b.Op(OP_ADD_F, b.LoadField(self, field(FieldVar::frags)), b.Float(1)));
    b.End();
    Func f = b.Function("trigger_multiple");
    b.Begin(f);
    b.StoreField(self, field(FieldVar::solid), b.Float(1));  // a trigger
    Val model = b.LoadField(self, field(FieldVar::model));
    b.If(
        model, [&] { b.Call(setmodel, {self, model}); },
        [&] { b.Call(setsize, {self, b.Vector(-24, -24, 0), b.Vector(24, 24, 64)}); });
    b.StoreField(self, field(FieldVar::touch), b.FuncConst(count));
    b.End();
}
// ---- end of the touch counter -------------------------------------------------------------

// ---- lava burns ------------------------------------------------------------------------------
// After each move a player in lava (the liquid the engine found it in) burns:
// every half second 5 health for each level the lava reaches (feet, waist,
// eyes), with a sound; one burnt to nothing starts over at the spawn spot.
void AddLavaBurns(ProgsBuilder& b, Func put)
{
    constexpr float kContentsLava = -5, kChanVoice = 2, kBurnEvery = 0.5f, kBurnPerLevel = 5;
    Val self = b.Global(GlobalVar::this_ent);
    Val time = b.Global(GlobalVar::time);
    auto field = [&](FieldVar f) { return b.EngineField(f); };
    Func sound = b.Builtin("sound", kSound, {TYPE_ENTITY, TYPE_FLOAT, TYPE_STRING, TYPE_FLOAT, TYPE_FLOAT});
    Field burn_time = b.NewField("burn_time", TYPE_FLOAT);
    Field health = field(FieldVar::health);
    Func post = b.Function("PlayerPostThink");
    b.Begin(post);
    b.If(b.Op(OP_EQ_F, b.LoadField(self, field(FieldVar::watertype)), b.Float(kContentsLava)), [&] {
        b.If(b.Op(OP_LT, b.LoadField(self, burn_time), time), [&] {
            b.StoreField(self, burn_time, b.Op(OP_ADD_F, time, b.Float(kBurnEvery)));
            Val burn = b.Op(OP_MUL_F, b.LoadField(self, field(FieldVar::waterlevel)), b.Float(kBurnPerLevel));
            b.StoreField(self, health, b.Op(OP_SUB_F, b.LoadField(self, health), burn));
            b.Call(sound, {self, b.Float(kChanVoice), b.Str(kSampleSounds[2]), b.Float(1), b.Float(1)});
            b.If(b.Op(OP_LE, b.LoadField(self, health), b.Float(0)), [&] {
                b.StoreField(self, field(FieldVar::velocity), b.Vector(0, 0, 0));
                b.Call(put);
            });
        });
    });
    b.End();
    b.SetFunc(GlobalVar::player_postthink, post);
}
// ---- end of lava burns -----------------------------------------------------------------------

std::vector<uint8_t> sample_progs()
{
    ProgsBuilder b(Layout::v112);
    Val self = b.Global(GlobalVar::this_ent);
    Val world = b.Raw(TYPE_ENTITY, 0);
    auto field = [&](FieldVar f) { return b.EngineField(f); };

    Func setorigin = b.Builtin("setorigin", kSetOrigin, {TYPE_ENTITY, TYPE_VECTOR});
    Func setmodel = b.Builtin("setmodel", kSetModel, {TYPE_ENTITY, TYPE_STRING});
    Func setsize = b.Builtin("setsize", kSetSize, {TYPE_ENTITY, TYPE_VECTOR, TYPE_VECTOR});
    Func remove = b.Builtin("remove", kRemove, {TYPE_ENTITY});
    Func find = b.Builtin("find", kFind, {TYPE_ENTITY, TYPE_FIELD, TYPE_STRING}, TYPE_ENTITY);
    Func lightstyle = b.Builtin("lightstyle", kLightStyle, {TYPE_FLOAT, TYPE_STRING});
    Func precache_sound = b.Builtin("precache_sound", kPrecacheSound, {TYPE_STRING}, TYPE_STRING);
    Func precache_model = b.Builtin("precache_model", kPrecacheModel, {TYPE_STRING}, TYPE_STRING);

    // Keys of the maps' entities that no engine field holds (the parser
    // names the lights' "light" key "light_lev").
    Field speed = b.NewField("speed", TYPE_FLOAT), height = b.NewField("height", TYPE_FLOAT);
    b.NewField("light_lev", TYPE_FLOAT);

    // Map entities.
    Func worldspawn = b.Function("worldspawn");
    b.Begin(worldspawn);
    for (const char* model : kSampleModels)
        b.Call(precache_model, {b.Str(model)});
    for (const char* sound : kSampleSounds)
        b.Call(precache_sound, {b.Str(sound)});
    b.Call(lightstyle, {b.Float(0), b.Str("m")});  // normal light for style 0
    b.End();

    Func start = b.Function("info_player_start");  // stays: the spawn spot
    b.Begin(start);
    b.End();

    Func light = b.Function("light");  // the map's light is baked in
    b.Begin(light);
    b.Call(remove, {self});
    b.End();

    // Brush movers: walls stand; doors and lifts go back and forth, turning
    // direction every `wait` seconds of their own clock (and when something
    // blocks them); turning platforms turn for good.
    Field wait = b.NewField("wait", TYPE_FLOAT);
    auto f_local = [&] { return b.LoadField(self, field(FieldVar::local_time)); };
    auto set_next = [&](Val v) { b.StoreField(self, field(FieldVar::next_think), v); };
    auto reverse = [&] {
        b.StoreField(self, field(FieldVar::velocity),
                     b.Op(OP_SUB_V, b.Vector(0, 0, 0), b.LoadField(self, field(FieldVar::velocity))));
    };
    Func turn = b.Function("mover_turn");
    b.Begin(turn);
    reverse();
    set_next(b.Op(OP_ADD_F, f_local(), b.LoadField(self, wait)));
    b.End();
    // blocked: back the way it came, taking as long as it went
    Func blocked = b.Function("mover_blocked");
    b.Begin(blocked);
    reverse();
    set_next(b.Op(OP_SUB_F, b.Op(OP_ADD_F, b.Op(OP_MUL_F, f_local(), b.Float(2)), b.LoadField(self, wait)),
                  b.LoadField(self, field(FieldVar::next_think))));
    b.End();
    Func rearm = b.Function("rotator_rearm");
    b.Begin(rearm);
    set_next(b.Op(OP_ADD_F, f_local(), b.Float(60)));
    b.End();
    auto brush = [&](const char* name, const std::function<void()>& body) {
        Func f = b.Function(name);
        b.Begin(f);
        b.StoreField(self, field(FieldVar::solid), b.Float(kSolidBsp));
        b.StoreField(self, field(FieldVar::movetype), b.Float(kMovePush));
        b.Call(setmodel, {self, b.LoadField(self, field(FieldVar::model))});
        body();
        b.End();
    };
    brush("func_wall", [] {});
    brush("func_door", [&] {
        b.StoreField(self, field(FieldVar::velocity),
                     b.Op(OP_MUL_VF, b.LoadField(self, field(FieldVar::move_dir)), b.LoadField(self, speed)));
        b.StoreField(self, wait, b.Float(1.5f));
        b.StoreField(self, field(FieldVar::think), b.FuncConst(turn));
        b.StoreField(self, field(FieldVar::blocked), b.FuncConst(blocked));
        set_next(b.Float(1.5f));
    });
    brush("func_plat", [&] {
        b.StoreField(self, field(FieldVar::velocity), b.Op(OP_MUL_VF, b.Vector(0, 0, 0.5f), b.LoadField(self, height)));
        b.StoreField(self, wait, b.Float(2));
        b.StoreField(self, field(FieldVar::think), b.FuncConst(turn));
        b.StoreField(self, field(FieldVar::blocked), b.FuncConst(blocked));
        set_next(b.Float(2));
    });
    brush("func_rotating", [&] {
        b.StoreField(self, field(FieldVar::angle_velocity), b.Op(OP_MUL_VF, b.Vector(0, 1, 0), b.LoadField(self, speed)));
        b.StoreField(self, field(FieldVar::think), b.FuncConst(rearm));
        set_next(b.Float(60));
    });

    // Thrown things remember where they began and how, and start over.
    Field home = b.NewField("home", TYPE_VECTOR), launch = b.NewField("launch", TYPE_VECTOR);
    Val time = b.Global(GlobalVar::time);
    Func relaunch = b.Function("thing_relaunch");
    b.Begin(relaunch);
    b.Call(setorigin, {self, b.LoadField(self, home)});
    b.StoreField(self, field(FieldVar::velocity), b.LoadField(self, launch));
    b.StoreField(self, field(FieldVar::flags), b.Float(0));
    b.StoreField(self, field(FieldVar::next_think), b.Op(OP_ADD_F, time, b.LoadField(self, wait)));
    b.End();
    Func hit = b.Function("missile_hit");  // starts over half a second after a hit
    b.Begin(hit);
    b.StoreField(self, field(FieldVar::next_think), b.Op(OP_ADD_F, time, b.Float(0.5f)));
    b.End();
    // again: seconds between starts; 0 starts over after a hit, -1 never.
    auto thing = [&](const char* name, float movetype, float solid, float half, float again) {
        Func f = b.Function(name);
        b.Begin(f);
        b.StoreField(self, field(FieldVar::movetype), b.Float(movetype));
        b.StoreField(self, field(FieldVar::solid), b.Float(solid));
        b.Call(setmodel, {self, b.Str(kThingModel)});
        b.Call(setsize, {self, b.Vector(-half, -half, -half), b.Vector(half, half, half)});
        b.StoreField(self, home, b.LoadField(self, field(FieldVar::origin)));
        b.StoreField(self, launch, b.LoadField(self, field(FieldVar::velocity)));
        b.StoreField(self, field(FieldVar::think), b.FuncConst(relaunch));
        if (again > 0) {
            b.StoreField(self, wait, b.Float(again));
            b.StoreField(self, field(FieldVar::next_think), b.Op(OP_ADD_F, time, b.Float(again)));
        } else if (again == 0) {
            b.StoreField(self, field(FieldVar::touch), b.FuncConst(hit));
        }
        b.End();
    };
    thing("misc_crate", kMoveToss, kSolidBox, 8, -1);
    thing("misc_grenade", kMoveBounce, kSolidBox, 2, 3);
    thing("misc_missile", kMoveFlyMissile, kSolidBox, 0, 0);
    thing("misc_phase_missile", kMoveFlyMissile, kSolidPhase, 0, 0);
    thing("misc_gib", kMoveToss, kSolidNone, 2, 3);

    // The player: placed at the first spawn spot (the world's origin when
    // the map has none), walking, with a full health bar.
    Func put = b.Function("PutClientInServer");
    b.Begin(put);
    {
        Val spot = b.Call(find, {world, b.FieldConst(field(FieldVar::classname)), b.Str("info_player_start")});
        b.StoreField(self, field(FieldVar::classname), b.Str("player"));
        b.StoreField(self, field(FieldVar::health), b.Float(100));
        b.StoreField(self, field(FieldVar::max_health), b.Float(100));
        b.StoreField(self, field(FieldVar::friction), b.Float(1));  // ground friction at its full rate
        b.StoreField(self, field(FieldVar::solid), b.Float(kSolidBox));
        b.StoreField(self, field(FieldVar::movetype), b.Float(kMoveWalk));
        b.StoreField(self, field(FieldVar::flags), b.Float(kFlagPlayer));
        b.StoreField(self, field(FieldVar::view_offset), b.Vector(0, 0, 22));
        Val cls = b.Global(GlobalVar::game_playerclass);
        b.If(
            cls, [&] { b.StoreField(self, field(FieldVar::player_class), cls); },
            [&] { b.StoreField(self, field(FieldVar::player_class), b.Float(1)); });
        b.StoreField(self, field(FieldVar::angles), b.LoadField(spot, field(FieldVar::angles)));
        b.StoreField(self, field(FieldVar::force_angle), b.Float(1));
        b.Call(setorigin, {self, b.Op(OP_ADD_V, b.LoadField(spot, field(FieldVar::origin)), b.Vector(0, 0, 1))});
        // A body: the others see it, and the client moves its view with its
        // own entity only while that has a model.
        b.Call(setmodel, {self, b.Str(kSampleModels[0])});
        b.Call(setsize, {self, b.Vector(-16, -16, -24), b.Vector(16, 16, 32)});
    }
    b.End();
    b.SetFunc(GlobalVar::client_spawn, put);

    // Killing oneself costs a frag and starts over, at rest, at the spawn spot.
    Func kill = b.Function("ClientKill");
    b.Begin(kill);
    b.StoreField(self, field(FieldVar::frags), b.Op(OP_SUB_F, b.LoadField(self, field(FieldVar::frags)), b.Float(1)));
    b.StoreField(self, field(FieldVar::velocity), b.Vector(0, 0, 0));
    b.Call(put);
    b.End();
    b.SetFunc(GlobalVar::client_kill, kill);

    // Before each move: the jump button lifts a player who stands on
    // something (as long as it is held, at every landing).
    Func prethink = b.Function("PlayerPreThink");
    b.Begin(prethink);
    {
        Field flags = field(FieldVar::flags);
        Field velocity_z{field(FieldVar::velocity).word + 2, TYPE_FLOAT};
        b.If(b.LoadField(self, field(FieldVar::button_jump)), [&] {
            Val f = b.LoadField(self, flags);
            b.If(b.Op(OP_BITAND, f, b.Float(kFlagOnGround)), [&] {
                b.StoreField(self, flags, b.Op(OP_SUB_F, f, b.Float(kFlagOnGround)));
                b.StoreField(self, velocity_z, b.Op(OP_ADD_F, b.LoadField(self, velocity_z), b.Float(kJumpSpeed)));
            });
        });
    }
    b.End();
    b.SetFunc(GlobalVar::player_prethink, prethink);

    AddMonstersAndScenery(b, {setmodel, setsize, remove, find, lightstyle, precache_sound});

    // The rest of the engine's entry points have nothing to do here.
    const std::pair<const char*, GlobalVar> empty[] = {
        {"StartFrame", GlobalVar::start_frame}, {"ClientConnect", GlobalVar::client_connect},
{"ClientDisconnect", GlobalVar::client_disconnect},
        {"ClassChange", GlobalVar::class_change},
    };
    for (const auto& [name, g] : empty) {
        Func f = b.Function(name);
        b.Begin(f);
        b.End();
        b.SetFunc(g, f);
    }
    AddUnitFunctions(b, setmodel, setorigin, put);
    AddTouchCounter(b, setmodel, setsize);
    AddLavaBurns(b, put);
    return b.Bytes();
}

std::vector<SampleFile> sample_files()
{
    std::vector<SampleFile> files;
    auto add = [&](std::string name, std::vector<uint8_t> data) { files.push_back({std::move(name), std::move(data)}); };

    add("progs.dat", sample_progs());
    add("maps/start.bsp", TitledMap(SampleStart(), 1, kSampleSong));
    add("maps/demo1.bsp", TitledMap(SampleDemo1(), 2));  // what a dedicated server starts on its own
    add("maps/room.bsp", TitledMap(map_room(), 3));
    for (int n = 1; n <= 3; n++)
        add("maps/unit" + std::to_string(n) + ".bsp", TitledMap(SampleUnit(n), 3 + n));
    add("maps/moves.bsp", build_map_bytes(SampleMoves()));  // the end-to-end tests' walks
    add("maps/crowd.bsp", build_map_bytes(SampleCrowd()));
    add("strings.txt", TextBytes(kStrings));
    for (const char* model : kSampleModels)
        add(model, alias_simple().build());
    add("default.cfg", TextBytes(kDefaultCfg));
    add("vardo.rc", TextBytes(kVardoRc));

    std::vector<uint8_t> palette = sample_palette();
    std::vector<uint8_t> blend = sample_blend_table(palette);
    add("gfx/colormap.lmp", sample_colormap(palette));
    add("gfx/palette.lmp", palette);
    add("gfx.wad", sample_wad());
    add("gfx/tinttab.lmp", blend);
    add("gfx/tinttab2.lmp", blend);
    add("gfx/player.lmp", sample_player_translation());

    // Fonts and the pictures the console and the loading disc need at start.
    add("gfx/menu/conchars.lmp", sample_conchars());
    add("gfx/menu/conback.lmp", ConsoleBackground());
    add("gfx/menu/backtile.lmp", BackTile());
    add("gfx/menu/bigfont.lmp", BigFont());
    add("gfx/menu/bigfont2.lmp", BigFont());
    for (int n = 0; n <= 17; n++)
        add("gfx/menu/skull" + std::to_string(n) + ".lmp",
            Picture("gfx/menu/skull" + std::to_string(n) + ".lmp", 24, 24, Style::Icon));

    // Placeholder pictures of the menus, the status bar and the screens, at
    // sizes that keep each inside a 320 x 240 screen where it is drawn.
    struct Pic {
        std::string name;
        int w, h;
        Style style;
    };
    std::vector<Pic> pics;
    auto series = [&](const std::string& pattern, int from, int to, int w, int h, Style style, bool two_digits = false) {
        for (int i = from; i <= to; i++) {
            std::string num = std::to_string(i);
            if (two_digits && num.size() < 2)
                num = "0" + num;
            std::string name = pattern;
            name.replace(name.find('#'), 1, num);
            pics.push_back({name, w, h, style});
        }
    };
    series("gfx/menu/title#.lmp", 0, 8, 192, 32, Style::Panel);
    series("gfx/menu/menudot#.lmp", 1, 8, 16, 16, Style::Icon);
    series("gfx/menu/help#.lmp", 1, 5, 320, 200, Style::Background, true);
    series("gfx/menu/netp#.lmp", 1, 5, 48, 64, Style::Icon);
    pics.push_back({"gfx/menu/hplaque.lmp", 32, 160, Style::Panel});
    // The loading bars run 106 pixels from x 42 on rows 87..102.
    pics.push_back({"gfx/menu/loading.lmp", 160, 104, Style::Panel});
    pics.push_back({"gfx/menu/paused.lmp", 128, 24, Style::Panel});
    pics.push_back({"gfx/menu/save.lmp", 160, 24, Style::Panel});
    pics.push_back({"gfx/menu/load.lmp", 160, 24, Style::Panel});
    pics.push_back({"gfx/menu/frame.lmp", 64, 64, Style::Panel});
    for (const char* bg : {"jungle", "desert", "empire", "castle", "mpend", "mpmid", "end-1", "end-2", "end-3"})
        pics.push_back({std::string("gfx/") + bg + ".lmp", 320, 200, Style::Background});
    series("gfx/cport#.lmp", 1, 5, 56, 72, Style::Panel);
    series("gfx/arti#.lmp", 0, 14, 32, 32, Style::Icon, true);
    pics.push_back({"gfx/artisel.lmp", 32, 32, Style::Icon});
    series("gfx/armor#.lmp", 1, 4, 32, 24, Style::Panel);
    for (const char* ring : {"ring_f", "ring_w", "ring_t", "ring_r"})
        pics.push_back({std::string("gfx/") + ring + ".lmp", 32, 24, Style::Icon});
    for (const char* strip : {"ringhlth", "rhlthcvr", "rhlthcv2"})
        pics.push_back({std::string("gfx/") + strip + ".lmp", 32, 4, Style::Panel});
    for (const char* anim : {"rngtrn", "rngwtr", "rngfly", "pwrbook", "durhst", "durshd"})
        series(std::string("gfx/") + anim + "#.lmp", 1, 16, 32, 32, Style::Icon);
    pics.push_back({"gfx/topbar1.lmp", 160, 46, Style::Panel});
    pics.push_back({"gfx/topbar2.lmp", 160, 46, Style::Panel});
    pics.push_back({"gfx/topbumpl.lmp", 32, 23, Style::Icon});
    pics.push_back({"gfx/topbumpm.lmp", 44, 8, Style::Icon});
    pics.push_back({"gfx/topbumpr.lmp", 51, 23, Style::Icon});
    for (const char* bar : {"bmana", "gmana"})
        pics.push_back({std::string("gfx/") + bar + ".lmp", 8, 18, Style::Panel});
    for (const char* cover : {"bmanacov", "gmanacov"})
        pics.push_back({std::string("gfx/") + cover + ".lmp", 8, 4, Style::Panel});
    pics.push_back({"gfx/bmmana.lmp", 32, 18, Style::Panel});
    pics.push_back({"gfx/gmmana.lmp", 32, 18, Style::Panel});
    pics.push_back({"gfx/hpchain.lmp", 224, 8, Style::Panel});
    pics.push_back({"gfx/hpgem.lmp", 8, 10, Style::Icon});
    pics.push_back({"gfx/chnlcov.lmp", 8, 10, Style::Panel});
    pics.push_back({"gfx/chnrcov.lmp", 8, 10, Style::Panel});
    pics.push_back({"gfx/btmbar1.lmp", 160, 98, Style::Panel});
    pics.push_back({"gfx/btmbar2.lmp", 160, 98, Style::Panel});
    for (const char* edge : {"box_tl", "box_ml", "box_bl", "box_tr", "box_mr", "box_br"})
        pics.push_back({std::string("gfx/") + edge + ".lmp", 8, 8, Style::Panel});
    for (const char* middle : {"box_tm", "box_mm", "box_mm2", "box_bm"})
        pics.push_back({std::string("gfx/") + middle + ".lmp", 16, 8, Style::Panel});
    for (const Pic& p : pics)
        add(p.name, Picture(p.name, p.w, p.h, p.style));
    for (int d = 0; d <= 9; d++)
        add("gfx/artinum" + std::to_string(d) + ".lmp", SmallDigit(static_cast<char>('0' + d)));
    AddSounds(files);
    add(std::string("midi/") + kSampleSong + ".mid", midi_tune().build());
    return files;
}

void write_sample(const std::string& base_dir)
{
    std::filesystem::path dir = std::filesystem::path(base_dir) / "rira1";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("write_sample: cannot create " + dir.string() + ": " + ec.message());
    PakWriter pak;
    for (const SampleFile& f : sample_files())
        pak.add(f.name, f.data);
    pak.write((dir / "pak0.pak").string());
}

} // namespace kit
