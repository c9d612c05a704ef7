// Bounded append (see strlcpy.h for the truncation convention).
#pragma once

#include <cstddef>

// Appends src to the string in dst (a buffer of size bytes), leaving room for
// the NUL. Returns the former length of dst + strlen(src); when dst holds no
// NUL within size bytes nothing is written and size + strlen(src) is returned.
size_t x_strlcat(char* dst, const char* src, size_t size);
