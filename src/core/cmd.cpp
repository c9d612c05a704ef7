/*
 * Queues console text, cuts it into single commands and runs each as a registered command, an
 * alias or a variable. Text joins cmd_text at the back through Cbuf_AddText or at the front
 * through Cbuf_InsertText. Cbuf_Execute takes one command at a time off the front, and
 * Cmd_ExecuteString splits it into the shared argument list that handlers read back. An alias or a
 * script is not run in place: its text goes to the front of the buffer, ahead of what was waiting.
 * Argument strings and aliases are zone blocks freed here, while command nodes come from the hunk
 * and stay linked.
 */
#include "core/cmd.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/sys.h"
#include "core/zone.h"

sizebuf_t cmd_text;
int cmd_source = src_command;
int cmd_wait;
cmd_function_t* cmd_functions;
cmdalias_t* cmd_alias;
// Stands in for a missing argument, so callers of Cmd_Argv and Cmd_Args can read the result
// without a null check. It is shared, so nobody may write to it.
char cmd_null_string[] = "";

static int cmd_argc;
static char* cmd_argv[MAX_ARGS];
// Points into the text given to Cmd_TokenizeString, not at a copy, so it is good only as long as
// that text is.
static const char* cmd_args;

// The copy includes the terminator and belongs to the caller, who releases it with Z_Free.
static char* zone_strdup(const char* s)
{
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(Z_Malloc(static_cast<int>(n), 1));
    std::memcpy(p, s, n);
    return p;
}

// ---------------------------------------------------------------------------
// Command buffer

// Aliases and scripts may queue themselves; past this many expansions in one
// Cbuf_Execute call the text is taken to loop and what waits is dropped.
constexpr int CBUF_MAX_EXPANSIONS = 4096;
// Shared by aliases and exec, and reset only at the start of Cbuf_Execute.
static int cbuf_expansions;

// On false the buffer has already been emptied, and the caller must queue nothing. With "alias x
// x", running x puts x back each time; expansion 4097 is refused, the buffer is empty and the loop
// in Cbuf_Execute ends.
static bool Cbuf_MayExpand()
{
    if (++cbuf_expansions <= CBUF_MAX_EXPANSIONS)
        return true;
    CON_Printf(0, "%s: more than %d aliases and scripts in one go, the waiting commands are dropped\n",
               "Cbuf_Execute", CBUF_MAX_EXPANSIONS);
    SZ_Clear(&cmd_text);
    return false;
}

void Cbuf_Init()
{
    SZ_Init(&cmd_text, nullptr, CMD_TEXT_SIZE);
}

void Cbuf_AddText(const char* text)
{
    size_t l = std::strlen(text);
    // Text is taken whole or not at all. The >= keeps at least one byte free, which is the room
    // Cbuf_InsertText needs for its newline after adding to an empty buffer.
    if (static_cast<size_t>(cmd_text.cursize) + l >= static_cast<size_t>(cmd_text.maxsize)) {
        CON_Printf(0, "%s: overflow\n", "Cbuf_AddText");
        return;
    }
    SZ_Write(&cmd_text, text, static_cast<int>(l));
}

void Cbuf_InsertText(const char* text)
{
    int saved = cmd_text.cursize;
    if (saved == 0) {
        Cbuf_AddText(text);
        SZ_Write(&cmd_text, "\n", 1);
        return;
    }
    // The waiting text goes back behind the new text. When both do not fit,
    // both go: the waiting text may rely on what the new text does, and text
    // that queues itself would otherwise keep the buffer full for ever.
    size_t l = std::strlen(text);
    if (l + 1 + static_cast<size_t>(saved) > static_cast<size_t>(cmd_text.maxsize)) {
        CON_Printf(0, "%s: overflow, the waiting commands are dropped too\n", "Cbuf_InsertText");
        SZ_Clear(&cmd_text);
        return;
    }
    // The waiting bytes need a copy of their own because the new text is written over the place
    // where they lie.
    char* temp = static_cast<char*>(Z_Malloc(saved, 1));
    std::memcpy(temp, cmd_text.data, static_cast<size_t>(saved));
    SZ_Clear(&cmd_text);
    SZ_Write(&cmd_text, text, static_cast<int>(l));
    // The newline keeps the last command of the new text from running together with the first
    // waiting one.
    SZ_Write(&cmd_text, "\n", 1);
    SZ_Write(&cmd_text, temp, saved);
    Z_Free(temp);
}

void Cbuf_Execute()
{
    char line[CMD_LINE_SIZE];
    cbuf_expansions = 0;
    while (cmd_text.cursize) {
        const char* text = reinterpret_cast<const char*>(cmd_text.data);
        // An odd count means the scan is inside quotes, where a semicolon is plain text: alias go
        // "echo a; echo b" stays one command. A newline ends the command even inside quotes, so an
        // unclosed quote cannot swallow the following lines.
        int quotes = 0;
        int i;
        for (i = 0; i < cmd_text.cursize; i++) {
            if (text[i] == '"')
                quotes++;
            if (!(quotes & 1) && text[i] == ';')
                break;
            if (text[i] == '\n')
                break;
        }

        // A command longer than the line is refused whole: a cut one could
        // run something other than what was written.
        bool too_long = i >= CMD_LINE_SIZE;
        if (!too_long) {
            std::memcpy(line, text, static_cast<size_t>(i));
            line[i] = 0;
        }

        // Drop the command and the character that ended it.
        int rest = i < cmd_text.cursize ? cmd_text.cursize - i - 1 : 0;
        if (rest > 0)
            std::memmove(cmd_text.data, cmd_text.data + i + 1, static_cast<size_t>(rest));
        // The command has to be gone from the buffer before it runs, since an alias or exec
        // inserts its text at the front. That is also why text and the size are read afresh on
        // each pass.
        cmd_text.cursize = rest;

        if (too_long)
            CON_Printf(0, "%s: command longer than %d characters ignored\n", "Cbuf_Execute", CMD_LINE_SIZE - 1);
        else
            Cmd_ExecuteString(line, src_command);

        // What is left stays queued for the next Cbuf_Execute call.
        if (cmd_wait) {
            cmd_wait = 0;
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Tokenizing and execution

void Cmd_TokenizeString(const char* text)
{
    // Frees the previous arguments, so a pointer obtained from Cmd_Argv does not survive the next
    // tokenizing. A handler that executes another command must copy what it still needs first.
    for (int i = 0; i < cmd_argc; i++)
        Z_Free(cmd_argv[i]);
    cmd_argc = 0;
    cmd_args = nullptr;

    while (true) {
        // The cast keeps characters above 127 from counting as blanks where char is signed.
        while (*text && static_cast<unsigned char>(*text) <= ' ' && *text != '\n')
            text++;
        if (*text == '\n' || !*text)
            return;
        // Set once the command name has been read, so Cmd_Args yields the rest as it was written,
        // before any parsing into tokens.
        if (cmd_argc == 1)
            cmd_args = text;
        text = COM_Parse(text);
        if (!text)
            return;
        // Tokens past MAX_ARGS are parsed but not stored; Cmd_Args still includes them.
        if (cmd_argc < MAX_ARGS)
            cmd_argv[cmd_argc++] = zone_strdup(com_token);
    }
}

int Cmd_Argc()
{
    return cmd_argc;
}

char* Cmd_Argv(int i)
{
    if (i < 0 || i >= cmd_argc)
        return cmd_null_string;
    return cmd_argv[i];
}

char* Cmd_Args()
{
    return cmd_args ? const_cast<char*>(cmd_args) : cmd_null_string;
}

void Cmd_ExecuteString(const char* text, int source)
{
    // Set before the handler runs, so that it can tell whose text it is serving.
    cmd_source = source;
    Cmd_TokenizeString(text);
    // Empty lines end here, among them the extra one that arises when an alias value, which ends
    // in a newline, gets another from Cbuf_InsertText.
    if (!cmd_argc)
        return;

    // Names are tried as commands first, then aliases, then variables, so a command hides an alias
    // of the same name. Case is ignored here, unlike in Cmd_Exists and find_alias.
    for (cmd_function_t* cmd = cmd_functions; cmd; cmd = cmd->next) {
        if (!strcasecmp(cmd_argv[0], cmd->name)) {
            cmd->function();
            return;
        }
    }

    // A client's text runs registered commands only: an alias would queue its
    // value to run with the console's rights, and variables are the console's.
    if (source == src_client) {
        CON_Printf(0, "Unknown command \"%s\"\n", cmd_argv[0]);
        return;
    }

    for (cmdalias_t* a = cmd_alias; a; a = a->next) {
        if (!strcasecmp(cmd_argv[0], a->name)) {
            if (Cbuf_MayExpand())
                Cbuf_InsertText(a->value);
            return;
        }
    }

    // Cvar_Command takes no parameters and works from the arguments just tokenized.
    if (!Cvar_Command())
        CON_Printf(0, "Unknown command \"%s\"\n", cmd_argv[0]);
}

// ---------------------------------------------------------------------------
// Registry

void Cmd_AddCommand(const char* name, xcommand_t handler)
{
    // Registration belongs to startup; a later call is fatal.
    if (host_initialized)
        Sys_Error("Cmd_AddCommand after host_initialized");
    if (Cvar_VariableString(name)[0]) {
        CON_Printf(0, "%s: %s already defined as a var\n", "Cmd_AddCommand", name);
        return;
    }
    if (Cmd_Exists(name)) {
        CON_Printf(0, "%s: %s already defined\n", "Cmd_AddCommand", name);
        return;
    }
    cmd_function_t* cmd = static_cast<cmd_function_t*>(Hunk_AllocName(sizeof(cmd_function_t), "commands"));
    // Only the pointer is stored, so the name must outlive the registry, as a string literal does.
    cmd->name = name;
    cmd->function = handler;
    cmd->next = cmd_functions;
    cmd_functions = cmd;
}

int Cmd_Exists(const char* name)
{
    for (cmd_function_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        if (!std::strcmp(name, cmd->name))
            return 1;
    return 0;
}

static cmdalias_t* find_alias(const char* name)
{
    for (cmdalias_t* a = cmd_alias; a; a = a->next)
        if (!std::strcmp(name, a->name))
            return a;
    return nullptr;
}

int Cmd_CheckCommand(const char* name)
{
    if (!name || !*name)
        return 0;
    // True for a name in any of the three registries that Cmd_ExecuteString searches.
    return Cmd_Exists(name) || Cvar_FindVar(name) || find_alias(name);
}

// ---------------------------------------------------------------------------
// Listing and completion

static bool has_prefix(const char* name, const char* prefix)
{
    return !strncasecmp(name, prefix, std::strlen(prefix));
}

// Walks names through next(): the completion rule of the console.
template <typename Node, typename Name, typename Next>
static int list_names(Node* first, Name name, Next next, const char* prefix, const char** list, int start)
{
    // An empty prefix prints every name and returns 0, even when a list was passed, so the list is
    // left untouched.
    if (!prefix || !*prefix) {
        for (Node* n = first; n; n = next(n))
            CON_Printf(0, " %s\n", name(n));
        return 0;
    }
    int count = 0;
    for (Node* n = first; n; n = next(n)) {
        if (!has_prefix(name(n), prefix))
            continue;
        if (list) {
            // Matches are stored from start on, so several registries can share one list: with
            // start 3, two matches fill entries 3 and 4 and the result is 2. The bound applies to
            // the whole list, not to this call's share.
            if (start + count >= MAX_LIST_NAMES)
                break;
            list[start + count++] = name(n);
        } else {
            CON_Printf(0, " %s\n", name(n));
        }
    }
    return list ? count : 0;
}

int ListCommands(const char* prefix, const char** list, int start)
{
    return list_names(cmd_functions, [](cmd_function_t* c) { return c->name; },
                      [](cmd_function_t* c) { return c->next; }, prefix, list, start);
}

int ListCvars(const char* prefix, const char** list, int start)
{
    return list_names(cvar_vars, [](cvar_t* v) { return v->name; }, [](cvar_t* v) { return v->next; }, prefix,
                      list, start);
}

// The stored pointers lead into the alias nodes themselves and go bad once the alias is deleted.
int ListAlias(const char* prefix, const char** list, int start)
{
    return list_names(cmd_alias, [](cmdalias_t* a) { return static_cast<const char*>(a->name); },
                      [](cmdalias_t* a) { return a->next; }, prefix, list, start);
}

// The listing commands: every name, or those beginning with the argument.
template <typename Node, typename Name, typename Next>
static void print_names(Node* first, Name name, Next next)
{
    // An empty prefix has length 0 and matches every name, so no argument lists everything.
    const char* prefix = Cmd_Argc() > 1 ? Cmd_Argv(1) : "";
    for (Node* n = first; n; n = next(n))
        if (has_prefix(name(n), prefix))
            CON_Printf(0, " %s\n", name(n));
}

void Cmd_List_f()
{
    print_names(cmd_functions, [](cmd_function_t* c) { return c->name; }, [](cmd_function_t* c) { return c->next; });
}

void Cmd_ListCvar_f()
{
    print_names(cvar_vars, [](cvar_t* v) { return v->name; }, [](cvar_t* v) { return v->next; });
}

void Cmd_ListAlias_f()
{
    print_names(cmd_alias, [](cmdalias_t* a) { return static_cast<const char*>(a->name); },
                [](cmdalias_t* a) { return a->next; });
}

// ---------------------------------------------------------------------------
// Commands

void Cmd_StuffCmds_f()
{
    int argc = host_parms->argc;
    char** argv = host_parms->argv;
    if (argc <= 1)
        return;

    // Counts one extra byte per argument, for the space that joins it to the next.
    size_t s = 0;
    for (int i = 1; i < argc; i++)
        s += std::strlen(argv[i]) + 1;
    char* text = static_cast<char*>(Z_Malloc(static_cast<int>(s + 1), 1));
    for (int i = 1; i < argc; i++) {
        // Appending from the first pass on relies on Z_Malloc returning zeroed memory.
        std::strcat(text, argv[i]);
        if (i != argc - 1)
            std::strcat(text, " ");
    }

    // Each '+' starts a command that runs to the next '+' or '-' anywhere.
    char* build = static_cast<char*>(Z_Malloc(static_cast<int>(s + 1), 1));
    // "+map e1m1 -game x +exec foo" becomes "map e1m1 \nexec foo\n"; the part from '-' is skipped.
    // Each newline takes the place of its '+', so the result is never longer than text.
    size_t out = 0;
    for (size_t i = 0; text[i]; i++) {
        if (text[i] != '+')
            continue;
        size_t j = i + 1;
        while (text[j] && text[j] != '+' && text[j] != '-')
            j++;
        std::memcpy(build + out, text + i + 1, j - i - 1);
        out += j - i - 1;
        build[out++] = '\n';
        // Steps back one so that the loop's increment lands on the ending character, which may be
        // the next '+'.
        i = j - 1;
    }
    build[out] = 0;

    if (out)
        Cbuf_InsertText(build);
    Z_Free(text);
    Z_Free(build);
}

void Cmd_Exec_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "exec <filename> : execute a script file\n");
        return;
    }
    // Checked before loading, so a script that executes itself is stopped without reading the file
    // again.
    if (!Cbuf_MayExpand())
        return;
    int mark = Hunk_LowMark();
    char* f = reinterpret_cast<char*>(FS_LoadHunkFile(Cmd_Argv(1)));
    if (!f) {
        CON_Printf(0, "couldn't exec %s\n", Cmd_Argv(1));
        return;
    }
    CON_Printf(0, "execing %s\n", Cmd_Argv(1));
    Cbuf_InsertText(f);
    // The buffer holds its own copy by now, so the file's hunk space can be given back at once.
    Hunk_FreeToLowMark(mark);
}

void Cmd_Echo_f()
{
    for (int i = 1; i < Cmd_Argc(); i++)
        CON_Printf(0, "%s ", Cmd_Argv(i));
    CON_Printf(0, "\n");
}

void Cmd_Alias_f()
{
    if (Cmd_Argc() == 1) {
        CON_Printf(0, "Current alias commands:\n");
        for (cmdalias_t* a = cmd_alias; a; a = a->next)
            CON_Printf(0, "%s : %s\n", a->name, a->value);
        return;
    }

    const char* name = Cmd_Argv(1);
    if (Cmd_Argc() == 2) {
        cmdalias_t* a = find_alias(name);
        if (a)
            CON_Printf(0, "%s : %s\n", a->name, a->value);
        else
            CON_Printf(0, "No alias named %s\n", name);
        return;
    }

    if (std::strlen(name) >= MAX_ALIAS_NAME) {
        CON_Printf(0, "Alias name is too long\n");
        return;
    }

    cmdalias_t* a = find_alias(name);
    if (a) {
        // An alias may redefine itself while it runs, because its text was copied into the command
        // buffer before this.
        Z_Free(a->value);
        a->value = nullptr;
    } else {
        a = static_cast<cmdalias_t*>(Z_Malloc(sizeof(cmdalias_t), 1));
        a->next = cmd_alias;
        cmd_alias = a;
        x_strlcpy(a->name, name, sizeof(a->name));
    }

    char cmd[CMD_LINE_SIZE];
    cmd[0] = 0;
    bool fits = true;
    int c = Cmd_Argc();
    for (int i = 2; i < c && fits; i++) {
        // x_strlcat returns the length it would have needed, so a result below the buffer size
        // means nothing was cut.
        fits = x_strlcat(cmd, Cmd_Argv(i), sizeof(cmd)) < sizeof(cmd);
        if (fits && i != c - 1)
            fits = x_strlcat(cmd, " ", sizeof(cmd)) < sizeof(cmd);
    }
    if (fits)
        fits = x_strlcat(cmd, "\n", sizeof(cmd)) < sizeof(cmd);
    if (!fits) {
        CON_Printf(0, "alias value too long!\n");
        // A value that does not fit is replaced by an empty line, never stored cut short. The
        // alias still exists, and its earlier value is gone.
        std::strcpy(cmd, "\n");
    }
    a->value = zone_strdup(cmd);
}

void Cmd_Unalias_f()
{
    if (Cmd_Argc() != 2) {
        CON_Printf(0, "unalias <name> : delete alias\nunaliasall : delete all aliases\n");
        return;
    }
    // Walking the links rather than the nodes lets the first alias be unlinked in the same way as
    // any other.
    for (cmdalias_t** link = &cmd_alias; *link; link = &(*link)->next) {
        cmdalias_t* a = *link;
        if (!std::strcmp(Cmd_Argv(1), a->name)) {
            *link = a->next;
            Z_Free(a->value);
            Z_Free(a);
            return;
        }
    }
    CON_Printf(0, "No alias named %s\n", Cmd_Argv(1));
}

void Cmd_Unaliasall_f()
{
    while (cmd_alias) {
        cmdalias_t* a = cmd_alias;
        // The head moves on before the node is freed, so cmd_alias never points at released
        // memory.
        cmd_alias = a->next;
        Z_Free(a->value);
        Z_Free(a);
    }
}

void Cmd_Wait_f()
{
    cmd_wait = 1;
}

void Cmd_WriteCommands_f()
{
    char path[MAX_OSPATH];
    // The result is the full length wanted, so reaching the buffer size means the path was cut.
    if (x_snprintf(path, sizeof(path), "%s/commands.txt", fs_userdir) >= static_cast<int>(sizeof(path)))
        Sys_Error("%s: %d: string buffer overflow!", __func__, __LINE__);
    FILE* f = std::fopen(path, "w");
    if (!f)
        return;
    std::fprintf(f, "\n\nConsole Commands:\n");
    for (cmd_function_t* cmd = cmd_functions; cmd; cmd = cmd->next)
        std::fprintf(f, "   %s\n", cmd->name);
    std::fprintf(f, "\n\nAlias Commands:\n");
    for (cmdalias_t* a = cmd_alias; a; a = a->next)
        std::fprintf(f, "   %s :\n\t%s\n", a->name, a->value);
    std::fprintf(f, "\n\nConsole Variables:\n");
    for (cvar_t* v = cvar_vars; v; v = v->next)
        std::fprintf(f, "   %s\n", v->name);
    std::fclose(f);
}

// Has to run before host_initialized is set, as Cmd_AddCommand refuses later calls.
void Cmd_Init()
{
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("unalias", Cmd_Unalias_f);
    Cmd_AddCommand("unaliasall", Cmd_Unaliasall_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("commands", Cmd_WriteCommands_f);
    Cmd_AddCommand("cmdlist", Cmd_List_f);
    Cmd_AddCommand("cvarlist", Cmd_ListCvar_f);
    Cmd_AddCommand("aliaslist", Cmd_ListAlias_f);
}
