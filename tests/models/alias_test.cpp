// Alias models ("MXPO", "BKPO") and sprites ("MXSP").

#include <cmath>
#include <limits>

#include "fixture.h"
#include "kit/alias.h"
#include "kit/sprite.h"

namespace models_test {
namespace {

using Alias = Models;
using Sprite = Models;

// Builds alias models and sprites in memory, passes them through the model loader, and compares
// what it leaves in memory with the values put in. Good files go through Load, which yields the
// model; LoadError yields the error text instead, empty when the file was accepted. An alias
// model's block is fetched with Mod_Extradata, and its parts are byte offsets from the header that
// a small helper turns into pointers, while a sprite's parts are plain pointers below cache.data.
// Tests that reuse a file name for several bad files clear the global model table between loads.
template <class T>
const T* At(const void* base, int32_t offset)
{
    return reinterpret_cast<const T*>(static_cast<const byte*>(base) + offset);
}

// A model with a skin group, a frame group named a, b, c, and a triangle
// using vertex numbers 3, 7, 9.
kit::AliasModel Rich(bool bkpo)
{
    kit::AliasModel m;
    m.bkpo = bkpo;
    m.skinwidth = 12;
    m.skinheight = 18;
    m.skins.push_back({0, {}, {}, {kit::alias_skin(12, 18, 1)}});
    m.skins.push_back({1, {}, {0.1f, 0.2f}, {kit::alias_skin(12, 18, 2), kit::alias_skin(12, 18, 3)}});
    // Distinct coordinates let a test tell which entry it reads: number 3 is (3, 6). The last has
    // t = 18, equal to the skin's height, which the loader still accepts. Number 0 carries the
    // seam flag.
    for (int i = 0; i < 10; i++)
        m.stverts.push_back({i == 0 ? 0x20 : 0, i, 2 * i});
    kit::AliasTri t;
    // Vertex and skin coordinate numbers differ on purpose, so a test can see which of the two
    // ended up as the triangle's stindex.
    t.vert[0] = 3, t.vert[1] = 7, t.vert[2] = 9;
    t.st[0] = 1, t.st[1] = 2, t.st[2] = 5;
    m.tris = {t};
    // A stored coordinate c becomes 2 * c, and on the z axis 2 * c - 10.
    m.scale[0] = m.scale[1] = m.scale[2] = 2;
    m.scale_origin[2] = -10;
    m.size = 22;
    m.flags = 0x8;
    m.synctype = 1;
    kit::AliasFrameEntry single;
    single.frames.push_back(kit::alias_frame("stand", 10, 5));
    single.frames[0].verts[4] = {1, 2, 3, 7};
    single.frames[0].bboxmax = {200, 200, 200, 0};  // wider than the vertices: not used for the bounds
    kit::AliasFrameEntry group;
    group.type = 1;
    // The fourth value is a normal index, which has no meaning for a box; it is nonzero so that a
    // test can see it being dropped.
    group.groupmin = {1, 1, 1, 9};
    group.groupmax = {9, 9, 9, 9};
    group.intervals = {0.1f, 0.2f, 0.3f};
    for (const char* n : {"a", "b", "c"})
        group.frames.push_back(kit::alias_frame(n, 10, 8));
    // The largest x of the model sits in the last frame of the group, so bounds taken from the
    // first frames alone would come out too small.
    group.frames[2].verts[0] = {20, 0, 0, 0};
    m.frames = {single, group};
    return m;
}

TEST_F(Alias, BothFormatsBuildOneOffsetAddressedBlock)
{
    for (bool bkpo : {false, true}) {
        SCOPED_TRACE(bkpo ? "BKPO" : "MXPO");
        // Each format gets a name of its own; under a shared one the second round could be given
        // the model already loaded.
        std::string name = bkpo ? "models/rich2.mdl" : "models/rich.mdl";
        model_t* mod = Load(name, Rich(bkpo).build());
        EXPECT_EQ(mod->type, mod_alias);
        EXPECT_EQ(mod->numframes, 2);
        EXPECT_EQ(mod->flags, 0x8);
        EXPECT_EQ(mod->synctype, 1);
        // bounds from every vertex of every frame: x 1*2 .. 20*2, z 0*2-10 .. 8*2-10
        EXPECT_FLOAT_EQ(mod->mins[0], 2);
        // 40 is 20 * 2, from the last frame of the group. Had the declared box of the first frame
        // been used, 200 * 2 = 400 would appear here.
        EXPECT_FLOAT_EQ(mod->maxs[0], 40);
        EXPECT_FLOAT_EQ(mod->mins[2], -10);
        EXPECT_FLOAT_EQ(mod->maxs[2], 6);

        const auto* h = static_cast<const aliasheader_t*>(Mod_Extradata(mod));
        const auto* pm = At<aliasmodel_t>(h, h->model);
        // The identifier, synctype and flags read 0 inside the block although the file set the
        // last two; their values are kept in the model_t, as checked above.
        EXPECT_EQ(pm->ident, 0);
        EXPECT_EQ(pm->numverts, 10);
        EXPECT_EQ(pm->num_st_verts, 10);
        // The file's 22 is stored scaled by 1/11.
        EXPECT_FLOAT_EQ(pm->size, 2.0f);
        EXPECT_EQ(pm->synctype, 0);
        EXPECT_EQ(pm->flags, 0);

        const auto* st = At<stvert_t>(h, h->stverts);
        EXPECT_EQ(st[0].onseam, 0x20);
        // Skin coordinates are kept in 16.16 fixed point, so 3 becomes 196608 and t = 6 becomes
        // 393216.
        EXPECT_EQ(st[3].s, 3 << 16);
        EXPECT_EQ(st[3].t, 6 << 16);
        const auto* tri = At<triangle_t>(h, h->triangles);
        EXPECT_EQ(tri->vertindex[0], 3);
        EXPECT_EQ(tri->vertindex[2], 9);
        // The older layout has one number per corner for both uses, so the skin index repeats the
        // vertex number 3. The newer one stores its own, here 1.
        EXPECT_EQ(tri->stindex[0], bkpo ? 1 : 3);
        EXPECT_EQ(tri->stindex[2], bkpo ? 5 : 9);

        const auto* skins = At<aliasskindesc_t>(h, h->skindesc);
        EXPECT_EQ(skins[0].type, ALIAS_SKIN_SINGLE);
        // The skins were filled with 1, 2 and 3, so the first byte tells which one an offset leads
        // to.
        EXPECT_EQ(*At<byte>(h, skins[0].skin), 1);
        EXPECT_EQ(skins[1].type, ALIAS_SKIN_GROUP);
        const auto* sg = At<aliasskingroup_t>(h, skins[1].skin);
        EXPECT_EQ(sg->numskins, 2);
        EXPECT_FLOAT_EQ(At<float>(h, sg->intervals)[1], 0.2f);
        EXPECT_EQ(*At<byte>(h, sg->skindescs[1].skin), 3);

        const aliasframedesc_t& f0 = h->frames[0];
        EXPECT_EQ(f0.type, 0);
        EXPECT_STREQ(f0.name, "stand");
        // The declared box is kept for the frame even though it did not enter the model's bounds.
        EXPECT_EQ(f0.bboxmax.v[0], 200);
        const auto* v = At<aliasvert_t>(h, f0.frame);
        EXPECT_EQ(v[4].v[2], 3);
        EXPECT_EQ(v[4].lightnormalindex, 7);

        const aliasframedesc_t& f1 = h->frames[1];
        EXPECT_NE(f1.type, 0);
        // A group is named after its last frame, not its first.
        EXPECT_STREQ(f1.name, "c");
        EXPECT_EQ(f1.bboxmin.v[0], 1);
        // The file's 9 is replaced by 0, while the three coordinates of the box are kept.
        EXPECT_EQ(f1.bboxmin.lightnormalindex, 0);
        const auto* g = At<aliasgroup_t>(h, f1.frame);
        EXPECT_EQ(g->numframes, 3);
        EXPECT_FLOAT_EQ(At<float>(h, g->intervals)[2], 0.3f);
        EXPECT_EQ(At<aliasvert_t>(h, g->frames[2].frame)[0].v[0], 20);
    }
}

TEST_F(Alias, EvictedOrMovedBlockReloadsWithTheSameContents)
{
    model_t* mod = Load("models/rich.mdl", Rich(false).build());
    const auto* h = static_cast<const byte*>(Mod_Extradata(mod));
    ASSERT_NE(h, nullptr);
    // the region ends with the vertices of the group's last frame
    const auto* hdr = reinterpret_cast<const aliasheader_t*>(h);
    const auto* g = At<aliasgroup_t>(h, hdr->frames[1].frame);
    // Copies the block up to its last used byte: the offset of the last frame plus ten vertices. A
    // copy is needed because the block itself is about to be moved and then freed.
    std::vector<byte> before(h, h + g->frames[2].frame + 10 * sizeof(aliasvert_t));

    // a hunk allocation over the block moves it; its offsets still hold
    Hunk_AllocName(static_cast<int>(before.size()) + 4096, "push");
    // The block must be fetched again after an allocation, as it may have moved. The old pointer h
    // serves for comparison alone from here on and is not read through.
    const auto* moved = static_cast<const byte*>(Mod_Extradata(mod));
    EXPECT_NE(moved, h);
    EXPECT_EQ(std::memcmp(moved, before.data(), before.size()), 0);

    // Throws the block out of the cache. Mod_Extradata then has to read the file again, and the
    // result must match byte for byte.
    Cache_Flush();
    EXPECT_EQ(Cache_Check(&mod->cache), nullptr);
    const auto* reloaded = static_cast<const byte*>(Mod_Extradata(mod));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(std::memcmp(reloaded, before.data(), before.size()), 0);
}

TEST_F(Alias, UnreferencedModelWithLiveBlockIsNotReadAgain)
{
    model_t* mod = Load("models/rich.mdl", Rich(false).build());
    Mod_ClearAll();
    EXPECT_EQ(mod->loadstate, MS_UNREFERENCED);
    // With the file gone, a second read could not succeed, so getting the same slot back as loaded
    // shows that the cached block was used.
    Remove("models/rich.mdl");
    EXPECT_EQ(Mod_ForName("models/rich.mdl", 1), mod);
    EXPECT_EQ(mod->loadstate, MS_LOADED);
}

TEST_F(Alias, LimitsAndBounds)
{
    // 480 is the tallest skin and 2000 the largest vertex count accepted; the refusal test below
    // has the neighbours 481 and 2001.
    auto tall = kit::alias_simple();
    tall.skinheight = 480;
    // The pixels must grow with the height, to 8 * 480 = 3840 bytes, or the file would be refused
    // as truncated instead of testing the limit.
    tall.skins[0].skins[0] = kit::alias_skin(8, 480, 1);
    EXPECT_EQ(LoadError("models/tall.mdl", tall.build()), "");

    auto many = kit::alias_simple();
    many.frames[0].frames[0] = kit::alias_frame("f", 2000);
    // This format shares one number between vertex and skin coordinate, so there have to be as
    // many of the latter as of the former.
    many.stverts.resize(2000);
    EXPECT_EQ(LoadError("models/many.mdl", many.build()), "");

    auto zero = kit::alias_simple();
    zero.scale_origin[0] = zero.scale_origin[1] = zero.scale_origin[2] = -8;
    // With each vertex at 0 the position is the scale origin, -8, whatever the scale. Bounds that
    // started from 0 instead of from the vertices would leave the maximum at 0.
    zero.frames[0].frames[0] = kit::alias_frame("f", 4, 0);
    model_t* mod = Load("models/zero.mdl", zero.build());
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(mod->mins[i], -8);
        EXPECT_FLOAT_EQ(mod->maxs[i], -8);
    }
}

// The renderer draws a model whose frame box lies inside the view without
// clipping, so a box narrower than its vertices grows to hold them.
TEST_F(Alias, FrameBoxesHoldTheirVertices)
{
    kit::AliasModel m = Rich(false);
    // Both corners are 5, a box without extent. Most vertices lie at 5 and number 4 at (1, 2, 3),
    // so the lower corner has to drop to that vertex while the upper stays at 5.
    m.frames[0].frames[0].bboxmin = {5, 5, 5, 0};
    m.frames[0].frames[0].bboxmax = {5, 5, 5, 0};
    model_t* mod = Load("models/boxes.mdl", m.build());
    const auto* h = static_cast<const aliasheader_t*>(Mod_Extradata(mod));
    const aliasframedesc_t& single = h->frames[0];
    EXPECT_EQ(single.bboxmin.v[0], 1);  // vertex 4 is at (1, 2, 3)
    EXPECT_EQ(single.bboxmin.v[2], 3);
    EXPECT_EQ(single.bboxmax.v[0], 5);
    const aliasframedesc_t& group = h->frames[1];
    // The declared upper corner was 9 and the lower 1; the vertex at (20, 0, 0) pushes them out to
    // 20 and 0.
    EXPECT_EQ(group.bboxmax.v[0], 20);  // the group's last frame has a vertex at x 20
    EXPECT_EQ(group.bboxmin.v[1], 0);
    const auto* g = At<aliasgroup_t>(h, group.frame);
    // Frames within a group have boxes of their own: the last reaches 20, while the first stays at
    // its vertices' 8.
    EXPECT_EQ(g->frames[2].bboxmax.v[0], 20);
    EXPECT_EQ(g->frames[0].bboxmax.v[0], 8);
}

// One bad field each.
TEST_F(Alias, BrokenFilesAreRefused)
{
    // Each case damages one valid model through its edit function. The error is searched for as a
    // part of the text, so a case may give just the telling words.
    struct Case {
        const char* what;
        std::function<void(kit::AliasModel&)> edit;
        const char* error;
    };
    // NaN compares false with any number, so a plain "<= 0" test would let it through; the loader
    // has to refuse it all the same.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The "sys:" and "host:" prefixes pin down which error function ended the load. Several cases
    // sit one step past a limit, such as t = 9 on a skin 8 high. A seam vertex can also be used
    // half a skin further right, so s = 7 with the flag reaches 7 + 4 = 11 on a skin 8 wide and is
    // refused.
    const std::vector<Case> cases = {
        {"version", [](auto& m) { m.version = 7; }, "sys: models/bad.mdl has wrong version number (7 should be 6)"},
        {"new version", [](auto& m) { m.bkpo = true, m.version = 6; }, "(6 should be 50)"},
        {"skin 481 tall", [](auto& m) { m.skinheight = 481; }, "sys: model models/bad.mdl has a skin taller than 480"},
        {"no vertices", [](auto& m) { m.numverts = 0; }, "sys: model models/bad.mdl has no vertices"},
        {"no st vertices", [](auto& m) { m.bkpo = true, m.num_st_verts = 0; }, "has no ST vertices"},
        {"2001 vertices", [](auto& m) { m.numverts = 2001; }, "has too many vertices"},
        {"no triangles", [](auto& m) { m.numtris = 0; }, "has no triangles"},
        {"skin width 6", [](auto& m) { m.skinwidth = 6; }, "sys: Mod_LoadAliasModel: skinwidth not multiple of 4"},
        {"skin width 0", [](auto& m) { m.skinwidth = 0; }, "host: Mod_LoadAliasModel: models/bad.mdl: skin of 0x8"},
        {"no skins", [](auto& m) { m.numskins = 0; }, "sys: Mod_LoadAliasModel: Invalid # of skins: 0"},
        {"no frames", [](auto& m) { m.numframes = -1; }, "sys: Mod_LoadAliasModel: Invalid # of frames: -1"},
        {"huge frame count", [](auto& m) { m.numframes = 1 << 29; }, "file is truncated"},
        {"short skin", [](auto& m) { m.skins[0].skins[0].resize(10); }, "file is truncated"},
        {"skin group of 0", [](auto& m) { m.skins[0] = {1, 0, {}, {}}; }, "skin group of 0 skins"},
        {"skin interval 0",
         [](auto& m) { m.skins[0] = {1, {}, {0.0f}, {kit::alias_skin(8, 8, 1)}}; },
         "sys: Mod_LoadAliasSkinGroup: interval <= 0"},
        {"vertex number", [](auto& m) { m.tris[0].vert[1] = 4; }, "triangle 0 has vertex 4 of 4"},
        {"negative vertex", [](auto& m) { m.tris[1].vert[0] = -1; }, "triangle 1 has vertex -1 of 4"},
        {"st number", [](auto& m) { m.bkpo = true, m.tris[0].st[2] = 4; }, "triangle 0 has skin coordinate 4 of 4"},
        {"normal index", [](auto& m) { m.frames[0].frames[0].verts[1].normal = 162; }, "vertex 1 has normal 162"},
        {"skin vertex left of the skin", [](auto& m) { m.stverts[1].s = -1; }, "skin vertex 1 at (-1, 0) is outside"},
        {"skin vertex below the skin", [](auto& m) { m.stverts[2].t = 9; }, "skin vertex 2 at (7, 9) is outside the 8x8"},
        {"seam vertex past the skin", [](auto& m) { m.stverts[1].onseam = 0x20; }, "skin vertex 1 at (7, 0)"},
        {"frame group of 0",
         [](auto& m) { m.frames[0].type = 1, m.frames[0].count = 0; },
         "Mod_LoadAliasGroup: models/bad.mdl: frame group of 0 frames"},
        {"frame interval NaN",
         [nan](auto& m) { m.frames[0].type = 1, m.frames[0].intervals = {nan}; },
         "sys: Mod_LoadAliasGroup: interval <= 0"},
        {"short frame", [](auto& m) { m.frames[0].frames[0].verts.pop_back(), m.numverts = 4; }, "file is truncated"},
        {"missing frame", [](auto& m) { m.numframes = 2; }, "file is truncated"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new valid model for each case, so that damage from the one before does not carry over
        // and hide the error being tested.
        kit::AliasModel m = kit::alias_simple();
        c.edit(m);
        // each case under the same name, in a slot of its own
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        std::string err = LoadError("models/bad.mdl", m.build());
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        n++;
    }
    // Confirms that the loop got through the whole table, and that an error raised by a load did
    // not end it early.
    EXPECT_EQ(n, static_cast<int>(cases.size()));
}

TEST_F(Alias, RefusedFileGivesTheHunkBackAndLoadsOnceRepaired)
{
    // Taken before the bad load, so that whatever the loader had allocated by the time it found
    // vertex 99 shows up as a higher mark.
    int mark = Hunk_LowMark();
    kit::AliasModel m = kit::alias_simple();
    m.tris[0].vert[0] = 99;
    EXPECT_NE(LoadError("models/fix.mdl", m.build()), "");
    EXPECT_EQ(Hunk_LowMark(), mark);
    // The slot stays in the table but counts as not loaded, which is what lets the next request
    // read the repaired file under the same name.
    EXPECT_EQ(Mod_FindName("models/fix.mdl")->loadstate, MS_UNLOADED);
    EXPECT_EQ(LoadError("models/fix.mdl", kit::alias_simple().build()), "");
}

TEST_F(Sprite, SingleFrameSpriteOnTheHunk)
{
    kit::Sprite s = kit::sprite_single(17, 9);
    // 0x10003 & 0xffff = 3, the type expected below.
    s.type = 0x10003;  // low 16 bits used
    s.synctype = 1;
    s.beamlength = 2.5f;
    s.frames[0].frames[0].originx = -8;
    s.frames[0].frames[0].originy = 4;
    model_t* mod = Load("models/s.spr", s.build());  // below 1024 bytes: the stack buffer
    EXPECT_EQ(mod->type, mod_sprite);
    EXPECT_EQ(mod->numframes, 1);
    EXPECT_EQ(mod->synctype, 1);
    EXPECT_EQ(mod->flags, 0);
    // The model's bounds come from the largest frame size and not from the origin, using
    // whole-number halves: 17 / 2 = 8 for x and y, 9 / 2 = 4 for z.
    EXPECT_FLOAT_EQ(mod->mins[0], -8);
    EXPECT_FLOAT_EQ(mod->maxs[1], 8);
    EXPECT_FLOAT_EQ(mod->mins[2], -4);
    EXPECT_FLOAT_EQ(mod->maxs[2], 4);
    // The sprite lies on the hunk and not in the cache, so its pointer is read directly and does
    // not need fetching through Mod_Extradata.
    const auto* sp = static_cast<const sprite_t*>(mod->cache.data);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->type, 3);
    EXPECT_EQ(sp->maxwidth, 17);
    EXPECT_EQ(sp->numframes, 1);
    EXPECT_FLOAT_EQ(sp->beamlength, 2.5f);
    EXPECT_EQ(sp->frames[0].type, 0);
    const auto* f = static_cast<const spriteframe_t*>(sp->frames[0].frame);
    EXPECT_EQ(f->width, 17);
    EXPECT_EQ(f->height, 9);
    // The origin is the top left corner: up is 4 and down 4 - 9 = -5, left is -8 and right -8 + 17
    // = 9.
    EXPECT_FLOAT_EQ(f->up, 4);
    EXPECT_FLOAT_EQ(f->down, -5);
    EXPECT_FLOAT_EQ(f->left, -8);
    EXPECT_FLOAT_EQ(f->right, 9);
    const byte* px = reinterpret_cast<const byte*>(f) + offsetof(spriteframe_t, pixels);
    EXPECT_EQ(px[0], 1);
    // The builder's pixels count up from 1, so the last of 153 has the value 153; a match at both
    // ends shows that the whole picture was copied.
    EXPECT_EQ(px[17 * 9 - 1], byte(1 + 17 * 9 - 1));
}

TEST_F(Sprite, FrameEdgesFromOriginsAtTheIntegerLimits)
{
    // The far edges do not fit in 32 bits: -2147483647 - 2 = -2147483649 and 2147483647 + 4 =
    // 2147483651. A sum in int would overflow, and a wrapped result would have the wrong sign.
    kit::Sprite s = kit::sprite_single(4, 2);
    s.frames[0].frames[0].originx = INT32_MAX;
    s.frames[0].frames[0].originy = INT32_MIN + 1;
    const auto* sp = static_cast<const sprite_t*>(Load("models/far.spr", s.build())->cache.data);
    const auto* f = static_cast<const spriteframe_t*>(sp->frames[0].frame);
    EXPECT_FLOAT_EQ(f->down, -2147483649.0f);
    EXPECT_FLOAT_EQ(f->right, 2147483651.0f);
}

// Makes a group with n frames really present but with stored as the count in its header, so the
// two can disagree. Frame i begins with pixel value 10 * i, which identifies it: frame 2 with 20,
// frame 19 with 190.
kit::SpriteEntry Group(int n, int stored)
{
    kit::SpriteEntry g;
    g.type = 1;
    g.count = stored;
    for (int i = 0; i < n; i++) {
        g.intervals.push_back(0.1f * float(i + 1));
        g.frames.push_back(kit::sprite_frame(4, 2, uint8_t(10 * i)));
    }
    return g;
}

TEST_F(Sprite, FrameGroupsAndTheFixedCountTable)
{
    kit::Sprite s;
    s.frames = {Group(3, 3)};
    const auto* g = static_cast<const spritegroup_t*>(
        static_cast<const sprite_t*>(Load("models/g.spr", s.build())->cache.data)->frames[0].frame);
    EXPECT_EQ(g->numframes, 3);
    EXPECT_FLOAT_EQ(g->intervals[2], 0.3f);
    EXPECT_EQ(g->frames[2]->pixels[0], 20);

    // a listed file's group holds the table's count whatever is stored
    s.frames = {Group(20, 2)};
    // The header says 2 but the file holds 20 frames, and 20 is what the table gives for this
    // name.
    g = static_cast<const spritegroup_t*>(
        static_cast<const sprite_t*>(Load("models/biggy.spr", s.build())->cache.data)->frames[0].frame);
    EXPECT_EQ(g->numframes, 20);
    EXPECT_EQ(g->frames[19]->pixels[0], 190);

    s.frames = {Group(2, 2)};
    g = static_cast<const spritegroup_t*>(
        static_cast<const sprite_t*>(Load("models/firewal1.spr", s.build())->cache.data)->frames[0].frame);
    // The table can also give 0: for this name the two frames in the file are passed over and the
    // group comes out empty.
    EXPECT_EQ(g->numframes, 0);
}

TEST_F(Sprite, SixteenBitPixels)
{
    r_pixbytes = 2;
    // The sprite's first pixel has palette index 1, so its 16-bit colour must come from this
    // entry.
    d_8to16table[1] = 0xBEEF;
    const auto* sp = static_cast<const sprite_t*>(Load("models/w.spr", kit::sprite_single(2, 1).build())->cache.data);
    const auto* f = static_cast<const spriteframe_t*>(sp->frames[0].frame);
    uint16_t c;
    // Copied out because the pixels are declared as bytes, while two of them form one colour here.
    std::memcpy(&c, f->pixels, 2);
    EXPECT_EQ(c, 0xBEEF);
    // alias skins keep their palette indices, one byte per pixel
    d_8to16table[7] = 0xBEEF;
    const auto* h = static_cast<const aliasheader_t*>(Mod_Extradata(Load("models/w.mdl", kit::alias_simple().build())));
    const byte* skin = At<byte>(h, At<aliasskindesc_t>(h, h->skindesc)->skin);
    // The skin is filled with 7. Checking the first and the last of its 64 bytes shows that they
    // were neither converted nor spread to two bytes each.
    EXPECT_EQ(skin[0], 7);
    EXPECT_EQ(skin[8 * 8 - 1], 7);
    // Pixel sizes of 1 and 2 bytes are handled; 3 has to end in an error that names the value.
    r_pixbytes = 3;
    EXPECT_EQ(LoadError("models/w3.spr", kit::sprite_single(2, 1).build()),
              "sys: Mod_LoadSpriteFrame: driver set invalid r_pixbytes: 3");
}

TEST_F(Sprite, BrokenFilesAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(kit::Sprite&)> edit;
        const char* error;
    };
    // The starting sprite is 4x2, which is where the sizes 0x2 and 4x-2 in the messages come from.
    // A count of 1 << 30 must be refused before it is used to work out a size.
    const std::vector<Case> cases = {
        {"version", [](auto& s) { s.version = 2; }, "sys: models/bad.spr has wrong version number (2 should be 1)"},
        {"no frames", [](auto& s) { s.numframes = 0; }, "sys: Mod_LoadSpriteModel: Invalid # of frames: 0"},
        {"too many frames", [](auto& s) { s.numframes = 40000; }, "host: Mod_LoadSpriteModel: models/bad.spr: 40000 frames"},
        {"missing frame", [](auto& s) { s.numframes = 2; }, "file is truncated"},
        {"short pixels", [](auto& s) { s.frames[0].frames[0].pixels.pop_back(); }, "file is truncated"},
        {"zero width", [](auto& s) { s.frames[0].frames[0].width = 0; }, "frame of 0x2"},
        {"negative height", [](auto& s) { s.frames[0].frames[0].height = -2; }, "frame of 4x-2"},
        {"group of 0", [](auto& s) { s.frames[0] = Group(0, 0); }, "frame group of 0 frames"},
        {"group count too big", [](auto& s) { s.frames[0] = Group(1, 1 << 30); }, "frame group of 1073741824 frames"},
        {"interval 0",
         [](auto& s) { s.frames[0] = Group(2, 2), s.frames[0].intervals[1] = 0; },
         "sys: Mod_LoadSpriteGroup: interval <= 0: models/bad.spr :numframes 2 :i 1:pout 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Sprite s = kit::sprite_single(4, 2);
        c.edit(s);
        // The cases share one file name, so the slot from the case before is wiped to have the
        // file read again.
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        std::string err = LoadError("models/bad.spr", s.build());
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }

    // a group count that the file could hold but the group's 16-bit count cannot
    kit::Sprite s = kit::sprite_single(4, 2);
    // 32768 is one more than a signed 16-bit number can hold.
    s.frames[0] = Group(1, 32768);
    std::vector<uint8_t> file = s.build();
    // Adds 4 * 32768 = 131072 bytes, room for one interval per claimed frame. Without them the
    // load could be refused for the file's length, and the 16-bit limit would go untested.
    file.resize(file.size() + 4 * 32768, 0);
    std::string err = LoadError("models/wide.spr", file);
    EXPECT_NE(err.find("host: Mod_LoadSpriteGroup: models/wide.spr: frame group of 32768 frames"), std::string::npos)
        << err;
}

} // namespace
} // namespace models_test
