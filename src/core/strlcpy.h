// Bounded copy and formatting.
//
// Truncation convention: a result at least the buffer size means the text was
// cut. Where losing text is not acceptable (paths of files to be written, save
// names, directories) the caller ends the program with
//     Sys_Error("%s: %d: string buffer overflow!", __func__, __LINE__);
// elsewhere the cut text is used as it is. The text is always terminated when
// the size is not 0; nothing is ever written past the size.
#pragma once

#include <cstdarg>
#include <cstddef>

// Copies at most size - 1 characters and terminates; returns strlen(src).
size_t x_strlcpy(char* dst, const char* src, size_t size);

// Formats with vsnprintf. Returns the length the whole text would have had
// (or size when formatting fails). Size 0 writes nothing.
int x_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));
int x_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
