// String values of the game program: its own string area (indexes 0 and up)
// and the engine's table of its own texts (indexes below 0).
#pragma once

extern const char** pr_knownstrings;
extern int pr_numknownstrings;
extern int pr_maxknownstrings;

// The text of a string index (never NULL); a bad index is a host error.
// Inline for the strings in use, read in every entity loop.
extern char* pr_strings;
extern int pr_stringssize;
const char* PR_GetStringOutside(int num);  // the rest: the bad indexes
inline const char* PR_GetString(int num)
{
    if (num >= 0 && num < pr_stringssize)
        return pr_strings + num;
    if (num < 0 && num >= -pr_numknownstrings && pr_knownstrings[-1 - num])
        return pr_knownstrings[-1 - num];
    return PR_GetStringOutside(num);
}
// The negative index naming an engine-owned text (NULL gives 0). The text must
// outlive the level.
int PR_SetEngineString(const char* s);
// Reserves size bytes of hunk for a new engine string; 0 reserves nothing.
int PR_AllocString(int size, char** ptr);
// Drops the engine table and registers "" as index -1 (program load).
void PR_InitStringTable();
// Drops the engine table without a new one (program release).
void PR_ClearStringTable();

// ===========================================================================
// Game text tables: "strings.txt" and "infolist.txt" (lines numbered from 1,
// entry n - 1 of the index), "puzzles.txt" (key and display name pairs). All
// live on the hunk; PR_ClearTextTables forgets them when the level goes.
// ===========================================================================

extern char* pr_global_strings;
extern int* pr_string_index;  // pr_string_count + 1 byte offsets into the text
extern int pr_string_count;

extern char* pr_global_info_strings;
extern int* pr_info_string_index;
extern int pr_info_string_count;

extern char* puzzle_strings;
extern int* puzzle_string_index;  // entry 2k the key of pair k, 2k + 1 its name
extern int puzzle_string_count;   // twice the number of pairs

// A missing file or one without a line end is a host error.
void PR_LoadStrings();
void PR_LoadInfoStrings();
// A missing file, a count below 1 or no pair leaves the table empty.
void PR_LoadPuzzleStrings();
void PR_ClearTextTables();
