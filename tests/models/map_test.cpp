// The model registry and the map loader.

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "fixture.h"
#include "kit/map_builder.h"
#include "kit/map_reader.h"
#include "kit/wal.h"
#include "support/support.h"

namespace models_test {
namespace {

using Map = Models;
using Registry = Models;

// Checks the model registry and the map loader by building maps in memory with the kit, writing
// them into the temporary game directory and loading them back. Expected values come from the
// kit's own parse of the same map or from constants beside the check. Two maps are built once and
// shared; tests that need a damaged map edit a parsed copy and serialize it again. Map and
// Registry alias the same fixture, so they differ only in the suite name that the test runner
// reports.
const std::vector<uint8_t>& RoomBytes()
{
    static const std::vector<uint8_t> bytes = kit::serialize(kit::build_map(kit::map_room()));
    return bytes;
}

// Built on first use and returned by const reference. Callers only read or serialize it, so no
// test can change the map another test sees.
const kit::BspFile& TwoRooms()
{
    static const kit::BspFile bsp = kit::build_map(kit::map_tworooms());
    return bsp;
}

// Pointer distance from the start of the leaf array, which only means something for a leaf of this
// same model. The result uses the numbering of the leaf lump, so it can be compared with the kit's
// leaf index.
int LeafIndex(const model_t* m, const leaf_t* l)
{
    return static_cast<int>(l - m->leafs);
}

// Loads the smallest shared map and compares the counts, bounds, hulls and node links with an
// independent parse of the same bytes.
TEST_F(Map, RoomLoadsItsLumpsHullsAndBounds)
{
    kit::BspFile bsp = kit::parse_bsp(RoomBytes());
    model_t* m = Load("maps/room.bsp", RoomBytes());
    EXPECT_EQ(m->type, mod_brush);
    EXPECT_EQ(m->loadstate, MS_LOADED);
    EXPECT_EQ(m->numframes, 2);
    EXPECT_EQ(m->numplanes, static_cast<int>(bsp.planes.size()));
    EXPECT_EQ(m->numnodes, static_cast<int>(bsp.nodes.size()));
    EXPECT_EQ(m->numclipnodes, static_cast<int>(bsp.clipnodes.size()));
    EXPECT_EQ(m->numsurfaces, static_cast<int>(bsp.faces.size()));
    // numleafs is the visible leaf count of the model, not the size of the leaf lump. Leaf 0 is
    // left out of it, which is why other tests loop from 1 up to and including numleafs.
    EXPECT_EQ(m->numleafs, bsp.models[0].visleafs);
    EXPECT_EQ(m->numsubmodels, 1);
    // Going through c_str cuts the expected text at its first NUL, just as the string comparison
    // does with the loaded text. The size check after it still counts the whole lump.
    EXPECT_STREQ(m->entities, std::string(bsp.entities.begin(), bsp.entities.end()).c_str());
    EXPECT_EQ(entity_file_size, static_cast<int>(bsp.entities.size()));

    // Loaded bounds are one unit wider on each side than the stored ones: a stored range of -128
    // to 128 becomes -129 to 129.
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(m->mins[i], bsp.models[0].mins[i] - 1);
        EXPECT_FLOAT_EQ(m->maxs[i], bsp.models[0].maxs[i] + 1);
    }
    // The radius reaches from the origin to the farthest corner a box of these bounds could have.
    // Each axis gives its larger absolute bound; values of 3, 4 and 12 would give sqrt(9 + 16 +
    // 144) = 13.
    float c[3];
    for (int i = 0; i < 3; i++)
        c[i] = std::max(std::fabs(m->mins[i]), std::fabs(m->maxs[i]));
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));

    EXPECT_EQ(m->hulls[0].firstclipnode, 0);
    EXPECT_EQ(m->hulls[0].lastclipnode, m->numnodes - 1);
    EXPECT_EQ(m->hulls[0].clipmaxs[2], 0);
    // Hulls 1 to 5 share one clip node array and one plane array. They differ in the head node
    // where a trace starts and in the box size, so the last node is the same for each.
    for (int h = 1; h < 6; h++) {
        SCOPED_TRACE(h);
        const hull_t& hull = m->hulls[h];
        EXPECT_EQ(hull.clipnodes, m->clipnodes);
        EXPECT_EQ(hull.planes, m->planes);
        EXPECT_EQ(hull.firstclipnode, bsp.models[0].headnode[h]);
        EXPECT_EQ(hull.lastclipnode, m->numclipnodes - 1);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(hull.clipmins[i], kit::kHullBoxes[h].mins[i]);
            EXPECT_EQ(hull.clipmaxs[i], kit::kHullBoxes[h].maxs[i]);
        }
    }
    // hull 0 is the node tree: plane numbers and children as stored
    for (int i = 0; i < m->numnodes; i++) {
        const clipnode_t& cn = m->hulls[0].clipnodes[i];
        EXPECT_EQ(cn.planenum, bsp.nodes[i].planenum);
        for (int j = 0; j < 2; j++) {
            // A negative child names a leaf as -1 - v, so -1 is leaf 0 and -3 is leaf 2. The hull
            // keeps that leaf's contents instead of its number, because clip nodes have no leaves
            // to point at.
            int v = bsp.nodes[i].children[j];
            EXPECT_EQ(cn.children[j], v >= 0 ? v : bsp.leafs[-1 - v].contents);
        }
    }
    // every node has its parent (leaves may be shared)
    EXPECT_EQ(m->nodes[0].parent, nullptr);
    // A node and a leaf are told apart by contents, which is negative for leaves. Only node
    // children are checked, since a leaf named by several nodes can hold just one parent.
    for (int i = 0; i < m->numnodes; i++)
        for (node_t* child : m->nodes[i].children)
            if (child->contents >= 0) {
                EXPECT_EQ(child->parent, &m->nodes[i]);
            }
}

// Compares the loader's tree walk with the kit's for random points, then for points lying exactly
// on a splitting plane, then checks the two error paths.
TEST_F(Map, PointInLeafAgreesWithTheKit)
{
    kit::BspFile bsp = kit::parse_bsp(RoomBytes());
    model_t* m = Load("maps/room.bsp", RoomBytes());
    // A fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-300, 300);
    for (int i = 0; i < 500; i++) {
        // x and y range over -300 to 300, while z is squeezed to -24 to 216 (-300 * 0.4 + 96 and
        // 300 * 0.4 + 96). The points therefore fall both inside the room and beyond its walls.
        float p[3] = {d(rng), d(rng), d(rng) * 0.4f + 96};
        ASSERT_EQ(LeafIndex(m, Mod_PointInLeaf(p, m)), kit::point_leaf(bsp, 0, {p[0], p[1], p[2]}));
    }
    float inside[3] = {0, 0, 64}, outside[3] = {0, 0, 400};
    EXPECT_EQ(Mod_PointInLeaf(inside, m)->contents, CONTENTS_EMPTY);
    EXPECT_EQ(Mod_PointInLeaf(outside, m)->contents, CONTENTS_SOLID);

    // points on node planes go to the back child, as the kit's reader does
    for (int i = 0; i < m->numnodes; i++) {
        // Types 0 to 2 are planes across the x, y or z axis, and the type doubles as the
        // coordinate index. Setting that coordinate to dist puts the point exactly on the plane:
        // type 0 with dist -128 gives {-128, 0, 48}. Sloped planes are skipped because rounding
        // could move the point off them.
        const plane_t* pl = m->nodes[i].plane;
        if (pl->type > 2)
            continue;
        float on[3] = {0, 0, 48};
        on[pl->type] = pl->dist;
        ASSERT_EQ(LeafIndex(m, Mod_PointInLeaf(on, m)), kit::point_leaf(bsp, 0, {on[0], on[1], on[2]}));
    }

    EXPECT_THROW(Mod_PointInLeaf(inside, nullptr), SysError);
    // Value initialization leaves the node pointer null, which must be reported by name and not
    // followed.
    model_t nonodes{};
    std::strcpy(nonodes.name, "x");
    try {
        Mod_PointInLeaf(inside, &nonodes);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Mod_PointInLeaf: model w/o nodes : x");
    }
}

// The second and third models of a map are filed in the registry as "*1" and "*2". They share the
// planes and nodes of the world and differ in head nodes, face range, visible leaf count and
// bounds.
TEST_F(Map, InlineSubmodelsAreRegistrySlots)
{
    const kit::BspFile& bsp = TwoRooms();
    model_t* world = Load("maps/two.bsp", kit::serialize(bsp));
    ASSERT_EQ(world->numsubmodels, 3);
    EXPECT_EQ(world->firstmodelsurface, 0);
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(i);
        model_t* sub = Mod_FindName(("*" + std::to_string(i)).c_str());
        const kit::DModel& dm = bsp.models[i];
        EXPECT_EQ(sub->loadstate, MS_LOADED);
        EXPECT_EQ(sub->type, mod_brush);
        EXPECT_EQ(sub->numframes, 2);
        EXPECT_EQ(sub->planes, world->planes);
        EXPECT_EQ(sub->nodes, world->nodes);
        EXPECT_EQ(sub->firstmodelsurface, dm.firstface);
        EXPECT_EQ(sub->nummodelsurfaces, dm.numfaces);
        EXPECT_EQ(sub->numleafs, dm.visleafs);
        EXPECT_EQ(sub->hulls[0].firstclipnode, dm.headnode[0]);
        EXPECT_EQ(sub->hulls[0].lastclipnode, world->numnodes - 1);
        // All the remaining head nodes are compared, including 6 and 7, which the room test leaves
        // out.
        for (int h = 1; h < 8; h++)
            EXPECT_EQ(sub->hulls[h].firstclipnode, dm.headnode[h]);
        float c[3];
        for (int a = 0; a < 3; a++) {
            EXPECT_FLOAT_EQ(sub->mins[a], dm.mins[a] - 1);
            EXPECT_FLOAT_EQ(sub->maxs[a], dm.maxs[a] + 1);
            c[a] = std::max(std::fabs(sub->mins[a]), std::fabs(sub->maxs[a]));
        }
        EXPECT_FLOAT_EQ(sub->radius, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    }
    // a second map refills the same slots
    model_t* again = Load("maps/two_b.bsp", kit::serialize(bsp));
    // The slot name "*1" is the same for both maps, so it must now point into the planes of the
    // map loaded last.
    EXPECT_EQ(Mod_FindName("*1")->planes, again->planes);
}

// Expands the visibility row of each leaf and compares it with the kit's, then covers maps that
// carry no visibility data.
TEST_F(Map, VisibilityRowsAgreeWithTheKit)
{
    const kit::BspFile& bsp = TwoRooms();
    model_t* m = Load("maps/two.bsp", kit::serialize(bsp));
    // One bit per visible leaf, rounded up to whole bytes: 9 leaves need (9 + 7) / 8 = 2 bytes.
    const int row = (m->numleafs + 7) / 8;
    // Leaf 0 has no row of its own and gets the shared mod_novis row.
    EXPECT_EQ(Mod_LeafPVS(m->leafs, m), mod_novis);
    bool someHidden = false;
    for (int i = 1; i <= m->numleafs; i++) {
        std::vector<uint8_t> want = kit::leaf_vis_row(bsp, i);
        const byte* got = Mod_LeafPVS(&m->leafs[i], m);
        ASSERT_EQ(std::vector<uint8_t>(got, got + row), want) << "leaf " << i;
        // Bit b stands for leaf b + 1, in byte b >> 3 at position b & 7. At least one clear bit is
        // required overall, since a loader that always answered "everything visible" would
        // otherwise pass on a map where nothing is hidden.
        for (int b = 0; b < m->numleafs; b++)
            someHidden |= !(want[b >> 3] & (1 << (b & 7)));
    }
    EXPECT_TRUE(someHidden);

    // Without visibility data every leaf sees everything, whatever offset it
    // stores: tools write 0 there as well as -1.
    kit::MapDesc d = kit::map_room();
    d.vis = kit::VisMode::None;
    kit::BspFile novisbsp = kit::parse_bsp(kit::build_map_bytes(d));
    // The offset also goes into the file name, so each variant gets a registry slot of its own and
    // is really loaded.
    for (int32_t ofs : {-1, 0, 12345}) {
        SCOPED_TRACE(ofs);
        for (kit::DLeaf& l : novisbsp.leafs)
            l.visofs = ofs;
        model_t* novis = Load("maps/novis" + std::to_string(ofs) + ".bsp", kit::serialize(novisbsp));
        ASSERT_NE(novis, nullptr);
        EXPECT_EQ(novis->visdata, nullptr);
        for (int i = 1; i <= novis->numleafs; i++) {
            // Clears the shared row buffer, so bytes of 0xFF left there by the previous leaf
            // cannot pass for a correct answer.
            std::memset(decompressed, 0, sizeof(decompressed));
            const byte* r = Mod_LeafPVS(&novis->leafs[i], novis);
            int nrow = (novis->numleafs + 7) / 8;
            EXPECT_EQ(std::count(r, r + nrow, 0xFF), nrow) << "leaf " << i;
        }
    }
}

// Rows are run-length coded: a nonzero byte stands for itself and a zero byte is followed by a
// count of zeros. The data here is written by hand to end in the middle of a run or to ask for
// more than the row can hold.
TEST_F(Map, CompressedRunsAreCutAtTheDataAndBufferEnds)
{
    kit::BspFile bsp = kit::parse_bsp(RoomBytes());
    // a zero byte with count 0 writes nothing; a run past the end of the data stops there
    bsp.visdata = {0x00, 0x00, 0xAB, 0x00, 0x02, 0xCD, 0x00};
    for (kit::DLeaf& l : bsp.leafs)
        l.visofs = 0;
    // 48 visible leaves make a row of exactly 6 bytes. The leaf array then needs 49 entries,
    // because leaf 0 is not counted among the visible ones.
    bsp.models[0].visleafs = 8 * 6;
    bsp.leafs.resize(8 * 6 + 1);  // solid leaves the rows can name
    model_t* m = Load("maps/vis.bsp", kit::serialize(bsp));
    // The filler shows that the tail of the row is really written. Traced: 00 00 adds nothing, AB
    // is copied, 00 02 adds two zeros, CD is copied, and the final 00 has no count, so the rest of
    // the row becomes zero instead of staying 0x77.
    std::memset(decompressed, 0x77, sizeof(decompressed));
    const byte* r = Mod_LeafPVS(&m->leafs[1], m);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 6), (std::vector<uint8_t>{0xAB, 0, 0, 0xCD, 0, 0}));
    // Starts at the CD byte, so only one byte is copied before the data ends and five zeros fill
    // the row.
    bsp.leafs[1].visofs = 5;
    m = Load("maps/vis1.bsp", kit::serialize(bsp));
    r = Mod_LeafPVS(&m->leafs[1], m);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 6), (std::vector<uint8_t>{0xCD, 0, 0, 0, 0, 0}));

    // the widest row, 1024 bytes, with a last run that would reach past the buffer
    bsp.visdata = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
    for (kit::DLeaf& l : bsp.leafs)
        l.visofs = 0;
    // 8191 visible leaves give (8191 + 7) / 8 = 1024 bytes. Four runs of 255 zeros fill 1020 of
    // them, so the fifth must be cut to 4.
    bsp.models[0].visleafs = MAX_MAP_LEAFS - 1;  // with leaf 0, as many leaves as a map may hold
    bsp.leafs.resize(MAX_MAP_LEAFS);
    m = Load("maps/vis2.bsp", kit::serialize(bsp));
    r = Mod_LeafPVS(&m->leafs[1], m);
    EXPECT_EQ(std::count(r, r + 1024, 0), 1024);
}

// Every texture is 16x16, because the animation cases depend on the names alone.
std::vector<kit::TextureSpec> Specs(const std::vector<const char*>& names)
{
    std::vector<kit::TextureSpec> v;
    for (const char* n : names)
        v.push_back({n, 16, 16});
    return v;
}

// Finds a loaded texture by exact name, comparing at most 16 characters and skipping empty slots.
// Returns null when there is none, which the external texture test uses to show that a name was
// replaced.
texture_t* Named(model_t* m, const char* name)
{
    for (int i = 0; i < m->numtextures; i++)
        if (m->textures[i] && !std::strncmp(m->textures[i]->name, name, 16))
            return m->textures[i];
    return nullptr;
}

// Textures named with '+' are linked into rings by the character after it: digits make the main
// sequence and letters the alternate one, and each ring points at the first frame of the other.
TEST_F(Map, AnimationChains)
{
    kit::MapDesc d = kit::map_room();
    d.textures = Specs({"+0lava", "+1lava", "+2lava", "+alava", "+0slime", "+blava"});
    model_t* m = Load("maps/anim.bsp", kit::build_map_bytes(d));
    texture_t* f[3] = {Named(m, "+0lava"), Named(m, "+1lava"), Named(m, "+2lava")};
    texture_t* alt = Named(m, "+alava");
    texture_t* alt1 = Named(m, "+blava");
    for (int j = 0; j < 3; j++) {
        ASSERT_NE(f[j], nullptr);
        // Each frame lasts two ticks, so three frames total 6. Frame 1 holds from 2 up to 4, and
        // the next pointer of frame 2 leads back to frame 0 through (2 + 1) % 3.
        EXPECT_EQ(f[j]->animtotal, 6);
        EXPECT_EQ(f[j]->animmin, 2 * j);
        EXPECT_EQ(f[j]->animmax, 2 * j + 2);
        EXPECT_EQ(f[j]->animnext, f[(j + 1) % 3]);
        EXPECT_EQ(f[j]->animalternate, alt);
    }
    EXPECT_EQ(alt->animtotal, 4);  // +alava and +blava (filed as +Blava)
    EXPECT_EQ(alt->animnext, alt1);
    EXPECT_EQ(alt1->animnext, alt);
    EXPECT_EQ(alt1->animmin, 2);
    EXPECT_EQ(alt->animalternate, f[0]);
    // Sits between the lava frames in the texture list but must not join their ring. A lone frame
    // is a ring of one: it follows itself, lasts two ticks and has no alternate.
    texture_t* slime = Named(m, "+0slime");
    EXPECT_EQ(slime->animtotal, 2);
    EXPECT_EQ(slime->animnext, slime);
    EXPECT_EQ(slime->animalternate, nullptr);

    struct Case {
        std::vector<const char*> names;
        const char* error;
    };
    int i = 0;
    // A sequence without frame 0, a letter outside the accepted ones, and a character that is
    // neither digit nor letter. The last error names +0lava because the fault shows up while that
    // texture's ring is being gathered, although +!lava is the one with the bad character.
    for (const Case& c : std::vector<Case>{{{"+1lava"}, "sys: Missing frame 0 of +1lava"},
                                           {{"+Klava"}, "sys: Bad animating texture +Klava"},
                                           {{"+0lava", "+!lava"}, "sys: Bad animating texture +0lava"}}) {
        d.textures = Specs(c.names);
        EXPECT_EQ(LoadError("maps/bad" + std::to_string(i++) + ".bsp", kit::build_map_bytes(d)), c.error);
    }
}

// Returns the first face whose texture has this exact name, or null. It reads the texture through
// the face's mapping, so it also depends on the loader having connected the two.
const surface_t* FaceWith(model_t* m, const char* name)
{
    for (int i = 0; i < m->numsurfaces; i++)
        if (!std::strncmp(m->surfaces[i].texinfo->texture->name, name, 16))
            return &m->surfaces[i];
    return nullptr;
}

// Puts one small box per special name into the room and checks which flags the loader derives for
// its faces.
TEST_F(Map, SurfaceFlagsFollowTextureNames)
{
    kit::MapDesc d = kit::map_room();
    const char* names[] = {"sky1", "*water1", "*BLACK", "*black", "*LOWLIGHT", "*lowlight2"};
    int k = 0;
    for (const char* n : names) {
        // Boxes are 32 wide and start 64 apart, at -200, -136 and so on up to 120. The gap of 32
        // keeps them from touching, so no box hides the side of another.
        double x = -200 + 64 * k++;
        d.brushes.push_back(kit::box({x, -16, 0}, {x + 32, 16, 32}, n));
    }
    model_t* m = Load("maps/flags.bsp", kit::build_map_bytes(d));
    struct Want {
        const char* name;
        int flags;
    };
    // *BLACK and *black differ only in case and get different flags, so that name is matched
    // exactly. *LOWLIGHT and *lowlight2 get the same flags, so that one ignores case and accepts a
    // longer name. An ordinary wall gets none.
    for (Want w : {Want{"sky1", 0x24}, {"*water1", 0x30}, {"*BLACK", 0x220}, {"*black", 0x30},
                   {"*LOWLIGHT", 0xB0}, {"*lowlight2", 0xB0}, {"wall1", 0}}) {
        SCOPED_TRACE(w.name);
        const surface_t* s = FaceWith(m, w.name);
        ASSERT_NE(s, nullptr);
        // The plane side bit is masked out, since it depends on which face of the box is found
        // first.
        EXPECT_EQ(s->flags & ~SURF_PLANEBACK, w.flags);
        if (w.flags & SURF_DRAWTURB) {
            // Liquid faces get a fixed range in place of a measured one: 16384 texels starting at
            // -8192, which is centred on zero.
            EXPECT_EQ(s->extents[0], 16384);
            EXPECT_EQ(s->texturemins[1], -8192);
        }
    }
}

TEST_F(Map, NoTextureLumpUsesThePlaceholder)
{
    kit::BspFile bsp = kit::parse_bsp(RoomBytes());
    bsp.has_texture_lump = false;
    // Sets a flag in each stored mapping so that the zero expected after loading shows that the
    // loader cleared it.
    for (kit::DTexinfo& t : bsp.texinfo)
        t.flags = 1;
    model_t* m = Load("maps/notex.bsp", kit::serialize(bsp));
    EXPECT_EQ(m->textures, nullptr);
    for (int i = 0; i < m->numtexinfo; i++) {
        EXPECT_EQ(m->texinfo[i].texture, r_notexture_mip);
        EXPECT_EQ(m->texinfo[i].flags, 0);
    }
    for (int i = 0; i < m->numsurfaces; i++)
        EXPECT_EQ(m->surfaces[i].flags & ~SURF_PLANEBACK, 0);  // no sky, no '*'
    // an empty slot gets the placeholder too
    bsp = kit::parse_bsp(RoomBytes());
    // Empties only the slot that mapping 0 uses. The texture lump is still there, so this takes
    // the path for a single missing texture and not the one for a missing lump.
    bsp.textures[bsp.texinfo[0].miptex].reset();
    m = Load("maps/holes.bsp", kit::serialize(bsp));
    EXPECT_EQ(m->texinfo[0].texture, r_notexture_mip);
}

// The mip adjustment grows as the mapping vectors get shorter, which means a texture stretched
// over more of the world.
TEST_F(Map, MipLevelFromTheMappingScale)
{
    struct Case {
        float len;
        float mip;
    };
    int n = 0;
    for (Case c : {Case{0.3f, 4}, {0.45f, 3}, {0.9f, 2}, {0.99f, 1}, {2, 1}}) {
        SCOPED_TRACE(c.len);
        kit::BspFile bsp = kit::parse_bsp(RoomBytes());
        for (kit::DTexinfo& t : bsp.texinfo) {
            for (auto& v : t.vecs) {
                // Dividing by the present length and multiplying by the wanted one keeps the
                // direction: {1, 0, 0} becomes {0.3, 0, 0} for a length of 0.3. Both axes get the
                // same length, and the offset in v[3] is left alone.
                float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                for (int i = 0; i < 3; i++)
                    v[i] *= c.len / l;
            }
            t.flags = 1;  // keep the grown extents of the larger scales legal
        }
        for (kit::DFace& f : bsp.faces)
            f.lightofs = -1;  // and their lightmaps, which would outgrow the light data
        model_t* m = Load("maps/mip" + std::to_string(n++) + ".bsp", kit::serialize(bsp));
        EXPECT_EQ(m->texinfo[0].mipadjust, c.mip);
    }
}

// The load must still succeed, since an exception would fail the test; the undersized sky is only
// reported on the console.
TEST_F(Map, SkyTooSmallForTheSkyLayersIsNotHandedOn)
{
    kit::MapDesc d = kit::map_room();
    d.textures = {{"skysmall", 64, 64}};
    support::PrintCapture cap;
    Load("maps/sky.bsp", kit::build_map_bytes(d));
    EXPECT_NE(cap.text().find("Mod_LoadTextures: sky texture skysmall is smaller than 256x128\n"), std::string::npos);
}

// A face given a mapping of its own whose s axis spans `extent` texels.
kit::BspFile WithExtent(int extent, int flags)
{
    // Works on its own parsed copy. Only the first suitable face gets the new mapping, and flags
    // lets the caller choose whether the extent limit applies to it.
    kit::BspFile bsp = kit::parse_bsp(RoomBytes());
    for (int f = 0; f < static_cast<int>(bsp.faces.size()); f++) {
        std::vector<kit::Point> pts = kit::face_points(bsp, f);
        double lo = 1e9, hi = -1e9;
        for (const kit::Point& p : pts)
            lo = std::min(lo, p[0]), hi = std::max(hi, p[0]);
        double span = hi - lo;
        // Accepts only spans that divide 256 evenly. A span of 64 gives a factor of 4 and is used;
        // 96 gives 2.67 and is passed over, as rounding might push the extent to the next step.
        if (span < 16 || std::fmod(256 / span, 1) != 0)
            continue;  // an exact scale keeps the values whole
        kit::DTexinfo t = bsp.texinfo[bsp.faces[f].texinfo];
        // Maps lo to 0 and hi to extent. With x from -128 to 128 and an extent of 272, the scale
        // is 1.0625 and the offset 136, so the ends land on 0 and 272. The t axis is zeroed below,
        // leaving s alone to decide the result.
        t.vecs[0][0] = float(extent / span), t.vecs[0][1] = t.vecs[0][2] = 0;
        t.vecs[0][3] = float(-lo * extent / span);
        t.vecs[1][0] = t.vecs[1][1] = t.vecs[1][2] = t.vecs[1][3] = 0;
        t.flags = flags;
        // Appended instead of edited in place, because other faces may share the old mapping.
        // Being last also lets the test recognise it by index.
        bsp.texinfo.push_back(t);
        bsp.faces[f].texinfo = int16_t(bsp.texinfo.size() - 1);
        bsp.faces[f].lightofs = -1;
        return bsp;
    }
    // Records a failure but still returns the unchanged map, so the caller goes on with something
    // it can load.
    ADD_FAILURE() << "no face fits";
    return bsp;
}

// 256 is the largest extent an ordinary face may have. The next step of 16, which is 272, is
// refused, unless the mapping carries flag 1.
TEST_F(Map, SurfaceExtentsUpTo256)
{
    model_t* m = Load("maps/e256.bsp", kit::serialize(WithExtent(256, 0)));
    // The limit case must be seen on the face that uses the added mapping, otherwise a successful
    // load alone would prove little.
    bool found = false;
    for (int i = 0; i < m->numsurfaces; i++)
        found |= m->surfaces[i].texinfo == &m->texinfo[m->numtexinfo - 1] && m->surfaces[i].extents[0] == 256;
    EXPECT_TRUE(found);
    EXPECT_EQ(LoadError("maps/e272.bsp", kit::serialize(WithExtent(272, 0))), "sys: Bad surface extents");
    EXPECT_EQ(LoadError("maps/e272s.bsp", kit::serialize(WithExtent(272, 1))), "");
}

// With external textures switched on, a WAL file in the textures directory replaces the map's
// texture of that name, with '*' written as '_' in the file name. A missing or bad file must leave
// the map's own texture in use.
TEST_F(Map, ExternalTextures)
{
    kit::MapDesc d = kit::map_room();
    d.brushes.push_back(kit::box({-16, -16, 0}, {16, 16, 32}, "*water1"));
    const std::vector<uint8_t> bytes = kit::build_map_bytes(d);
    r_texture_external.integer = 1;

    // missing: the map's own texture, silently
    {
        support::PrintCapture cap;
        model_t* m = Load("maps/w0.bsp", bytes);
        EXPECT_EQ(Named(m, "*water1")->width, 64u);
        EXPECT_EQ(cap.text(), "");
    }
    // valid: replaces name and pixels
    Put("textures/_water1.wal", kit::wal_texture("newwater", 32, 16, 0x42).build());
    model_t* m = Load("maps/w1.bsp", bytes);
    // The slot takes the name stored inside the WAL file, so the old name can no longer be found.
    EXPECT_EQ(Named(m, "*water1"), nullptr);
    texture_t* t = Named(m, "newwater");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 32u);
    EXPECT_EQ(t->height, 16u);
    EXPECT_EQ(t->offsets[0], sizeof(texture_t));
    // Offsets count from the start of the texture_t. The first level takes 32 * 16 = 512 bytes, so
    // the second begins 512 bytes after the header.
    EXPECT_EQ(t->offsets[1], sizeof(texture_t) + 32 * 16);
    const byte* px = reinterpret_cast<const byte*>(t);
    EXPECT_EQ(px[t->offsets[3] + 1], 0x42);

    struct Case {
        const char* what;
        std::function<void(kit::Wal&)> edit;
        const char* printed;
    };
    // For the mip offset case: the levels of a 32x16 texture take 512, 128, 32 and 8 bytes, 680 in
    // all. A fourth offset of 64 + 680 therefore starts where pixels laid out from 64 end.
    int n = 0;
    for (const Case& c : std::vector<Case>{
             {"ident", [](kit::Wal& w) { w.ident = "XWAL"; }, "Mod_LoadTextures: textures/_water1.wal is not a valid WAL file\n"},
             {"version", [](kit::Wal& w) { w.version = 2; },
              "Mod_LoadTextures: WAL file textures/_water1.wal has unsupported version (2)\n"},
             {"24 wide", [](kit::Wal& w) { w.width = 24; }, "Texture textures/_water1.wal is not 16 aligned"},
             {"short", [](kit::Wal& w) { w.pixels.resize(100); }, "WAL file textures/_water1.wal is damaged"},
             {"mip offset", [](kit::Wal& w) { w.offsets = {{64, 64 + 512, 64 + 640, 64 + 680}}; },
              "WAL file textures/_water1.wal is damaged"},
             {"header only", [](kit::Wal& w) { w.pixels.clear(), w.ident = "VWA"; }, "is not a valid WAL file"},
             {"too wide", [](kit::Wal& w) { w = kit::wal_texture("newwater", 4112, 16, 0x42); },
              "Mod_LoadTextures: WAL file textures/_water1.wal is larger than 4096x4096\n"},
         }) {
        SCOPED_TRACE(c.what);
        kit::Wal w = kit::wal_texture("newwater", 32, 16, 0x42);
        c.edit(w);
        std::vector<uint8_t> file = w.build();
        // The edit can only change fields, so the file is cut down after it is built. Three bytes
        // cannot even hold the identifier.
        if (std::string(c.what) == "header only")
            file.resize(3);
        Put("textures/_water1.wal", file);
        support::PrintCapture cap;
        // A new map name for each case makes the loader read the map and the damaged texture
        // again.
        model_t* mm = Load("maps/wbad" + std::to_string(n++) + ".bsp", bytes);
        EXPECT_NE(cap.text().find(c.printed), std::string::npos) << cap.text();
        const texture_t* own = Named(mm, "*water1");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->width, 64u);
    }
}

// One bad field each; the map still fits its lumps unless the case says otherwise.
TEST_F(Map, BrokenMapsAreRefused)
{
    struct Case {
        const char* what;
        // Receives a fresh copy of the good map, so each case carries its own damage and nothing
        // from the case before.
        std::function<void(kit::BspFile&)> edit;
        // Only a part of the message has to match, which keeps counts that depend on the kit's map
        // out of the table.
        const char* error;
    };
    // Most cases use the first invalid value, such as an index equal to the array size. The cases
    // at the ends of int check the range arithmetic: a first edge of -2147483648 with no edges
    // ends at -2147483649, which only prints correctly if the sum is made in a wider type.
    const std::vector<Case> cases = {
        {"version", [](auto& b) { b.version = 30; },
         "sys: Mod_LoadBrushModel: maps/bad.bsp has wrong version number (30 should be 29)"},
        {"edge vertex", [](auto& b) { b.edges[1].v[1] = uint16_t(b.vertexes.size()); }, "host: Mod_LoadEdges: maps/bad.bsp: edge 1 has vertex"},
        {"surface edge", [](auto& b) { b.surfedges[2] = -int32_t(b.edges.size()); }, "Mod_LoadSurfedges: maps/bad.bsp: surface edge 2 names edge"},
        {"texture 24 wide", [](auto& b) { b.textures[0]->width = 24; }, "is not 16 aligned"},
        {"texture past lump", [](auto& b) { b.textures.back()->pixels.resize(100); }, "does not fit its lump"},
        {"mip offsets", [](auto& b) { b.textures[0]->offsets[3] = 1u << 30; }, "has bad mip offsets"},
        {"zero-size texture", [](auto& b) { b.textures[0]->width = 0; }, "(0x64) does not fit"},
        // sizes whose pixel count wraps 64 bits would pass the lump check
        {"huge texture", [](auto& b) { b.textures[0]->width = b.textures[0]->height = 0xC0000000u; },
         "(3221225472x3221225472) is larger than 4096x4096"},
        {"too wide", [](auto& b) { b.textures[0]->width = 4112; }, "(4112x64) is larger than 4096x4096"},
        {"miptex", [](auto& b) { b.texinfo[0].miptex = int32_t(b.textures.size()); }, "sys: miptex >= loadmodel->numtextures"},
        {"negative miptex", [](auto& b) { b.texinfo[0].miptex = -1; }, "sys: miptex >= loadmodel->numtextures"},
        {"face plane", [](auto& b) { b.faces[0].planenum = int16_t(b.planes.size()); }, "Mod_LoadFaces: maps/bad.bsp: face 0 has plane"},
        {"face mapping", [](auto& b) { b.faces[1].texinfo = -1; }, "face 1 has texture mapping -1"},
        {"face edges", [](auto& b) { b.faces[0].firstedge = int32_t(b.surfedges.size()) - 1; }, "face 0 has edges"},
        {"face of 0 edges", [](auto& b) { b.faces[0].numedges = 0; }, "face 0 has edges"},
        {"face edges at the end of int", [](auto& b) { b.faces[0].firstedge = INT32_MAX; }, "face 0 has edges 2147483647..21474836"},
        {"face edges at the start of int", [](auto& b) { b.faces[0].firstedge = INT32_MIN, b.faces[0].numedges = 0; }, "face 0 has edges -2147483648..-2147483649 of"},
        {"face coordinates", [](auto& b) { b.texinfo[b.faces[0].texinfo].vecs[0][3] = NAN; }, "texture coordinates out of range"},
        {"special face far off",
         [](auto& b) {
             // Moves the s coordinates to about a million, far past 32767. The flag lifts the
             // limit of 256, so the 16-bit check has to catch the face.
             kit::DTexinfo& t = b.texinfo[b.faces[0].texinfo];
             t.vecs[0][3] = 1e6f, t.flags = 1;
         },
         "texture extents beyond 16 bits"},
        {"light offset", [](auto& b) { b.faces[0].lightofs = int32_t(b.lightdata.size()); }, "face 0 has light offset"},
        {"lightmap past the data", [](auto& b) { b.faces[0].lightofs = int32_t(b.lightdata.size()) - 1; }, "face 0 has lightmaps past"},
        {"mark surface", [](auto& b) { b.marksurfaces[0] = int16_t(b.faces.size()); }, "sys: Mod_LoadMarksurfaces: bad surface number"},
        {"leaf contents", [](auto& b) { b.leafs[1].contents = 0; }, "Mod_LoadLeafs: maps/bad.bsp: leaf 1 has contents 0"},
        {"leaf mark surfaces", [](auto& b) { b.leafs[1].nummarksurfaces = uint16_t(b.marksurfaces.size() + 1); }, "leaf 1 has mark surfaces"},
        {"leaf visibility", [](auto& b) { b.leafs[1].visofs = int32_t(b.visdata.size()); }, "leaf 1 has visibility offset"},
        {"node plane", [](auto& b) { b.nodes[0].planenum = -1; }, "Mod_LoadNodes: maps/bad.bsp: node 0 has plane -1"},
        {"node child", [](auto& b) { b.nodes[0].children[0] = int16_t(b.nodes.size()); }, "node 0 has child node"},
        {"node leaf", [](auto& b) { b.nodes[0].children[1] = int16_t(-1 - int(b.leafs.size())); }, "node 0 has child leaf"},
        {"node faces", [](auto& b) { b.nodes[0].numfaces = uint16_t(b.faces.size() + 1); }, "node 0 has faces"},
        {"node cycle", [](auto& b) { b.nodes.back().children[0] = 0; }, "leads back to node"},
        {"node self", [](auto& b) { b.nodes[1].children[1] = 1; }, "node 1"},
        {"shared node", [](auto& b) { b.nodes[0].children[0] = b.nodes[0].children[1] = 1; }, "node 1 has more than one parent"},
        {"clip plane", [](auto& b) { b.clipnodes[3].planenum = int32_t(b.planes.size()); }, "Mod_LoadClipnodes: maps/bad.bsp: clip node 3 has plane"},
        {"clip child", [](auto& b) { b.clipnodes[0].children[1] = int16_t(b.clipnodes.size()); }, "clip node 0 has child"},
        {"clip cycle", [](auto& b) { b.clipnodes.back().children[0] = int16_t(b.models[0].headnode[1]); }, "clip node"},
        {"head node", [](auto& b) { b.models[0].headnode[0] = int32_t(b.nodes.size()); }, "model 0 has bad head node"},
        {"negative head node", [](auto& b) { b.models[0].headnode[0] = -1; }, "model 0 has bad head node -1 for hull 0"},
        {"head clip node", [](auto& b) { b.models[0].headnode[4] = int32_t(b.clipnodes.size()); }, "model 0 has bad head clip node"},
        {"head above its tree",
         [](auto& b) {
             // the head's first child moved in front of it: the subtree reaches below the head
             int h = b.models[0].headnode[2];
             // With the head at 10 and its child at 11, the swap puts the child at 10 and the head
             // at 11. References to 11 in the moved head are turned into 10 and the model's head
             // becomes 11, so the tree is still connected but reaches an index below its head.
             std::swap(b.clipnodes[h], b.clipnodes[h + 1]);
             for (int16_t& c : b.clipnodes[h + 1].children)
                 if (c == h + 1)
                     c = int16_t(h);
             b.models[0].headnode[2] = h + 1;
         },
         "bad head clip node"},
        {"visleafs", [](auto& b) { b.models[0].visleafs = MAX_MAP_LEAFS + 1; }, "model 0 has 8193 visible leafs"},
        // rows cover leaves 1 to visleafs, which readers index in the leaf array
        {"visleafs past the leaves", [](auto& b) { b.models[0].visleafs = int32_t(b.leafs.size()); }, "visible leafs of"},
        {"model faces", [](auto& b) { b.models[0].numfaces = int32_t(b.faces.size()) + 1; }, "model 0 has faces"},
        {"model faces far off", [](auto& b) { b.models[0].firstface = INT32_MAX; }, "model 0 has faces 2147483647.."},
        {"negative model faces", [](auto& b) { b.models[0].numfaces = INT32_MIN; }, "model 0 has faces 0..-2147483649 of"},
        {"no models", [](auto& b) { b.models.clear(); }, "the map has no models"},
    };
    kit::BspFile good = kit::parse_bsp(RoomBytes());
    // Some cases edit nodes by fixed index or need distinct nodes to link wrongly, so a smaller
    // map would make them meaningless.
    ASSERT_GE(good.nodes.size(), 3u);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::BspFile b = good;
        c.edit(b);
        // Every case uses the same file name. Without wiping the registry, a case could meet the
        // slot left by the one before it.
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        std::string err = LoadError("maps/bad.bsp", kit::serialize(b));
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        n++;
    }

    // damage to the lump directory itself
    struct Raw {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        const char* error;
    };
    // These edits work on the serialized bytes, since the kit would write a consistent directory.
    // Planes are 20 bytes each, so a lump of 21 is no whole number of them. Numbers are
    // little-endian, so writing 0x40 to byte 3 of the texture lump makes the count at least
    // 0x40000000; byte 7 does the same to the first texture's offset.
    for (const Raw& c : std::vector<Raw>{
             {"plane lump of 21", [](auto& f) { auto e = kit::lump_entry(f, kit::LUMP_PLANES); kit::set_lump_entry(f, kit::LUMP_PLANES, e.fileofs, 21); },
              "sys: Mod_LoadPlanes: funny lump size in maps/bad.bsp"},
             {"lump past the end", [](auto& f) { auto e = kit::lump_entry(f, kit::LUMP_EDGES); kit::set_lump_entry(f, kit::LUMP_EDGES, e.fileofs, int32_t(f.size())); },
              "host: Mod_LoadBrushModel: maps/bad.bsp: lump 12 lies outside the file"},
             {"negative offset", [](auto& f) { kit::set_lump_entry(f, kit::LUMP_LEAFS, -4, 28); }, "lump 10 lies outside"},
             {"short header", [](auto& f) { f.resize(100); }, "file is truncated"},
             {"texture count", [](auto& f) { auto e = kit::lump_entry(f, kit::LUMP_TEXTURES); f[e.fileofs + 3] = 0x40; }, "texture count"},
             {"texture offset", [](auto& f) { auto e = kit::lump_entry(f, kit::LUMP_TEXTURES); f[e.fileofs + 7] = 0x40; }, "texture 0 lies outside its lump"},
         }) {
        SCOPED_TRACE(c.what);
        // A copy, as RoomBytes hands out the shared map.
        std::vector<uint8_t> f = RoomBytes();
        c.edit(f);
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        std::string err = LoadError("maps/bad.bsp", f);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        n++;
    }
    // Guards against the tables being emptied or cut down by accident, in which case the loops
    // would pass without checking much.
    EXPECT_GT(n, 40);
}

// Adds MAX_TREE_DEPTH nodes below node 0, which makes the longest path one node deeper than
// allowed.
TEST_F(Map, DeepNodeChainIsRefused)
{
    kit::BspFile b = kit::parse_bsp(RoomBytes());
    // a chain of nodes, each with one leaf child: valid but deeper than any walk may go
    const int base = static_cast<int>(b.nodes.size());
    b.nodes[0].children[0] = int16_t(base);
    for (int i = 0; i < MAX_TREE_DEPTH; i++) {
        kit::DNode n = b.nodes[0];
        // The copies must not claim the faces of node 0. Their plane is kept, so the depth is the
        // only thing left to refuse.
        n.firstface = n.numfaces = 0;
        // Node i leads to the one added after it, and the last ends in -1, which is leaf 0. The
        // back child is leaf 0 throughout.
        n.children[0] = int16_t(i + 1 < MAX_TREE_DEPTH ? base + i + 1 : -1);
        n.children[1] = -1;
        b.nodes.push_back(n);
    }
    EXPECT_NE(LoadError("maps/deep.bsp", kit::serialize(b)).find("node tree deeper than 4096"), std::string::npos);
}

// A leaf named by several nodes (the shared solid leaf) keeps the parent that
// a recursive walk, front child first, gives it last; the deepest tree a map
// may hold is walked too.
TEST_F(Map, ParentsAreThoseOfAFrontFirstWalk)
{
    kit::BspFile chain = kit::parse_bsp(RoomBytes());
    const int base = static_cast<int>(chain.nodes.size());
    chain.nodes[0].children[0] = int16_t(base);
    // One node fewer than in the refused chain: together with node 0 the path has exactly
    // MAX_TREE_DEPTH nodes, so this map must load.
    for (int i = 0; i < MAX_TREE_DEPTH - 1; i++) {
        kit::DNode n = chain.nodes[0];
        n.firstface = n.numfaces = 0;
        n.children[0] = int16_t(i + 1 < MAX_TREE_DEPTH - 1 ? base + i + 1 : -1);
        n.children[1] = -1;
        chain.nodes.push_back(n);
    }
    const std::pair<const char*, std::vector<uint8_t>> maps[] = {
        {"maps/two.bsp", kit::serialize(TwoRooms())},
        {"maps/chain.bsp", kit::serialize(chain)},
    };
    for (const auto& [name, bytes] : maps) {
        SCOPED_TRACE(name);
        model_t* m = Load(name, bytes);
        ASSERT_NE(m, nullptr);
        std::map<const void*, const node_t*> want;
        std::map<const void*, int> named;
        // The reference walk. Assigning want[n] again on a later visit keeps the last parent, and
        // named counts the visits. In the chain, leaf 0 is first reached at the bottom, and its
        // parent then moves back up as the recursion unwinds.
        std::function<void(node_t*, node_t*)> walk = [&](node_t* n, node_t* parent) {
            want[n] = parent;
            named[n]++;
            if (n->contents < 0)
                return;
            walk(n->children[0], n);
            walk(n->children[1], n);
        };
        walk(m->nodes, nullptr);
        int shared = 0;
        for (const auto& [n, parent] : want) {
            EXPECT_EQ(static_cast<const node_t*>(n)->parent, parent);
            shared += named[n] > 1;
        }
        // Without a leaf that has several parents, the order of the walk would make no difference
        // and the comparison would prove nothing about it.
        EXPECT_GT(shared, 0);
    }
}

TEST_F(Map, EntityTextWithoutNulEndsAtTheLump)
{
    kit::BspFile b = kit::parse_bsp(RoomBytes());
    // Two bytes with no terminator. The loaded text must end after them, while entity_file_size
    // still reports the lump's own 2 bytes.
    b.entities = {'{', '}'};
    model_t* m = Load("maps/ent.bsp", kit::serialize(b));
    EXPECT_STREQ(m->entities, "{}");
    EXPECT_EQ(entity_file_size, 2);
}

TEST_F(Map, UnreferencedMapIsReadAgain)
{
    // Taken before the load, so that freeing back to it later releases what the load placed on the
    // low hunk.
    int mark = Hunk_LowMark();
    model_t* m = Load("maps/room.bsp", RoomBytes());
    Mod_ClearAll();
    EXPECT_EQ(m->loadstate, MS_UNREFERENCED);
    Hunk_FreeToLowMark(mark);
    // The same slot must come back with its data read again from the file. The leaf lookup
    // afterwards walks the rebuilt nodes, which would go wrong if the freed ones were still in
    // use.
    EXPECT_EQ(Mod_ForName("maps/room.bsp", 1), m);
    EXPECT_EQ(m->loadstate, MS_LOADED);
    float p[3] = {0, 0, 64};
    EXPECT_EQ(Mod_PointInLeaf(p, m)->contents, CONTENTS_EMPTY);
}

// Names are compared with case, and looking up an unknown name creates an unloaded slot without
// touching any file.
TEST_F(Registry, SlotsByNameAndMissingFiles)
{
    model_t* a = Mod_FindName("maps/a.bsp");
    EXPECT_EQ(a->loadstate, MS_UNLOADED);
    EXPECT_EQ(Mod_FindName("maps/a.bsp"), a);
    EXPECT_NE(Mod_FindName("maps/A.bsp"), a);
    // Three lookups and two slots: the repeated name added nothing.
    EXPECT_EQ(mod_numknown, 2);
    std::string longname(80, 'x');
    // The 80 characters are cut to 63, leaving room for the terminator.
    EXPECT_EQ(std::strlen(Mod_FindName(longname.c_str())->name), 63u);
    EXPECT_THROW(Mod_FindName(""), SysError);

    // With 0 a missing file gives null and the slot stays unloaded; with 1 the same file raises an
    // error.
    EXPECT_EQ(Mod_ForName("maps/none.bsp", 0), nullptr);
    EXPECT_EQ(Mod_FindName("maps/none.bsp")->loadstate, MS_UNLOADED);
    try {
        Mod_ForName("maps/none.bsp", 1);
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Mod_LoadModel: maps/none.bsp not found");
    }
}

TEST_F(Registry, FullRegistryReusesUnreferencedSlots)
{
    // Fills every slot with an unloaded model. None of them may be reused, so one more name is an
    // error.
    for (int i = 0; i < MAX_MOD_KNOWN; i++)
        Mod_FindName(("m" + std::to_string(i)).c_str());
    EXPECT_THROW(Mod_FindName("one more"), SysError);

    // unreferenced: an alias model, a sprite, a map, another alias model
    int slots[] = {10, 20, 30, 40};
    int types[] = {mod_alias, mod_sprite, mod_brush, mod_alias};
    for (int k = 0; k < 4; k++) {
        mod_known[slots[k]].loadstate = MS_UNREFERENCED;
        mod_known[slots[k]].type = types[k];
    }
    // Any non-null pointer will do. It is never followed here and only shows that reusing the slot
    // clears the old cache entry.
    mod_known[20].cache.data = &slots;
    EXPECT_EQ(Mod_FindName("new1"), &mod_known[30]);  // the last that is not an alias model
    // A reused slot is unloaded, so it stops being a candidate. That is why the next names move on
    // to 20 and then to 10, with 40 passed over because 10 comes first.
    EXPECT_EQ(mod_known[30].loadstate, MS_UNLOADED);
    EXPECT_EQ(Mod_FindName("new2"), &mod_known[20]);
    EXPECT_EQ(mod_known[20].cache.data, nullptr);
    EXPECT_EQ(Mod_FindName("new3"), &mod_known[10]);  // only alias models left: the first
    EXPECT_STREQ(mod_known[10].name, "new3");
}

// Covers touching a model and the three ways the model list is written: to the console, to a file,
// and to the console when the file cannot be opened.
TEST_F(Registry, TouchAndMcache)
{
    Load("maps/room.bsp", RoomBytes());
    Mod_FindName("models/later.mdl");
    Mod_ClearAll();
    // Added after Mod_ClearAll, so it is merely unloaded and is listed as !P, while the room that
    // was loaded before shows !R.
    Mod_FindName("maps/x.bsp");
    Mod_TouchModel("maps/room.bsp");  // finds the slot, loads nothing
    EXPECT_EQ(Mod_FindName("maps/room.bsp")->loadstate, MS_UNREFERENCED);

    {
        support::PrintCapture cap;
        // Mod_Print takes no parameters and reads its arguments from the last tokenized command.
        Cmd_TokenizeString("mcache");
        Mod_Print();
        std::string t = cap.text();
        EXPECT_NE(t.find("Cached models:\n"), std::string::npos);
        EXPECT_NE(t.find("   0 ("), std::string::npos);
        EXPECT_NE(t.find("): maps/room.bsp (!R)\n"), std::string::npos) << t;
        EXPECT_NE(t.find("): maps/x.bsp (!P)\n"), std::string::npos) << t;
    }
    support::PrintCapture cap;
    Cmd_TokenizeString("mcache SAVE");
    Mod_Print();
    EXPECT_NE(cap.text().find("Wrote to mcache.txt\n"), std::string::npos);
    std::string saved = support::ReadFile(std::string(fs_userdir) + "/mcache.txt");
    // rfind with position 0 matches only at the very start, so the file must begin with this
    // heading.
    EXPECT_EQ(saved.rfind("Cached models:\n", 0), 0u);
    EXPECT_NE(saved.find("maps/x.bsp (!P)"), std::string::npos);

    // a file that cannot be opened: the list goes to the console
    std::filesystem::remove(std::string(fs_userdir) + "/mcache.txt");
    // A directory with the file's name makes opening it for writing fail. The tokenized command is
    // still "mcache SAVE", so the next call tries the file first.
    std::filesystem::create_directory(std::string(fs_userdir) + "/mcache.txt");
    // Drops the earlier output, whose "Wrote" line would break the last check.
    cap.clear();
    Mod_Print();
    EXPECT_NE(cap.text().find("Cached models:\n"), std::string::npos);
    EXPECT_EQ(cap.text().find("Wrote"), std::string::npos);
}

} // namespace
} // namespace models_test
