/*
 * Writes 8-bit pictures as PNG, compares two pictures, runs the engine's software renderer into
 * plain memory, and casts rays to get reference pictures to hold against it. HeadlessRenderer
 * builds a scratch game directory, starts the engine parts in order, loads a map and then creates
 * a MemVid, which points the globals vid and d_pzbuffer at its own buffers. Render fills r_refdef,
 * draws and returns a copy of the frame. The ray casters use none of that global state: they work
 * in doubles from a RefView and leave a hit index or texel and an inverse depth for each pixel.
 * Because the engine side lives in globals, setup and teardown order matters throughout.
 */
#include "kit/render_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <filesystem>
#include <stdlib.h>

#include "client/chase.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/host_state.h"
#include "core/mathlib.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "kit/map_reader.h"
#include "kit/pak.h"
#include "kit/sample.h"
#include "models/model.h"
#include "render/r_local.h"
#include "render/render.h"
#include "ui/screen.h"

namespace kit {

// ---- PNG --------------------------------------------------------------------------

namespace {

// Bitwise reflected CRC-32. The value is inverted on entry and again on exit, so passing an
// earlier result as crc continues it over the next bytes, and the default 0 starts a fresh one.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Appends v with the highest byte first, as PNG stores its integers; 768 becomes 00 00 03 00.
void put32be(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// Appends one PNG chunk: length, four-letter type, data, checksum. The length counts the data
// alone, while the checksum covers type and data, which is why start is taken after the length has
// been written. type must have at least four characters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32be(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32be(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // A stored block holds at most 65535 bytes, so 65536 bytes of input give two blocks: 65535
    // bytes with the final flag 0, then 1 byte with the flag 1. The loop tests at its end so that
    // empty input still gets its one final block, without which the stream would never be closed.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        // The block length goes in low byte first, followed by its ones' complement: a length of 1
        // is written 01 00 FE FF. This is the opposite byte order to the checksum at the end of
        // the stream.
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                 raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes. Both sums are reduced at each step, so they stay below
    // 65521 and fit in 16 bits each; the single byte 1 gives a = 2 and b = 2, stored as 00 02 00
    // 02.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);
    return z;
}

} // namespace

// Encodes the picture with one palette index per byte, so the pixel values survive unchanged and
// the file can be read back as indices. The palette is 256 RGB triples. image.pixels must hold
// width * height bytes, row after row.
std::vector<uint8_t> png_bytes(const Image8& image, const std::vector<uint8_t>& palette)
{
    if (palette.size() != 768)
        throw std::invalid_argument("png_bytes: a palette has 768 bytes");
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, static_cast<uint32_t>(image.width));
    put32be(ihdr, static_cast<uint32_t>(image.height));
    // Bit depth 8 and colour type 3 (palette), then the standard compression and filter methods
    // and no interlacing. Colour type 3 makes the PLTE chunk mandatory, and it has to come before
    // IDAT.
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "PLTE", palette);
    std::vector<uint8_t> raw;
    // Each row takes one extra byte for its filter type, hence width + 1.
    raw.reserve(static_cast<size_t>(image.width + 1) * image.height);
    for (int y = 0; y < image.height; y++) {
        raw.push_back(0);  // no filter
        const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width;
        raw.insert(raw.end(), row, row + image.width);
    }
    chunk(out, "IDAT", zlib_stored(raw));
    chunk(out, "IEND", {});
    return out;
}

void write_png(const std::string& path, const Image8& image, const std::vector<uint8_t>& palette)
{
    const std::vector<uint8_t> bytes = png_bytes(image, palette);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test catches both a bad path and a failed write.
    if (!f)
        throw std::runtime_error("write_png: cannot write " + path);
}

// ---- comparison --------------------------------------------------------------------

std::vector<uint8_t> edge_mask(const std::vector<int>& regions, int width, int height, int radius)
{
    // Marks a pixel when any pixel within radius columns and rows belongs to another region.
    // Radius 1 looks at the 3 by 3 block around it, so both sides of a border are marked and the
    // band is two pixels wide; radius 0 marks nothing. Neighbours beyond the picture are ignored,
    // so its outer rim does not count as a border.
    std::vector<uint8_t> mask(regions.size(), 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int here = regions[static_cast<size_t>(y) * width + x];
            for (int dy = -radius; dy <= radius; dy++)
                for (int dx = -radius; dx <= radius; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < width && ny < height &&
                        regions[static_cast<size_t>(ny) * width + nx] != here)
                        mask[static_cast<size_t>(y) * width + x] = 1;
                }
        }
    return mask;
}

// Counts differing pixels in two groups: those under the mask go to edge_mismatches, the others to
// mismatches. An empty mask means that no pixel is excused; any other mask must have an entry for
// each pixel.
ImageDiff compare_images(const Image8& got, const Image8& want, const std::vector<uint8_t>& mask)
{
    if (got.width != want.width || got.height != want.height)
        throw std::invalid_argument("compare_images: the pictures differ in size");
    ImageDiff d;
    for (size_t i = 0; i < got.pixels.size(); i++) {
        if (got.pixels[i] == want.pixels[i])
            continue;
        if (!mask.empty() && mask[i]) {
            d.edge_mismatches++;
            continue;
        }
        // The old count is tested before the increment, so the position is stored for the first
        // unmasked mismatch in row order only. With a width of 320, index 650 gives x = 10, y = 2.
        if (d.mismatches++ == 0) {
            d.first_x = static_cast<int>(i % static_cast<size_t>(got.width));
            d.first_y = static_cast<int>(i / static_cast<size_t>(got.width));
        }
    }
    return d;
}

// ---- frame buffer in memory -------------------------------------------------------------

MemVid::MemVid(int width, int height, uint8_t* colormap, uint8_t clear)
    : width_(width), height_(height), stride_(width + 2 * kGuardCols),
      memory_(static_cast<size_t>(stride_) * (height + 2 * kGuardRows), kGuard),
      zbuffer_(static_cast<size_t>(width) * height, 0),
      cache_(static_cast<size_t>(D_SurfaceCacheForRes(width, height))), saved_vid_(vid), saved_z_(d_pzbuffer)
{
    // The initialiser list has already saved the engine's vid and d_pzbuffer, so they can be
    // overwritten here. buffer points at the first visible pixel, past the guard rows and columns,
    // and the row step is the padded stride_, not the width; code that steps by the width would
    // land in the wrong place.
    vid = vid_t{};
    vid.buffer = vid.conbuffer = vid.direct = memory_.data() + kGuardRows * stride_ + kGuardCols;
    vid.rowbytes = static_cast<unsigned>(stride_);
    vid.conrowbytes = stride_;
    vid.width = vid.conwidth = static_cast<unsigned>(width);
    vid.height = vid.conheight = static_cast<unsigned>(height);
    // Pixel aspect for a picture shown at 4:3: 320 by 200 gives 200 / 320 * 4 / 3 = 0.8333, and
    // 320 by 240 gives 1.
    vid.aspect = static_cast<float>(static_cast<float>(height) * (1.0f / static_cast<float>(width)) * (4.0 / 3.0));
    vid.numpages = 1;
    vid.maxwarpwidth = 320;
    vid.maxwarpheight = 200;
    vid.colormap = colormap;
    d_pzbuffer = zbuffer_.data();
    if (!cache_.empty())
        D_InitCaches(cache_.data(), static_cast<int>(cache_.size()));
    Clear(clear);
}

// Puts back the globals as they were when this object was made. Objects whose lifetimes overlap
// must therefore be destroyed in reverse order of creation, or an older one's saved state replaces
// the state of one still in use.
MemVid::~MemVid()
{
    // faces must not keep slots in an area that is going away
    if (sc_base >= cache_.data() && sc_base < cache_.data() + cache_.size()) {
        // Done only while the surface cache still lies in this object's memory; a cache set up
        // elsewhere since then is left alone. The flush has to come before sc_base is cleared and
        // before cache_ is freed.
        D_FlushCaches();
        sc_base = sc_rover = nullptr;
    }
    vid = saved_vid_;
    d_pzbuffer = saved_z_;
}

// Fills the visible width of each row and skips the guard columns, since touching them would make
// GuardsIntact report a stray write. It writes through vid.buffer, so vid must still be the one
// this object set up.
void MemVid::Clear(uint8_t value)
{
    for (int y = 0; y < height_; y++)
        std::memset(vid.buffer + static_cast<size_t>(y) * stride_, value, static_cast<size_t>(width_));
}

// Scans the whole padded block and stops at the first byte outside the picture that no longer
// holds kGuard. The position is given in picture coordinates, so a write just left of the first
// pixel reads as column -1, row 0. where may be null.
bool MemVid::GuardsIntact(std::string* where) const
{
    const int rows = height_ + 2 * kGuardRows;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < stride_; x++) {
            const bool inside = y >= kGuardRows && y < kGuardRows + height_ && x >= kGuardCols &&
                                x < kGuardCols + width_;
            if (inside || memory_[static_cast<size_t>(y) * stride_ + x] == kGuard)
                continue;
            if (where)
                *where = "guard byte at frame column " + std::to_string(x - kGuardCols) + ", row " +
                         std::to_string(y - kGuardRows);
            return false;
        }
    return true;
}

Image8 MemVid::Frame() const
{
    Image8 image(width_, height_);
    // Reads from memory_ and not through vid, so the copy is right even if the global has been
    // changed meanwhile. Rows are copied one at a time because the picture has no padding.
    const uint8_t* src = memory_.data() + kGuardRows * stride_ + kGuardCols;
    for (int y = 0; y < height_; y++)
        std::memcpy(&image.at(0, y), src + static_cast<size_t>(y) * stride_, static_cast<size_t>(width_));
    return image;
}

// ---- headless renderer ----------------------------------------------------------------

void release_file_system()
{
    // Closes each open pack file and then drops both list heads. Clearing the handle keeps a pack
    // that is reached twice from being closed twice. The list nodes are not freed here.
    for (searchpath_t* s = fs_searchpaths; s; s = s->next)
        if (s->pack && s->pack->handle) {
            std::fclose(s->pack->handle);
            s->pack->handle = nullptr;
        }
    fs_searchpaths = nullptr;
    fs_base_searchpaths = nullptr;
}

HeadlessRenderer::HeadlessRenderer(const std::vector<uint8_t>& map, int width, int height, float fov)
    : block_(static_cast<size_t>(96) << 20), palette_(sample_palette()), colormap_(sample_colormap(palette_))
{
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/ironwake-render-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("HeadlessRenderer: cannot make a scratch directory");
    dir_ = tmpl;
    const std::string game = dir_ + "/rira1/";
    std::filesystem::create_directories(game + "gfx");
    std::filesystem::create_directories(game + "maps");
    // The lump files must be on disk before the engine parts below start, as those find their data
    // through the game directory.
    write_file(game + "gfx/tinttab.lmp", sample_blend_table(palette_));
    write_file(game + "gfx/tinttab2.lmp", sample_blend_table(palette_));
    write_file(game + "gfx/player.lmp", sample_player_translation());

    args_ = {"renderer", "-noriftways"};
    // argv_ holds pointers into the strings of args_, so args_ must not change from here on. The
    // closing null follows the C convention for argv and is not counted in argc.
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    // host_parms keeps pointing here after the constructor returns, so the block is static. It is
    // shared by all instances and reset by each constructor, which allows only one live renderer
    // at a time.
    static hostparms_t parms;
    parms = hostparms_t{};
    parms.basedir = parms.userdir = dir_.data();
    parms.argc = static_cast<int>(args_.size());
    parms.argv = argv_.data();
    parms.membase = block_.data();
    parms.memsize = static_cast<int>(block_.size());
    host_parms = &parms;

    Math_InitSineTable();
    // Both lists are emptied so that commands and variables registered by an earlier instance do
    // not carry over into the new memory block. This must precede the init calls, which register
    // their own.
    cmd_functions = nullptr;
    cvar_vars = nullptr;
    Memory_Init(block_.data(), static_cast<int>(block_.size()));
    Cbuf_Init();
    Cmd_Init();
    FS_Init();
    R_InitTextures();
    Mod_Init();
    Cvar_RegisterVariable(&scr_fov);
    Cvar_RegisterVariable(&scr_viewsize);
    Cvar_RegisterVariable(&chase_active);
    // Variables are set by name, so they have to be registered first.
    Cvar_SetValue("fov", fov);
    Cvar_SetValue("viewsize", 120);
    R_Init();
    Map(map);
    Screen(width, height);
}

void HeadlessRenderer::Screen(int width, int height)
{
    // The old buffer must go before the new one is made. Assigning directly would construct the
    // new MemVid first, letting it save the old one's vid, and the old destructor would then
    // overwrite the new settings.
    mem_.reset();
    mem_ = std::make_unique<MemVid>(width, height, colormap_.data());
    vrect_t whole{0, 0, width, height, nullptr};
    // Uses the vid.aspect that the MemVid constructor has just computed, so it has to come after
    // it.
    R_ViewChanged(&whole, 0, vid.aspect);
}

void HeadlessRenderer::Map(const std::vector<uint8_t>& map)
{
    // Each map gets a new file name from the counter, so a model already loaded under an earlier
    // name cannot be taken for this one.
    const std::string name = "maps/view" + std::to_string(maps_++) + ".bsp";
    write_file(dir_ + "/rira1/" + name, map);
    cl.worldmodel = Mod_ForName(name.c_str(), 1);
    R_NewMap();
}

// Stores the file under the game directory and loads it by name, the way the engine finds any
// model. name is relative and may contain directories, which are created as needed.
model_t* HeadlessRenderer::Model(const std::string& name, const std::vector<uint8_t>& file)
{
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/rira1/" + name).parent_path());
    write_file(dir_ + "/rira1/" + name, file);
    return Mod_ForName(name.c_str(), 1);
}

// The frame buffer goes first, so that the surface cache is flushed while the engine's memory
// block still exists. Pack files are closed before the directory is removed, and the error_code
// overload keeps a failed removal from throwing out of the destructor.
HeadlessRenderer::~HeadlessRenderer()
{
    mem_.reset();
    cl.worldmodel = nullptr;
    release_file_system();
    host_parms = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Draws one view and returns its own copy of the pixels. Nothing here clears the frame beforehand,
// so a pixel the renderer leaves untouched keeps its value from the previous call.
Image8 HeadlessRenderer::Render(const std::array<float, 3>& origin, const std::array<float, 3>& angles)
{
    for (int k = 0; k < 3; k++) {
        r_refdef.vieworg[k] = origin[static_cast<size_t>(k)];
        r_refdef.viewangles[k] = angles[static_cast<size_t>(k)];
    }
    VID_LockBuffer();
    R_RenderView();
    VID_UnlockBuffer();
    return mem_->Frame();
}

// ---- reference ray caster -------------------------------------------------------------

namespace {

using V3 = std::array<double, 3>;

double dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 sub(const V3& a, const V3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 cross(const V3& a, const V3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A world face prepared for ray casting. The two pointers refer into the BspFile, so a RefFace
// must not outlive it; texture is null when the file has no picture for that slot.
struct RefFace {
    int number;
    V3 normal;  // facing the side the face is seen from
    double dist;
    std::vector<V3> points;
    const DTexinfo* texinfo;
    const DMiptex* texture;
};

} // namespace

// Turns pitch, yaw and roll in degrees into three unit vectors. With all angles 0, forward is +x,
// right is -y and up is +z; a positive pitch looks down, as the -sp in forward shows.
RefAxes view_axes(const RefView& view)
{
    const double d2r = M_PI / 180;
    const double sy = std::sin(view.angles[1] * d2r), cy = std::cos(view.angles[1] * d2r);
    const double sp = std::sin(view.angles[0] * d2r), cp = std::cos(view.angles[0] * d2r);
    const double sr = std::sin(view.angles[2] * d2r), cr = std::cos(view.angles[2] * d2r);
    return {{cy * cp, sy * cp, -sp},
            {sy * cr - cy * sp * sr, -cr * cy - sy * sp * sr, -cp * sr},
            {cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr}};
}

// Gives the ray through pixel (u, v), deliberately not normalised: its component along forward is
// 1, so a distance t along it equals the view depth. With fov 90 and width 320, xscale is 160, so
// u = 0 gives x = -159.5 / 160 = -0.997, and columns 159 and 160 lie evenly on either side of the
// axis.
std::array<double, 3> pixel_ray(const RefView& view, const RefAxes& axes, int u, int v)
{
    const double hfov = 2 * std::tan(view.fov / 360 * M_PI);
    const double xscale = view.width / hfov;
    const double yscale = xscale * view.aspect;
    const double x = (u - (view.width * 0.5 - 0.5)) / xscale, y = ((view.height * 0.5 - 0.5) - v) / yscale;
    V3 dir;
    for (size_t k = 0; k < 3; k++)
        dir[k] = axes.forward[k] + x * axes.right[k] + y * axes.up[k];
    return dir;
}

// Intersects each pixel's ray with the sprite's plane and looks up the texel there. The sign of
// the normal cancels out in t, so the sprite is seen from both sides. right and up must be
// perpendicular unit vectors for the dot products to give texel offsets. Pixels without a hit keep
// texel -1 and inverse depth 0.
RefSpriteHit ray_cast_sprite(const RefSprite& sprite, const RefView& view)
{
    const RefAxes axes = view_axes(view);
    const V3 normal = cross(sprite.right, sprite.up);
    RefSpriteHit hit;
    hit.texel.assign(static_cast<size_t>(view.width) * view.height, -1);
    hit.zi.assign(hit.texel.size(), 0);
    for (int v = 0; v < view.height; v++)
        for (int u = 0; u < view.width; u++) {
            const V3 dir = pixel_ray(view, axes, u, v);
            const double denom = dot(dir, normal);
            if (std::fabs(denom) < 1e-12)
                continue;
            const double t = dot(sub(sprite.origin, view.origin), normal) / denom;
            if (t <= 0)
                continue;
            const V3 p = {view.origin[0] + dir[0] * t, view.origin[1] + dir[1] * t, view.origin[2] + dir[2] * t};
            const V3 local = sub(p, sprite.origin);
            const double x = dot(local, sprite.right), y = dot(local, sprite.up);
            // The left and top edges belong to the sprite, the right and bottom ones do not, which
            // keeps the indices below within the picture. With left_ext -8 and up_ext 8, the point
            // x = -7.5, y = 5.2 falls in column 0, row 2.
            if (x < sprite.left_ext || x >= sprite.right_ext || y <= sprite.down_ext || y > sprite.up_ext)
                continue;
            const int s = static_cast<int>(std::floor(x - sprite.left_ext));
            const int tt = static_cast<int>(std::floor(sprite.up_ext - y));
            if (s < 0 || s >= sprite.width || tt < 0 || tt >= sprite.height)
                continue;
            const uint8_t texel = sprite.pixels[static_cast<size_t>(tt) * sprite.width + s];
            // Index 255 is the transparent colour, so the pixel counts as not hit.
            if (texel == 255)
                continue;
            const size_t i = static_cast<size_t>(v) * view.width + u;
            hit.texel[i] = texel;
            hit.zi[i] = 1.0 / t;
        }
    return hit;
}

// Finds the nearest world face for each pixel by testing all faces of model 0, with no visibility
// data or tree, so its answer does not depend on the structures the renderer relies on. Other
// models in the file are ignored. Pixels that hit nothing keep face -1 and inverse depth 0.
RefPicture ray_cast(const BspFile& bsp, const RefView& view)
{
    std::vector<RefFace> faces;
    const DModel& world = bsp.models.at(0);
    for (int f = world.firstface; f < world.firstface + world.numfaces; f++) {
        const DFace& df = bsp.faces.at(static_cast<size_t>(f));
        const DPlane& p = bsp.planes.at(static_cast<size_t>(df.planenum));
        RefFace rf;
        rf.number = f;
        // A face on the back of its plane needs both normal and distance negated; flipping only
        // one would describe a different plane.
        const double sign = df.side ? -1 : 1;
        rf.normal = {p.normal[0] * sign, p.normal[1] * sign, p.normal[2] * sign};
        rf.dist = p.dist * sign;
        for (const Point& pt : face_points(bsp, f))
            rf.points.push_back({pt[0], pt[1], pt[2]});
        rf.texinfo = &bsp.texinfo.at(static_cast<size_t>(df.texinfo));
        const auto& tex = bsp.textures.at(static_cast<size_t>(rf.texinfo->miptex));
        rf.texture = tex ? &*tex : nullptr;
        faces.push_back(std::move(rf));
    }

    const RefAxes axes = view_axes(view);
    const V3& eye = view.origin;

    RefPicture pic;
    pic.width = view.width;
    pic.height = view.height;
    pic.face.assign(static_cast<size_t>(view.width) * view.height, -1);
    pic.zi.assign(pic.face.size(), 0);
    pic.texels = Image8(view.width, view.height);
    for (int v = 0; v < view.height; v++)
        for (int u = 0; u < view.width; u++) {
            const V3 dir = pixel_ray(view, axes, u, v);
            double best = 1e30;
            const RefFace* hit = nullptr;
            for (const RefFace& f : faces) {
                const double denom = dot(dir, f.normal);
                if (denom >= 0)
                    continue;  // seen from behind, or edge on
                const double t = (f.dist - dot(eye, f.normal)) / denom;
                // Skips hits behind the eye or no nearer than the best so far. Of two faces at
                // exactly the same depth, the one with the lower number stays.
                if (t <= 0 || t >= best)
                    continue;
                const V3 p = {eye[0] + dir[0] * t, eye[1] + dir[1] * t, eye[2] + dir[2] * t};
                // Inside a convex polygon: on the same side of every edge.
                bool inside = true, pos = false, neg = false;
                for (size_t k = 0; k < f.points.size() && inside; k++) {
                    const V3& a = f.points[k];
                    const V3& b = f.points[(k + 1) % f.points.size()];
                    // The sign tells on which side of edge a-b the point lies. Only mixed signs
                    // reject it, so either winding order works, and a point within the tolerance
                    // of an edge counts as inside.
                    const double s = dot(cross(sub(b, a), sub(p, a)), f.normal);
                    pos |= s > 1e-9;
                    neg |= s < -1e-9;
                    inside = !(pos && neg);
                }
                if (inside) {
                    best = t;
                    hit = &f;
                }
            }
            if (!hit)
                continue;
            const size_t i = static_cast<size_t>(v) * view.width + u;
            pic.face[i] = hit->number;
            pic.zi[i] = 1.0 / best;  // dir has unit depth along forward, so t is the view depth
            if (hit->texture && hit->texture->width && hit->texture->height) {
                const V3 p = {eye[0] + dir[0] * best, eye[1] + dir[1] * best, eye[2] + dir[2] * best};
                const auto& vec = hit->texinfo->vecs;
                const double s = p[0] * vec[0][0] + p[1] * vec[0][1] + p[2] * vec[0][2] + vec[0][3];
                const double tt = p[0] * vec[1][0] + p[1] * vec[1][1] + p[2] * vec[1][2] + vec[1][3];
                const int w = static_cast<int>(hit->texture->width), h = static_cast<int>(hit->texture->height);
                // The texture repeats, and % keeps the sign of a negative value, so w is added
                // before the second %. For s = -0.5 and w = 64, the floor is -1 and the result is
                // column 63.
                const int si = ((static_cast<int>(std::floor(s)) % w) + w) % w;
                const int ti = ((static_cast<int>(std::floor(tt)) % h) + h) % h;
                const size_t texel = static_cast<size_t>(ti) * w + si;
                if (texel < hit->texture->pixels.size())
                    pic.texels.pixels[i] = hit->texture->pixels[texel];
            }
        }
    return pic;
}

} // namespace kit

// ---- alias-model reference -----------------------------------------------------

namespace kit {

// Works in two stages: each triangle is first clipped and projected into a fan of screen
// triangles, then rays find the nearest triangle for each pixel and the fan supplies its skin
// coordinates. Depth comes from the exact intersection, while s and t are interpolated linearly on
// the screen, so they are not perspective-correct.
RefTrianglePicture ray_cast_triangles(const std::vector<RefTriangle>& tris, const RefView& view, double near_z)
{
    const double d2r = M_PI / 180;
    const double sy = std::sin(view.angles[1] * d2r), cy = std::cos(view.angles[1] * d2r);
    const double sp = std::sin(view.angles[0] * d2r), cp = std::cos(view.angles[0] * d2r);
    const double sr = std::sin(view.angles[2] * d2r), cr = std::cos(view.angles[2] * d2r);
    const V3 forward = {cy * cp, sy * cp, -sp};
    const V3 right = {sy * cr - cy * sp * sr, -cr * cy - sy * sp * sr, -cp * sr};
    const V3 up = {cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr};
    const double xscale = view.width / (2 * std::tan(view.fov / 360 * M_PI));
    const double yscale = xscale * view.aspect;
    const double xcenter = view.width * 0.5 - 0.5;
    const double ycenter = view.height * 0.5 - 0.5;
    const V3& eye = view.origin;

    // For the skin coordinates: each triangle cut at the near plane (the cut
    // points take s and t along the edge in space, as the rasteriser's
    // clipper gives them), fanned, and projected: (u, v, s, t) per corner.
    struct Corner {
        double u, v, s, t;
    };
    std::vector<std::vector<std::array<Corner, 3>>> fans;
    for (const RefTriangle& t : tris) {
        struct P {
            V3 d;
            double z, s, t;
        };
        std::vector<P> in, out;
        for (int k = 0; k < 3; k++) {
            const V3 d = sub(t.p[k], eye);
            in.push_back({d, dot(d, forward), t.s[k], t.t[k]});
        }
        for (size_t k = 0; k < in.size(); k++) {
            const P& a = in[(k + in.size() - 1) % in.size()];
            const P& b = in[k];
            // Keeps the clipping depth above zero even when near_z is 0, because corner() divides
            // by the depth of each point left over.
            const double cut = near_z > 0 ? near_z : 1e-9;
            // The edge from a to b crosses the plane, so the crossing point is added. With depths
            // 2 and 6 and a cut at 4, f is 0.5 and s and t are the midpoints. Adding it before b
            // keeps the corners in order.
            if ((a.z >= cut) != (b.z >= cut)) {
                const double f = (cut - a.z) / (b.z - a.z);
                out.push_back({{a.d[0] + (b.d[0] - a.d[0]) * f, a.d[1] + (b.d[1] - a.d[1]) * f,
                                a.d[2] + (b.d[2] - a.d[2]) * f},
                               cut, a.s + (b.s - a.s) * f, a.t + (b.t - a.t) * f});
            }
            if (b.z >= cut)
                out.push_back(b);
        }
        std::vector<std::array<Corner, 3>> fan;
        auto corner = [&](const P& p) {
            return Corner{xcenter + dot(p.d, right) / p.z * xscale, ycenter - dot(p.d, up) / p.z * yscale, p.s, p.t};
        };
        // One corner in front leaves three points and one triangle; two in front leave four points
        // and two triangles. With none in front the fan is empty, but it is still stored, because
        // fans is indexed by triangle number.
        for (size_t k = 1; k + 1 < out.size(); k++)
            fan.push_back({corner(out[0]), corner(out[k]), corner(out[k + 1])});
        fans.push_back(std::move(fan));
    }

    RefTrianglePicture pic;
    pic.width = view.width;
    pic.height = view.height;
    const size_t n = static_cast<size_t>(view.width) * view.height;
    pic.tri.assign(n, -1);
    pic.zi.assign(n, 0);
    pic.s.assign(n, 0);
    pic.t.assign(n, 0);
    for (int v = 0; v < view.height; v++)
        for (int u = 0; u < view.width; u++) {
            const double pu = u + 0.5, pv = v + 0.5;
            const double x = (pu - xcenter) / xscale, y = (ycenter - pv) / yscale;
            const V3 dir = {forward[0] + x * right[0] + y * up[0], forward[1] + x * right[1] + y * up[1],
                            forward[2] + x * right[2] + y * up[2]};
            double best = 1e30;
            int hit = -1;
            for (size_t i = 0; i < tris.size(); i++) {
                // Moller-Trumbore; a >= 0 is a back side or edge on.
                const V3 e1 = sub(tris[i].p[1], tris[i].p[0]), e2 = sub(tris[i].p[2], tris[i].p[0]);
                const V3 h = cross(dir, e2);
                const double a = dot(e1, h);
                // a is minus the dot product of dir and e1 x e2, so the visible side is the one
                // whose corners run clockwise as seen from the eye. Near-zero values are dropped
                // too, as a is the divisor below.
                if (a > -1e-12)
                    continue;
                const V3 s0 = sub(eye, tris[i].p[0]);
                const double b1 = dot(s0, h) / a;
                const V3 q = cross(s0, e1);
                const double b2 = dot(dir, q) / a;
                const double t = dot(e2, q) / a;
                // b1 and b2 are the weights of corners 1 and 2, and a point is inside when neither
                // is negative and their sum is at most 1. They only decide the hit; the skin
                // coordinates use the screen weights further down.
                if (b1 < 0 || b2 < 0 || b1 + b2 > 1 || t <= near_z || t >= best)
                    continue;
                best = t;
                hit = static_cast<int>(i);
            }
            if (hit < 0)
                continue;
            const size_t i = static_cast<size_t>(v) * view.width + u;
            pic.tri[i] = hit;
            pic.zi[i] = 1.0 / best;  // dir has unit depth along forward
            // The fan triangle the sample lies in (or nearest to, on its rim).
            double bestout = 1e30;
            for (const auto& c : fans[static_cast<size_t>(hit)]) {
                const double den = (c[1].u - c[0].u) * (c[2].v - c[0].v) - (c[2].u - c[0].u) * (c[1].v - c[0].v);
                // A fan triangle with almost no area on the screen cannot give weights. If that
                // holds for the whole fan, s and t stay 0 although tri is set.
                if (std::fabs(den) < 1e-12)
                    continue;
                const double w1 = ((pu - c[0].u) * (c[2].v - c[0].v) - (c[2].u - c[0].u) * (pv - c[0].v)) / den;
                const double w2 = ((c[1].u - c[0].u) * (pv - c[0].v) - (pu - c[0].u) * (c[1].v - c[0].v)) / den;
                // Zero inside the triangle, otherwise how far the weights leave their range: w1 =
                // 0.5 and w2 = 0.7 give 0.2. The smallest value wins and the first triangle is
                // kept on a tie, so a sample just off the rim takes extrapolated coordinates from
                // the nearest fit.
                const double outside = std::max({0.0, -w1, -w2, w1 + w2 - 1});
                if (outside >= bestout)
                    continue;
                bestout = outside;
                pic.s[i] = c[0].s + (c[1].s - c[0].s) * w1 + (c[2].s - c[0].s) * w2;
                pic.t[i] = c[0].t + (c[1].t - c[0].t) * w1 + (c[2].t - c[0].t) * w2;
            }
        }
    return pic;
}

} // namespace kit
