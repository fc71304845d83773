// Fuzz target: calendar texts read back by the clock module, and texts of arbitrary times
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "core/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    struct tm parts;
    if (Time_ParseText(&parts, text.c_str()) == 0)
        Time_FromText(text.c_str());
    if (size >= sizeof(double)) {
        double seconds;
        std::memcpy(&seconds, data, sizeof(seconds));
        char small[12], wide[64];
        Time_FormatUTC(small, sizeof(small), seconds);
        Time_FormatLocal(wide, sizeof(wide), seconds);
        Time_UTCText(seconds);
    }
    return 0;
}
