/*
 * Maps the integers that stand for strings in the game program to C pointers and back, and cuts
 * text files into NUL-separated strings with tables of offsets. Numbers from zero up are offsets
 * into pr_strings; negative ones select slots of a growing pointer table, which PR_InitStringTable
 * empties and restarts. The text loaders work in place on the loaded file, so a table's offsets
 * mean something only together with its own text pointer. Each loader resets its globals first and
 * publishes them only once the table is complete.
 */
#include "progs/pr_strng.h"

#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "core/host_state.h"
#include "core/print.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "progs/pr_edict.h"

// Slot i is reached through the number -1 - i. Slots below pr_numknownstrings are handed out;
// pr_maxknownstrings is the allocated capacity.
const char** pr_knownstrings;
int pr_numknownstrings;
int pr_maxknownstrings;

static constexpr int KNOWNSTRINGS_STEP = 256;

// Slot numbers are undone with -1 - num: with three slots in use, -1 to -3 are accepted and -3
// reads slot 2. An offset equal to pr_stringssize is already out of range.
const char* PR_GetStringOutside(int num)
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
        // The table may move here, so callers keep the slot index and store their pointer after
        // this returns.
        pr_knownstrings = static_cast<const char**>(
            Z_Realloc(pr_knownstrings, pr_maxknownstrings * static_cast<int>(sizeof(char*)), 1));
    }
    return pr_numknownstrings++;
}

// Stores the pointer, not a copy, so the text must outlive its slot. Null gives 0, and a pointer
// registered before gets its old number back; the match is by address, so equal text elsewhere
// takes a new slot.
int PR_SetEngineString(const char* s)
{
    if (!s)
        return 0;
    // Compare as integers: the pointer may belong to any object.
    uintptr_t p = reinterpret_cast<uintptr_t>(s);
    uintptr_t lo = reinterpret_cast<uintptr_t>(pr_strings);
    // Text in this block is already addressed by offset, so it gets no slot. The address just past
    // the block is refused too.
    if (pr_strings && p >= lo && p <= lo + static_cast<uintptr_t>(pr_stringssize))
        Host_Error("%s: \"%s\" is in pr_strings area\n", "PR_SetEngineString", s);
    for (int i = 0; i < pr_numknownstrings; i++)
        if (pr_knownstrings[i] == s)
            return -1 - i;
    int slot = PR_AllocStringSlot();
    pr_knownstrings[slot] = s;
    return -1 - slot;
}

// Reserves size bytes for the caller to fill and returns their number. A zero size returns 0 and
// leaves *ptr untouched.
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

// Negative numbers handed out earlier no longer resolve after this.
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
    // Static, because the table keeps the pointer after this function returns. Registered first,
    // it takes slot 0 and so the number -1.
    static const char empty[] = "";
    PR_SetEngineString(empty);
}

// ===========================================================================
// Game text tables
// ===========================================================================

char* pr_global_strings;
// Offsets into pr_global_strings. One extra entry follows the pr_string_count counted ones.
int* pr_string_index;
int pr_string_count;

char* pr_global_info_strings;
int* pr_info_string_index;
int pr_info_string_count;

char* puzzle_strings;
int* puzzle_string_index;
// Counts single strings, two for each pair, not pairs.
int puzzle_string_count;

// Only forgets the tables; the memory is not freed here.
void PR_ClearTextTables()
{
    pr_global_strings = nullptr;
    pr_string_index = nullptr;
    pr_string_count = 0;
    pr_global_info_strings = nullptr;
    pr_info_string_index = nullptr;
    pr_info_string_count = 0;
    puzzle_strings = nullptr;
    puzzle_string_index = nullptr;
    puzzle_string_count = 0;
}

// Loads a file of lines and cuts it in place: every CR and LF becomes a NUL;
// the line end is the first CR or LF byte of the file, and the other kind of
// line-end byte moves the next line's start on by one.
static void PR_LoadLineTable(const char* file, const char* function, const char* hunkname,
                             const char* report, char*& text, int*& index, int& count)
{
    text = nullptr;
    index = nullptr;
    count = 0;

    char* data = reinterpret_cast<char*>(FS_LoadHunkFile(file));
    if (!data)
        Host_Error("%s: couldn't load %s", function, file);
    const int size = fs_filesize;

    char lineend = 0;
    for (int i = 0; i < size && !lineend; i++)
        if (data[i] == '\r' || data[i] == '\n')
            lineend = data[i];
    // Only terminated lines count, so text after the last line end gets no line of its own.
    int lines = 0;
    for (int i = 0; lineend && i < size; i++)
        if (data[i] == lineend)
            lines++;
    if (!lines)
        Host_Error("%s: no string lines found", function);

    int* offsets = static_cast<int*>(Hunk_AllocName((lines + 1) * static_cast<int>(sizeof(int)), hunkname));
    int n = 0, start = 0;
    // With "ab\r\ncd\r\n" the line end is CR: offset 0 is stored at the first CR, the LF moves
    // start from 3 to 4, the second CR stores 4, and the spare entry becomes 8, the file size.
    for (int i = 0; i < size; i++) {
        if (data[i] != '\r' && data[i] != '\n')
            continue;
        const bool end = data[i] == lineend;
        data[i] = 0;
        if (end) {
            offsets[n++] = start;
            start = i + 1;
        } else {
            start++;
        }
    }
    // The spare entry: where the text after the last line end begins (at
    // most the NUL behind the data), so no entry points outside the text.
    offsets[n] = start < size ? start : size;

    text = data;
    index = offsets;
    count = lines;
    CON_Printf(CON_NORMAL, report, lines);
}

void PR_LoadStrings()
{
    PR_LoadLineTable("strings.txt", "PR_LoadStrings", "string_index", "Read in %d string lines\n",
                     pr_global_strings, pr_string_index, pr_string_count);
}

void PR_LoadInfoStrings()
{
    PR_LoadLineTable("infolist.txt", "PR_LoadInfoStrings", "info_string_index", "Read in %d objectives\n",
                     pr_global_info_strings, pr_info_string_index, pr_info_string_count);
}

static constexpr int MAX_PUZZLE_COUNT = 256;

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a leading count, then lines holding a key word and a name. Unlike the line tables, a
// missing file is no error: the tables just stay empty, as they do with a count below 1 or no
// usable pair.
void PR_LoadPuzzleStrings()
{
    puzzle_strings = nullptr;
    puzzle_string_index = nullptr;
    puzzle_string_count = 0;

    char* data = reinterpret_cast<char*>(FS_LoadHunkFile("puzzles.txt"));
    if (!data)
        return;
    const int size = fs_filesize;

    long wanted = std::strtol(data, nullptr, 10);
    if (wanted < 1)
        return;
    if (wanted > MAX_PUZZLE_COUNT - 1)
        wanted = MAX_PUZZLE_COUNT;

    // Wipes the count line, since the index pass below takes any run of non-NUL bytes for a
    // string.
    int p = 0;
    while (p < size && !IsLineEnd(data[p]))
        data[p++] = 0;

    int pairs = 0;
    while (p < size && pairs <= wanted) {
        while (p < size && (IsLineEnd(data[p]) || IsBlank(data[p])))
            data[p++] = 0;
        if (p >= size)
            break;
        const int line = p;
        int eol = p;
        while (eol < size && !IsLineEnd(data[eol]))
            eol++;
        if (eol < size)
            data[eol] = 0;
        // Only the first run of blanks splits the line, so "key Some Name" yields "key" and "Some
        // Name".
        int q = line;
        while (q < eol && !IsBlank(data[q]))
            q++;
        while (q < eol && IsBlank(data[q]))
            data[q++] = 0;
        // Text remains after the key, so this is a pair. Trailing blanks are cut from the name.
        if (q < eol) {
            int last = eol;
            while (last > q && IsBlank(data[last - 1]))
                data[--last] = 0;
            pairs++;
        } else {
            // A key without a name is wiped; left in place, it would shift every later key and
            // name by one entry.
            for (int i = line; i < eol; i++)
                data[i] = 0;
        }
        p = eol + 1;
    }
    if (!pairs)
        return;

    // Keys land on even entries and names on the odd ones after them: pair 1 is at entries 2 and
    // 3.
    const int entries = 2 * pairs;
    int* index = static_cast<int*>(Hunk_AllocName(entries * static_cast<int>(sizeof(int)), "puzzle_string_index"));
    int at = 0;
    for (int e = 0; e < entries; e++) {
        while (at < size && !data[at])
            at++;
        index[e] = at;
        while (at < size && data[at])
            at++;
    }
    puzzle_strings = data;
    puzzle_string_index = index;
    puzzle_string_count = entries;
    CON_Printf(CON_NORMAL, "Read in %d puzzle piece names\n", pairs);
}
