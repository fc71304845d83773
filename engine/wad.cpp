// Engine foundation: the lumps of gfx.wad
#include "engine/wad.h"

#include <cstdlib>
#include <cstring>

#include "core/appfolders.h"
#include "core/bytes.h"
#include "core/hooks.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/parser.h"
#include "engine/sys.h"

// Loads gfx.wad whole into one heap block and hands out pointers to its lumps by name or number.
// W_LoadWadFile checks the header and the directory's range, copies the directory to wad_lumps,
// then cleans, checks and converts entry by entry; a bad file ends in System_Error. The lookups
// rely on those checks and do not test file ranges again. The pointers they return lead into the
// two heap blocks, so they end with the next W_FreeWadFile, which also starts each load.
uint8_t *wad_base;
int wad_size;
int wad_lump_count;
wad_lump_info *wad_lumps;

constexpr const char *kWadName = "gfx.wad";

// Freeing null does nothing, so clearing the pointers allows repeated calls, and with a count of 0
// a lookup by name finds nothing.
void W_FreeWadFile() {
    std::free(wad_base);
    std::free(wad_lumps);
    wad_base = nullptr;
    wad_lumps = nullptr;
    wad_size = 0;
    wad_lump_count = 0;
}

// Writes the whole field: ASCII capitals become small letters, the rest is filled with zeros and a
// longer name is cut. A name that fills the field leaves out without a terminator.
void W_CleanupName(const char *in, char *out) {
    int i = 0;
    for (; i < WAD_NAME_FIELD && in[i]; i++)
        out[i] = in[i] >= 'A' && in[i] <= 'Z' ? static_cast<char>(in[i] - 'A' + 'a') : in[i];
    for (; i < WAD_NAME_FIELD; i++)
        out[i] = 0;
}

// Frees the file before stopping, so that nothing half-checked stays loaded.
[[noreturn]] static void RefuseWad(const char *what, const char *lump_name) {
    // lump_name points into wad_lumps, which W_FreeWadFile frees, so the name is copied first. The
    // extra byte ends a name that fills the field.
    char name[WAD_NAME_FIELD + 1] = {};
    std::memcpy(name, lump_name, WAD_NAME_FIELD);
    W_FreeWadFile();
    System_Error("Wad file %s: lump \"%s\"%s", kWadName, name, what);
}

// Every lump must lie inside the file, and a picture's pixels inside its lump.
static void CheckLump(const wad_lump_info &lump) {
    // The sum is made in 64 bits, since a position of 2147483647 with a size of 1 would overflow
    // 32.
    if (lump.position < 0 || lump.size < 0 || static_cast<int64_t>(lump.position) + lump.size > wad_size)
        RefuseWad(" lies outside the file", lump.name);
    if (lump.type != WAD_TYPE_PICTURE)
        return;
    if (lump.size < static_cast<int>(sizeof(wad_picture)))
        RefuseWad(" is too short for a picture", lump.name);
    int32_t width = Bytes_LittleInt32(wad_base + lump.position);
    int32_t height = Bytes_LittleInt32(wad_base + lump.position + 4);
    // A 320 by 200 picture needs 64000 bytes after its header; spare bytes in the lump are
    // allowed.
    if (width < 0 || height < 0 ||
        static_cast<int64_t>(width) * height > lump.size - static_cast<int64_t>(sizeof(wad_picture)))
        RefuseWad(" has a picture size its lump does not hold", lump.name);
}

static void ReportMissingWad() {
    if (!is_dedicated_server) {
        Core_MessageBox("Brint Not Detected", "%s",
                        "Your Brint folder should contain a folder named ul1 with pak0.pak and pak1.pak.\n\n"
                        "Opening folder ...");
        Desktop_ShowExecutable();
    }
    System_Error("W_LoadWadFile: couldn't load %s\n\nGame data files are required to run; usually this means you "
                 "need Brint shareware or registered version.\n\nIs %s in the proper folder?\n\n(%s)",
                 kWadName, "Pell", fs_base_folder);
}

void W_LoadWadFile() {
    constexpr int kHeaderSize = 12;
    W_FreeWadFile();
    wad_base = static_cast<uint8_t *>(COM_LoadToMalloc(kWadName));
    if (!wad_base)
        ReportMissingWad();
    wad_size = fs_found_size;
    if (wad_size < kHeaderSize || std::memcmp(wad_base, "WAD2", 4) != 0) {
        W_FreeWadFile();
        System_Error("Wad file %s doesn't have WAD2 id", kWadName);
    }
    int32_t count = Bytes_LittleInt32(wad_base + 4);
    int32_t offset = Bytes_LittleInt32(wad_base + 8);
    if (count < 0 || offset < 0 ||
        static_cast<int64_t>(offset) + static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(wad_lump_info)) > wad_size) {
        W_FreeWadFile();
        System_Error("Wad file %s has its directory outside the file (%d lumps at %d)", kWadName, count, offset);
    }

    // The directory is copied out, since the file may place it at any byte.
    wad_lumps = static_cast<wad_lump_info *>(std::malloc(sizeof(wad_lump_info) * (count ? count : 1)));
    // Room for one entry is requested even when there are no lumps, so null here means only a
    // failed allocation.
    if (!wad_lumps) {
        W_FreeWadFile();
        System_Error("W_LoadWadFile: not enough memory for %d lumps", count);
    }
    std::memcpy(wad_lumps, wad_base + offset, sizeof(wad_lump_info) * count);
    wad_lump_count = count;
    for (int i = 0; i < count; i++) {
        wad_lump_info &lump = wad_lumps[i];
        lump.position = COM_FromLittle32(lump.position);
        lump.size = COM_FromLittle32(lump.size);
        char name[WAD_NAME_FIELD];
        W_CleanupName(lump.name, name);
        std::memcpy(lump.name, name, WAD_NAME_FIELD);
        // The check reads the picture size in the file's byte order, so it has to come before
        // W_ConvertPicHeader rewrites it in the machine's.
        CheckLump(lump);
        if (lump.type == WAD_TYPE_PICTURE)
            W_ConvertPicHeader(wad_base + lump.position);
    }
}

// When several lumps share a name, the first in the directory wins.
wad_lump_info *W_GetLumpinfo(const char *name) {
    char clean[WAD_NAME_FIELD];
    W_CleanupName(name, clean);
    for (int i = 0; i < wad_lump_count; i++)
        if (std::strncmp(clean, wad_lumps[i].name, WAD_NAME_FIELD) == 0)
            return &wad_lumps[i];
    Con_WriteQuietLine("W_GetLumpinfo: %s not found", name);
    return nullptr;
}

void *W_FindLumpData(const char *name) {
    wad_lump_info *lump = W_GetLumpinfo(name);
    return lump ? wad_base + lump->position : nullptr;
}

// With 3 lumps, 0 to 2 are accepted; with no file loaded, every number is fatal.
void *W_GetLumpNum(int number) {
    if (number < 0 || number >= wad_lump_count)
        System_Error("W_GetLumpNum: bad number: %d", number);
    return wad_base + wad_lumps[number].position;
}

void W_ConvertPicHeader(void *picture) {
    auto *bytes = static_cast<uint8_t *>(picture);
    for (int field = 0; field < 2; field++) {
        // On a little-endian machine this writes back the same bytes.
        int32_t value = Bytes_LittleInt32(bytes + 4 * field);
        std::memcpy(bytes + 4 * field, &value, sizeof(value));
    }
}
