// Archives and downloads: the Packrat archive layout, its directory, member types, checksum and dates
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <vector>

inline constexpr int PACKRAT_HEADER_BYTES = 12;
inline constexpr int PACKRAT_VERSION = 2;
inline constexpr int PACKRAT_MINOR_VERSION = 9;
inline constexpr int PACKRAT_ENTRY_BYTES = 32;
inline constexpr int PACKRAT_V1_ENTRY_BYTES = 24;
inline constexpr int PACKRAT_NAME_LIMIT = 258;  // a name length (with its NUL) must stay below this
inline constexpr uint32_t PACKRAT_MAX_ENTRIES = 0x7FFFFFF;

enum packrat_type : int32_t {
    KZ_TYPE_DEFLATED = 0,
    KZ_TYPE_V1_DEMO = 1,
    KZ_TYPE_V1_PLAIN = 2,
    KZ_TYPE_PAK = 3,
    KZ_TYPE_UNNAMED = 4,
    KZ_TYPE_DEMO = 5,
    KZ_TYPE_DEMO_EXTRAS = 6,
    KZ_TYPE_FOLDER = 7,
    KZ_TYPE_STORED = 8,
};

struct packrat_entry {
    uint32_t offset;
    uint32_t stored_size;
    uint32_t real_size;
    uint16_t name_length;  // with the NUL
    uint16_t pak_field;    // container: member count; member: 1-based position; else 0
    uint32_t crc;
    int32_t type;
    uint32_t date;
    uint32_t intermediate_size;
    std::string name;
};
using packrat_directory = std::vector<packrat_entry>;

// The register as stored: the NOT of the standard CRC-32, no final inversion.
inline constexpr uint32_t PACKRAT_CRC_START = 0xFFFFFFFFu;
uint32_t Packrat_CrcUpdate(uint32_t crc, std::span<const uint8_t> bytes);

// The 32-bit date of a local time (month counted from 0) and back; unpacking lets the C
// library decide daylight-saving time.
uint32_t Packrat_PackDate(time_t when);
time_t Packrat_UnpackDate(uint32_t date);

// 5 for ".dem", 3 for ".pak", else 0, by the base name's last extension, without regard to case.
int Packrat_TypeOfName(const char *name);

// A pak member keeps its backslashes; every other name reads them as slashes.
bool Packrat_IsPakMember(const packrat_entry &entry);

// Reads and checks the directory of an archive of the given size. On refusal the text names
// the archive and the directory is left empty.
bool Packrat_ReadDirectory(FILE *file, const char *archive_name, uint64_t file_size, packrat_directory &directory,
                           int &major_version, std::string &error);

// Offset 4 takes the directory offset (behind the last member's data, or at 12) and the count;
// then every entry is written there. False on a failed seek or write.
bool Packrat_WriteDirectory(FILE *file, const packrat_directory &directory);

// An entry's 32 fixed bytes and name as written.
void Packrat_EncodeEntry(const packrat_entry &entry, std::vector<uint8_t> &out);

// A stored name that may be written below the current folder: not empty, not absolute, no ".."
// component and no drive letter.
bool Packrat_IsSafeName(const char *name);
