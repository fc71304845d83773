// Core library: bounded strings, the temporary format ring and the string library
#pragma once

#include <cstdarg>
#include <cstddef>

#include "core/common.h"

size_t String_Copy(char *dst, const char *src, size_t size);
size_t String_Append(char *dst, const char *src, size_t size);
int String_Format(char *buf, size_t size, const char *format, ...) PELL_PRINTF(3, 4);
int String_FormatV(char *buf, size_t size, const char *format, va_list args) PELL_PRINTF(3, 0);
char *String_FormatTemp(const char *format, ...) PELL_PRINTF(1, 2);
