// Archives and downloads: the Packrat front end: create, add, list, extract, verify and delete
#pragma once

#include <cstddef>

// The entry point, called like a program's main (argument 0 is ignored). Result: 0, or 1 when
// the archive to create exists (without -f) or cannot be created. Bad switches end the call
// with the engine error "Packrat couldn't open file.".
int Packrat_Main(int argc, const char *const *argv);

// Messages go to standard error; with -e every one also raises the engine error.
void Packrat_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The client's way to play an archived demo: empties the temporary folder, makes it the
// current folder, extracts every member of the archive there (overwriting) and writes the path
// of the demo named like the archive (extension ".dem") to target. False when it was not
// extracted; the archive path is passed as one argument, never re-split.
bool Packrat_ExtractDemoForPlayback(const char *archive_path, char *target, size_t target_size);
