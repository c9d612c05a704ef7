// WAD2 lump files: "gfx.wad", loaded whole, lumps found by name.
#pragma once

#include <cstdint>

struct pic_t;

enum : int {
    WAD_HEADER_SIZE = 12,
    WAD_LUMPINFO_SIZE = 32,
    WAD_NAME_SIZE = 16,
};

struct lumpinfo_t {
    int32_t filepos;
    int32_t disksize;
    int32_t size;
    char type;
    char compression;
    char pad1, pad2;
    char name[WAD_NAME_SIZE];   // lower case, NUL-padded; 16 characters have no NUL
};
static_assert(sizeof(lumpinfo_t) == WAD_LUMPINFO_SIZE);

extern uint8_t* wad_base;       // the whole file, a block of the secondary zone
extern int wad_numlumps;
// The directory inside wad_base: wad_numlumps entries laid out as
// lumpinfo_t, at whatever offset the file puts them (not aligned): read the
// fields byte-wise.
extern uint8_t* wad_lumps;

// Loads the file whole (replacing the one loaded before) and checks that its
// directory and every lump lie inside it; a missing or damaged file is fatal.
void W_LoadWadFile(const char* filename);
// The lump's data inside wad_base; names are compared in lower case, on their
// first 16 characters. Fatal when absent. Lumps are not aligned: read their
// fields byte-wise.
void* W_GetLumpName(const char* name);
// The same, with the lump's length in bytes in *size.
void* W_GetLump(const char* name, int* size);
// Lower-cases the first 16 characters of in ('A'..'Z' only) into the 16-byte
// field out and fills the rest of it with NUL.
void W_CleanupName(const char* in, char* out);
// Pictures are stored little-endian, as the host holds them: unchanged.
pic_t* SwapPic(pic_t* pic);
