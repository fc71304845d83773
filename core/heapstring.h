// Core library: heap strings, escapes and the field iterator
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/common.h"

// Blocks handed out here come from the standard library heap; release with Core_Free or free.
char *String_FormatNew(size_t *length_out, size_t *size_out, const char *format, va_list args) PELL_PRINTF(3, 0);
char *String_FormatNewV(const char *format, va_list args) PELL_PRINTF(1, 0);
