// The view rectangle, the projection constants and the view clip planes.
#include <cmath>

#include "client/client.h"
#include "core/mathlib.h"
#include "core/print.h"
#include "core/sys.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"
#include "ui/sbar.h"
#include "ui/screen.h"

// Turns a screen rectangle into the view rectangle, the projection constants and four view edge
// planes, and holds the timing counters with their printouts and graph. R_ViewChanged sizes the
// view through R_SetVrect, then derives the globals declared here from it and leaves the edge
// planes in view space. R_TransformFrustum turns those planes into world space from the current
// view vectors and modelorg, and R_SetFrustumIndexes reads the signs of the result, so the three
// must run in that order. The reports further down only read clocks and counters that have to be
// filled beforehand.
float pixelAspect, screenAspect, verticalFieldOfView;
float xOrigin, yOrigin;
float xcenter, ycenter, aliasxcenter, aliasycenter;
float xscale, yscale, aliasxscale, aliasyscale;
float xscaleinv, yscaleinv;
float xscaleshrink, yscaleshrink;
int64_t xscale_fxp, yscale_fxp;
int64_t xcenter_fxp, ycenter_fxp;
int64_t r_refdef_fvrectx_adj_fxp, r_refdef_fvrectright_adj_fxp;
int64_t r_refdef_fvrecty_adj_fxp, r_refdef_fvrectbottom_adj_fxp;
plane_t screenedge[4];
float r_aliastransition, r_resfudge;
int r_fov_greater_than_90;

clipplane_t view_clipplanes[4];
int r_frustum_indexes[24];
int* pfrustum_indexes[4];

void R_SetVrect(const vrect_t* in, vrect_t* out, int lineadj)
{
    // Sizes above 100 count as 100. Small sizes are limited further down by the minimum width of
    // 96.
    int size = scr_viewsize.integer > 100 ? 100 : scr_viewsize.integer;
    if (cl.intermission) {
        size = 100;
        lineadj = 0;
    }
    float scale = static_cast<float>(size * 0.01);
    int width = sat_cast<int>(scale * static_cast<float>(in->width));
    if (width < 96) {
        // The scale is recomputed with the width so that the height shrinks no further either:
        // size 20 on a 320 x 200 screen gives width 64, so the scale becomes 96 / 320 = 0.3 and
        // the height 60.
        scale = static_cast<float>(96.0 / in->width);
        width = 96;
    }
    // Rounds down to a multiple of 8, so 300 becomes 296; the height below is made even in the
    // same way.
    out->width = width & ~7;
    int height = sat_cast<int>(scale * static_cast<float>(in->height));
    // The view must leave the lowest lineadj rows free, whatever the scale asks for.
    if (height > in->height - lineadj)
        height = in->height - lineadj;
    out->height = height & ~1;
    // Centred across the full width, but vertically only within the rows above lineadj.
    out->x = (in->width - out->width) / 2;
    out->y = (in->height - lineadj - out->height) / 2;
}

// A view-space edge plane through the eye.
static void set_screenedge(plane_t* p, float x, float y, float z)
{
    // The normal is made unit length, and distance 0 puts the plane through the eye. Type 5 lies
    // outside the 0 to 2 that mark an axial plane, so the whole normal counts.
    p->normal[0] = x;
    p->normal[1] = y;
    p->normal[2] = z;
    VectorNormalize(p->normal);
    p->dist = 0;
    p->type = 5;
}

void R_ViewChanged(const vrect_t* vr, int lineadj, float aspect)
{
    R_SetVrect(vr, &r_refdef.vrect, lineadj);
    r_viewchanged = 1;

    refdef_t& rd = r_refdef;
    // Not an angle: the width of the view at distance 1, twice the tangent of half the angle. 90
    // degrees gives 2 * tan(45) = 2.
    rd.horizontalFieldOfView = static_cast<float>(2.0 * std::tan(scr_fov.value * (1.0 / 360) * M_PI));
    const vrect_t& v = rd.vrect;
    rd.fvrectx = static_cast<float>(v.x);
    rd.fvrectx_adj = static_cast<float>(v.x) - 0.5f;
    // Fixed point with 20 fraction bits, plus just under half a pixel (0x7FFFF of 0x100000). The
    // shift is done in 64 bits before narrowing.
    rd.vrect_x_adj_shift20 = static_cast<int>((static_cast<int64_t>(v.x) << 20) + 0x7FFFF);
    rd.fvrecty = static_cast<float>(v.y);
    rd.fvrecty_adj = static_cast<float>(v.y) - 0.5f;
    rd.vrectright = v.x + v.width;
    rd.vrectright_adj_shift20 = static_cast<int>((static_cast<int64_t>(rd.vrectright) << 20) + 0x7FFFF);
    rd.fvrectright = static_cast<float>(rd.vrectright);
    rd.fvrectright_adj = static_cast<float>(rd.vrectright) - 0.5f;
    rd.vrectrightedge = static_cast<float>(rd.vrectright) - 0.99f;
    rd.vrectbottom = v.y + v.height;
    rd.fvrectbottom = static_cast<float>(rd.vrectbottom);
    rd.fvrectbottom_adj = static_cast<float>(rd.vrectbottom) - 0.5f;

    // The same rectangle in the alias models' own resolution; the alias centres and scales below
    // take the same factor and must stay in step with it.
    rd.aliasvrect.x = sat_cast<int>(v.x * r_aliasuvscale);
    rd.aliasvrect.y = sat_cast<int>(v.y * r_aliasuvscale);
    rd.aliasvrect.width = sat_cast<int>(v.width * r_aliasuvscale);
    rd.aliasvrect.height = sat_cast<int>(v.height * r_aliasuvscale);
    rd.aliasvrectright = rd.aliasvrect.x + rd.aliasvrect.width;
    rd.aliasvrectbottom = rd.aliasvrect.y + rd.aliasvrect.height;

    pixelAspect = aspect;
    xOrigin = rd.xOrigin;
    yOrigin = rd.yOrigin;
    // A 320 x 200 view with pixel aspect 1 has screen aspect 1.6, so a horizontal extent of 2
    // gives a vertical one of 1.25.
    screenAspect = static_cast<float>(v.width) * pixelAspect / static_cast<float>(v.height);
    verticalFieldOfView = rd.horizontalFieldOfView / screenAspect;
    // Pixel centres lie on whole numbers, so the middle of columns 0 to 319 is 159.5, hence the
    // extra half.
    xcenter = static_cast<float>(v.width * 0.5 + v.x - 0.5);
    aliasxcenter = xcenter * r_aliasuvscale;
    ycenter = static_cast<float>(v.height * 0.5 + v.y - 0.5);
    aliasycenter = ycenter * r_aliasuvscale;
    // Pixels per unit of x / z: 320 / 2 = 160. A point at x = z then lands on 159.5 + 160 = 319.5,
    // which is fvrectright_adj, the right edge.
    xscale = static_cast<float>(v.width) / rd.horizontalFieldOfView;
    aliasxscale = xscale * r_aliasuvscale;
    xscaleinv = 1.0f / xscale;
    yscale = xscale * pixelAspect;
    aliasyscale = yscale * r_aliasuvscale;
    yscaleinv = 1.0f / yscale;
    xscaleshrink = static_cast<float>(v.width - 6) / rd.horizontalFieldOfView;
    yscaleshrink = xscaleshrink * pixelAspect;
    // The scales carry 23 fraction bits, the centres and rectangle edges only 22. Code mixing the
    // two has to allow for that bit.
    xscale_fxp = sat_cast<int64_t>(xscale * 8388608.0);
    yscale_fxp = sat_cast<int64_t>(yscale * 8388608.0);
    xcenter_fxp = sat_cast<int64_t>(xcenter * 4194304.0);
    ycenter_fxp = sat_cast<int64_t>(ycenter * 4194304.0);
    r_refdef_fvrectx_adj_fxp = sat_cast<int64_t>(rd.fvrectx_adj * 4194304.0);
    r_refdef_fvrectright_adj_fxp = sat_cast<int64_t>(rd.fvrectright_adj * 4194304.0);
    r_refdef_fvrecty_adj_fxp = sat_cast<int64_t>(rd.fvrecty_adj * 4194304.0);
    r_refdef_fvrectbottom_adj_fxp = sat_cast<int64_t>(rd.fvrectbottom_adj * 4194304.0);

    // Left, right, top and bottom, in this order. With xOrigin 0.5 and extent 2 the first normal
    // is (-1, 0, 1) before normalizing; R_TransformFrustum negates x, so its inside is x + z >= 0.
    // xOrigin and yOrigin must lie strictly between 0 and 1, or a division here has no finite
    // result.
    set_screenedge(&screenedge[0], -1.0f / (xOrigin * rd.horizontalFieldOfView), 0, 1);
    set_screenedge(&screenedge[1], 1.0f / ((1.0f - xOrigin) * rd.horizontalFieldOfView), 0, 1);
    set_screenedge(&screenedge[2], 0, -1.0f / (yOrigin * verticalFieldOfView), 1);
    set_screenedge(&screenedge[3], 0, 1.0f / ((1.0f - yOrigin) * verticalFieldOfView), 1);

    // Equals 1 for a 320 x 152 view at 90 degrees. Doubling both sides doubles it, and a narrower
    // field of view raises it too.
    const double res_scale = std::sqrt(static_cast<double>(v.width * v.height) / (320.0 * 152.0)) *
                             (2.0 / rd.horizontalFieldOfView);
    r_aliastransition = static_cast<float>(res_scale * r_aliastransbase.value);
    r_resfudge = static_cast<float>(res_scale * r_aliastransadj.value);

    r_fov_greater_than_90 = scr_fov.integer > 90;
    // Called last, when the view rectangle and all the projection values above are in place.
    D_ViewChanged();
}

void R_ViewChangedForWarp()
{
    vrect_t whole{0, 0, static_cast<int>(vid.width), static_cast<int>(vid.height), nullptr};
    // Without warping, or when the screen fits the warp limits, the view is laid out at full
    // screen size.
    if (!r_dowarp || (static_cast<int>(vid.width) <= vid.maxwarpwidth &&
                      static_cast<int>(vid.height) <= vid.maxwarpheight)) {
        R_ViewChanged(&whole, sb_lines, vid.aspect);
        return;
    }
    float w = static_cast<float>(vid.width);
    float h = static_cast<float>(vid.height);
    if (w > static_cast<float>(vid.maxwarpwidth)) {
        // Limiting the width scales the height along with it, but the height limit below leaves
        // the width alone, so the proportions can change there.
        h *= static_cast<float>(vid.maxwarpwidth) / w;
        w = static_cast<float>(vid.maxwarpwidth);
    }
    if (h > static_cast<float>(vid.maxwarpheight))
        h = static_cast<float>(vid.maxwarpheight);
    vrect_t warp{0, 0, sat_cast<int>(w), sat_cast<int>(h), nullptr};
    // The status bar lines shrink with the height, and the aspect makes up for changed
    // proportions. A 640 x 480 screen with limits 320 x 200 gives h / w = 0.625, times 640 / 480 =
    // 0.833 of the normal aspect; had the height stayed 240, the factor would be 1.
    R_ViewChanged(&warp, sat_cast<int>(static_cast<float>(sb_lines) * (h / static_cast<float>(vid.height))),
                  vid.aspect * (h / w) * (static_cast<float>(vid.width) / static_cast<float>(vid.height)));
}

// Rotates a world direction into view space as right, up and forward, without moving it. The two
// arrays must not overlap, because out[0] is written before in is read again.
void TransformVector(const float* in, float* out)
{
    out[0] = DotProduct(in, vright);
    out[1] = DotProduct(in, vup);
    out[2] = DotProduct(in, vpn);
}

// Moves the plane so that the eye is the origin, then rotates its normal into view space.
void R_TransformPlane(const plane_t* p, float* normal, float* dist)
{
    *dist = p->dist - DotProduct(r_origin, p->normal);
    TransformVector(p->normal, normal);
}

// Must run again whenever the view vectors or modelorg change, as happens around each brush entity
// in R_DrawCulledPolys.
void R_TransformFrustum()
{
    for (int i = 0; i < 4; i++) {
        const float* n = screenedge[i].normal;
        float* out = view_clipplanes[i].normal;
        // x is stored with the opposite sign in screenedge, hence the minus. The results point
        // into the view.
        for (int k = 0; k < 3; k++)
            out[k] = -n[0] * vright[k] + n[1] * vup[k] + n[2] * vpn[k];
        // Makes the plane pass through modelorg, so points tested against it must be in the same
        // space as modelorg.
        view_clipplanes[i].dist = DotProduct(modelorg, out);
    }
}

// Picks box corners for each plane, for a box stored as three minimums followed by three maximums.
// The first three indexes give the corner farthest along the normal: if that one is behind the
// plane, the whole box is. The last three give the opposite corner: if that one is in front, the
// whole box is. A normal of (0.7, -0.7, 0) yields 3, 1, 5 and then 0, 4, 2.
void R_SetFrustumIndexes()
{
    for (int i = 0; i < 4; i++) {
        int* index = r_frustum_indexes + i * 6;
        for (int j = 0; j < 3; j++) {
            if (view_clipplanes[i].normal[j] < 0) {
                index[j] = j;
                index[j + 3] = j + 3;
            } else {
                index[j] = j + 3;
                index[j + 3] = j;
            }
        }
        pfrustum_indexes[i] = index;
    }
}

// ---- timing and statistics --------------------------------------------------------

double r_time1, r_lasttime1;
double rw_time1, rw_time2, db_time1, db_time2, se_time1, se_time2;
double de_time1, de_time2, dv_time1, dv_time2, dp_time1, dp_time2;
int c_faceclip, r_polycount, r_drawnpolycount, r_wholepolycount, r_amodels_drawn;
int r_outofsurfaces, r_outofedges, r_cache_thrash, c_surf, d_spanpixcount;
int r_maxsurfsseen, r_maxedgesseen;
// A ring of the last 100 graph samples; timex is the slot the next one goes into.
uint8_t r_timings[100];
int timex;

// Units between marks, by graph mode. A sample is one byte and can't reach 10000, so mode 1 shows
// no marks, while mode 2 has one every 10 units.
static constexpr int graphMarkers[2] = {10000, 10};

void R_PrintTimes()
{
    r_lasttime1 = Sys_DoubleTime();
    const double ms = (r_lasttime1 - r_time1) * 1000;
    CON_Printf(0, "%3.1f fps %5.0f ms\n%3i/%3i/%3i poly %3i surf\n", 1000 / ms, ms, c_faceclip, r_polycount,
               r_drawnpolycount, c_surf);
    // Starts the surface count afresh, so each printout covers what was counted since the previous
    // one.
    c_surf = 0;
}

void R_PrintDSpeeds()
{
    const double now = Sys_DoubleTime();
    // The casts match the format: %i takes an int, while the %f fields take the doubles as they
    // are.
    CON_Printf(0, "%3i %4.1fp %3iw %4.1fb %3is %4.1fe %4.1fv\n", sat_cast<int>((now - r_time1) * 1000),
               (dp_time2 - dp_time1) * 1000, sat_cast<int>((rw_time2 - rw_time1) * 1000),
               (db_time2 - db_time1) * 1000, sat_cast<int>((se_time2 - se_time1) * 1000),
               (de_time2 - de_time1) * 1000, (dv_time2 - dv_time1) * 1000);
}

void R_PrintAliasStats()
{
    CON_Printf(0, "%3i polygon model drawn\n", r_amodels_drawn);
}

void R_ReportUsage()
{
    if (r_numsurfs.integer) {
        const int used = R_SurfacesInUse();
        if (used > r_maxsurfsseen)
            r_maxsurfsseen = used;
        // Zero until the surface array exists; the pointer difference counts surfaces, not bytes.
        const long capacity = surfaces && surf_max ? static_cast<long>(surf_max - surfaces) : 0;
        CON_Printf(0, "Used %ld of %ld surfs; %d max\n", static_cast<long>(used), capacity, r_maxsurfsseen);
    }
    if (r_numedges.integer) {
        const int used = R_EdgesInUse();
        if (used > r_maxedgesseen)
            r_maxedgesseen = used;
        CON_Printf(0, "Used %d of %d edges; %d max\n", used, r_numallocatededges, r_maxedgesseen);
    }
}

void R_ReportShortfalls()
{
    if (r_reportsurfout.integer && r_outofsurfaces)
        CON_Printf(0, "Short %d surfaces\n", r_outofsurfaces);
    if (r_reportedgeout.integer && r_outofedges)
        CON_Printf(0, "Short roughly %d edges\n", r_outofedges * 2 / 3);
}

// One bar of the graph in view column x: h of s units standing on the view's
// second-lowest row; it never climbs above the view's top row.
static void R_LineGraph(int x, int h, int s, int options, int marker)
{
    const int top = r_refdef.vrect.y;
    const int base = r_refdef.vrect.y + r_refdef.vrect.height - 2;
    // Bit 1 of the options packs the units into adjacent rows. Otherwise they stand two rows
    // apart, and the row between is filled unless bit 2 is set.
    const int step = (options & 1) ? 1 : 2;
    const bool between = !(options & 1) && !(options & 2);
    // The row check is needed because the filler row can lie one above the top. Columns are not
    // checked: the caller keeps x inside the view.
    auto put = [&](int row, uint8_t color) {
        if (row >= top && row <= base)
            vid.buffer[static_cast<int64_t>(row) * vid.rowbytes + r_refdef.vrect.x + x] = color;
    };
    for (int n = 1; n <= s; n++) {
        const int row = base - (n - 1) * step;
        if (row < top)
            break;
        if (n <= h) {
            put(row, n % marker == 0 ? 0x8F : 0xFF);
        } else if (options & 4) {
            // With bit 4 the column ends at the sample's height instead of being filled up to s.
            break;
        } else {
            put(row, 0x35);
        }
        if (between)
            put(row - 1, 0x35);
    }
}

void R_TimeGraph()
{
    const int mode = r_timegraph.integer;
    if (mode != 1 && mode != 2)
        return;
    const double v = r_timegraph.value;
    // The first decimal of the setting holds the option bits: 1.3 gives 0.301 * 10 = 3.01, so bits
    // 1 and 2. The 0.001 keeps a fraction stored slightly low from dropping to the next lower
    // digit.
    const int options = sat_cast<int>(((v - std::floor(v)) + 0.001) * 10);
    int a;
    if (mode == 1) {
        // In units of 10 ms, so a 30 ms frame is 3 high.
        a = sat_cast<int>((Sys_DoubleTime() - r_time1) * 100);
    } else {
        a = LastServerMessageSize / 10;
        // Cleared once sampled, so the same message isn't plotted again on the next call.
        LastServerMessageSize = 0;
    }
    r_timings[timex] = static_cast<uint8_t>(a);

    const int width = r_refdef.vrect.width;
    // Centres the 100 columns: a width of 320 puts the newest sample at 210 and the oldest at 111.
    // Narrow views start at the right edge and lose the oldest samples.
    const int x = width <= 100 ? width - 1 : width - (width - 100) / 2;
    int s = r_graphheight.integer;
    if (s > r_refdef.vrect.height)
        s = r_refdef.vrect.height;
    for (int k = 0; k < 100 && x - k >= 0; k++) {
        // Runs from the newest sample backwards. Adding 100 keeps the remainder from going
        // negative: timex 3 and k 5 give slot 98.
        const int sample = r_timings[(timex - k + 100) % 100];
        R_LineGraph(x - k, sample < s ? sample : s, s, options, graphMarkers[mode - 1]);
    }
    timex = (timex + 1) % 100;
}

void R_TimeRefresh_f()
{
    if (cls.state != CONN_CONNECTED) {
        CON_Printf(0, "Not connected to a server\n");
        return;
    }
    const int startangle = sat_cast<int>(r_refdef.viewangles[1]);
    const double start = Sys_DoubleTime();
    for (int i = 0; i < 128; i++) {
        // 360 / 128 = 2.8125 degrees, so the 128 pictures make one full turn.
        r_refdef.viewangles[1] = static_cast<float>(i * 2.8125);
        VID_LockBuffer();
        R_RenderView();
        VID_UnlockBuffer();
        vrect_t vr = r_refdef.vrect;
        // Unlinks the copy, so the update covers this one rectangle and not a list.
        vr.pnext = nullptr;
        VID_Update(&vr);
    }
    const double time = Sys_DoubleTime() - start;
    CON_Printf(0, "%f seconds (%f fps)\n", time, 128 / time);
    r_refdef.viewangles[1] = static_cast<float>(startangle);
}
