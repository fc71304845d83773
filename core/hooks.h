// Core library: application hook record, core start-up and memory helpers
#pragma once

#include <cstddef>
#include <cstdio>

#include "core/common.h"

struct Core_Hooks {
    void (*fatal)(const char *format, ...);  // must not return
    int (*print)(const char *format, ...);   // one line, given without line end
    int (*dprint)(const char *format, ...);
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    void *(*realloc)(void *block, size_t size);
    char *(*strdup)(const char *text);
    void (*free)(void *block);
    FILE *(*fopen_read)(const char *path, const char *mode);
    FILE *(*fopen_write)(const char *path, const char *mode);
    int (*fclose)(FILE *stream);
};

extern const Core_Hooks Core_DefaultHooks;

// Installed copies of the slots and the application name (written only by Core_Init).
extern Core_Hooks core_hooks;
extern char core_app_name[1024];
extern void *core_user_pointer;

void Core_Init(const char *app_name, const Core_Hooks *hooks, void *user_pointer);

// Raises the fatal hook; never returns even if a hook misbehaves.
[[noreturn]] void Core_Fatal(const char *format, ...) PELL_PRINTF(1, 2);
int Core_Print(const char *format, ...) PELL_PRINTF(1, 2);

void *Core_Free(void *block);
void *Core_MemDup(const void *data, size_t size);

[[noreturn]] void Core_DefaultFatal(const char *format, ...) PELL_PRINTF(1, 2);
int Core_DefaultPrint(const char *format, ...) PELL_PRINTF(1, 2);
int File_PrintLine(FILE *stream, const char *format, ...) PELL_PRINTF(2, 3);
int Core_MessageBox(const char *title, const char *format, ...) PELL_PRINTF(2, 3);
int Core_Alert(const char *format, ...) PELL_PRINTF(1, 2);

int Core_MemCaseCompare(const void *a, const void *b, size_t length);
const void *Core_MemCaseFindChar(const void *data, int character, size_t length);
const void *Core_MemCaseFind(const void *data, size_t data_length, const void *needle, size_t needle_length);
size_t Core_MemFirstNonZero(const void *data, size_t length);
char *Core_MemDupTerminated(const void *data, size_t length, size_t *out_size);
char *Core_CopyTerminated(char *destination, const char *source, size_t length);
FILE *Core_OpenMakingFolders(const char *path, const char *mode);  // defined with the folder routines
char *Core_StrNDup(const char *text, size_t length);
void *Core_ReallocZeroed(void *block, size_t new_size, size_t old_size);
