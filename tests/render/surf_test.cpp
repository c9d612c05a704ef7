// The surface cache and the lit surfaces: sizes, the ring with eviction and
// thrash, the validity test, the lightmap rules and the texture animation.
#include "render_fixture.h"

namespace render_test {
namespace {

struct SurfCache : Renderer {
    model_t* world = nullptr;
    entity_t ent{};
    std::vector<uint8_t> area;

    void SetUp() override
    {
        Renderer::SetUp();
        colormap = RowIdColormap();
        Screen(320, 240);
        kit::BspFile bsp = kit::build_map(kit::map_room());
        for (kit::DFace& f : bsp.faces)
            if (f.styles[0] == 0)
                f.styles[0] = kStyle;
        world = World(bsp, "maps/cache.bsp");
        d_lightstylevalue[kStyle] = 256;
        currententity = &ent;
        r_framecount = 10;
    }
    void TearDown() override
    {
        d_lightstylevalue[kStyle] = 0;
        D_FlushCaches();
        Renderer::TearDown();
    }
    static constexpr int kStyle = 101;

    // The lit faces of the world (ordinary textures, with a lightmap).
    std::vector<surface_t*> LitFaces() const
    {
        std::vector<surface_t*> out;
        for (int i = 0; i < world->numsurfaces; i++)
            if (!(world->surfaces[i].flags & SURF_DRAWTILED) && world->surfaces[i].samples)
                out.push_back(&world->surfaces[i]);
        return out;
    }
    // A cache area holding `halves` / 2 blocks of the face at mip 0.
    void SmallCache(const surface_t* face, int halves)
    {
        const int block = SURFCACHE_HEADER + face->extents[0] * face->extents[1] + 8;
        area.assign(static_cast<size_t>(std::max(block * halves / 2 + 16, SURFCACHE_MIN_SIZE)), 0);
        D_FlushCaches();
        D_InitCaches(area.data(), static_cast<int>(area.size()));
    }
};

TEST_F(SurfCache, SizesForScreensAndTheOption)
{
    EXPECT_EQ(D_SurfaceCacheForRes(320, 200), 786432);
    EXPECT_EQ(D_SurfaceCacheForRes(320, 240), 824832);
    {
        support::ScopedArgs a{"-surfcachesize", "1024"};
        EXPECT_EQ(D_SurfaceCacheForRes(320, 240), 1024 * 1024);
    }
    {
        support::ScopedArgs a{"-surfcachesize"};  // last argument: ignored
        EXPECT_EQ(D_SurfaceCacheForRes(320, 240), 824832);
    }
    {
        support::ScopedArgs a{"-surfcachesize", "0"};  // raised to one largest surface
        EXPECT_EQ(D_SurfaceCacheForRes(320, 240), SURFCACHE_MIN_SIZE);
    }
    std::vector<uint8_t> tiny(100);
    EXPECT_NE(FatalText([&] { D_InitCaches(tiny.data(), 100); }).find("too small"), std::string::npos);
}

TEST_F(SurfCache, TheRingEvictsClearsOwnerSlotsAndReportsThrash)
{
    const std::vector<surface_t*> faces = LitFaces();
    ASSERT_GE(faces.size(), 3u);
    surface_t *a = faces[0], *b = faces[1], *c = faces[2];
    for (surface_t* f : {a, b, c}) {  // one large block size for the three
        f->extents[0] = f->extents[1] = 240;
        f->samples = nullptr;
    }
    SmallCache(a, 5);
    D_ResetCacheRover();
    r_cache_thrash = 0;

    surfcache_t* ca = D_CacheSurface(a, 0);
    EXPECT_EQ(a->cache[0], ca);
    EXPECT_EQ(ca->owner, &a->cache[0]);
    EXPECT_EQ(ca->width, static_cast<uint32_t>(a->extents[0]));
    EXPECT_EQ(ca->data, sc_base + SURFCACHE_HEADER);
    surfcache_t* cb = D_CacheSurface(b, 0);
    EXPECT_NE(cb, ca);
    EXPECT_EQ(a->cache[0], ca);
    EXPECT_EQ(r_cache_thrash, 0);
    // the third wraps onto the first and evicts it
    surfcache_t* cc = D_CacheSurface(c, 0);
    EXPECT_EQ(cc, ca);
    EXPECT_EQ(a->cache[0], nullptr);
    EXPECT_EQ(d_roverwrapped, 1);
    EXPECT_EQ(r_cache_thrash, 0);
    // again in the same frame: the second wrap past where the frame started
    D_CacheSurface(a, 0);
    EXPECT_EQ(b->cache[0], nullptr);
    EXPECT_EQ(r_cache_thrash, 1);

    D_FlushCaches();
    for (surface_t* f : {a, b, c})
        EXPECT_EQ(f->cache[0], nullptr);
    EXPECT_EQ(sc_rover, sc_base);
}

TEST_F(SurfCache, BadBlocksAndAnOverwrittenGuardAreFatal)
{
    surface_t* face = LitFaces()[0];
    surface_t wide = *face;
    wide.cache[0] = nullptr;
    wide.extents[0] = 512;
    EXPECT_NE(FatalText([&] { D_CacheSurface(&wide, 0); }).find("D_SCAlloc: bad cache width 512"), std::string::npos);
    // a face of an unchecked mapping whose lightmap is taller than the sample buffer
    surface_t tall = *face;
    tall.cache[0] = nullptr;
    tall.extents[0] = 16;
    tall.extents[1] = 4096;
    tall.samples = nullptr;
    EXPECT_NE(FatalText([&] { D_CacheSurface(&tall, 0); }).find("R_BuildLightMap"), std::string::npos);
    D_FlushCaches();
    sc_base[sc_size + 2] = 0xFF;
    EXPECT_NE(FatalText([&] { D_CacheSurface(face, 0); }).find("D_CheckCacheGuard: failed"), std::string::npos);
    sc_base[sc_size + 2] = 2;
}

TEST_F(SurfCache, CachedSurfacesAreRebuiltOnlyWhenTheirLightChanges)
{
    surface_t* face = LitFaces()[0];
    auto builds = [&] {
        const int before = c_surf;
        D_CacheSurface(face, 0);
        return c_surf - before;
    };
    EXPECT_EQ(builds(), 1);
    EXPECT_EQ(builds(), 0);
    d_lightstylevalue[kStyle] = 200;  // a style value
    EXPECT_EQ(builds(), 1);
    EXPECT_EQ(builds(), 0);
    face->lightframe = r_framecount;  // lit by a dynamic light this frame
    face->lightbits = 0;
    EXPECT_EQ(builds(), 1);
    r_framecount++;  // and the first frame without it
    EXPECT_EQ(builds(), 1);
    EXPECT_EQ(builds(), 0);
    ent.drawflags = 7;
    EXPECT_EQ(builds(), 0);  // absolute light of the same value: the normal block serves
    d_lightstylevalue[kStyle] = 256;
    EXPECT_EQ(builds(), 1);  // drawn in absolute light now
    EXPECT_EQ(builds(), 0);
    ent.drawflags = 0;
    EXPECT_EQ(builds(), 1);  // which normal light does not reuse
    ent.abslight = 5;
    EXPECT_EQ(builds(), 1);
}

// Colour-map rows of a cache block (the row-id colour map shows them).
std::vector<uint8_t> Rows(const surfcache_t* c)
{
    return std::vector<uint8_t>(c->data, c->data + c->width * c->height);
}

TEST_F(SurfCache, LightmapRules)
{
    surface_t* face = LitFaces()[0];
    const size_t n = static_cast<size_t>(face->extents[0]) * face->extents[1];
    // light 200 x 256: row ((0xFF00 - 51200) >> 2) >> 8 = 13
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 13));
    ent.drawflags = 7;
    ent.abslight = 255;  // absolute 255: the brightest row, no floor of 64
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 0));
    ent.abslight = 0;
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 63));
    ent.drawflags = 0;
    Cvar_SetValue("r_fullbright", 1);
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 0));  // the brightest row
    Cvar_SetValue("r_fullbright", 0);

    // A dynamic light over the face's middle brightens the samples near it
    // and a darkening one never takes a sample below 0.
    const float* nrm = face->plane->normal;
    float mid[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++)
        mid[k] = face->plane->normal[k] * face->plane->dist;
    const texinfo_t* tex = face->texinfo;
    // move the point within the plane to the face's texture centre
    for (int axis = 0; axis < 2; axis++) {
        const float* v = tex->vecs[axis];
        const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const float want = face->texturemins[axis] + face->extents[axis] / 2.0f;
        const float have = DotProduct(mid, v) + v[3];
        for (int k = 0; k < 3; k++)
            mid[k] += v[k] * (want - have) / len2;
    }
    dlight_t& dl = cl_dlights[3];
    dl = dlight_t{};
    for (int k = 0; k < 3; k++)
        dl.origin[k] = mid[k] + nrm[k] * 16;
    dl.radius = 200;
    face->lightframe = r_framecount;
    face->lightbits = 1 << 3;
    const std::vector<uint8_t> lit = Rows(D_CacheSurface(face, 0));
    const int w = face->extents[0], h = face->extents[1];
    EXPECT_LT(lit[static_cast<size_t>(h / 2) * w + w / 2], 13);
    EXPECT_LE(lit[static_cast<size_t>(h / 2) * w + w / 2], lit[0]);
    dl.radius = -5000;
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 63));
    dl.radius = 5000;
    dl.dark = 1;
    EXPECT_EQ(Rows(D_CacheSurface(face, 0)), std::vector<uint8_t>(n, 63));
    dl = dlight_t{};
    face->lightbits = 0;
}

TEST_F(SurfCache, TextureAnimationTakesTenFramesASecondAndRefusesBrokenChains)
{
    texture_t t[3]{};
    for (int i = 0; i < 3; i++) {
        t[i].animtotal = 6;
        t[i].animmin = 2 * i;
        t[i].animmax = 2 * i + 2;
        t[i].animnext = &t[(i + 1) % 3];
    }
    for (const auto& [time, frame] : std::vector<std::pair<double, int>>{{0.0, 0}, {0.15, 0}, {0.25, 1}, {0.5, 2}, {0.61, 0}}) {
        cl.time = time;
        EXPECT_EQ(R_TextureAnimation(&t[0]), &t[frame]) << time;
    }
    texture_t alt{};
    t[0].animalternate = &alt;
    ent.frame = 1;
    EXPECT_EQ(R_TextureAnimation(&t[0]), &alt);
    ent.frame = 0;
    cl.time = 0.5;
    t[1].animnext = nullptr;
    EXPECT_NE(FatalText([&] { R_TextureAnimation(&t[0]); }).find("R_TextureAnimation: broken cycle"), std::string::npos);
    t[1].animnext = &t[2];
    t[2].animmin = t[2].animmax = 99;  // no frame takes the steps 4 and 5
    EXPECT_NE(FatalText([&] { R_TextureAnimation(&t[0]); }).find("R_TextureAnimation: infinite cycle"), std::string::npos);
    cl.time = 0;
}

} // namespace
} // namespace render_test
