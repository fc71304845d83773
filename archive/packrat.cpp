// Archives and downloads: the Packrat archive layout, its directory, member types, checksum and dates
#include "archive/packrat.h"

#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "core/bytes.h"

// Turns an archive's header and directory from bytes into entries and back, and supplies the
// helpers both directions rest on: the running checksum, the packed date, the type picked from a
// name and the test for names that may be written to disk. Reading checks the header, then the
// counts against the file size, then each entry, and empties the directory when one is bad.
// Writing lays the fields out in the same order that reading takes them, low byte first, so the
// two have to change together. No state is kept between calls.
static void Put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

static void Put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

static __attribute__((format(printf, 1, 2))) std::string Format(const char *format, ...) {
    char text[1400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Inverting PACKRAT_CRC_START gives 0, zlib's own starting value. The register can be handed from
// call to call, so a file fed in pieces gets the same checksum as one fed whole.
uint32_t Packrat_CrcUpdate(uint32_t crc, std::span<const uint8_t> bytes) {
    // zlib's register is inverted on the way in and out; the stored one never is.
    uLong c = ~crc;
    const uint8_t *p = bytes.data();
    size_t left = bytes.size();
    while (left) {
        // crc32 takes its length as a uInt, so a longer span goes in steps of 1 GiB.
        uInt piece = left > 0x40000000u ? 0x40000000u : uInt(left);
        c = crc32(c, p, piece);
        p += piece;
        left -= piece;
    }
    return ~uint32_t(c);
}

// From the lowest bit up: 5 bits of halved seconds, 6 of minutes, 5 of hours, 5 of day, 4 of month
// and 7 of years since 1980. 13:45:31 fills the low half with 15 + (45 << 5) + (13 << 11) = 28079;
// the odd second is lost.
uint32_t Packrat_PackDate(time_t when) {
    struct tm local {};
    if (!localtime_r(&when, &local))
        return 0;
    int years = local.tm_year - 80;
    if (years < 0)
        years = 0;
    return uint32_t(local.tm_sec / 2) | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_hour) << 11 |
           uint32_t(local.tm_mday) << 16 | uint32_t(local.tm_mon) << 21 | uint32_t(years & 0x7F) << 25;
}

// A zero date reads as day 0 of January 1980, which mktime carries back to 31 December 1979.
time_t Packrat_UnpackDate(uint32_t date) {
    struct tm local {};
    local.tm_sec = int(date & 0x1F) * 2;
    local.tm_min = int(date >> 5 & 0x3F);
    local.tm_hour = int(date >> 11 & 0x1F);
    local.tm_mday = int(date >> 16 & 0x1F);
    local.tm_mon = int(date >> 21 & 0x0F);
    local.tm_year = int(date >> 25) + 80;
    local.tm_isdst = -1;
    return mktime(&local);
}

int Packrat_TypeOfName(const char *name) {
    const char *base = name;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    // The search begins at the base name, so the dot in "old.dem/readme" does not count as an
    // extension.
    const char *dot = std::strrchr(base, '.');
    if (!dot)
        return KZ_TYPE_DEFLATED;
    if (!strcasecmp(dot, ".dem"))
        return KZ_TYPE_DEMO;
    if (!strcasecmp(dot, ".pak"))
        return KZ_TYPE_PAK;
    return KZ_TYPE_DEFLATED;
}

// A container's pak_field is nonzero too, being its member count, so the type has to be tested as
// well.
bool Packrat_IsPakMember(const packrat_entry &entry) {
    return entry.pak_field != 0 && entry.type != KZ_TYPE_PAK;
}

bool Packrat_ReadDirectory(FILE *file, const char *archive_name, uint64_t file_size, packrat_directory &directory,
                           int &major_version, std::string &error) {
    directory.clear();
    uint8_t header[PACKRAT_HEADER_BYTES];
    if (file_size < PACKRAT_HEADER_BYTES || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(header, 1, sizeof header, file) != sizeof header || header[0] != 'K' || header[1] != 'Z') {
        error = Format("%s is not a valid kz file", archive_name);
        return false;
    }
    major_version = header[2];
    if (major_version > PACKRAT_VERSION) {
        error = Format("%s was compressed with version %u but I'm only version %u", archive_name, header[2],
                       PACKRAT_VERSION);
        return false;
    }
    uint32_t directory_offset = Bytes_Little32(header + 4);
    uint32_t count = Bytes_Little32(header + 8);
    // Version 1 entries end after the type; their date and intermediate size stay 0. The 64-bit
    // type keeps the product with count below from wrapping.
    uint64_t fixed = major_version == 1 ? PACKRAT_V1_ENTRY_BYTES : PACKRAT_ENTRY_BYTES;
    if (count > PACKRAT_MAX_ENTRIES || directory_offset >= file_size || file_size < count * fixed) {
        error = Format("%s is corrupt: missing directory", archive_name);
        return false;
    }
    if (std::fseek(file, long(directory_offset), SEEK_SET) != 0) {
        error = Format(": error reading from %s: %s", archive_name, std::strerror(errno));
        return false;
    }
    // Entries plus names can never exceed what follows the directory offset.
    uint64_t budget = file_size - directory_offset;
    // The count comes from the file, so memory is reserved only for what can really follow: with
    // 320 bytes behind the offset, at most 10 entries of 32.
    directory.reserve(count < budget / fixed ? count : size_t(budget / fixed));
    for (uint32_t i = 0; i < count; i++) {
        uint8_t raw[PACKRAT_ENTRY_BYTES] = {};
        if (std::fread(raw, 1, fixed, file) != fixed) {
            directory.clear();
            error = Format(": error reading from %s: %s", archive_name, "short directory");
            return false;
        }
        packrat_entry entry{};
        entry.offset = Bytes_Little32(raw);
        entry.stored_size = Bytes_Little32(raw + 4);
        entry.real_size = Bytes_Little32(raw + 8);
        entry.name_length = Bytes_Little16(raw + 12);
        entry.pak_field = Bytes_Little16(raw + 14);
        entry.crc = Bytes_Little32(raw + 16);
        entry.type = Bytes_LittleInt32(raw + 20);
        if (fixed == PACKRAT_ENTRY_BYTES) {
            entry.date = Bytes_Little32(raw + 24);
            entry.intermediate_size = Bytes_Little32(raw + 28);
        }
        // The name buffer below holds PACKRAT_NAME_LIMIT bytes, so the length has to be checked
        // before the name is read.
        if (entry.name_length >= PACKRAT_NAME_LIMIT || (entry.type == KZ_TYPE_V1_DEMO && major_version != 1)) {
            directory.clear();
            error = Format("%s is corrupt: bad directory entry", archive_name);
            return false;
        }
        char name[PACKRAT_NAME_LIMIT] = {};
        if (std::fread(name, 1, entry.name_length, file) != entry.name_length) {
            directory.clear();
            error = Format(": error reading from %s: %s", archive_name, "short directory");
            return false;
        }
        // The text stops at the first NUL, while name_length keeps the recorded length that
        // Packrat_EncodeEntry writes back.
        entry.name.assign(name, strnlen(name, entry.name_length));
        if (!Packrat_IsPakMember(entry))
            for (char &c : entry.name)
                if (c == '\\')
                    c = '/';
        directory.push_back(std::move(entry));
    }
    return true;
}

void Packrat_EncodeEntry(const packrat_entry &entry, std::vector<uint8_t> &out) {
    Put32(out, entry.offset);
    Put32(out, entry.stored_size);
    Put32(out, entry.real_size);
    Put16(out, entry.name_length);
    Put16(out, entry.pak_field);
    Put32(out, entry.crc);
    Put32(out, uint32_t(entry.type));
    Put32(out, entry.date);
    Put32(out, entry.intermediate_size);
    size_t start = out.size();
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.resize(start + entry.name_length, 0);  // the NUL (and nothing past the recorded length)
}

bool Packrat_WriteDirectory(FILE *file, const packrat_directory &directory) {
    uint32_t directory_offset = PACKRAT_HEADER_BYTES;
    // The directory goes right behind the last entry's data and overwrites what is there, so the
    // entry whose data end last must also be last in the list.
    if (!directory.empty())
        directory_offset = directory.back().offset + directory.back().stored_size;
    std::vector<uint8_t> bytes;
    Put32(bytes, directory_offset);
    Put32(bytes, uint32_t(directory.size()));
    if (std::fseek(file, 4, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return false;
    bytes.clear();
    for (const packrat_entry &entry : directory)
        Packrat_EncodeEntry(entry, bytes);
    // On success the file position is the end of the directory, which DeleteMembers relies on to
    // cut the file.
    return std::fseek(file, long(directory_offset), SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
}

// Each part between slashes of either kind is compared whole: "a/../b" is refused, while "a..b"
// and "..." pass.
bool Packrat_IsSafeName(const char *name) {
    if (!name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':'))
        return false;
    const char *part = name;
    for (const char *p = name;; p++) {
        if (*p == '/' || *p == '\\' || !*p) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return false;
            if (!*p)
                return true;
            part = p + 1;
        }
    }
}
