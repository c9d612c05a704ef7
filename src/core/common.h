// Shared text helpers: the tokenizer, path helpers, va, command-line lookup,
// "-safe", and the float-to-integer conversion for outside data.
#pragma once

#include <climits>
#include <cstddef>

#include "core/strlcat.h"
#include "core/strlcpy.h"

// The token last read by COM_Parse: at most 1023 characters and a NUL.
extern char com_token[1024];

// Position of "-safe" on the command line, 0 when absent. Start-ups leave
// optional parts off while it is non-zero.
extern int safemode;

// Reads one token into com_token and returns the position after it, or NULL
// at the end of the text (or for a NULL text). Blanks and control bytes
// separate tokens, "//" at a token's start comments to the line end, a double
// quote starts a token that runs to the next quote. A token longer than 1023
// characters keeps its first 1023; the rest of it is skipped.
const char* COM_Parse(const char* data);
inline char* COM_Parse(char* data)
{
    return const_cast<char*>(COM_Parse(static_cast<const char*>(data)));
}

// The part after the last '/' (the whole path when there is none).
const char* COM_SkipPath(const char* pathname);
inline char* COM_SkipPath(char* pathname)
{
    return const_cast<char*>(COM_SkipPath(static_cast<const char*>(pathname)));
}

// Copies the path up to its first '.' (anywhere, directories included).
// out must hold strlen(in) + 1 bytes.
void COM_StripExtension(const char* in, char* out);

// The bare file name between the last '/' and the last '.', or "?model?"
// when that is shorter than one character. out must hold
// max(strlen(in) + 1, 8) bytes.
void COM_FileBase(const char* in, char* out);

// Appends extension (".cfg") when the last path element has no '.';
// a result that does not fit size bytes is fatal.
void COM_DefaultExtension(char* path, const char* extension, size_t size);

// qsort comparator over an array of const char*: compares ignoring case.
int COM_StrCompare(const void* a, const void* b);

// The characters after the first '.', at most 7, in a static buffer that the
// next call overwrites; "" without a '.'.
const char* COM_FileExtension(const char* in);

// Convert in place (C locale); return their argument.
char* x_strlwr(char* s);
char* x_strupr(char* s);

// Formats into one of four rotating 1024-byte buffers: the result stays valid
// for the next three calls. Longer texts are cut at 1023 characters with a
// developer message.
char* va(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The position (1 .. argc-1) of the first program argument equal to parm
// (case-sensitive), 0 when absent. Reads host_parms.
int COM_CheckParm(const char* parm);

// The program's arguments as host_parms holds them; COM_Argv gives "" for a
// position out of range, so "option value" lookups need no extra test.
int COM_Argc();
const char* COM_Argv(int i);

// Adds "cmdline" and sets safemode.
void COM_Init();
void COM_Cmdline_f();

// Float to int for every float that comes from a file, a packet, a console
// variable or the game program. Cuts toward zero like a cast, but where a cast
// is undefined it is defined: NaN gives 0, values beyond the int range give
// INT_MIN or INT_MAX.
constexpr int COM_FloatToInt(double v)
{
    if (v != v)
        return 0;
    if (v >= 2147483648.0)
        return INT_MAX;
    if (v <= -2147483649.0)
        return INT_MIN;
    return static_cast<int>(v);
}
