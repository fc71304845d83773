// Archives and downloads: the pak archive library and the pak and zip console tools
#include "archive/paklib.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "archive/zip.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/textrules.h"
#include "engine/console.h"
#include "engine/showfile.h"

// Headers and directory entries are read and written as raw structs with no byte swapping, so on a
// big-endian machine every position and length would come out reversed.
static_assert(std::endian::native == std::endian::little, "pak fields are read as stored");

// The one record shared by all functions here that take an archive path. Each Pak_Open refills it,
// so a pointer from an earlier call then describes the newly opened archive: take what you need
// from a record before calling anything that opens a pak again.
pak_record pak_open_record;

// The entry count comes from an integer division, so a directory length with a partial entry at
// its end is tolerated. The extra 63 bytes let such a remainder pass at the maximum too, without
// the count rising above PAK_MAX_FILES.
constexpr int64_t kMaxDirectoryBytes = int64_t{PAK_MAX_FILES} * PAK_ENTRY_BYTES + 63;
constexpr size_t kPathChars = 1024;

// Deleting an entry just clears the first byte of its name. The slot stays in the directory, so
// loops over entries must ask this before using one.
static bool IsLive(const pak_entry &entry) {
    return entry.name[0] != 0;
}

// Clears the whole field first, so that no bytes of an older name or of uninitialised memory end
// up in the archive behind the terminator.
static void SetName(pak_entry &entry, const char *name) {
    std::memset(entry.name, 0, sizeof(entry.name));
    String_Copy(entry.name, name, sizeof(entry.name));  // cut to 55 characters
}

// Checks a header and directory read from an archive of the given size; the message names it.
// Every entry must lie inside the archive, so the operations can trust positions and lengths.
static bool CheckDirectory(const char *name, const pak_header &header, int64_t size, bool in_memory) {
    // The magic is four bytes without a terminator, hence memcmp and not a string compare.
    if (std::memcmp(header.magic, "PACK", 4) != 0) {
        if (in_memory)
            Core_Print("Data not a packfile");
        else
            Core_Print("%s is not a packfile", name);
        return false;
    }
    // This bound keeps the count within PAK_MAX_FILES before anything is read into the directory
    // array. A negative length passes here and is caught by the check on the directory's place
    // below.
    if (header.directory_length > kMaxDirectoryBytes) {
        Core_Print("%s has %d files > max %d", name, header.directory_length / PAK_ENTRY_BYTES, PAK_MAX_FILES);
        return false;
    }
    // Works in 64 bits so that a large offset plus a large length cannot wrap, and counts whole
    // entries only. With 64-byte entries, offset 12 and length 130 give 2 entries and an end of 12
    // + 128 = 140.
    int64_t end = int64_t{header.directory_offset} + header.directory_length / PAK_ENTRY_BYTES * PAK_ENTRY_BYTES;
    // An empty directory may sit anywhere inside the file; a real one lies after the header.
    bool misplaced = header.directory_offset < (header.directory_length >= PAK_ENTRY_BYTES ? PAK_HEADER_BYTES : 0);
    if (header.directory_length < 0 || misplaced || end > size) {
        Core_Print("%s has a damaged directory", name);
        return false;
    }
    return true;
}

// Completes the check that CheckDirectory begins, once the entries are in memory. Deleted entries
// are checked as well, because Pak_AddFile uses their positions too when it looks for the end of
// the stored data.
static bool CheckEntries(const char *name, pak_entry *directory, int count, int64_t size) {
    for (int i = 0; i < count; i++) {
        pak_entry &entry = directory[i];
        // A name that fills the whole field has no terminator on disk. Setting one here lets the
        // later string calls on names stop inside the field.
        entry.name[PAK_NAME_FIELD - 1] = 0;
        // The sum is made in 64 bits: two values near the 32-bit limit would otherwise overflow
        // and could pass the test.
        if (entry.position < 0 || entry.length < 0 || int64_t{entry.position} + entry.length > size) {
            Core_Print("%s has a damaged directory", name);
            return false;
        }
    }
    return true;
}

// Leaves the stream at its end, so a caller that goes on to read must seek back. Gives -1 when the
// size cannot be found.
static int64_t StreamSize(FILE *file) {
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(file);
    return size;
}

// Loads header and directory into the shared record after checking both. For reading, the file is
// closed again before the return and the record's file stays null; for writing it stays open, and
// the caller must end with Pak_Close on every path. A null result leaves nothing open.
pak_record *Pak_Open(const char *path, int for_writing) {
    pak_record &record = pak_open_record;
    // A handle left from an earlier open for writing is closed first, since the record has room
    // for one and the old one would be lost.
    if (record.file) {
        core_hooks.fclose(record.file);
        record.file = nullptr;
    }
    // A result as large as the buffer means the path did not fit. It is refused, because the cut
    // path would name some other file.
    if (!path || String_Copy(record.path, path, sizeof(record.path)) >= sizeof(record.path))
        return nullptr;
    if (!File_Exists(path) || Folder_Exists(path))
        return nullptr;  // the writing hook would make folders for a pak that is not there
    // The mode r+ changes the file in place and keeps its contents, which adding, deleting and
    // renaming depend on.
    FILE *file = for_writing ? core_hooks.fopen_write(path, "r+be") : core_hooks.fopen_read(path, "rbe");
    if (!file)
        return nullptr;
    record.count = 0;
    record.file_size = StreamSize(file);
    // StreamSize has moved to the end, so the seek to 0 must come before the header is read. The
    // size test keeps files shorter than a header out.
    bool ok = record.file_size >= PAK_HEADER_BYTES && std::fseek(file, 0, SEEK_SET) == 0 &&
              std::fread(&record.header, sizeof(record.header), 1, file) == 1;
    if (!ok)
        Core_Print("%s is not a packfile", path);
    ok = ok && CheckDirectory(path, record.header, record.file_size, false);
    if (ok) {
        // An empty pak is valid: with a count of 0 the read returns 0, which equals the count, and
        // the open succeeds.
        record.count = record.header.directory_length / PAK_ENTRY_BYTES;
        ok = std::fseek(file, record.header.directory_offset, SEEK_SET) == 0 &&
             std::fread(record.directory, sizeof(pak_entry), static_cast<size_t>(record.count), file) ==
                 static_cast<size_t>(record.count) &&
             CheckEntries(path, record.directory, record.count, record.file_size);
    }
    // The directory is in memory by now, so readers need no handle. Those that want entry data
    // open the file again by its path.
    if (!ok || !for_writing) {
        core_hooks.fclose(file);
        return ok ? &record : nullptr;
    }
    record.file = file;
    return &record;
}

// Closes the file but frees nothing, since the record is static. A null record, or one opened for
// reading, is left alone.
void Pak_Close(pak_record *record) {
    if (record && record->file) {
        core_hooks.fclose(record->file);
        record->file = nullptr;
    }
}

// Compares without regard to case and gives the first match, so with duplicate names the later
// ones are not reached. A null or empty name gives -1.
static int FindLive(const pak_entry *directory, int count, const char *name) {
    if (!name || !name[0])
        return -1;
    for (int i = 0; i < count; i++)
        if (IsLive(directory[i]) && strcasecmp(directory[i].name, name) == 0)
            return i;
    return -1;
}

// One lookup with three results: kind 2 gives the length, kind 3 the position and other values the
// index. -1 stands for both an archive that does not open and a name that is not there; 0 is a
// real answer, such as the length of an empty file.
int Pak_FindEntry(const char *path, const char *name, int kind) {
    pak_record *record = Pak_Open(path, 0);
    if (!record)
        return -1;
    int index = FindLive(record->directory, record->count, name);
    if (index < 0)
        return -1;
    if (kind == 2)
        return record->directory[index].length;
    if (kind == 3)
        return record->directory[index].position;
    return index;
}

// Gives 0 for the first entry and also for a missing one or an unreadable archive. Use
// Pak_HasEntry to tell these apart.
int Pak_EntryIndex(const char *path, const char *name) {
    int index = Pak_FindEntry(path, name, 0);
    return index > 0 ? index : 0;
}

int Pak_HasEntry(const char *path, const char *name) {
    return Pak_FindEntry(path, name, 0) >= 0 ? 1 : 0;
}

// Copies one entry's bytes from an open archive to a new file. The position is set on each call,
// so entries can be written in whatever order the caller likes.
static bool WriteBytes(const char *path, FILE *source, const pak_entry &entry) {
    FILE *out = Core_OpenMakingFolders(path, "wb");
    if (!out)
        return false;
    bool ok = std::fseek(source, entry.position, SEEK_SET) == 0 &&
              File_CopyStream(out, source, static_cast<size_t>(entry.length)) == static_cast<size_t>(entry.length);
    // The last buffered bytes are written by fclose, so a full disk may show up here for the first
    // time.
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}

// Works in two ways. With a name, the destination is the full path of the output file and the
// first match ends the loop; without one, it is a folder and each live entry goes below it under
// its own name. The result is the number of files written, or 0 as soon as one fails.
int Pak_Extract(const char *path, const char *name, const char *destination) {
    pak_record *record = Pak_Open(path, 0);
    if (!record || !destination || !destination[0])
        return 0;
    if (!name) {  // a hostile name refuses the whole archive before anything is written
        for (int i = 0; i < record->count; i++) {
            // Names are checked just for a full extraction, where they become part of the output
            // path. With a single name the caller supplies the whole path.
            if (IsLive(record->directory[i]) && !Zip_IsSafeName(record->directory[i].name)) {
                Core_Print("Refused unsafe entry name in %s", path);
                return 0;
            }
        }
    }
    // Pak_Open has closed its own handle after loading the directory, so the data needs a new one.
    FILE *source = core_hooks.fopen_read(path, "rbe");
    if (!source)
        return 0;
    int written = 0;
    for (int i = 0; i < record->count; i++) {
        const pak_entry &entry = record->directory[i];
        if (!IsLive(entry) || (name && strcasecmp(entry.name, name) != 0))
            continue;
        char out[kPathChars];
        int length = name ? String_Format(out, sizeof(out), "%s", destination)
                          : String_Format(out, sizeof(out), "%s/%s", destination, entry.name);
        // The formatted length leaves out the terminator, so a length equal to the buffer size is
        // already too long. Such a path counts as a failure and is not written in cut form.
        if (length < 0 || static_cast<size_t>(length) >= sizeof(out) || !WriteBytes(out, source, entry)) {
            written = 0;
            break;
        }
        Core_Print("Extracted to %s", out);
        written++;
        if (name)
            break;
    }
    core_hooks.fclose(source);
    return written;
}

int Pak_ExtractOne(const char *path, const char *name, const char *destination_file) {
    // The test for a name must come first: Pak_Extract takes a null name as a request for the
    // whole archive.
    return name && Pak_Extract(path, name, destination_file) == 1 ? 1 : 0;
}

int Pak_ExtractAll(const char *path, const char *destination_folder) {
    return Pak_Extract(path, nullptr, destination_folder);
}

// Builds the list for both public list functions; the caller owns it and releases it with
// List_Free. With sizes, an entry "maps/a.bsp" of 1200 bytes and the separator ":" gives
// "maps/a.bsp:1200"; a null separator means a tab. Null is returned for an unreadable pak and for
// one without live entries.
static Core_ListNode *ListLive(const char *path, bool with_sizes, const char *separator) {
    pak_record *record = Pak_Open(path, 0);
    if (!record)
        return nullptr;
    Core_ListNode *list = nullptr;
    for (int i = 0; i < record->count; i++) {
        const pak_entry &entry = record->directory[i];
        if (!IsLive(entry))
            continue;
        if (!with_sizes) {
            List_AppendCopy(&list, entry.name, std::strlen(entry.name));
            continue;
        }
        char text[PAK_NAME_FIELD + 64];
        int length = String_Format(text, sizeof(text), "%s%s%d", entry.name, separator ? separator : "\t",
                                   entry.length);
        // A formatting error gives a negative length, which would turn into a huge one in the
        // cast. It is taken as 0 instead.
        List_AppendCopy(&list, text, static_cast<size_t>(std::max(length, 0)));
    }
    return list;
}

Core_ListNode *Pak_ListNamesWithSizes(const char *path, const char *separator) {
    return ListLive(path, true, separator);
}

Core_ListNode *Pak_ListNames(const char *path) {
    return ListLive(path, false, nullptr);
}

// Writes the directory at the offset in the header, then the header itself, so both must be up to
// date in the record before the call. The flush makes write errors show in the result and not at
// the close.
static bool WriteDirectory(pak_record *record) {
    return std::fseek(record->file, record->header.directory_offset, SEEK_SET) == 0 &&
           std::fwrite(record->directory, sizeof(pak_entry), static_cast<size_t>(record->count), record->file) ==
               static_cast<size_t>(record->count) &&
           std::fseek(record->file, 0, SEEK_SET) == 0 &&
           std::fwrite(&record->header, sizeof(record->header), 1, record->file) == 1 &&
           std::fflush(record->file) == 0;
}

// The size of a source that can really be read, else -1.
static int64_t ReadableSize(const char *source_file) {
    // A folder is turned away first, because on Linux opening one for reading can succeed and the
    // size found would mean nothing.
    if (!source_file || Folder_Exists(source_file))
        return -1;
    FILE *probe = core_hooks.fopen_read(source_file, "rbe");
    if (!probe)
        return -1;
    int64_t size = StreamSize(probe);
    core_hooks.fclose(probe);
    return size;
}

// Appends the bytes after the stored data and writes a new directory behind them. When the
// directory is last in the file, the new bytes land on top of it; from then on the copy in the
// record is the one that counts, and the failure path needs it to rebuild the file. Duplicate
// names are not looked for here.
int Pak_AddFile(const char *path, const char *name, const char *source_file) {
    if (!name || !name[0])
        return 0;
    // The source is measured before the archive is opened for writing, so a bad source leaves the
    // archive untouched. An empty file has size 0 and is accepted.
    int64_t size = ReadableSize(source_file);
    if (size < 0) {
        Core_Print("Cannot read \"%s\"", source_file ? source_file : "");
        return 0;
    }
    pak_record *record = Pak_Open(path, 1);
    if (!record)
        return 0;
    int slot = -1;
    if (record->count < PAK_MAX_FILES) {
        // The first deleted slot is used again before the directory grows by one entry.
        for (int i = 0; i < record->count && slot < 0; i++)
            if (!IsLive(record->directory[i]))
                slot = i;
        if (slot < 0)
            slot = record->count;
    }
    if (slot < 0) {
        Core_Print("File file is full %d files", PAK_MAX_FILES);
        Pak_Close(record);
        return 0;
    }
    // New bytes go after everything stored, so a directory that is not last is not overwritten.
    int64_t position = std::max<int64_t>(record->header.directory_offset, PAK_HEADER_BYTES);
    // Deleted entries count here too, so their old bytes are not reused. Example: with the
    // directory at 1012 and all data ending there, a 500-byte file goes to 1012 and the new
    // directory to 1512.
    for (int i = 0; i < record->count; i++)
        position = std::max(position, int64_t{record->directory[i].position} + record->directory[i].length);
    // Positions are stored in 32 bits. Room for a full directory is reserved behind the data, so
    // that later entry offsets such as those in WriteEntry stay in range as well.
    if (position + size + int64_t{PAK_MAX_FILES} * PAK_ENTRY_BYTES > INT32_MAX) {
        Core_Print("%s would grow past 2 GB", path);
        Pak_Close(record);
        return 0;
    }
    // Header, count and the one slot that will change are all that is needed to bring the record
    // back after a failed write.
    const pak_header old_header = record->header;
    const int old_count = record->count;
    const pak_entry old_entry = record->directory[slot];
    bool ok = std::fseek(record->file, static_cast<long>(position), SEEK_SET) == 0 &&
              (size == 0 || File_CopyFromFile(record->file, static_cast<size_t>(size), source_file) ==
                                static_cast<size_t>(size));
    if (ok) {
        pak_entry &entry = record->directory[slot];
        SetName(entry, name);
        entry.position = static_cast<int32_t>(position);
        entry.length = static_cast<int32_t>(size);
        // A new slot at the end raises the count; a reused one leaves it as it is. This must come
        // before the directory length is worked out from the count.
        if (slot == record->count)
            record->count++;
        record->header.directory_offset = static_cast<int32_t>(position + size);
        record->header.directory_length = record->count * PAK_ENTRY_BYTES;
        ok = WriteDirectory(record);
    }
    if (!ok) {  // put the old directory back where the header says it is
        record->header = old_header;
        record->count = old_count;
        record->directory[slot] = old_entry;
        // The record has to be restored before this call, which writes from it. Its flush also
        // empties the stream's buffer before ftruncate, which works on the descriptor beneath and
        // cuts off whatever the failed attempt added.
        WriteDirectory(record);
        if (ftruncate(fileno(record->file), static_cast<off_t>(record->file_size)) != 0)
            Core_Print("Could not restore the size of %s", path);
        Core_Print("Could not add \"%s\" to %s", name, path);
    }
    Pak_Close(record);
    return ok ? 1 : 0;
}

// Rewrites one directory entry in place.
static bool WriteEntry(pak_record *record, int index) {
    // Entries lie one after the other from the directory offset, so entry 3 begins 3 *
    // PAK_ENTRY_BYTES behind it. Header, data and the other entries are not touched.
    return std::fseek(record->file, record->header.directory_offset + index * PAK_ENTRY_BYTES, SEEK_SET) == 0 &&
           std::fwrite(&record->directory[index], sizeof(pak_entry), 1, record->file) == 1 &&
           std::fflush(record->file) == 0;
}

// Marks the first live match as deleted and leaves its data in the file, so the archive does not
// shrink. Pak_WastedSpace counts those bytes and Pak_Compact drops them.
int Pak_DeleteFile(const char *path, const char *name) {
    pak_record *record = Pak_Open(path, 1);
    if (!record)
        return 0;
    int index = FindLive(record->directory, record->count, name);
    bool ok = false;
    if (index >= 0) {
        record->directory[index].name[0] = 0;
        ok = WriteEntry(record, index);
    }
    Pak_Close(record);
    return ok ? 1 : 0;
}

int Pak_ReplaceFile(const char *path, const char *name, const char *source_file) {
    if (ReadableSize(source_file) < 0) {  // checked first, so the old entry is not lost
        Core_Print("Cannot read \"%s\"", source_file ? source_file : "");
        return 0;
    }
    // The result is ignored on purpose of the flow: a name that is not there yet is simply added.
    // Otherwise the slot freed here can be taken again by Pak_AddFile, while the old data stays
    // behind as waste.
    Pak_DeleteFile(path, name);
    return Pak_AddFile(path, name, source_file);
}

int Pak_RenameFile(const char *path, const char *old_name, const char *new_name) {
    if (!new_name || !new_name[0])
        return 0;  // an empty name would read as a deleted entry
    pak_record *record = Pak_Open(path, 1);
    if (!record)
        return 0;
    int index = FindLive(record->directory, record->count, old_name);
    bool ok = false;
    if (index >= 0) {
        // Only the name changes; position and length keep pointing at the same data, so one entry
        // is all that must be written back.
        SetName(record->directory[index], new_name);
        ok = WriteEntry(record, index);
    }
    Pak_Close(record);
    return ok ? 1 : 0;
}

// Subtracts the header and, for each live entry, its data and directory slot from the file size. A
// file of 2000 bytes with live entries of 500 and 700 uses 12 + 564 + 764 = 1340, which leaves 660
// wasted. An archive that does not open gives -1.
int64_t Pak_WastedSpace(const char *path) {
    pak_record *record = Pak_Open(path, 0);
    if (!record)
        return -1;
    int64_t used = PAK_HEADER_BYTES;
    for (int i = 0; i < record->count; i++)
        if (IsLive(record->directory[i]))
            used += record->directory[i].length + PAK_ENTRY_BYTES;
    return record->file_size - used;
}

// Writes the live entries to a new file beside the archive, sorted by name, and then renames it
// over the old one. Until that rename the old archive is not modified, so an earlier failure
// leaves it as it was.
int Pak_Compact(const char *path) {
    pak_record *record = Pak_Open(path, 0);
    if (!record)
        return 0;
    std::vector<pak_entry> live;
    for (int i = 0; i < record->count; i++)
        if (IsLive(record->directory[i]))
            live.push_back(record->directory[i]);
    // Compares raw bytes, so upper case sorts before lower case, unlike the lookups, which ignore
    // case.
    std::sort(live.begin(), live.end(), [](const pak_entry &a, const pak_entry &b) {
        return std::memcmp(a.name, b.name, PAK_NAME_FIELD) < 0;
    });
    char new_path[kPathChars];
    // The new file takes the archive's name with an underscore for the extension, as in "pak0_"
    // for "pak0.pak". It sits in the same folder because a rename cannot cross file systems. The
    // size less one keeps a byte free for the underscore.
    Path_CopyWithoutExtension(new_path, path, sizeof(new_path) - 1);
    String_Append(new_path, "_", sizeof(new_path));
    if (File_Exists(new_path)) {
        Core_Print("%s already exists", new_path);
        return 0;
    }
    FILE *source = core_hooks.fopen_read(path, "rbe");
    FILE *out = source ? std::fopen(new_path, "wbxe") : nullptr;  // x: never over a file made meanwhile
    bool ok = out != nullptr;
    // A first header to hold the place; its length is still 0. While copying, directory_offset
    // serves as the next write position, and once the last entry is copied it is where the
    // directory begins.
    pak_header header = {{'P', 'A', 'C', 'K'}, PAK_HEADER_BYTES, 0};
    ok = ok && std::fwrite(&header, sizeof(header), 1, out) == 1;
    for (pak_entry &entry : live) {
        if (!ok)
            break;
        int32_t position = header.directory_offset;
        // The seek must use the old position, so the entry gets its new one only after the copy.
        // The size test leaves room for a full directory below the 32-bit limit.
        ok = int64_t{position} + entry.length + int64_t{PAK_MAX_FILES} * PAK_ENTRY_BYTES <= INT32_MAX &&
             std::fseek(source, entry.position, SEEK_SET) == 0 &&
             File_CopyStream(out, source, static_cast<size_t>(entry.length)) == static_cast<size_t>(entry.length);
        entry.position = position;
        header.directory_offset += entry.length;
    }
    header.directory_length = static_cast<int32_t>(live.size()) * PAK_ENTRY_BYTES;
    // The real header goes over the first one once the directory is written. The fsync then forces
    // the contents to disk before the rename, so that a crash does not leave the archive's name on
    // a file without its data.
    ok = ok && std::fwrite(live.data(), sizeof(pak_entry), live.size(), out) == live.size() &&
         std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(&header, sizeof(header), 1, out) == 1 &&
         std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (source)
        core_hooks.fclose(source);
    if (out && std::fclose(out) != 0)
        ok = false;
    // The rename replaces the old archive in one step: a reader sees the old pak or the new one.
    if (ok && std::rename(new_path, path) == 0)
        return 1;
    // Removes the new file just when this call created it. If the exclusive open failed, a file of
    // that name belongs to someone else.
    if (out)
        std::remove(new_path);
    return 0;
}

// Packs the files of a folder under their relative names and gives their number. No files, too
// many files or any failed read or write give 0.
int Pak_CreateFromFolder(const char *path, const char *folder) {
    if (!path || !folder)
        return 0;
    // The list is made before the output is opened, so a pak newly created inside the same folder
    // does not become its own member.
    Core_ListNode *files = Folder_ListFilesRelative(folder, nullptr);
    if (!files)
        return 0;
    int file_count = List_Count(files);
    // Checked before the open below, which empties an archive that already exists.
    if (file_count > PAK_MAX_FILES) {
        Core_Print("%s has %d files > max %d", folder, file_count, PAK_MAX_FILES);
        List_Free(&files);
        return 0;
    }
    FILE *out = core_hooks.fopen_write(path, "w+be");
    if (!out) {
        List_Free(&files);
        return 0;
    }
    std::vector<pak_entry> directory;
    pak_header header = {{'P', 'A', 'C', 'K'}, PAK_HEADER_BYTES, 0};
    bool ok = std::fwrite(&header, sizeof(header), 1, out) == 1;
    for (Core_ListNode *node = files; node && ok; node = node->next) {
        int64_t size = ReadableSize(node->path);
        // Reserves directory space for all listed files at each step, so that the finished archive
        // stays within 32-bit offsets. An empty file needs no copy and still gets an entry.
        ok = size >= 0 && header.directory_offset + size + int64_t{file_count} * PAK_ENTRY_BYTES <= INT32_MAX &&
             (size == 0 || File_CopyFromFile(out, static_cast<size_t>(size), node->path) == static_cast<size_t>(size));
        if (!ok) {
            Core_Print("Cannot read \"%s\"", node->path);
            break;
        }
        pak_entry entry;
        // The text is the name stored in the pak, while the path used above is where the file is
        // read.
        SetName(entry, node->text);
        entry.position = header.directory_offset;
        entry.length = static_cast<int32_t>(size);
        directory.push_back(entry);
        header.directory_offset += entry.length;
    }
    List_Free(&files);
    header.directory_length = static_cast<int32_t>(directory.size()) * PAK_ENTRY_BYTES;
    ok = ok && std::fwrite(directory.data(), sizeof(pak_entry), directory.size(), out) == directory.size() &&
         std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(&header, sizeof(header), 1, out) == 1;
    if (core_hooks.fclose(out) != 0)
        ok = false;
    // A half-written archive is removed, after the close, so that nobody finds it under the
    // requested name.
    if (!ok) {
        std::remove(path);
        return 0;
    }
    return static_cast<int>(directory.size());
}

// --- Memory paks

pak_memory_record *Pak_OpenMemory(const void *image, size_t image_size) {
    // Opens a pak that is already in memory. The record is allocated for the caller, who must
    // release it with Pak_MemoryClose, and unlike the shared one several can exist at once. It
    // holds a copy of the directory but not the data, so the image must outlive any use of its
    // entries.
    if (!image || image_size < PAK_HEADER_BYTES) {
        Core_Print("Data not a packfile");
        return nullptr;
    }
    auto *record = static_cast<pak_memory_record *>(core_hooks.calloc(1, sizeof(pak_memory_record)));
    if (!record)
        return nullptr;
    const auto *bytes = static_cast<const unsigned char *>(image);
    std::memcpy(&record->header, bytes, sizeof(record->header));
    const int64_t size = static_cast<int64_t>(std::min<size_t>(image_size, INT64_MAX));
    if (!CheckDirectory("<embedded packfile>", record->header, size, true)) {
        core_hooks.free(record);
        return nullptr;
    }
    record->count = record->header.directory_length / PAK_ENTRY_BYTES;
    record->image_directory = bytes + record->header.directory_offset;
    record->image_size = image_size;
    // The copy is needed because CheckEntries puts terminators into the names and the image is
    // read-only. CheckDirectory has already limited the count.
    std::memcpy(record->directory, record->image_directory, static_cast<size_t>(record->count) * PAK_ENTRY_BYTES);
    if (!CheckEntries("<embedded packfile>", record->directory, record->count, size)) {
        core_hooks.free(record);
        return nullptr;
    }
    return record;
}

// Lists live names that match the filter, or all of them when it is null. A null record gives an
// empty list and a count of 0.
Core_ListNode *Pak_MemoryListNames(const pak_memory_record *record, const char *filter, int *out_count) {
    Core_ListNode *list = nullptr;
    int count = 0;
    for (int i = 0; record && i < record->count; i++) {
        const pak_entry &entry = record->directory[i];
        if (!IsLive(entry) || (filter && !String_MatchFilter(entry.name, filter)))
            continue;
        List_AppendCopy(&list, entry.name, std::strlen(entry.name));
        count++;
    }
    if (out_count)
        *out_count = count;
    return list;
}

// The pointer leads into the record and is valid until Pak_MemoryClose.
const pak_entry *Pak_MemoryFindEntry(const pak_memory_record *record, const char *name) {
    if (!record)
        return nullptr;
    int index = FindLive(record->directory, record->count, name);
    return index >= 0 ? &record->directory[index] : nullptr;
}

// Gives a pointer into the image, without a copy and without a terminator. The image must be the
// one the record was opened on, because the positions were checked against that size. When nothing
// is found, out_length is left as it was.
const unsigned char *Pak_MemoryData(const pak_memory_record *record, const void *image, const char *name,
                                    size_t *out_length) {
    const pak_entry *entry = Pak_MemoryFindEntry(record, name);
    if (!entry || !image)
        return nullptr;
    if (out_length)
        *out_length = static_cast<size_t>(entry->length);
    return static_cast<const unsigned char *>(image) + entry->position;
}

unsigned char *Pak_MemoryLoad(const pak_memory_record *record, const void *image, const char *name,
                              size_t *out_length) {
    size_t length = 0;
    const unsigned char *data = Pak_MemoryData(record, image, name, &length);
    if (!data)
        return nullptr;
    // One byte more than the entry, set to 0, so that text can be used as a string; the reported
    // length does not include it. The caller owns the block and must release it through
    // core_hooks.free.
    auto *copy = static_cast<unsigned char *>(core_hooks.malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, data, length);
    copy[length] = 0;
    if (out_length)
        *out_length = length;
    return copy;
}

static bool WriteMemoryEntry(const void *image, const pak_entry &entry, const char *file_path) {
    FILE *out = Core_OpenMakingFolders(file_path, "wb");
    if (!out)
        return false;
    size_t length = static_cast<size_t>(entry.length);
    bool ok = length == 0 ||
              std::fwrite(static_cast<const unsigned char *>(image) + entry.position, 1, length, out) == length;
    // The close comes first in the test so that it also runs after a failed write; the other way
    // round the handle would stay open.
    return std::fclose(out) == 0 && ok;
}

int Pak_MemoryExtractOne(const pak_memory_record *record, const void *image, const char *name, const char *file_path) {
    const pak_entry *entry = Pak_MemoryFindEntry(record, name);
    return entry && image && file_path && WriteMemoryEntry(image, *entry, file_path) ? 1 : 0;
}

// The output name of an entry after the replacement pairs; false for a name that leaves the folder.
static bool MemoryOutputPath(char *out, size_t size, const char *folder, const char *entry_name,
                             const String_ReplacePair *replacements) {
    char name[kPathChars];
    String_Copy(name, entry_name, sizeof(name));
    // Replacements run before the name is checked, since they can themselves bring in parts that
    // lead out of the folder. With the pair "maps" to "levels", "maps/a.bsp" below "out" becomes
    // "out/levels/a.bsp".
    if (replacements)
        String_ReplaceTable(name, sizeof(name), replacements);
    int length = String_Format(out, size, "%s/%s", folder, name);
    return Zip_IsSafeName(name) && length >= 0 && static_cast<size_t>(length) < size;
}

int Pak_MemoryExtractAll(const pak_memory_record *record, const void *image, const char *folder, const char *filter,
                         const String_ReplacePair *replacements) {
    if (!record || !image || !folder)
        return 0;
    char out[kPathChars];
    // The first pass just builds and checks the output paths, the second builds them again and
    // writes. Both must use the same filter and replacements, or a name could be written that was
    // not checked.
    for (int pass = 0; pass < 2; pass++) {  // a hostile name refuses the whole archive before anything is written
        for (int i = 0; i < record->count; i++) {
            const pak_entry &entry = record->directory[i];
            if (!IsLive(entry) || (filter && !String_MatchFilter(entry.name, filter)))
                continue;
            if (!MemoryOutputPath(out, sizeof(out), folder, entry.name, replacements)) {
                Core_Print("Refused unsafe entry name %s", entry.name);
                return 0;
            }
            if (pass == 1 && !WriteMemoryEntry(image, entry, out))
                return 0;
        }
    }
    // Success also covers the case where the filter matched nothing.
    return 1;
}

void Pak_MemoryClose(pak_memory_record *record) {
    core_hooks.free(record);
}

// --- Console tools

// What differs between the pak tool and the zip tool; a null operation is unsupported.
struct archive_tool {
    const char *kind;  // "pak" or "zip", in the refusal texts
    // Pairs applied to the help text, ended by a pair of nulls.
    const String_ReplacePair *help_wording;
    int (*has_entry)(const char *archive, const char *name);
    int (*extract_one)(const char *archive, const char *name, const char *destination);
    int (*extract_all)(const char *archive, const char *folder);
    int (*create)(const char *archive, const char *folder);
    int (*add)(const char *archive, const char *name, const char *source);
    int (*compress)(const char *archive);
    int (*remove)(const char *archive, const char *name);
    void (*list)(const char *archive);
};

// One row of the command table. The argument count leaves out the tool's name and the subcommand.
// Handlers get their paths by word position, so the first argument is paths[2].
struct tool_subcommand {
    const char *name;
    int argument_count;
    const char *usage;
    void (*run)(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *args);
};

static void ListPak(const char *archive) {
    Core_ListNode *names = Pak_ListNames(archive);  // read, not shown
    List_Free(&names);
    Con_WriteNewLine();
    Con_WriteLine("Savings by compressing pak is %u", static_cast<unsigned>(Pak_WastedSpace(archive)));
}

static void ListZip(const char *archive) {
    Zip_WalkEntries(archive);
    Con_WriteNewLine();
}

constexpr String_ReplacePair kPakWording[] = {{nullptr, nullptr}};
// The longer pair is there for the whole sample name: with the second pair alone, "pak.0.pak"
// would turn into "pak.0.zip".
constexpr String_ReplacePair kZipWording[] = {{"pak.0.pak", "zip.0.zip"}, {".pak", ".zip"}, {nullptr, nullptr}};

// The values are matched to the fields by position, so a new field in archive_tool needs a value
// at the same place in both tables.
constexpr archive_tool kPakTool = {"pak", kPakWording, Pak_HasEntry, Pak_ExtractOne, Pak_ExtractAll,
                                   Pak_CreateFromFolder, Pak_AddFile, Pak_Compact, Pak_DeleteFile, ListPak};
// The three nulls are add, compress and remove; their handlers test for null before the call.
constexpr archive_tool kZipTool = {"zip", kZipWording, Zip_HasEntry, Zip_ExtractOne, Zip_ExtractAll,
                                   Zip_CreateFromFolder, nullptr, nullptr, nullptr, ListZip};

static void Unsupported() {
    Con_WriteLine("Unsupported at this time");
}

static void Tool_Add(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    if (!tool.add)
        return Unsupported();
    if (!File_Exists(paths[4]))
        return Con_WriteLine("New file \"%s\" does not exist", paths[4]);
    // Pak_AddFile does not look for duplicates, so the name is checked here. A second entry of the
    // same name could not be found by lookups.
    if (tool.has_entry(paths[2], paths[3]))
        return Con_WriteLine("A file named \"%s\" is already in the %s", paths[3], tool.kind);
    tool.add(paths[2], paths[3], paths[4]);
    ShowFile_SetRecent(paths[2]);
}

static void Tool_Compress(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    if (!tool.compress)
        return Unsupported();
    Con_WriteLine("%s", tool.compress(paths[2]) ? "Pak compress successful" : "Pak compress failed");
    ShowFile_SetRecent(paths[2]);
}

static void Tool_Extract(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    char folder[kPathChars];
    String_Copy(folder, paths[4], sizeof(folder));
    // A destination without a slash lies in the current folder, so "." is tested instead of a
    // parent.
    if (std::strchr(folder, '/'))
        Path_StripFileName(folder);
    else
        String_Copy(folder, ".", sizeof(folder));
    // File_Exists is true for folders as well. Asking it first separates a missing folder from a
    // plain file in its place, and each gets its own message.
    if (!File_Exists(folder))
        return Con_WriteLine("Destination folder for \"%s\" does not exist", paths[4]);
    if (!Folder_Exists(folder))
        return Con_WriteLine("Destination folder for \"%s\" is a file", paths[4]);
    if (!tool.has_entry(paths[2], paths[3]))
        return Con_WriteLine("File \"%s\" does not exist in %s \"%s\"", paths[3], tool.kind, paths[2]);
    tool.extract_one(paths[2], paths[3], paths[4]);
    ShowFile_SetRecent(paths[4]);
}

static void Tool_Help(const archive_tool &tool, char (*)[kPathChars], Core_LineTokens *args) {
    // nullptr starts a group with an empty line
    static constexpr const char *kLines[] = {
        nullptr,
        "Usage: %s <0-99> <yourfile.mp3>",
        "where yourfile.mp3 is in [gamedir]/music folder",
        nullptr,
        "Usage: %s list  - print list of contents",
        "Usage: %s zip <folder_to_zip> <output.pak> - resets everything",
        "Usage: %s unzip <input.pak> <folder_unzip_location>",
        nullptr,
        "Examples:",
        nullptr,
        "%s unzip c:\\brint\\ul1\\pak.0.pak c:\\brint2",
        "%s zip c:\\brint\\ul1\\maps c:\\brint\\ul1\\mymaps.pak",
        nullptr,
        "Filenames should avoid spaces and only use alphanumeric",
        "characters and the underscore '_'.",
        nullptr,
        "Type 'folder' to access current gamedir.",
        nullptr,
    };
    for (const char *line : kLines) {
        if (!line) {
            Con_WriteNewLine();
            continue;
        }
        char text[256];
        String_Copy(text, line, sizeof(text));
        // The line is copied because the replacements change it in place and the table is
        // constant.
        String_ReplaceTable(text, sizeof(text), tool.help_wording);
        // Puts the name the user typed in place of the marker by cutting the line in two there.
        // For the name "pak", "Usage: %s list" is printed as "Usage: pak list". The table's lines
        // hold at most one marker each.
        char *at = std::strstr(text, "%s");
        if (at) {
            *at = 0;
            Con_WriteLine("%s%s%s", text, args->items[0], at + 2);
        } else {
            Con_WriteLine("%s", text);
        }
    }
}

static void Tool_List(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    Con_WriteLine("Files in %s \"%s\":", tool.kind, paths[2]);
    Con_WriteNewLine();
    tool.list(paths[2]);
    ShowFile_SetRecent(paths[2]);
}

static void Tool_Remove(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    if (!tool.remove)
        return Unsupported();
    if (!tool.has_entry(paths[2], paths[3]))
        return Con_WriteLine("File \"%s\" does not exist in %s \"%s\"", paths[3], tool.kind, paths[2]);
    tool.remove(paths[2], paths[3]);
}

static void Tool_Replace(const archive_tool &, char (*)[kPathChars], Core_LineTokens *) {}

static void Tool_Unzip(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    // A destination that does not exist yet is accepted if its parent does, so a mistyped path
    // does not create a whole chain of folders.
    if (!File_Exists(paths[3])) {
        char parent[kPathChars];
        String_Copy(parent, paths[3], sizeof(parent));
        // The slash at the end must go first, or removing the last part would take away nothing
        // but the slash: "out/maps/" has to become "out/maps" and then "out".
        Path_StripTrailingSlash(parent);
        if (std::strchr(parent, '/'))
            Path_StripFileName(parent);
        else
            String_Copy(parent, ".", sizeof(parent));
        if (!Folder_Exists(parent))
            return Con_WriteLine("Destination \"%s\" does not exist", paths[3]);
    }
    Con_WriteLine("%d files extracted", tool.extract_all(paths[2], paths[3]));
    ShowFile_SetRecent(paths[3]);
}

static void Tool_Zip(const archive_tool &tool, char (*paths)[kPathChars], Core_LineTokens *) {
    // Here paths[2] is the archive to write and paths[3] the folder to read, so the folder is the
    // one that must exist.
    if (!Folder_Exists(paths[3]))
        return Con_WriteLine("Source folder \"%s\" does not exist", paths[3]);
    tool.create(paths[2], paths[3]);
    ShowFile_SetRecent(paths[2]);
}

// Rows are found by exact name, so their order does not matter. No row may ask for more than 3
// arguments unless the paths array in RunTool grows with it.
constexpr tool_subcommand kSubcommands[] = {
    {"add", 3, "<file.pak> <file in pak> <source url>", Tool_Add},
    {"compress", 1, "<file.pak>", Tool_Compress},
    {"extract", 3, "<file.pak> <file in pak> <extract destination>", Tool_Extract},
    {"help", 0, "", Tool_Help},
    {"list", 1, "<file.pak>", Tool_List},
    {"rem", 2, "<file.pak> <file in pak>", Tool_Remove},
    {"replace", 3, "<file.pak> <file in pak> <replace with file path>", Tool_Replace},
    {"unzip", 2, "<file.pak> <destination dir>", Tool_Unzip},
    {"zip", 2, "<file.pak to create> <folder to pak>", Tool_Zip},
};

static void RunTool(const archive_tool &tool, Core_LineTokens *args) {
    const char *tool_name = args->items[0];
    if (args->count < 2) {
        Con_WriteLine("Usage: %s {help|list|unzip|zip}", tool_name);
        Con_WriteLine("Type '%s help' for examples and detail", tool_name);
        Con_WriteNewLine();
        return;
    }
    const tool_subcommand *found = nullptr;
    for (const tool_subcommand &row : kSubcommands)
        if (std::strcmp(row.name, args->items[1]) == 0)
            found = &row;
    if (!found)
        return Con_WriteLine("Invalid %s command %s", tool.kind, args->items[1]);
    // The count includes the tool's name and the subcommand: "pak add a.pak b.txt c.txt" has 5
    // words and so 3 arguments.
    int have = args->count - 2;
    if (have != found->argument_count) {
        Con_WriteLine("Wrong number of arguments for \"%s\": needs %d, have %d", found->name,
                      found->argument_count, have);
        Con_WriteLine("Usage: %s %s %s", tool_name, found->name, found->usage);
        return;
    }
    // Indexed like the words of the command, so rows 0 and 1 stay empty. The count check above
    // keeps the index at 4 or below.
    char paths[5][kPathChars] = {};
    for (int i = 2; i < args->count; i++) {
        String_Copy(paths[i], args->items[i], sizeof(paths[i]));
        // The handlers look for '/' to find the parent folder, so backslashes are turned round
        // before they run.
        Path_ToForwardSlashes(paths[i]);
    }
    // zip creates its archive and help takes no path, so both are exempt. For the rest the first
    // argument must exist already, and their handlers need not test it.
    if (found->run != Tool_Zip && found->run != Tool_Help && !File_Exists(paths[2]))
        return Con_WriteLine("File \"%s\" doesn't exist", paths[2]);
    found->run(tool, paths, args);
}

void Pak_Tool_f(Core_LineTokens *args) {
    RunTool(kPakTool, args);
}

void Zip_Tool_f(Core_LineTokens *args) {
    RunTool(kZipTool, args);
}
