// Test tool: the archive operations from the command line (create, add, list, extract, verify, delete)
#include <cstdio>

#include "archive/packratops.h"
#include "engine/host.h"

int main(int argc, char **argv) {
    host_initialized = 1;  // an engine error then ends the call, not the program
    try {
        return Packrat_Main(argc, argv);
    } catch (const Host_AbortFrame &) {
        std::fprintf(stderr, "engine error: Packrat couldn't open file.\n");
        return 2;
    }
}
