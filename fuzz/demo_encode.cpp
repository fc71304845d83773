// Fuzz target: a demo file from outside through the demo coder and back: the bytes must survive
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_engine.h"
#include "tests/archive/demo_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int null_fd = open("/dev/null", O_WRONLY);
    static const int saved_fd = dup(2);
    // A track line in front, so that most inputs are coded rather than stored as they are.
    std::string demo = "-1\n" + std::string(reinterpret_cast<const char *>(data), size);
    std::fflush(stderr);
    dup2(null_fd, 2);  // one warning per uncodable block; a finding still reports on the real stream
    Coded coded = Encode(demo);
    std::fflush(stderr);
    dup2(saved_fd, 2);
    Fuzz_Check(coded.crc == Packrat_CrcUpdate(PACKRAT_CRC_START,
                                              {reinterpret_cast<const uint8_t *>(demo.data()), demo.size()}));
    if (coded.type == KZ_TYPE_DEFLATED) {  // no demo after all: stored as it is
        Fuzz_Check(coded.stream == demo);
        return 0;
    }
    std::string back;
    Fuzz_Check(Decode(coded.stream, coded.type, back));
    Fuzz_Check(back == demo);
    return 0;
}
