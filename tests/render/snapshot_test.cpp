// Approved pictures of whole kit scenes: each frame's bytes are hashed and
// compared with the hash of the PNG a person looked at (in snapshots/).
// IRONWAKE_UPDATE_SNAPSHOTS=1 rewrites the PNGs and prints the new hashes.
#include <cstdlib>

#include "render_fixture.h"

namespace render_test {
namespace {

using Snapshot = Renderer;

TEST_F(Snapshot, Scenes)
{
    struct Scene {
        const char* name;
        const char* map;
        float eye[3], angles[3];
        uint64_t hash;
        // the pool's liquid: a translucent one of 16 x 16 texels instead
        bool small_translucent_liquid = false;
    };
    const Scene scenes[] = {
        {"room", "room", {-180, -120, 80}, {5, 35, 0}, 0x66a6cfd63b9326eeull},
        {"features", "features", {0, 0, 120}, {30, 45, 0}, 0xf23977c8d971ad3eull},
        {"tworooms-door", "tworooms", {0, 0, 64}, {0, 0, 0}, 0x12432b2d2843a0c9ull},
        {"pool", "features", {100, -100, 60}, {40, 315, 0}, 0x43a294c0852f10e8ull},
        {"underwater-warp", "features", {200, -200, -60}, {0, 315, 0}, 0x0b16edbe1fa7b686ull},
        {"translucent-pool", "features", {100, -100, 60}, {40, 315, 0}, 0x091802bac9d0220dull, true},
    };
    Screen(320, 240);
    scr_vrect = {0, 0, 320, 240, nullptr};
    cl.time = 1.25;  // the liquids' and the warp's phase
    // style 0 at its normal value, "m", whether or not styles animate
    cl_lightstyle[0].length = 1;
    std::strcpy(cl_lightstyle[0].map, "m");
    d_lightstylevalue[0] = ('m' - 'a') * 22;
    int n = 0;
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        kit::MapDesc desc = *kit::named_map(s.map);
        if (s.small_translucent_liquid)
            desc.textures.push_back({"*water1", 16, 16});
        kit::BspFile bsp = kit::build_map(desc);
        if (s.small_translucent_liquid)
            for (auto& t : bsp.textures)
                if (t && t->name == "*water1")
                    t->name = "*lowlight";
        World(bsp, std::string("maps/") + s.map + std::to_string(n++) + ".bsp");
        Eye(s.eye[0], s.eye[1], s.eye[2], s.angles[0], s.angles[1], s.angles[2]);
        RenderFrame();
        ExpectSnapshot(mem->Frame(), palette, s.name, s.hash);
    }
    d_lightstylevalue[0] = 0;
}

} // namespace
} // namespace render_test
