// Sprites: frame choice, each orientation against the reference ray caster,
// clipping, transparency and the translucent path's untouched depth.
#include <cmath>

#include "kit/sprite.h"
#include "render_fixture.h"

namespace render_test {
namespace {

// The background has to stay outside the picture's colours, 32 to 47, because a test counts as
// drawn whatever pixel isn't kBack.
constexpr int kSize = 48;
constexpr uint8_t kBack = 3;

// 12 x 12 blocks of colours 32..47; the top-left block is transparent.
std::vector<uint8_t> BlockPicture()
{
    std::vector<uint8_t> px(kSize * kSize);
    // Block numbers run left to right, then down: texel (13, 30) is in column 1 of row 2, so its
    // colour is 32 + 1 + 4 x 2 = 41.
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            px[static_cast<size_t>(y) * kSize + x] = (x < 12 && y < 12) ? 255 : static_cast<uint8_t>(32 + x / 12 + 4 * (y / 12));
    return px;
}

struct Sprites : Renderer {
    entity_t ent{};
    int models = 0;

    void SetUp() override
    {
        Renderer::SetUp();
        Screen(320, 240);
        World(kit::map_room());
    }

    model_t* Load(const kit::Sprite& s, const std::string& name = "")
    {
        const std::string path = name.empty() ? "models/s" + std::to_string(models++) + ".spr" : name;
        Put(path, s.build());
        return Mod_ForName(path.c_str(), 1);
    }

    model_t* Picture(int type, float beam = 0)
    {
        kit::Sprite s = kit::sprite_single(kSize, kSize);
        s.type = type;
        s.beamlength = beam;
        s.frames[0].frames[0].pixels = BlockPicture();
        return Load(s);
    }

    // Sets up the view of a frame, then clears it to the background at the
    // farthest depth and draws only the sprite entity.
    kit::Image8 Draw(const std::array<float, 3>& eye, const std::array<float, 3>& angles)
    {
        Eye(eye[0], eye[1], eye[2], angles[0], angles[1], angles[2]);
        RenderFrame();
        // The clearing has to follow RenderFrame, which sets up the projection for this eye but
        // also writes the world's pixels and depths; they would otherwise mix with the sprite's.
        mem->Clear(kBack);
        // Depth is kept as 32768 / distance, so 0 is the farthest value. The fill is one run of
        // 320 x 240 values, matching the screen chosen in SetUp.
        std::fill(d_pzbuffer, d_pzbuffer + 320 * 240, int16_t{0});
        DrawSpriteEntity(&ent);
        return mem->Frame();
    }

    static int DepthWrites()
    {
        int n = 0;
        for (int i = 0; i < 320 * 240; i++)
            n += d_pzbuffer[i] != 0;
        return n;
    }
};

// The picture is centred on the origin, 24 units to each side, with left and down negative. The
// caller has to pass unit axes.
kit::RefSprite Reference(const std::array<double, 3>& origin, const std::array<double, 3>& right,
                         const std::array<double, 3>& up)
{
    kit::RefSprite r;
    r.origin = origin;
    r.right = right;
    r.up = up;
    r.left_ext = -kSize / 2;
    r.right_ext = kSize / 2;
    r.up_ext = kSize / 2;
    r.down_ext = -kSize / 2;
    r.width = r.height = kSize;
    r.pixels = BlockPicture();
    return r;
}

std::array<double, 3> Normalised(std::array<double, 3> v)
{
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

TEST_F(Sprites, EachOrientationMatchesTheReference)
{
    // The table angle of a roll of 30.2 degrees (entry 85 of 1024).
    const double roll = 85 * 2 * M_PI / 1024;
    const struct {
        const char* name;
        int type;
        std::array<float, 3> eye, angles, origin, ent_angles;
        float beam;
    } cases[] = {
        {"parallel", SPR_VP_PARALLEL, {-100, 0, 96}, {10, 5, 0}, {0, 0, 96}, {0, 0, 0}, 0},
        {"parallel upright", SPR_VP_PARALLEL_UPRIGHT, {-100, 0, 120}, {15, 0, 0}, {0, 0, 96}, {0, 0, 0}, 0},
        {"facing upright", SPR_FACING_UPRIGHT, {-80, -60, 96}, {0, 20, 0}, {0, 0, 96}, {0, 0, 0}, 0},
        {"oriented", SPR_ORIENTED, {-100, 0, 96}, {0, 0, 0}, {0, 0, 96}, {20, 30, 0}, 0},
        {"parallel oriented", SPR_VP_PARALLEL_ORIENTED, {-100, 0, 96}, {0, 0, 0}, {0, 0, 96}, {0, 0, 30.2f}, 0},
        {"cut by the left edge", SPR_VP_PARALLEL, {-100, 0, 96}, {0, 0, 0}, {0, 90, 96}, {0, 0, 0}, 0},
        {"beam", SPR_VP_PARALLEL, {-140, 0, 96}, {0, 0, 0}, {0, 0, 96}, {0, 0, 0}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ent = {};
        ent.model = Picture(c.type, c.beam);
        VectorCopy(c.origin.data(), ent.origin);
        VectorCopy(c.ent_angles.data(), ent.angles);
        const kit::Image8 got = Draw(c.eye, c.angles);

        kit::RefView view;
        view.origin = {c.eye[0], c.eye[1], c.eye[2]};
        view.angles = {c.angles[0], c.angles[1], c.angles[2]};
        const kit::RefAxes axes = kit::view_axes(view);
        std::array<double, 3> origin = {c.origin[0], c.origin[1], c.origin[2]};
        std::array<double, 3> right = axes.right, up = axes.up, forward = axes.forward;
        switch (c.type) {
        case SPR_VP_PARALLEL_UPRIGHT:
            // Turns the horizontal part of the view direction a quarter turn right: pitch 15 and
            // yaw 0 give right (0, -1, 0) and forward (1, 0, 0).
            right = Normalised({axes.forward[1], -axes.forward[0], 0});
            up = {0, 0, 1};
            forward = {-right[1], right[0], 0};
            break;
        case SPR_FACING_UPRIGHT: {
            // The line from eye to sprite counts here, not the view's yaw: from (-80, -60) it is
            // (0.8, 0.6, 0), so right is (0.6, -0.8, 0). Forward stays unchanged because this case
            // has no beam length.
            const auto t = Normalised({origin[0] - view.origin[0], origin[1] - view.origin[1], 0});
            right = Normalised({t[1], -t[0], 0});
            up = {0, 0, 1};
            break;
        }
        case SPR_ORIENTED: {
            kit::RefView turned;
            turned.angles = {c.ent_angles[0], c.ent_angles[1], c.ent_angles[2]};
            const kit::RefAxes e = kit::view_axes(turned);
            right = e.right;
            up = e.up;
            break;
        }
        case SPR_VP_PARALLEL_ORIENTED:
            // The angle is cut to a table entry: 30.2 x 1024 / 360 = 85.9 becomes 85, or 29.88
            // degrees. Both axes are built from the untouched view axes, so they stay
            // perpendicular.
            for (size_t k = 0; k < 3; k++) {
                right[k] = std::cos(roll) * axes.right[k] + std::sin(roll) * axes.up[k];
                up[k] = -std::sin(roll) * axes.right[k] + std::cos(roll) * axes.up[k];
            }
            break;
        }
        // Brings the sprite nearer by the beam length: in the beam case it moves from x 0 to x
        // -40, which is 100 units from the eye at -140.
        for (size_t k = 0; k < 3; k++)
            origin[k] -= c.beam * forward[k];
        const kit::RefSpriteHit ref = kit::ray_cast_sprite(Reference(origin, right, up), view);

        kit::Image8 want(320, 240, kBack);
        int covered = 0;
        for (size_t i = 0; i < want.pixels.size(); i++)
            if (ref.texel[i] >= 0) {
                want.pixels[i] = static_cast<uint8_t>(ref.texel[i]);
                covered++;
            }
        // Guards against an empty match: if neither image showed the sprite, the comparison below
        // would still pass.
        EXPECT_GT(covered, 2000);
        const kit::ImageDiff diff = kit::compare_images(got, want, kit::edge_mask(ref.texel, 320, 240));
        EXPECT_LE(diff.mismatches, 2) << "first at " << diff.first_x << "," << diff.first_y;
        // Drawn texels wrote their depth; transparent ones and the rest did not.
        int drawn = 0;
        for (uint8_t px : got.pixels)
            drawn += px != kBack;
        EXPECT_EQ(DepthWrites(), drawn);
    }
}

// From straight above, the direction to the sprite has no horizontal part, so an upright sprite
// gets no usable right axis. The sprite beside the view has its nearest edge 200 - 24 = 176 units
// sideways, while the view reaches only 100 at that distance.
TEST_F(Sprites, NothingIsDrawnWhenThePlaneCannotBeSeen)
{
    const struct {
        const char* name;
        int type;
        std::array<float, 3> eye, angles, origin, ent_angles;
    } cases[] = {
        {"upright facing, from straight above", SPR_FACING_UPRIGHT, {0, 0, 180}, {90, 0, 0}, {0, 0, 20}, {0, 0, 0}},
        {"upright parallel, looking straight down", SPR_VP_PARALLEL_UPRIGHT, {0, 0, 180}, {90, 0, 0}, {0, 0, 20}, {}},
        {"oriented, facing away", SPR_ORIENTED, {-100, 0, 96}, {0, 0, 0}, {0, 0, 96}, {0, 180, 0}},
        {"behind the eye", SPR_VP_PARALLEL, {-100, 0, 96}, {0, 0, 0}, {-200, 0, 96}, {0, 0, 0}},
        {"beside the view", SPR_VP_PARALLEL, {-100, 0, 96}, {0, 0, 0}, {0, 200, 96}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ent = {};
        ent.model = Picture(c.type);
        VectorCopy(c.origin.data(), ent.origin);
        VectorCopy(c.ent_angles.data(), ent.angles);
        const kit::Image8 got = Draw(c.eye, c.angles);
        EXPECT_EQ(kit::compare_images(got, kit::Image8(320, 240, kBack)).mismatches, 0);
        EXPECT_EQ(DepthWrites(), 0);
    }
}

TEST_F(Sprites, TranslucentSpritesBlendAndLeaveTheDepthAlone)
{
    model_t* flagged = Picture(SPR_VP_PARALLEL);
    flagged->flags |= MODEL_TRANSLUCENT;
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way ? "model flag" : "draw flag");
        ent = {};
        // The first pass takes a fresh model without the flag and the second clears the draw flag,
        // so each switch is shown to work by itself.
        ent.model = way ? flagged : Picture(SPR_VP_PARALLEL);
        ent.drawflags = way ? 0 : DRAWFLAG_TRANSLUCENT;
        ent.origin[2] = 96;
        const kit::Image8 got = Draw({-100, 0, 96}, {0, 0, 0});
        EXPECT_EQ(DepthWrites(), 0);
        // The picture's centre is texel (24, 24): colour 32 + 2 + 4 x 2.
        EXPECT_EQ(got.at(160, 120), mainTransTable[42 * 256 + kBack]);
        // At 100 units one texel covers 1.6 pixels, so this pixel is 19.5 / 1.6 = 12.2 texels left
        // of and above the centre, in texel (11, 11).
        EXPECT_EQ(got.at(140, 100), kBack);  // the transparent block
    }
}

TEST_F(Sprites, NearerDepthHidesTheSprite)
{
    ent = {};
    ent.model = Picture(SPR_VP_PARALLEL);
    ent.origin[2] = 96;
    // Draw isn't used because it would zero the depth buffer, and this test has to place its own
    // depths between the frame and the sprite.
    Eye(-100, 0, 96);
    RenderFrame();
    mem->Clear(kBack);
    // Left half: something at 50 units (depth 655); the sprite at 100 is 327.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            d_pzbuffer[y * 320 + x] = x < 160 ? 655 : 0;
    DrawSpriteEntity(&ent);
    const kit::Image8 got = mem->Frame();
    EXPECT_EQ(got.at(150, 130), kBack);
    EXPECT_NE(got.at(170, 130), kBack);
    EXPECT_NEAR(d_pzbuffer[130 * 320 + 170], 327, 2);
}

// Closer than 0.01 the depth is raised to 0.01: 1/z reaches 100 and beyond in
// the gradients, and the depth values saturate at the largest.
TEST_F(Sprites, DepthOfASpriteAtTheEyeSaturates)
{
    ent = {};
    ent.model = Picture(SPR_VP_PARALLEL);
    ent.origin[0] = -100 + 0.005f;
    ent.origin[2] = 96;
    const kit::Image8 got = Draw({-100, 0, 96}, {0, 0, 0});
    // The raised depth also pulls the corners in: the middle of the view is covered.
    EXPECT_EQ(got.at(160, 120), 42);
    // 32768 / 0.01 is 3276800, far over what a 16-bit value holds; a wrapped result could turn
    // negative and look far away.
    EXPECT_EQ(d_pzbuffer[120 * 320 + 160], 0x7FFF);
}

TEST_F(Sprites, GroupsShowTheFrameOfTheMoment)
{
    kit::Sprite s;
    s.type = SPR_VP_PARALLEL;
    kit::SpriteEntry group;
    group.type = 1;
    // These are running end times, not durations: the last, 0.3, is also the length of the loop.
    group.intervals = {0.1f, 0.2f, 0.3f};
    for (uint8_t i = 0; i < 3; i++)
        group.frames.push_back(kit::sprite_frame(4 + i, 4));
    s.frames = {group};
    for (int i = 0; i < 3; i++) {
        kit::SpriteEntry single;
        single.frames.push_back(kit::sprite_frame(10 + i, 4));
        s.frames.push_back(single);
    }
    ent = {};
    ent.model = Load(s);
    const auto* psprite = static_cast<const sprite_t*>(ent.model->cache.data);
    // R_GetSpriteframe is passed only the sprite; the frame number and sync base reach it through
    // this global.
    currententity = &ent;
    // Time plus sync base wraps at 0.3: 0.45 gives 0.15, the second picture, and a base of 0.1
    // makes it 0.25, the third. At 0.1 the second already shows. A frame number out of range falls
    // back to frame 0, here the group, so time still picks the picture.
    const struct {
        int frame;
        double time;
        float syncbase;
        int width;  // tells the frames apart
        const char* message;
    } cases[] = {
        {0, 0, 0, 4, ""},     {0, 0.05, 0, 4, ""},  {0, 0.1, 0, 5, ""},   {0, 0.45, 0, 5, ""},
        {0, 0.45, 0.1f, 6, ""}, {0, 0.299, 0, 6, ""}, {2, 0.45, 0, 11, ""},
        {7, 0.45, 0, 5, "R_GetSpriteframe: no such frame 7\n"},
        {-1, 0, 0, 4, "R_GetSpriteframe: no such frame -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.time);
        ent.frame = c.frame;
        ent.syncbase = c.syncbase;
        cl.time = c.time;
        support::PrintCapture out;
        const spriteframe_t* f = R_GetSpriteframe(psprite);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->width, c.width);
        EXPECT_EQ(out.text(), c.message);
    }
}

// The frame driver draws the listed sprite entities and the live particles.
TEST_F(Sprites, TheFrameDrawsListedSpritesAndLiveParticles)
{
    ent = {};
    ent.model = Picture(SPR_VP_PARALLEL);
    ent.origin[0] = 100;
    ent.origin[2] = 64;
    cl_visedicts[0] = &ent;
    cl_numvisedicts = 1;
    R_ClearParticles();
    // After the clear this is the only live particle, so wiping its link cuts off no other.
    particle_t* p = R_AllocParticle();
    *p = particle_t{};
    p->origin[0] = 50;
    p->origin[1] = 30;  // left of the sprite
    p->origin[2] = 64;
    p->color = 200;
    p->die_time = 1e6f;
    p->next = nullptr;
    Eye(0, 0, 64);
    RenderFrame();
    // The list points at this fixture's entity, so it is emptied before the fixture goes away.
    cl_numvisedicts = 0;
    const kit::Image8 got = mem->Frame();
    EXPECT_EQ(got.at(160, 120), 42);  // the picture's centre block
    int particle = 0;
    // The particle sits at about column 160 - 160 x 30 / 50 = 64. The sprite's left part falls in
    // this range too, but its picture has no colour 200.
    for (int x = 0; x < 140; x++)
        particle += got.at(x, 120) == 200;
    EXPECT_GT(particle, 0);
}

TEST_F(Sprites, GroupsWithoutFramesDrawNothing)
{
    // The loader's table gives this file's groups no frames and no intervals.
    kit::Sprite s = kit::sprite_single(kSize, kSize);
    kit::SpriteEntry group;
    group.type = 1;
    group.count = 0;
    s.frames = {group};
    s.type = SPR_VP_PARALLEL;
    ent = {};
    // The path is what selects the loader's special table, so a generated name wouldn't do.
    ent.model = Load(s, "models/firewal1.spr");
    ent.origin[2] = 96;
    const kit::Image8 got = Draw({-100, 0, 96}, {0, 0, 0});
    EXPECT_EQ(kit::compare_images(got, kit::Image8(320, 240, kBack)).mismatches, 0);
}

TEST_F(Sprites, UnknownOrientationIsFatal)
{
    ent = {};
    // Loading happens outside FatalText: the loader accepts type 5, and only drawing stops on it.
    ent.model = Picture(5);
    ent.origin[2] = 96;
    EXPECT_EQ(FatalText([&] { Draw({-100, 0, 96}, {0, 0, 0}); }), "R_DrawSprite: Bad sprite type 5");
}

} // namespace
} // namespace render_test
