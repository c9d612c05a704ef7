// The model registry: the known models, loading by name and the dispatch
// to the map loader (model_brush.cpp), the alias-model loaders
// (model_alias.cpp) and the sprite loader (model_sprite.cpp).
//
// Every count, offset and index read from a file is checked before it is
// followed: the checks the file format has always had keep their fatal
// messages; the others refuse the file with a host error naming it.
#include "models/model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/errors.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "models/model_load.h"

model_t mod_known[MAX_MOD_KNOWN];
int mod_numknown;

model_t* loadmodel;
char loadname[64];
byte* mod_base;
byte mod_novis[MAX_MAP_LEAFS / 8];
byte decompressed[MAX_MAP_LEAFS / 8];
int entity_file_size;
int mod_filesize;
int mod_loadmark;

// Refuses the file being loaded: the slot must be read again before use and
// the hunk goes back to where the load began.
void Mod_BadFile(const char* func, const char* fmt, ...)
{
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    loadmodel->loadstate = MS_UNLOADED;
    Hunk_FreeToLowMark(mod_loadmark);
    Host_Error("%s: %s: %s", func, loadmodel->name, msg);
}

void* Mod_Alloc(int64_t size, const char* name)
{
    if (size < 0 || size > 0x7FFFFFF0)
        Mod_BadFile("Mod_Alloc", "%lld bytes for %s", static_cast<long long>(size), name);
    return Hunk_AllocName(int(size), name);
}

// ---- registry ----------------------------------------------------------------

void Mod_Init()
{
    Cmd_AddCommand("mcache", Mod_Print);
    std::memset(mod_novis, 0xFF, sizeof(mod_novis));
}

void Mod_ClearAll()
{
    for (int i = 0; i < mod_numknown; i++)
        mod_known[i].loadstate = MS_UNREFERENCED;
}

model_t* Mod_FindName(const char* name)
{
    if (!name[0])
        Sys_Error("%s: NULL name", "Mod_FindName");

    model_t* candidate = nullptr;
    int i;
    model_t* mod = mod_known;
    for (i = 0; i < mod_numknown; i++, mod++) {
        if (!std::strcmp(mod->name, name))
            return mod;
        if (mod->loadstate == MS_UNREFERENCED && (!candidate || mod->type != mod_alias))
            candidate = mod;
    }

    if (mod_numknown < MAX_MOD_KNOWN) {
        mod = &mod_known[mod_numknown++];
    } else {
        if (!candidate)
            Sys_Error("mod_numknown == MAX_MOD_KNOWN");
        mod = candidate;
        if (mod->type == mod_alias) {
            if (Cache_Check(&mod->cache))
                Cache_Free(&mod->cache);
        } else if (mod->type == mod_sprite) {
            mod->cache.data = nullptr;
        }
    }
    x_strlcpy(mod->name, name, sizeof(mod->name));
    mod->loadstate = MS_UNLOADED;
    return mod;
}

void Mod_TouchModel(const char* name)
{
    model_t* mod = Mod_FindName(name);
    if (mod->loadstate == MS_LOADED && mod->type == mod_alias)
        Cache_Check(&mod->cache);
}

model_t* Mod_ForName(const char* name, int crash)
{
    return Mod_LoadModel(Mod_FindName(name), crash);
}

void* Mod_Extradata(model_t* mod)
{
    void* r = Cache_Check(&mod->cache);
    if (r)
        return r;
    Mod_LoadModel(mod, 1);
    r = Cache_Check(&mod->cache);
    if (!r)
        Sys_Error("%s: caching failed", "Mod_Extradata");
    return r;
}

model_t* Mod_LoadModel(model_t* mod, int crash)
{
    if (mod->type == mod_alias) {
        if (Cache_Check(&mod->cache)) {
            mod->loadstate = MS_LOADED;
            return mod;
        }
    } else if (mod->loadstate == MS_LOADED) {
        return mod;
    }

    byte stackbuf[1024];
    byte* buf = FS_LoadStackFile(mod->name, stackbuf, sizeof(stackbuf));
    if (!buf) {
        if (crash)
            Sys_Error("%s: %s not found", "Mod_LoadModel", mod->name);
        return nullptr;
    }
    mod_filesize = fs_filesize;
    mod_loadmark = Hunk_LowMark();

    COM_FileBase(mod->name, loadname);
    loadmodel = mod;
    mod->loadstate = MS_LOADED;
    if (mod->type == mod_sprite)
        mod->cache.data = nullptr;  // it pointed into the hunk of an earlier level

    if (mod_filesize >= 4 && !std::memcmp(buf, "MXPO", 4))
        Mod_LoadAliasModel(mod, buf, false);
    else if (mod_filesize >= 4 && !std::memcmp(buf, "MXSP", 4))
        Mod_LoadSpriteModel(mod, buf);
    else if (mod_filesize >= 4 && !std::memcmp(buf, "BKPO", 4))
        Mod_LoadAliasModel(mod, buf, true);
    else
        Mod_LoadBrushModel(mod, buf);
    return mod;
}


// ---- "mcache" --------------------------------------------------------------------

void Mod_Print()
{
    FILE* f = nullptr;
    for (int i = 1; i < Cmd_Argc(); i++)
        if (!strcasecmp(Cmd_Argv(i), "save")) {
            f = std::fopen(va("%s/mcache.txt", fs_userdir), "w");
            break;
        }

    auto out = [f](const char* text) {
        if (f)
            std::fputs(text, f);
        else
            CON_Printf(CON_NORMAL, "%s", text);
    };
    out("Cached models:\n");
    for (int i = 0; i < mod_numknown; i++) {
        const model_t* mod = &mod_known[i];
        char line[128];
        x_snprintf(line, sizeof(line), "%4i (%8p): %s%s%s\n", i, mod->cache.data, mod->name,
                   (mod->loadstate & 2) ? " (!R)" : "", (mod->loadstate & 1) ? " (!P)" : "");
        out(line);
    }
    if (f) {
        std::fclose(f);
        CON_Printf(CON_NORMAL, "Wrote to mcache.txt\n");
    }
}
