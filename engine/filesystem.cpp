// Engine foundation: the search path of game folders and pak archives, finding and loading files
#include "engine/filesystem.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/bytes.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "engine/cache.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/handles.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/parser.h"
#include "engine/sys.h"

// Head of a linked list searched front to back, so the first match wins. NewEntry pushes at the
// front: whatever is mounted last overrides what was there, and a game's paks are tried before its
// own loose folder.
search_dir *fs_search_path;
// Releasing game folders stops at this entry: it and everything behind it stay mounted. With null,
// nothing is kept.
search_dir *fs_base_entries;
// Extra mounts since the last main one. They sit in front of the main game, and COM_ListFiles
// steps over this many entries for flags 8, 16 and 32.
int fs_extra_count;
char fs_base_folder[1024];
char fs_game_folder[1024];

// The three fs_found_ values describe the latest COM_FindFile call and are overwritten by the next
// one, so read them before looking up anything else.
int fs_found_size = -1;
// 0 is a loose file, 1 a pak, 2 a pak with exactly one entry behind it, 3 progs/flame.mdl loaded
// from such a pak, and -1 nothing found.
int fs_found_origin = -1;
char fs_found_place[1024];

// ---- File types

constexpr const char *kEndingClasses[] = {
    "_glow.pcx", "_glow.tga", "_luma.pcx", "_luma.tga", ".pcx", ".tga", ".lmp", ".mdl",
    ".wav", ".spr", ".bsp", ".wad", ".dat", ".way", ".mp3", ".ogg",
    ".lit", ".ent", ".vis", ".loc", ".dem", ".cfg", ".rc",
};
constexpr int kEndingCount = 24;  // the last class takes every other ending
static_assert(std::size(kEndingClasses) == kEndingCount - 1);

// Folder classes in the order they are tried; class 1 is a file in a subfolder of textures.
constexpr const char *kFolderClasses[] = {
    "textures/exmy/", nullptr, "textures/", "maps/", "progs/", "gfx/env/",
    "gfx/particles/", "gfx/crosshairs/", "gfx/", "sound/", "music/",
};
// Eleven listed rows plus a last class for every other folder. With 24 endings this gives 288
// types, the size FS_FILE_TYPES must have.
constexpr int kFolderCount = 12;
static_assert(std::size(kFolderClasses) == kFolderCount - 1);
static_assert(kEndingCount * kFolderCount == FS_FILE_TYPES);

// The first matching row wins, so narrow prefixes must stand before wide ones: gfx/env/ has to
// precede gfx/. "textures/wood/a.tga" has a slash after the first nine characters and gets class
// 1, "textures/a.tga" class 2.
static int FolderClass(const char *name) {
    for (int i = 0; i < kFolderCount - 1; i++) {
        if (!kFolderClasses[i]) {
            if (String_StartsWith(name, "textures/") && std::strchr(name + 9, '/'))
                return i;
        } else if (String_StartsWith(name, kFolderClasses[i])) {
            return i;
        }
    }
    return kFolderCount - 1;
}

// Combines both classes into one index: "maps/start.bsp" has ending 10 and folder 3, giving 10 +
// 24 * 3 = 82. COM_OpenPack files entries under this index and COM_FindFile looks them up by it,
// so both must keep using the same function.
int COM_FileTypeIndex(const char *name) {
    int ending = kEndingCount - 1;
    // The first match counts, which is why "_glow.tga" and "_luma.tga" come before plain ".tga" in
    // the table.
    for (int i = 0; i < kEndingCount - 1; i++) {
        if (String_EndsWith(name, kEndingClasses[i])) {
            ending = i;
            break;
        }
    }
    return ending + kEndingCount * FolderClass(name);
}

// ---- Names from outside

// Names are relative to a game folder: none may climb out of it or start at the root.
static bool IsSafeName(const char *name) {
    if (!name || !name[0] || name[0] == '/')
        return false;
    // Looks at each part between slashes. Only a part that is exactly two dots is refused, so
    // "maps/../x" fails while "a..b" passes.
    for (const char *element = name;;) {
        const char *end = std::strchr(element, '/');
        size_t length = end ? static_cast<size_t>(end - element) : std::strlen(element);
        if (length == 2 && element[0] == '.' && element[1] == '.')
            return false;
        if (!end)
            return true;
        element = end + 1;
    }
}

// Why a name from outside is refused, or null when it may be looked up.
static const char *NameRefusal(const char *name) {
    // Tested apart from IsSafeName, which also rejects empty names, so that the warning can give
    // the exact reason.
    if (!name || !name[0])
        return "it is empty";
    if (!IsSafeName(name))
        return "it starts at the root or climbs out of the game folder";
    return nullptr;
}

// A regular file (through links, which players use for their data folders). Anything else of
// that name (a FIFO would block the read, a device never ends) is refused with its name.
static bool IsPlainFile(const char *path) {
    struct stat info;
    // A missing file gives a quiet false: probing for names that do not exist is normal during a
    // search.
    if (stat(path, &info) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return true;
    if (!S_ISDIR(info.st_mode))
        Con_WriteWarning("%s is not a regular file; refused", path);
    return false;
}

// ---- Pak archives

packfile *COM_OpenPack(const char *path) {
    // Returns null when the pak is absent or cannot be opened, which COM_MountGameDir takes as the
    // end of the series. A pak that opens but is malformed ends in System_Error instead.
    constexpr int kHeaderSize = 12, kEntrySize = 64;
    if (!IsPlainFile(path))
        return nullptr;
    int handle;
    int file_size = System_HandleOpenRead(path, &handle);
    if (handle == -1)
        return nullptr;

    uint8_t header[kHeaderSize];
    if (file_size < kHeaderSize || System_HandleRead(handle, header, kHeaderSize) != kHeaderSize ||
        std::memcmp(header, "PACK", 4) != 0) {
        // Each refusal closes the handle before System_Error, because the code after that call is
        // not written to run on a bad pak.
        System_HandleClose(handle);
        System_Error("%s is not a packfile", path);
    }
    int32_t dir_offset = Bytes_LittleInt32(header + 4);
    int32_t dir_length = Bytes_LittleInt32(header + 8);
    // Whole division drops an incomplete last entry: a length of 130 gives 2 entries.
    int count = dir_length / kEntrySize;
    if (count > PAK_MAX_FILES) {
        System_HandleClose(handle);
        System_Error("%s has %d files", path, count);
    }
    // A negative length gives a count of zero or less and passes the limit above, so it must be
    // caught here, before the count sizes a vector. The sum is taken in 64 bits so that a large
    // offset cannot wrap around.
    if (dir_offset < 0 || dir_length < 0 ||
        static_cast<int64_t>(dir_offset) + static_cast<int64_t>(count) * kEntrySize > file_size)
    {
        System_HandleClose(handle);
        System_Error("%s has its directory outside the file (offset %d, length %d)", path, dir_offset, dir_length);
    }

    std::vector<uint8_t> raw(static_cast<size_t>(count) * kEntrySize);
    if (System_HandleSeek(handle, dir_offset) != 0 ||
        System_HandleRead(handle, raw.data(), static_cast<int>(raw.size())) != static_cast<int>(raw.size()))
    {
        System_HandleClose(handle);
        System_Error("%s: couldn't read its directory", path);
    }

    // Every entry is checked before anything is kept, so a refused pak leaves nothing behind.
    std::vector<pack_entry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        const uint8_t *row = raw.data() + static_cast<size_t>(i) * kEntrySize;
        pack_entry &entry = entries[static_cast<size_t>(i)];
        // A name that fills its whole field ends there; nothing past the field is read.
        size_t length = strnlen(reinterpret_cast<const char *>(row), PAK_NAME_FIELD);
        std::memcpy(entry.name, row, length);
        // The terminator may land just past the field, so the name array in pack_entry needs one
        // byte more than PAK_NAME_FIELD.
        entry.name[length] = 0;
        entry.position = Bytes_LittleInt32(row + PAK_NAME_FIELD);
        entry.length = Bytes_LittleInt32(row + PAK_NAME_FIELD + 4);
        // Position and length are checked together in 64 bits, as each may fit an int while their
        // sum does not. An empty entry is accepted.
        if (entry.position < 0 || entry.length < 0 ||
            static_cast<int64_t>(entry.position) + entry.length > file_size) {
            System_HandleClose(handle);
            System_Error("%s: \"%s\" (position %d, length %d) lies outside the file", path, entry.name,
                         entry.position, entry.length);
        }
    }

    auto *pack = static_cast<packfile *>(Z_Malloc(sizeof(packfile)));
    // An empty pak still asks for room for one entry, so the allocator never gets a request for
    // zero bytes.
    pack->files = static_cast<pack_entry *>(Z_Malloc(static_cast<int>(sizeof(pack_entry)) * (count ? count : 1)));
    String_Copy(pack->filename, path, sizeof(pack->filename));
    // The pak keeps this handle open for as long as it is mounted; ClosePack gives it back.
    pack->handle = handle;
    pack->file_count = count;
    // Marks every type as absent, with first at -1, which the loop below reads as not set yet.
    for (pack_type_range &range : pack->types)
        range = {0, -1, 0};
    // Records the first and last index of each type. Ranges may overlap: with types A, B, A at 0,
    // 1 and 2, A spans 0 to 2 and includes the B, so a lookup must still compare names.
    for (int i = 0; i < count; i++) {
        pack->files[i] = entries[static_cast<size_t>(i)];
        pack_type_range &range = pack->types[COM_FileTypeIndex(pack->files[i].name)];
        range.present = 1;
        if (range.first < 0)
            range.first = i;
        range.last = i;
    }
    return pack;
}

static void ClosePack(packfile *pack) {
    System_HandleClose(pack->handle);
    Z_Free(pack->files);
    Z_Free(pack);
}

// ---- Mounting

static search_dir *NewEntry() {
    auto *entry = static_cast<search_dir *>(Z_Malloc(sizeof(search_dir)));
    // Zeroing leaves the pack null and the folder empty. A mount then fills just one of them, and
    // the rest of the code tells paks from folders by that.
    std::memset(entry, 0, sizeof(*entry));
    entry->next = fs_search_path;
    fs_search_path = entry;
    return entry;
}

// Paks are passed over, and case is ignored, so the same folder spelled differently is not mounted
// twice.
static bool FolderMounted(const char *path) {
    for (const search_dir *s = fs_search_path; s; s = s->next)
        if (!s->pack && String_EqualCaseless(s->folder, path))
            return true;
    return false;
}

// An extra folder is added in front without its paks and leaves fs_game_folder alone. A main mount
// becomes the game folder, restarts the extra count and brings its numbered paks.
void COM_MountGameDir(const char *name, int extra) {
    char path[1024];
    String_Format(path, sizeof(path), "%s/%s", fs_base_folder, name);
    if (extra) {
        fs_extra_count++;
        if (!FolderMounted(path))
            String_Copy(NewEntry()->folder, path, sizeof(path));
        return;
    }
    String_Copy(fs_game_folder, path, sizeof(fs_game_folder));
    fs_extra_count = 0;
    // The game folder above is set even when the folder is already mounted; its place in the
    // search order then stays as it was.
    if (FolderMounted(path))
        return;
    String_Copy(NewEntry()->folder, path, sizeof(path));
    // Paks are taken in number order up to the first one that does not open: with pak0, pak1 and
    // pak3, the last is not mounted. Each goes in front of the one before, so pak1 overrides pak0.
    for (int n = 0;; n++) {
        char pak_path[1024];
        String_Format(pak_path, sizeof(pak_path), "%s/pak%d.pak", path, n);
        packfile *pack = COM_OpenPack(pak_path);
        if (!pack)
            break;
        NewEntry()->pack = pack;
    }
}

// Frees entries from the front until stop is the head; stop itself survives. Null, or an entry
// that is not in the list, empties the whole path.
static void ReleaseDownTo(search_dir *stop) {
    while (fs_search_path && fs_search_path != stop) {
        search_dir *entry = fs_search_path;
        // The head moves on before anything is freed, so the list does not point at a released
        // entry.
        fs_search_path = entry->next;
        if (entry->pack) {
            Con_WriteDevLine("Releasing %s ...", entry->pack->filename);
            ClosePack(entry->pack);
        }
        Z_Free(entry);
    }
}

void COM_ReleaseGameDirs() {
    // Back to the base entries alone, with the game folder named to match.
    ReleaseDownTo(fs_base_entries);
    String_Format(fs_game_folder, sizeof(fs_game_folder), "%s/%s", fs_base_folder, "ul1");
    Con_WriteLine("Release complete.\n");
}

void COM_UnmountAll() {
    ReleaseDownTo(nullptr);
    // This pointed into the list just freed, so it must be cleared with it.
    fs_base_entries = nullptr;
    fs_extra_count = 0;
    fs_game_folder[0] = 0;
}

// ---- Finding files

static bool IsPackHandle(int handle) {
    // Tells the shared handle of a mounted pak from one opened for a single loose file.
    for (const search_dir *s = fs_search_path; s; s = s->next)
        if (s->pack && s->pack->handle == handle)
            return true;
    return false;
}

// The type range rules out most paks without a single name comparison. Names must match in case,
// and of duplicates inside one pak the first wins.
static const pack_entry *FindInPack(const packfile *pack, const char *name, int type) {
    const pack_type_range &range = pack->types[type];
    if (!range.present)
        return nullptr;
    for (int i = range.first; i <= range.last; i++)
        if (std::strcmp(pack->files[i].name, name) == 0)
            return &pack->files[i];
    return nullptr;
}

// Hands out the found pak entry through the wanted output; false when the pak cannot be reopened.
static bool OpenPackEntry(const packfile *pack, const pack_entry *entry, int *handle, FILE **file) {
    if (handle) {
        // This is the pak's own handle, shared by all its files. Another lookup in the same pak
        // moves it, so the caller must finish reading first, and must stop after the returned size
        // because the next bytes belong to other entries.
        System_HandleSeek(pack->handle, entry->position);
        *handle = pack->handle;
        return true;
    }
    FILE *stream = COM_FileOpen(pack->filename, "rb");
    if (!stream)
        return false;
    // The caller gets a stream of its own and closes it. It starts at the entry's position inside
    // the pak, so seeks from the start of the stream must add that offset.
    std::fseek(stream, entry->position, SEEK_SET);
    *file = stream;
    return true;
}

// Hands out a loose file; returns its size, or -1 when it cannot be opened after all.
static int OpenLooseFile(const char *path, int *handle, FILE **file) {
    int opened;
    int size = System_HandleOpenRead(path, &opened);
    if (opened == -1)
        return -1;
    // For a stream, the handle served only to learn the size and is closed again before the file
    // is reopened.
    if (handle) {
        *handle = opened;
        return size;
    }
    System_HandleClose(opened);
    *file = COM_FileOpen(path, "rb");
    return *file ? size : -1;
}

// Returns the size and fills exactly one of handle and file. On failure it returns -1 with the
// output set to -1 or null. A non-null stop names the last place to search, in the form
// fs_found_place uses: a folder or a pak path.
int COM_FindFile(const char *name, int *handle, FILE **file, const char *stop) {
    fs_found_place[0] = 0;
    fs_found_size = -1;
    fs_found_origin = -1;
    if (handle && file)
        System_Error("COM_FindFile: both handle and file set");
    if (!handle && !file)
        System_Error("COM_FindFile: neither handle or file set");

    const char *refusal = NameRefusal(name);
    if (refusal)
        Con_WriteWarning("FindFile: refused the name \"%s\": %s", name ? name : "", refusal);
    else {
        int type = COM_FileTypeIndex(name);
        int done = 0;
        for (search_dir *s = fs_search_path; s; s = s->next) {
            if (s->pack) {
                if (done)
                    continue;
                if (const pack_entry *entry = FindInPack(s->pack, name, type)) {
                    // When the pak holding the file cannot be reopened, the search ends as not
                    // found rather than falling through to another copy further back.
                    if (!OpenPackEntry(s->pack, entry, handle, file))
                        break;
                    fs_found_size = entry->length;
                    // Origin 2 needs exactly one entry behind this pak, which is where the first
                    // pak of the first mounted folder sits.
                    fs_found_origin = s->next && !s->next->next ? 2 : 1;
                    String_Copy(fs_found_place, s->pack->filename, sizeof(fs_found_place));
                    return fs_found_size;
                }
                // After the stop pak, further paks are skipped but loose folders are still tried,
                // until the one that contains it.
                if (stop)
                    done = String_EqualCaseless(stop, s->pack->filename);
                continue;
            }
            char path[1024];
            // A path too long for the buffer is skipped, since its shortened form would name a
            // different file.
            if (String_Format(path, sizeof(path), "%s/%s", s->folder, name) < static_cast<int>(sizeof(path)) &&
                IsPlainFile(path)) {
                int size = OpenLooseFile(path, handle, file);
                // Zero is a valid size: an empty file counts as found. A file that fails to open
                // lets the search go on.
                if (size >= 0) {
                    fs_found_origin = 0;
                    fs_found_size = size;
                    String_Copy(fs_found_place, s->folder, sizeof(fs_found_place));
                    return size;
                }
            }
            if (stop) {
                if (String_EqualCaseless(stop, s->folder))
                    break;
                // With stop "/g/ul1/pak0.pak", the folder "/g/ul1" is a prefix of it, so the
                // search ends once that folder has been tried.
                if (done && strncasecmp(stop, s->folder, std::strlen(s->folder)) == 0)
                    break;
            }
        }
    }
    if (!refusal)
        Con_WriteTraceF("FindFile: can't find %s", name);
    if (handle)
        *handle = -1;
    else
        *file = nullptr;
    fs_found_size = -1;
    return -1;
}

// ---- Loading files

static cache_handle *load_cache_user;  // for LOAD_CACHE, given by COM_LoadToCache
// Arguments for TakeLoadBlock, set just before COM_LoadFile and cleared just after. Being shared
// state, they allow only one such load at a time.
static void *load_buffer;              // for LOAD_BUFFER, given by COM_LoadToBuffer
static int load_buffer_size;

static void *TakeLoadBlock(int mode, int size, const char *block_name) {
    switch (mode) {
    case LOAD_ZONE:
        return Z_Malloc(size);
    case LOAD_HUNK:
        return Hunk_Alloc(size, block_name);
    case LOAD_TEMP:
        return Hunk_TempAlloc(size);
    case LOAD_CACHE:
        return Cache_Alloc(load_cache_user, size, block_name);
    case LOAD_BUFFER:
        // The size includes the added zero byte: a 100-byte buffer takes a file of up to 99 bytes.
        // A larger one goes to temporary memory, so callers must use the returned pointer, not
        // their buffer.
        return load_buffer && load_buffer_size >= size ? load_buffer : Hunk_TempAlloc(size);
    case LOAD_MALLOC:
        return std::malloc(static_cast<size_t>(size));
    }
    return nullptr;
}

// Returns the whole file followed by a zero byte, or null when it is not found. Who releases the
// block depends on the mode; lack of memory is fatal.
void *COM_LoadFile(const char *name, int mode, const char *stop) {
    // The range test relies on LOAD_ZONE being the lowest mode and LOAD_MALLOC the highest. Cache
    // mode works only through COM_LoadToCache, which supplies the user.
    if (mode < LOAD_ZONE || mode > LOAD_MALLOC || (mode == LOAD_CACHE && !load_cache_user))
        System_Error("COM_LoadFile: bad usehunk");
    int handle;
    int length = COM_FindFile(name, &handle, nullptr, stop);
    if (handle == -1)
        return nullptr;
    char block_name[1024];
    COM_StripToBaseName(name, block_name, sizeof(block_name));

    uint8_t *block = nullptr;
    // One byte more than INT_MAX would overflow, so such a file keeps the null block and is
    // reported as not fitting.
    if (length < INT_MAX)
        block = static_cast<uint8_t *>(TakeLoadBlock(mode, length + 1, block_name));
    if (!block) {
        COM_CloseHandle(handle);
        System_Error("COM_LoadFile: not enough space for %s", name);
    }
    // Lets text files be parsed as C strings; the returned length does not count it.
    block[length] = 0;
    int got = System_HandleRead(handle, block, length);
    if (got < length)
        std::memset(block + got, 0, static_cast<size_t>(length - got));  // a file cut short meanwhile
    COM_CloseHandle(handle);
    // Needs the origin that COM_FindFile just stored, so no other lookup may come in between.
    if (fs_found_origin == 2 && String_EqualCaseless(name, "progs/flame.mdl"))
        fs_found_origin = 3;
    return block;
}

int COM_OpenAsHandle(const char *name, int *handle) {
    return COM_FindFile(name, handle, nullptr, nullptr);
}

int COM_OpenAsHandleUpTo(const char *name, int *handle, const char *stop) {
    return COM_FindFile(name, handle, nullptr, stop);
}

// For a file in a pak the stream is already placed at its data and runs on past its end; the
// returned size is the limit.
int COM_OpenAsFile(const char *name, FILE **file) {
    return COM_FindFile(name, nullptr, file, nullptr);
}

int COM_OpenAsFileUpTo(const char *name, FILE **file, const char *stop) {
    return COM_FindFile(name, nullptr, file, stop);
}

void *COM_LoadFileAs(const char *name, int mode) {
    return COM_LoadFile(name, mode, nullptr);
}

void *COM_LoadToHunk(const char *name) {
    return COM_LoadFile(name, LOAD_HUNK, nullptr);
}

void *COM_LoadToHunkUpTo(const char *name, const char *stop) {
    return COM_LoadFile(name, LOAD_HUNK, stop);
}

void *COM_LoadToTemp(const char *name) {
    return COM_LoadFile(name, LOAD_TEMP, nullptr);
}

void *COM_LoadToCache(const char *name, cache_handle *user) {
    load_cache_user = user;
    void *data = COM_LoadFile(name, LOAD_CACHE, nullptr);
    // Clearing the user makes a later cache load without one stop with an error instead of filling
    // a stale handle.
    load_cache_user = nullptr;
    return data;
}

void *COM_LoadToBuffer(const char *name, void *buffer, int size) {
    load_buffer = buffer;
    load_buffer_size = size;
    void *data = COM_LoadFile(name, LOAD_BUFFER, nullptr);
    load_buffer = nullptr;
    load_buffer_size = 0;
    return data;
}

void *COM_LoadToMalloc(const char *name) {
    return COM_LoadFile(name, LOAD_MALLOC, nullptr);
}

// ---- Other services

int COM_FileInPath(const char *name) {
    // Only answers whether the name exists: nothing is opened and the fs_found_ values stay
    // untouched.
    if (!IsSafeName(name))
        return 0;
    for (const search_dir *s = fs_search_path; s; s = s->next) {
        if (s->pack) {
            for (int i = 0; i < s->pack->file_count; i++)
                if (std::strcmp(s->pack->files[i].name, name) == 0)
                    return 1;
            continue;
        }
        char path[1024];
        if (String_Format(path, sizeof(path), "%s/%s", s->folder, name) < static_cast<int>(sizeof(path)) &&
            IsPlainFile(path))
            return 1;
    }
    return 0;
}

void COM_CloseHandle(int handle) {
    // A pak's handle must outlive the file read through it, as closing it would cut off every
    // other file in that pak. Handles from COM_FindFile should therefore be closed here, not
    // directly.
    if (!IsPackHandle(handle))
        System_HandleClose(handle);
}

void COM_WarnUppercaseName(const char *path) {
    const char *name = Path_GetFileName(path);
    if (String_HasUpper(name))
        Con_WriteWarning("Compatibility: filename \"%s\" contains uppercase", name);
}

const char *COM_LocateLooseFile(const char *name) {
    // The result lives in this static buffer and is overwritten by the next call; copy it to keep
    // it. Paks are skipped because their files have no path of their own.
    static char found[1024];
    if (!IsSafeName(name))
        return nullptr;
    for (const search_dir *s = fs_search_path; s; s = s->next) {
        if (s->pack)
            continue;
        String_Format(found, sizeof(found), "%s/%s", s->folder, name);
        if (FILE *stream = COM_FileOpen(found, "rb")) {
            COM_FileClose(stream);
            Con_WriteDevLine("Located file '%s' in '%s'", name, s->folder);
            return found;
        }
        Con_WriteDevLine("Failed to locate file '%s' in '%s'", name, s->folder);
    }
    return nullptr;
}

int COM_CountFolderEntries(const search_dir *entry) {
    int count = 0;
    for (; entry; entry = entry->next)
        if (entry->folder[0])
            count++;
    return count;
}

// ---- Listing files

struct ListRequest {
    const char *ending;
    // Values 1, 2 and 128 are tested as bits, while 4, 8, 16 and 32 must be the entire value: 4
    // combined with 1 no longer cuts names.
    int flags;
    bool demos;  // demo archives (.kz) count as well and keep their ending
};

static bool EndsAsListed(const ListRequest &request, const char *name) {
    return String_EndsWith(name, request.ending) || (request.demos && String_EndsWith(name, ".kz"));
}

// origin: "0"/"1" for the flag-32 prefix, "Q" for the base game's paks.
static void AddListName(Core_ListNode **list, const ListRequest &request, const char *file_name, const char *origin) {
    char name[64];
    String_Copy(name, file_name, sizeof(name));
    bool cut = false;
    if (request.flags == 4) {
        size_t length = std::strlen(name);
        // Flag 4 drops the last six characters, so "hillsrt.tga" becomes "hills". Names of six
        // characters or fewer would vanish and are kept whole.
        if (length > 6) {
            name[length - 6] = 0;
            cut = true;
        } else {
            Con_WriteLine("Couldn't strip filename");
            cut = true;  // added unchanged
        }
    }
    // Cuts at the last dot only: "e1.m1.bsp" becomes "e1.m1".
    if (!(request.flags & 2) && !cut && !(request.demos && String_EndsWith(name, ".kz")))
        if (char *dot = String_FindLastChar(name, '.'))
            *dot = 0;
    // Names found in several places merge into one, but the prefix takes part in the comparison,
    // so "0:start" and "1:start" both stay.
    if (request.flags == 32)
        List_AddSortedUniqueFormat(list, "%s:%s", origin, name);
    else
        List_AddSortedUnique(list, name);
}

// Replaces the list's old contents. It returns 1 only when flag 8 ended the scan early with
// matches, so 0 does not mean an empty list.
int COM_ListFiles(Core_ListNode **list, const char *subfolder, const char *ending, int minimum_size, int flags) {
    const ListRequest request{ending, flags, std::strcmp(ending, ".dem") == 0};
    List_Free(list);
    const search_dir *s = fs_search_path;
    if (flags == 8 || flags == 16 || flags == 32)
        for (int i = 0; i < fs_extra_count && s; i++)
            s = s->next;

    // A subfolder is given as "/maps": joined straight onto a folder's path it needs the slash,
    // while pak names start without one.
    const char *prefix = subfolder[0] == '/' ? subfolder + 1 : subfolder;
    size_t prefix_length = std::strlen(prefix);
    int folders_visited = 0;
    int added = 0;
    for (; s; s = s->next) {
        if (!s->pack) {
            char folder[1024];
            String_Format(folder, sizeof(folder), "%s%s", s->folder, subfolder);
            Core_ListNode *files = Folder_ListFiles(folder, nullptr);
            for (const Core_ListNode *f = files; f; f = f->next) {
                if (!EndsAsListed(request, f->text))
                    continue;
                // Until the first folder has been passed the origin is "0". That covers the paks
                // in front of it too, since they belong to the same game.
                AddListName(list, request, f->text, folders_visited ? "1" : "0");
                added++;
            }
            List_Free(&files);
            folders_visited++;
            // Flag 8 stops here if the first folder or the paks before it gave anything; otherwise
            // it goes on to the rest. Flag 16 stops either way.
            if (flags == 8 && folders_visited == 1 && added > 0)
                return 1;
            if (flags == 16)
                return 0;
            continue;
        }
        if ((flags & 128) || ((flags & 1) && std::strstr(s->pack->filename, "/ul1/")))
            continue;
        bool base_pak = std::strstr(s->pack->filename, "/ul1/") != nullptr;
        for (int i = 0; i < s->pack->file_count; i++) {
            const pack_entry &entry = s->pack->files[i];
            // The minimum size applies to pak entries only; loose files are listed whatever their
            // size.
            if (!EndsAsListed(request, entry.name) || entry.length < minimum_size)
                continue;
            const char *file_name = entry.name;
            if (prefix_length) {
                // The slash test keeps "maps2/a.bsp" out of a listing for "maps". Deeper files
                // such as "maps/x/a.bsp" do match and are listed by their last part.
                if (strncasecmp(entry.name, prefix, prefix_length) != 0 || entry.name[prefix_length] != '/')
                    continue;
                file_name = Path_GetFileName(entry.name);
            }
            AddListName(list, request, file_name, base_pak ? "Q" : folders_visited ? "1" : "0");
            added++;
        }
    }
    return 0;
}

// ---- Commands

void COM_Path_f(Core_LineTokens *) {
    // Printed in search order, so of two places holding the same file the upper one supplies it.
    Con_WriteLine("Current search path:");
    for (const search_dir *s = fs_search_path; s; s = s->next) {
        if (s->pack)
            Con_WriteLine("%s (%d files)", s->pack->filename, s->pack->file_count);
        else
            Con_WriteLine("%s", s->folder);
    }
}
