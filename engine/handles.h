// Engine foundation: the system layer's table of numbered file handles
#pragma once

#include <cstdio>

// Slot 0 is never handed out: handles are 1..99, and -1 means nothing was opened.
inline constexpr int SYSTEM_HANDLE_SLOTS = 100;

extern FILE *system_handles[SYSTEM_HANDLE_SLOTS];

int System_FindFreeHandle();  // fatal "out of handles" when none is free
// Opens for reading through the open-file table; returns the size, or -1 with out_handle -1.
int System_HandleOpenRead(const char *path, int *out_handle);
int System_HandleOpenWrite(const char *path);  // fatal when the file cannot be opened
void System_HandleClose(int handle);
int System_HandleSeek(int handle, int position);  // 0 on success
int System_HandleRead(int handle, void *buffer, int count);  // bytes read
int System_HandleWrite(int handle, const void *buffer, int count);  // bytes written
