// Console variables: the registry and the console syntax.
#pragma once

#include <cstdio>

#include "core/cfgfile.h"

enum : int {
    CVAR_ARCHIVE = 0x1,
    CVAR_NOTIFY = 0x2,
    CVAR_SERVERINFO = 0x4,
    CVAR_ROM = 0x40,
    CVAR_LOCKED = 0x100,
    CVAR_SET = 0x400,
};

constexpr int CVAR_DEFAULT_MAX = 511;   // characters of a default kept at entry
constexpr int CVAR_VALUE_TEXT = 32;     // Cvar_SetValue's text, with its NUL

struct cvar_t {
    const char* name;
    char* string;   // the default before entry, then a main-zone copy owned by the registry
    int flags;
    float value;
    int integer;
    cvar_t* next;
};

extern cvar_t* cvar_vars;
extern char cvar_null_string[];

// What a change of a notify variable needs from the server: whether a local
// server is active, and the print to all of its clients. The server points
// these at its own functions; left NULL, changes are announced to nobody.
struct cvar_hooks_t {
    int (*serveractive)();
    void (*broadcastprintf)(const char* fmt, ...);
};
extern cvar_hooks_t cvar_hooks;

void Cvar_RegisterVariable(cvar_t* var);
cvar_t* Cvar_FindVar(const char* name);
cvar_t* Cvar_FindVarAfter(const char* name, int flags);
float Cvar_VariableValue(const char* name);
char* Cvar_VariableString(const char* name);
void Cvar_Set(const char* name, const char* value);
void Cvar_SetValue(const char* name, float value);
void Cvar_LockVar(const char* name);
void Cvar_UnlockVar(const char* name);
void Cvar_UnlockAll();
int Cvar_Command();
// One line "name \"value\"" per archived variable. Double quotes, CR and LF are
// left out of the value, so reading the file back runs nothing but the set.
void Cvar_WriteVariables(FILE* f);
