// Core library: application hook record, core start-up and memory helpers
#include "core/hooks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/heapstring.h"
#include "core/strings.h"
#include "core/window.h"

// Routes fatal errors, printed lines and memory release through a replaceable record of function
// pointers, and adds plain byte helpers beside it. Core_Init copies the caller's record into the
// shared core_hooks; later calls read their slot from that copy, and the defaults serve until
// then. Several helpers use the standard library heap directly instead of the slots, so a replaced
// allocator does not see those blocks.
static void DefaultFatalSlot(const char *format, ...) PELL_PRINTF(1, 2);

// Values follow the field order of Core_Hooks, so a slot moved there must move here too.
const Core_Hooks Core_DefaultHooks = {
    DefaultFatalSlot, Core_DefaultPrint, Core_DefaultPrint,
    std::malloc, std::calloc, std::realloc, strdup, std::free,
    std::fopen, std::fopen, std::fclose,
};

// The slots start out as the defaults, so a fatal error before Core_Init still reports and exits.
Core_Hooks core_hooks = Core_DefaultHooks;
char core_app_name[1024];
void *core_user_pointer;

[[noreturn]] PELL_PRINTF(1, 0) static void VDefaultFatal(const char *format, va_list args) {
    char text[1024];
    String_FormatV(text, 1023, format, args);  // cut at 1022 so the line end always fits
    String_Append(text, "\n", sizeof(text));
    std::perror(text);
    std::exit(1);
}

static void DefaultFatalSlot(const char *format, ...) { PELL_FORWARD_ARGS(format, VDefaultFatal, format); }
void Core_DefaultFatal(const char *format, ...) { PELL_FORWARD_ARGS(format, VDefaultFatal, format); }

void Core_Init(const char *app_name, const Core_Hooks *hooks, void *user_pointer) {
    String_Copy(core_app_name, app_name ? app_name : "", sizeof(core_app_name));
    core_user_pointer = user_pointer;
    // The record is copied whole, so the caller's own may go away afterwards; a null record
    // restores the defaults.
    core_hooks = hooks ? *hooks : Core_DefaultHooks;
}

// Passes the finished text on through "%s", so percent signs that came in with the arguments are
// not read as conversions again.
[[noreturn]] PELL_PRINTF(1, 0) static void VFatal(const char *format, va_list args) {
    char text[4096];
    String_FormatV(text, sizeof(text), format, args);
    (core_hooks.fatal ? core_hooks.fatal : Core_DefaultHooks.fatal)("%s", text);
    std::abort();  // a fatal hook must not return
}

PELL_PRINTF(2, 0) static void VPrint(int *written, const char *format, va_list args) {
    char text[4096];
    String_FormatV(text, sizeof(text), format, args);
    *written = (core_hooks.print ? core_hooks.print : Core_DefaultPrint)("%s", text);
}

void Core_Fatal(const char *format, ...) { PELL_FORWARD_ARGS(format, VFatal, format); }

int Core_Print(const char *format, ...) {
    int written;
    PELL_FORWARD_ARGS(format, VPrint, &written, format);
    return written;
}

void *Core_Free(void *block) {
    // Unlike fatal and print, this slot has no fallback, so a custom record must fill it.
    core_hooks.free(block);
    return nullptr;
}

void *Core_MemDup(const void *data, size_t size) {
    // Size 0 still asks for one byte, so a null result means failure and not empty input.
    void *copy = core_hooks.malloc(size ? size : 1);
    if (copy && size)
        std::memcpy(copy, data, size);
    return copy;
}

// Formats into a heap block, so the line has no fixed length limit. The count includes the line
// end and stays 0 when the block could not be made.
PELL_PRINTF(3, 0) static void VPrintLine(int *written, FILE *stream, const char *format, va_list args) {
    *written = 0;
    char *text = String_FormatNewV(format, args);
    if (!text)
        return;
    *written = std::fprintf(stream, "%s\n", text);
    Core_Free(text);
}

int Core_DefaultPrint(const char *format, ...) {
    int written;
    PELL_FORWARD_ARGS(format, VPrintLine, &written, stdout, format);
    return written;
}

int File_PrintLine(FILE *stream, const char *format, ...) {
    int written;
    PELL_FORWARD_ARGS(format, VPrintLine, &written, stream, format);
    return written;
}

PELL_PRINTF(2, 0) static void VMessageBox(const char *title, const char *format, va_list args) {
    char text[2048];
    String_FormatV(text, sizeof(text), format, args);
    Window_ShowMessageBox(title ? title : "Alert", text);
}

int Core_MessageBox(const char *title, const char *format, ...) {
    PELL_FORWARD_ARGS(format, VMessageBox, title, format);
    return 0;
}

int Core_Alert(const char *format, ...) {
    PELL_FORWARD_ARGS(format, VMessageBox, "Alert", format);
    return 0;
}

static int LowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Folds only A to Z, and zero bytes do not stop it. The sign follows the folded values: '_' (95)
// sorts before 'A', which counts as 97.
int Core_MemCaseCompare(const void *a, const void *b, size_t length) {
    auto *pa = static_cast<const unsigned char *>(a);
    auto *pb = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < length; i++) {
        int ca = LowerAscii(pa[i]), cb = LowerAscii(pb[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

const void *Core_MemCaseFindChar(const void *data, int character, size_t length) {
    auto *p = static_cast<const unsigned char *>(data);
    // The mask lets a negative char match its byte: -23 becomes 233.
    int want = LowerAscii(character & 0xff);
    for (size_t i = 0; i < length; i++)
        if (LowerAscii(p[i]) == want)
            return p + i;
    return nullptr;
}

// An empty needle matches at the start of non-empty data; empty data gives null.
const void *Core_MemCaseFind(const void *data, size_t data_length, const void *needle, size_t needle_length) {
    if (data_length == 0 || needle_length > data_length)
        return nullptr;
    auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i + needle_length <= data_length; i++)
        if (Core_MemCaseCompare(p + i, needle, needle_length) == 0)
            return p + i;
    return nullptr;
}

// Gives 0 both when the first byte is non-zero and when no byte is.
size_t Core_MemFirstNonZero(const void *data, size_t length) {
    auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < length; i++)
        if (p[i])
            return i;
    return 0;
}

char *Core_MemDupTerminated(const void *data, size_t length, size_t *out_size) {
    auto *copy = static_cast<char *>(std::calloc(length + 1, 1));
    if (!copy)
        return nullptr;
    if (length)
        std::memcpy(copy, data, length);
    if (out_size)
        *out_size = length + 1;
    return copy;
}

// Here length counts the terminator: with length 4, "abcdef" is copied as 4 bytes and the last is
// overwritten, leaving "abc".
char *Core_CopyTerminated(char *destination, const char *source, size_t length) {
    if (length == 0)
        return destination;
    std::memcpy(destination, source, length);
    destination[length - 1] = 0;
    return destination;
}

char *Core_StrNDup(const char *text, size_t length) {
    return strndup(text, length);
}

// If realloc fails, the result is null and the old block still belongs to the caller. Growing from
// 16 to 24 clears bytes 16 to 23.
void *Core_ReallocZeroed(void *block, size_t new_size, size_t old_size) {
    void *grown = std::realloc(block, new_size);
    if (grown && new_size > old_size)
        std::memset(static_cast<char *>(grown) + old_size, 0, new_size - old_size);
    return grown;
}
