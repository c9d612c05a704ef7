// The renderer test kit itself: the PNG writer (checked with zlib), the
// edge-forgiving comparison, the guard bands and the reference ray caster on
// a room whose answers are known.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "kit/map_builder.h"
#include "kit/map_reader.h"
#include "kit/render_kit.h"
#include "kit/sample.h"
#include "support/support.h"

namespace {

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(RenderKit, PngIsPalettisedAndDecodesToThePixels)
{
    kit::Image8 img(300, 251);  // rows of 301 bytes: more than one stored block
    for (size_t i = 0; i < img.pixels.size(); i++)
        img.pixels[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> palette = kit::sample_palette();
    const std::vector<uint8_t> png = kit::png_bytes(img, palette);
    ASSERT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

    std::vector<uint8_t> idat;
    size_t at = 8;
    std::vector<std::string> order;
    while (at < png.size()) {
        const uint32_t len = Be32(png, at);
        const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        order.push_back(type);
        const uLong crc = crc32(0, png.data() + at + 4, len + 4);
        EXPECT_EQ(Be32(png, at + 8 + len), crc) << type;
        const uint8_t* data = png.data() + at + 8;
        if (type == "IHDR") {
            EXPECT_EQ(Be32(png, at + 8), 300u);
            EXPECT_EQ(Be32(png, at + 12), 251u);
            EXPECT_EQ(data[8], 8);  // bit depth
            EXPECT_EQ(data[9], 3);  // palette colour
        } else if (type == "PLTE") {
            EXPECT_EQ(std::vector<uint8_t>(data, data + len), palette);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + len);
        }
        at += 12 + len;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    std::vector<uint8_t> raw(301u * 251);
    uLongf rawlen = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawlen, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rawlen, raw.size());
    for (int y = 0; y < 251; y++) {
        EXPECT_EQ(raw[y * 301u], 0);
        EXPECT_EQ(std::memcmp(&raw[y * 301u + 1], &img.at(0, y), 300), 0) << y;
    }
}

TEST(RenderKit, ComparisonForgivesOnlyEdgePixels)
{
    // Two regions split at column 4 of an 8 x 4 picture.
    std::vector<int> regions(32);
    kit::Image8 want(8, 4), got(8, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            regions[y * 8 + x] = x < 4;
            want.at(x, y) = got.at(x, y) = x < 4 ? 1 : 2;
        }
    const std::vector<uint8_t> mask = kit::edge_mask(regions, 8, 4);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(mask[x], x == 3 || x == 4) << x;
    got.at(3, 1) = 2;  // the edge moved by one pixel
    got.at(6, 2) = 9;  // a real difference
    got.at(7, 3) = 9;
    const kit::ImageDiff d = kit::compare_images(got, want, mask);
    EXPECT_EQ(d.edge_mismatches, 1);
    EXPECT_EQ(d.mismatches, 2);
    EXPECT_EQ(d.first_x, 6);
    EXPECT_EQ(d.first_y, 2);
    EXPECT_EQ(kit::compare_images(got, want).mismatches, 3);
}

TEST(RenderKit, GuardBandsCatchWritesOutsideTheFrame)
{
    support::ScopedMemory memory;
    const vid_t before = vid;
    {
        kit::MemVid mem(64, 48);
        EXPECT_EQ(vid.width, 64u);
        EXPECT_EQ(vid.rowbytes, 64u + 2 * kit::MemVid::kGuardCols);
        vid.buffer[47 * vid.rowbytes + 63] = 5;  // last pixel: inside
        EXPECT_TRUE(mem.GuardsIntact());
        EXPECT_EQ(mem.Frame().at(63, 47), 5);
        vid.buffer[64] = 5;  // one past the end of row 0
        std::string where;
        EXPECT_FALSE(mem.GuardsIntact(&where));
        EXPECT_EQ(where, "guard byte at frame column 64, row 0");
        vid.buffer[64] = kit::MemVid::kGuard;
        vid.buffer[-static_cast<int>(vid.rowbytes)] = 1;  // the row above
        EXPECT_FALSE(mem.GuardsIntact(&where));
        EXPECT_EQ(where, "guard byte at frame column 0, row -1");
        vid.buffer[-static_cast<int>(vid.rowbytes)] = kit::MemVid::kGuard;
    }
    EXPECT_EQ(vid.buffer, before.buffer);
}

// From the middle of a 512 x 512 x 192 room at height 64, facing +x.
TEST(RenderKit, RayCasterAnswersAKnownRoom)
{
    const kit::BspFile bsp = kit::parse_bsp(kit::build_map_bytes(kit::map_room()));
    kit::RefView view;
    view.origin = {0, 0, 64};
    const kit::RefPicture pic = kit::ray_cast(bsp, view);
    ASSERT_EQ(pic.face.size(), 320u * 240);
    auto face_plane_x = [&](int face) { return bsp.planes[bsp.faces[face].planenum].normal[0]; };
    auto at = [&](int x, int y) { return static_cast<size_t>(y) * 320 + x; };

    // The far wall, 256 away, straight ahead.
    ASSERT_GE(pic.face[at(160, 120)], 0);
    EXPECT_NE(face_plane_x(pic.face[at(160, 120)]), 0);
    EXPECT_NEAR(pic.zi[at(160, 120)], 1.0 / 256, 1e-9);
    // The floor at the bottom row: depth 64 / (119.5 / 160).
    EXPECT_NEAR(pic.zi[at(160, 239)], (119.5 / 160) / 64, 1e-9);
    // The ceiling at the top row: 128 above the eye.
    EXPECT_NEAR(pic.zi[at(160, 0)], (119.5 / 160) / 128, 1e-9);
    // Every pixel hits a face from its front side.
    for (size_t i = 0; i < pic.face.size(); i++)
        ASSERT_GE(pic.face[i], 0) << i;

    // Facing the other way, the same wall is not seen from behind.
    view.angles = {0, 180, 0};
    const kit::RefPicture back = kit::ray_cast(bsp, view);
    EXPECT_NE(back.face[at(160, 120)], pic.face[at(160, 120)]);
    EXPECT_NEAR(back.zi[at(160, 120)], 1.0 / 256, 1e-9);
}

} // namespace
