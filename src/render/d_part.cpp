// A particle on the screen: a depth-tested square whose size follows 1/z.
#include "render/r_local.h"

namespace {

// Fills an n by rows block, opaque (blend == nullptr) or through a tint row.
template <int N>
void D_FillParticle(uint8_t* pdest, int16_t* pz, int n, int rows, int izi, uint8_t color, const uint8_t* blend)
{
    const int cols = N ? N : n;
    for (int y = 0; y < rows; y++, pdest += screenwidth, pz += d_zwidth)
        for (int x = 0; x < cols; x++)
            if (pz[x] <= izi) {
                pz[x] = static_cast<int16_t>(izi);
                pdest[x] = blend ? blend[pdest[x]] : color;
            }
}

} // namespace

void D_DrawParticle(const particle_t* p)
{
    float local[3];
    VectorSubtract(p->origin, r_origin, local);
    const float z = DotProduct(local, r_ppn);
    if (!(z >= 8))  // behind the eye, too near, or not a number
        return;
    const float x = DotProduct(local, r_pright);
    const float y = DotProduct(local, r_pup);
    const float zi = 1.0f / z;
    const int u = sat_cast<int>(xcenter + x * zi + 0.5);
    const int v = sat_cast<int>(ycenter - y * zi + 0.5);
    if (v > d_vrectbottom_particle || u > d_vrectright_particle || v < d_vrecty || u < d_vrectx)
        return;

    // Colours past the tint table's last row (a server's 16-bit colour) are
    // not drawn; negative ones are colour 0.
    int k = sat_cast<int>(p->color);
    if (k < 0)
        k = 0;
    if (k > 511)
        return;
    const uint8_t* blend = k > 255 ? transTable + (k - 256) * 256 : nullptr;

    const int izi = static_cast<int>(zi * 32768);
    int n = izi >> (d_pix_shift > 0 ? d_pix_shift : 0);
    if (n < d_pix_min)
        n = d_pix_min;
    if (n > d_pix_max)
        n = d_pix_max;
    const int rows = n << d_y_aspect_shift;

    uint8_t* pdest = d_viewbuffer + d_scantable[v] + u;
    int16_t* pz = d_pzbuffer + static_cast<int64_t>(d_zwidth) * v + u;
    const uint8_t color = static_cast<uint8_t>(k);
    switch (n) {
    case 1:
        D_FillParticle<1>(pdest, pz, n, rows, izi, color, blend);
        break;
    case 2:
        D_FillParticle<2>(pdest, pz, n, rows, izi, color, blend);
        break;
    case 3:
        D_FillParticle<3>(pdest, pz, n, rows, izi, color, blend);
        break;
    case 4:
        D_FillParticle<4>(pdest, pz, n, rows, izi, color, blend);
        break;
    default:
        D_FillParticle<0>(pdest, pz, n, rows, izi, color, blend);
        break;
    }
}
