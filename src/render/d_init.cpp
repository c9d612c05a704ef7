// Rasteriser start-up and per-frame set-up, and the frame buffer access calls.
#include <cstring>

#include "platform/vid_sdl.h"
#include "render/r_local.h"

// Sets the rasteriser's defaults at start-up and, for each frame, picks the buffer to draw into
// and turns the mip cvars into limits for D_MipLevelForScale. It also holds the calls that lock
// the video buffer, fill a clipped rectangle and plot one depth-tested point. D_SetupFrame comes
// before a frame's drawing, because drawers address pixels through d_viewbuffer and screenwidth.
cvar_t d_subdiv16 = {"d_subdiv16", const_cast<char*>("1"), 0, 0, 0, nullptr};
cvar_t d_mipcap = {"d_mipcap", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t d_mipscale = {"d_mipscale", const_cast<char*>("1"), 0, 0, 0, nullptr};

uint8_t* d_viewbuffer;
int screenwidth;
int d_minmip;
float d_scalemip[3];
int d_aflatcolor;
float r_aliasuvscale = 1.0f;
int r_recursiveaffinetriangles = 1;
int r_worldpolysbacktofront;
int r_drawpolys;
int r_drawculledpolys;
zpointdesc_t r_zpointdesc;
int16_t* d_pzbuffer;

// Smallest scales for levels 0, 1 and 2; level 3 takes whatever falls below.
static constexpr float basemip[3] = {1.0f, 0.4f, 0.2f};

void D_Init()
{
    Cvar_RegisterVariable(&d_subdiv16);
    Cvar_RegisterVariable(&d_mipcap);
    Cvar_RegisterVariable(&d_mipscale);
    r_pixbytes = 1;
    r_aliasuvscale = 1.0f;
    r_recursiveaffinetriangles = 1;
    r_worldpolysbacktofront = 0;
    r_drawpolys = 0;
    r_drawculledpolys = 0;
}

void D_SetupFrame()
{
    // D_ViewChanged makes the same choice of row length for d_scantable, so the two must agree on
    // r_dowarp.
    if (r_dowarp) {
        d_viewbuffer = r_warpbuffer;
        screenwidth = WARP_WIDTH;
    } else {
        d_viewbuffer = vid.buffer;
        screenwidth = static_cast<int>(vid.rowbytes);
    }
    d_minmip = d_mipcap.integer < 0 ? 0 : d_mipcap.integer > 3 ? 3 : d_mipcap.integer;
    // A larger d_mipscale brings in coarser levels sooner: 2 gives 2.0, 0.8 and 0.4.
    for (int i = 0; i < 3; i++)
        d_scalemip[i] = basemip[i] * d_mipscale.value;
    D_ResetCacheRover();
    d_aflatcolor = 0;
}

void D_EnableBackBufferAccess()
{
    VID_LockBuffer();
}

void D_DisableBackBufferAccess()
{
    VID_UnlockBuffer();
}

// The depth buffer is always written; nothing to switch on.
void D_TurnZOn() {}
// The video layer pushes the changed rectangles itself.
void D_CopyRects() {}
void D_UpdateRects() {}

void D_FillRect(const vrect_t* rect, int color)
{
    // In 64 bits, so that adding position and size cannot overflow. An x of -10 with width 30
    // becomes 0 with width 20.
    int64_t rx = rect->x, ry = rect->y, rwidth = rect->width, rheight = rect->height;
    if (rx < 0) {
        rwidth += rx;
        rx = 0;
    }
    if (ry < 0) {
        rheight += ry;
        ry = 0;
    }
    if (rx + rwidth > vid.width)
        rwidth = vid.width - rx;
    if (ry + rheight > vid.height)
        rheight = vid.height - ry;
    if (rwidth < 1 || rheight < 1)
        return;
    uint8_t* dest = vid.buffer + ry * vid.rowbytes + rx;
    for (int64_t y = 0; y < rheight; y++, dest += vid.rowbytes)
        std::memset(dest, color, static_cast<size_t>(rwidth));
}

void D_DrawZPoint()
{
    const zpointdesc_t& p = r_zpointdesc;
    if (p.u < 0 || p.v < 0 || p.u >= d_zwidth || p.v >= static_cast<int>(vid.height) || !d_pzbuffer)
        return;
    int16_t* pz = d_pzbuffer + static_cast<int64_t>(d_zwidth) * p.v + p.u;
    int izi = sat_cast<int>(p.zi * 32768.0);
    // A zi of 1.0 scales to 32768, one more than a 16-bit depth holds.
    if (izi > 0x7FFF)
        izi = 0x7FFF;
    // Larger values are nearer, and a tie is drawn.
    if (*pz <= izi) {
        *pz = static_cast<int16_t>(izi);
        d_viewbuffer[d_scantable[p.v] + p.u] = static_cast<uint8_t>(p.color);
    }
}
