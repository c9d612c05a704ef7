// The loaded game program (file, definition lookups, the virtual machine's
// commands and variables) and the edict record.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "core/link_ops.h"
#include "progs/progdefs.h"
#include "progs/progs.h"

// ===========================================================================
// Program loading
// ===========================================================================

extern progs_t* progs;  // header and start of the loaded file; NULL without a program
extern function_t* pr_functions;
extern char* pr_strings;
extern int pr_stringssize;
extern def_t* pr_globaldefs;
extern def_t* pr_fielddefs;
extern statement_t* pr_statements;
extern eval_t* pr_globals;
extern int old_progdefs;
extern global_struct_t* pr_global_struct;            // NULL for the 1.11 program
extern global_struct_v111_t* pr_global_struct_v111;  // NULL for the 1.12 program
extern int pr_edict_size;
extern unsigned short pr_crc;
extern int ignore_precache;

extern cvar_t max_temp_edicts;
extern cvar_t nomonsters;
extern cvar_t gamecfg;
extern cvar_t savedgamecfg;
extern cvar_t scratch1, scratch2, scratch3, scratch4;
extern cvar_t saved1, saved2, saved3, saved4;

void PR_Init();
// Loads the program for the named map (the level spawn passes sv.name).
void PR_LoadProgs(const char* mapname);
// Forgets the loaded program: called when the level's hunk memory is released,
// so nothing keeps pointing into it.
void PR_ClearProgs();

def_t* PR_GlobalAtOffset(int offset);
def_t* PR_FieldAtOffset(int offset);
def_t* PR_GlobalByName(const char* name);
def_t* PR_FieldByName(const char* name);
function_t* PR_FunctionByName(const char* name);
function_t* ED_FindFunctioni(const char* name);

// Listing texts of a global word, for the statement trace.
const char* PR_GlobalString(int ofs);
const char* PR_GlobalStringNoContents(int ofs);
const char* PR_ValueToText(int type, const eval_t* val);

// ===========================================================================
// Edicts
// ===========================================================================

constexpr int MAX_EDICTS = 600;
constexpr int MAX_ENT_LEAFS = 16;
constexpr int MAX_CLIENT_SLOTS = 32;

struct edict_baseline_t {
    float origin[3];
    float angles[3];
    int16_t modelindex;
    uint8_t frame;
    uint8_t colormap;
    uint8_t skin;
    uint8_t effects;
    uint8_t scale;
    uint8_t drawflags;
    uint8_t abslight;
    uint8_t clear_counters[MAX_CLIENT_SLOTS];
};

struct edict_t {
    int32_t free;
    link_t area;
    int32_t num_leafs;
    int16_t leafnums[MAX_ENT_LEAFS];
    edict_baseline_t baseline;
    float freetime;
    float alloc_time;
    edict_fields_t v;  // the first words of entity_fields program words
};

// Bytes of the engine part of an edict: where its program fields begin.
constexpr int PR_EDICT_HEADER = static_cast<int>(offsetof(edict_t, v));
// pr_edict_size is an odd multiple of this.
constexpr int PR_EDICT_ALIGN = 8;

// The edict area as the interpreter checks it: its start (the same address as
// sv.edicts) and the number of slots reserved there. The level spawn sets
// both when it reserves the area; 0 slots means there is none.
extern uint8_t* pr_edict_area;
extern int pr_edict_area_slots;

// Address of the named program field of an edict, or NULL when the program has
// no field of that name (served through a two-entry name cache).
eval_t* GetEdictFieldValue(edict_t* ed, const char* field);

// ===========================================================================
// Entity store
// ===========================================================================

#include <cstdio>

// Set while ED_Write runs: entity values naming a free slot or one outside
// the slots in use are then written as 0, silently. class_name and
// field_name name what is being written, for NUM_FOR_EDICT's message.
extern int RemoveBadReferences;
extern char class_name[256];
extern char field_name[256];

// Reserves the level's edict area on the hunk (pr_edict_size x 600 bytes),
// fixes the temporary range from max_temp_edicts (kept within the slots),
// sets sv.num_edicts and prepares every temporary slot as free. Called by the
// level spawn once the program is loaded and svs.maxclients is known.
void ED_ReserveEdicts();

// Slot n (fatal from 600 on, negative numbers too).
edict_t* EDICT_NUM(int n);
// The slot of an edict; 0 for one outside the slots in use (and for a free
// one while bad references are removed).
int NUM_FOR_EDICT(const edict_t* e);
// A program entity value (byte offset from sv.edicts) and back. A value that
// names no slot of the area is the run error "bad entity %d".
edict_t* PROG_TO_EDICT(int32_t value);
int32_t EDICT_TO_PROG(const edict_t* e);

void ED_ClearEdict(edict_t* e);
edict_t* ED_Alloc();
edict_t* ED_Alloc_Temp();
void ED_Free(edict_t* ed);
void ED_Count();

// ===========================================================================
// Entity text
// ===========================================================================

// Save form of a value as the writers put it in files, or NULL when the value
// has none (a field or function that does not exist): such a pair is left
// out, so the file always reads back. String values are escaped (see
// pr_edict.cpp) so that no value can end its token or its block.
const char* PR_ValueToSaveText(int type, const eval_t* val);
// A new engine string holding text with its escapes undone.
int ED_CopyString(const char* text);

void ED_Write(FILE* f, edict_t* ed);
void ED_WriteGlobals(FILE* f);
// Both start after the block's "{"; ED_ParseEdict returns the position after
// its "}" (ED_ParseGlobals the same).
const char* ED_ParseEdict(const char* data, edict_t* ent);
const char* ED_ParseGlobals(const char* data);
// Spawns the level's entities from the map's entity text.
void ED_LoadFromFile(const char* data);

void ED_Print(edict_t* ed);
void ED_PrintNum(int n);
void ED_PrintEdicts();
void ED_PrintEdict_f();
