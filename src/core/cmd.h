// Command buffer, command registry and aliases.
#pragma once

#include "core/sizebuf.h"

using xcommand_t = void (*)();

enum : int {
    src_client = 0,   // a request from a connected client
    src_command = 1,  // the command buffer, the local console, a script
};

constexpr int CMD_TEXT_SIZE = 8192;   // the command buffer
constexpr int MAX_ARGS = 80;          // tokens kept per command line
constexpr int CMD_LINE_SIZE = 1024;   // one command, with its NUL
constexpr int MAX_ALIAS_NAME = 32;
constexpr int MAX_LIST_NAMES = 128;   // completion list slots

struct cmd_function_t {
    cmd_function_t* next;
    const char* name;  // the caller's string, not copied
    xcommand_t function;
};

struct cmdalias_t {
    cmdalias_t* next;
    char name[MAX_ALIAS_NAME];
    char* value;  // main-zone string ending in a line end
};

extern sizebuf_t cmd_text;
extern int cmd_source;
extern int cmd_wait;
extern cmd_function_t* cmd_functions;
extern cmdalias_t* cmd_alias;
extern char cmd_null_string[];

void Cbuf_Init();
void Cbuf_AddText(const char* text);
void Cbuf_InsertText(const char* text);
void Cbuf_Execute();

void Cmd_Init();
void Cmd_AddCommand(const char* name, xcommand_t handler);
int Cmd_Exists(const char* name);
int Cmd_CheckCommand(const char* name);
int Cmd_Argc();
char* Cmd_Argv(int i);
char* Cmd_Args();
// Splits one line into the current arguments (main-zone copies, freed by the
// next call; tokenizing "" releases them before a memory block is dropped).
void Cmd_TokenizeString(const char* text);
void Cmd_ExecuteString(const char* text, int source);

int ListCommands(const char* prefix, const char** list, int start);
int ListCvars(const char* prefix, const char** list, int start);
int ListAlias(const char* prefix, const char** list, int start);

void Cmd_StuffCmds_f();
void Cmd_Exec_f();
void Cmd_Echo_f();
void Cmd_Alias_f();
void Cmd_Unalias_f();
void Cmd_Unaliasall_f();
void Cmd_Wait_f();
void Cmd_WriteCommands_f();
void Cmd_List_f();
void Cmd_ListCvar_f();
void Cmd_ListAlias_f();
