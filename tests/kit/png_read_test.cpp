// The kit's PNGs read back as written: pixels and palette; other files are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "kit/png_read.h"
#include "support/support.h"

namespace {

TEST(PngRead, ReadsBackWhatTheWriterWrote)
{
    support::TempUserDir dir;
    kit::Image8 image(300, 230);  // rows over one stored block in all
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++)
            image.at(x, y) = static_cast<uint8_t>(x * 7 + y * 3);
    std::vector<uint8_t> palette(768);
    for (size_t i = 0; i < palette.size(); i++)
        palette[i] = static_cast<uint8_t>(i * 5);
    kit::write_png(dir.file("a.png"), image, palette);

    kit::Image8 back;
    std::vector<uint8_t> back_palette;
    ASSERT_TRUE(kit::read_png(dir.file("a.png"), back, &back_palette));
    EXPECT_EQ(back.width, 300);
    EXPECT_EQ(back.height, 230);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(back_palette, palette);

    std::ofstream(dir.file("b.png")) << "not a picture";
    EXPECT_FALSE(kit::read_png(dir.file("b.png"), back));
    EXPECT_FALSE(kit::read_png(dir.file("missing.png"), back));
}

}  // namespace
