// String values of the game program: its own string area (indexes 0 and up)
// and the engine's table of its own texts (indexes below 0).
#pragma once

extern const char** pr_knownstrings;
extern int pr_numknownstrings;
extern int pr_maxknownstrings;

// The text of a string index (never NULL); a bad index is a host error.
const char* PR_GetString(int num);
// The negative index naming an engine-owned text (NULL gives 0). The text must
// outlive the level.
int PR_SetEngineString(const char* s);
// Reserves size bytes of hunk for a new engine string; 0 reserves nothing.
int PR_AllocString(int size, char** ptr);
// Drops the engine table and registers "" as index -1 (program load).
void PR_InitStringTable();
// Drops the engine table without a new one (program release).
void PR_ClearStringTable();
