// Client and user interface: location files naming the regions of a map for team chat
#include "client/locations.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "client/client.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/filesystem.h"
#include "engine/openfiles.h"
#include "game/models/model.h"

// Keeps the named boxes of the current map and tells which one a point lies in or nearest to.
// Location_LoadForMap builds the path from the world model, reads the file and passes its text to
// Location_ParseText, which stores one box for each line that parses. Location_NameAt searches the
// same array up to location_count, so entries past that count are leftovers and must not be read.
location_box location_boxes[MAX_LOCATIONS];
int location_count;

constexpr size_t kLineLimit = 255;  // what one line may bring; the rest is dropped

void Location_Clear() {
    location_count = 0;
}

// Six numbers "x1, y1, z1, x2, y2, z2, " then the name; false when fewer than six.
static bool ParseLine(const std::string &line, location_box *box) {
    float c[6];
    int used = 0;
    if (std::sscanf(line.c_str(), "%f, %f, %f, %f, %f, %f%n", &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &used) < 6)
        return false;
    // The scan stops right after the sixth number. For `0, 0, 0, 64, 64, 32, "yard"` that is the
    // comma, and the trimming below then leaves yard.
    if (line[static_cast<size_t>(used)] == ',')  // the comma after the last number is optional
        used++;
    for (int axis = 0; axis < 3; ++axis) {
        box->mins[axis] = std::fmin(c[axis], c[axis + 3]);
        box->maxs[axis] = std::fmax(c[axis], c[axis + 3]);
    }
    // Taken before z is widened, so a point inside the widened box scores 64 in Location_NameAt,
    // not 0.
    box->extent = (box->maxs[0] - box->mins[0]) + (box->maxs[1] - box->mins[1]) + (box->maxs[2] - box->mins[2]);
    box->mins[2] -= 32;
    box->maxs[2] += 32;
    std::string name = line.substr(static_cast<size_t>(used));
    const size_t start = name.find_first_not_of(" \t\"");
    name = start == std::string::npos ? std::string() : name.substr(start);
    const size_t quote = name.rfind('"');
    if (quote != std::string::npos)
        name.resize(quote);
    String_Copy(box->name, name.c_str(), sizeof(box->name));
    return true;
}

int Location_ParseText(std::string_view text) {
    location_count = 0;
    size_t at = 0;
    while (at < text.size() && location_count < MAX_LOCATIONS) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        // Only the copy is cut; the next line starts after the real line end, so a dropped tail is
        // never parsed as a line of its own.
        std::string line(text.substr(at, std::min(end - at, kLineLimit)));
        at = end + 1;
        const size_t nul = line.find('\0');  // a text line ends at its first zero byte
        if (nul != std::string::npos)
            line.resize(nul);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Parses straight into the next free slot; a rejected line leaves the count alone and the
        // next line reuses the slot.
        if (ParseLine(line, &location_boxes[location_count]))
            ++location_count;
    }
    return location_count;
}

// The returned path is a static buffer that the next call overwrites. The count is zeroed first,
// so a failed load leaves no boxes from the previous map.
const char *Location_LoadForMap() {
    static char path[64];
    location_count = 0;
    char map_name[64] = "";
    const char *stop = nullptr;
    if (cl.world_model) {
        Path_CopyWithoutExtension(map_name, Path_GetFileName(cl.world_model->name), sizeof(map_name));
        stop = cl.world_model->search_place[0] ? cl.world_model->search_place : nullptr;
    }
    String_Format(path, sizeof(path), "locs/%s.loc", map_name);
    FILE *file = nullptr;
    const int size = COM_OpenAsFileUpTo(path, &file, stop);
    if (size < 0 || !file)
        return path;
    std::string text;
    char chunk[4096];
    size_t left = static_cast<size_t>(size);
    while (left > 0) {
        const size_t got = std::fread(chunk, 1, std::min(left, sizeof(chunk)), file);
        if (got == 0)
            break;
        text.append(chunk, got);
        left -= got;
    }
    COM_FileClose(file);
    Location_ParseText(text);
    return nullptr;
}

const char *Location_NameAt(const float point[3]) {
    if (location_count == 0)
        return "(Not loaded)";
    float best = 999999;
    const char *name = "somewhere";
    for (int i = 0; i < location_count; ++i) {
        const location_box &box = location_boxes[i];
        double sum = 0;
        for (int axis = 0; axis < 3; ++axis)
            sum += std::fabs(static_cast<double>(box.mins[axis]) - point[axis]) +
                   std::fabs(static_cast<double>(box.maxs[axis]) - point[axis]);
        // An axis adds its side length when the point is between the faces, plus twice the
        // distance when it is outside. A box 100 by 100 by 50 has extent 250; a point inside sums
        // to 314 and scores 64, and one 10 units out in x scores 84. On equal scores the earlier
        // box stays.
        const float excess = static_cast<float>(sum - box.extent);
        if (excess < best) {
            best = excess;
            name = box.name;
        }
    }
    return name;
}
