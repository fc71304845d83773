// Archives and downloads: the Packrat front end: create, add, list, extract, verify and delete
#include "archive/packratops.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "archive/demodecode.h"
#include "archive/demoencode.h"
#include "archive/packrat.h"
#include "core/bytes.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/host.h"

// Runs one archive command from an argument list: it parses the switches, then creates, extends,
// checks, unpacks or prunes an archive. All work goes through the single static state, which holds
// the open files, the zlib stream, the running checksum and the sticky error, so only one command
// can run at a time. Adding reads the input, codes demos, deflates and appends to the archive, and
// the directory is written last. Extraction takes the reverse path and ends in one output routine
// that checks sizes and sums. Most steps do nothing once the error is set, and the state is reset
// before and after each command.
constexpr size_t INPUT_PIECE = 32768;
constexpr size_t COMPRESSED_PIECE = 16384;
constexpr size_t RAW_PIECE = 65536;
// At 64 bytes a row this allows 4194303 / 64 = 65535 members, the largest count the 16-bit
// pak_field can hold.
constexpr uint32_t PAK_DIRECTORY_LIMIT = 0x3FFFFF;
constexpr size_t NAME_MAX_CHARS = PACKRAT_NAME_LIMIT - 2;  // 256 characters and the NUL

// ERROR_INPUT spoils one input file only and AddName clears it again; ERROR_WRITE stays set and
// ends the command.
enum { ERROR_NONE = 0, ERROR_WRITE = 1, ERROR_INPUT = 3 };

// The front end's state; each call of Packrat_Main starts it afresh.
struct packrat_state {
    // switches
    int list, extract, verify, force, engine_error, add, remove;
    // A digit from the switches, or -1, which zlib takes as its default level.
    int level;
    // Sticky: the first failure is kept, and the read, write and copy loops test it before going
    // on.
    int error_state;
    // the archive and the files around it
    std::string archive_name;
    // At most one of each is open. ResetState closes whatever is left, so code that closes one
    // itself must set it to null.
    FILE *archive, *input, *output;
    uint64_t archive_size;
    packrat_directory directory;
    int major_version;
    // Where the next byte goes in the archive while adding. WriteArchive advances it, and a member
    // that is given up puts it back together with the file position.
    uint32_t position;
    // The register of the member in hand, always over the plain bytes: those read when adding,
    // those written when extracting.
    uint32_t crc;
    // the compressor of the member being added
    z_stream z;
    // Compressing and decompressing share z, so at most one of these two flags may be set; they
    // tell ResetState which of zlib's end calls to make.
    bool z_open;        // a compression stream
    bool inflate_open;  // a decompression stream
    // Bytes handed to the compressor, recorded as the intermediate size. For a demo this is the
    // coder's output, for other members the real size.
    uint64_t fed;
    // Compressed bytes out of the current stream, which become the stored size.
    uint32_t produced;
    // extraction
    bool write_output;
    uint64_t output_limit;  // a member writes no more than its real size
    uint64_t output_written;
    bool output_overrun;
    // Compressed bytes not yet read from the archive, so that InflateRead stops before the next
    // member's data.
    uint64_t compressed_left;
    uint64_t member_left;  // version 1: bytes of the member still in the stream
    bool stream_ended;
    // RAW_PIECE bytes shared by raw copies, inflated pieces, the demo decoder and MoveData, so its
    // contents last only until the next of these steps.
    std::vector<uint8_t> work;
    // Compressed input for inflate. next_in points into it between calls, so it must not be
    // resized while a stream is open.
    std::vector<uint8_t> staging;
    std::unique_ptr<demo_coder> coder;
    std::unique_ptr<demo_decoder> decoder;
};
static packrat_state pr;

// Also serves as the clean-up after an error, so it must cope with a command stopped at whatever
// point: streams and files are released by their flags and pointers before those are cleared.
static void ResetState() {
    if (pr.z_open)
        deflateEnd(&pr.z);
    if (pr.inflate_open)
        inflateEnd(&pr.z);
    for (FILE **f : {&pr.archive, &pr.input, &pr.output})
        if (*f) {
            std::fclose(*f);
            *f = nullptr;
        }
    pr.list = pr.extract = pr.verify = pr.force = pr.engine_error = pr.add = pr.remove = 0;
    pr.level = -1;
    pr.error_state = ERROR_NONE;
    pr.archive_name.clear();
    pr.archive_size = 0;
    pr.directory.clear();
    pr.major_version = 0;
    pr.position = 0;
    pr.crc = PACKRAT_CRC_START;
    pr.z = z_stream{};
    pr.z_open = false;
    pr.inflate_open = false;
    pr.fed = 0;
    pr.produced = 0;
    pr.write_output = true;
    pr.work.clear();
    pr.staging.clear();
    pr.coder.reset();
    pr.decoder.reset();
}

// ResetState comes first because Host_Error does not return here, and nothing else would close the
// files and streams.
[[noreturn]] static void EngineError() {
    ResetState();
    Host_Error("Packrat couldn't open file.");
}

static const char *SystemError() {
    return std::strerror(errno);
}

// ---- The archive, the input and the output

static bool SeekArchive(uint64_t offset) {
    if (std::fseek(pr.archive, long(offset), SEEK_SET) != 0) {
        Packrat_Error(": error reading from %s: %s", pr.archive_name.c_str(), SystemError());
        pr.error_state = ERROR_WRITE;
        return false;
    }
    return true;
}

// Does nothing once an error is set, so callers can go on writing and check the state once at the
// end.
static void WriteArchive(const uint8_t *data, size_t size) {
    if (pr.error_state)
        return;
    // Written as a subtraction because position + size could wrap in 32 bits. At position
    // 0xFFFFFFF0 only 15 more bytes are accepted.
    if (size > 0xFFFFFFFFu - pr.position) {  // every offset of the format is 32 bits
        Packrat_Error(": error writing to %s: %s", pr.archive_name.c_str(), "the archive would pass 4 GB");
        pr.error_state = ERROR_WRITE;
        return;
    }
    if (std::fwrite(data, 1, size, pr.archive) != size) {
        Packrat_Error(": error writing to %s: %s", pr.archive_name.c_str(), SystemError());
        pr.error_state = ERROR_WRITE;
        return;
    }
    pr.position += uint32_t(size);
}

static bool ReadArchive(uint8_t *data, size_t size) {
    if (std::fread(data, 1, size, pr.archive) != size) {
        Packrat_Error(": error reading from %s: %s", pr.archive_name.c_str(),
                      std::ferror(pr.archive) ? SystemError() : "unexpected end of file");
        pr.error_state = ERROR_WRITE;
        return false;
    }
    return true;
}

// The checksum is taken here, before coding and compression, so it covers the same bytes that
// WriteOutput sums when the member is rebuilt.
static bool ReadInput(uint8_t *data, size_t size) {
    if (pr.error_state)
        return false;
    if (std::fread(data, 1, size, pr.input) != size) {
        Packrat_Error(": error reading from input: %s",
                      std::ferror(pr.input) ? SystemError() : "unexpected end of file");
        pr.error_state = ERROR_INPUT;
        return false;
    }
    pr.crc = Packrat_CrcUpdate(pr.crc, {data, size});
    return true;
}

// Every byte of a rebuilt file passes here: the checksum always, the file unless verifying.
static void WriteOutput(const uint8_t *data, size_t size) {
    if (pr.error_state || pr.output_overrun || size == 0)
        return;
    // output_written never passes output_limit, so the difference cannot wrap. A block that is too
    // long is dropped whole and left out of the checksum: with 10 bytes of room, a block of 11
    // writes nothing.
    if (size > pr.output_limit - pr.output_written) {
        pr.output_overrun = true;  // more than the entry's real size: the member ends here
        return;
    }
    pr.output_written += size;
    pr.crc = Packrat_CrcUpdate(pr.crc, {data, size});
    if (pr.write_output && pr.output && std::fwrite(data, 1, size, pr.output) != size) {
        Packrat_Error(": error writing to output: %s", SystemError());
        pr.error_state = ERROR_WRITE;
    }
}

// ---- The compressor

static void StartDeflate() {
    // Zeroing the stream also clears the fields that deflateInit expects to be set, after which
    // the two allocation callbacks are filled in. calloc hands zlib zeroed memory.
    pr.z = z_stream{};
    pr.z.zalloc = [](voidpf, uInt items, uInt size) -> voidpf { return std::calloc(items, size); };
    pr.z.zfree = [](voidpf, voidpf address) { std::free(address); };
    if (deflateInit(&pr.z, pr.level) != Z_OK)
        EngineError();
    pr.z_open = true;
    pr.fed = 0;
    pr.produced = 0;
}

// Feeds one block and drains the output. Calls with Z_NO_FLUSH may produce nothing yet, as zlib
// holds data back, so produced is final only after the call with Z_FINISH.
static void Deflate(const uint8_t *data, size_t size, int flush) {
    pr.z.next_in = const_cast<Bytef *>(data);
    pr.z.avail_in = uInt(size);
    pr.fed += size;
    uint8_t out[COMPRESSED_PIECE];
    do {
        pr.z.next_out = out;
        pr.z.avail_out = sizeof out;
        int status = deflate(&pr.z, flush);
        size_t made = sizeof out - pr.z.avail_out;
        WriteArchive(out, made);
        pr.produced += uint32_t(made);
        // A write error must end the loop too, since WriteArchive then ignores its data and the
        // rest would be compressed for nothing.
        if (status == Z_STREAM_END || pr.error_state)
            break;
    } while (pr.z.avail_out == 0 || pr.z.avail_in > 0 || (flush == Z_FINISH));
}

static void EndDeflate() {
    if (pr.z_open) {
        deflateEnd(&pr.z);
        pr.z_open = false;
    }
}

// ---- The coder's view of the input

static bool CoderRead(void *, uint8_t *buffer, size_t size) {
    return ReadInput(buffer, size);
}
static uint64_t CoderTell(void *) {
    long at = std::ftell(pr.input);
    return at < 0 ? 0 : uint64_t(at);
}
// Lets the encoder go back and read a stretch again. The checksum has to return to its value at
// that point, or the bytes read twice would be summed twice.
static void CoderRewind(void *, uint64_t position, uint32_t crc) {
    if (std::fseek(pr.input, long(position), SEEK_SET) != 0) {
        Packrat_Error(": error reading from input: %s", SystemError());
        pr.error_state = ERROR_INPUT;
    }
    pr.crc = crc;
}
static uint32_t CoderCrc(void *) {
    return pr.crc;
}
// The encoder's output goes straight into the open stream, so StartDeflate must have run before
// the encoder starts.
static void CoderEmit(void *, const uint8_t *data, size_t size) {
    if (!pr.error_state)
        Deflate(data, size, Z_NO_FLUSH);
}
static bool CoderFailed(void *) {
    return pr.error_state != ERROR_NONE;
}
static void CoderReport(void *, const char *text) {
    Packrat_Error("%s", text);
}
constexpr demo_coder_io coder_io = {nullptr, CoderRead, CoderTell, CoderRewind, CoderCrc, CoderEmit, CoderFailed,
                                    CoderReport};

// ---- Adding

// One member from the input's range [start, end): coded, compressed, or stored raw when
// compression does not pay.
static void AddMember(const std::string &name, int type, uint64_t start, uint64_t end, uint32_t date,
                      uint16_t pak_field) {
    packrat_entry entry{};
    entry.offset = pr.position;
    entry.type = type;
    entry.real_size = uint32_t(end - start);
    entry.name = name;
    entry.name_length = uint16_t(name.size() + 1);
    entry.pak_field = pak_field;
    entry.date = date;
    pr.crc = PACKRAT_CRC_START;
    StartDeflate();
    if (type == KZ_TYPE_DEMO) {
        if (!pr.coder)
            pr.coder = Packrat_NewCoder();
        // The encoder returns the type to record, which need not be the one asked for;
        // ExtractMember later picks its decoding by it.
        entry.type = Packrat_EncodeDemo(*pr.coder, coder_io, start, end);
    } else {
        uint8_t piece[INPUT_PIECE];
        for (uint64_t left = end - start; left && !pr.error_state;) {
            size_t n = left < sizeof piece ? size_t(left) : sizeof piece;
            if (!ReadInput(piece, n))
                break;
            Deflate(piece, n, Z_NO_FLUSH);
            left -= n;
        }
    }
    if (!pr.error_state)
        Deflate(nullptr, 0, Z_FINISH);
    EndDeflate();
    if (pr.error_state) {
        pr.position = entry.offset;
        std::fseek(pr.archive, long(pr.position), SEEK_SET);
        return;
    }
    entry.crc = pr.crc;
    entry.stored_size = pr.produced;
    entry.intermediate_size = uint32_t(pr.fed);
    // Data that do not shrink are written again raw over the compressed copy: 100 bytes that
    // deflate to 111 take 100 in the archive. At equal sizes the compressed form stays.
    if (entry.real_size < entry.stored_size) {
        pr.position = entry.offset;
        if (!SeekArchive(entry.offset) || std::fseek(pr.input, long(start), SEEK_SET) != 0)
            return;
        uint8_t piece[INPUT_PIECE];
        for (uint64_t left = entry.real_size; left && !pr.error_state;) {
            size_t n = left < sizeof piece ? size_t(left) : sizeof piece;
            // A plain fread serves here, because the first pass has already put the checksum of
            // these same bytes into the entry.
            if (std::fread(piece, 1, n, pr.input) != n) {
                Packrat_Error(": error reading from input: %s", SystemError());
                pr.error_state = ERROR_INPUT;
                break;
            }
            WriteArchive(piece, n);
            left -= n;
        }
        if (pr.error_state) {
            pr.position = entry.offset;
            std::fseek(pr.archive, long(pr.position), SEEK_SET);
            return;
        }
        entry.type = KZ_TYPE_STORED;
        entry.stored_size = entry.real_size;
    }
    pr.directory.push_back(std::move(entry));
}

// A pak taken apart member by member; false when its header or directory does not check out.
static bool AddPak(const std::string &name, uint64_t size, uint32_t date) {
    uint8_t header[12];
    if (size < 12 || std::fread(header, 1, 12, pr.input) != 12 || std::memcmp(header, "PACK", 4) != 0)
        return false;
    uint64_t directory_offset = Bytes_Little32(header + 4);
    // The directory has to end exactly at the end of the file and consist of whole 64-byte rows,
    // and the limit keeps count within 16 bits.
    uint32_t directory_length = Bytes_Little32(header + 8);
    if (directory_offset + directory_length != size || directory_length % 64 || directory_length > PAK_DIRECTORY_LIMIT)
        return false;
    uint32_t count = directory_length / 64;
    std::vector<uint8_t> pak_directory(directory_length);
    if (std::fseek(pr.input, long(directory_offset), SEEK_SET) != 0 ||
        std::fread(pak_directory.data(), 1, directory_length, pr.input) != directory_length)
        return false;
    // Every member must lie inside the file and the rebuilt pak must fit the format's sizes.
    uint64_t rebuilt = 12 + uint64_t(directory_length);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *row = pak_directory.data() + 64 * i;
        int32_t position = Bytes_LittleInt32(row + 56);
        int32_t length = Bytes_LittleInt32(row + 60);
        if (position < 0 || length < 0 || uint64_t(position) + uint64_t(length) > size)
            return false;
        rebuilt += uint64_t(length);
    }
    if (rebuilt > 0xFFFFFFFFu)
        return false;
    // Kept as an index, because adding members can move the vector's storage and would leave a
    // reference dangling.
    size_t container = pr.directory.size();
    packrat_entry entry{};
    // The container has no data of its own; its offset is that of the first member, which is
    // written next.
    entry.offset = pr.position;
    entry.type = KZ_TYPE_PAK;
    entry.name = name;
    entry.name_length = uint16_t(name.size() + 1);
    entry.pak_field = uint16_t(count);
    entry.date = date;
    entry.real_size = uint32_t(rebuilt);
    pr.directory.push_back(entry);
    uint32_t stored = 0;
    for (uint32_t i = 0; i < count && !pr.error_state; i++) {
        const uint8_t *row = pak_directory.data() + 64 * i;
        // A name filling all 56 bytes has no NUL, hence the bounded length.
        std::string member(reinterpret_cast<const char *>(row), strnlen(reinterpret_cast<const char *>(row), 56));
        uint32_t position = Bytes_Little32(row + 56);
        uint32_t length = Bytes_Little32(row + 60);
        int type = Packrat_TypeOfName(member.c_str());
        // Containers cannot nest, and ExtractPak refuses one inside another, so an inner pak is
        // compressed as an ordinary file.
        if (type == KZ_TYPE_PAK)
            type = KZ_TYPE_DEFLATED;
        if (std::fseek(pr.input, long(position), SEEK_SET) != 0) {
            pr.error_state = ERROR_INPUT;
            break;
        }
        size_t before = pr.directory.size();
        // The position in the pak is counted from 1, as 0 marks an entry outside a pak.
        AddMember(member, type, position, uint64_t(position) + length, date, uint16_t(i + 1));
        if (pr.directory.size() == before)
            break;
        stored += pr.directory.back().stored_size;
    }
    // A pak goes in complete or not at all: the container and the members already added are
    // dropped, and the write position returns to where the container began.
    if (pr.error_state || pr.directory.size() != container + 1 + count) {
        pr.directory.resize(container);
        pr.position = entry.offset;
        std::fseek(pr.archive, long(pr.position), SEEK_SET);
        return true;
    }
    // Known only now, after each member has been compressed or stored raw.
    pr.directory[container].stored_size = stored;
    return true;
}

static void AddFile(const std::string &name, uint64_t size, uint32_t date) {
    int type = Packrat_TypeOfName(name.c_str());
    if (type == KZ_TYPE_PAK) {
        if (AddPak(name, size, date))
            return;
        if (pr.error_state)
            return;
        // AddPak has moved the input while checking it, and AddMember expects to find it at the
        // start of its range.
        std::fseek(pr.input, 0, SEEK_SET);
        type = KZ_TYPE_DEFLATED;
    }
    AddMember(name, type, 0, size, date, 0);
}

// The comparison by file catches other spellings and links to the archive. When it cannot be made,
// as for a missing file, the answer is no.
static bool SameFile(const std::string &a, const std::string &b) {
    if (!strcasecmp(a.c_str(), b.c_str()))
        return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Adds a file, or a folder and everything below it by calling itself. An input that cannot be used
// is reported and skipped, so the remaining names still go in.
static void AddName(const std::string &name) {
    struct stat info;
    if (stat(name.c_str(), &info) != 0) {
        Packrat_Error("could not open %s: %s", name.c_str(), SystemError());
        return;
    }
    if (name.size() + (S_ISDIR(info.st_mode) ? 1 : 0) > NAME_MAX_CHARS) {  // a folder's name takes a '\\' too
        Packrat_Error("%s: name too long for the archive", name.c_str());
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        std::string base = name;
        size_t slash = base.find_last_of('/');
        std::string last = slash == std::string::npos ? base : base.substr(slash + 1);
        // These give no folder worth creating, and nothing below them is added either.
        if (last == "." || last == "..")
            return;
        packrat_entry entry{};
        entry.offset = pr.position;
        entry.type = KZ_TYPE_FOLDER;
        // The trailing backslash marks a folder's name; Packrat_ReadDirectory turns it into a
        // slash. The entry goes in before its children, so extraction creates the folder before
        // the files in it.
        entry.name = name + "\\";
        entry.name_length = uint16_t(entry.name.size() + 1);
        pr.directory.push_back(entry);
        std::vector<std::string> children;
        std::error_code ec;
        for (const auto &child : std::filesystem::directory_iterator(name, ec))
            children.push_back(child.path().filename().string());
        // The iterator's order is unspecified, so sorting makes the same folder give the same
        // order of entries.
        std::sort(children.begin(), children.end());
        for (const std::string &child : children) {
            if (pr.error_state == ERROR_WRITE)
                break;
            AddName(name + "/" + child);
        }
        return;
    }
    // The archive may lie inside a folder being added, and it must not swallow itself while it is
    // being written.
    if (SameFile(name, pr.archive_name))
        return;
    if (uint64_t(info.st_size) >= 0xFFFFFFFFull) {
        Packrat_Error("%s is 4GB or more and can't be compressed", name.c_str());
        return;
    }
    pr.input = std::fopen(name.c_str(), "rb");
    if (!pr.input) {
        Packrat_Error("could not open %s: %s", name.c_str(), SystemError());
        return;
    }
    AddFile(name, uint64_t(info.st_size), Packrat_PackDate(info.st_mtime));
    std::fclose(pr.input);
    pr.input = nullptr;
    // A read error concerns this file only and AddMember has already undone it, so it must not
    // stop the files that follow. A write error stays.
    if (pr.error_state == ERROR_INPUT)
        pr.error_state = ERROR_NONE;
}

// The directory is written last, once the offsets and sizes are final. After a write error it is
// not written at all.
static bool FinishArchive() {
    if (pr.error_state == ERROR_WRITE)
        return false;
    if (!Packrat_WriteDirectory(pr.archive, pr.directory)) {
        Packrat_Error(": error writing to %s: %s", pr.archive_name.c_str(), SystemError());
        pr.error_state = ERROR_WRITE;
        return false;
    }
    return true;
}

// ---- Reading an archive

static bool OpenArchive(const std::string &name, const char *mode, bool for_writing) {
    pr.archive_name = name;
    struct stat info;
    if (stat(name.c_str(), &info) != 0) {
        Packrat_Error("could not open %s: %s", name.c_str(), SystemError());
        return false;
    }
    // A size beyond 32 bits is passed on as 0, which Packrat_ReadDirectory refuses as too short.
    pr.archive_size = uint64_t(info.st_size) >= 0x100000000ull ? 0 : uint64_t(info.st_size);
    pr.archive = std::fopen(name.c_str(), mode);
    if (!pr.archive) {
        if (for_writing)
            Packrat_Error("could not open %s for writing: %s", name.c_str(), SystemError());
        else
            Packrat_Error("could not open %s: %s", name.c_str(), SystemError());
        return false;
    }
    std::string error;
    if (!Packrat_ReadDirectory(pr.archive, name.c_str(), pr.archive_size, pr.directory, pr.major_version, error)) {
        Packrat_Error("%s", error.c_str());
        std::fclose(pr.archive);
        pr.archive = nullptr;
        return false;
    }
    return true;
}

static void CloseArchive() {
    if (pr.archive)
        std::fclose(pr.archive);
    pr.archive = nullptr;
    pr.directory.clear();
}

// The offset stored in the header, which is also where the members' data end. It moves the file
// position, so callers have to seek afterwards; 0 with the error set means the header could not be
// read.
static uint32_t DirectoryOffset() {
    uint8_t header[12];
    if (!SeekArchive(0) || !ReadArchive(header, 12))
        return 0;
    return Bytes_Little32(header + 4);
}

// ---- Extracting

static void StartInflate() {
    // With avail_in at 0, the first InflateRead loads fresh input before it calls inflate.
    pr.z = z_stream{};
    if (inflateInit(&pr.z) != Z_OK)
        EngineError();
    pr.inflate_open = true;
}

static void EndInflate() {
    if (pr.inflate_open)
        inflateEnd(&pr.z);
    pr.inflate_open = false;
}

// Fills the buffer as far as the stream allows. The result is short at the end of the stream or of
// the stored bytes, 0 when nothing is left and -1 on a failed read or damaged data.
// compressed_left and stream_ended must be set before the first call.
static long InflateRead(void *, uint8_t *buffer, size_t size) {
    if (pr.stream_ended || pr.error_state)
        return 0;
    pr.z.next_out = buffer;
    pr.z.avail_out = uInt(size);
    while (pr.z.avail_out) {
        // Fresh input is loaded only when the last piece is used up, since staging still holds the
        // bytes next_in points to.
        if (pr.z.avail_in == 0 && pr.compressed_left) {
            size_t n = pr.compressed_left < COMPRESSED_PIECE ? size_t(pr.compressed_left) : COMPRESSED_PIECE;
            if (!ReadArchive(pr.staging.data(), n))
                return -1;
            pr.compressed_left -= n;
            pr.z.next_in = pr.staging.data();
            pr.z.avail_in = uInt(n);
        }
        uInt before = pr.z.avail_out;
        int status = inflate(&pr.z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            pr.stream_ended = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible in this call; the next round may
        // load more input.
        if (status != Z_OK && status != Z_BUF_ERROR)
            return -1;  // damaged
        if (pr.z.avail_out == before && pr.z.avail_in == 0 && !pr.compressed_left)
            break;  // the stored bytes ended inside the stream
    }
    return long(size - pr.z.avail_out);
}

// A version-1 member's part of the one stream.
static long MemberRead(void *, uint8_t *buffer, size_t size) {
    // Without this cap a demo decoder asking for a full buffer would consume the beginning of the
    // next member from the shared stream.
    size_t n = size < pr.member_left ? size : size_t(pr.member_left);
    if (n == 0)
        return 0;
    long got = InflateRead(nullptr, buffer, n);
    if (got > 0)
        pr.member_left -= uint64_t(got);
    return got;
}

static void DemoWrite(void *, const uint8_t *data, size_t size) {
    WriteOutput(data, size);
}

// The offset is tested first, so the subtraction cannot go below zero.
static bool MemberInside(const packrat_entry &e, uint64_t data_end) {
    return uint64_t(e.offset) <= data_end && uint64_t(e.stored_size) <= data_end - e.offset;
}

static void BadEntry() {
    Packrat_Error("%s is corrupt: bad directory entry", pr.archive_name.c_str());
    pr.error_state = ERROR_WRITE;
}

static void ExtractMember(size_t index, uint64_t data_end);

// Rebuilds a pak in one forward pass: header, members' data, directory. The header needs the
// directory's place before anything is written, so it comes from the recorded sizes, which are
// therefore checked first.
static void ExtractPak(size_t index, uint64_t data_end) {
    const packrat_entry &e = pr.directory[index];
    uint32_t n = e.pak_field;
    if (n && index + n >= pr.directory.size()) {
        BadEntry();
        return;
    }
    uint64_t sum = 0;
    for (uint32_t j = 1; j <= n; j++) {
        const packrat_entry &m = pr.directory[index + j];
        // pak_field picks the row written below, so it must lie in 1 to n or the write would leave
        // the buffer.
        if (m.type == KZ_TYPE_PAK || m.type == KZ_TYPE_FOLDER || m.pak_field < 1 || m.pak_field > n) {
            BadEntry();
            return;
        }
        sum += m.real_size;
    }
    // Members of 100 and 50 bytes must come with a real size of 12 + 128 + 150 = 290, which puts
    // the directory at 290 - 128 = 162, right behind the data.
    if (uint64_t(e.real_size) != 12 + 64ull * n + sum || sum > 0x7FFFFFFF) {
        BadEntry();
        return;
    }
    std::vector<uint8_t> pak_directory(size_t(64) * n, 0);
    uint32_t directory_offset = e.real_size - 64 * n;
    uint8_t header[12] = {'P', 'A', 'C', 'K'};
    for (int i = 0; i < 4; i++) {
        header[4 + i] = uint8_t(directory_offset >> (8 * i));
        header[8 + i] = uint8_t((64 * n) >> (8 * i));
    }
    pr.output_limit = e.real_size;
    pr.output_written = 0;
    pr.output_overrun = false;
    WriteOutput(header, 12);
    uint32_t position = 12;
    for (uint32_t j = 1; j <= n && !pr.error_state; j++) {
        const packrat_entry &m = pr.directory[index + j];
        // Rows follow each member's recorded position, while the data follow the order of the
        // archive's entries.
        uint8_t *row = pak_directory.data() + 64 * size_t(m.pak_field - 1);
        String_Copy(reinterpret_cast<char *>(row), m.name.c_str(), 56);
        for (int i = 0; i < 4; i++) {
            row[56 + i] = uint8_t(position >> (8 * i));
            row[60 + i] = uint8_t(m.real_size >> (8 * i));
        }
        // ExtractMember sets the limit and the counter to the member's own. The lines after the
        // call restore the container's values, counting the member at its full real size.
        uint64_t saved_written = pr.output_written;
        ExtractMember(index + j, data_end);
        pr.output_limit = e.real_size;
        pr.output_written = saved_written + m.real_size;
        pr.output_overrun = false;
        position += m.real_size;
    }
    if (!pr.error_state)
        WriteOutput(pak_directory.data(), pak_directory.size());
}

// Rebuilds one entry into the open output, or only sums it when there is none. A bad entry or a
// failed read sets the error and ends the whole extraction; an unknown type or a wrong checksum is
// only reported.
static void ExtractMember(size_t index, uint64_t data_end) {
    const packrat_entry &e = pr.directory[index];
    if (!MemberInside(e, data_end)) {
        BadEntry();
        return;
    }
    if (!SeekArchive(e.offset))
        return;
    pr.crc = PACKRAT_CRC_START;
    if (e.type == KZ_TYPE_PAK) {
        // A container returns before the checksum test: AddPak gives it no checksum, and each
        // member is tested on its own.
        ExtractPak(index, data_end);
        return;
    }
    if (e.type > KZ_TYPE_STORED || e.type < 0) {
        Packrat_Error("%s is unknown type of file: %d", e.name.c_str(), e.type);
        return;
    }
    pr.output_limit = e.real_size;
    pr.output_written = 0;
    pr.output_overrun = false;
    if (e.type == KZ_TYPE_STORED) {
        // Raw data cannot differ in length from the file they hold.
        if (e.stored_size != e.real_size) {
            BadEntry();
            return;
        }
        for (uint64_t left = e.real_size; left && !pr.error_state;) {
            size_t n = left < RAW_PIECE ? size_t(left) : RAW_PIECE;
            if (!ReadArchive(pr.work.data(), n))
                break;
            WriteOutput(pr.work.data(), n);
            left -= n;
        }
    } else if (e.type != KZ_TYPE_FOLDER) {
        StartInflate();
        pr.compressed_left = e.stored_size;
        pr.stream_ended = false;
        if (e.type == KZ_TYPE_DEMO || e.type == KZ_TYPE_DEMO_EXTRAS) {
            if (!pr.decoder)
                pr.decoder = std::make_unique<demo_decoder>();
            // The decoder is reused from one demo to the next, so it has to be started anew each
            // time.
            Packrat_DecoderStart(*pr.decoder, e.type);
            demo_source source{nullptr, InflateRead};
            demo_writer writer{nullptr, DemoWrite};
            Packrat_DecodeDemo(*pr.decoder, e.intermediate_size, source, writer, pr.work.data());
        } else {
            uint64_t left = e.intermediate_size;
            // The loop counts inflated bytes and also ends when the stream does or when the output
            // passes the real size. What is missing then shows in the checksum.
            while (left && !pr.error_state && !pr.output_overrun) {
                size_t want = left < CODER_WORK_BYTES ? size_t(left) : size_t(CODER_WORK_BYTES);
                long got = InflateRead(nullptr, pr.work.data(), want);
                if (got <= 0)
                    break;
                WriteOutput(pr.work.data(), size_t(got));
                left -= uint64_t(got);
            }
        }
        EndInflate();
    }
    if (!pr.error_state && pr.crc != e.crc)
        Packrat_Error(": CRC checksum error! Archive is broken!");
}

static void SetFileTime(const std::string &name, uint32_t date) {
    struct utimbuf times;
    times.actime = times.modtime = Packrat_UnpackDate(date);
    utime(name.c_str(), &times);
}

// Version 1: every member's data lie in one zlib stream behind the header.
static void ExtractVersion1() {
    StartInflate();
    uint32_t directory_offset = DirectoryOffset();
    if (pr.error_state || directory_offset < 12 || !SeekArchive(12)) {
        EndInflate();
        return;
    }
    pr.compressed_left = directory_offset - 12;
    pr.stream_ended = false;
    uint64_t at = 12;
    for (const packrat_entry &e : pr.directory) {
        if (pr.error_state)
            break;
        if (e.type != KZ_TYPE_DEFLATED && e.type != KZ_TYPE_V1_PLAIN && e.type != KZ_TYPE_V1_DEMO) {
            Packrat_Error("%s has invalid type %d", e.name.c_str(), e.type);
            break;
        }
        // The stream cannot be wound back, so an entry that begins before the current place is
        // refused.
        if (e.offset < at) {
            BadEntry();
            break;
        }
        // Bytes between two members, or left unread by a demo decoder, are inflated and thrown
        // away to reach the next offset.
        for (uint64_t skip = e.offset - at; skip;) {
            size_t n = skip < CODER_WORK_BYTES ? size_t(skip) : size_t(CODER_WORK_BYTES);
            long got = InflateRead(nullptr, pr.work.data(), n);
            if (got <= 0)
                break;
            skip -= uint64_t(got);
        }
        at = e.offset;
        // A member that is not written is still decoded below, both to test its checksum and to
        // bring the stream to the next member.
        bool writing = pr.write_output && Packrat_IsSafeName(e.name.c_str());
        if (pr.write_output && !writing)
            Packrat_Error("%s: unsafe name, not extracted", e.name.c_str());
        if (writing && !pr.force && File_Exists(e.name.c_str())) {
            Packrat_Error("%s exists; will not overwrite", e.name.c_str());
            writing = false;
        }
        pr.output = writing ? std::fopen(e.name.c_str(), "wb") : nullptr;
        pr.crc = PACKRAT_CRC_START;
        pr.output_limit = e.real_size;
        pr.output_written = 0;
        pr.output_overrun = false;
        pr.member_left = e.stored_size;
        if (e.type == KZ_TYPE_V1_DEMO) {
            if (!pr.decoder)
                pr.decoder = std::make_unique<demo_decoder>();
            Packrat_DecoderStart(*pr.decoder, KZ_TYPE_V1_DEMO);
            demo_source source{nullptr, MemberRead};
            demo_writer writer{nullptr, DemoWrite};
            Packrat_DecodeDemo(*pr.decoder, e.stored_size, source, writer, pr.work.data());
        } else {
            // An overrun does not end this loop, unlike the one in ExtractMember: the rest must
            // still be taken out of the shared stream, and WriteOutput drops it.
            while (pr.member_left && !pr.error_state) {
                long got = MemberRead(nullptr, pr.work.data(), CODER_WORK_BYTES);
                if (got <= 0)
                    break;
                WriteOutput(pr.work.data(), size_t(got));
            }
        }
        // Counts only what was really consumed. With offset 12, size 500 and 20 bytes left unread,
        // at becomes 492, and the next member at 512 skips those 20 first.
        at += e.stored_size - pr.member_left;
        if (pr.output) {
            std::fclose(pr.output);
            pr.output = nullptr;
        }
        if (!pr.error_state && pr.crc != e.crc)
            Packrat_Error("CRC checksum error! Archive is broken!");
    }
    EndInflate();
}

// Serves both extraction and verification. When verifying no output is open, so names and existing
// files do not matter and the data are only decoded and summed.
static void ExtractArchive(const std::string &name) {
    if (!OpenArchive(name, "rb", false))
        return;
    pr.write_output = pr.extract != 0;
    if (pr.major_version == 1) {
        ExtractVersion1();
        CloseArchive();
        return;
    }
    uint64_t data_end = DirectoryOffset();
    // A container's members are handled by ExtractPak, so the step passes over them: a pak of 3
    // advances the index by 4. The continue statements take the same step.
    for (size_t i = 0; i < pr.directory.size() && !pr.error_state; i += 1 + size_t(pr.directory[i].pak_field)) {
        const packrat_entry &e = pr.directory[i];
        if (e.type == KZ_TYPE_FOLDER) {
            if (pr.extract) {
                // The result of mkdir is not looked at, so a folder that already exists is no
                // error.
                if (Packrat_IsSafeName(e.name.c_str()))
                    mkdir(e.name.c_str(), 0777);
                else
                    Packrat_Error("%s: unsafe name, not extracted", e.name.c_str());
            }
            continue;
        }
        if (!pr.extract) {
            pr.output = nullptr;
            ExtractMember(i, data_end);
            continue;
        }
        if (!Packrat_IsSafeName(e.name.c_str())) {
            Packrat_Error("%s: unsafe name, not extracted", e.name.c_str());
            continue;
        }
        if (!pr.force && File_Exists(e.name.c_str())) {
            Packrat_Error("%s exists; will not overwrite", e.name.c_str());
            continue;
        }
        pr.output = std::fopen(e.name.c_str(), "wb");
        if (!pr.output) {
            Packrat_Error("could not create %s: %s", e.name.c_str(), SystemError());
            continue;
        }
        ExtractMember(i, data_end);
        // Buffered data may reach the disk only at fclose, so a full disk can first show here.
        if (std::fclose(pr.output) != 0 && !pr.error_state) {
            Packrat_Error(": error writing to output: %s", SystemError());
            pr.error_state = ERROR_WRITE;
        }
        pr.output = nullptr;
        if (pr.error_state) {
            // An error leaves the file incomplete, so it is removed. A checksum mismatch does not
            // set the error, and that file stays.
            File_Delete(e.name.c_str());
            break;
        }
        // Has to follow fclose, as a later write of buffered data would change the time again.
        SetFileTime(e.name, e.date);
    }
    CloseArchive();
}

// ---- Deleting

static bool MoveData(uint32_t from, uint32_t to, uint32_t size) {
    for (uint32_t done = 0; done < size && !pr.error_state;) {
        size_t n = size - done < RAW_PIECE ? size - done : RAW_PIECE;
        if (!SeekArchive(uint64_t(from) + done) || !ReadArchive(pr.work.data(), n))
            return false;
        // The seek is needed for more than the place: C demands one between reading and writing on
        // the same stream.
        if (!SeekArchive(uint64_t(to) + done))
            return false;
        if (std::fwrite(pr.work.data(), 1, n, pr.archive) != n) {
            Packrat_Error(": error writing to %s: %s", pr.archive_name.c_str(), SystemError());
            pr.error_state = ERROR_WRITE;
            return false;
        }
        done += uint32_t(n);
    }
    return !pr.error_state;
}

// Removes entries in place: kept data slide down over the gaps, then the directory is written
// behind them and the file is cut. All names are checked before the first byte moves, so a wrong
// name leaves the archive as it was.
static void DeleteMembers(const std::vector<std::string> &names) {
    const std::string archive = names[0];
    if (!OpenArchive(archive, "r+b", true))
        return;
    std::vector<bool> chosen(pr.directory.size(), false);
    for (size_t k = 1; k < names.size(); k++) {
        size_t i = 0;
        // Takes the first entry whose stored name matches, without regard to case. Outside paks
        // names are stored with '/', and a folder's ends in one; choosing a folder removes only
        // its own entry, not the files below it.
        while (i < pr.directory.size() && strcasecmp(pr.directory[i].name.c_str(), names[k].c_str()))
            i++;
        if (i == pr.directory.size()) {
            Packrat_Error("%s does not contain a file named %s", archive.c_str(), names[k].c_str());
            CloseArchive();
            return;
        }
        chosen[i] = true;
    }
    // A container takes its members with it; one that names more members than follow is broken.
    for (size_t i = 0; i < pr.directory.size(); i++)
        if (pr.directory[i].type == KZ_TYPE_PAK) {
            if (i + pr.directory[i].pak_field >= pr.directory.size() && pr.directory[i].pak_field) {
                BadEntry();
                CloseArchive();
                return;
            }
            if (chosen[i])
                for (size_t j = 1; j <= pr.directory[i].pak_field; j++)
                    chosen[i + j] = true;
        }
    // Nothing would be left to keep, so the archive itself is deleted. It is closed first.
    if (std::all_of(chosen.begin(), chosen.end(), [](bool b) { return b; })) {
        CloseArchive();
        if (std::remove(archive.c_str()) != 0)
            Packrat_Error("unable to delete %s: %s", archive.c_str(), SystemError());
        return;
    }
    packrat_directory kept;
    uint32_t removed_bytes = 0;
    uint16_t removed_from_pak = 0;
    // The index in kept of the container whose members are being passed, or SIZE_MAX outside a
    // kept container.
    size_t container = SIZE_MAX;
    for (size_t i = 0; i < pr.directory.size() && !pr.error_state; i++) {
        packrat_entry e = pr.directory[i];
        bool member = Packrat_IsPakMember(e);
        if (!member) {
            removed_from_pak = 0;
            // A container that goes away needs no corrections, so only a kept one is remembered.
            container = e.type == KZ_TYPE_PAK && !chosen[i] ? kept.size() : SIZE_MAX;
        } else {
            // Closes the gaps in the numbering: with member 1 removed, members 2 and 3 become 1
            // and 2.
            e.pak_field = uint16_t(e.pak_field - removed_from_pak);
        }
        // A container's stored size is the sum of its members', so counting it as well would shift
        // the later data twice.
        bool has_data = e.type != KZ_TYPE_PAK && e.type != KZ_TYPE_FOLDER;
        if (chosen[i]) {
            if (has_data)
                removed_bytes += e.stored_size;
            if (member && container != SIZE_MAX) {
                packrat_entry &c = kept[container];
                c.pak_field--;
                // The member takes its directory row along. Removing the 100-byte member from the
                // 290-byte pak leaves 290 - 164 = 126, which is 12 + 64 + 50, as ExtractPak
                // demands.
                c.real_size -= 64 + e.real_size;
                c.stored_size -= e.stored_size;
                removed_from_pak++;
            }
            continue;
        }
        uint32_t old_offset = e.offset;
        // Relies on entries standing in the order of their data, so that everything removed so far
        // lay before this one.
        e.offset -= removed_bytes;
        if (removed_bytes && has_data && !MoveData(old_offset, e.offset, e.stored_size))
            break;
        kept.push_back(std::move(e));
    }
    // A kept container's data begin where its first kept member's do.
    for (size_t i = 0; i < kept.size(); i++)
        if (kept[i].type == KZ_TYPE_PAK && kept[i].pak_field && i + 1 < kept.size())
            kept[i].offset = kept[i + 1].offset;
    if (!pr.error_state) {
        pr.directory = std::move(kept);
        if (FinishArchive()) {
            // FinishArchive leaves the position just behind the new directory and has flushed the
            // file, so cutting here drops only the old tail.
            long end = std::ftell(pr.archive);
            if (end < 0 || ftruncate(fileno(pr.archive), end) != 0)
                Packrat_Error(": error writing to %s: %s", archive.c_str(), SystemError());
        }
    }
    CloseArchive();
}

// ---- Creating and adding

static std::string DefaultArchiveName(const std::string &first) {
    size_t base = first.find_last_of("/\\");
    base = base == std::string::npos ? 0 : base + 1;
    size_t dot = first.find_last_of('.');
    // A dot inside a folder's name is no extension: "maps/e1m1.bsp" gives "maps/e1m1.kz", but
    // "my.dir/demo" gives "my.dir/demo.kz".
    if (dot == std::string::npos || dot < base)
        return first + ".kz";
    return first.substr(0, dot) + ".kz";
}

// Returns 1 only when the archive cannot be started. Inputs that fail are reported and left out,
// and the result is still 0.
static int CreateArchive(const std::vector<std::string> &inputs, const std::string &output) {
    pr.archive_name = output.empty() ? DefaultArchiveName(inputs[0]) : output;
    if (!pr.force && File_Exists(pr.archive_name.c_str())) {
        Packrat_Error("%s exists; will not overwrite", pr.archive_name.c_str());
        return 1;
    }
    pr.archive = std::fopen(pr.archive_name.c_str(), "w+b");
    if (!pr.archive) {
        Packrat_Error("could not create %s: %s", pr.archive_name.c_str(), SystemError());
        return 1;
    }
    // The last 8 bytes are zero for now; Packrat_WriteDirectory fills in the directory's offset
    // and the count at the end.
    const uint8_t header[12] = {'K', 'Z', PACKRAT_VERSION, PACKRAT_MINOR_VERSION};
    WriteArchive(header, sizeof header);
    for (const std::string &name : inputs) {
        if (pr.error_state == ERROR_WRITE)
            break;
        AddName(name);
    }
    FinishArchive();
    // Has to be read before CloseArchive clears the directory. An archive into which nothing went
    // is deleted.
    bool empty = pr.directory.empty();
    CloseArchive();
    if (empty)
        File_Delete(pr.archive_name.c_str());
    return 0;
}

static void AddToArchive(const std::vector<std::string> &names) {
    std::string archive = names[0];
    if (!OpenArchive(archive, "r+b", true))
        return;
    // New members begin where the old directory stands and overwrite it. That directory is already
    // in memory and is written again, with the new entries, behind the last member. A name already
    // present gets a second entry.
    pr.position = DirectoryOffset();
    if (pr.error_state || !SeekArchive(pr.position)) {
        CloseArchive();
        return;
    }
    for (size_t k = 1; k < names.size() && pr.error_state != ERROR_WRITE; k++)
        AddName(names[k]);
    FinishArchive();
    CloseArchive();
}

// With -e set this does not return: the text is printed first, while the strings its arguments
// point to still exist, and then EngineError resets the state. Otherwise the caller goes on and
// has to set the error state itself.
void Packrat_Error(const char *format, ...) {
    if (pr.engine_error && !std::strncmp(format, ": ", 2))
        format += 2;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    if (pr.engine_error)
        EngineError();
}

// Without a mode switch the inputs go into a new archive. Adding and deleting take the archive as
// the first input and the members after it. The result is nonzero only when CreateArchive refuses,
// so other failures show only in the printed text.
int Packrat_Main(int argc, const char *const *argv) {
    ResetState();
    std::vector<std::string> inputs;
    std::string output;
    bool output_switch = false;
    struct switch_row {
        const char *name;
        int *counter;
    };
    // The table points into the state, so ResetState has to run before the switches are counted,
    // not after.
    const switch_row switches[] = {{"-l", &pr.list},         {"-x", &pr.extract}, {"-v", &pr.verify},
                                   {"-a", &pr.add},          {"-d", &pr.remove},  {"-f", &pr.force},
                                   {"-e", &pr.engine_error}};
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            // After -o each plain argument is the output name, wherever it stands, and the last
            // one wins; inputs must come before it.
            if (output_switch)
                output = a;
            else
                inputs.emplace_back(a);
            continue;
        }
        if (!std::strcmp(a, "-o")) {
            output_switch = true;
            continue;
        }
        if (a[1] >= '0' && a[1] <= '9' && !a[2]) {
            pr.level = a[1] - '0';
            continue;
        }
        const switch_row *row = nullptr;
        for (const switch_row &s : switches)
            if (!std::strcmp(a, s.name))
                row = &s;
        if (!row)
            EngineError();
        (*row->counter)++;
    }
    int modes = (pr.list ? 1 : 0) + (pr.extract ? 1 : 0) + (pr.verify ? 1 : 0) + (pr.add ? 1 : 0) + (pr.remove ? 1 : 0);
    // Only one mode may be chosen, and an output name goes with creating alone.
    if (inputs.empty() || modes > 1 || (output_switch && (modes || output.empty())))
        EngineError();
    // The buffers are set up only after the arguments have passed, and ResetState empties them at
    // the end.
    pr.work.assign(RAW_PIECE, 0);
    pr.staging.assign(COMPRESSED_PIECE, 0);
    int result = 0;
    try {
        if (pr.list || pr.extract || pr.verify) {
            for (const std::string &name : inputs) {
                if (pr.error_state)
                    break;
                if (pr.list) {
                    if (OpenArchive(name, "rb", false))
                        CloseArchive();
                } else {
                    ExtractArchive(name);
                }
            }
        } else if (pr.add || pr.remove) {
            if (inputs.size() < 2)
                EngineError();
            if (pr.add)
                AddToArchive(inputs);
            else
                DeleteMembers(inputs);
        } else {
            result = CreateArchive(inputs, output);
        }
    } catch (...) {
        ResetState();
        throw;
    }
    ResetState();
    return result;
}

// Succeeds only if the archive holds a demo named like the archive itself: "runs/e1m1.kz" must
// unpack an "e1m1.dem". target is filled in even when the result is false.
bool Packrat_ExtractDemoForPlayback(const char *archive_path, char *target, size_t target_size) {
    const char *file_name = archive_path;
    for (const char *p = archive_path; *p; p++)
        if (*p == '/' || *p == '\\')
            file_name = p + 1;
    std::string demo = file_name;
    size_t dot = demo.find_last_of('.');
    if (dot != std::string::npos)
        demo.resize(dot);
    demo += ".dem";
    String_Format(target, target_size, "%s/%s", fs_temp_folder, demo.c_str());
    COM_EmptyTempFolder();
    // Members are extracted by their stored names, relative to the current folder, so that folder
    // has to be the temporary one first.
    if (!Folder_SetCurrent(fs_temp_folder))
        return false;
    // The path goes as one argument, so no quote or space in it can add a switch or a name.
    const char *argv[] = {"anything", "-x", "-f", archive_path};
    Packrat_Main(4, argv);
    // Judged by the file itself, as Packrat_Main returns 0 even when an extraction fails.
    return File_Exists(target) != 0;
}
