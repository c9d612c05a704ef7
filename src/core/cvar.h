// Console variables: the registry, console syntax and the early config reader.
#pragma once

#include <cstdio>

enum : int {
    CVAR_ARCHIVE = 0x1,
    CVAR_NOTIFY = 0x2,
    CVAR_SERVERINFO = 0x4,
    CVAR_ROM = 0x40,
    CVAR_LOCKED = 0x100,
    CVAR_SET = 0x400,
};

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
void Cvar_WriteVariables(FILE* f);

int CFG_OpenConfig(const char* name);
void CFG_ReadCvars(const char** names, int count);
void CFG_CloseConfig();
