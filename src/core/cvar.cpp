/*
 * Keeps the console variables in a linked list, with the text, float and integer forms of each in
 * step. Cvar_SetValue, Cvar_Command and Cvar_RegisterVariable all store through Cvar_Set, so the
 * flag checks, the announcement and the number conversion happen in one place. The list links the
 * caller's own cvar_t, which must stay alive as long as the list is used. A variable has to be
 * registered before it can be set, because Cvar_Set finds it by name.
 */
#include "core/cvar.h"

#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/common.h"
#include "core/print.h"
#include "core/zone.h"

cvar_t* cvar_vars;
char cvar_null_string[] = "";
cvar_hooks_t cvar_hooks;

cvar_t* Cvar_FindVar(const char* name)
{
    for (cvar_t* var = cvar_vars; var; var = var->next)
        if (!std::strcmp(name, var->name))
            return var;
    return nullptr;
}

cvar_t* Cvar_FindVarAfter(const char* name, int flags)
{
    cvar_t* var;
    // An empty name starts at the head of the list. Passing back the name of each result walks the
    // whole list, and flags of 0 accept every variable.
    if (*name) {
        var = Cvar_FindVar(name);
        if (!var)
            return nullptr;
        var = var->next;
    } else {
        var = cvar_vars;
    }
    while (var && flags && !(var->flags & flags))
        var = var->next;
    return var;
}

float Cvar_VariableValue(const char* name)
{
    cvar_t* var = Cvar_FindVar(name);
    if (!var)
        return 0;
    return static_cast<float>(std::strtod(var->string, nullptr));
}

char* Cvar_VariableString(const char* name)
{
    cvar_t* var = Cvar_FindVar(name);
    if (!var)
        return cvar_null_string;
    return var->string;
}

void Cvar_Set(const char* name, const char* value)
{
    cvar_t* var = Cvar_FindVar(name);
    if (!var) {
        CON_Printf(0, "%s: variable %s not found\n", "Cvar_Set", name);
        return;
    }
    if (var->flags & (CVAR_ROM | CVAR_LOCKED))
        return;
    // An unchanged text returns here, so it is not announced again. CVAR_SET is still clear on the
    // first set, which therefore goes through.
    if ((var->flags & CVAR_SET) && var->string && !std::strcmp(var->string, value))
        return;
    var->flags |= CVAR_SET;

    size_t len = std::strlen(value);
    if (!var->string || std::strlen(var->string) != len) {
        // The new copy is made before the old one is freed: value may point into it.
        char* s = static_cast<char*>(Z_Malloc(static_cast<int>(len + 1), 1));
        std::memcpy(s, value, len + 1);
        if (var->string)
            Z_Free(var->string);
        var->string = s;
    } else {
        // Text of equal length reuses the block. memmove is needed because value may be the
        // variable's own string.
        std::memmove(var->string, value, len + 1);
    }
    var->value = static_cast<float>(std::strtod(var->string, nullptr));
    var->integer = COM_FloatToInt(var->value);

    if ((var->flags & CVAR_NOTIFY) && cvar_hooks.serveractive && cvar_hooks.serveractive() &&
        cvar_hooks.broadcastprintf)
        cvar_hooks.broadcastprintf("\"%s\" changed to \"%s\"\n", var->name, var->string);

    // The two modes exclude each other. Setting "coop" to "1" sets "deathmatch" to "0"; that
    // nested call has integer 0 and goes no deeper. "0.5" also cuts to 0 and leaves the other
    // variable alone.
    if (var->integer) {
        if (!std::strcmp(var->name, "deathmatch"))
            Cvar_Set("coop", "0");
        else if (!std::strcmp(var->name, "coop"))
            Cvar_Set("deathmatch", "0");
    }
}

void Cvar_SetValue(const char* name, float value)
{
    char val[CVAR_VALUE_TEXT];
    int i = COM_FloatToInt(value);
    // Whole numbers within the int range are written without a point: 3 gives "3", while 0.5 gives
    // "0.500000", trimmed below to "0.5".
    if (static_cast<double>(value) == static_cast<double>(i)) {
        x_snprintf(val, sizeof(val), "%i", i);
    } else {
        x_snprintf(val, sizeof(val), "%f", static_cast<double>(value));
        // Trailing zeros go; one digit stays after the point.
        char* dot = std::strchr(val, '.');
        // "nan" and "inf" have no point and stay as they are.
        if (dot) {
            char* end = val + std::strlen(val) - 1;
            while (end > dot + 1 && *end == '0')
                *end-- = 0;
        }
    }
    Cvar_Set(name, val);
}

void Cvar_RegisterVariable(cvar_t* var)
{
    if (Cvar_FindVar(var->name)) {
        CON_Printf(0, "Can't register variable %s, already defined\n", var->name);
        return;
    }
    if (Cmd_Exists(var->name)) {
        CON_Printf(0, "%s: %s is a command\n", "Cvar_RegisterVariable", var->name);
        return;
    }

    // Linked in before the Cvar_Set below, which looks the variable up by name.
    var->next = cvar_vars;
    cvar_vars = var;

    char value[CVAR_DEFAULT_MAX + 1];
    x_strlcpy(value, var->string ? var->string : "", sizeof(value));
    // The default is usually a literal, not a zone block. With string NULL, Cvar_Set allocates a
    // copy and does not try to free the default.
    var->string = nullptr;
    // The registry's copy is made even for variables that refuse later sets.
    int keep = var->flags & (CVAR_ROM | CVAR_LOCKED);
    var->flags &= ~keep;
    Cvar_Set(var->name, value);
    var->flags |= keep;
}

void Cvar_LockVar(const char* name)
{
    cvar_t* var = Cvar_FindVar(name);
    if (var)
        var->flags |= CVAR_LOCKED;
}

void Cvar_UnlockVar(const char* name)
{
    cvar_t* var = Cvar_FindVar(name);
    if (var)
        var->flags &= ~CVAR_LOCKED;
}

void Cvar_UnlockAll()
{
    for (cvar_t* var = cvar_vars; var; var = var->next)
        var->flags &= ~CVAR_LOCKED;
}

int Cvar_Command()
{
    // Returns 0 when the first token names no variable, so the caller can tell that the line was
    // not handled. Tokens after the value are ignored.
    cvar_t* v = Cvar_FindVar(Cmd_Argv(0));
    if (!v)
        return 0;
    if (Cmd_Argc() == 1) {
        CON_Printf(0, "\"%s\" is \"%s\"\n", v->name, v->string);
        return 1;
    }
    Cvar_Set(v->name, Cmd_Argv(1));
    return 1;
}

void Cvar_WriteVariables(FILE* f)
{
    for (cvar_t* var = cvar_vars; var; var = var->next) {
        if (!(var->flags & CVAR_ARCHIVE))
            continue;
        std::fprintf(f, "%s \"", var->name);
        for (const char* s = var->string; *s; s++)
            if (*s != '"' && *s != '\r' && *s != '\n')
                std::fputc(*s, f);
        std::fputs("\"\n", f);
    }
}
