// Engine foundation: console text ring, print family and log
#pragma once

#include "core/common.h"

void Con_Write(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteWarning(const char *prefix, const char *format, ...) PELL_PRINTF(2, 3);
void Con_WriteDev(const char *format, ...) PELL_PRINTF(1, 2);
int Con_WriteDevLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteQuietLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteTraceF(const char *format, ...) PELL_PRINTF(1, 2);
