/*
 * Holds one WAD2 file in memory and finds lumps in it by name. W_LoadWadFile validates the
 * directory, publishes the block through the three globals and then normalises the stored names in
 * place; W_GetLump normalises its argument the same way and compares raw bytes. Lump pointers lead
 * into the loaded block, so the next load invalidates them.
 */
#include "core/wad.h"

#include <cstddef>
#include <cstring>

#include "core/seismfs.h"
#include "core/sys.h"
#include "core/x_endian.h"
#include "core/zone.h"

uint8_t* wad_base;
int wad_numlumps;
uint8_t* wad_lumps;

void W_CleanupName(const char* in, char* out)
{
    int i = 0;
    for (; i < WAD_NAME_SIZE && in[i]; i++) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    for (; i < WAD_NAME_SIZE; i++)
        out[i] = 0;
}

void W_LoadWadFile(const char* filename)
{
    // The globals are cleared along with the block, so a load that fails below leaves an empty
    // directory, not pointers into freed memory.
    if (wad_base) {
        Z_Free(wad_base);
        wad_base = nullptr;
        wad_numlumps = 0;
        wad_lumps = nullptr;
    }

    uint8_t* base = FS_LoadZoneFile(filename, 2);
    if (!base)
        Sys_Error("%s: couldn't load %s", "W_LoadWadFile", filename);
    long long size = fs_filesize;

    // The whole directory and every lump must lie inside the file before a
    // name is touched or a lump handed out.
    if (size < WAD_HEADER_SIZE || memcmp(base, "WAD2", 4) != 0) {
        // Sys_Error throws, and base is not yet in a global: it must be freed here or the block
        // stays allocated.
        Z_Free(base);
        Sys_Error("Wad file %s doesn't have WAD2 id\n", filename);
    }
    int numlumps = LE_Long(base + 4);
    int infotableofs = LE_Long(base + 8);
    // The product is taken in 64 bits, since 67108864 lumps of 32 bytes would overflow an int.
    // Three lumps at offset 100 need a file of at least 196 bytes.
    if (numlumps < 0 || infotableofs < 0 ||
        !LE_InRange(static_cast<size_t>(size), infotableofs, static_cast<int64_t>(numlumps) * WAD_LUMPINFO_SIZE)) {
        Z_Free(base);
        Sys_Error("Wad file %s has a bad directory (%i lumps at %i, file of %lli bytes)", filename, numlumps,
                  infotableofs, size);
    }
    for (int i = 0; i < numlumps; i++) {
        const uint8_t* e = base + infotableofs + i * WAD_LUMPINFO_SIZE;
        int filepos = LE_Long(e);
        int disksize = LE_Long(e + 4);
        if (!LE_InRange(static_cast<size_t>(size), filepos, disksize)) {
            Z_Free(base);
            Sys_Error("Wad file %s: lump %i (%i bytes at %i) lies outside the file (%lli bytes)", filename, i,
                      disksize, filepos, size);
        }
    }

    wad_base = base;
    wad_numlumps = numlumps;
    wad_lumps = base + infotableofs;
    // Bytes after a name's NUL become NUL too, which lets W_GetLump compare all 16 bytes.
    for (int i = 0; i < wad_numlumps; i++) {
        char* name = reinterpret_cast<char*>(wad_lumps + i * WAD_LUMPINFO_SIZE + offsetof(lumpinfo_t, name));
        char clean[WAD_NAME_SIZE];
        W_CleanupName(name, clean);
        memcpy(name, clean, WAD_NAME_SIZE);
    }
}

void* W_GetLump(const char* name, int* size)
{
    char clean[WAD_NAME_SIZE];
    W_CleanupName(name, clean);
    // With duplicate names the first entry wins.
    for (int i = 0; i < wad_numlumps; i++) {
        const uint8_t* e = wad_lumps + i * WAD_LUMPINFO_SIZE;
        if (memcmp(e + offsetof(lumpinfo_t, name), clean, WAD_NAME_SIZE) == 0) {
            *size = LE_Long(e + offsetof(lumpinfo_t, disksize));
            return wad_base + LE_Long(e + offsetof(lumpinfo_t, filepos));
        }
    }
    Sys_Error("%s: %s not found", "W_GetLumpinfo", name);
}

void* W_GetLumpName(const char* name)
{
    int size;
    return W_GetLump(name, &size);
}

pic_t* SwapPic(pic_t* pic)
{
    return pic;
}
