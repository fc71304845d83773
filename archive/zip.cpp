// Archives and downloads: the zip layer, lookup, listing, extraction and building over libzip
#include "archive/zip.h"

#include <zip.h>

#include <strings.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"

constexpr size_t kPathChars = 1024;

struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }  // readers have nothing to write
};
using ZipReader = std::unique_ptr<zip_t, ZipCloser>;

static ZipReader OpenReader(const char *zip_path) {
    if (!zip_path || !zip_path[0])
        return nullptr;
    int error = 0;
    return ZipReader(zip_open(zip_path, ZIP_RDONLY, &error));
}

static bool IsFolderName(const char *name) {
    size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

int Zip_IsSafeName(const char *name) {
    if (!name || !name[0] || name[0] == '/')
        return 0;
    if (std::strchr(name, '\\') || std::strchr(name, ':'))
        return 0;
    for (const char *at = name; *at;) {  // ".." as a whole path element
        const char *end = std::strchr(at, '/');
        size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        if (length == 2 && at[0] == '.' && at[1] == '.')
            return 0;
        if (!end)
            break;
        at = end + 1;
    }
    return 1;
}

long long Zip_FindEntry(const char *zip_path, const char *name, int mode) {
    ZipReader archive = OpenReader(zip_path);
    if (!archive || !name)
        return -1;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; i++) {
        zip_stat_t info;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME))
            continue;
        if (strcasecmp(info.name, name) != 0)
            continue;
        if (mode == 2)
            return (info.valid & ZIP_STAT_SIZE) ? static_cast<long long>(info.size) : -1;
        return i;
    }
    return -1;
}

int Zip_HasEntry(const char *zip_path, const char *name) {
    return Zip_FindEntry(zip_path, name, 0) >= 0 ? 1 : 0;
}

int Zip_EntryIndex(const char *zip_path, const char *name) {
    long long index = Zip_FindEntry(zip_path, name, 0);
    return index > 0 ? static_cast<int>(index) : 0;
}

// Writes one entry to the path, with the entry's time as access and modification time.
static bool WriteEntry(zip_t *archive, zip_uint64_t index, const char *path) {
    zip_stat_t info;
    if (zip_stat_index(archive, index, 0, &info) != 0)
        return false;
    Folder_CreateParents(path);
    FILE *out = std::fopen(path, "wbe");
    if (!out)
        return false;
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    bool ok = entry != nullptr;
    if (ok) {
        char block[65536];
        zip_int64_t got;
        while ((got = zip_fread(entry, block, sizeof(block))) > 0) {
            if (std::fwrite(block, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
                ok = false;
                break;
            }
        }
        if (got < 0)
            ok = false;  // a damaged stream or a checksum that does not match
        if (zip_fclose(entry) != 0)
            ok = false;
    }
    if (std::fclose(out) != 0)
        ok = false;
    if (ok && (info.valid & ZIP_STAT_MTIME)) {
        utimbuf times = {info.mtime, info.mtime};
        utime(path, &times);
    }
    return ok;
}

int Zip_Extract(const char *zip_path, const char *name, const char *destination, zip_print_function print) {
    ZipReader archive = OpenReader(zip_path);
    if (!archive || !destination || !destination[0])
        return 0;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (!name) {
        // A hostile name anywhere refuses the whole archive before anything is written.
        for (zip_int64_t i = 0; i < count; i++) {
            const char *entry_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
            if (!entry_name || !Zip_IsSafeName(entry_name)) {
                if (print)
                    print("Refused unsafe entry name in %s", zip_path);
                return 0;
            }
        }
    }
    int written = 0;
    for (zip_int64_t i = 0; i < count; i++) {
        const char *entry_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!entry_name)
            return 0;
        if (IsFolderName(entry_name))
            continue;
        char path[kPathChars];
        if (name) {
            if (strcasecmp(entry_name, name) != 0)
                continue;
            if (String_Copy(path, destination, sizeof(path)) >= sizeof(path))
                return 0;
        } else {
            int length = String_Format(path, sizeof(path), "%s/%s", destination, entry_name);
            if (length < 0 || static_cast<size_t>(length) >= sizeof(path))
                return 0;  // a cut path would name some other file
        }
        if (!WriteEntry(archive.get(), static_cast<zip_uint64_t>(i), path))
            return 0;
        if (print)
            print("Extracted to %s", path);
        written++;
        if (name)
            break;
    }
    return written;
}

int Zip_ExtractOne(const char *zip_path, const char *name, const char *destination_file) {
    if (!name)
        return 0;
    return Zip_Extract(zip_path, name, destination_file, core_hooks.print) == 1 ? 1 : 0;
}

int Zip_ExtractAll(const char *zip_path, const char *destination_folder) {
    return Zip_Extract(zip_path, nullptr, destination_folder, core_hooks.print);
}

// Each entry's text through the maker; null when any entry cannot be read or there is none.
template <typename Maker>
static Core_ListNode *ListEntries(const char *zip_path, Maker make) {
    ZipReader archive = OpenReader(zip_path);
    if (!archive)
        return nullptr;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    Core_ListNode *list = nullptr;
    for (zip_int64_t i = 0; i < count; i++) {
        zip_stat_t info;
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &info) != 0 ||
            !(info.valid & ZIP_STAT_NAME)) {
            List_Free(&list);
            return nullptr;
        }
        std::string text = make(info);
        List_AppendCopy(&list, text.data(), text.size());
    }
    return list;
}

Core_ListNode *Zip_ListNames(const char *zip_path) {
    return ListEntries(zip_path, [](const zip_stat_t &info) { return std::string(info.name); });
}

Core_ListNode *Zip_ListNamesWithSizes(const char *zip_path, const char *separator) {
    return ListEntries(zip_path, [separator](const zip_stat_t &info) {
        char text[kPathChars + 64];
        String_Format(text, sizeof(text), "%s%s%g", info.name, separator ? separator : "\t",
                      static_cast<double>(info.size));
        return std::string(text);
    });
}

void Zip_WalkEntries(const char *zip_path) {
    ZipReader archive = OpenReader(zip_path);
    if (!archive)
        return;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; i++) {
        zip_stat_t info;
        zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &info);
    }
}

int Zip_CreateFromFolder(const char *zip_path, const char *folder) {
    if (!zip_path || !folder)
        return 0;
    Core_ListNode *files = Folder_ListFilesRelative(folder, nullptr);
    if (!files)
        return 0;
    Folder_CreateParents(zip_path);
    int error = 0;
    zip_t *archive = zip_open(zip_path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        List_Free(&files);
        return 0;
    }
    int added = 0;
    bool ok = true;
    for (Core_ListNode *node = files; node && ok; node = node->next) {
        char path[kPathChars];
        int length = String_Format(path, sizeof(path), "%s/%s", folder, node->text);
        zip_source_t *source = nullptr;
        if (length >= 0 && static_cast<size_t>(length) < sizeof(path))
            source = zip_source_file(archive, path, 0, -1);
        zip_int64_t index = source ? zip_file_add(archive, node->text, source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
        added++;
    }
    List_Free(&files);
    if (zip_close(archive) != 0) {  // the files are read and compressed here
        zip_discard(archive);
        return 0;
    }
    return ok ? added : 0;
}
