// Fuzz target: location files from outside, and look-ups among the boxes they make
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/locations.h"

// Parses the input as a location file and aborts unless the global table agrees with the result:
// the count is in range, names end within their arrays, and mins never exceed maxs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int count = Location_ParseText(std::string_view(reinterpret_cast<const char *>(data), size));
    if (count < 0 || count > MAX_LOCATIONS || count != location_count)
        std::abort();
    for (int i = 0; i < count; i++) {
        const location_box &box = location_boxes[i];
        if (std::memchr(box.name, 0, sizeof(box.name)) == nullptr)
            std::abort();
        for (int axis = 0; axis < 3; axis++)
            if (box.mins[axis] > box.maxs[axis])
                std::abort();
    }
    // A look-up must give a name, not null, even far away or at NAN, which fails every ordered
    // comparison.
    const float points[][3] = {{0, 0, 0}, {1e30f, -1e30f, 0}, {NAN, 0, 0}};
    for (const float *point : points)
        if (!Location_NameAt(point))
            std::abort();
    return 0;
}
