// The approved picture of particles and sprites over a fixed background and
// depth (so that it does not change with the world's drawers): a seeded
// explosion, rain, a trail, an upright, an oriented and a translucent sprite,
// half of them behind a near pillar of depth.
#include "kit/sprite.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using PartSnapshot = Renderer;

TEST_F(PartSnapshot, ParticlesAndSprites)
{
    support::FreshVariable(&sv_gravity);
    Cvar_RegisterVariable(&sv_gravity);
    Screen(320, 240);
    World(kit::map_room());
    Eye(-160, 0, 80, 5, 0, 0);
    RenderFrame();

    // Background bands; a pillar 60 units away over the left quarter.
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const bool pillar = x < 80;
            vid.buffer[y * vid.rowbytes + x] = pillar ? 12 : static_cast<uint8_t>(96 + (y / 24) % 8);
            d_pzbuffer[y * 320 + x] = pillar ? static_cast<int16_t>(32768 / 60) : 0;
        }

    const struct {
        int type;
        float origin[3], angles[3];
        int drawflags;
    } sprites[] = {
        {SPR_VP_PARALLEL_UPRIGHT, {0, 60, 90}, {0, 0, 0}, 0},
        {SPR_ORIENTED, {20, -40, 70}, {10, 35, 0}, 0},
        {SPR_VP_PARALLEL, {-60, 0, 60}, {0, 0, 0}, DRAWFLAG_TRANSLUCENT},
    };
    std::vector<entity_t> ents(std::size(sprites));
    for (size_t i = 0; i < ents.size(); i++) {
        kit::Sprite s = kit::sprite_single(32, 32);
        s.type = sprites[i].type;
        auto& px = s.frames[0].frames[0].pixels;
        for (int k = 0; k < 32 * 32; k++) {
            const int x = k % 32 - 16, y = k / 32 - 16;
            px[static_cast<size_t>(k)] = x * x + y * y > 256 ? 255 : static_cast<uint8_t>(160 + 16 * i + (x * x + y * y) / 20);
        }
        const std::string name = "models/snap" + std::to_string(i) + ".spr";
        Put(name, s.build());
        ents[i].model = Mod_ForName(name.c_str(), 1);
        VectorCopy(sprites[i].origin, ents[i].origin);
        VectorCopy(sprites[i].angles, ents[i].angles);
        ents[i].drawflags = sprites[i].drawflags;
        DrawSpriteEntity(&ents[i]);
    }

    cls.state = CONN_CONNECTED;
    cl.time = cl.oldtime = 5;
    R_SeedRandom(2024);
    R_ClearParticles();
    const float boom[3] = {40, 10, 100}, corner[3] = {-80, -120, 180}, area[3] = {60, 240, 160};
    R_ParticleExplosion(boom);
    R_RainEffect(corner, area, 0, 0, 200, 60);
    float from[3] = {-60, -100, 40};
    const float to[3] = {60, 100, 40};
    R_RocketTrail(from, to, 1);
    for (int i = 0; i < 3; i++) {
        cl.oldtime = cl.time;
        cl.time += 0.05;
        R_UpdateParticles();
    }
    VID_LockBuffer();
    R_DrawParticles();
    VID_UnlockBuffer();

    ExpectSnapshot(mem->Frame(), palette, "particles-sprites", 0x7af320649ab630e6ull);
}

} // namespace
} // namespace render_test
