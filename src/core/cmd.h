// Command buffer, command registry and aliases.
#pragma once

using xcommand_t = void (*)();

enum : int {
    src_client = 0,   // a request from a connected client
    src_command = 1,  // the command buffer, the local console, a script
};

extern int cmd_source;
extern int cmd_wait;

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
void Cmd_TokenizeString(const char* text);
void Cmd_ExecuteString(const char* text, int source);

int ListCommands(const char* prefix, const char** list, int start);
int ListCvars(const char* prefix, const char** list, int start);
int ListAlias(const char* prefix, const char** list, int start);
