// Fuzz target: an intermediate demo stream from outside through the demo decoder
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/demodecode.h"
#include "fuzz/fuzz_engine.h"

namespace {

struct cursor {
    const uint8_t *data;
    size_t size, at;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static auto decoder = std::make_unique<demo_decoder>();
    static std::vector<uint8_t> work(CODER_WORK_BYTES);
    if (size < 1)
        return 0;
    // The first byte picks the member type (the older coding too); the rest is the stream.
    static constexpr int types[3] = {5, 6, 1};
    int type = types[data[0] % 3];
    cursor c{data + 1, size - 1, 0};
    demo_source source{&c, [](void *p, uint8_t *buffer, size_t want) -> long {
                           auto &c = *static_cast<cursor *>(p);
                           size_t n = want < c.size - c.at ? want : c.size - c.at;
                           std::memcpy(buffer, c.data + c.at, n);
                           c.at += n;
                           return long(n);
                       }};
    uint64_t written = 0;
    demo_writer writer{&written, [](void *p, const uint8_t *, size_t n) { *static_cast<uint64_t *>(p) += n; }};
    Packrat_DecoderStart(*decoder, type);
    Packrat_DecodeDemo(*decoder, c.size, source, writer, work.data());
    // Each coded byte rebuilds a bounded amount: a block of at most 16388 bytes per terminator.
    Fuzz_Check(written <= uint64_t(c.size) * CODER_REBUILT_BYTES + 16);
    return 0;
}
