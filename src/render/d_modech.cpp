// The rasteriser's half of a view change: per-row tables and particle limits.
#include "platform/vid_sdl.h"
#include "render/r_local.h"

// Recomputes, after a change of view, the row tables that turn a screen row into colour and depth
// addresses, and the size and position limits D_DrawParticle applies.
float scale_for_mip;
int d_zwidth, d_zrowbytes;
int d_pix_min, d_pix_max, d_pix_shift, d_y_aspect_shift;
int d_vrectx, d_vrecty, d_vrectright_particle, d_vrectbottom_particle;
int d_scantable[MAXHEIGHT];
int16_t* zspantable[MAXHEIGHT];

void D_ViewChanged()
{
    const int rowbytes = r_dowarp ? WARP_WIDTH : static_cast<int>(vid.rowbytes);
    scale_for_mip = xscale > yscale ? xscale : yscale;
    d_zwidth = static_cast<int>(vid.width);
    d_zrowbytes = static_cast<int>(vid.width) * 2;

    const int width = r_refdef.vrect.width;
    // Particle sizes follow the view width: 640 gives a minimum of 2, a maximum of 8 and a shift
    // of 6.
    d_pix_min = width / 320;
    if (d_pix_min < 1)
        d_pix_min = 1;
    d_pix_max = sat_cast<int>(width * 0.0125 + 0.5);
    if (d_pix_max < 1)
        d_pix_max = 1;
    d_pix_shift = 8 - sat_cast<int>(width * 0.003125 + 0.5);
    d_y_aspect_shift = pixelAspect > 1.4f ? 1 : 0;

    d_vrectx = r_refdef.vrect.x;
    d_vrecty = r_refdef.vrect.y;
    // Pulled in by the largest particle, so a block starting on the limit still ends inside the
    // view.
    d_vrectright_particle = r_refdef.vrectright - d_pix_max;
    d_vrectbottom_particle = r_refdef.vrectbottom - (d_pix_max << d_y_aspect_shift);

    const int rows = vid.height < static_cast<unsigned>(MAXHEIGHT) ? static_cast<int>(vid.height) : MAXHEIGHT;
    for (int i = 0; i < rows; i++) {
        d_scantable[i] = i * rowbytes;
        zspantable[i] = d_pzbuffer ? d_pzbuffer + i * d_zwidth : nullptr;
    }
}
