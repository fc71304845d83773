// Archives and downloads: the download entry, its result codes and the HTTP front end
#include "archive/download.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/http.h"
#include "archive/httpauth.h"
#include "core/hooks.h"

constexpr const char *result_texts[] = {
    "Response OK",
    "Response started",
    "Response URL must start http://",
    "Response cancelled by user",
    "Response download incomplete",
    "Response remote host not responsive or URL invalid",
    "Response remote host timeout",
    "Response remote host reported size of file zero",
};

constexpr size_t BLOCK_SIZE = 8192;  // read at most one less, for the terminator

// url and proxy point into the job's argument text, so they hold only as long as the job does.
// User and password are copies because they share one argument and each needs its own terminator.
struct front_switches {
    const char *url = nullptr;
    const char *proxy = nullptr;
    char user[HTTP_CRED_MAX + 1] = {};
    char password[HTTP_CRED_MAX + 1] = {};
    bool credentials = false;
    int auth_type = HTTP_AUTH_NONE;
    bool verbose = false;
};

static void PrintUsage(const char *message) {
    std::fputs("\nUsage: HTTPClient [/H:Host name] [/R:Proxy host name (Host:Port)] \n"
               "\t[/C:Credentials (User@Password)] [/A:Authentication type (b or d)]\n"
               "Example: HTTPClient /H:http://www.example.net/file.zip /R:proxy.example.net:8080 "
               "/C:user:password /A:b\n"
               "Fetches the file through the proxy, answering a Basic challenge with the credentials.\n",
               stdout);
    if (message)
        std::printf("%s\n\n", message);
    std::fflush(stdout);
}

static bool SwitchIs(const char *arg, const char *name) {
    // Compares only the length of name and ignores case, so the "/h:" written by Download_Run
    // matches "/H:".
    return strncasecmp(arg, name, std::strlen(name)) == 0;
}

static int ParseSwitches(const Core_ArgLine &args, front_switches *out) {
    // The program name counts as the first argument, so fewer than two means no switches at all.
    if (args.argc < 2) {
        PrintUsage("Error: did not get key parameters.");
        return -1;
    }
    for (int i = 1; i < args.argc; i++) {
        const char *arg = args.argv[i];
        if (std::strcmp(arg, "/?") == 0) {
            PrintUsage(nullptr);
            return -1;
        } else if (SwitchIs(arg, "/H:")) {
            out->url = arg + 3;
        } else if (SwitchIs(arg, "/R:")) {
            out->proxy = arg + 3;
        } else if (SwitchIs(arg, "/C:")) {
            // Splits at the first colon, so a password may hold colons itself: "/C:ann:x:y" gives
            // user "ann" and password "x:y".
            const char *colon = std::strchr(arg + 3, ':');
            if (!colon) {
                PrintUsage("Error: /C argument must be in the form of user:password");
                return -1;
            }
            size_t user_length = static_cast<size_t>(colon - (arg + 3));
            // Both lengths are checked before either copy; the arrays have one byte more than
            // HTTP_CRED_MAX, which leaves room for the terminator.
            if (user_length > HTTP_CRED_MAX || std::strlen(colon + 1) > HTTP_CRED_MAX) {
                PrintUsage("Error: /C argument must be in the form of user:password");
                return -1;
            }
            std::memcpy(out->user, arg + 3, user_length);
            out->user[user_length] = '\0';
            std::strcpy(out->password, colon + 1);
            out->credentials = true;
        } else if (SwitchIs(arg, "/A:")) {
            // The three-character prefix has matched, so arg[3] is at worst the terminator. An
            // unknown letter is refused only while no earlier /A has chosen a type.
            char letter = arg[3];
            if (letter == 'b' || letter == 'B')
                out->auth_type = HTTP_AUTH_BASIC;
            else if (letter == 'd' || letter == 'D')
                out->auth_type = HTTP_AUTH_DIGEST;
            else if (out->auth_type == HTTP_AUTH_NONE) {
                PrintUsage("Error: /A argument must be 'b' (for basic) or 'd' (for digest)");
                return -1;
            }
        } else if (strcasecmp(arg, "/V") == 0) {
            out->verbose = true;
        }
    }
    if (!out->url) {
        PrintUsage("Error: /H argument is missing");
        return -1;
    }
    return 0;
}

// Sets the proxy from "host[:port]"; port 8080 when none is given.
static int SetProxyText(http_transfer *t, const char *text) {
    // Room for 64 characters and the terminator; a longer host name is refused rather than cut.
    char host[65];
    int port = 8080;
    const char *colon = std::strchr(text, ':');
    size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (length >= sizeof(host))
        return HTTP_TOO_LONG;
    std::memcpy(host, text, length);
    host[length] = '\0';
    if (colon) {
        char *end;
        long value = std::strtol(colon + 1, &end, 10);
        // Trailing text such as "8080x" fails on *end, and an empty port as in "host:" parses as 0
        // and fails the range test.
        if (*end || value < 1 || value > 65535)
            return HTTP_URL_NOT_PARSED;
        port = static_cast<int>(value);
    }
    return HTTP_SetProxy(t, host, port, nullptr, nullptr);
}

// Returns the transfer's code, or the HTTP status itself when that is 400 to 499. Each return
// after the transfer is created must free it first.
static int RunTransfer(download_job *job, const front_switches &switches) {
    http_transfer *t = HTTP_NewTransfer(0);
    if (!t)
        return HTTP_BUFFER_FULL;
    HTTP_SetVerb(t, HTTP_VERB_GET);
    int code = HTTP_OK;
    // Credentials take effect only together with an authentication type; /C without /A is ignored
    // here.
    if (switches.auth_type != HTTP_AUTH_NONE) {
        code = HTTP_SetAuthType(t, switches.auth_type);
        if (code == HTTP_OK && switches.credentials)
            code = HTTP_SetCredentials(t, switches.user, switches.password);
    }
    if (code == HTTP_OK && switches.proxy)
        code = SetProxyText(t, switches.proxy);
    if (code == HTTP_OK)
        code = HTTP_SendRequest(t, switches.url, job->user_agent, nullptr, 0, 0, 3, 0);
    long length = 0, status = t->status;  // a failed answer to a challenge keeps the challenge's status
    if (code == HTTP_OK)
        code = HTTP_ReceiveResponse(t, 3, &length, &status);
    // content_length is an int, so a larger length is held at the int maximum.
    job->content_length = static_cast<int>(length > 0x7fffffff ? 0x7fffffff : length);
    job->status = static_cast<unsigned>(status);
    if (code != HTTP_OK) {
        HTTP_FreeTransfer(&t);
        return code;
    }
    // A 4xx answer ends here with its body unread; Download_Run recognises the range and passes
    // the number on as the result.
    if (status >= 400 && status <= 499) {
        HTTP_FreeTransfer(&t);
        return static_cast<int>(status);
    }
    // Tells an announced length of zero from no announced length, since both leave content_length
    // at 0.
    job->zero_length = t->length_given && length == 0;
    if (job->size_target)
        *job->size_target = static_cast<unsigned>(job->content_length);
    char block[BLOCK_SIZE];
    for (;;) {
        size_t got = 0;
        code = HTTP_ReadBody(t, block, sizeof(block), 30, &got);
        // The block is stored before the code is looked at, so bytes delivered along with a
        // closing code are kept. When the write refuses, the read's code is returned and the job's
        // flags tell why.
        if (Download_WriteBlock(job, block, 1, got)) {
            HTTP_FreeTransfer(&t);
            return code;
        }
        // A time-out or a broken connection ends the transfer; retrying would wait for ever.
        if (code != HTTP_OK)
            break;
    }
    // An empty block stores nothing but gives the progress callback and the cancel flag a last say
    // after the body has ended.
    if (code == HTTP_END && Download_WriteBlock(job, block, 1, 0)) {
        HTTP_FreeTransfer(&t);
        return code;
    }
    HTTP_FreeTransfer(&t);
    return code;
}

// Gives -1 when the file cannot be opened or measured, which never equals the positive length it
// is compared with.
static long FileSize(const char *path) {
    FILE *f = core_hooks.fopen_read(path, "rb");
    if (!f)
        return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    core_hooks.fclose(f);
    return size;
}

static download_job *NewJob(const char *user_agent, const char *url, download_progress progress,
                            download_second second, unsigned *size, unsigned *status) {
    // Zeroed memory is relied on: the flags and counters start at 0, path is empty and memory is
    // null, which means file mode until a caller changes it.
    auto *job = static_cast<download_job *>(core_hooks.calloc(1, sizeof(download_job)));
    if (!job)
        return nullptr;
    String_Copy(job->user_agent, user_agent ? user_agent : "User Agent", sizeof(job->user_agent));
    String_Copy(job->url, url ? url : "", sizeof(job->url));
    job->progress = progress;
    job->second = second;
    job->size_target = size;
    job->status_target = status;
    return job;
}

const char *Download_ResultText(unsigned code) {
    // The table's order must follow the result codes from 0 to 7. A larger code, such as a
    // passed-on 404, has no text and gives null.
    return code < std::size(result_texts) ? result_texts[code] : nullptr;
}

// Returns 0 to go on and 1 to stop, with the reason left in write_failed or cancelled.
int Download_WriteBlock(download_job *job, const void *data, size_t size, size_t count) {
    size_t bytes = size * count;
    unsigned before = job->received;
    job->received += static_cast<unsigned>(bytes);
    if (bytes > 0) {
        if (job->memory) {
            // One byte beyond the data keeps the buffer terminated after each block. The old
            // pointer stays in the job until growth succeeds, so Download_Run can still free it
            // after a failure.
            auto *grown = static_cast<char *>(core_hooks.realloc(job->memory, job->memory_length + bytes + 1));
            if (!grown) {
                job->write_failed = true;  // a body too large for memory must not end the program
                return 1;
            }
            job->memory = grown;
            std::memcpy(job->memory + job->memory_length, data, bytes);
            job->memory_length += bytes;
            job->memory[job->memory_length] = '\0';
        } else {
            // Opened and closed for each non-empty block, so an empty body creates no file here.
            // The close is checked too, because buffered bytes may fail to reach the disk only
            // then.
            FILE *f = core_hooks.fopen_write(job->path, "ab");
            bool ok = f && std::fwrite(data, 1, bytes, f) == bytes;
            if (f && core_hooks.fclose(f) != 0)
                ok = false;
            if (!ok) {
                job->write_failed = true;
                return 1;
            }
        }
    }
    // The callback gets the totals before and after this block: 500 bytes after 1000 are reported
    // as 1000 and 1500. A non-zero answer cancels.
    if (job->progress && job->progress(0, before, job->received)) {
        job->cancelled = 1;
        return 1;
    }
    if (job->cancel_flag && *job->cancel_flag) {
        job->cancelled = 1;
        return 1;
    }
    return 0;
}

// Returns -1 when the switches are unusable; otherwise the code from RunTransfer, also left in
// job->result until Download_Run replaces it.
int HTTP_FrontEnd(download_job *job) {
    std::fputs("\nHTTP Client v1.0\n", stdout);
    std::fflush(stdout);
    front_switches switches;
    if (ParseSwitches(job->args, &switches) != 0)
        return -1;
    int code = RunTransfer(job, switches);
    // A plain memset could be optimised away here, as the password is not read again.
    explicit_bzero(switches.password, sizeof(switches.password));
    if (switches.verbose) {
        std::printf("\n\nHTTP Client terminated %d (got %d kb)\n\n", code, 0);
        std::fflush(stdout);
    }
    job->result = static_cast<unsigned>(code);
    return code;
}

unsigned Download_Run(download_job *job) {
    unsigned result;
    if (std::strncmp(job->url, "http://", 7) != 0 || HTTP_HasControlBytes(job->url) || std::strchr(job->url, ' ')) {
        result = job->cancelled ? DL_CANCELLED : DL_BAD_URL;
    } else {
        // The address stays one argument: it is never split again on spaces.
        static constexpr char program[] = "anything";
        // Lays out two terminated strings in one buffer: "anything" fills bytes 0 to 8, "/h:"
        // starts at 9 and the address at 12.
        std::memcpy(job->args.text, program, sizeof(program));
        // A cut address is still longer than the client accepts, so it fails there rather than fetching another.
        char *arg = job->args.text + sizeof(program);
        std::memcpy(arg, "/h:", 3);
        String_Copy(arg + 3, job->url, sizeof(job->args.text) - sizeof(program) - 3);
        job->args.argv[0] = job->args.text;
        job->args.argv[1] = job->args.text + sizeof(program);
        job->args.argc = 2;
        int c = HTTP_FrontEnd(job);
        // The order matters. Cancelling comes first because a stopped write returns whatever code
        // the read had. Sizes are compared last, once the other failures are ruled out: 700 bytes
        // stored of 1000 announced give DL_INCOMPLETE. With no length announced, only a proper
        // HTTP_END counts as success.
        if (job->cancelled)
            result = DL_CANCELLED;
        else if (c >= 400 && c <= 499)
            result = static_cast<unsigned>(c);
        else if (c == -1)
            result = DL_BAD_URL;
        else if (c == HTTP_SEND_ERROR)
            result = DL_NOT_RESPONSIVE;
        else if (c == HTTP_TIMEOUT)
            result = DL_TIMEOUT;
        else if (job->write_failed)
            result = DL_INCOMPLETE;
        else if (job->zero_length)
            result = DL_SIZE_ZERO;
        else if (job->content_length == 0)
            result = c == HTTP_END ? DL_OK : DL_SIZE_ZERO;
        else if (job->memory)
            result = job->memory_length == static_cast<uint64_t>(job->content_length) ? DL_OK : DL_INCOMPLETE;
        else
            result = FileSize(job->path) == job->content_length ? DL_OK : DL_INCOMPLETE;
    }
    job->result = result;
    // The caller's status receives this result, a DL_ code or a 4xx number, not the raw status
    // kept in job->status.
    if (job->status_target)
        *job->status_target = result;
    if (result == DL_OK) {
        if (job->memory) {
            auto *fitted = static_cast<char *>(core_hooks.realloc(job->memory, job->memory_length + 1));
            // If the realloc is refused, the existing buffer stays in use.
            if (fitted)
                job->memory = fitted;
            job->memory[job->memory_length] = '\0';
            // With no announced length, the caller gets the number of bytes actually received.
            if (job->size_target && *job->size_target == 0)
                *job->size_target = static_cast<unsigned>(job->memory_length);
        }
    } else if (job->memory) {
        core_hooks.free(job->memory);
        // The null pointer is how Download_ToMemory learns of the failure, so it must be cleared
        // along with the free.
        job->memory = nullptr;
    } else if (job->path[0]) {
        unlink(job->path);
    }
    return result;
}

int Download_ToFile(const char *user_agent, const char *url, const char *path, download_progress progress,
                    download_second second, unsigned *size, unsigned *status) {
    // Without a path the body is fetched into memory and dropped; only success, size and status
    // reach the caller.
    if (!path) {
        char *data = Download_ToMemory(user_agent, url, progress, second, size, status);
        core_hooks.free(data);
        return data != nullptr;
    }
    download_job *job = NewJob(user_agent, url, progress, second, size, status);
    if (!job)
        return 0;
    String_Copy(job->path, path, sizeof(job->path));
    unsigned result = Download_Run(job);
    core_hooks.free(job);
    return result == DL_OK;
}

char *Download_ToMemory(const char *user_agent, const char *url, download_progress progress, download_second second,
                        unsigned *size, unsigned *status) {
    download_job *job = NewJob(user_agent, url, progress, second, size, status);
    if (!job)
        return nullptr;
    // A one-byte empty string switches the job to memory mode, and an empty but successful body
    // still returns a non-null, terminated buffer.
    job->memory = static_cast<char *>(core_hooks.calloc(1, 1));
    if (!job->memory) {
        core_hooks.free(job);
        return nullptr;
    }
    Download_Run(job);
    // The buffer passes to the caller, who releases it through core_hooks.free; only the job
    // itself is freed here.
    char *data = job->memory;
    core_hooks.free(job);
    return data;
}
