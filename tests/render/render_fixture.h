// A renderer over a game directory of its own: fresh registries and memory,
// the sample palette, colour map, blend table and player colours, maps from
// the kit, and the frame buffer in memory with guard bands that every test
// checks at its end.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/chase.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"
#include "host/host.h"
#include "kit/map_builder.h"
#include "kit/pak.h"
#include "kit/render_kit.h"
#include "kit/sample.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "render/r_local.h"
#include "server/server.h"
#include "support/support.h"
#include "ui/screen.h"

namespace render_test {

// The renderer's variables in the order R_Init enters them, then D_Init's.
inline cvar_t* const kRendererVariables[] = {
    &r_draworder,     &r_speeds,        &r_timegraph,    &r_graphheight,    &r_drawflat,     &r_ambient,
    &r_clearcolor,    &r_waterwarp,     &r_fullbright,   &r_drawentities,   &r_drawviewmodel, &r_polymodelstats,
    &r_dspeeds,       &r_reportsurfout, &r_maxsurfs,     &r_numsurfs,       &r_reportedgeout, &r_maxedges,
    &r_numedges,      &r_aliastransbase, &r_aliastransadj, &r_aliasmip,      &r_wholeframe,   &r_transwater,
    &r_texture_external, &d_subdiv16,   &d_mipcap,       &d_mipscale,
};

struct Renderer : ::testing::Test {
    support::ScopedCommands commands{40 << 20};
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;
    std::vector<uint8_t> palette = kit::sample_palette();
    std::vector<uint8_t> colormap = kit::sample_colormap(palette);
    std::optional<kit::MemVid> mem;
    int lock_base = 0;

    void SetUp() override
    {
        Math_InitSineTable();
        Put("gfx/tinttab.lmp", kit::sample_blend_table(palette));
        Put("gfx/tinttab2.lmp", kit::sample_blend_table(palette));
        Put("gfx/player.lmp", kit::sample_player_translation());
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        FS_Init();
        std::memset(mod_known, 0, sizeof(mod_known));
        mod_numknown = 0;
        Mod_Init();
        R_InitTextures();
        std::memset(&cl, 0, sizeof(cl));
        std::memset(&cls, 0, sizeof(cls));
        std::memset(&sv, 0, sizeof(sv));
        cl_numvisedicts = 0;
        for (cvar_t* v : kRendererVariables)
            support::FreshVariable(v);
        for (cvar_t* v : {&leak_color, &snow_flurry, &snow_active})
            support::FreshVariable(v);
        for (cvar_t* v : {&scr_fov, &scr_viewsize, &chase_active}) {
            support::FreshVariable(v);
            Cvar_RegisterVariable(v);
        }
        sb_lines = 0;
        r_viewleaf = r_oldviewleaf = nullptr;
        VectorClear(r_entorigin);  // the entity passes leave the last entity's origin
        r_dowarp = r_dowarpold = 0;
        lockcount = 0;
        R_Init();
    }

    void TearDown() override
    {
        if (mem) {
            std::string where;
            EXPECT_TRUE(mem->GuardsIntact(&where)) << where;
            mem.reset();
        }
        kit::release_file_system();
        lockcount = 0;
        cl.worldmodel = nullptr;
        // the styles as a process that never rendered has them
        std::memset(d_lightstylevalue, 0, sizeof(d_lightstylevalue));
    }

    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const
    {
        std::filesystem::path p = dir.file("rira1/" + rel);
        std::filesystem::create_directories(p.parent_path());
        kit::write_file(p.string(), bytes);
    }

    // A frame buffer of this size and the view laid out over it (full screen
    // at "viewsize" 100 unless changed first).
    void Screen(int width, int height, int lines = 0)
    {
        std::string where;
        if (mem) {
            EXPECT_TRUE(mem->GuardsIntact(&where)) << where;
        }
        mem.emplace(width, height, colormap.data());
        sb_lines = lines;
        vrect_t whole{0, 0, width, height, nullptr};
        R_ViewChanged(&whole, lines, vid.aspect);
    }

    // Loads a kit map as the client's world and prepares the renderer for it.
    model_t* World(const kit::MapDesc& desc, const std::string& name = "maps/test.bsp")
    {
        return World(kit::build_map(desc), name);
    }
    model_t* World(const kit::BspFile& bsp, const std::string& name)
    {
        // the faces of an earlier map must not keep slots in the cache
        D_FlushCaches();
        Put(name, kit::serialize(bsp));
        cl.worldmodel = Mod_ForName(name.c_str(), 1);
        R_NewMap();
        return cl.worldmodel;
    }

    // A map of the sample game ("maps/start.bsp") as the client's world.
    model_t* SampleWorld(const std::string& name)
    {
        D_FlushCaches();
        for (const kit::SampleFile& f : kit::sample_files())
            if (f.name == name)
                Put(f.name, f.data);
        cl.worldmodel = Mod_ForName(name.c_str(), 1);
        R_NewMap();
        return cl.worldmodel;
    }

    void Eye(float x, float y, float z, float pitch = 0, float yaw = 0, float roll = 0)
    {
        r_refdef.vieworg[0] = x;
        r_refdef.vieworg[1] = y;
        r_refdef.vieworg[2] = z;
        r_refdef.viewangles[0] = pitch;
        r_refdef.viewangles[1] = yaw;
        r_refdef.viewangles[2] = roll;
    }

    // The view axes come from a sine table of 1024 entries a turn whose sine
    // and cosine truncate apart for angles between entries (and for negative
    // angles): the engine is given angles half a step past an entry, and
    // TableAngle gives the reference caster that entry.
    static constexpr double kAngleStep = 360.0 / 1024;
    static double TableAngle(float a)
    {
        return std::floor(std::fmod(a + 360.0, 360.0) / kAngleStep) * kAngleStep;
    }
    void Look(const float eye[3], float pitch, float yaw, float roll)
    {
        auto engine = [](float a) { return static_cast<float>(TableAngle(a) + kAngleStep / 2); };
        Eye(eye[0], eye[1], eye[2], engine(pitch), engine(yaw), engine(roll));
    }

    // One frame as the screen code draws it: inside the buffer lock.
    void RenderFrame()
    {
        VID_LockBuffer();
        R_RenderView();
        VID_UnlockBuffer();
    }

    // One sprite entity drawn over the frame, in the view of the last frame.
    static void DrawSpriteEntity(entity_t* e)
    {
        VID_LockBuffer();
        currententity = e;
        VectorCopy(e->origin, r_entorigin);
        VectorSubtract(r_origin, e->origin, modelorg);
        R_DrawSprite();
        VID_UnlockBuffer();
    }
};

using support::FatalText;

// A point on the screen of the frame's view in double precision, with its depth.
struct Proj {
    double u, v, z;
};
inline Proj Project(const float* p)
{
    double l[3];
    for (int k = 0; k < 3; k++)
        l[k] = static_cast<double>(p[k]) - r_origin[k];
    const double x = l[0] * vright[0] + l[1] * vright[1] + l[2] * vright[2];
    const double y = l[0] * vup[0] + l[1] * vup[1] + l[2] * vup[2];
    const double z = l[0] * vpn[0] + l[1] * vpn[1] + l[2] * vpn[2];
    return {xcenter + xscale * x / z, ycenter - yscale * y / z, z};
}

// ---- encoded pictures: textures and colour maps whose pixels tell what was sampled --

// Every face of the map gets a texture of its own whose texels are made by
// `texel(face, x, y)`; faces keep their texture axes. Names stay ordinary so
// that no face turns into sky or liquid.
template <typename Texel>
void RetextureFaces(kit::BspFile& bsp, Texel texel, int size = 64)
{
    std::vector<kit::DTexinfo> infos;
    std::vector<std::optional<kit::DMiptex>> textures;
    for (size_t f = 0; f < bsp.faces.size(); f++) {
        std::vector<uint8_t> pixels(static_cast<size_t>(size) * size);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                pixels[static_cast<size_t>(y) * size + x] = texel(static_cast<int>(f), x, y);
        textures.push_back(kit::make_miptex("face" + std::to_string(f), size, size, pixels));
        kit::DTexinfo ti = bsp.texinfo[static_cast<size_t>(bsp.faces[f].texinfo)];
        ti.miptex = static_cast<int32_t>(f);
        infos.push_back(ti);
        bsp.faces[f].texinfo = static_cast<int16_t>(f);
    }
    bsp.texinfo = std::move(infos);
    bsp.textures = std::move(textures);
}

// The face number, away from the background colour 254.
inline uint8_t FaceIdTexel(int face, int, int)
{
    return static_cast<uint8_t>(face & 0xFF);
}
// (s & 15) + 16 (t & 15): each pixel reveals the texel it shows.
inline uint8_t CoordTexel(int, int x, int y)
{
    return static_cast<uint8_t>((x & 15) + 16 * (y & 15));
}

// Colour maps of 64 rows: every row the identity, or every entry its row.
inline std::vector<uint8_t> IdentityColormap()
{
    std::vector<uint8_t> m(64 * 256 + 256);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 256; c++)
            m[static_cast<size_t>(r) * 256 + c] = static_cast<uint8_t>(c);
    return m;
}
inline std::vector<uint8_t> RowIdColormap()
{
    std::vector<uint8_t> m(64 * 256 + 256);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 256; c++)
            m[static_cast<size_t>(r) * 256 + c] = static_cast<uint8_t>(r);
    return m;
}

// A frame against the hash of its approved picture (tests/render/snapshots/
// NAME.png); IRONWAKE_UPDATE_SNAPSHOTS=1 rewrites the picture and prints the
// new hash. A changed frame is written to $TMPDIR/snapshot-NAME.png.
inline void ExpectSnapshot(const kit::Image8& frame, const std::vector<uint8_t>& palette,
                                 const std::string& name, uint64_t approved)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : frame.pixels)
        h = (h ^ b) * 1099511628211ull;
    if (std::getenv("IRONWAKE_UPDATE_SNAPSHOTS")) {
        const std::string path = std::string(IRONWAKE_SOURCE_DIR) + "/tests/render/snapshots/" + name + ".png";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        kit::write_png(path, frame, palette);
        std::printf("snapshot %s: 0x%016llxull in %s\n", name.c_str(), static_cast<unsigned long long>(h),
                    path.c_str());
        return;
    }
    if (h == approved)
        return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/snapshot-" + name + ".png";
    kit::write_png(path, frame, palette);
    ADD_FAILURE() << "snapshot " << name << " changed: hash 0x" << std::hex << h << ", frame in " << path;
}

} // namespace render_test
