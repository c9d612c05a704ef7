// What the model loaders share: the file image being loaded, the checked
// readers and the refusal of a bad file. Private to src/models.
#pragma once

#include <cstdint>
#include <cstring>

#include "models/model.h"

extern int mod_filesize;  // bytes of the file image at mod_base
extern int mod_loadmark;  // low hunk mark before the load, given back when a file is refused

// ---- reading the file image ------------------------------------------------

inline int32_t ReadLong(const byte* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline int16_t ReadShort(const byte* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

inline uint16_t ReadUShort(const byte* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline float ReadFloat(const byte* p)
{
    uint32_t u = uint32_t(ReadLong(p));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Refuses the file being loaded: the slot must be read again before use and
// the hunk goes back to where the load began.
[[noreturn]] void Mod_BadFile(const char* func, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A bounded cursor over the file image for the formats read front to back.
struct cursor_t {
    const byte* p;
    const byte* end;
    const char* func;

    const byte* Take(int64_t n)
    {
        if (n < 0 || n > end - p)
            Mod_BadFile(func, "file is truncated");
        const byte* at = p;
        p += n;
        return at;
    }
    int32_t Long() { return ReadLong(Take(4)); }
    float Float() { return ReadFloat(Take(4)); }
    int64_t Left() const { return end - p; }
};

// Hunk space for the model being loaded; a size no file can ask for refuses it.
void* Mod_Alloc(int64_t size, const char* name);

// The loaders Mod_LoadModel chooses between by the file's first four bytes.
void Mod_LoadBrushModel(model_t* mod, byte* buffer);
void Mod_LoadAliasModel(model_t* mod, byte* buffer, bool newformat);
void Mod_LoadSpriteModel(model_t* mod, byte* buffer);
