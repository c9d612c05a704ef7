// The frame driver: start-up tables, the per-map pools, the per-frame set-up,
// visibility marking and the passes' order and rules.
#include <algorithm>
#include <cmath>

#include "kit/alias.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using FrameDriver = Renderer;

TEST_F(FrameDriver, InitFillsTheTurbulenceTablesFromTheTableSine)
{
    // Index i * 7.99999... of the table sine: 127 (not 128) for i = 16.
    const struct {
        // The sin column is centred on 524288 and swings by up to that amount. The intsin column
        // fits 3 + 3 * sine, cut to a whole number: at i = 32 the sine is just short of 1, so the
        // result is 5, not 6.
        int i, sin, intsin;
    } rows[] = {{0, 524288, 3}, {16, 892732, 5}, {32, 1048572, 5}, {1407, 495357, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.i);
        EXPECT_NEAR(sintable[r.i], r.sin, 8);
        EXPECT_EQ(intsintable[r.i], r.intsin);
    }
    // The step falls just short of 8, so 16 steps come to slightly under 128 and the cast drops to
    // 127. Entry 128 would give a value over two thousand higher, well outside the tolerance of 8
    // used above.
    EXPECT_EQ(sintable[16], static_cast<int>(sint_table[127] * 524288.0f + 524288.0f));
}

TEST_F(FrameDriver, InitEntersTheVariablesInOrderAndTheCommands)
{
    // Inserting at the front turns the newest-first registry back into the order of entry.
    // Variables from elsewhere are filtered out, so the comparison fails on a missing, repeated or
    // misplaced renderer variable.
    std::vector<cvar_t*> entered;
    for (cvar_t* v = cvar_vars; v; v = v->next)
        if (std::find(std::begin(kRendererVariables), std::end(kRendererVariables), v) != std::end(kRendererVariables))
            entered.insert(entered.begin(), v);  // the registry lists the newest first
    EXPECT_EQ(entered, std::vector<cvar_t*>(std::begin(kRendererVariables), std::end(kRendererVariables)));
    EXPECT_EQ(r_maxedges.integer, 2400);
    EXPECT_EQ(r_maxsurfs.integer, 800);
    EXPECT_EQ(r_graphheight.integer, 10);
    EXPECT_FLOAT_EQ(r_aliastransbase.value, 200);
    EXPECT_EQ(r_wholeframe.flags & CVAR_ARCHIVE, CVAR_ARCHIVE);
    EXPECT_EQ(r_transwater.flags & CVAR_ARCHIVE, CVAR_ARCHIVE);
    EXPECT_EQ(r_speeds.flags & CVAR_ARCHIVE, 0);
    EXPECT_TRUE(Cmd_Exists("timerefresh"));
    EXPECT_TRUE(Cmd_Exists("pointfile"));
    EXPECT_FLOAT_EQ(r_refdef.xOrigin, 0.5f);
    EXPECT_EQ(r_aliasuvscale, 1.0f);
    EXPECT_EQ(r_recursiveaffinetriangles, 1);
    ASSERT_NE(mainTransTable, nullptr);
    // One entry, row 3 and column 7 of a table 256 wide, is compared with the sample table that
    // the fixture's files are built from.
    EXPECT_EQ(mainTransTable[3 * 256 + 7], kit::sample_blend_table(palette)[3 * 256 + 7]);
    ASSERT_NE(playerTranslation, nullptr);
    EXPECT_EQ(playerTranslation[color_offsets[1] + 256 + 16], 16);  // class 2's top mask marks ramp 1
}

TEST_F(FrameDriver, TableFilesAreCheckedAtStartUp)
{
    const struct {
        const char* file;
        int size;  // -1: missing
        const char* error;
    } cases[] = {
        {"gfx/tinttab2.lmp", -1, "Couldn't load gfx/tinttab2.lmp"},
        {"gfx/tinttab2.lmp", 65535, "Unexpected file size (65535) for gfx/tinttab2.lmp\n"},
        {"gfx/tinttab2.lmp", 65537, "Unexpected file size (65537) for gfx/tinttab2.lmp\n"},
        {"gfx/player.lmp", -1, "Couldn't load gfx/player.lmp"},
        {"gfx/player.lmp", 3584, "Unexpected file size (3584) for gfx/player.lmp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
        // Both files are rewritten with good contents for each case, so the damage done to one
        // file by an earlier case cannot trigger the error expected from the next.
        Put("gfx/tinttab2.lmp", kit::sample_blend_table(palette));
        Put("gfx/player.lmp", kit::sample_player_translation());
        if (c.size < 0)
            std::filesystem::remove(dir.file(std::string("rira1/") + c.file));
        else
            Put(c.file, std::vector<uint8_t>(static_cast<size_t>(c.size), 1));
        support::PrintCapture quiet;  // the second entry of each variable complains
        EXPECT_EQ(FatalText([] { R_Init(); }), c.error);
    }
}

TEST_F(FrameDriver, NewMapSizesThePoolsAndTheirSaveCopies)
{
    Screen(320, 240);
    World(kit::map_room());
    EXPECT_EQ(r_cnumsurfs, 800);
    EXPECT_EQ(r_numallocatededges, 2400);
    EXPECT_TRUE(r_surfsonstack);
    EXPECT_EQ(auxedges, nullptr);
    // The save areas are sized for full pools, at 64 bytes a surface record and 32 bytes an edge
    // record: 51200 and 76800 bytes for the default counts.
    EXPECT_EQ(SaveSurfacesSize, 800 * 64);
    EXPECT_EQ(SaveEdgesSize, 2400 * 32);
    EXPECT_EQ(r_viewleaf, nullptr);
    EXPECT_EQ(r_worldentity.model, cl.worldmodel);

    // Both counts now exceed the defaults of 800 and 2400, which fit the frame's own arrays. The
    // pools therefore come from separate allocations, and auxedges is no longer null.
    Cvar_SetValue("r_maxsurfs", 1000);
    Cvar_SetValue("r_maxedges", 3000);
    R_NewMap();
    EXPECT_EQ(r_cnumsurfs, 1000);
    EXPECT_FALSE(r_surfsonstack);
    EXPECT_EQ(surf_max - surfaces, 1001);  // the dummy record, then 1000
    ASSERT_NE(auxedges, nullptr);
    // The separately allocated pools must start on a 32-byte boundary, whatever address the
    // allocator returns.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(surfaces) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(auxedges) % 32, 0u);
    EXPECT_EQ(SaveEdgesSize, 3000 * 32);

    // Smaller values never shrink the pools below the frame's own.
    Cvar_SetValue("r_maxsurfs", 10);
    R_NewMap();
    EXPECT_EQ(r_cnumsurfs, 800);
}

TEST_F(FrameDriver, SetupPlacesTheEyeAndRunsInsideTheLock)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    World(kit::map_room());
    Eye(16, 32, 64, 10, 30, 0);
    const int frames = r_framecount;
    RenderFrame();
    EXPECT_EQ(r_framecount, frames + 1);
    // A count of zero after the frame shows that each lock of the video buffer was matched by an
    // unlock.
    EXPECT_EQ(lockcount, 0);
    EXPECT_EQ(r_viewleaf, Mod_PointInLeaf(r_refdef.vieworg, cl.worldmodel));
    EXPECT_EQ(r_viewleaf->contents, CONTENTS_EMPTY);
    EXPECT_FLOAT_EQ(r_origin[1], 32);
    vec3_t f, r, u;
    AngleVectors(r_refdef.viewangles, f, r, u);
    EXPECT_TRUE(VectorCompare(vpn, f) && VectorCompare(vright, r) && VectorCompare(vup, u));
    // The base copies keep the world's view. Finding them equal to the live axes afterwards shows
    // that the frame ends on that view, whatever its passes did in between.
    EXPECT_TRUE(VectorCompare(base_vpn, vpn) && VectorCompare(base_modelorg, r_origin));
    EXPECT_EQ(d_viewbuffer, vid.buffer);
    // Rows are stepped by the buffer's stride, which need not equal the visible width. When the
    // view goes to the warp buffer, this value has to change along with d_viewbuffer.
    EXPECT_EQ(screenwidth, mem->stride());
    EXPECT_EQ(d_minmip, 0);
    EXPECT_FLOAT_EQ(d_scalemip[1], 0.4f);
    EXPECT_EQ(r_warpbuffer != nullptr, true);
    // Nothing translucent was set aside; the pools' used part was saved.
    EXPECT_TRUE(AllowTranslucency);
    EXPECT_GT(R_SurfacesInUse(), 2);  // the room's faces
    EXPECT_EQ(SaveSurfacesCount, R_SurfacesInUse());
    EXPECT_EQ(TransCount, 0);

    Cvar_Set("d_mipcap", "7");
    Cvar_Set("d_mipscale", "2");
    RenderFrame();
    // A cap of 7 is held at 3. With d_mipscale at 2, entry 2 takes the 0.4 that entry 1 had above.
    EXPECT_EQ(d_minmip, 3);
    EXPECT_FLOAT_EQ(d_scalemip[2], 0.4f);
}

TEST_F(FrameDriver, AmbientAndForcedSwitches)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    // A negative ambient value is raised to 0 before it reaches the refresh definition, while 40
    // passes through unchanged.
    Cvar_Set("r_ambient", "-3");
    RenderFrame();
    EXPECT_EQ(r_refdef.ambientlight, 0);
    Cvar_Set("r_ambient", "40");
    Cvar_Set("r_draworder", "1");
    RenderFrame();
    EXPECT_EQ(r_refdef.ambientlight, 40);
    // Without a local server only the working integer is cleared; the string keeps what the user
    // typed. Code that reads the string would therefore still see the switch as on.
    EXPECT_EQ(r_draworder.integer, 0);  // no local server
    EXPECT_STREQ(r_draworder.string, "1");
    sv.active = 1;
    Cvar_Set("r_draworder", "2");
    RenderFrame();
    EXPECT_EQ(r_draworder.integer, 2);

    // With more than one client slot the switches are undone every frame.
    cl.maxclients = 2;
    // sv.active is still 1 here, so the client count alone causes the reset. This time the
    // variables themselves are set to "0", which is why the strings are checked rather than the
    // integers.
    for (const char* name : {"r_draworder", "r_fullbright", "r_ambient", "r_drawflat"})
        Cvar_Set(name, "1");
    RenderFrame();
    for (const char* name : {"r_draworder", "r_fullbright", "r_ambient", "r_drawflat"})
        EXPECT_STREQ(Cvar_VariableString(name), "0") << name;
}

// Every leaf the eye's leaf sees, and each node above it, gets this frame's
// visibility stamp; the stamp advances only when the eye changes leaf.
TEST_F(FrameDriver, VisibilityMarksTheSeenLeavesAndTheirParents)
{
    Screen(320, 240);
    model_t* world = World(kit::map_tworooms());
    Eye(-400, 0, 64);
    RenderFrame();
    const int stamp = r_visframecount;
    const byte* vis = Mod_LeafPVS(r_viewleaf, world);
    int seen = 0, unseen = 0;
    for (int i = 0; i < world->numleafs; i++) {
        leaf_t* leaf = &world->leafs[i + 1];
        // Leaf 0 is the shared solid leaf and has no bit, so bit i belongs to leaf i + 1. For i =
        // 10 that is byte 1, mask 4, leaf 11.
        const bool bit = vis[i >> 3] & (1 << (i & 7));
        if (!bit) {
            // An unseen leaf may still carry the stamp of an earlier position, so the test asks
            // only that it differs from the current one.
            EXPECT_NE(leaf->visframe, stamp) << i + 1;
            unseen++;
            continue;
        }
        seen++;
        EXPECT_EQ(leaf->visframe, stamp) << i + 1;
        // The stamps must run unbroken up to the root, because a walk from the root that skips
        // unstamped nodes would otherwise never reach a visible leaf.
        for (node_t* n = leaf->parent; n; n = n->parent)
            EXPECT_EQ(n->visframe, stamp);
    }
    EXPECT_GT(seen, 0);
    EXPECT_GT(unseen, 0);  // the far part of the other room
    EXPECT_EQ(world->nodes[0].visframe, stamp);

    Eye(-401, 1, 64);  // the same leaf: the marks stand
    RenderFrame();
    EXPECT_EQ(r_visframecount, stamp);
    Eye(400, 0, 64);
    RenderFrame();
    EXPECT_EQ(r_visframecount, stamp + 1);
}

TEST_F(FrameDriver, UnderWaterTheViewGoesToTheWarpBuffer)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    World(kit::map_features());
    Eye(256, -256, -64);
    RenderFrame();
    EXPECT_EQ(r_viewleaf->contents, CONTENTS_WATER);
    EXPECT_TRUE(r_dowarp);
    // The warped view is limited to 200 rows although the screen has 240. The full height must
    // return as soon as the eye leaves the water, as checked below.
    EXPECT_EQ(r_refdef.vrect.height, 200);
    EXPECT_EQ(d_viewbuffer, r_warpbuffer);
    EXPECT_EQ(screenwidth, 320);
    Eye(256, -256, 64);
    RenderFrame();
    EXPECT_FALSE(r_dowarp);
    EXPECT_EQ(r_refdef.vrect.height, 240);

    Cvar_Set("r_waterwarp", "0");
    Eye(256, -256, -64);
    RenderFrame();
    EXPECT_FALSE(r_dowarp);
}

TEST_F(FrameDriver, FatalWithoutAWorldEntity)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    // Only the entity's model is cleared, and cl.worldmodel stays set, so the error comes from the
    // check on the world entity itself.
    r_worldentity.model = nullptr;
    EXPECT_EQ(FatalText([this] { RenderFrame(); }), "R_RenderView_: NULL worldmodel");
}

TEST_F(FrameDriver, SaveAreaTooSmallDisablesTranslucencyForTheFrame)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    // This leaves room for a single surface record, fewer than the room needs. The edge area keeps
    // its full 76800 bytes, so a shortage in one area is enough to turn translucency off.
    SaveSurfacesSize = 64;
    support::PrintCapture out;
    RenderFrame();
    const std::string want = "WARNING: Translucency disabled:  " + std::to_string(R_SurfacesInUse() * 64) +
                             "/64 " + std::to_string(R_EdgesInUse() * 32) + "/76800\n";
    EXPECT_EQ(out.text(), want);
    EXPECT_FALSE(AllowTranslucency);
}

TEST_F(FrameDriver, EntityPassRules)
{
    model_t sprite{};
    sprite.type = mod_sprite;
    Put("progs/a.mdl", kit::alias_simple().build());
    model_t& alias = *Mod_ForName("progs/a.mdl", 1);
    const struct {
        model_t* model;
        int modelflags, drawflags;
        bool translucent;
    } cases[] = {
        {&sprite, 0, 0, false},      {&sprite, 0x1000, 0, true}, {&sprite, 0, 0x80, true},
        {&sprite, 0x4000, 0, false}, {&alias, 0, 0, false},      {&alias, 0x1000, 0, true},
        {&alias, 0x4000, 0, true},   {&alias, 0x8000, 0, true},  {&alias, 0, 0x80, true},
        {&alias, 0x10000, 0, false},
    };
    // The flags belong to the shared model and the drawflags to the entity, so both are set again
    // for each row. The same 0x4000 makes the alias model translucent but not the sprite.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.model->type) + " " + std::to_string(c.modelflags) + " " +
                     std::to_string(c.drawflags));
        entity_t e{};
        e.model = c.model;
        c.model->flags = c.modelflags;
        e.drawflags = c.drawflags;
        EXPECT_EQ(R_EntityIsTranslucent(&e), c.translucent);
    }

    // The player's own entity takes part only with the chase camera on, its
    // pitch drawn at 0.3 of the view code's.
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    // The loop above left its last flags on the shared model, so they are cleared before it is
    // drawn.
    alias.flags = 0;
    cl.viewentity = 1;
    cl_entities[1] = entity_t{};
    cl_entities[1].model = &alias;
    cl_entities[1].colormap = vid.colormap;
    cl_entities[1].angles[0] = 10;
    cl_visedicts[0] = &cl_entities[1];
    cl_numvisedicts = 1;
    // With the chase camera off the entity is passed over, which shows in its pitch staying at 10.
    RenderFrame();
    EXPECT_FLOAT_EQ(cl_entities[1].angles[0], 10);
    Cvar_Set("chase_active", "1");
    // The pitch is scaled in place on the entity, 10 * 0.3 = 3. Another frame without a fresh
    // angle from the view code would start from 3.
    RenderFrame();
    EXPECT_FLOAT_EQ(cl_entities[1].angles[0], 3);
    cl_numvisedicts = 0;
}

// The gun's light reaches the move message while the gun is not drawn.
TEST_F(FrameDriver, ViewModelLightIsKeptWhileTheGunIsHidden)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    cl.viewent.model = cl.worldmodel;
    cl.v.setf(57, 0);  // dead
    // The -1 cannot be mistaken for a computed light, so the 128 below must have been written by
    // this frame.
    cl.light_level = -1;
    RenderFrame();
    EXPECT_EQ(cl.light_level, 128);
    cl.viewent.model = nullptr;
}

TEST_F(FrameDriver, BrushEntityBoxesAgainstTheView)
{
    Cvar_Set("viewsize", "100");
    Screen(320, 240);
    // No frame is rendered here, so the view is set up by hand: the eye at the origin looking
    // along +x. The axes must be in place before the frustum planes are derived from them.
    AngleVectors(vec3_origin, vpn, vright, vup);
    VectorClear(modelorg);
    R_TransformFrustum();
    R_SetFrustumIndexes();

    model_t door{};
    door.type = mod_brush;
    door.mins[0] = door.mins[1] = door.mins[2] = -8;
    door.maxs[0] = door.maxs[1] = door.maxs[2] = 8;
    // This is the distance from the centre to a corner, about 13.86, so a sphere of this radius
    // holds the box however it is turned.
    door.radius = std::sqrt(3.0f) * 8;
    const struct {
        float origin[3];
        float yaw;
        int flags;
    } cases[] = {
        {{100, 0, 0}, 0, 0},          // wholly inside
        {{100, 100, 0}, 0, 1},        // across the left edge
        {{100, -100, 0}, 0, 2},       // across the right edge
        {{100, 0, 75}, 0, 4},         // across the top edge
        {{-100, 0, 0}, 0, -1},        // behind the eye
        {{100, 200, 0}, 0, -1},       // beyond the left edge
        {{100, 100, 0}, 45, 1},       // turned: tested by its radius
        {{100, 118, 0}, 45, 1},       // the radius still reaches in
        {{100, 125, 0}, 45, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.origin[0]) + " " + std::to_string(c.origin[1]) + " " + std::to_string(c.yaw));
        entity_t e{};
        e.model = &door;
        VectorCopy(c.origin, e.origin);
        e.angles[1] = c.yaw;
        float box[6];
        const bool rotated = R_BmodelBox(&e, box);
        EXPECT_EQ(rotated, c.yaw != 0);
        // The left edge runs along y = x. At (100, 118) the centre lies 18 / sqrt(2) = 12.7 beyond
        // it, less than the radius of 13.86, so the entity is kept and clipped. At (100, 125) the
        // distance is 17.7 and it is rejected. The radius test may keep a turned box that lies
        // just out of view.
        EXPECT_EQ(R_BmodelClipFlags(&e, box, rotated), c.flags);
    }

    // A turned box bounds the turned model box.
    entity_t e{};
    e.model = &door;
    e.angles[1] = 45;
    float box[6];
    R_BmodelBox(&e, box);
    // Turned by 45 degrees, a corner of the square points along x, so the half width grows from 8
    // to about 11.31. Yaw turns about the z axis, so the height stays 8.
    EXPECT_NEAR(box[3], 8 * std::sqrt(2.0f), 1e-3);
    EXPECT_NEAR(box[0], -8 * std::sqrt(2.0f), 1e-3);
    EXPECT_NEAR(box[5], 8, 1e-4);
}

TEST_F(FrameDriver, FillRectIsCutToTheScreen)
{
    Screen(64, 48);
    // Columns -4 to 5 are cut to 0 to 5, and rows 40 to 59 to 40 to 47. The pixels read below sit
    // on both sides of those limits.
    const vrect_t r{-4, 40, 10, 20, nullptr};
    D_FillRect(&r, 7);
    const kit::Image8 img = mem->Frame();
    EXPECT_EQ(img.at(0, 40), 7);
    EXPECT_EQ(img.at(5, 47), 7);
    EXPECT_EQ(img.at(6, 47), 0);
    EXPECT_EQ(img.at(0, 39), 0);
    // A rectangle wholly past the right edge and one of zero width must both leave the picture as
    // it was.
    const vrect_t outside{70, 0, 10, 10, nullptr};
    D_FillRect(&outside, 9);
    const vrect_t empty{0, 0, 0, 5, nullptr};
    D_FillRect(&empty, 9);
    EXPECT_EQ(mem->Frame().pixels, img.pixels);
}

} // namespace
} // namespace render_test

namespace render_test {
namespace {

TEST(RendererRandom, SeededSequencesRepeatWithinTheRange)
{
    R_SeedRandom(42);
    std::vector<int> a;
    for (int i = 0; i < 1000; i++)
        a.push_back(R_Random());
    // Seeding again must restart the sequence from its first value, with nothing carried over from
    // the thousand draws before.
    R_SeedRandom(42);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(R_Random(), a[i]) << i;
    R_SeedRandom(43);
    EXPECT_NE(R_Random(), a[0]);
    int top = 0;
    for (int v : a) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, R_RANDOM_MAX);
        top = std::max(top, v);
    }
    // The seed is fixed, so this check gives the same result on each run. It would catch a
    // generator that stays within the range but fills only its lower half.
    EXPECT_GT(top, R_RANDOM_MAX / 2);  // the whole range is used
}

} // namespace
} // namespace render_test
