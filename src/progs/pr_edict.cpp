#include "progs/pr_edict.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/crc.h"
#include "core/cvar.h"
#include "core/host.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys_unix.h"
#include "core/zone.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"

// ===========================================================================
// Program loading
// ===========================================================================

progs_t* progs;
function_t* pr_functions;
char* pr_strings;
int pr_stringssize;
def_t* pr_globaldefs;
def_t* pr_fielddefs;
statement_t* pr_statements;
eval_t* pr_globals;
int old_progdefs;
global_struct_t* pr_global_struct;
global_struct_v111_t* pr_global_struct_v111;
int pr_edict_size;
unsigned short pr_crc;
int ignore_precache;

cvar_t max_temp_edicts = {"max_temp_edicts", const_cast<char*>("30"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t nomonsters = {"nomonsters", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t gamecfg = {"gamecfg", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t savedgamecfg = {"savedgamecfg", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t scratch1 = {"scratch1", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch2 = {"scratch2", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch3 = {"scratch3", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch4 = {"scratch4", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t saved1 = {"saved1", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved2 = {"saved2", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved3 = {"saved3", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved4 = {"saved4", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};

constexpr int MAX_FIELD_LEN = 64;

struct gefv_cache_t {
    def_t* pcache;
    char field[MAX_FIELD_LEN];
};

static gefv_cache_t gefvCache[2];
static int gefvCacheCursor;

void PR_Init()
{
    Cmd_AddCommand("profile", PR_Profile_f);
    Cvar_RegisterVariable(&max_temp_edicts);
    Cvar_RegisterVariable(&nomonsters);
    Cvar_RegisterVariable(&gamecfg);
    Cvar_RegisterVariable(&savedgamecfg);
    Cvar_RegisterVariable(&scratch1);
    Cvar_RegisterVariable(&scratch2);
    Cvar_RegisterVariable(&scratch3);
    Cvar_RegisterVariable(&scratch4);
    Cvar_RegisterVariable(&saved1);
    Cvar_RegisterVariable(&saved2);
    Cvar_RegisterVariable(&saved3);
    Cvar_RegisterVariable(&saved4);
}

void PR_ClearProgs()
{
    progs = nullptr;
    pr_functions = nullptr;
    pr_strings = nullptr;
    pr_stringssize = 0;
    pr_globaldefs = nullptr;
    pr_fielddefs = nullptr;
    pr_statements = nullptr;
    pr_globals = nullptr;
    pr_global_struct = nullptr;
    pr_global_struct_v111 = nullptr;
    old_progdefs = 0;
    pr_edict_size = 0;
    gefvCache[0] = {};
    gefvCache[1] = {};
    PR_ClearStringTable();
    PR_ResetExecution();
    PR_ClearTextTables();  // they live on the same level hunk
}

// Reads "maplist.txt" for the program file of the given map; keeps the default
// when there is no list or no line for the map.
static void PR_ProgramForMap(const char* mapname, char* progname, size_t size)
{
    fsfile_t f;
    if (FS_OpenFile("maplist.txt", f) < 0)
        return;
    char line[2048];
    if (!f.Gets(line, sizeof(line)))
        return;
    long count = std::strtol(line, nullptr, 10);
    for (long n = 0; n < count; n++) {
        if (!f.Gets(line, sizeof(line)))
            break;
        line[std::strcspn(line, "\r\n")] = 0;
        for (char* p = line; *p; p++)
            if (*p == '\t')
                *p = ' ';
        size_t len = std::strlen(line);
        while (len > 0 && line[len - 1] == ' ')
            line[--len] = 0;
        char* blank = std::strchr(line, ' ');
        if (!blank)
            continue;
        *blank = 0;
        const char* file = blank + 1;
        while (*file == ' ')
            file++;
        char map[64];
        x_strlcpy(map, line, sizeof(map));
        if (!strcasecmp(map, mapname)) {
            x_strlcpy(progname, file, size);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Validation: every table, record and index of the file is checked before any
// of it is used. Returns NULL for a sound file, else what is wrong.

static bool RangeInFile(int64_t offset, int64_t count, int64_t recsize, int64_t filesize)
{
    return offset >= 0 && count >= 0 && offset + count * recsize <= filesize;
}

static const char* PR_CheckProgs(const uint8_t* data, int64_t filesize)
{
    const progs_t* h = reinterpret_cast<const progs_t*>(data);
    static char why[128];

    struct table_t {
        const char* name;
        int32_t offset, count;
        int64_t recsize;
    } tables[] = {
        {"statements", h->statements_offset, h->statements_count, sizeof(statement_t)},
        {"global definitions", h->globaldefs_offset, h->globaldefs_count, sizeof(def_t)},
        {"field definitions", h->fielddefs_offset, h->fielddefs_count, sizeof(def_t)},
        {"functions", h->functions_offset, h->functions_count, sizeof(function_t)},
        {"strings", h->strings_offset, h->strings_size, 1},
        {"globals", h->globals_offset, h->globals_count, 4},
    };
    for (const table_t& t : tables) {
        if (!RangeInFile(t.offset, t.count, t.recsize, filesize)) {
            std::snprintf(why, sizeof(why), "%s lie outside the file", t.name);
            return why;
        }
        if (t.offset % 4) {
            std::snprintf(why, sizeof(why), "%s are not aligned", t.name);
            return why;
        }
    }

    const int64_t nglobals = h->globals_count;
    const int needed = h->crc == PROGHEADER_CRC_V111 ? PR_GLOBALS_V111 : PR_GLOBALS_V112;
    if (nglobals < needed) {
        std::snprintf(why, sizeof(why), "%d global words, the layout needs %d", h->globals_count, needed);
        return why;
    }
    if (h->entity_fields < PR_MIN_ENTITY_FIELDS || h->entity_fields > PR_MAX_ENTITY_FIELDS) {
        std::snprintf(why, sizeof(why), "%d entity fields, %d to %d needed", h->entity_fields,
                      PR_MIN_ENTITY_FIELDS, PR_MAX_ENTITY_FIELDS);
        return why;
    }
    const char* strings = reinterpret_cast<const char*>(data + h->strings_offset);
    if (h->strings_size < 1 || strings[h->strings_size - 1] != 0)
        return "the string area does not end in a NUL";
    auto bad_string = [&](int32_t s) { return s < 0 || s >= h->strings_size; };

    // Statements: operands by kind, branch targets inside the table, and no
    // way to run past the last statement.
    const statement_t* st = reinterpret_cast<const statement_t*>(data + h->statements_offset);
    const int64_t nst = h->statements_count;
    for (int64_t i = 0; i < nst; i++) {
        if (st[i].op >= OP_COUNT)
            continue;  // refused when it runs
        const opcode_info_t& info = pr_opinfo[st[i].op];
        const operand_kind_t kinds[3] = {info.a, info.b, info.c};
        const uint16_t ops[3] = {st[i].a, st[i].b, st[i].c};
        for (int k = 0; k < 3; k++) {
            bool ok = true;
            switch (kinds[k]) {
            case OPK_NONE: break;
            case OPK_WORD: ok = ops[k] < nglobals; break;
            case OPK_VECTOR: ok = ops[k] + 2 < nglobals; break;
            case OPK_BRANCH: {
                int64_t to = i + static_cast<int16_t>(ops[k]);
                ok = to >= 0 && to < nst;
                break;
            }
            }
            if (!ok) {
                std::snprintf(why, sizeof(why), "statement %d (%s): operand %c out of range",
                              static_cast<int>(i), info.name, 'a' + k);
                return why;
            }
        }
        if (st[i].op >= OP_FETCH_GBL_F && st[i].op <= OP_FETCH_GBL_FNC && st[i].a == 0) {
            std::snprintf(why, sizeof(why), "statement %d (%s): array without a bound word",
                          static_cast<int>(i), info.name);
            return why;
        }
    }
    if (nst > 0) {
        uint16_t last = st[nst - 1].op;
        if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO)
            return "the last statement can run past the end";
    }

    const def_t* defs[2] = {reinterpret_cast<const def_t*>(data + h->globaldefs_offset),
                            reinterpret_cast<const def_t*>(data + h->fielddefs_offset)};
    const int32_t ndefs[2] = {h->globaldefs_count, h->fielddefs_count};
    const int64_t limit[2] = {nglobals, h->entity_fields};
    const char* what[2] = {"global definition", "field definition"};
    for (int t = 0; t < 2; t++)
        for (int32_t i = 0; i < ndefs[t]; i++) {
            const def_t& d = defs[t][i];
            int type = d.type & ~DEF_SAVE;
            int size = type < 8 ? type_size[type] : 1;
            if (d.offset + size > limit[t] || bad_string(d.name)) {
                std::snprintf(why, sizeof(why), "%s %d out of range", what[t], i);
                return why;
            }
        }

    const function_t* fn = reinterpret_cast<const function_t*>(data + h->functions_offset);
    for (int32_t i = 0; i < h->functions_count; i++) {
        const function_t& f = fn[i];
        bool ok = f.first_statement < nst && f.first_statement > -65536 && f.parm_start >= 0 &&
                  f.local_count >= 0 && int64_t(f.parm_start) + f.local_count <= nglobals &&
                  f.parm_count >= 0 && f.parm_count <= MAX_PARMS && !bad_string(f.name) &&
                  !bad_string(f.file);
        int64_t parmwords = 0;
        for (int p = 0; ok && p < f.parm_count; p++) {
            ok = f.parm_size[p] <= 3;
            parmwords += f.parm_size[p];
        }
        if (ok)
            ok = int64_t(f.parm_start) + parmwords <= nglobals;
        if (!ok) {
            std::snprintf(why, sizeof(why), "function %d out of range", i);
            return why;
        }
    }
    return nullptr;
}

void PR_LoadProgs(const char* mapname)
{
    PR_ClearProgs();
    gefvCacheCursor = 0;

    CRC_Init(&pr_crc);

    char progname[256] = "progs.dat";
    PR_ProgramForMap(mapname ? mapname : "", progname, sizeof(progname));

    uint8_t* data = FS_LoadHunkFile(progname);
    if (!data)
        Sys_Error("%s: couldn't load %s", "PR_LoadProgs", progname);
    const int64_t filesize = fs_filesize;
    CON_Printf(CON_DEVELOPER, "Programs occupy %luK.\n", static_cast<unsigned long>(filesize / 1024));

    for (int64_t i = 0; i < filesize; i++)
        CRC_ProcessByte(&pr_crc, data[i]);

    if (filesize < static_cast<int64_t>(sizeof(progs_t)))
        Host_Error("%s: %s is too short for a program header\n", "PR_LoadProgs", progname);
    progs_t* h = reinterpret_cast<progs_t*>(data);
    if (h->version != PROG_VERSION)
        Sys_Error("%s has wrong version number %d (should be %d)", progname, h->version, PROG_VERSION);
    if (h->crc != PROGHEADER_CRC_V111 && h->crc != PROGHEADER_CRC)
        Sys_Error("Unexpected crc ( %d ) for %s", h->crc, progname);
    if (int64_t(h->strings_offset) + h->strings_size >= filesize)
        Host_Error("%s: strings go past end of file\n", progname);
    if (const char* why = PR_CheckProgs(data, filesize))
        Host_Error("%s: %s is no valid program: %s\n", "PR_LoadProgs", progname, why);

    progs = h;
    pr_unknown_opcodes = 0;
    for (int i = 0; i < h->statements_count; i++)
        if (reinterpret_cast<const statement_t*>(data + h->statements_offset)[i].op >= OP_COUNT)
            pr_unknown_opcodes = 1;
    pr_functions = reinterpret_cast<function_t*>(data + h->functions_offset);
    pr_strings = reinterpret_cast<char*>(data + h->strings_offset);
    pr_stringssize = h->strings_size;

    PR_InitStringTable();

    pr_globaldefs = reinterpret_cast<def_t*>(data + h->globaldefs_offset);
    pr_fielddefs = reinterpret_cast<def_t*>(data + h->fielddefs_offset);
    pr_statements = reinterpret_cast<statement_t*>(data + h->statements_offset);
    pr_globals = reinterpret_cast<eval_t*>(data + h->globals_offset);

    CON_Printf(CON_NORMAL, "Loaded %s ", progname);
    if (h->crc == PROGHEADER_CRC_V111) {
        CON_Printf(CON_NORMAL, "(%d crc: 1.11 style)\n", PROGHEADER_CRC_V111);
        old_progdefs = 1;
        pr_global_struct_v111 = reinterpret_cast<global_struct_v111_t*>(pr_globals);
        pr_global_struct = nullptr;
    } else {
        CON_Printf(CON_NORMAL, "(%d crc: 1.12 style)\n", PROGHEADER_CRC);
        old_progdefs = 0;
        pr_global_struct = reinterpret_cast<global_struct_t*>(pr_globals);
        pr_global_struct_v111 = nullptr;
    }

    // Rounded up to an odd multiple of 8: every edict's engine part stays
    // aligned, and the interpreter checks entity values without a division.
    static_assert(alignof(edict_t) <= PR_EDICT_ALIGN);
    int raw = PR_EDICT_HEADER + 4 * h->entity_fields;
    pr_edict_size = (raw + PR_EDICT_ALIGN - 1) / PR_EDICT_ALIGN;
    pr_edict_size = (pr_edict_size | 1) * PR_EDICT_ALIGN;

    if (!old_progdefs)
        pr_global_struct->game_playerclass = Cvar_VariableValue("_cl_playerclass");
}

// ---------------------------------------------------------------------------
// Definition lookups

def_t* PR_GlobalAtOffset(int offset)
{
    for (int i = 0; progs && i < progs->globaldefs_count; i++)
        if (pr_globaldefs[i].offset == offset)
            return &pr_globaldefs[i];
    return nullptr;
}

def_t* PR_FieldAtOffset(int offset)
{
    for (int i = 0; progs && i < progs->fielddefs_count; i++)
        if (pr_fielddefs[i].offset == offset)
            return &pr_fielddefs[i];
    return nullptr;
}

def_t* PR_GlobalByName(const char* name)
{
    for (int i = 0; progs && i < progs->globaldefs_count; i++)
        if (!std::strcmp(PR_GetString(pr_globaldefs[i].name), name))
            return &pr_globaldefs[i];
    return nullptr;
}

def_t* PR_FieldByName(const char* name)
{
    for (int i = 0; progs && i < progs->fielddefs_count; i++)
        if (!std::strcmp(PR_GetString(pr_fielddefs[i].name), name))
            return &pr_fielddefs[i];
    return nullptr;
}

function_t* PR_FunctionByName(const char* name)
{
    for (int i = 0; progs && i < progs->functions_count; i++)
        if (!std::strcmp(PR_GetString(pr_functions[i].name), name))
            return &pr_functions[i];
    return nullptr;
}

function_t* ED_FindFunctioni(const char* name)
{
    for (int i = 0; progs && i < progs->functions_count; i++)
        if (!strcasecmp(PR_GetString(pr_functions[i].name), name))
            return &pr_functions[i];
    return nullptr;
}

eval_t* GetEdictFieldValue(edict_t* ed, const char* field)
{
    def_t* def = nullptr;
    bool found = false;
    for (gefv_cache_t& c : gefvCache)
        if (!std::strcmp(field, c.field)) {
            def = c.pcache;
            found = true;
            break;
        }
    if (!found) {
        def = PR_FieldByName(field);
        if (std::strlen(field) < MAX_FIELD_LEN) {
            gefvCache[gefvCacheCursor].pcache = def;
            x_strlcpy(gefvCache[gefvCacheCursor].field, field, MAX_FIELD_LEN);
            gefvCacheCursor ^= 1;
        }
    }
    if (!def)
        return nullptr;
    return reinterpret_cast<eval_t*>(reinterpret_cast<uint8_t*>(&ed->v) + 4 * def->offset);
}

// ---------------------------------------------------------------------------
// Listing texts of global words (statement trace and run-time errors)

const char* PR_ValueToText(int type, const eval_t* val)
{
    static char line[256];
    type &= ~DEF_SAVE;
    switch (type) {
    case TYPE_STRING:
        std::snprintf(line, sizeof(line), "%s", PR_GetString(val->i));
        break;
    case TYPE_ENTITY: {
        // The slot number of an entity value; one outside the area shows as 0.
        int slot = 0;
        if (pr_edict_size > 0 && val->i >= 0 && val->i % pr_edict_size == 0 &&
            val->i / pr_edict_size < pr_edict_area_slots)
            slot = val->i / pr_edict_size;
        std::snprintf(line, sizeof(line), "entity %i", slot);
        break;
    }
    case TYPE_FUNCTION:
        if (val->i >= 0 && progs && val->i < progs->functions_count)
            std::snprintf(line, sizeof(line), "%s()", PR_GetString(pr_functions[val->i].name));
        else
            std::snprintf(line, sizeof(line), "bad function %i", val->i);
        break;
    case TYPE_FIELD: {
        def_t* def = PR_FieldAtOffset(val->i);
        std::snprintf(line, sizeof(line), ".%s", def ? PR_GetString(def->name) : "?");
        break;
    }
    case TYPE_VOID:
        std::snprintf(line, sizeof(line), "void");
        break;
    case TYPE_FLOAT:
        std::snprintf(line, sizeof(line), "%5.1f", val->f);
        break;
    case TYPE_VECTOR:
        std::snprintf(line, sizeof(line), "'%5.1f %5.1f %5.1f'", val[0].f, val[1].f, val[2].f);
        break;
    case TYPE_POINTER:
        std::snprintf(line, sizeof(line), "pointer");
        break;
    default:
        std::snprintf(line, sizeof(line), "bad type %i", type);
        break;
    }
    return line;
}

// Pads to 20 characters and adds one blank.
static const char* PR_PadListing(char* line, size_t size)
{
    size_t len = std::strlen(line);
    while (len < 20 && len + 2 < size)
        line[len++] = ' ';
    if (len + 1 < size)
        line[len++] = ' ';
    line[len] = 0;
    return line;
}

const char* PR_GlobalString(int ofs)
{
    static char line[160];
    def_t* def = PR_GlobalAtOffset(ofs);
    if (!def || ofs < 0 || !progs || ofs >= progs->globals_count) {
        std::snprintf(line, sizeof(line), "%i(?)", ofs);
    } else {
        int type = def->type & ~DEF_SAVE;
        if (type == TYPE_VECTOR && ofs + 2 >= progs->globals_count)
            type = TYPE_FLOAT;
        char value[128];
        x_strlcpy(value, PR_ValueToText(type, &pr_globals[ofs]), sizeof(value));
        std::snprintf(line, sizeof(line), "%i(%s)%s", ofs, PR_GetString(def->name), value);
    }
    return PR_PadListing(line, sizeof(line));
}

const char* PR_GlobalStringNoContents(int ofs)
{
    static char line[160];
    def_t* def = PR_GlobalAtOffset(ofs);
    if (def)
        std::snprintf(line, sizeof(line), "%i(%s)", ofs, PR_GetString(def->name));
    else
        std::snprintf(line, sizeof(line), "%i(?)", ofs);
    return PR_PadListing(line, sizeof(line));
}

// ===========================================================================
// Edicts
// ===========================================================================

uint8_t* pr_edict_area;
int pr_edict_area_slots;
int pr_world_protected;
