// Archives and downloads: the demo coder that turns a recorded demo into the archive's compact stream
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/demodecode.h"

// What the coder needs of the archive operations: the member's bytes (the checksum follows
// every byte read), the compressor, the error state and the error reporter.
struct demo_coder_io {
    void *context;
    bool (*read)(void *context, uint8_t *buffer, size_t size);  // exactly size bytes, else false
    uint64_t (*tell)(void *context);
    void (*rewind)(void *context, uint64_t position, uint32_t crc);  // the input and the checksum go back
    uint32_t (*crc)(void *context);
    void (*emit)(void *context, const uint8_t *data, size_t size);
    bool (*failed)(void *context);
    void (*report)(void *context, const char *text);
};

struct demo_coder {
    coder_state state;
    demo_decoder mirror;  // decodes each coded block before it is kept
    int run_state;        // 0 no updates yet, 1 collecting, 2 closed
    int highest;
    uint8_t block[CODER_BLOCK_BYTES];
    uint8_t coded[CODER_BLOCK_BYTES];
    uint8_t entities[CODER_BLOCK_BYTES];
    uint8_t rebuilt[CODER_REBUILT_BYTES];
    // What the last member came to, for callers and tests.
    int coded_blocks;
    uint64_t literal_bytes;  // from the first block that could not be coded
    std::string warning;  // the failure text of the block that turned the rest literal
};

std::unique_ptr<demo_coder> Packrat_NewCoder();

// Codes the member between start and end of the input (at start on entry). Result: the
// member's type, 0 when it is no demo, 5, or 6 when the modification's extras were met.
int Packrat_EncodeDemo(demo_coder &coder, const demo_coder_io &io, uint64_t start, uint64_t end);
