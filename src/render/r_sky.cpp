// The two-layer sky: the texture split into a back and a front layer once
// per level, and the front layer composited over the back one, shifted by the
// sky time, whenever the shift changes.
#include <cmath>

#include "client/client.h"
#include "models/model.h"
#include "render/r_local.h"

// Columns 0..127 of each 256-byte row: the composite; 128..255: the back layer.
uint8_t newsky[SKYSIZE * 256];
// The front layer and its mask, 131 columns so a row read may run 3 past 127.
uint8_t bottomsky[SKYSIZE * 131];
uint8_t bottommask[SKYSIZE * 131];
uint8_t* r_skysource = newsky;

int iskyspeed = 4, iskyspeed2 = 1;
float skyspeed, skyspeed2;
double skytime;
int r_skymade;
int xlast = -1, ylast = -1;

// The map loader hands over only sky textures of at least 256 x 128 texels,
// so 128 rows of 256 lie inside mip level 0.
void R_InitSky(texture_t* mt)
{
    const uint8_t* src = reinterpret_cast<const uint8_t*>(mt) + mt->offsets[0];
    for (int i = 0; i < SKYSIZE; i++) {
        for (int j = 0; j < SKYSIZE; j++)
            newsky[i * 256 + 128 + j] = src[i * 256 + 128 + j];
        for (int j = 0; j < 131; j++) {
            const uint8_t texel = src[i * 256 + (j & 127)];
            bottomsky[i * 131 + j] = texel;
            bottommask[i * 131 + j] = texel ? 0 : 0xFF;
        }
    }
    r_skysource = newsky;
    // a new level's layers: the next frame composites them whatever the shift
    xlast = ylast = -1;
}

void R_SetSkyFrame()
{
    skyspeed = static_cast<float>(iskyspeed);
    skyspeed2 = static_cast<float>(iskyspeed2);
    const int g = GreatestCommonDivisor(iskyspeed, iskyspeed2);
    const double period = SKYSIZE * (iskyspeed / g) * (iskyspeed2 / g);
    skytime = cl.time - std::trunc(cl.time / period) * period;
    r_skymade = 0;
}

// The front layer at `shift` over the back layer, one texel of `shift` moving
// it one texel diagonally.
static inline uint8_t SkyTexel(int x, int y, int shift)
{
    const int ofs = ((y + shift) & 127) * 131 + ((x + shift) & 127);
    return static_cast<uint8_t>((newsky[y * 256 + 128 + x] & bottommask[ofs]) | bottomsky[ofs]);
}

void R_MakeSky()
{
    const int shift = static_cast<int>(skytime * skyspeed);
    if (shift == xlast && shift == ylast)
        return;
    xlast = ylast = shift;
    for (int y = 0; y < SKYSIZE; y++)
        for (int x = 0; x < SKYSIZE; x++)
            newsky[y * 256 + x] = SkyTexel(x, y, shift);
    r_skymade = 1;
}

void R_GenSkyTile(uint8_t* pdest)
{
    const int shift = static_cast<int>(skytime * skyspeed);
    for (int y = 0; y < SKYSIZE; y++)
        for (int x = 0; x < SKYSIZE; x++)
            pdest[y * SKYSIZE + x] = SkyTexel(x, y, shift);
}

void R_GenSkyTile16(uint16_t* pdest)
{
    const int shift = static_cast<int>(skytime * skyspeed);
    for (int y = 0; y < SKYSIZE; y++)
        for (int x = 0; x < SKYSIZE; x++)
            pdest[y * SKYSIZE + x] = d_8to16table[SkyTexel(x, y, shift)];
}
