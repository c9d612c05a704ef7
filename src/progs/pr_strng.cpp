#include "progs/pr_strng.h"

#include <cstdint>

#include "core/console.h"
#include "core/host.h"
#include "core/zone.h"
#include "progs/pr_edict.h"

const char** pr_knownstrings;
int pr_numknownstrings;
int pr_maxknownstrings;

static constexpr int KNOWNSTRINGS_STEP = 256;

const char* PR_GetString(int num)
{
    if (num >= 0 && num < pr_stringssize)
        return pr_strings + num;
    if (num < 0 && num >= -pr_numknownstrings) {
        const char* s = pr_knownstrings[-1 - num];
        if (!s)
            Host_Error("%s: attempt to get a non-existant string %d\n", "PR_GetString", num);
        return s;
    }
    Host_Error("%s: invalid string offset %d\n", "PR_GetString", num);
}

// Index of the next free slot, growing the table when it is full.
static int PR_AllocStringSlot()
{
    if (pr_numknownstrings >= pr_maxknownstrings) {
        pr_maxknownstrings += KNOWNSTRINGS_STEP;
        CON_Printf(CON_TERMLOG | CON_DEVELOPER, "%s: realloc'ing for %d slots\n",
                   "PR_AllocStringSlots", pr_maxknownstrings);
        pr_knownstrings = static_cast<const char**>(
            Z_Realloc(pr_knownstrings, pr_maxknownstrings * static_cast<int>(sizeof(char*)), 1));
    }
    return pr_numknownstrings++;
}

int PR_SetEngineString(const char* s)
{
    if (!s)
        return 0;
    // Compare as integers: the pointer may belong to any object.
    uintptr_t p = reinterpret_cast<uintptr_t>(s);
    uintptr_t lo = reinterpret_cast<uintptr_t>(pr_strings);
    if (pr_strings && p >= lo && p <= lo + static_cast<uintptr_t>(pr_stringssize))
        Host_Error("%s: \"%s\" is in pr_strings area\n", "PR_SetEngineString", s);
    for (int i = 0; i < pr_numknownstrings; i++)
        if (pr_knownstrings[i] == s)
            return -1 - i;
    int slot = PR_AllocStringSlot();
    pr_knownstrings[slot] = s;
    return -1 - slot;
}

int PR_AllocString(int size, char** ptr)
{
    if (!size)
        return 0;
    int slot = PR_AllocStringSlot();
    char* buf = static_cast<char*>(Hunk_AllocName(size, "string"));
    pr_knownstrings[slot] = buf;
    if (ptr)
        *ptr = buf;
    return -1 - slot;
}

void PR_ClearStringTable()
{
    if (pr_knownstrings)
        Z_Free(pr_knownstrings);
    pr_knownstrings = nullptr;
    pr_numknownstrings = 0;
    pr_maxknownstrings = 0;
}

void PR_InitStringTable()
{
    PR_ClearStringTable();
    static const char empty[] = "";
    PR_SetEngineString(empty);
}
