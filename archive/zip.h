// Archives and downloads: the zip layer, lookup, listing, extraction and building over libzip
#pragma once

#include "core/strlist.h"

using zip_print_function = int (*)(const char *format, ...);

// An entry name that may be written below a destination folder: not empty, no "..", no leading
// '/', no '\\' and no ':' (a drive or stream name), so no entry can land outside the folder.
int Zip_IsSafeName(const char *name);

// Mode 0 or 1: index of the first entry named so without regard to case; mode 2: its
// uncompressed size; -1 when the archive cannot be opened or has no such entry.
long long Zip_FindEntry(const char *zip_path, const char *name, int mode);
int Zip_HasEntry(const char *zip_path, const char *name);
int Zip_EntryIndex(const char *zip_path, const char *name);  // 0 also when absent

// One named entry to the destination file, or (name null) every entry below the destination
// folder. Result: files written, 0 on any failure (files written before it stay).
int Zip_Extract(const char *zip_path, const char *name, const char *destination, zip_print_function print);
int Zip_ExtractOne(const char *zip_path, const char *name, const char *destination_file);
int Zip_ExtractAll(const char *zip_path, const char *destination_folder);

// Entry names in archive order (folders included), null for no archive, no entry or a bad entry.
Core_ListNode *Zip_ListNames(const char *zip_path);
Core_ListNode *Zip_ListNamesWithSizes(const char *zip_path, const char *separator);
void Zip_WalkEntries(const char *zip_path);

// Every file below the folder, under its relative name. Result: files added, 0 on failure.
int Zip_CreateFromFolder(const char *zip_path, const char *folder);
