// Renderer test kit: 8-bit pictures, a PNG writer through a palette, picture
// comparison that forgives pixels on edges, a frame buffer in memory with
// guard bands, and a slow floating-point ray caster of a map's world faces
// that gives the reference picture of a view.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/map_records.h"
#include "platform/vid_sdl.h"

struct model_t;

namespace kit {

// An 8-bit picture, row by row.
struct Image8 {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Image8() = default;
    Image8(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A palettised PNG (colour type 3) of the picture with the 768-byte palette.
std::vector<uint8_t> png_bytes(const Image8& image, const std::vector<uint8_t>& palette);
void write_png(const std::string& path, const Image8& image, const std::vector<uint8_t>& palette);

// Pixels of `regions` (face numbers, say) that lie within `radius` pixels of
// a pixel with another value: where a rasteriser and an exact reference may
// rightly disagree.
std::vector<uint8_t> edge_mask(const std::vector<int>& regions, int width, int height, int radius = 1);

struct ImageDiff {
    int mismatches = 0;      // differing pixels off the edges
    int edge_mismatches = 0; // differing pixels on the edges (forgiven)
    int first_x = -1, first_y = -1;
};
// Compares two pictures of one size; `mask` (from edge_mask, or empty) marks
// the pixels whose difference is forgiven.
ImageDiff compare_images(const Image8& got, const Image8& want, const std::vector<uint8_t>& mask = {});

// The engine's frame buffer in memory: `vid`, the depth buffer and a surface
// cache for a width x height screen, with guard bands of a known byte around
// the frame. Restores the previous `vid` and depth buffer when it ends.
class MemVid {
public:
    static constexpr int kGuardRows = 8;
    static constexpr int kGuardCols = 16;
    static constexpr uint8_t kGuard = 0xA5;

    MemVid(int width, int height, uint8_t* colormap = nullptr, uint8_t clear = 0);
    ~MemVid();
    MemVid(const MemVid&) = delete;
    MemVid& operator=(const MemVid&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    // Whether every guard byte still holds kGuard; `where` tells the first bad one.
    bool GuardsIntact(std::string* where = nullptr) const;
    // The frame (width x height) as a picture.
    Image8 Frame() const;
    void Clear(uint8_t value);

private:
    int width_, height_, stride_;
    std::vector<uint8_t> memory_;
    std::vector<int16_t> zbuffer_;
    std::vector<uint8_t> cache_;
    vid_t saved_vid_;
    int16_t* saved_z_;
};

// A view for the reference caster: eye, angles in degrees (pitch, yaw, roll),
// the screen size, the horizontal field of view and the pixel aspect (pixel
// height over width, as vid.aspect).
struct RefView {
    std::array<double, 3> origin{0, 0, 0};
    std::array<double, 3> angles{0, 0, 0};
    int width = 320, height = 240;
    double fov = 90;
    double aspect = 1;
};

struct RefPicture {
    int width = 0, height = 0;
    std::vector<int> face;      // face number per pixel, -1 where no face is hit
    std::vector<double> zi;     // 1 / view depth of the hit, 0 where none
    Image8 texels;              // texel of mip level 0 at the hit (0 where none)
};

// Closes the pak files the engine's file system holds open and forgets its
// search path (between runs over scratch game directories).
void release_file_system();

// The engine's renderer set up without a display, for tools and benchmarks:
// a scratch game directory with the sample palette, colour map, blend table
// and player colours and the given map, the engine's memory, file system,
// model registry and renderer, the map as the client's world, and a frame
// buffer in memory. Only one per process: the engine's variables are entered
// once.
class HeadlessRenderer {
public:
    HeadlessRenderer(const std::vector<uint8_t>& map, int width, int height, float fov = 90);
    ~HeadlessRenderer();
    HeadlessRenderer(const HeadlessRenderer&) = delete;
    HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

    // Another screen size, or another map as the world.
    void Screen(int width, int height);
    void Map(const std::vector<uint8_t>& map);
    // A model file put into the game directory under `name` and loaded.
    model_t* Model(const std::string& name, const std::vector<uint8_t>& file);
    // One frame from the eye at `origin` with the angles (pitch, yaw, roll).
    Image8 Render(const std::array<float, 3>& origin, const std::array<float, 3>& angles);
    const std::vector<uint8_t>& palette() const { return palette_; }
    MemVid& frame() { return *mem_; }

private:
    std::string dir_;
    std::vector<char*> argv_;
    std::vector<std::string> args_;
    std::vector<uint8_t> block_;
    std::vector<uint8_t> palette_, colormap_;
    std::unique_ptr<MemVid> mem_;
    int maps_ = 0;
};

// Casts one ray per pixel centre through the view against every face of the
// world model (model 0), front faces only.
RefPicture ray_cast(const BspFile& bsp, const RefView& view);

// The view's forward, right and up axes (the engine's angle convention).
struct RefAxes {
    std::array<double, 3> forward, right, up;
};
RefAxes view_axes(const RefView& view);
// The ray through the centre of pixel (u, v), of unit depth along forward.
std::array<double, 3> pixel_ray(const RefView& view, const RefAxes& axes, int u, int v);

// A flat picture for the reference: width x height texels (255 transparent)
// on the plane through `origin` spanned by the unit vectors `right` and `up`,
// covering left..right along `right` and down..up along `up` (world units,
// one texel each).
struct RefSprite {
    std::array<double, 3> origin{0, 0, 0}, right{0, 0, 0}, up{0, 0, 0};
    double up_ext = 0, down_ext = 0, left_ext = 0, right_ext = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
// Per pixel centre: the texel the ray meets on the picture (-1 where it
// misses the picture or meets a transparent texel) and 1 / view depth there.
struct RefSpriteHit {
    std::vector<int> texel;
    std::vector<double> zi;
};
RefSpriteHit ray_cast_sprite(const RefSprite& sprite, const RefView& view);
// ---- alias-model reference -----------------------------------------------------

// A model triangle in world space with the skin coordinates (in texels) of
// its corners.
struct RefTriangle {
    std::array<std::array<double, 3>, 3> p{};
    std::array<double, 3> s{}, t{};
};

struct RefTrianglePicture {
    int width = 0, height = 0;
    std::vector<int> tri;       // triangle number per pixel, -1 where none is hit
    std::vector<double> zi;     // 1 / view depth of the nearest hit, 0 where none
    std::vector<double> s, t;   // skin coordinates there
};

// One ray per pixel against the front sides of the triangles (those whose
// corners run clockwise on the screen, which the rasteriser draws), nearest
// hit. The
// rasteriser truncates projected corners to whole pixels, so its pixel (u, v)
// shows the exact picture at (u + 0.5, v + 0.5): the rays go there. Skin
// coordinates are interpolated in the screen, as the rasteriser's are. Hits
// nearer than `near_z` (view depth) are cut away, as by a near plane.
RefTrianglePicture ray_cast_triangles(const std::vector<RefTriangle>& tris, const RefView& view, double near_z = 0);

} // namespace kit
