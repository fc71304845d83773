// Archives and downloads: a small HTTP/1.1 client over IPv4 TCP, with proxies
#pragma once

#include <sys/select.h>

#include <cstddef>

// Result codes of the client and its authentication.
enum http_code : int {
    HTTP_OK = 0,
    HTTP_NO_TRANSFER = 2,
    HTTP_BUFFER_FULL = 3,
    HTTP_NO_SOCKET = 4,
    HTTP_NO_NONBLOCK = 5,
    HTTP_CONNECT_FAILED = 7,
    HTTP_TIMEOUT = 8,
    HTTP_RECV_ERROR = 9,
    HTTP_SEND_ERROR = 10,
    HTTP_HEADER_READ_FAILED = 11,
    HTTP_HEADER_NOT_FOUND = 12,
    HTTP_HEADER_NAME_TOO_LONG = 13,
    HTTP_POST_NO_LENGTH = 14,
    HTTP_CHUNK_LINE_TOO_LONG = 15,
    HTTP_UNKNOWN_VERB = 18,
    HTTP_TOO_LONG = 19,
    HTTP_NOT_PARSED = 20,
    HTTP_CHUNK_READ_FAILED = 21,
    HTTP_URL_NOT_PARSED = 22,
    HTTP_BAD_RESPONSE = 23,
    HTTP_BAD_BUFFER_SIZE = 24,
    HTTP_AUTH_UNSUPPORTED = 25,
    HTTP_AUTH_MISMATCH = 26,
    HTTP_DIGEST_PARAM_MISSING = 27,
    HTTP_DIGEST_BAD_ALGORITHM = 28,
    HTTP_SECURE_FAILED = 30,
    HTTP_NEGOTIATE_UNAVAILABLE = 64,
    HTTP_END = 1000,
};

// State bits.
inline constexpr int HTTP_STATE_CREATED = 0x1, HTTP_STATE_URL_PARSED = 0x2, HTTP_STATE_CONNECTED = 0x4,
              HTTP_STATE_BODY_SENT = 0x10, HTTP_STATE_REQUEST_SENT = 0x20,
              HTTP_STATE_HEADERS_READ = 0x40, HTTP_STATE_PARSED = 0x80, HTTP_STATE_FINAL = 0x100;
// Option bits.
inline constexpr int HTTP_OPT_KEEP_ALIVE = 0x1, HTTP_OPT_CHUNKED_POST = 0x2, HTTP_OPT_NO_CACHE = 0x4,
              HTTP_OPT_SECURE = 0x10, HTTP_OPT_PORT_GIVEN = 0x20, HTTP_OPT_HTTPS = 0x40,
              HTTP_OPT_PROXY = 0x80, HTTP_OPT_CHUNKED_BODY = 0x100;

inline constexpr int HTTP_VERB_GET = 0, HTTP_VERB_POST = 2;
inline constexpr size_t HTTP_BUFFER_SIZE = 1024;
inline constexpr size_t HTTP_URL_MAX = 511;
inline constexpr size_t HTTP_CRED_MAX = 16;

struct http_transfer {
    // URL parts, pointing into url.
    const char *scheme;
    size_t scheme_length;
    const char *host;  // with ":port" when one was given
    size_t host_length;
    const char *port_text;
    size_t port_text_length;
    const char *path;
    size_t path_length;
    int port;
    char url[HTTP_URL_MAX + 2];  // room for an appended "/"

    // Request header lines, then the response header block behind them.
    char *buffer;
    size_t capacity;
    size_t used;
    size_t response_start;
    size_t response_length;

    int verb;
    int verb_used;
    const char *verb_text;

    const char *location;
    size_t location_length;
    long status;
    long content_length;
    int length_given;  // a Content-Length header came, so 0 means an empty body, not an unknown one
    long post_length;
    int persistent;
    char version[16];

    // Authentication (archive/httpauth.h).
    int has_credentials;
    char user[HTTP_CRED_MAX + 1];
    char password[HTTP_CRED_MAX + 1];
    int auth_type;
    const char *auth_word;
    size_t challenge_offset;  // inside buffer
    size_t challenge_length;
    int server_scheme;
    int auth_sent;

    // Proxy.
    char proxy_host[65];
    char proxy_user[HTTP_CRED_MAX + 1];
    char proxy_password[HTTP_CRED_MAX + 1];
    int proxy_port;
    int proxy_auth;

    fd_set read_set, write_set, error_set;
    int socket;
    int local_port;

    long bytes_received;
    long chunk_size;
    long chunk_left;
    long chunks_sent;
    long bytes_sent;

    long start_time;
    long timeout;

    int state;
    int options;
};

http_transfer *HTTP_NewTransfer(int options);
int HTTP_FreeTransfer(http_transfer **transfer);
int HTTP_SetVerb(http_transfer *t, int verb);
int HTTP_SetProxy(http_transfer *t, const char *host, int port, const char *user, const char *password);

int HTTP_ParseUrl(http_transfer *t, const char *url);
int HTTP_SendRequest(http_transfer *t, const char *url, const char *user_agent, const void *post_data,
                     long post_length, int length_given, int timeout_seconds, int local_port);
int HTTP_ReceiveResponse(http_transfer *t, int timeout_seconds, long *content_length, long *status);
int HTTP_ReadBody(http_transfer *t, char *buffer, size_t capacity, int timeout_seconds, size_t *bytes);

// Pieces used by the authentication and the readers; also the fuzzer's way in.
int HTTP_SendRequestLine(http_transfer *t);
int HTTP_SendRaw(http_transfer *t, const void *data, size_t length, size_t *sent);
int HTTP_ReceiveRaw(http_transfer *t, void *data, size_t length, size_t *received);
int HTTP_ReadHeaderBlock(http_transfer *t);
int HTTP_ParseResponse(http_transfer *t);
int HTTP_ReadChunkSize(http_transfer *t);
// The size of a chunk-size line without its line end; 21 when it is not a hexadecimal size.
int HTTP_ParseChunkLine(const char *line, size_t length, long *size);
int HTTP_Connect(http_transfer *t);
bool HTTP_HasControlBytes(const char *text);
void HTTP_Disconnect(http_transfer *t);
bool HTTP_TimedOut(const http_transfer *t);
long HTTP_Now();
// Value of the first received header of that name (case ignored), or null; length in *length.
const char *HTTP_FindHeader(const http_transfer *t, const char *name, size_t *length, const char *after = nullptr);
// True for four dotted decimal parts of 0..255 without stray characters; the address in *out.
bool HTTP_ParseIPv4(const char *text, size_t length, unsigned char out[4]);
