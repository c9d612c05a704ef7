/*
 * Draws the flat parts of the screen: text, pictures, fills, tiles, the fade, the console
 * background and the crosshair. Draw_Init must run first to load the fonts, disc frames and back
 * tile; other pictures come from the WAD or, on demand, from a table of cache handles. Picture
 * headers are checked against their size when loaded, and the drawers then index the pixels
 * without testing again. Rectangles are cut to the screen before writing: pictures go to
 * vid.buffer, while the two text fonts go to vid.conbuffer, blended as the shared trans_level
 * says.
 */
#include "ui/draw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/view.h"
#include "core/errors.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/wad.h"
#include "platform/vid_sdl.h"
#include "render/render.h"
#include "sound/sound.h"
#include "ui/sbar.h"
#include "ui/screen.h"

// Zone memory owned here and released before each reload, like the disc frames and the back tile.
uint8_t* draw_chars;
// Points at a WAD lump, not at a block of its own, so it is never freed here and must be fetched
// again when the WAD is reloaded.
uint8_t* draw_smallchars;
// A frame whose file is missing stays NULL; Draw_BeginDisc tests for that.
pic_t* draw_disc[MAX_DISC_FRAMES];
pic_t* draw_backtile;
rectdesc_t r_rectdesc;
// Text blending: 0 writes glyph pixels as they are, 1 and 2 look them up in the blend table in
// opposite orders, and other values draw no text.
int trans_level;
// Set only while Draw_ReInit runs. It tells Draw_Init that the pointers hold earlier loads to be
// freed, not start-up values.
int draw_reinit;
// The cache handle of the picture Draw_CachePicResize scaled last.
cacheuser_t* intermissionScreen;

// The disc frame the indicator shows next.
static int disc_frame;

namespace {

// A sheet 256 pixels wide and 128 high: 32 glyphs a row in 16 rows, which covers the 512 codes
// Draw_Character can ask for.
constexpr int CONCHARS_SIZE = 256 * 128;
// The small font is drawn up to glyph 63: (63 / 16) * 1024 + 15 * 8 + 4 * 128 + 8.
constexpr int TINYFONT_MIN_SIZE = 3712;

struct cachepic_t {
    char name[64];
    cacheuser_t cache;
};
// Entries are added at the end and keep their place, so a pointer to one stays good. The count
// goes back to 0 only in a Draw_Init outside Draw_ReInit.
cachepic_t menu_cachepics[MAX_CACHED_PICS];
int menu_numcachepics;

// A picture file or lump of `size` bytes whose header promises no more
// pixels than it holds.
bool pic_fits(const void* data, long long size)
{
    // The size is tested before the header is read, so a shorter block is refused without touching
    // its fields.
    if (!data || size < static_cast<long long>(sizeof(pic_t)))
        return false;
    const pic_t* p = static_cast<const pic_t*>(data);
    // The product is 64-bit: two large int dimensions could otherwise wrap round to a small number
    // and pass.
    return p->width >= 0 && p->height >= 0 &&
           static_cast<long long>(p->width) * p->height <= size - static_cast<long long>(sizeof(pic_t));
}

[[noreturn]] void bad_picture(const char* caller, const char* path)
{
    Sys_Error("%s: %s is not a valid picture", caller, path);
}

// Returns the entry for the path, adding one if none exists, so the result is never NULL. A new
// entry holds no picture yet; loading is left to the caller.
cachepic_t* find_cachepic(const char* path)
{
    for (int i = 0; i < menu_numcachepics; i++)
        if (!strcmp(path, menu_cachepics[i].name))
            return &menu_cachepics[i];
    // Names are kept cut to 63 characters; a longer path matches its cut form.
    char cut[sizeof(menu_cachepics[0].name)];
    // Without this second search a path longer than the name field would miss its stored,
    // shortened form and take a new entry on each call.
    x_strlcpy(cut, path, sizeof(cut));
    for (int i = 0; i < menu_numcachepics; i++)
        if (!strcmp(cut, menu_cachepics[i].name))
            return &menu_cachepics[i];
    if (menu_numcachepics == MAX_CACHED_PICS)
        Sys_Error("menu_numcachepics == MAX_CACHED_PICS");
    cachepic_t* pic = &menu_cachepics[menu_numcachepics++];
    x_strlcpy(pic->name, path, sizeof(pic->name));
    pic->cache.data = nullptr;
    return pic;
}

// The cached picture of the path; NULL when its file is not there (or
// fatal, as the caller says). A loaded file is checked before it is used.
pic_t* cache_pic(const char* path, bool fatal)
{
    // A cached picture is returned at once and not checked again. The pointer leads into cache
    // memory, so callers should ask by path at each use instead of keeping it.
    cachepic_t* entry = find_cachepic(path);
    if (void* data = Cache_Check(&entry->cache))
        return static_cast<pic_t*>(data);
    FS_LoadCacheFile(path, &entry->cache);
    void* data = Cache_Check(&entry->cache);
    if (!data) {
        if (!fatal)
            return nullptr;
        Sys_Error("%s: failed to load %s", "Draw_CachePic", path);
    }
    // fs_filesize refers to the file just loaded, so no other load may come between that call and
    // this check.
    if (!pic_fits(data, fs_filesize)) {
        // A bad picture is dropped from the cache before the error, because a later hit would
        // return it unchecked.
        Cache_Free(&entry->cache);
        bad_picture("Draw_CachePic", path);
    }
    return static_cast<pic_t*>(data);
}

// ---- Pixel writers, every one clipped to the screen ----------------------------

struct span_t {
    int x0, y0, x1, y1;  // the visible part on the screen, [x0, x1) x [y0, y1)
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Limits both edges to the screen in 64 bits, so x + w cannot overflow. On a screen 320 wide, x =
// -5 with w = 20 gives [0, 15), and x = 400 gives [320, 320), which is empty.
span_t clip(long long x, long long y, long long w, long long h)
{
    const long long sw = vid.width, sh = vid.height;
    span_t s;
    s.x0 = static_cast<int>(x < 0 ? 0 : (x > sw ? sw : x));
    s.y0 = static_cast<int>(y < 0 ? 0 : (y > sh ? sh : y));
    s.x1 = static_cast<int>(x + w > sw ? sw : (x + w < 0 ? 0 : x + w));
    s.y1 = static_cast<int>(y + h > sh ? sh : (y + h < 0 ? 0 : y + h));
    return s;
}

// Copies a w x h block of src (stride bytes a row) to (x, y); op(dest, s)
// writes one source pixel.
template <typename Op>
void blit(int x, int y, int w, int h, const uint8_t* src, int stride, uint8_t* buffer, long long rowbytes, Op op)
{
    const span_t s = clip(x, y, w, h);
    if (s.empty() || !buffer)
        return;
    for (int row = s.y0; row < s.y1; row++) {
        // Skips the source rows and columns that were cut off: at x = -5 the first visible pixel
        // is column 5 of the source.
        const uint8_t* in = src + static_cast<long long>(row - y) * stride + (s.x0 - x);
        uint8_t* out = buffer + row * rowbytes + s.x0;
        for (int i = 0; i < s.x1 - s.x0; i++)
            op(out[i], in[i]);
    }
}

// The opaque case needs no test per pixel, so whole visible rows are copied. Source and screen
// must not overlap.
void copy_block(int x, int y, int w, int h, const uint8_t* src, int stride)
{
    const span_t s = clip(x, y, w, h);
    if (s.empty() || !vid.buffer)
        return;
    for (int row = s.y0; row < s.y1; row++)
        memcpy(vid.buffer + static_cast<long long>(row) * vid.rowbytes + s.x0,
               src + static_cast<long long>(row - y) * stride + (s.x0 - x), static_cast<size_t>(s.x1 - s.x0));
}

// In pictures index 255 is the transparent one, unlike the fonts, where it is 0.
void trans_block(int x, int y, int w, int h, const uint8_t* src, int stride)
{
    blit(x, y, w, h, src, stride, vid.buffer, vid.rowbytes, [](uint8_t& d, uint8_t p) {
        if (p != 255)
            d = p;
    });
}

// A font glyph: index 0 is transparent, the rest blends by trans_level.
void glyph_block(int x, int y, int w, int h, const uint8_t* src, int stride)
{
    const uint8_t* table = mainTransTable;
    switch (trans_level) {
    case 0:
        blit(x, y, w, h, src, stride, vid.conbuffer, vid.conrowbytes, [](uint8_t& d, uint8_t p) {
            if (p)
                d = p;
        });
        return;
    case 1:
    case 2:
        // The blended levels need the translucency table; until it exists they draw nothing.
        if (!table)
            return;
        blit(x, y, w, h, src, stride, vid.conbuffer, vid.conrowbytes, [table](uint8_t& d, uint8_t p) {
            if (!p)
                return;
            // The table is 256 x 256 and the level decides which pixel picks the row. For screen
            // pixel 3 and glyph pixel 5, level 1 reads entry 773 and level 2 reads entry 1283.
            d = trans_level == 1 ? table[d * 256 + p] : table[p * 256 + d];
        });
        return;
    default:
        return;
    }
}

}  // namespace

// ---- Loading -----------------------------------------------------------------------

static void load_fonts_and_tiles()
{
    if (draw_chars)
        Z_Free(draw_chars);
    draw_chars = FS_LoadZoneFile("gfx/menu/conchars.lmp", Z_SECZONE);
    if (!draw_chars)
        Sys_Error("%s: failed to load %s", "Draw_Init", "gfx/menu/conchars.lmp");
    // Draw_Character computes offsets over the whole sheet without a bounds check, so a shorter
    // file has to stop here.
    if (fs_filesize < CONCHARS_SIZE)
        Sys_Error("%s: %s is %d bytes, not %d", "Draw_Init", "gfx/menu/conchars.lmp", fs_filesize, CONCHARS_SIZE);

    int size = 0;
    draw_smallchars = static_cast<uint8_t*>(W_GetLump("tinyfont", &size));
    if (size < TINYFONT_MIN_SIZE)
        Sys_Error("%s: %s is %d bytes, at least %d needed", "Draw_Init", "tinyfont", size, TINYFONT_MIN_SIZE);

    // Frame 0 is loaded last. In a first start disc_frame is 0 and the array is empty, so
    // Draw_BeginDisc does nothing until all the other frames have been tried.
    for (int n = MAX_DISC_FRAMES - 1; n >= 0; n--) {
        if (draw_disc[n])
            Z_Free(draw_disc[n]);
        char path[32];
        snprintf(path, sizeof(path), "gfx/menu/skull%d.lmp", n);
        draw_disc[n] = reinterpret_cast<pic_t*>(FS_LoadZoneFile(path, Z_SECZONE));
        // A missing frame is accepted, but one that exists must be valid.
        if (draw_disc[n] && !pic_fits(draw_disc[n], fs_filesize))
            bad_picture("Draw_Init", path);
    }

    if (draw_backtile)
        Z_Free(draw_backtile);
    draw_backtile = reinterpret_cast<pic_t*>(FS_LoadZoneFile("gfx/menu/backtile.lmp", Z_SECZONE));
    if (!draw_backtile)
        Sys_Error("%s: failed to load %s", "Draw_Init", "gfx/menu/backtile.lmp");
    // The tile repeats by its size: an empty one cannot cover anything.
    if (!pic_fits(draw_backtile, fs_filesize) || draw_backtile->width < 1 || draw_backtile->height < 1)
        bad_picture("Draw_Init", "gfx/menu/backtile.lmp");
    // r_rectdesc points into the tile just loaded, so it has to be filled again after every
    // reload; Draw_TileClear reads only this copy.
    r_rectdesc.tilewidth = draw_backtile->width;
    r_rectdesc.tileheight = draw_backtile->height;
    r_rectdesc.ptexbytes = draw_backtile->data();
    r_rectdesc.rowbytes = draw_backtile->width;
}

void Draw_Init()
{
    // The hooks are set before anything is loaded, so Draw_BeginDisc must cope with frames that
    // are not there yet.
    fs_hooks.begindisc = Draw_BeginDisc;
    fs_hooks.enddisc = Draw_EndDisc;
    // In a first start the pointers are cleared so that the loader frees nothing. During
    // Draw_ReInit they are kept, which lets it release the old blocks, and the cached pictures
    // keep their entries.
    if (!draw_reinit) {
        menu_numcachepics = 0;
        disc_frame = 0;
        for (pic_t*& d : draw_disc)
            d = nullptr;
        draw_chars = nullptr;
        draw_backtile = nullptr;
    }
    load_fonts_and_tiles();
}

// Reloads the WAD and everything taken from it. The WAD comes first because Draw_Init takes the
// small font out of it, and the screen and status bar are set up again afterwards.
void Draw_ReInit()
{
    draw_reinit = 1;
    const int saved = scr_disabled_for_loading;
    // Keeps console printing from redrawing the screen while the art is being replaced. The
    // earlier value is put back at the end, as the caller may have set the flag itself.
    scr_disabled_for_loading = 1;
    W_LoadWadFile("gfx.wad");
    Draw_Init();
    SCR_Init();
    Sbar_Init();
    draw_reinit = 0;
    scr_disabled_for_loading = saved;
}

// A missing, short or inconsistent lump is fatal, so callers need no NULL check.
pic_t* Draw_PicFromWad(const char* name)
{
    int size = 0;
    void* lump = W_GetLump(name, &size);
    if (!pic_fits(lump, size))
        bad_picture("Draw_PicFromWad", name);
    // Lumps need not be aligned; the drawers read the header as ints.
    if (reinterpret_cast<uintptr_t>(lump) % alignof(pic_t)) {
        // The copy lies on the hunk and is not freed here; a lump that is already aligned is
        // returned in place.
        void* copy = Hunk_AllocName(size, name);
        memcpy(copy, lump, static_cast<size_t>(size));
        lump = copy;
    }
    return static_cast<pic_t*>(lump);
}

// Stops with an error when the file is missing, so the result can be used directly.
pic_t* Draw_CachePic(const char* path)
{
    return cache_pic(path, true);
}

// A missing file gives NULL here, but a damaged one is still fatal.
pic_t* Draw_CachePicIfPresent(const char* path)
{
    return cache_pic(path, false);
}

// Loads a picture and caches a scaled copy under its path. A hit is returned whatever size is
// asked for, so the first size holds until the entry leaves the cache.
pic_t* Draw_CachePicResize(const char* path, int width, int height)
{
    cachepic_t* entry = find_cachepic(path);
    if (void* data = Cache_Check(&entry->cache))
        return static_cast<pic_t*>(data);
    if (width < 1 || height < 1)
        return nullptr;

    const pic_t* src = reinterpret_cast<const pic_t*>(FS_LoadTempFile(path));
    if (!src)
        return nullptr;
    // Besides fitting its file, the source needs at least one pixel each way, since the scaling
    // below reads from it for every output pixel.
    if (!pic_fits(src, fs_filesize) || src->width < 1 || src->height < 1)
        bad_picture("Draw_CachePicResize", path);
    const long long bytes = static_cast<long long>(width) * height + 12;
    if (bytes > 0x7fffffff)
        bad_picture("Draw_CachePicResize", path);
    Cache_Alloc(&entry->cache, static_cast<int>(bytes), path);
    intermissionScreen = &entry->cache;
    pic_t* dst = static_cast<pic_t*>(Cache_Check(&entry->cache));
    if (!dst)
        Sys_Error("%s: failed to load %s (cache flushed prematurely)", "Draw_CachePicResize", path);
    dst->width = width;
    dst->height = height;
    for (int j = 0; j < height; j++) {
        // Picks the nearest earlier source row, with no smoothing. The division comes before the
        // multiplication by the width so that the offset is a whole number of rows: from 200 to
        // 400 rows, j = 301 reads row 150.
        const uint8_t* in = src->data() + static_cast<long long>(j) * src->height / height * src->width;
        uint8_t* out = dst->data() + static_cast<long long>(j) * width;
        for (int k = 0; k < width; k++)
            out[k] = in[static_cast<long long>(k) * src->width / width];
    }
    return dst;
}

// ---- Fonts -----------------------------------------------------------------------------

void Draw_Character(int x, int y, int num)
{
    // A character that does not fit entirely on the screen is left out, not cut at the edge. The
    // casts keep the subtraction signed for screens smaller than 8 pixels.
    if (x < 0 || y < 0 || x > static_cast<int>(vid.width) - 8 || y > static_cast<int>(vid.height) - 8 || !draw_chars)
        return;
    num &= 511;
    // Each glyph row takes 8 * 256 = 2048 bytes. Code 65 is row 2, column 1, at 4096 + 8; adding
    // 256 for the alternate colour moves it eight rows down, to 20480 + 8.
    glyph_block(x, y, 8, 8, draw_chars + (num >> 5) * 2048 + (num & 31) * 8, 256);
}

void Draw_String(int x, int y, const char* str)
{
    for (; *str; str++, x += 8)
        Draw_Character(x, y, static_cast<unsigned char>(*str));
}

void Draw_RedString(int x, int y, const char* str)
{
    for (; *str; str++, x += 8)
        Draw_Character(x, y, static_cast<unsigned char>(*str) + 256);
}

// Maps a character to glyph 0..63, the range the size check in load_fonts_and_tiles covers. Lower
// case shares the capitals, as both 'a' and 'A' give 33, and characters without a glyph become 0,
// the same as a space.
static int small_glyph(int c)
{
    if (c >= 'a' && c <= 'z')
        return c - 64;
    if (c >= 32 && c <= 95)
        return c - 32;
    return 0;
}

void Draw_SmallCharacter(int x, int y, int num)
{
    // Unlike Draw_Character this does not test x, so a small glyph at the side or bottom edge is
    // cut by the clipping instead of dropped.
    if (y < 0 || y >= static_cast<int>(vid.height) || !draw_smallchars)
        return;
    const int g = small_glyph(num & 255);
    // The sheet is 128 wide with 16 glyphs a row and 8 pixel rows to each (1024 bytes); only the
    // top 5 are drawn.
    glyph_block(x, y, 8, 5, draw_smallchars + (g >> 4) * 1024 + (g & 15) * 8, 128);
}

void Draw_SmallString(int x, int y, const char* str)
{
    // Characters are 6 pixels apart although the blocks are 8 wide; the overlap does no harm where
    // the glyph's index is 0.
    for (; *str; str++, x += 6)
        Draw_SmallCharacter(x, y, static_cast<unsigned char>(*str));
}

void Draw_BigCharacter(int x, int y, int num)
{
    const pic_t* font = Draw_CachePic("gfx/menu/bigfont.lmp");
    if (num < 0)
        return;
    // Cells are 20 pixels apart, eight to a row, and 19 x 19 of each is drawn. Character 10 starts
    // at column 40, row 20.
    const long long cx = static_cast<long long>(num % 8) * 20;
    const long long cy = static_cast<long long>(num / 8) * 20;
    // A character without a whole cell in the picture has nothing to draw.
    if (cx + 19 > font->width || cy + 19 > font->height)
        return;
    blit(x, y, 19, 19, font->data() + cy * font->width + cx, font->width, vid.buffer, vid.rowbytes,
         [](uint8_t& d, uint8_t p) {
             if (p)
                 d = p;
         });
}

// ---- Pictures ----------------------------------------------------------------------------

void Draw_Pic(int x, int y, const pic_t* pic)
{
    copy_block(x, y, pic->width, pic->height, pic->data(), pic->width);
}

// The same as Draw_Pic, which already clips; Draw_TransPicCropped relates to Draw_TransPic in the
// same way.
void Draw_PicCropped(int x, int y, const pic_t* pic)
{
    Draw_Pic(x, y, pic);
}

void Draw_TransPic(int x, int y, const pic_t* pic)
{
    trans_block(x, y, pic->width, pic->height, pic->data(), pic->width);
}

void Draw_TransPicCropped(int x, int y, const pic_t* pic)
{
    Draw_TransPic(x, y, pic);
}

void Draw_TransPicTranslate(int x, int y, const pic_t* pic, const uint8_t* translation)
{
    blit(x, y, pic->width, pic->height, pic->data(), pic->width, vid.buffer, vid.rowbytes,
         [translation](uint8_t& d, uint8_t p) {
             // Transparency is decided on the original index, so a colour that translates to 255
             // is still written. The table must cover indices 0..254.
             if (p != 255)
                 d = translation[p];
         });
}

void Draw_SubPic(int x, int y, const pic_t* pic, int srcx, int srcy, int width, int height)
{
    // Only the part of the source rectangle inside the picture exists.
    if (srcx < 0 || srcy < 0 || width < 1 || height < 1 || srcx >= pic->width || srcy >= pic->height)
        return;
    // Trims instead of refusing: 20 columns from column 90 of a picture 100 wide become 10.
    // Comparing with the remainder also avoids overflow in srcx + width.
    if (width > pic->width - srcx)
        width = pic->width - srcx;
    if (height > pic->height - srcy)
        height = pic->height - srcy;
    copy_block(x, y, width, height, pic->data() + static_cast<long long>(srcy) * pic->width + srcx, pic->width);
}

// Draws the top h rows; a height beyond the picture is reduced to the picture's own.
void Draw_SubPicCropped(int x, int y, int h, const pic_t* pic)
{
    if (h > pic->height)
        h = pic->height;
    if (h < 1)
        return;
    copy_block(x, y, pic->width, h, pic->data(), pic->width);
}

// Here rowbytes is the stride of the source block, not of the screen.
void R_DrawRect8(const vrect_t* rect, int rowbytes, const uint8_t* src, int transparent)
{
    if (transparent)
        trans_block(rect->x, rect->y, rect->width, rect->height, src, rowbytes);
    else
        copy_block(rect->x, rect->y, rect->width, rect->height, src, rowbytes);
}

void R_DrawRect16(const vrect_t* rect, int rowbytes, const uint8_t* src, int transparent)
{
    // The buffer's rows hold rowbytes / 2 pixels of 16 bits.
    const long long sw = std::min<long long>(vid.width, vid.rowbytes / 2), sh = vid.height;
    const long long x = rect->x, y = rect->y;
    const long long x0 = std::clamp(x, 0LL, sw), x1 = std::clamp(x + rect->width, 0LL, sw);
    const long long y0 = std::clamp(y, 0LL, sh), y1 = std::clamp(y + rect->height, 0LL, sh);
    if (x0 >= x1 || y0 >= y1 || !vid.buffer)
        return;
    for (long long row = y0; row < y1; row++) {
        const uint8_t* in = src + (row - y) * rowbytes + (x0 - x);
        uint8_t* out = vid.buffer + row * vid.rowbytes + 2 * x0;
        for (long long i = 0; i < x1 - x0; i++) {
            if (transparent && in[i] == 255)
                continue;
            // Transparency is tested on the 8-bit index before this palette lookup. The copy by
            // memcpy makes no demand on the alignment of the buffer.
            const uint16_t pixel = d_8to16table[in[i]];
            memcpy(out + 2 * i, &pixel, sizeof(pixel));
        }
    }
}

void Draw_Fill(int x, int y, int w, int h, int c)
{
    const span_t s = clip(x, y, w, h);
    if (s.empty() || !vid.buffer)
        return;
    for (int row = s.y0; row < s.y1; row++)
        memset(vid.buffer + static_cast<long long>(row) * vid.rowbytes + s.x0, c & 255,
               static_cast<size_t>(s.x1 - s.x0));
}

void Draw_TileClear(int x, int y, int w, int h)
{
    const span_t s = clip(x, y, w, h);
    if (s.empty() || !vid.buffer || !r_rectdesc.ptexbytes)
        return;
    const int tw = r_rectdesc.tilewidth;
    const int th = r_rectdesc.tileheight;
    for (int row = s.y0; row < s.y1; row++) {
        // The pattern is anchored to the screen origin, not to the rectangle, so areas cleared
        // separately join without a seam. With a tile 64 wide, screen column 100 shows tile column
        // 36.
        const uint8_t* tile = r_rectdesc.ptexbytes + (row % th) * r_rectdesc.rowbytes;
        uint8_t* out = vid.buffer + static_cast<long long>(row) * vid.rowbytes;
        for (int col = s.x0; col < s.x1; col++)
            out[col] = tile[col % tw];
    }
}

// ---- Screens ---------------------------------------------------------------------------

static void mixer_turn()
{
    // The sound update runs with the video buffer unlocked, so call this only between rows, while
    // no pixel pointer is held.
    VID_UnlockBuffer();
    S_ExtraUpdate();
    VID_LockBuffer();
}

void Draw_FadeScreen()
{
    mixer_turn();
    // One blend row (164..169) per entry; a row start r mod 256 plus the
    // column picks the entry, so the table has 256 entries beyond the width.
    static int* rows;
    static unsigned rows_size;
    const unsigned need = vid.width + 256;
    // The table grows but never shrinks. If the allocation fails the size becomes 0, so the fade
    // is skipped this time and the next call tries again.
    if (rows_size < need) {
        free(rows);
        rows = static_cast<int*>(malloc(need * sizeof(int)));
        rows_size = rows ? need : 0;
    }
    const uint8_t* table = mainTransTable;
    if (rows && table && vid.buffer) {
        // Each entry is a multiple of 256, which leaves the low byte free for the screen pixel
        // added below.
        for (unsigned i = 0; i < need; i++)
            rows[i] = (rand() % 6) * 256 + 0xA400;
        for (unsigned y = 0; y < vid.height; y++) {
            const int r = rand();
            // Sound gets a turn every 128 rows so that a tall screen does not starve it. The row
            // address is taken from vid.buffer after this, not before.
            if (y % 128 == 127)
                mixer_turn();
            uint8_t* pixel = vid.buffer + static_cast<long long>(y) * vid.rowbytes;
            const int* entry = rows + (r % 256);
            for (unsigned x = 0; x < vid.width; x++)
                pixel[x] = table[entry[x] + pixel[x]];
        }
    }
    mixer_turn();
}

void Draw_ConsoleBackground(int lines)
{
    pic_t* conback = Draw_CachePic("gfx/menu/conback.lmp");
    // The loops below rely on rows of 320 bytes and on 200 rows, so another size cannot be
    // accepted.
    if (conback->width != 320 || conback->height != 200)
        Sys_Error("%s: %s is %dx%d, not 320x200", "Draw_CachePic", "gfx/menu/conback.lmp", conback->width,
                  conback->height);
    const unsigned conheight = vid.conheight < vid.height ? vid.conheight : vid.height;
    const unsigned conwidth = vid.conwidth < vid.width ? vid.conwidth : vid.width;
    if (lines > static_cast<int>(conheight))
        lines = static_cast<int>(conheight);
    if (lines < 1 || !vid.conbuffer)
        return;
    // Source columns per screen column in 16.16 fixed point: a width of 640 gives 32768, and
    // column 639 reads source column 319.
    const unsigned step = conwidth ? 320u * 65536u / conwidth : 0;
    for (int y = 0; y < lines; y++) {
        // Shows the lowest part of the picture, so the console seems to slide down. With a height
        // of 200 and 100 lines, the top row reads picture row 100 and the last one 199.
        const unsigned v = (static_cast<unsigned>(y) + conheight - static_cast<unsigned>(lines)) * 200 / conheight;
        const uint8_t* src = conback->data() + v * 320;
        uint8_t* dest = vid.conbuffer + static_cast<long long>(y) * vid.conrowbytes;
        if (conwidth == 320) {
            memcpy(dest, src, 320);
        } else {
            for (unsigned x = 0; x < conwidth; x++)
                dest[x] = src[(x * step) >> 16];
        }
    }
    static constexpr char version[] = "Vardo2 1.19 (Linux)";
    const int len = static_cast<int>(sizeof(version) - 1);
    // Right-aligned by its length, at 8 pixels a character with 11 left over. Adding 256 below
    // selects the alternate colour.
    const int x = static_cast<int>(vid.conwidth) - 8 * len - 11;
    for (int i = 0; i < len; i++)
        Draw_Character(x + 8 * i, lines - 14, static_cast<unsigned char>(version[i]) + 256);
}

void Draw_Crosshair()
{
    const int cx = static_cast<int>(static_cast<float>(scr_vrect.x + scr_vrect.width / 2) + cl_crossx.value);
    const int cy = static_cast<int>(static_cast<float>(scr_vrect.y + scr_vrect.height / 2) + cl_crossy.value);
    const int mode = crosshair.integer;
    if (mode == 0)
        return;
    if (mode != 2) {
        // The glyph is 8 pixels square, so moving it back by 4 centres it on the point.
        Draw_Character(cx - 4, cy - 4, '+');
        return;
    }
    // Eight pixels around an open centre; those off the screen are skipped.
    const uint8_t colour = static_cast<uint8_t>(crosshaircolor.integer & 255);
    // Offsets of 1 and 3 along each axis leave the centre and the pixels at distance 2 untouched.
    static constexpr int offsets[8][2] = {{-1, 0}, {1, 0}, {-3, 0}, {3, 0}, {0, -1}, {0, 1}, {0, -3}, {0, 3}};
    for (const auto& o : offsets) {
        const long long x = static_cast<long long>(cx) + o[0];
        const long long y = static_cast<long long>(cy) + o[1];
        if (vid.buffer && x >= 0 && y >= 0 && x < vid.width && y < vid.height)
            vid.buffer[y * vid.rowbytes + x] = colour;
    }
}

// ---- Loading disc ------------------------------------------------------------------------

void Draw_BeginDisc()
{
    // While loading_stage is set, or when the current frame is missing, the frame number does not
    // move on.
    if (loading_stage || !draw_disc[disc_frame])
        return;
    disc_frame = (disc_frame + 1) % MAX_DISC_FRAMES;
    scr_topupdate = 0;
}

// Installed as a file system hook by Draw_Init, so it has to exist even though there is nothing to
// undo.
void Draw_EndDisc() {}
