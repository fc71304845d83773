// Core library: files, folders, path texts, folder listings and the memory stream
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/appfolders.h"
#include "core/bytes.h"
#include "core/containers.h"
#include "core/heapstring.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "core/textrules.h"

// Handles files and folders by path, edits path texts, lists folders and runs a stream over
// memory. Whole-file writes share one route: OpenReplacement creates a temporary file, the content
// is written, and FinishReplacement closes it and renames it over the target. Text replacement
// reads the file, builds the new bytes in memory and saves them by that same route. The listing
// functions differ in a ListingKind that steers one recursive walk into a sorted list. A memory
// stream either reads the caller's bytes or appends to a buffer of its own, depending on how it
// was opened. Path buffers have this size, and the routines that create files or folders refuse a
// path that would be cut.
constexpr size_t kPathSize = 1024;

// --- Queries and folder operations

int File_Exists(const char *path) {
    struct stat info;
    return stat(path, &info) == 0;
}

int Folder_Exists(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// 0 stands for both an empty file and one that cannot be examined; use File_Exists to tell them
// apart.
int64_t File_GetSize(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

double File_GetModifiedTime(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 ? static_cast<double>(info.st_mtime) : 0;
}

int Path_IsRelative(const char *path) {
    return path[0] != '/';
}

int Folder_Create(const char *path) {
    struct stat info;
    // Succeeds when the folder is already there, but fails when something other than a folder has
    // the name.
    if (stat(path, &info) == 0)
        return S_ISDIR(info.st_mode) ? 1 : 0;
    if (mkdir(path, 0777) == 0)
        return 1;
    // Another process may create the folder between the stat and the mkdir; that still counts as
    // success.
    return errno == EEXIST ? 1 : 0;
}

// Creates the folders in front of the last slash: "a/b/c.txt" makes "a", then "a/b", and leaves
// "c.txt" alone. A path that ends in a slash has all its folders made. The result is that of the
// deepest folder, so a failure higher up does not by itself count.
int Folder_CreateParents(const char *path) {
    char buffer[kPathSize];
    if (String_Copy(buffer, path, sizeof(buffer)) >= sizeof(buffer))
        return 0;  // a cut path would create folders nobody asked for
    int result = 1;
    if (!buffer[0])
        return result;
    // Starts at the second character, so the slash of an absolute path does not ask for a folder
    // with an empty name.
    for (char *at = buffer + 1; *at; at++) {
        if (*at != '/')
            continue;
        *at = 0;
        result = Folder_Create(buffer);
        *at = '/';
    }
    return result;
}

// rmdir refuses a folder that still has entries.
int Folder_Delete(const char *path) {
    return rmdir(path) == 0;
}

// The C remove also deletes an empty folder on this platform.
int File_Delete(const char *path) {
    return std::remove(path) == 0;
}

int File_Rename(const char *from, const char *to) {
    return std::rename(from, to) == 0;
}

int Folder_SetCurrent(const char *path) {
    return chdir(path) == 0;
}

// The text lives in a static buffer that the next call overwrites.
const char *Folder_GetCurrent() {
    static char current[kPathSize];
    if (!getcwd(current, sizeof(current) - 1))
        Core_Fatal("Couldn't determine current directory");
    return current;
}

void File_DeleteListed(const Core_ListNode *list) {
    for (; list; list = list->next)
        File_Delete(list->text);
}

// Failures are passed over. Since a folder must be empty to go, the list has to name inner folders
// before the ones that contain them.
void Folder_DeleteListed(const Core_ListNode *list) {
    for (; list; list = list->next)
        Folder_Delete(list->text);
}

FILE *Core_OpenMakingFolders(const char *path, const char *mode) {
    char closing_mode[16];
    // Copies with one byte less than the buffer holds, so the added "e" still fits.
    String_Copy(closing_mode, mode, sizeof(closing_mode) - 1);
    if (!std::strchr(closing_mode, 'e'))
        String_Append(closing_mode, "e", sizeof(closing_mode));  // no descriptor leaks into children
    FILE *stream = std::fopen(path, closing_mode);
    if (stream)
        return stream;
    // Reached after any failed first open, even in a read mode, so folders may be created although
    // the second open fails as well.
    Folder_CreateParents(path);
    return std::fopen(path, closing_mode);
}

// --- Whole files

// New contents go to a hidden temporary file beside the target, which replaces the target
// only when everything was written, so a failed write leaves the old file as it was.
struct Replacement {
    // Open from a successful OpenReplacement until FinishReplacement closes it; each successful
    // open needs that matching call.
    FILE *stream;
    char temp[kPathSize];
};

static bool OpenReplacement(const char *path, Replacement *out) {
    // Counts across calls, so two replacements in one process get different names; the process id
    // separates processes.
    static unsigned serial;
    const char *name = std::strrchr(path, '/');
    int folder_length = name ? static_cast<int>(name - path + 1) : 0;
    name = name ? name + 1 : path;
    for (int attempt = 0; attempt < 100; attempt++) {
        // For "data/a.cfg" in process 42 with serial 0 the name is "data/.a.cfg.42-0.tmp". It
        // stays in the target's folder because rename cannot move a file between file systems.
        int length = String_Format(out->temp, sizeof(out->temp), "%.*s.%s.%d-%u.tmp", folder_length, path, name,
                                   static_cast<int>(getpid()), serial++);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(out->temp))
            return false;
        // Cleared so that an EEXIST left over from an earlier call does not cause pointless
        // retries.
        errno = 0;
        // The x in the mode makes the open fail when the name exists, so a leftover temporary file
        // is not overwritten.
        out->stream = core_hooks.fopen_write(out->temp, "wbxe");
        if (out->stream) {
            struct stat info;
            int fd = fileno(out->stream);
            // The new file takes the permission bits of the regular file it replaces, which the
            // rename would otherwise lose.
            if (fd >= 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode))
                fchmod(fd, info.st_mode & 07777);
            return true;
        }
        // Another serial number helps against a taken name but not against, say, a missing folder.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

static bool FinishReplacement(Replacement *file, const char *path, bool written) {
    // Closing flushes the last buffered bytes, so a full disk may show up only here. It must come
    // before the rename, or an incomplete file could replace the target.
    if (core_hooks.fclose(file->stream) != 0)
        written = false;
    if (written && std::rename(file->temp, path) != 0)
        written = false;
    if (!written)
        std::remove(file->temp);
    return written;
}

// Returns a heap buffer that the caller frees, or null. A length of 0 means up to the end: for a
// file of 100 bytes, offset 90 and length 0 read 10 bytes, while length 11 is refused.
unsigned char *File_ReadRange(const char *path, size_t *out_count, size_t offset, size_t length) {
    if (out_count)
        *out_count = 0;
    struct stat info;
    // An empty file gives null just like a missing one, and out_count is 0 for both. Pipes and
    // devices are refused because their reported size does not tell how much can be read.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return nullptr;
    auto size = static_cast<size_t>(info.st_size);
    // Tested before the subtractions below, which would wrap for an offset beyond the end.
    if (offset > size)
        return nullptr;
    if (length == 0)
        length = size - offset;
    else if (length > size - offset)
        return nullptr;
    FILE *stream = core_hooks.fopen_read(path, "rbe");
    if (!stream)
        return nullptr;
    if (offset && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
        core_hooks.fclose(stream);
        return nullptr;
    }
    auto *buffer = static_cast<unsigned char *>(std::malloc(length + 1));
    size_t got = buffer ? std::fread(buffer, 1, length, stream) : 0;
    core_hooks.fclose(stream);
    if (!buffer || got != length) {  // a short read is not the file's contents
        std::free(buffer);
        return nullptr;
    }
    // The extra byte lets the contents be used as a C string; it is not part of out_count.
    buffer[length] = 0;
    if (out_count)
        *out_count = got;
    return buffer;
}

unsigned char *File_ReadAll(const char *path, size_t *out_count) {
    return File_ReadRange(path, out_count, 0, 0);
}

Core_ListNode *File_ReadLines(const char *path) {
    size_t count = 0;
    unsigned char *data = File_ReadAll(path, &count);
    if (!data)
        return nullptr;
    Core_ListNode *lines = List_FromTextLines(reinterpret_cast<const char *>(data), count);
    // The file's buffer is freed once the list is built, so the list is all the caller has to
    // release.
    Core_Free(data);
    return lines;
}

int File_WriteAll(const char *path, const void *data, size_t size) {
    Replacement file;
    if (!OpenReplacement(path, &file))
        return 0;
    // An empty write skips fwrite, so data may be null when size is 0, as it is when File_Copy
    // copies an empty file.
    bool written = size == 0 || std::fwrite(data, 1, size, file.stream) == size;
    return FinishReplacement(&file, path, written);
}

int File_Copy(const char *from, const char *to) {
    struct stat info;
    if (stat(from, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    size_t count = 0;
    unsigned char *data = File_ReadAll(from, &count);
    // File_ReadAll also returns null for an empty source. The size tells the cases apart, so an
    // empty file is still copied as an empty file.
    if (!data && info.st_size != 0)
        return 0;  // unreadable: keep the destination
    int written = File_WriteAll(to, data, count);
    Core_Free(data);
    return written;
}

// All or nothing in its result, not in its effect: blocks copied before a failure stay in the
// destination and both streams have moved on.
size_t File_CopyStream(FILE *destination, FILE *source, size_t count) {
    unsigned char block[4096];
    for (size_t left = count; left > 0;) {
        size_t want = left < sizeof(block) ? left : sizeof(block);
        if (std::fread(block, 1, want, source) != want)
            return 0;
        if (std::fwrite(block, 1, want, destination) != want)
            return 0;
        left -= want;
    }
    return count;
}

size_t File_SaveFromStream(FILE *source, size_t count, const char *path) {
    Replacement file;
    if (!OpenReplacement(path, &file))
        return 0;
    bool written = File_CopyStream(file.stream, source, count) == count;
    // With a count of 0 an empty file is created and the result is still 0, the same as for a
    // failure.
    return FinishReplacement(&file, path, written) ? count : 0;
}

size_t File_CopyFromFile(FILE *destination, size_t count, const char *path) {
    FILE *source = core_hooks.fopen_write(path, "rbe");
    if (!source)
        return 0;
    size_t copied = File_CopyStream(destination, source, count);
    core_hooks.fclose(source);
    return copied;
}

// Formats the pattern, then puts the lowest free number in place of the asterisk: "shots/a*.tga"
// tries "shots/a00000.tga", then "shots/a00001.tga". Returns the number used. The file is not
// created, so the name stays free until the caller makes it.
int File_MakeNumberedName(char *out, size_t out_size, const char *format, ...) {
    char pattern[kPathSize];
    va_list args;
    va_start(args, format);
    String_FormatV(pattern, sizeof(pattern), format, args);
    va_end(args);
    const char *star = std::strchr(pattern, '*');
    if (!star)
        Core_Fatal("No asterisk in filename");
    const char *slash = std::strrchr(pattern, '/');
    // star is the first asterisk, so one in a folder part is caught even when the file name has
    // another.
    if (slash && star < slash)
        Core_Fatal("Asterisk not in final path element");
    // every '*' takes the number; a name that would not fit could only be a cut one
    size_t stars = 0;
    for (const char *at = pattern; *at; at++)
        stars += *at == '*';
    // Each asterisk grows from one character to five digits, which adds four.
    if (std::strlen(pattern) + stars * 4 < sizeof(pattern)) {
        for (int n = 0; n <= 9999; n++) {
            char number[8];
            String_Format(number, sizeof(number), "%05d", n);
            char candidate[kPathSize];
            String_Copy(candidate, pattern, sizeof(candidate));
            String_ReplaceAll(candidate, sizeof(candidate), "*", number);
            if (!File_Exists(candidate)) {
                String_Copy(out, candidate, out_size);
                return n;
            }
        }
    }
    // Reached when the expanded name would be too long as well as when all 10000 numbers are
    // taken.
    Core_Fatal("Couldn't create wildcard file \"%s\"", pattern);
}

// --- Text replacement inside files

// Works on the file's bytes, not on a C string, so bytes after a 0 byte survive.
static unsigned char *ReplaceBytes(const unsigned char *data, size_t length, const char *find,
                                   const char *replacement, size_t *out_length, int *out_count) {
    size_t find_length = find ? std::strlen(find) : 0;
    size_t replacement_length = replacement ? std::strlen(replacement) : 0;
    int count = 0;
    size_t new_length = length;
    // A null or empty find text matches nothing, so the result is a plain copy with a count of 0.
    if (find_length) {
        for (const unsigned char *at = data, *end = data + length;
             (at = static_cast<const unsigned char *>(memmem(at, end - at, find, find_length)));
             at += find_length) {
            count++;
            // Subtracting first cannot wrap, because the matches do not overlap and lie within the
            // data. Replacing "X" by "yy" in "aXbX" takes the length from 4 to 5 to 6.
            new_length = new_length - find_length + replacement_length;
        }
    }
    auto *result = static_cast<unsigned char *>(std::malloc(new_length + 1));
    if (!result)
        return nullptr;
    unsigned char *out = result;
    const unsigned char *at = data, *end = data + length;
    // The second pass must find the same matches as the first, since the buffer was sized from
    // them. With no match it is skipped and the copy below moves everything.
    while (count && at < end) {
        auto *hit = static_cast<const unsigned char *>(memmem(at, end - at, find, find_length));
        if (!hit)
            break;
        std::memcpy(out, at, hit - at);
        out += hit - at;
        std::memcpy(out, replacement, replacement_length);
        out += replacement_length;
        at = hit + find_length;
    }
    std::memcpy(out, at, end - at);
    result[new_length] = 0;
    *out_length = new_length;
    *out_count = count;
    return result;
}

// Returns the new contents, owned by the caller, or null when the file is empty, unreadable or
// cannot be saved. The file is written again even when nothing matched.
static unsigned char *ReplaceInFile(const char *path, const char *find, const char *replacement,
                                    size_t *out_length, int *out_count) {
    size_t length = 0;
    unsigned char *old_text = File_ReadRange(path, &length, 0, 0);
    if (!old_text)
        return nullptr;
    unsigned char *new_text = ReplaceBytes(old_text, length, find, replacement, out_length, out_count);
    Core_Free(old_text);
    if (!new_text)
        return nullptr;
    if (!File_WriteAll(path, new_text, *out_length)) {
        Core_Free(new_text);
        return nullptr;
    }
    return new_text;
}

int File_ReplaceText(const char *path, const char *find, const char *replacement) {
    size_t length = 0;
    int count = 0;
    unsigned char *text = ReplaceInFile(path, find, replacement, &length, &count);
    // -1 reports a failure, which keeps it apart from 0 for a file without a match.
    if (!text)
        return -1;
    Core_Free(text);
    return count;
}

// Works through the pairs in order, with a full read and save for each, so a later pair sees the
// output of earlier ones: a to b followed by b to c turns "a" into "c". Failed pairs add nothing
// to the total.
int File_ReplaceTextTable(const char *path, const String_ReplacePair *pairs) {
    int total = 0;
    for (; pairs->find; pairs++) {
        int count = File_ReplaceText(path, pairs->find, pairs->replacement);
        if (count != -1)
            total += count;
    }
    return total;
}

char *File_ReplaceTextKeep(const char *path, const char *find, const char *replacement, size_t *out_size,
                           int *out_count) {
    size_t length = 0;
    int count = 0;
    unsigned char *text = ReplaceInFile(path, find, replacement, &length, &count);
    if (!text)
        return nullptr;
    // The size includes the final zero byte: 10 bytes of text report 11. On failure neither output
    // is touched.
    if (out_size)
        *out_size = length + 1;
    if (out_count)
        *out_count = count;
    return reinterpret_cast<char *>(text);
}

// Both the name list and the pair table end with a null entry. The files are handled one after
// another, so those before a missing one are already changed when the fatal error comes.
int File_ReplaceTextInFiles(const char *folder, const char *const *names, const String_ReplacePair *pairs) {
    for (; *names; names++) {
        char path[kPathSize];
        String_Format(path, sizeof(path), "%s/%s", folder, *names);
        if (!File_Exists(path))
            Core_Fatal("File '%s' not found", path);
        for (const String_ReplacePair *pair = pairs; pair->find; pair++) {
            Clipboard_SetText(pair->replacement);
            File_ReplaceText(path, pair->find, pair->replacement);
        }
    }
    return 1;
}

// --- Little-endian values on a stream

int File_GetShortLE(FILE *stream) {
    // Two statements fix the reading order; inside a single expression the calls could run in
    // either order.
    int low = std::getc(stream);
    int high = std::getc(stream);
    if (low == EOF || high == EOF)
        return -1;
    // The cast restores the sign: the bytes FE FF give -2. The bytes FF FF give -1, which looks
    // the same as end of file.
    return static_cast<int16_t>(low | high << 8);
}

int File_GetLongLE(FILE *stream) {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int byte = std::getc(stream);
        if (byte == EOF)
            return -1;
        // Collected in an unsigned value so that the top byte may reach bit 31. The bytes 78 56 34
        // 12 give 0x12345678.
        value |= static_cast<uint32_t>(byte) << shift;
    }
    return static_cast<int32_t>(value);
}

int File_PutShortLE(FILE *stream, int value) {
    if (std::putc(value & 0xff, stream) == EOF || std::putc((value >> 8) & 0xff, stream) == EOF)
        return -1;
    return 0;
}

int File_PutLongLE(FILE *stream, int value) {
    // Shifting the unsigned form gives the two's complement bytes: -2 is written as FE FF FF FF.
    auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        if (std::putc(static_cast<int>((bits >> shift) & 0xff), stream) == EOF)
            return -1;
    return 0;
}

// --- Path texts

const char *Path_GetFileName(const char *path) {
    return String_AfterLastChar(path, '/');
}

const char *Path_SkipFirstElement(const char *path) {
    return String_AfterChar(path, '/');
}

// "a/b/c.txt" gives "b/c.txt", a pointer into the argument. With a single slash, as in "b/c.txt",
// there is no second one to start after and the result is null.
const char *Path_GetLastTwoElements(const char *path) {
    const char *last = std::strrchr(path, '/');
    if (!last)
        return nullptr;
    for (const char *at = last; at > path;)
        if (*--at == '/')
            return at + 1;
    return nullptr;
}

char *Path_CopyLastTwoElements(const char *path) {
    if (const char *two = Path_GetLastTwoElements(path))
        return strdup(two);
    // Arriving here means at most one slash. "b/c.txt" is already two elements and is copied
    // whole; "c.txt" and "/c.txt" give null. The caller frees the copy.
    const char *slash = std::strchr(path, '/');
    if (slash && slash != path)
        return strdup(path);
    return nullptr;
}

const char *Path_GetExtension(const char *path) {
    const char *dot = std::strrchr(path, '.');
    // A slash behind the last dot means the dot belongs to a folder, as in "dir.d/file". Otherwise
    // the result includes the dot and points into path.
    if (!dot || std::strchr(dot, '/'))
        return "";
    return dot;
}

char *Path_StripExtension(char *path) {
    if (char *dot = std::strrchr(path, '.'))
        *dot = 0;
    return path;
}

void Path_CopyWithoutExtension(char *destination, const char *source, size_t size) {
    if (size == 0)
        return;
    if (!source[0]) {
        destination[0] = 0;
        return;
    }
    String_Copy(destination, source, size);
    // Scans back from the end, so just the last extension goes: "a.b.c" becomes "a.b". A dot at
    // the very start is kept, so ".cfg" stays whole.
    for (size_t at = std::strlen(destination); at-- > 0;) {
        if (destination[at] == '.') {
            if (at != 0)
                destination[at] = 0;
            return;
        }
        // The start of the file name is reached without a dot, so dots in folder names are left
        // alone.
        if (at > 0 && (destination[at - 1] == '/' || destination[at - 1] == '\\'))
            return;
    }
}

// The extension is appended as given, so it has to bring its own dot. "a.tar" stays as it is here,
// while Path_EnsureExtension with ".gz" makes it "a.tar.gz" and Path_SetExtension makes it "a.gz".
size_t Path_AddExtensionIfNone(char *path, const char *extension, size_t size) {
    if (*Path_GetExtension(path))
        return 0;
    return String_Append(path, extension, size);
}

size_t Path_EnsureExtension(char *path, const char *extension, size_t size) {
    if (strcasecmp(Path_GetExtension(path), extension) == 0)
        return 0;
    return String_Append(path, extension, size);
}

size_t Path_SetExtension(char *path, const char *extension, size_t size) {
    const char *old = Path_GetExtension(path);
    if (strcasecmp(old, extension) == 0)
        return 0;
    // old points into path but is const; the index reaches the same character through the writable
    // pointer.
    if (*old)
        path[old - path] = 0;
    return String_Append(path, extension, size);
}

// Cuts at the last slash and drops the slash too, so "/a" becomes an empty text; a path without a
// slash is unchanged.
char *Path_StripFileName(char *path) {
    if (char *slash = std::strrchr(path, '/'))
        *slash = 0;
    return path;
}

char *Path_StripTrailingSlash(char *path) {
    if (String_EndsWith(path, "/"))
        path[std::strlen(path) - 1] = 0;
    return path;
}

char *Path_ToForwardSlashes(char *path) {
    return String_ReplaceChar(path, '\\', '/', nullptr);
}

char *Path_ToBackslashes(char *path) {
    return String_ReplaceChar(path, '/', '\\', nullptr);
}

char *Path_ToForwardSlashesCopy(const char *path) {
    char *copy = strdup(path);
    return copy ? Path_ToForwardSlashes(copy) : nullptr;
}

char *Path_ToBackslashesCopy(const char *path) {
    char *copy = strdup(path);
    return copy ? Path_ToBackslashes(copy) : nullptr;
}

// Fields count from 1, and the caller frees the copy. Field 2 of "a.b.c" is "b"; for "a..c" it is
// null, while for "a." it is an empty text because the last field may be empty.
char *Path_GetDotField(const char *text, int n) {
    if (!text || n < 1)
        return nullptr;
    const char *start = text;
    for (int field = 1; field < n; field++) {
        const char *dot = std::strchr(start, '.');
        if (!dot)
            return nullptr;
        start = dot + 1;
    }
    const char *end = std::strchr(start, '.');
    if (end == start)
        return nullptr;  // an empty field that is not the last
    return strndup(start, end ? static_cast<size_t>(end - start) : std::strlen(start));
}

// --- Folder listings

enum class ListingKind { FilePaths, Files, FilesRecursive, AllRecursive, FilesRelative };

// State shared by all levels of one walk. The real root is borrowed from ListFolder, which frees
// it after the walk; the list is what survives.
struct ListingWalk {
    ListingKind kind;
    const char *filter;
    size_t root_length;   // of the folder as given, for the relative texts
    const char *root_real;  // the folder with every link resolved
    size_t root_real_length;
    Core_ListNode *list;
};

enum class EntryKind { Skip, File, Folder };

static bool LiesInside(const ListingWalk &walk, const char *real) {
    // The real path "/" already ends in a slash, so the test below would look for a second one;
    // every absolute path lies inside it.
    if (walk.root_real_length == 1)  // the root folder itself
        return true;
    // The character after the prefix must be a slash, or the root "/data/a" would also accept
    // "/data/ab/x".
    return std::strncmp(real, walk.root_real, walk.root_real_length) == 0 && real[walk.root_real_length] == '/';
}

// A link is taken as a file when it ends at a file inside the listed folder; it is never walked.
static EntryKind ClassifyEntry(const ListingWalk &walk, const char *full) {
    struct stat info;
    // lstat looks at the link itself, which is how links are told apart from real folders. An
    // entry that vanished meanwhile is skipped.
    if (lstat(full, &info) != 0)
        return EntryKind::Skip;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (!S_ISLNK(info.st_mode))
        return EntryKind::File;
    char *real = realpath(full, nullptr);  // fails for loops and dangling links
    if (!real)
        return EntryKind::Skip;
    EntryKind kind = EntryKind::Skip;
    // Both tests use the resolved path, so a link to a folder, or to a place outside the listed
    // one, is left out.
    if (LiesInside(walk, real) && stat(real, &info) == 0 && !S_ISDIR(info.st_mode))
        kind = EntryKind::File;
    std::free(real);
    return kind;
}

static void AddListed(ListingWalk &walk, const char *full, const char *name) {
    switch (walk.kind) {
    case ListingKind::Files:
        if (Core_ListNode *node = List_AddSortedKeepCase(&walk.list, name))
            node->path = strdup(full);
        break;
    case ListingKind::FilesRelative:
        // Skips the folder as given and the slash after it: with "base" of length 4,
        // "base/x/y.txt" is listed as "x/y.txt".
        if (Core_ListNode *node = List_AddSortedKeepCase(&walk.list, full + walk.root_length + 1))
            node->path = strdup(full);
        break;
    default:
        List_AddSortedKeepCase(&walk.list, full);
        break;
    }
}

static void WalkFolder(ListingWalk &walk, const char *folder, DIR *dir) {
    bool recursive = walk.kind != ListingKind::FilePaths && walk.kind != ListingKind::Files;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Leaves out hidden entries and also "." and "..", which would send the walk round in
        // circles or out of the folder. Temporary files of a running replacement start with a dot
        // and stay out too.
        if (name[0] == '.')
            continue;
        // The filter is tested against folder names as well, so a folder that does not match is
        // neither listed nor entered.
        if (walk.filter && !String_MatchFilter(name, walk.filter))
            continue;
        // One such buffer lies on the stack for each level. The path limit bounds the depth, since
        // a level adds at least two characters.
        char full[kPathSize];
        int length = String_Format(full, sizeof(full), "%s/%s", folder, name);
        if (length < 0 || static_cast<size_t>(length) >= sizeof(full))
            continue;  // a cut path would name some other file
        switch (ClassifyEntry(walk, full)) {
        case EntryKind::Skip:
            break;
        case EntryKind::File:
            AddListed(walk, full, name);
            break;
        case EntryKind::Folder:
            if (!recursive)
                break;
            // O_NOFOLLOW: the folder may have been swapped for a link since it was looked at
            if (int fd = open(full, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
                // From here the directory stream owns the descriptor and closedir closes it; a
                // separate close is needed only if fdopendir fails.
                if (DIR *sub = fdopendir(fd)) {
                    WalkFolder(walk, full, sub);
                    closedir(sub);
                } else {
                    close(fd);
                }
            }
            // A folder that could not be opened is still listed.
            if (walk.kind == ListingKind::AllRecursive)
                AddListed(walk, full, name);
            break;
        }
    }
}

// Returns null for a folder that cannot be resolved or opened, and also for one with no matching
// entries.
static Core_ListNode *ListFolder(const char *folder, const char *filter, ListingKind kind) {
    char *root_real = realpath(folder, nullptr);
    if (!root_real)
        return nullptr;
    ListingWalk walk{kind, filter, std::strlen(folder), root_real, std::strlen(root_real), nullptr};
    if (DIR *dir = opendir(folder)) {
        WalkFolder(walk, folder, dir);
        closedir(dir);
    }
    std::free(root_real);
    return walk.list;
}

Core_ListNode *Folder_ListFilePaths(const char *folder, const char *filter) {
    return ListFolder(folder, filter, ListingKind::FilePaths);
}

// The text of a node is the bare name and its path holds the full one; Folder_ListFilePaths puts
// the full path in the text instead.
Core_ListNode *Folder_ListFiles(const char *folder, const char *filter) {
    return ListFolder(folder, filter, ListingKind::Files);
}

Core_ListNode *Folder_ListFilesRecursive(const char *folder, const char *filter) {
    return ListFolder(folder, filter, ListingKind::FilesRecursive);
}

Core_ListNode *Folder_ListAllRecursive(const char *folder, const char *filter) {
    return ListFolder(folder, filter, ListingKind::AllRecursive);
}

Core_ListNode *Folder_ListFilesRelative(const char *folder, const char *filter) {
    return ListFolder(folder, filter, ListingKind::FilesRelative);
}

// --- Memory stream

constexpr int kStreamBlock = 1024;

// With data the stream reads the caller's bytes in place, so they must outlive it. With null data
// it becomes a write stream with one zeroed block, and length is ignored.
Core_MemStream *MemStream_Open(const void *data, int length) {
    if (data && length < 0)
        return nullptr;
    auto *stream = static_cast<Core_MemStream *>(std::calloc(1, sizeof(Core_MemStream)));
    if (!stream)
        return nullptr;
    if (data) {
        stream->read_data = static_cast<const unsigned char *>(data);
        stream->length = length;
        return stream;
    }
    stream->write_buffer = static_cast<unsigned char *>(std::calloc(kStreamBlock, 1));
    if (!stream->write_buffer) {
        std::free(stream);
        return nullptr;
    }
    stream->owns = 1;
    stream->capacity = kStreamBlock;
    stream->block_count = 1;
    return stream;
}

int MemStream_Close(Core_MemStream *stream, unsigned char **out_data, int *out_length) {
    if (!stream)
        return 0;
    if (stream->owns && out_data) {
        // Gives the buffer to the caller, cut down to the data and its zero byte. If shrinking
        // fails, the larger block is still valid and is handed over instead.
        auto *shrunk = static_cast<unsigned char *>(std::realloc(stream->write_buffer, stream->length + 1));
        *out_data = shrunk ? shrunk : stream->write_buffer;
        if (out_length)
            *out_length = stream->length;
    } else {
        Core_Free(stream->write_buffer);
    }
    Core_Free(stream);
    return 0;
}

int MemStream_Free(Core_MemStream *stream) {
    if (!stream)
        return 0;
    Core_Free(stream->write_buffer);
    Core_Free(stream);
    return 0;
}

static int Remaining(const Core_MemStream *stream) {
    // A write stream has nothing to read, so the read functions fail on it.
    return stream->read_data ? stream->length - stream->position : 0;
}

int MemStream_GetByte(Core_MemStream *stream) {
    if (Remaining(stream) < 1)
        return -1;
    return stream->read_data[stream->position++];
}

int MemStream_GetShort(Core_MemStream *stream) {
    // Checked before moving, so a failed read leaves the position where it was. -1 is also a valid
    // value here, unlike in MemStream_GetByte.
    if (Remaining(stream) < 2)
        return -1;
    const unsigned char *at = stream->read_data + stream->position;
    stream->position += 2;
    return static_cast<int16_t>(Bytes_Little16(at));
}

int MemStream_GetLong(Core_MemStream *stream) {
    if (Remaining(stream) < 4)
        return -1;
    const unsigned char *at = stream->read_data + stream->position;
    stream->position += 4;
    return Bytes_LittleInt32(at);
}

size_t MemStream_Read(void *destination, size_t item_size, size_t count, Core_MemStream *stream) {
    if (item_size == 0 || !stream->read_data)
        return item_size == 0 ? count : 0;
    auto *out = static_cast<unsigned char *>(destination);
    size_t items = 0;
    // Copies whole items only: with 10 bytes left, items of 4 and a count of 5, two items are read
    // and 2 bytes remain.
    while (items < count && item_size <= static_cast<size_t>(Remaining(stream))) {
        std::memcpy(out, stream->read_data + stream->position, item_size);
        out += item_size;
        stream->position += static_cast<int>(item_size);
        items++;
    }
    return items;
}

// The origins 0, 1 and 2 count from the start, the position and the end. At position 40 of 100
// with origin 1, offsets -40 to 60 are accepted; 61 gives -1 and -41 gives -2. Writing ignores the
// position and appends at the end.
int MemStream_Seek(Core_MemStream *stream, long offset, int origin) {
    long base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = stream->position; break;
    case 2:
        if (offset > 0)
            return -1;
        base = stream->length;
        break;
    default: return -1;
    }
    // Compared with the room left instead of adding first, since base + offset could overflow for
    // a huge offset.
    if (offset > stream->length - base)
        return -1;
    if (offset < -base)
        return -2;
    stream->position = static_cast<int>(base + offset);
    return 0;
}

int MemStream_Tell(const Core_MemStream *stream) {
    return stream->position;
}

// Keeps at least one zero byte after the data: grows whenever length + extra reaches the capacity.
static bool ReserveWrite(Core_MemStream *stream, size_t extra) {
    if (!stream->owns || !stream->write_buffer)
        return false;
    // Growth adds at most one block beyond the data, so leaving a block's room below INT_MAX is
    // enough.
    if (extra > static_cast<size_t>(INT_MAX - kStreamBlock - stream->length))
        return false;
    // The check above keeps the grown capacity within int.
    void *buffer = stream->write_buffer;
    // Buffer_Reserve works on size_t while the stream keeps int, so the values go through locals
    // and are stored back on success.
    size_t capacity = static_cast<size_t>(stream->capacity);
    size_t blocks = static_cast<size_t>(stream->block_count);
    if (!Buffer_Reserve(&buffer, extra, static_cast<size_t>(stream->length), &capacity, &blocks, kStreamBlock))
        return false;
    stream->write_buffer = static_cast<unsigned char *>(buffer);
    stream->capacity = static_cast<int>(capacity);
    stream->block_count = static_cast<int>(blocks);
    return true;
}

int MemStream_PutByte(int byte, Core_MemStream *stream) {
    if (!ReserveWrite(stream, 1))
        return -1;
    stream->write_buffer[stream->length++] = static_cast<unsigned char>(byte);
    // Returns the byte as stored, so writing -1 gives 255 and cannot be confused with the failure
    // value.
    return static_cast<unsigned char>(byte);
}

size_t MemStream_Write(const void *source, size_t item_size, size_t count, Core_MemStream *stream) {
    // Refuses a product that would wrap to a small total and so pass the reservation.
    if (item_size && count > SIZE_MAX / item_size)
        return 0;
    size_t total = item_size * count;
    if (!ReserveWrite(stream, total))
        return 0;
    if (total)
        std::memcpy(stream->write_buffer + stream->length, source, total);
    stream->length += static_cast<int>(total);
    return count;
}

// The text is formatted into a heap block first, which gives its length before space is reserved.
// The final zero is not written as data; the reservation leaves one behind it.
int MemStream_Printf(Core_MemStream *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    size_t length = 0;
    char *text = String_FormatAllocV(0, &length, nullptr, format, args);
    va_end(args);
    if (!text)
        return 0;
    MemStream_Write(text, 1, length, stream);
    Core_Free(text);
    return static_cast<int>(length);
}
