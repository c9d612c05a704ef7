/*
 * Loads a compiled game program, checks it and keeps its entities. PR_LoadProgs reads the file
 * into the hunk, and only after every check passes does it point the shared pr_ tables into that
 * same memory, so the program runs in place. ED_ReserveEdicts then needs the slot size computed
 * there to lay out the edict area. Entity values inside the program are byte offsets into that
 * area, while save text and listings use slot numbers. ED_LoadFromFile builds a level's entities
 * from text and runs their spawn functions; the writers and parsers for save blocks share the same
 * value conversion rules.
 */
#include "progs/pr_edict.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/crc.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/strlcpy.h"
#include "core/sys.h"
#include "core/zone.h"
#include "models/model.h"
#include "platform/vid_sdl.h"
#include "progs/pr_cmds.h"
#include "progs/pr_exec.h"
#include "progs/pr_strng.h"
#include "server/server.h"
#include "server/world.h"
#include "ui/screen.h"

// ===========================================================================
// Program loading
// ===========================================================================

progs_t* progs;
// These tables point into the loaded file image and own no memory. PR_ClearProgs sets them to
// null, and PR_LoadProgs sets them again only once the new file has passed its checks.
function_t* pr_functions;
char* pr_strings;
// Size in bytes of the string area; indices from 0 up to one below it are strings of the file,
// negative ones belong to the known strings table.
int pr_stringssize;
def_t* pr_globaldefs;
def_t* pr_fielddefs;
statement_t* pr_statements;
eval_t* pr_globals;
// Tells which global layout the program has: 1 for the 1.11 style, 0 for the 1.12 style. Once a
// program is loaded exactly one of the two struct pointers below is set, and both overlay
// pr_globals.
int old_progdefs;
global_struct_t* pr_global_struct;
global_struct_v111_t* pr_global_struct_v111;
// Distance in bytes between two edicts. It depends on the program's field count, so edicts can't
// be indexed as a plain edict_t array; ED_At does the arithmetic.
int pr_edict_size;
// Checksum over the whole program file, not the crc number stored in its header.
unsigned short pr_crc;
int ignore_precache;

// Read by ED_ReserveEdicts, which clamps it; a change therefore takes effect only when the edict
// area is next reserved.
cvar_t max_temp_edicts = {"max_temp_edicts", const_cast<char*>("30"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t nomonsters = {"nomonsters", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t gamecfg = {"gamecfg", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t savedgamecfg = {"savedgamecfg", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t scratch1 = {"scratch1", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch2 = {"scratch2", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch3 = {"scratch3", const_cast<char*>("0"), 0, 0, 0, nullptr};
cvar_t scratch4 = {"scratch4", const_cast<char*>("0"), 0, 0, 0, nullptr};
// The saved variables carry the archive flag, which the scratch variables above lack.
cvar_t saved1 = {"saved1", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved2 = {"saved2", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved3 = {"saved3", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};
cvar_t saved4 = {"saved4", const_cast<char*>("0"), CVAR_ARCHIVE, 0, 0, nullptr};

// Size of a cached name with its NUL. Names of 64 characters or more are looked up each time and
// not cached.
constexpr int MAX_FIELD_LEN = 64;

// One remembered answer of GetEdictFieldValue. A null pcache beside a name is an answer too: the
// program has no such field.
struct gefv_cache_t {
    def_t* pcache;
    char field[MAX_FIELD_LEN];
};

// Holds the last two names that missed the cache. The entries point into pr_fielddefs, so they
// must not outlive the program they came from.
static gefv_cache_t gefvCache[2];
// The entry to overwrite next; it flips between 0 and 1, so the older of the two names goes first.
static int gefvCacheCursor;

// Installs the builtin table and registers the console commands and variables. It needs no loaded
// program, and the commands registered here check for one where they touch edicts.
void PR_Init()
{
    pr_builtins = pr_builtin;
    pr_numbuiltins = PR_MAX_BUILTINS;
    Cmd_AddCommand("edict", ED_PrintEdict_f);
    Cmd_AddCommand("edicts", ED_PrintEdicts);
    Cmd_AddCommand("edictcount", ED_Count);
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

// Drops all references to the current program without freeing anything. With progs null, the
// lookups by name and by offset return null instead of reading stale tables.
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
    // The cached definitions point into the old field table, and another program may place the
    // same field at another offset.
    gefvCache[0] = {};
    gefvCache[1] = {};
    PR_ClearStringTable();
    PR_ResetExecution();
    // The text tables and the edict area live on the same level hunk.
    PR_ClearTextTables();
    // Later code can tell from the null pointer that no area is reserved until ED_ReserveEdicts
    // runs again.
    pr_edict_area = nullptr;
    pr_edict_area_slots = 0;
}

// Reads "maplist.txt" for the program file of the given map; keeps the default
// when there is no list or no line for the map.
static void PR_ProgramForMap(const char* mapname, char* progname, size_t size)
{
    // The first line of the list holds the number of entries, and each further line a map name,
    // blanks and a file name. With "3" on the first line at most three lines are read, even when
    // more follow; a first line without a number reads none.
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
        // Line ends, tabs and trailing blanks are normalised first, so that the first blank found
        // below really separates two words. A line holding only "e1m1  " ends up without a blank
        // and is skipped.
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
        // Skips the run of blanks between the columns; the rest of the line, inner blanks
        // included, is the file name.
        const char* file = blank + 1;
        while (*file == ' ')
            file++;
        char map[64];
        x_strlcpy(map, line, sizeof(map));
        // Map names compare without regard to case, and the first matching line wins.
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
    // The 64-bit arithmetic matters: the header's 32-bit counts times a record size could overflow
    // an int and slip past the test. Offset 100 with 10 records of 8 bytes needs a file of at
    // least 180 bytes.
    return offset >= 0 && count >= 0 && offset + count * recsize <= filesize;
}

// The order of the checks counts. Table ranges and alignment come first, because the later checks
// read records through those offsets. The caller must already know that the file holds a whole
// header. The message may lie in a static buffer, which the next call overwrites.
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
        // The tables are read in place through struct and word pointers, so each has to start on a
        // 4-byte boundary.
        if (t.offset % 4) {
            std::snprintf(why, sizeof(why), "%s are not aligned", t.name);
            return why;
        }
    }
    // The program runs in place: a table laid over the header or another
    // table would let stores to globals rewrite what was checked here.
    for (const table_t& t : tables) {
        // An empty table covers no bytes, so its offset can't collide with anything.
        if (t.count == 0)
            continue;
        const int64_t start = t.offset, end = start + t.count * t.recsize;
        if (start < static_cast<int64_t>(sizeof(progs_t))) {
            std::snprintf(why, sizeof(why), "%s overlap the header", t.name);
            return why;
        }
        // Comparing with the earlier tables only is enough to meet each pair once.
        for (const table_t* up = tables; up != &t; up++) {
            const table_t& u = *up;
            if (u.count == 0)
                continue;
            const int64_t ustart = u.offset, uend = ustart + u.count * u.recsize;
            // The ranges are half open, so tables may touch: 100 to 200 and 200 to 300 pass, 100
            // to 201 and 200 to 300 do not.
            if (start < uend && ustart < end) {
                std::snprintf(why, sizeof(why), "%s overlap the %s", t.name, u.name);
                return why;
            }
        }
    }

    const int64_t nglobals = h->globals_count;
    // A global struct will be laid over the start of the globals, so there must be at least as
    // many words as the layout named by the header crc has.
    const int needed = h->crc == PROGHEADER_CRC_V111 ? PR_GLOBALS_V111 : PR_GLOBALS_V112;
    if (nglobals < needed) {
        std::snprintf(why, sizeof(why), "%d global words, the layout needs %d", h->globals_count, needed);
        return why;
    }
    // The field count sets the edict size and bounds each field definition, so it is settled
    // before either is used.
    if (h->entity_fields < PR_MIN_ENTITY_FIELDS || h->entity_fields > PR_MAX_ENTITY_FIELDS) {
        std::snprintf(why, sizeof(why), "%d entity fields, %d to %d needed", h->entity_fields,
                      PR_MIN_ENTITY_FIELDS, PR_MAX_ENTITY_FIELDS);
        return why;
    }
    const char* strings = reinterpret_cast<const char*>(data + h->strings_offset);
    // With a NUL as the last byte, any index inside the area starts a terminated string. Checking
    // the index alone is then enough for every name below.
    if (h->strings_size < 1 || strings[h->strings_size - 1] != 0)
        return "the string area does not end in a NUL";
    auto bad_string = [&](int32_t s) { return s < 0 || s >= h->strings_size; };

    // Statements: operands by kind, branch targets inside the table, and no
    // way to run past the last statement.
    const statement_t* st = reinterpret_cast<const statement_t*>(data + h->statements_offset);
    const int64_t nst = h->statements_count;
    for (int64_t i = 0; i < nst; i++) {
        // Unknown opcodes have no entry to look up in pr_opinfo. PR_LoadProgs notes their presence
        // in pr_unknown_opcodes.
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
            // A vector takes three words in a row. With 1000 globals the highest valid start is
            // 997, which covers 997 to 999.
            case OPK_VECTOR: ok = ops[k] + 2 < nglobals; break;
            case OPK_BRANCH: {
                // The operand is a signed distance from the branch itself. At statement 10 the
                // word 65534 means -2 and leads to statement 8.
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
        // The bound is kept in the word before the array, and global 0 has no word before it.
        if (st[i].op >= OP_FETCH_GBL_F && st[i].op <= OP_FETCH_GBL_FNC && st[i].a == 0) {
            std::snprintf(why, sizeof(why), "statement %d (%s): array without a bound word",
                          static_cast<int>(i), info.name);
            return why;
        }
    }
    if (nst > 0) {
        // Any other last opcode would let execution fall through into whatever follows the table.
        // An unknown opcode in last place is refused here too.
        uint16_t last = st[nst - 1].op;
        if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO)
            return "the last statement can run past the end";
    }

    const def_t* defs[2] = {reinterpret_cast<const def_t*>(data + h->globaldefs_offset),
                            reinterpret_cast<const def_t*>(data + h->fielddefs_offset)};
    const int32_t ndefs[2] = {h->globaldefs_count, h->fielddefs_count};
    // Global definitions are measured against the global words and field definitions against the
    // fields of one entity.
    const int64_t limit[2] = {nglobals, h->entity_fields};
    const char* what[2] = {"global definition", "field definition"};
    for (int t = 0; t < 2; t++)
        for (int32_t i = 0; i < ndefs[t]; i++) {
            const def_t& d = defs[t][i];
            int type = d.type & ~DEF_SAVE;
            // The size table covers the types 0 to 7; a type beyond it is counted as one word, as
            // ED_TypeWords does later.
            int size = type < 8 ? type_size[type] : 1;
            if (d.offset + size > limit[t] || bad_string(d.name)) {
                std::snprintf(why, sizeof(why), "%s %d out of range", what[t], i);
                return why;
            }
        }

    const function_t* fn = reinterpret_cast<const function_t*>(data + h->functions_offset);
    for (int32_t i = 0; i < h->functions_count; i++) {
        const function_t& f = fn[i];
        // A negative first_statement passes down to -65535, as such a function does not start in
        // the statement table. The locals and, further below, the parameters must each fit in the
        // globals from parm_start on.
        bool ok = f.first_statement < nst && f.first_statement > -65536 && f.parm_start >= 0 &&
                  f.local_count >= 0 && int64_t(f.parm_start) + f.local_count <= nglobals &&
                  f.parm_count >= 0 && f.parm_count <= MAX_PARMS && !bad_string(f.name) &&
                  !bad_string(f.file);
        int64_t parmwords = 0;
        // Testing ok in the loop condition keeps a bad parm_count from running past the end of
        // parm_size.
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

// Loads the program for a map, or the default when mapname is null or not listed. Failures do not
// return. The pointers are set only after PR_CheckProgs accepts the file, so after a refused file
// the lookups find no program rather than half of one.
void PR_LoadProgs(const char* mapname)
{
    // The old pointers must go first, since an error further down leaves this function without
    // setting new ones.
    PR_ClearProgs();
    gefvCacheCursor = 0;

    CRC_Init(&pr_crc);

    char progname[256] = "progs.dat";
    PR_ProgramForMap(mapname ? mapname : "", progname, sizeof(progname));

    uint8_t* data = FS_LoadHunkFile(progname);
    if (!data)
        Sys_Error("%s: couldn't load %s", "PR_LoadProgs", progname);
    // Copied at once, because fs_filesize is a shared variable that describes the file just
    // loaded.
    const int64_t filesize = fs_filesize;
    CON_Printf(CON_DEVELOPER, "Programs occupy %luK.\n", static_cast<unsigned long>(filesize / 1024));

    // The checksum has to be taken before the program runs, since running it changes the globals
    // inside this same memory.
    for (int64_t i = 0; i < filesize; i++)
        CRC_ProcessByte(&pr_crc, data[i]);

    // Only after this test may the header fields be read at all.
    if (filesize < static_cast<int64_t>(sizeof(progs_t)))
        Host_Error("%s: %s is too short for a program header\n", "PR_LoadProgs", progname);
    progs_t* h = reinterpret_cast<progs_t*>(data);
    if (h->version != PROG_VERSION)
        Sys_Error("%s has wrong version number %d (should be %d)", progname, h->version, PROG_VERSION);
    if (h->crc != PROGHEADER_CRC_V111 && h->crc != PROGHEADER_CRC)
        Sys_Error("Unexpected crc ( %d ) for %s", h->crc, progname);
    // Stricter than the range check in PR_CheckProgs: at least one byte must follow the strings.
    // In a file of 1000 bytes, strings at 600 may be 399 bytes long but not 400.
    if (int64_t(h->strings_offset) + h->strings_size >= filesize)
        Host_Error("%s: strings go past end of file\n", progname);
    if (const char* why = PR_CheckProgs(data, filesize))
        Host_Error("%s: %s is no valid program: %s\n", "PR_LoadProgs", progname, why);

    progs = h;
    // The check lets unknown opcodes through, so the flag is worked out again for each program.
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
    // The header crc picks the struct that describes the globals. The other pointer is set to
    // null, so code must test old_progdefs or the pointer before using either.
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
    // In units of 8 bytes, a raw size of 1004 rounds up to 126, which is even and becomes 127,
    // giving 1016 bytes. A raw size of 1000 is 125 units, already odd, and stays 1000.
    int raw = PR_EDICT_HEADER + 4 * h->entity_fields;
    pr_edict_size = (raw + PR_EDICT_ALIGN - 1) / PR_EDICT_ALIGN;
    pr_edict_size = (pr_edict_size | 1) * PR_EDICT_ALIGN;

    // Set straight in the global block, so the program sees the class before any of its functions
    // run.
    if (!old_progdefs)
        pr_global_struct->game_playerclass = Cvar_VariableValue("_cl_playerclass");
}

// ---------------------------------------------------------------------------
// Definition lookups

def_t* PR_GlobalAtOffset(int offset)
{
    // Several definitions can share an offset, such as a vector and its x component; the first one
    // in file order is returned. Without a program the loop does not start.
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
    // A linear scan with an exact comparison. The result points into the program's table and is
    // good only until the next load.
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

// Like PR_FunctionByName but without regard to case; when names differ only in case, the first in
// file order wins.
function_t* ED_FindFunctioni(const char* name)
{
    for (int i = 0; progs && i < progs->functions_count; i++)
        if (!strcasecmp(PR_GetString(pr_functions[i].name), name))
            return &pr_functions[i];
    return nullptr;
}

// Returns the address of a named field inside an entity, or null when the program has no such
// field. Names are resolved through the two-entry cache, which keeps failed lookups as well, so
// asking again for an absent field costs no scan.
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
        // A longer name would be stored cut off, and the cut copy could then answer for a
        // different, shorter name.
        if (std::strlen(field) < MAX_FIELD_LEN) {
            gefvCache[gefvCacheCursor].pcache = def;
            x_strlcpy(gefvCache[gefvCacheCursor].field, field, MAX_FIELD_LEN);
            gefvCacheCursor ^= 1;
        }
    }
    if (!def)
        return nullptr;
    // Definition offsets count 4-byte words from the start of the fields: offset 10 lies 40 bytes
    // into ed->v.
    return reinterpret_cast<eval_t*>(reinterpret_cast<uint8_t*>(&ed->v) + 4 * def->offset);
}

// ---------------------------------------------------------------------------
// Listing texts of global words (statement trace and run-time errors)

// The slot of an entity value by NUM_FOR_EDICT's rules (entity store below).
static int ED_SlotOfOffset(intptr_t offset);

// Formats a value for people to read. The text sits in one static buffer that the next call
// overwrites, so a caller that needs two values must copy the first, as PR_GlobalString does.
const char* PR_ValueToText(int type, const eval_t* val)
{
    static char line[256];
    type &= ~DEF_SAVE;
    switch (type) {
    case TYPE_STRING: {
        // Listings also serve error reports: a bad index is shown, not raised.
        const int n = val->i;
        // Negative indices count down through the known strings: -1 is entry 0 and -3 is entry 2.
        // A null entry is shown as bad.
        const bool ok = (n >= 0 && n < pr_stringssize) ||
                        (n < 0 && n >= -pr_numknownstrings && pr_knownstrings[-1 - n]);
        if (ok)
            std::snprintf(line, sizeof(line), "%s", PR_GetString(n));
        else
            std::snprintf(line, sizeof(line), "bad string %d", n);
        break;
    }
    case TYPE_ENTITY:
        // The value is a byte offset and is turned into a slot number; a value outside the slots
        // in use shows as entity 0.
        std::snprintf(line, sizeof(line), "entity %i", ED_SlotOfOffset(val->i));
        break;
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
    // The bounds keep room for the extra blank and the NUL. A text already longer than 20
    // characters gets just the one blank, so columns stay separated.
    size_t len = std::strlen(line);
    while (len < 20 && len + 2 < size)
        line[len++] = ' ';
    if (len + 1 < size)
        line[len++] = ' ';
    line[len] = 0;
    return line;
}

// Names a global and shows its value. An offset without a definition or outside the globals gives
// "12(?)" for offset 12, and no global is read. The result is static and lasts until the next
// call.
const char* PR_GlobalString(int ofs)
{
    static char line[160];
    def_t* def = PR_GlobalAtOffset(ofs);
    if (!def || ofs < 0 || !progs || ofs >= progs->globals_count) {
        std::snprintf(line, sizeof(line), "%i(?)", ofs);
    } else {
        int type = def->type & ~DEF_SAVE;
        // A vector would read two words more than are left here, so only the first is shown.
        if (type == TYPE_VECTOR && ofs + 2 >= progs->globals_count)
            type = TYPE_FLOAT;
        char value[128];
        x_strlcpy(value, PR_ValueToText(type, &pr_globals[ofs]), sizeof(value));
        std::snprintf(line, sizeof(line), "%i(%s)%s", ofs, PR_GetString(def->name), value);
    }
    return PR_PadListing(line, sizeof(line));
}

// Reads no global word, only the definition, so unlike PR_GlobalString it needs no check against
// the number of globals.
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
// Number of slots behind pr_edict_area. ED_ReserveEdicts sets both together and PR_ClearProgs
// clears both together.
int pr_edict_area_slots;

// ===========================================================================
// Entity store
// ===========================================================================

int RemoveBadReferences;
// The class and field being written. They hold text only while ED_Write runs; the end of its
// BadReferenceScope empties them again.
char class_name[256];
char field_name[256];

static constexpr double ED_REUSE_DELAY = 0.5;

// A freed slot waits half a second before reuse, so clients can no longer
// refer to it; slots freed in the first second of a level are free at once.
static bool ED_Reusable(const edict_t* e)
{
    // A slot freed at 10.0 can be taken once sv.time is past 10.5; one freed at 1.9 can be taken
    // at once. The initial freetime of -999 also falls under the first case.
    return e->freetime < 2.0 || sv.time - static_cast<double>(e->freetime) > ED_REUSE_DELAY;
}

// Steps by pr_edict_size bytes, since the slots are larger or smaller than sizeof(edict_t) as the
// program demands. It checks nothing; callers must have a valid slot number and a reserved area.
static edict_t* ED_At(int n)
{
    return reinterpret_cast<edict_t*>(reinterpret_cast<uint8_t*>(sv.edicts) +
                                      static_cast<ptrdiff_t>(n) * pr_edict_size);
}

// Lays out the slots in a fixed order: the world at 0, then one per client, then the temporary
// ones, then the ordinary ones. With 1 client and 30 temporary slots these are 1, 2 to 31, and 32
// upward, so num_edicts starts at 32. It must run after PR_LoadProgs, which sets the slot size.
void ED_ReserveEdicts()
{
    if (pr_edict_size <= 0)
        Sys_Error("%s: no program loaded", "ED_ReserveEdicts");
    sv.edicts = static_cast<edict_t*>(Hunk_AllocName(pr_edict_size * MAX_EDICTS, "edicts"));
    pr_edict_area = reinterpret_cast<uint8_t*>(sv.edicts);
    pr_edict_area_slots = MAX_EDICTS;

    // At least one ordinary slot stays above the players and the temporary
    // slots, whatever the archived variable says.
    int temp = max_temp_edicts.integer;
    // With 600 slots and 1 client at most 597 can be temporary. They end at slot 598, which leaves
    // slot 599 for an ordinary entity.
    const int most = MAX_EDICTS - 2 - svs.maxclients;
    if (temp > most)
        temp = most;
    if (temp < 0)
        temp = 0;
    sv.num_temp_edicts = temp;
    sv.num_edicts = svs.maxclients + temp + 1;
    for (int i = svs.maxclients + 1; i <= svs.maxclients + temp; i++) {
        edict_t* e = ED_At(i);
        // Clearing marks the slot as in use, so the free flag must be set after it.
        ED_ClearEdict(e);
        e->freetime = -999;
        e->free = 1;
    }
}

// Accepts any slot of the area, also those at or above num_edicts, because ED_Alloc uses it to
// reach the next new slot. A number outside the area is fatal, so numbers typed by a user need a
// check before the call.
edict_t* EDICT_NUM(int n)
{
    // The unsigned comparison catches negative numbers as well.
    if (static_cast<unsigned>(n) >= static_cast<unsigned>(MAX_EDICTS))
        Sys_Error("%s: bad number %i", "EDICT_NUM", n);
    if (!sv.edicts)
        Sys_Error("%s: no edict area", "EDICT_NUM");
    return ED_At(n);
}

// The slot holding byte offset `offset` of the area, by NUM_FOR_EDICT's rules.
static int ED_SlotOfOffset(intptr_t offset)
{
    // The division accepts an offset anywhere inside a slot: with slots of 1000 bytes, 2500 gives
    // slot 2.
    intptr_t b = pr_edict_size > 0 ? offset / pr_edict_size : -1;
    if (!sv.edicts || b < 0 || b >= sv.num_edicts) {
        if (!RemoveBadReferences)
            CON_Printf(CON_DEVELOPER, "%s: bad pointer, Class: %s Field: %s, Index %d, Total %d\n",
                       "NUM_FOR_EDICT", class_name, field_name, static_cast<int>(b), sv.num_edicts);
        return 0;
    }
    // While a save is written, a reference to a freed slot becomes 0, the world, so the reader
    // won't restore a link to a dead entity.
    if (RemoveBadReferences && ED_At(static_cast<int>(b))->free)
        return 0;
    return static_cast<int>(b);
}

int NUM_FOR_EDICT(const edict_t* e)
{
    // Integer arithmetic: e may lie anywhere.
    return ED_SlotOfOffset(reinterpret_cast<intptr_t>(e) - reinterpret_cast<intptr_t>(sv.edicts));
}

// Stricter than ED_SlotOfOffset: the value must be the exact start of a slot. The value comes from
// the running program, so a bad one raises a program error instead of being mapped to slot 0.
edict_t* PROG_TO_EDICT(int32_t value)
{
    if (!sv.edicts || pr_edict_size <= 0 || value < 0 || value % pr_edict_size ||
        value / pr_edict_size >= MAX_EDICTS)
        PR_RunError("bad entity %d", value);
    return ED_At(value / pr_edict_size);
}

// The inverse of PROG_TO_EDICT. It does no check, so the pointer must be a slot of the current
// area.
int32_t EDICT_TO_PROG(const edict_t* e)
{
    return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(e) - reinterpret_cast<const uint8_t*>(sv.edicts));
}

// Clears only the program's fields and the baseline and marks the slot as in use. freetime and
// alloc_time keep their old values, and a linked entity must be unlinked beforehand, which ED_Free
// does.
void ED_ClearEdict(edict_t* e)
{
    std::memset(&e->v, 0, 4 * static_cast<size_t>(progs->entity_fields));
    std::memset(&e->baseline, 0, sizeof(e->baseline));
    e->free = 0;
}

// Hands out a cleared ordinary slot, never a player or temporary one. The lowest reusable slot is
// preferred, and num_edicts grows only when there is none. A full table is fatal, after the
// entities have been passed to SV_Edicts.
edict_t* ED_Alloc()
{
    for (int i = svs.maxclients + sv.num_temp_edicts + 1; i < sv.num_edicts; i++) {
        edict_t* e = EDICT_NUM(i);
        if (e->free && ED_Reusable(e)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    if (sv.num_edicts >= MAX_EDICTS) {
        SV_Edicts("edicts.txt");
        Sys_Error("%s: no free edicts", "ED_Alloc");
    }
    edict_t* e = EDICT_NUM(sv.num_edicts);
    sv.num_edicts++;
    ED_ClearEdict(e);
    return e;
}

// Always yields a slot: when no temporary one is reusable, the one with the smallest alloc_time is
// taken, even if it is still in use. Callers must therefore not count on a temporary entity
// lasting.
edict_t* ED_Alloc_Temp()
{
    // Without temporary slots an ordinary one serves.
    if (sv.num_temp_edicts < 1)
        return ED_Alloc();
    edict_t* oldest = nullptr;
    for (int i = svs.maxclients + 1; i <= svs.maxclients + sv.num_temp_edicts; i++) {
        edict_t* e = EDICT_NUM(i);
        if (e->free && ED_Reusable(e)) {
            ED_ClearEdict(e);
            e->alloc_time = static_cast<float>(sv.time);
            return e;
        }
        // ED_Free sets alloc_time to -1, so a slot freed too recently to be reusable is still
        // picked ahead of any live one.
        if (!oldest || e->alloc_time < oldest->alloc_time)
            oldest = e;
    }
    // Freeing first unlinks the old entity from the world before its fields are wiped.
    ED_Free(oldest);
    ED_ClearEdict(oldest);
    oldest->alloc_time = static_cast<float>(sv.time);
    return oldest;
}

// Takes the entity out of the world and marks its slot free. Only the fields reset here change;
// the rest keep their values until ED_ClearEdict runs at the next allocation. freetime starts the
// reuse delay.
void ED_Free(edict_t* ed)
{
    // Unlinking comes first, while the entity's own fields are still as they were when it was
    // linked.
    SV_UnlinkEdict(ed);
    ed->free = 1;
    ed->v.model = 0;
    ed->v.take_damage = 0;
    ed->v.modelindex = 0;
    ed->v.colormap = 0;
    ed->v.skin = 0;
    ed->v.frame = 0;
    for (int i = 0; i < 3; i++) {
        ed->v.origin[i] = 0;
        ed->v.angles[i] = 0;
    }
    // Together with the cleared model and solid values, this leaves nothing in a free slot that
    // asks to be run.
    ed->v.next_think = -1;
    ed->v.solid = 0;
    ed->freetime = static_cast<float>(sv.time);
    ed->alloc_time = -1;
}

// Counts slots in use, and among them those with a model, a solid type or step movement. Without a
// level or a program it prints zero for these counts.
void ED_Count()
{
    int active = 0, models = 0, solid = 0, step = 0;
    for (int i = 0; sv.edicts && progs && i < sv.num_edicts; i++) {
        const edict_t* e = EDICT_NUM(i);
        if (e->free)
            continue;
        active++;
        if (e->v.model)
            models++;
        if (e->v.solid != 0)
            solid++;
        if (e->v.movetype == static_cast<float>(MOVETYPE_STEP))
            step++;
    }
    CON_Printf(CON_NORMAL, "num_edicts:%3i\n", sv.num_edicts);
    CON_Printf(CON_NORMAL, "active    :%3i\n", active);
    CON_Printf(CON_NORMAL, "view      :%3i\n", models);
    CON_Printf(CON_NORMAL, "touch     :%3i\n", solid);
    CON_Printf(CON_NORMAL, "step      :%3i\n", step);
}

// ===========================================================================
// Entity text
// ===========================================================================

// Longest token COM_Parse keeps.
static constexpr size_t ED_TOKEN_MAX = sizeof(com_token) - 1;

// String values in save blocks. The save reader ends a block at the first
// '}' and COM_Parse ends a quoted token at the next '"', so neither byte may
// appear inside a written value: they are written as \c and \q, and a
// backslash as \\ (which readers already take as one backslash). Text without
// these bytes is written unchanged; a raw newline survives as it is. The
// escaped text is cut to what one token holds, never inside an escape.
static void ED_EscapeSaveText(const char* s, char* out, size_t size)
{
    const size_t limit = std::min(size - 1, ED_TOKEN_MAX);
    size_t n = 0;
    for (; *s; s++) {
        // For example, the three characters a"b are written as the four characters a\qb, which
        // ED_CopyString turns back.
        const char* esc = *s == '\\' ? "\\\\" : *s == '"' ? "\\q" : *s == '}' ? "\\c" : nullptr;
        const size_t len = esc ? 2 : 1;
        if (n + len > limit)
            break;
        if (esc) {
            out[n++] = esc[0];
            out[n++] = esc[1];
        } else {
            out[n++] = *s;
        }
    }
    out[n] = 0;
}

// Formats a value so that ED_ParseValue can read it back: entities as slot numbers, fields and
// functions by name, since offsets and indices belong to one program. Null means the value names
// no field or function, and ED_Write then leaves the key out. Except for void, the text is in a
// static buffer that the next call reuses.
const char* PR_ValueToSaveText(int type, const eval_t* val)
{
    static char line[ED_TOKEN_MAX + 1];
    type &= ~DEF_SAVE;
    switch (type) {
    case TYPE_VOID:
        return "void";
    case TYPE_STRING:
        ED_EscapeSaveText(PR_GetString(val->i), line, sizeof(line));
        break;
    case TYPE_FLOAT:
        std::snprintf(line, sizeof(line), "%f", val->f);
        break;
    case TYPE_VECTOR:
        std::snprintf(line, sizeof(line), "%f %f %f", val[0].f, val[1].f, val[2].f);
        break;
    case TYPE_ENTITY:
        std::snprintf(line, sizeof(line), "%i", ED_SlotOfOffset(val->i));
        break;
    case TYPE_FIELD: {
        const def_t* def = PR_FieldAtOffset(val->i);
        if (!def)
            return nullptr;
        std::snprintf(line, sizeof(line), "%s", PR_GetString(def->name));
        break;
    }
    case TYPE_FUNCTION:
        if (!progs || val->i < 0 || val->i >= progs->functions_count)
            return nullptr;
        std::snprintf(line, sizeof(line), "%s", PR_GetString(pr_functions[val->i].name));
        break;
    default:
        std::snprintf(line, sizeof(line), "bad type %i", type);
        break;
    }
    return line;
}

// Stores a copy of the text as a program string and returns its index, undoing the escapes on the
// way. Each escape shrinks from two characters to one, so length plus one always suffices. A
// backslash before any character but n, q or c gives one backslash for the pair; a single one at
// the very end is copied as it is.
int ED_CopyString(const char* text)
{
    const size_t len = std::strlen(text);
    char* buf = nullptr;
    const int index = PR_AllocString(static_cast<int>(len + 1), &buf);
    char* out = buf;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\\' && i + 1 < len) {
            i++;
            switch (text[i]) {
            case 'n': *out++ = '\n'; break;
            case 'q': *out++ = '"'; break;
            case 'c': *out++ = '}'; break;
            default: *out++ = '\\'; break;
            }
        } else {
            *out++ = text[i];
        }
    }
    *out = 0;
    return index;
}

static int ED_ReadInt(const char* s)
{
    // Text without a number gives 0, and values outside the int range are clamped rather than
    // wrapped.
    long v = std::strtol(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Words of a value of the type; a type above 7 has no count and is taken as
// one word.
static int ED_TypeWords(int type)
{
    type &= ~DEF_SAVE;
    // Must agree with the sizes that PR_CheckProgs tested, or a value could be read past the end
    // of the fields.
    return type >= 0 && type < static_cast<int>(type_size.size()) ? type_size[type] : 1;
}

// Stores the value text s under def into base (an entity's fields or the
// global block); false when the text names no field or function.
static bool ED_ParseValue(eval_t* base, const def_t* def, const char* s)
{
    // The base is counted in words, so the same code serves an entity's fields and the global
    // block.
    eval_t* d = base + def->offset;
    switch (def->type & ~DEF_SAVE) {
    case TYPE_STRING:
        d->i = ED_CopyString(s);
        break;
    case TYPE_FLOAT:
        d->f = static_cast<float>(std::strtod(s, nullptr));
        break;
    case TYPE_VECTOR: {
        // Each number ends at one blank or at the end of the text.
        const char* p = s;
        // Missing numbers become 0, so "5" gives 5 0 0. Two blanks in a row enclose an empty
        // number: "1  2" gives 1 0 2.
        for (int i = 0; i < 3; i++) {
            const char* w = p;
            while (*p && *p != ' ')
                p++;
            char number[ED_TOKEN_MAX + 1];
            size_t n = std::min(static_cast<size_t>(p - w), ED_TOKEN_MAX);
            std::memcpy(number, w, n);
            number[n] = 0;
            d[i].f = static_cast<float>(std::strtod(number, nullptr));
            if (*p == ' ')
                p++;
        }
        break;
    }
    case TYPE_ENTITY: {
        int n = ED_ReadInt(s);
        EDICT_NUM(n);  // 600 and above are fatal
        // Slot numbers turn back into byte offsets here: slot 3 with slots of 1000 bytes is stored
        // as 3000. EDICT_NUM above is called only for its range check.
        d->i = n * pr_edict_size;
        break;
    }
    case TYPE_FIELD: {
        const def_t* f = PR_FieldByName(s);
        if (!f) {
            CON_Printf(CON_NORMAL, "Can't find field %s\n", s);
            return false;
        }
        d->i = f->offset;
        break;
    }
    case TYPE_FUNCTION: {
        const function_t* f = PR_FunctionByName(s);
        if (!f) {
            CON_Printf(CON_NORMAL, "Can't find function %s\n", s);
            return false;
        }
        // The program refers to a function by its index in pr_functions, not by address.
        d->i = static_cast<int32_t>(f - pr_functions);
        break;
    }
    // Types that have no text form, such as void and pointer, store nothing and still count as
    // success.
    default:
        break;
    }
    return true;
}

// A vector's component definitions ("origin_x"): the vector covers them.
static bool ED_IsVectorComponent(const char* name)
{
    // Only the ending is looked at: "origin_y" matches, "origin" does not.
    size_t len = std::strlen(name);
    return len >= 2 && name[len - 2] == '_' && (name[len - 1] == 'x' || name[len - 1] == 'y' || name[len - 1] == 'z');
}

static bool ED_AllZero(const eval_t* v, int words)
{
    // Compares bits, not numbers, so a float of -0.0 counts as set and is written.
    for (int i = 0; i < words; i++)
        if (v[i].i)
            return false;
    return true;
}

static eval_t* ED_Fields(edict_t* ed) { return reinterpret_cast<eval_t*>(&ed->v); }

// Keeps the bad-reference state of the writer only while it runs, also when
// an error leaves it early.
struct BadReferenceScope {
    // From here on, references to freed slots are turned into 0. The object must not outlive the
    // write of its one entity.
    explicit BadReferenceScope(const edict_t* ed)
    {
        x_strlcpy(class_name, ed->v.classname ? PR_GetString(ed->v.classname) : "", sizeof(class_name));
        RemoveBadReferences = 1;
    }
    ~BadReferenceScope()
    {
        field_name[0] = 0;
        class_name[0] = 0;
        RemoveBadReferences = 0;
    }
    // A copy would reset the shared state when it is destroyed, while the first object is still in
    // use.
    BadReferenceScope(const BadReferenceScope&) = delete;
    BadReferenceScope& operator=(const BadReferenceScope&) = delete;
};

// Writes an entity as one block of quoted pairs. A free slot becomes an empty block, which
// ED_ParseEdict reads as a free slot again, so slot numbers stay in step with the order of the
// blocks.
void ED_Write(FILE* f, edict_t* ed)
{
    std::fprintf(f, "{\n");
    if (ed->free) {
        std::fprintf(f, "}\n");
        return;
    }
    {
        BadReferenceScope scope(ed);
        for (int i = 1; i < progs->fielddefs_count; i++) {
            const def_t* d = &pr_fielddefs[i];
            const char* name = PR_GetString(d->name);
            if (ED_IsVectorComponent(name))
                continue;
            const eval_t* v = ED_Fields(ed) + d->offset;
            // Zero values can be left out because ED_ParseEdict clears the fields of every entity
            // but the world before reading.
            if (ED_AllZero(v, ED_TypeWords(d->type)))
                continue;
            x_strlcpy(field_name, name, sizeof(field_name));
            // The text is made before the key is printed, so a value that can't be written leaves
            // no key without a partner.
            const char* text = PR_ValueToSaveText(d->type, v);
            if (!text)
                continue;
            std::fprintf(f, "\"%s\" ", name);
            std::fprintf(f, "\"%s\"\n", text);
        }
    }
    std::fprintf(f, "}\n");
}

// Writes the globals flagged for saving, limited to strings, floats and entities. For these three
// types PR_ValueToSaveText never returns null. Zeros are written too, since ED_ParseGlobals
// changes only the globals it finds named and would otherwise leave an old value standing.
void ED_WriteGlobals(FILE* f)
{
    std::fprintf(f, "{\n");
    for (int i = 0; i < progs->globaldefs_count; i++) {
        const def_t* d = &pr_globaldefs[i];
        if (!(d->type & DEF_SAVE))
            continue;
        const int type = d->type & ~DEF_SAVE;
        if (type != TYPE_STRING && type != TYPE_FLOAT && type != TYPE_ENTITY)
            continue;
        const char* text = PR_ValueToSaveText(type, &pr_globals[d->offset]);
        std::fprintf(f, "\"%s\" ", PR_GetString(d->name));
        std::fprintf(f, "\"%s\"\n", text);
    }
    std::fprintf(f, "}\n");
}

// Reads the next token of a block; the end of the text is fatal.
static const char* ED_BlockToken(const char* data, const char* function)
{
    // The token itself arrives in the shared com_token, so it must be used or copied before the
    // next call.
    data = COM_Parse(data);
    if (!data)
        Sys_Error("%s: EOF without closing brace", function);
    return data;
}

// Reads pairs up to the closing brace into ent and returns the position behind it. The opening
// brace must already have been consumed. Unknown keys are reported and skipped, while a field or
// function name that can't be resolved ends the load.
const char* ED_ParseEdict(const char* data, edict_t* ent)
{
    // The world keeps the field values it already has; only the keys in the text change them.
    const bool world = ent == sv.edicts;
    if (!world)
        std::memset(&ent->v, 0, 4 * static_cast<size_t>(progs->entity_fields));

    bool init = false;
    for (;;) {
        data = ED_BlockToken(data, "ED_ParseEdict");
        if (!std::strcmp(com_token, "}"))
            break;

        bool anglehack = false;
        char keyname[256];
        // A single "angle" is the turn about the vertical axis: "angle" "90" becomes "angles" with
        // the value "0 90 0" below.
        if (!std::strcmp(com_token, "angle")) {
            x_strlcpy(keyname, "angles", sizeof(keyname));
            anglehack = true;
        } else if (!std::strcmp(com_token, "light")) {
            x_strlcpy(keyname, "light_lev", sizeof(keyname));
        } else {
            x_strlcpy(keyname, com_token, sizeof(keyname));
        }
        for (size_t n = std::strlen(keyname); n > 0 && keyname[n - 1] == ' '; n--)
            keyname[n - 1] = 0;

        data = ED_BlockToken(data, "ED_ParseEdict");
        // Only the token's text is compared, so a value of just "}" would end up here as well.
        // That is one reason why saved strings write the brace as \c.
        if (!std::strcmp(com_token, "}"))
            Sys_Error("%s: closing brace without data", "ED_ParseEdict");
        // Set before any key is skipped, so a block holding only ignored keys does not count as
        // empty.
        init = true;

        // Keys with a leading underscore are dropped without a message. Their value has been
        // consumed by now, so the reader stays in step.
        if (keyname[0] == '_')
            continue;
        // Music settings belong to the level, not to an entity field, so they go to sv from
        // whichever block names them.
        if (!strcasecmp(keyname, "MIDI")) {
            x_strlcpy(sv.midi_name, com_token, sizeof(sv.midi_name));
            continue;
        }
        if (!strcasecmp(keyname, "CD")) {
            sv.cd_track = static_cast<uint8_t>(ED_ReadInt(com_token));
            continue;
        }
        const def_t* key = PR_FieldByName(keyname);
        if (!key) {
            CON_Printf(CON_NORMAL, "'%s' is not a field\n", keyname);
            continue;
        }
        // The extra room holds the "0 " and " 0" put around an angle, so a token of full length
        // still fits.
        char value[ED_TOKEN_MAX + 8];
        if (anglehack)
            std::snprintf(value, sizeof(value), "0 %s 0", com_token);
        else
            x_strlcpy(value, com_token, sizeof(value));
        if (!ED_ParseValue(ED_Fields(ent), key, value))
            Host_Error("%s: parse error", "ED_ParseEdict");
    }
    // An empty block marks the slot free; the world stays in use.
    if (!init && !world)
        ent->free = 1;
    return data;
}

// Sets the named globals and leaves all others alone. The program must be loaded already, since
// the names are looked up in its definitions.
const char* ED_ParseGlobals(const char* data)
{
    for (;;) {
        data = ED_BlockToken(data, "ED_ParseGlobals");
        if (!std::strcmp(com_token, "}"))
            break;
        char keyname[64];
        // Copied because reading the value overwrites com_token.
        x_strlcpy(keyname, com_token, sizeof(keyname));

        data = ED_BlockToken(data, "ED_ParseGlobals");
        if (!std::strcmp(com_token, "}"))
            Sys_Error("%s: closing brace without data", "ED_ParseGlobals");

        const def_t* key = PR_GlobalByName(keyname);
        // The value was read before this test, so skipping leaves the parser at the next key.
        if (!key) {
            CON_Printf(CON_NORMAL, "'%s' is not a global\n", keyname);
            continue;
        }
        char value[ED_TOKEN_MAX + 1];
        x_strlcpy(value, com_token, sizeof(value));
        if (!ED_ParseValue(pr_globals, key, value))
            Host_Error("%s: parse error", "ED_ParseGlobals");
    }
    return data;
}

// The spawn filter bits that keep an entity out of the running game.
static int ED_InhibitBits()
{
    // An entity is kept out when any one of these bits is in its spawnflags. A coop game at skill
    // 1 gives the coop bit and the skill 1 bit. Deathmatch wins when both modes are set, and the
    // player class counts only in single player.
    int bits = 0;
    if (deathmatch.value != 0) {
        bits |= SPAWN_NOT_DEATHMATCH;
    } else if (coop.value != 0) {
        bits |= SPAWN_NOT_COOP;
    } else {
        bits |= SPAWN_NOT_SINGLE;
        switch (COM_FloatToInt(Cvar_VariableValue("_cl_playerclass"))) {
        case 1: bits |= SPAWN_NOT_CLASS1; break;
        case 2: bits |= SPAWN_NOT_CLASS2; break;
        case 3: bits |= SPAWN_NOT_CLASS3; break;
        case 4: bits |= SPAWN_NOT_CLASS4; break;
        // Class 5 has no bit of its own here and follows the placement of class 3.
        case 5: bits |= SPAWN_NOT_CLASS3; break;
        default: break;
        }
    }
    // Skills of 2 and higher share one bit; a negative skill adds none.
    if (current_skill == 0)
        bits |= SPAWN_NOT_SKILL0;
    else if (current_skill == 1)
        bits |= SPAWN_NOT_SKILL1;
    else if (current_skill >= 2)
        bits |= SPAWN_NOT_SKILL2;
    return bits;
}

// Frees an entity that is not to be spawned; the world always stays.
static void ED_Refuse(edict_t* ent)
{
    if (ent != sv.edicts)
        ED_Free(ent);
}

// Spawns a level from its entity text. The first block fills the world in slot 0, each later one a
// fresh slot. An entity that passes the spawn filter and has a classname is handed to the program
// function of that name. The program must be loaded and the edicts reserved before this.
void ED_LoadFromFile(const char* data)
{
    // Spawn functions run during this load and may read the time, so the program's copy is set
    // first.
    PR_GlobalFloat(GlobalVar::time) = static_cast<float>(sv.time);
    const int start_size = current_loading_size;
    const char* const text = data;
    int inhibit = 0;
    edict_t* ent = nullptr;

    for (;;) {
        data = COM_Parse(data);
        if (!data)
            break;
        if (entity_file_size) {
            // Loading the entities accounts for 80 units of progress: 25000 bytes into a text of
            // 50000 adds 40. The product is formed in 64 bits so that a long text can't overflow
            // it.
            current_loading_size =
                start_size + static_cast<int>(static_cast<int64_t>(data - text) * 80 / entity_file_size);
            D_ShowLoadingSize();
        }
        if (com_token[0] != '{')
            Sys_Error("%s: found %s when expecting {", "ED_LoadFromFile", com_token);

        // After the first block ent only serves to show that the world has been read. It stays set
        // even when the entity was freed again.
        ent = ent ? ED_Alloc() : EDICT_NUM(0);
        data = ED_ParseEdict(data, ent);

        // The world is spawned in every mode.
        if (ent != sv.edicts && (COM_FloatToInt(ent->v.spawnflags) & ED_InhibitBits())) {
            // Freed only after parsing, since the spawnflags are known only once the whole block
            // has been read.
            ED_Free(ent);
            inhibit++;
            continue;
        }
        if (!ent->v.classname) {
            CON_Printf(CON_NORMAL, "No classname for:\n");
            ED_Print(ent);
            ED_Refuse(ent);
            continue;
        }
        // The classname itself is the name of the spawn function, matched exactly.
        const function_t* func = PR_FunctionByName(PR_GetString(ent->v.classname));
        if (!func) {
            CON_Printf(CON_NORMAL, "No spawn function for:\n");
            ED_Print(ent);
            ED_Refuse(ent);
            continue;
        }
        // The spawn function takes the entity it works on from this global, so it must be set
        // before the call.
        PR_GlobalInt(GlobalVar::this_ent) = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(static_cast<int>(func - pr_functions));
    }
    CON_Printf(CON_DEVELOPER, "%i entities inhibited\n", inhibit);
}

// Prints the fields that are not zero, with the same selection as ED_Write but in the readable
// form of PR_ValueToText.
void ED_Print(edict_t* ed)
{
    if (ed->free) {
        CON_Printf(CON_NORMAL, "FREE\n");
        return;
    }
    CON_Printf(CON_NORMAL, "\nEDICT %i:\n", NUM_FOR_EDICT(ed));
    for (int i = 1; i < progs->fielddefs_count; i++) {
        const def_t* d = &pr_fielddefs[i];
        const char* name = PR_GetString(d->name);
        if (ED_IsVectorComponent(name))
            continue;
        const eval_t* v = ED_Fields(ed) + d->offset;
        if (ED_AllZero(v, ED_TypeWords(d->type)))
            continue;
        CON_Printf(CON_NORMAL, "%s", name);
        for (size_t l = std::strlen(name); l < 15; l++)
            CON_Printf(CON_NORMAL, " ");
        CON_Printf(CON_NORMAL, "%s\n", PR_ValueToText(d->type, v));
    }
}

// Expects a valid slot number, since EDICT_NUM treats a bad one as fatal.
void ED_PrintNum(int n) { ED_Print(EDICT_NUM(n)); }

void ED_PrintEdicts()
{
    // Without a level or a program the count is 0, so the loop never reaches EDICT_NUM.
    const int count = sv.edicts && progs ? sv.num_edicts : 0;
    CON_Printf(CON_NORMAL, "%i entities\n", count);
    for (int i = 0; i < count; i++)
        ED_PrintNum(i);
}

void ED_PrintEdict_f()
{
    const int n = ED_ReadInt(Cmd_Argv(1));
    // The typed number is checked here against the slots in use, because passing a wrong one on
    // would stop the whole engine instead of printing a message.
    if (!sv.edicts || !progs || n < 0 || n >= sv.num_edicts) {
        CON_Printf(CON_NORMAL, "Bad edict number\n");
        return;
    }
    ED_PrintNum(n);
}
