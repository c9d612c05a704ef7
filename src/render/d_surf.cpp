// The surface cache: lit surfaces of faces kept in one area used as a ring,
// first fit at the rover with neighbours absorbed on the way, and the test
// that tells when a cached surface still shows what the face looks like now.
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/common.h"
#include "core/print.h"
#include "core/errors.h"
#include "models/model.h"
#include "render/r_local.h"

// Hands out blocks for drawn surfaces and reuses them while their light, texture and draw flags
// still match. D_InitCaches must run first; D_CacheSurface then returns a face's block as it is,
// or redraws it, taking memory from D_SCAlloc when the face has none. The blocks form a linked
// list in address order that covers the area without gaps. A block in use points back at the
// face's slot, so evicting it clears that slot.
uint8_t* sc_base;
// Null after an allocation that ended at the last block; the next one then starts at sc_base.
uint8_t* sc_rover;
// A multiple of 8 that leaves out the four guard bytes behind it.
int sc_size;
uint8_t* d_initial_rover;
int d_roverwrapped;

namespace {

surfcache_t* Block(uint8_t* p)
{
    return reinterpret_cast<surfcache_t*>(p);
}

// The whole area as one free block.
void MakeOneFreeBlock()
{
    surfcache_t* b = Block(sc_base);
    b->next = nullptr;
    b->owner = nullptr;
    b->size = sc_size;
    b->width = 0;
    sc_rover = sc_base;
}

void Evict(surfcache_t* b)
{
    if (b->owner)
        *b->owner = nullptr;
}

surfcache_t* D_SCAlloc(int width, int size)
{
    if (width < 0 || width > 256)
        Sys_Error("%s: bad cache width %d", "D_SCAlloc", width);
    if (size <= 0 || size > 0x10000)
        Sys_Error("%s: bad cache size %d", "D_SCAlloc", size);
    // whole records of 8 bytes keep every header's pointers aligned
    size = (SURFCACHE_HEADER + size + 7) & ~7;
    if (size > sc_size)
        Sys_Error("%s: %i > cache size", "D_SCAlloc", size);

    bool wrapped_this_time = false;
    // With fewer than size bytes left behind the rover, merging could not reach the size before
    // the list ends, so the search restarts at the base.
    if (!sc_rover || sc_rover - sc_base > sc_size - size) {
        if (sc_rover)
            wrapped_this_time = true;
        sc_rover = sc_base;
    }

    surfcache_t* n = Block(sc_rover);
    Evict(n);
    // Adding sizes is enough to merge, since list neighbours touch in memory: a need of 1000 turns
    // blocks of 600 and 500 into one of 1100.
    while (n->size < size) {
        surfcache_t* next = n->next;
        if (!next)
            Sys_Error("%s: hit the end of memory", "D_SCAlloc");
        Evict(next);
        n->size += next->size;
        n->next = next->next;
    }

    // A rest of up to 256 bytes stays in the block: 1100 for 1000 is kept whole, while 1400 splits
    // off 400.
    if (n->size - size > 256) {
        surfcache_t* rest = Block(reinterpret_cast<uint8_t*>(n) + size);
        rest->size = n->size - size;
        rest->next = n->next;
        rest->width = 0;
        rest->owner = nullptr;
        n->next = rest;
        n->size = size;
    }
    sc_rover = n->next ? reinterpret_cast<uint8_t*>(n->next) : nullptr;

    n->width = static_cast<uint32_t>(width);
    n->height = width ? static_cast<uint32_t>((n->size - SURFCACHE_HEADER) / width) : 0;
    n->owner = nullptr;

    // After a wrap, reaching d_initial_rover again means that blocks handed out since the last
    // reset are next to be overwritten.
    if (d_roverwrapped) {
        if (wrapped_this_time || (sc_rover && sc_rover >= d_initial_rover))
            r_cache_thrash = 1;
    } else if (wrapped_this_time) {
        d_roverwrapped = 1;
    }
    D_CheckCacheGuard();
    return n;
}

} // namespace

int D_SurfaceCacheForRes(int width, int height)
{
    const int i = COM_CheckParm("-surfcachesize");
    int64_t size;
    if (i && i + 1 < COM_Argc()) {
        size = static_cast<int64_t>(std::atoi(COM_Argv(i + 1))) * 1024;
    } else {
        const int64_t pixels = static_cast<int64_t>(width) * height;
        // Both formulas meet at 64000 pixels with 786432 bytes; 640 x 480 gives 921600 + 594432 =
        // 1516032.
        size = pixels <= 64000 ? 0xC0000 : pixels * 3 + 0x91200;
    }
    // A negative, tiny or oversized option must give an area that holds one
    // surface of the largest size, not a guard written before the buffer.
    return size < SURFCACHE_MIN_SIZE ? SURFCACHE_MIN_SIZE : size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

void D_InitCaches(void* buffer, int size)
{
    CON_Printf(0, "%ik surface cache\n", size / 1024);
    if (size < SURFCACHE_MIN_SIZE)
        Sys_Error("%s: surface cache of %d bytes is too small", "D_InitCaches", size);
    // blocks start on 8-byte boundaries
    uint8_t* base = static_cast<uint8_t*>(buffer);
    // A base ending in 5 skips 3 bytes; the outer mask turns 8 into 0 for an aligned one.
    const int skip = static_cast<int>((8 - (reinterpret_cast<uintptr_t>(base) & 7)) & 7);
    sc_size = (size - skip - 4) & ~7;
    sc_base = base + skip;
    MakeOneFreeBlock();
    for (int k = 0; k < 4; k++)
        sc_base[sc_size + k] = static_cast<uint8_t>(k);
}

void D_CheckCacheGuard()
{
    for (int k = 0; k < 4; k++)
        if (sc_base[sc_size + k] != static_cast<uint8_t>(k))
            Sys_Error("%s: failed", "D_CheckCacheGuard");
}

void D_FlushCaches()
{
    if (!sc_base)
        return;
    // Faces must lose their pointers before the list is dropped, or they would go on using blocks
    // that no longer exist.
    for (surfcache_t* c = Block(sc_base); c; c = c->next)
        Evict(c);
    MakeOneFreeBlock();
}

void D_ResetCacheRover()
{
    d_initial_rover = sc_rover;
    d_roverwrapped = 0;
}

surfcache_t* D_CacheSurface(surface_t* surface, int miplevel)
{
    r_drawsurf.texture = R_TextureAnimation(surface->texinfo->texture ? surface->texinfo->texture : r_notexture_mip);
    for (int i = 0; i < 4; i++)
        r_drawsurf.lightadj[i] = d_lightstylevalue[surface->styles[i]];

    const entity_t* e = currententity;
    const bool dlit = surface->lightframe == r_framecount;
    surfcache_t* cache = surface->cache[miplevel];
    // A block drawn with dynamic light is never reused, so the face is drawn once more without it
    // after the light has gone.
    if (cache && cache->abslight == e->abslight && ((cache->drawflags & 7) != 7 || (e->drawflags & 7) == 7) &&
        !cache->dlight && !dlit && cache->texture == r_drawsurf.texture &&
        std::memcmp(cache->lightadj, r_drawsurf.lightadj, sizeof(cache->lightadj)) == 0)
        return cache;

    const float surfscale = 1.0f / static_cast<float>(1 << miplevel);
    r_drawsurf.surfmip = miplevel;
    r_drawsurf.surfwidth = surface->extents[0] >> miplevel;
    r_drawsurf.rowbytes = r_drawsurf.surfwidth;
    r_drawsurf.surfheight = surface->extents[1] >> miplevel;

    // A stale block is drawn over in place: its size depends on the extents and mip level alone.
    // Extents of 256 x 128 at level 2 need 64 x 32 = 2048 bytes.
    if (!cache) {
        cache = D_SCAlloc(r_drawsurf.surfwidth, r_drawsurf.surfwidth * r_drawsurf.surfheight);
        surface->cache[miplevel] = cache;
        cache->owner = &surface->cache[miplevel];
        cache->mipscale = surfscale;
    }
    cache->drawflags = e->drawflags;
    cache->abslight = e->abslight;
    cache->dlight = dlit ? 1 : 0;
    cache->texture = r_drawsurf.texture;
    std::memcpy(cache->lightadj, r_drawsurf.lightadj, sizeof(cache->lightadj));

    r_drawsurf.surfdat = cache->data;
    r_drawsurf.surf = surface;
    c_surf++;
    R_DrawSurface();
    return surface->cache[miplevel];
}
