// The edge scan: spans of the nearest surface cover the view once, and the
// faces they show are those the reference caster sees.
#include "kit/map_reader.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using Scan = Renderer;

kit::MapDesc RoomWithPillar()
{
    kit::MapDesc desc = kit::map_room();
    desc.brushes.push_back(kit::box({-32, -32, desc.world_mins[2]}, {32, 32, 96}, "wall1"));
    return desc;
}

struct View {
    float eye[3];
    float pitch, yaw, roll;
};
constexpr View kViews[] = {{{-200, 0, 64}, 0, 0, 0},
                           {{-150, 100, 150}, 30, -30, 0},
                           {{100, -200, 20}, -10, 100, 0},
                           {{100, -200, 20}, -10, 100, 15}};

TEST_F(Scan, OpaqueSpansCoverTheViewOnceWithTheSeenFaces)
{
    // each face shows its own number (identity colour map)
    colormap = IdentityColormap();
    for (const auto& [w, h] : {std::pair{320, 240}, std::pair{640, 480}}) {
        Screen(w, h);
        kit::BspFile bsp = kit::build_map(RoomWithPillar());
        RetextureFaces(bsp, FaceIdTexel);
        model_t* world = World(bsp, "maps/pillar" + std::to_string(w) + ".bsp");
        Cvar_SetValue("r_clearcolor", 254);
        for (const View& v : kViews) {
            SCOPED_TRACE(std::to_string(w) + " " + std::to_string(v.yaw));
            Look(v.eye, v.pitch, v.yaw, v.roll);
            RenderFrame();

            // With no flush in the frame, the surfaces still hold every span.
            std::vector<int> cover(static_cast<size_t>(w) * h, 0);
            int spans = 0;
            for (const surf_t* s = &surfaces[1]; s < surface_p; s++) {
                for (const span_t* sp = s->spans; sp; sp = sp->pnext) {
                    ASSERT_GT(sp->count, 0);
                    ASSERT_GE(sp->u, 0);
                    ASSERT_LE(sp->u + sp->count, w);
                    ASSERT_GE(sp->v, 0);
                    ASSERT_LT(sp->v, h);
                    for (int x = sp->u; x < sp->u + sp->count; x++)
                        cover[static_cast<size_t>(sp->v) * w + x]++;
                    spans++;
                }
            }
            // (the 640-pixel views flush a batch on the way)
            long total = 0;
            for (const surf_t* s = &surfaces[1]; s < surface_p; s++)
                for (const span_t* sp = s->spans; sp; sp = sp->pnext)
                    total += sp->count;
            const bool whole = total == static_cast<long>(w) * h;
            ASSERT_EQ(r_refdef.vrect.width, w);
            ASSERT_EQ(r_refdef.vrect.height, h);
            for (size_t i = 0; whole && i < cover.size(); i++)
                ASSERT_EQ(cover[i], 1) << "pixel " << i % w << "," << i / w;
            if (w == 320) {
                EXPECT_TRUE(whole);
            }
            EXPECT_EQ(TransCount, 0);

            kit::RefView ref;
            ref.origin = {v.eye[0], v.eye[1], v.eye[2]};
            ref.angles = {TableAngle(v.pitch), TableAngle(v.yaw), TableAngle(v.roll)};
            ref.width = w;
            ref.height = h;
            const kit::RefPicture pic = kit::ray_cast(bsp, ref);
            kit::Image8 want(w, h);
            for (size_t i = 0; i < pic.face.size(); i++)
                want.pixels[i] = pic.face[i] < 0 ? 254 : static_cast<uint8_t>(pic.face[i] & 0xFF);
            ASSERT_LT(world->numsurfaces, 254);  // face numbers stay apart from the background
            // Edge positions are clamped to the view, so its border rows and
            // columns count as edges too.
            std::vector<uint8_t> mask = kit::edge_mask(pic.face, w, h, 1);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                        mask[static_cast<size_t>(y) * w + x] = 1;
            // Coplanar faces show the same texture plane; where the builder
            // leaves a T-junction between two of them either may win.
            const kit::Image8 got = mem->Frame();
            int mismatches = 0;
            for (size_t i = 0; i < want.pixels.size(); i++) {
                if (mask[i] || got.pixels[i] == want.pixels[i])
                    continue;
                const bool coplanar = got.pixels[i] < bsp.faces.size() && want.pixels[i] < bsp.faces.size() &&
                                      bsp.faces[got.pixels[i]].planenum == bsp.faces[want.pixels[i]].planenum;
                if (!coplanar) {
                    ADD_FAILURE() << "pixel " << i % w << "," << i / w << " shows " << int(got.pixels[i]) << " not "
                                  << int(want.pixels[i]);
                    if (++mismatches > 5)
                        break;
                }
            }
        }
    }
}

TEST_F(Scan, ALineWithoutFacesIsOneBackgroundSpan)
{
    Screen(320, 240);
    World(kit::map_room());
    Eye(0, 0, 64);
    RenderFrame();  // sets the pools up for this map
    // No face at all: every line is one background span over the view.
    R_BeginEdgeFrame();
    VID_LockBuffer();
    R_ScanEdges(0);
    VID_UnlockBuffer();
    int lines = 0;
    for (const span_t* sp = surfaces[1].spans; sp; sp = sp->pnext, lines++) {
        EXPECT_EQ(sp->u, 0);
        EXPECT_EQ(sp->count, 320);
    }
    EXPECT_EQ(lines, 240);
}

} // namespace
} // namespace render_test
