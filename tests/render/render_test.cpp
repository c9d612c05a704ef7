// The renderer's services that every run needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/zone.h"
#include "models/model.h"
#include "render/render.h"
#include "support/support.h"

namespace {

TEST(RenderTextures, PlaceholderTextureIsACheckerboardWithFourMips)
{
    support::ScopedMemory memory;
    R_InitTextures();
    const texture_t* t = r_notexture_mip;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 16u);
    EXPECT_EQ(t->height, 16u);
    EXPECT_EQ(t->name[0], 0);
    EXPECT_EQ(t->animtotal, 0);
    EXPECT_EQ(t->animnext, nullptr);
    const unsigned header = sizeof(texture_t);
    const unsigned expected[4] = {header, header + 256, header + 320, header + 336};
    for (int m = 0; m < 4; m++) {
        SCOPED_TRACE(m);
        EXPECT_EQ(t->offsets[m], expected[m]);
        const int n = 16 >> m, h = 8 >> m;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(t) + t->offsets[m];
        EXPECT_EQ(p[0], 0xff);                     // top left
        EXPECT_EQ(p[h], 0);                        // top right
        EXPECT_EQ(p[h * n], 0);                    // bottom left
        EXPECT_EQ(p[h * n + h], 0xff);             // bottom right
        EXPECT_EQ(p[n * n - 1], 0xff);
    }
}

TEST(RenderState, DedicatedDefaults)
{
    // Sprites load on a dedicated server, which never starts the renderer.
    EXPECT_EQ(r_pixbytes, 1);
    EXPECT_EQ(r_texture_external.integer, 0);
    EXPECT_EQ(d_lightstylevalue[0], 0);
}

}  // namespace
