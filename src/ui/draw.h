// 2D drawing: pictures, the three fonts, fills, the background tile, the
// faded screen, the console background and the crosshair, straight into the
// frame buffer of vid (the caller holds the buffer lock); and the picture
// cache. Every drawer clips to the screen.
#pragma once

#include <cstdint>

#include "core/zone.h"

// A picture: width, height (little-endian int32), then width x height
// palette indices row by row. In the "Trans" drawers index 255 is
// transparent; in the fonts index 0 is.
struct pic_t {
    int32_t width;
    int32_t height;
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(pic_t) == 8);

constexpr int MAX_CACHED_PICS = 512;
constexpr int MAX_DISC_FRAMES = 18;

// The background tile as Draw_TileClear reads it.
struct rectdesc_t {
    int x, y, width, height;  // the rectangle (unused by the tile clear)
    int tilewidth, tileheight;
    const uint8_t* ptexbytes;
    int rowbytes;
};

extern uint8_t* draw_chars;       // "gfx/menu/conchars.lmp": 512 glyphs of 8 x 8
extern uint8_t* draw_smallchars;  // the "tinyfont" lump of "gfx.wad"
extern pic_t* draw_disc[MAX_DISC_FRAMES];
extern pic_t* draw_backtile;
extern rectdesc_t r_rectdesc;
// The font drawers' blend: 0 opaque, 1 and 2 through mainTransTable, other
// values draw nothing.
extern int trans_level;
extern int draw_reinit;
// The handle of the last picture Draw_CachePicResize built; the video layer
// frees it at a mode set so that it is rebuilt at the new size.
extern cacheuser_t* intermissionScreen;

void Draw_Init();
void Draw_ReInit();
pic_t* Draw_PicFromWad(const char* name);
pic_t* Draw_CachePic(const char* path);
// The same, but a picture that is not there gives NULL instead of a fatal
// error (pictures named by the server).
pic_t* Draw_CachePicIfPresent(const char* path);
pic_t* Draw_CachePicResize(const char* path, int width, int height);

void Draw_Character(int x, int y, int num);
void Draw_String(int x, int y, const char* str);
void Draw_RedString(int x, int y, const char* str);
void Draw_SmallCharacter(int x, int y, int num);
void Draw_SmallString(int x, int y, const char* str);
void Draw_BigCharacter(int x, int y, int num);
void Draw_Pic(int x, int y, const pic_t* pic);
void Draw_PicCropped(int x, int y, const pic_t* pic);
void Draw_TransPic(int x, int y, const pic_t* pic);
void Draw_TransPicCropped(int x, int y, const pic_t* pic);
void Draw_TransPicTranslate(int x, int y, const pic_t* pic, const uint8_t* translation);
void Draw_SubPic(int x, int y, const pic_t* pic, int srcx, int srcy, int width, int height);
void Draw_SubPicCropped(int x, int y, int h, const pic_t* pic);
void Draw_Fill(int x, int y, int w, int h, int c);
void Draw_TileClear(int x, int y, int w, int h);
void Draw_FadeScreen();
void Draw_ConsoleBackground(int lines);
void Draw_Crosshair();
void Draw_BeginDisc();
void Draw_EndDisc();

struct vrect_t;
// A rectangle of src rows rowbytes apart at the rectangle's place; index
// 255 is skipped when transparent is set.
void R_DrawRect8(const vrect_t* rect, int rowbytes, const uint8_t* src, int transparent);
// The same into a buffer of 16-bit pixels through d_8to16table.
void R_DrawRect16(const vrect_t* rect, int rowbytes, const uint8_t* src, int transparent);
