#include <cstring>

#include "core/zone.h"
#include "models/model.h"
#include "render/render.h"

texture_t* r_notexture_mip;
cvar_t r_texture_external = {"r_texture_external", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
int r_pixbytes = 1;
uint16_t d_8to16table[256];
float r_origin[3];
float vpn[3];
float vright[3];
float vup[3];
refdef_t r_refdef;
uint8_t globalcolormap[64 * 256];

void R_InitTextures()
{
    // The header, then the four mip levels 16x16, 8x8, 4x4 and 2x2 right behind it.
    constexpr int kPixels = 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2;
    r_notexture_mip = static_cast<texture_t*>(Hunk_AllocName(sizeof(texture_t) + kPixels, "notexture"));
    r_notexture_mip->width = r_notexture_mip->height = 16;
    unsigned offset = sizeof(texture_t);
    for (int m = 0; m < 4; m++) {
        r_notexture_mip->offsets[m] = offset;
        const int size = 16 >> m;
        const int half = 8 >> m;
        uint8_t* dest = reinterpret_cast<uint8_t*>(r_notexture_mip) + offset;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                *dest++ = ((y < half) == (x < half)) ? 0xff : 0;
        offset += size * size;
    }
}

// The renderer proper is not built yet: its start-up only enters the
// variable the map loader reads.
void R_Init()
{
    Cvar_RegisterVariable(&r_texture_external);
}

// Nothing is drawn until the frame driver exists.
void R_RenderView() {}
