// Archives and downloads: a small HTTP/1.1 client over IPv4 TCP, with proxies
#include "archive/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "archive/httpauth.h"
#include "core/hooks.h"

// The monotonic clock does not move when the wall clock is set, so a changed system date can
// neither end nor prolong a timeout. The value is in whole seconds and has meaning just as a
// difference.
long HTTP_Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

// The comparison is strict on whole seconds: with a timeout of 30, a difference of 30 still passes
// and 31 is the first to count as expired.
bool HTTP_TimedOut(const http_transfer *t) {
    return HTTP_Now() - t->start_time > t->timeout;
}

// Spaces pass and tabs do not. The bytes are read as unsigned, so values from 0x80 up pass instead
// of comparing as negative numbers.
bool HTTP_HasControlBytes(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p < ' ' || *p == 0x7f)
            return true;
    return false;
}

// The first text is a slice of a larger buffer without its own terminator, hence the explicit
// length. Comparing the lengths first keeps "https" from matching "http" as a prefix.
static bool EqualNoCase(const char *a, size_t a_length, const char *b) {
    size_t b_length = std::strlen(b);
    return a_length == b_length && Core_MemCaseCompare(a, b, b_length) == 0;
}

// Spaces and control characters would let an address add header lines or split a request.
static bool HasUnsafeBytes(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return true;
    return false;
}

// The zeroed block is the starting state of each field not set here, including the counters, the
// credentials and the persistent flag. Null means that one of the two allocations failed, with
// nothing left behind.
http_transfer *HTTP_NewTransfer(int options) {
    auto *t = static_cast<http_transfer *>(core_hooks.calloc(1, sizeof(http_transfer)));
    if (!t)
        return nullptr;
    t->buffer = static_cast<char *>(core_hooks.calloc(1, HTTP_BUFFER_SIZE));
    if (!t->buffer) {
        core_hooks.free(t);
        return nullptr;
    }
    t->capacity = HTTP_BUFFER_SIZE;
    t->verb = t->verb_used = HTTP_VERB_GET;
    t->verb_text = "GET";
    t->port = 80;
    // Zero is a valid descriptor, so the zeroed field has to become -1 before HTTP_Disconnect or
    // HTTP_Connect looks at it.
    t->socket = -1;
    t->state = HTTP_STATE_CREATED;
    t->options = options;
    return t;
}

// Can be called repeatedly: without an open socket it just clears the state bit again. The other
// state bits stay, so what was already parsed remains marked as parsed.
void HTTP_Disconnect(http_transfer *t) {
    if (t->socket >= 0) {
        shutdown(t->socket, SHUT_WR);
        close(t->socket);
    }
    t->socket = -1;
    t->state &= ~HTTP_STATE_CONNECTED;
}

int HTTP_FreeTransfer(http_transfer **transfer) {
    if (!transfer || !*transfer)
        return HTTP_NO_TRANSFER;
    http_transfer *t = *transfer;
    // The socket and the buffer have to go before the wipe, which also erases the descriptor and
    // the buffer pointer.
    HTTP_Disconnect(t);
    core_hooks.free(t->buffer);
    // The credentials do not outlive the transfer in freed memory.
    explicit_bzero(t, sizeof(*t));
    core_hooks.free(t);
    *transfer = nullptr;
    return HTTP_OK;
}

// The change takes effect with the next HTTP_SendRequest. An unknown verb leaves the previous one
// in place.
int HTTP_SetVerb(http_transfer *t, int verb) {
    if (!t)
        return HTTP_NO_TRANSFER;
    if (verb != HTTP_VERB_GET && verb != HTTP_VERB_POST)
        return HTTP_UNKNOWN_VERB;
    t->verb = verb;
    t->verb_text = verb == HTTP_VERB_POST ? "POST" : "GET";
    return HTTP_OK;
}

// Each check comes before the first copy, so a refused call leaves the earlier proxy settings
// untouched and the unbounded copies below stay within the checked lengths. A null host or one
// with spaces or control characters is also reported as HTTP_TOO_LONG.
int HTTP_SetProxy(http_transfer *t, const char *host, int port, const char *user, const char *password) {
    if (!t)
        return HTTP_NO_TRANSFER;
    if (!host || std::strlen(host) > 64 || HasUnsafeBytes(host))
        return HTTP_TOO_LONG;
    if (user && password && (std::strlen(user) > HTTP_CRED_MAX || std::strlen(password) > HTTP_CRED_MAX))
        return HTTP_TOO_LONG;
    std::strcpy(t->proxy_host, host);
    t->proxy_port = port;
    if (user && password) {
        std::strcpy(t->proxy_user, user);
        std::strcpy(t->proxy_password, password);
        t->proxy_auth = 1;
    }
    t->options |= HTTP_OPT_PROXY;
    return HTTP_OK;
}

// Accepts exactly four decimal parts and nothing after them. HTTP_Connect treats a refusal as
// "this is a name" and looks it up. The output may be partly filled when the result is false.
bool HTTP_ParseIPv4(const char *text, size_t length, unsigned char out[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (i >= length || text[i] != '.')
                return false;
            i++;
        }
        int value = 0, digits = 0;
        // Up to four digits are consumed so that an overlong part is seen and refused below:
        // "1234" gives four digits and fails, "256" fails on its value. The cap also keeps the
        // value at 9999 or less, so it cannot overflow.
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            digits++;
            i++;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        out[part] = static_cast<unsigned char>(value);
    }
    return i == length;
}

// Splits the address in place: scheme, host, port text and path point into t->url and hold until
// the next parse overwrites it. Apart from the path, the pieces end by length and not by a
// terminator. For "host:8080/x" the host length is 9, port included, and the port text is 4 long.
int HTTP_ParseUrl(http_transfer *t, const char *url) {
    size_t length = std::strlen(url);
    if (length > HTTP_URL_MAX)
        return HTTP_TOO_LONG;
    if (HasUnsafeBytes(url))
        return HTTP_URL_NOT_PARSED;
    std::memcpy(t->url, url, length + 1);
    char *colon = std::strchr(t->url, ':');
    if (!colon)
        return HTTP_URL_NOT_PARSED;
    t->scheme = t->url;
    t->scheme_length = static_cast<size_t>(colon - t->url);
    if (EqualNoCase(t->scheme, t->scheme_length, "https"))
        t->options |= HTTP_OPT_SECURE | HTTP_OPT_HTTPS;
    else if (!EqualNoCase(t->scheme, t->scheme_length, "http"))
        return HTTP_URL_NOT_PARSED;
    // Compared at the first colon, so the text before it is the scheme and a colon further on
    // cannot be mistaken for its end.
    if (std::strncmp(colon, "://", 3) != 0)
        return HTTP_URL_NOT_PARSED;
    char *host = colon + 3;
    char *slash = std::strchr(host, '/');
    // An address without a path gets "/" written over its terminator and a new terminator after
    // it, so the stored text grows by one character. Both forms of the request line, path alone or
    // whole address, then have a path to send.
    if (!slash) {
        slash = host + std::strlen(host);
        slash[0] = '/';
        slash[1] = '\0';
    }
    t->host = host;
    t->host_length = static_cast<size_t>(slash - host);
    t->path = slash;
    t->path_length = std::strlen(slash);
    // The search stops at the end of the host part, so a colon in the path is not taken for a
    // port.
    const char *port = static_cast<const char *>(std::memchr(host, ':', t->host_length));
    if (port) {
        t->port_text = port + 1;
        t->port_text_length = static_cast<size_t>(slash - port - 1);
        // At most eight digits get through, which keeps the sum below from overflowing before the
        // range check.
        if (t->port_text_length == 0 || t->port_text_length >= 9)
            return HTTP_URL_NOT_PARSED;
        long value = 0;
        for (size_t i = 0; i < t->port_text_length; i++) {
            if (t->port_text[i] < '0' || t->port_text[i] > '9')
                return HTTP_URL_NOT_PARSED;
            value = value * 10 + (t->port_text[i] - '0');
        }
        if (value < 1 || value > 65535)
            return HTTP_URL_NOT_PARSED;
        t->port = static_cast<int>(value);
        t->options |= HTTP_OPT_PORT_GIVEN;
    } else if (t->options & HTTP_OPT_HTTPS) {
        t->port = 443;
    }
    // Catches an empty name, including one with just a port, such as ":80".
    if ((port ? static_cast<size_t>(port - host) : t->host_length) == 0)
        return HTTP_URL_NOT_PARSED;
    t->state |= HTTP_STATE_URL_PARSED;
    return HTTP_OK;
}

// The port text starts one past the colon, so stepping back one gives the end of the name: for
// "host:8080" the result is 4.
static size_t HostNameLength(const http_transfer *t) {
    return t->port_text ? static_cast<size_t>(t->port_text - 1 - t->host) : t->host_length;
}

// Appends "name: value" and a line end at t->used. A four-letter name with a four-byte value needs
// 4 + 2 + 4 + 2 = 12 bytes.
static int AddHeaderLine(http_transfer *t, const char *name, const char *value, size_t value_length) {
    size_t need = std::strlen(name) + 2 + value_length + 2;
    // Equality is refused too, because the copy of the line end also writes a terminator. That
    // byte is not counted in t->used, so the next line overwrites it.
    if (t->used + need >= t->capacity)
        return HTTP_BUFFER_FULL;
    char *out = t->buffer + t->used;
    out += std::sprintf(out, "%s: ", name);
    std::memcpy(out, value, value_length);
    out += value_length;
    std::memcpy(out, "\r\n", 3);
    t->used += need;
    return HTTP_OK;
}

int HTTP_Connect(http_transfer *t) {
    // An open connection is reused as it stands. HTTP_SendRequest closes it beforehand when the
    // last reply did not allow it to persist.
    if (t->socket >= 0)
        return HTTP_OK;
    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);
    FD_ZERO(&t->error_set);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return HTTP_NO_SOCKET;
    // The waits use select, whose sets have FD_SETSIZE places. A higher descriptor would make
    // FD_SET write outside the set.
    if (fd >= FD_SETSIZE) {
        close(fd);
        return HTTP_NO_SOCKET;
    }
    // With a non-blocking socket, waiting happens in WaitReady in short slices, which lets the
    // send and receive loops check the timeout between them.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        return HTTP_NO_NONBLOCK;
    }
    const bool proxy = t->options & HTTP_OPT_PROXY;
    // The host is a slice of the address text, while the lookup needs a terminated string, so it
    // is copied. With a proxy, both the name and the port are the proxy's.
    std::string name = proxy ? std::string(t->proxy_host) : std::string(t->host, HostNameLength(t));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(proxy ? t->proxy_port : t->port));
    unsigned char dotted[4];
    if (HTTP_ParseIPv4(name.data(), name.size(), dotted)) {
        // The four bytes are already in network order, so they are copied without conversion.
        std::memcpy(&address.sin_addr, dotted, 4);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
            close(fd);
            return HTTP_CONNECT_FAILED;
        }
        // The AF_INET hint is what makes this cast valid. The first address found is used, and it
        // must be copied before the list is freed.
        address.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    // The local address stays zero, which means any interface; just the port is fixed. With zero
    // or less the system picks the port.
    if (t->local_port > 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(t->local_port));
        if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
            close(fd);
            return HTTP_CONNECT_FAILED;
        }
    }
    // HTTP_ParseUrl sets this option for https. Stopping here means such a request is refused and
    // does not go out as plain text.
    if (t->options & HTTP_OPT_SECURE) {
        close(fd);  // no secure transport in this build
        return HTTP_SECURE_FAILED;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. HTTP_OK from this method
    // therefore means that the connection was started; a refusal by the other side shows up in
    // HTTP_SendRaw.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        close(fd);
        return HTTP_CONNECT_FAILED;
    }
    t->socket = fd;
    FD_SET(fd, &t->write_set);
    t->state |= HTTP_STATE_CONNECTED;
    return HTTP_OK;
}

// 1 when the socket is ready in the given set, 0 when the wait ran out, -1 on an error.
static int WaitReady(http_transfer *t, fd_set *set, long microseconds) {
    // select overwrites the sets with its result, so they are rebuilt for each wait. The set
    // passed in has to be one of the transfer's own, as those are the ones handed to select.
    FD_ZERO(&t->read_set);
    FD_ZERO(&t->write_set);
    FD_ZERO(&t->error_set);
    FD_SET(t->socket, set);
    FD_SET(t->socket, &t->error_set);
    timeval wait{microseconds / 1000000, microseconds % 1000000};
    int ready = select(t->socket + 1, &t->read_set, &t->write_set, &t->error_set, &wait);
    // An interrupted wait counts as one that ran out, so the caller loops and checks its timeout
    // again.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    // Reading still drains what came before an error; a pending error on a send is final.
    if (set == &t->write_set && FD_ISSET(t->socket, &t->error_set))
        return -1;
    return 1;
}

// Loops until the whole block is out, since send may take just a part of it. On failure *sent
// tells how many bytes had been handed over.
int HTTP_SendRaw(http_transfer *t, const void *data, size_t length, size_t *sent) {
    *sent = 0;
    if (t->socket < 0)
        return HTTP_SEND_ERROR;
    const char *bytes = static_cast<const char *>(data);
    while (*sent < length) {
        if (HTTP_TimedOut(t))
            return HTTP_TIMEOUT;
        // One-second slices bound the time between two timeout checks when the peer accepts
        // nothing.
        int ready = WaitReady(t, &t->write_set, 1000000);
        if (ready < 0)
            return HTTP_SEND_ERROR;
        if (ready == 0)
            continue;
        // Without MSG_NOSIGNAL, writing to a connection closed by the peer would raise SIGPIPE,
        // which by default ends the process. With it, the call returns an error.
        ssize_t n = send(t->socket, bytes + *sent, length - *sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return HTTP_SEND_ERROR;
        }
        *sent += static_cast<size_t>(n);
        t->bytes_sent += n;
    }
    return HTTP_OK;
}

// Returns after the first successful recv, so the caller may get fewer bytes than it asked for and
// has to continue from *received.
int HTTP_ReceiveRaw(http_transfer *t, void *data, size_t length, size_t *received) {
    *received = 0;
    if (t->socket < 0)
        return HTTP_RECV_ERROR;
    for (;;) {
        if (HTTP_TimedOut(t))
            return HTTP_TIMEOUT;
        int ready = WaitReady(t, &t->read_set, 50000);
        if (ready < 0)
            return HTTP_RECV_ERROR;
        if (ready == 0)
            continue;
        ssize_t n = recv(t->socket, data, length, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return HTTP_RECV_ERROR;
        }
        // Zero bytes means that the peer closed its side, which gives HTTP_END and not an error. A
        // zero-length request would look the same, so HTTP_ReadBody keeps its requests at one byte
        // or more.
        if (n == 0)
            return HTTP_END;
        *received = static_cast<size_t>(n);
        return HTTP_OK;
    }
}

int HTTP_SendRequestLine(http_transfer *t) {
    std::string request = t->verb_text;
    request += ' ';
    // A proxy needs the whole address to know where to forward the request; a server contacted
    // directly gets just the path.
    if (t->options & HTTP_OPT_PROXY)
        request += t->url;
    else
        request.append(t->path, t->path_length);
    request += " HTTP/1.1\r\n";
    request.append(t->buffer, t->used);
    // The status is still that of the last parsed reply. That is how the second call within
    // HTTP_SendRequest adds the credentials after a 401 or 407.
    if (t->status == 401 || t->status == 407) {
        int code = HTTP_AppendAuthLine(t, request);
        if (code != HTTP_OK) {
            explicit_bzero(request.data(), request.size());
            return code;
        }
        t->auth_sent = 1;
    }
    request += "\r\n";
    size_t sent;
    int code = HTTP_SendRaw(t, request.data(), request.size(), &sent);
    // The text may contain credentials, so it is wiped on success and failure alike. A plain
    // memset on memory about to be freed could be optimised away.
    explicit_bzero(request.data(), request.size());
    if (code != HTTP_OK)
        return code;
    t->state |= HTTP_STATE_REQUEST_SENT;
    return HTTP_OK;
}

// Returns a pointer into the buffer, with no terminator at the end of the value; *length is set
// just on a hit. Passing the previous value as "after" continues with the next header of the same
// name. The needle begins with a line end, so a name inside another header's value does not match.
const char *HTTP_FindHeader(const http_transfer *t, const char *name, size_t *length, const char *after) {
    const char *block = t->buffer + t->response_start;
    const char *end = block + t->response_length;
    const char *from = after ? after : block;
    std::string needle = std::string("\r\n") + name + ":";
    while (from < end) {
        auto *hit = static_cast<const char *>(
            Core_MemCaseFind(from, static_cast<size_t>(end - from), needle.data(), needle.size()));
        if (!hit)
            return nullptr;
        const char *value = hit + needle.size();
        while (value < end && (*value == ' ' || *value == '\t'))
            value++;
        const char *stop = value;
        // A value longer than 512 characters is cut at that point.
        while (stop < end && *stop != '\r' && *stop != '\n' && stop - value < 512)
            stop++;
        *length = static_cast<size_t>(stop - value);
        return value;
    }
    return nullptr;
}

// The reply is stored behind the request's header lines, which stay intact for a second request.
// Each new block overwrites the previous reply, so pointers into that one, such as t->location,
// stop being valid.
int HTTP_ReadHeaderBlock(http_transfer *t) {
    t->response_start = t->used;
    t->response_length = 0;
    char *block = t->buffer + t->response_start;
    for (;;) {
        // Keeps one byte free for the terminator written after each received byte.
        if (t->response_start + t->response_length + 1 >= t->capacity)
            return HTTP_BUFFER_FULL;
        size_t got;
        // Reading byte by byte stops exactly at the blank line, so the start of the body stays in
        // the socket for HTTP_ReadBody.
        int code = HTTP_ReceiveRaw(t, block + t->response_length, 1, &got);
        if (code != HTTP_OK)
            return HTTP_HEADER_READ_FAILED;
        t->response_length += got;
        block[t->response_length] = '\0';
        if (t->response_length >= 4 && std::memcmp(block + t->response_length - 4, "\r\n\r\n", 4) == 0)
            break;
    }
    t->state |= HTTP_STATE_HEADERS_READ;
    return HTTP_OK;
}

// A decimal number filling the whole value; false for signs, other characters or overflow.
static bool ReadDecimal(const char *text, size_t length, long *out) {
    // Eighteen digits fit in a 64-bit long whatever they are, so the loop needs no overflow check.
    if (length == 0 || length > 18)
        return false;
    long value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
}

static size_t TrimRight(const char *text, size_t length) {
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        length--;
    return length;
}

int HTTP_ParseResponse(http_transfer *t) {
    const char *block = t->buffer + t->response_start;
    const size_t length = t->response_length;
    // A transfer can see several replies, so everything derived from the last one is cleared
    // first. After a failed parse the missing PARSED bit makes HTTP_ReadBody refuse to read.
    t->status = 0;
    t->content_length = 0;
    t->length_given = 0;
    t->location = nullptr;
    t->location_length = 0;
    t->options &= ~HTTP_OPT_CHUNKED_BODY;
    t->state &= ~(HTTP_STATE_PARSED | HTTP_STATE_FINAL);
    if (length < 4 || Core_MemCaseCompare(block, "http", 4) != 0)
        return HTTP_BAD_RESPONSE;
    size_t i = 0;
    while (i < length && block[i] != ' ' && block[i] != '\r')
        i++;
    // The version text gets at most 15 characters plus a terminator; "HTTP/1.1" takes 8.
    if (i > 15 || i >= length || block[i] != ' ')
        return HTTP_BAD_RESPONSE;
    std::memcpy(t->version, block, i);
    t->version[i] = '\0';
    while (i < length && block[i] == ' ')
        i++;
    size_t digits = i;
    while (digits < length && block[digits] >= '0' && block[digits] <= '9')
        digits++;
    long status;
    // Exactly three digits and at least 100: "200" passes, while "20", "2000" and "099" are
    // refused.
    if (digits - i != 3 || !ReadDecimal(block + i, 3, &status) || status < 100)
        return HTTP_BAD_RESPONSE;
    t->status = status;

    size_t value_length;
    const char *value = HTTP_FindHeader(t, "content-length", &value_length);
    if (value && !ReadDecimal(value, TrimRight(value, value_length), &t->content_length))
        return HTTP_BAD_RESPONSE;  // a negative or unreadable length cannot be followed
    // Separates a stated length of 0 from a missing length, which both leave content_length at 0.
    // HTTP_ReadBody ends at once for the first and reads until the peer closes for the second.
    t->length_given = value != nullptr;
    value = HTTP_FindHeader(t, "connection", &value_length);
    if (!value)
        value = HTTP_FindHeader(t, "proxy-connection", &value_length);
    // With neither header the connection counts as persistent. With one, just the exact value
    // "keep-alive" keeps it; "close" or a list of options makes the next request reconnect.
    t->persistent = value ? EqualNoCase(value, TrimRight(value, value_length), "keep-alive") : 1;
    value = HTTP_FindHeader(t, "transfer-encoding", &value_length);
    if (value && EqualNoCase(value, TrimRight(value, value_length), "chunked"))
        t->options |= HTTP_OPT_CHUNKED_BODY;

    if (t->status == 401 && t->auth_word) {
        value = HTTP_FindHeader(t, "www-authenticate", &value_length);
        if (!value)
            return HTTP_BAD_RESPONSE;
        // A server may offer several schemes in separate headers, so the search goes on until one
        // contains the wanted word. HTTP_AUTH_MISMATCH means that challenges were there but none
        // fitted.
        while (value && !Core_MemCaseFind(value, value_length, t->auth_word, std::strlen(t->auth_word)))
            value = HTTP_FindHeader(t, "www-authenticate", &value_length, value);
        if (!value)
            return HTTP_AUTH_MISMATCH;
        t->challenge_offset = static_cast<size_t>(value - t->buffer);
        t->challenge_length = value_length;
    } else if (t->status == 407 && t->proxy_auth) {
        value = HTTP_FindHeader(t, "proxy-authenticate", &value_length);
        if (!value)
            return HTTP_BAD_RESPONSE;
        t->challenge_offset = static_cast<size_t>(value - t->buffer);
        t->challenge_length = value_length;
    } else if (t->status == 301 || t->status == 302) {
        t->location = HTTP_FindHeader(t, "location", &t->location_length);
        if (!t->location)
            return HTTP_BAD_RESPONSE;
    }
    t->state |= HTTP_STATE_PARSED;
    return HTTP_OK;
}

// Header blocks until one that is not "100 Continue".
static int ReadResponse(http_transfer *t) {
    for (;;) {
        // Body counters restart with each header block, so an interim reply leaves nothing behind
        // for HTTP_ReadBody.
        t->bytes_received = 0;
        t->chunk_size = t->chunk_left = 0;
        int code = HTTP_ReadHeaderBlock(t);
        if (code != HTTP_OK)
            return code;
        code = HTTP_ParseResponse(t);
        if (code != HTTP_OK)
            return code;
        if (t->status != 100)
            break;
    }
    if (t->status == 200)
        t->state |= HTTP_STATE_FINAL;
    return HTTP_OK;
}

// Having nothing to send counts as success. A body without a given length is not sent here either.
static int SendBody(http_transfer *t, const void *data, long length, int length_given) {
    if (!length_given || length <= 0)
        return HTTP_OK;
    size_t sent;
    int code = HTTP_SendRaw(t, data, static_cast<size_t>(length), &sent);
    if (code == HTTP_OK)
        t->state |= HTTP_STATE_BODY_SENT;
    return code;
}

// Builds the header lines, connects and sends, but leaves the final reply to HTTP_ReceiveResponse.
// The address is parsed first because the Host line and the connection use its pieces.
int HTTP_SendRequest(http_transfer *t, const char *url, const char *user_agent, const void *post_data,
                     long post_length, int length_given, int timeout_seconds, int local_port) {
    if (!t)
        return HTTP_NO_TRANSFER;
    t->start_time = HTTP_Now();
    t->timeout = timeout_seconds > 0 ? timeout_seconds : 30;
    t->local_port = local_port;
    t->verb_used = t->verb;
    if (!url)
        return HTTP_URL_NOT_PARSED;
    int code = HTTP_ParseUrl(t, url);
    if (code != HTTP_OK)
        return code;
    if (!user_agent)
        user_agent = "";
    if (HTTP_HasControlBytes(user_agent))
        return HTTP_URL_NOT_PARSED;  // an agent text may not add header lines

    // Drops the previous request's header lines and, with them, the reply stored behind them.
    t->used = 0;
    t->post_length = length_given ? post_length : 0;
    const bool post = t->verb == HTTP_VERB_POST;
    if ((code = AddHeaderLine(t, "Host", t->host, HostNameLength(t))) != HTTP_OK)
        return code;
    // A body of unknown length needs chunked transfer, which the caller has to have enabled;
    // otherwise the peer could not tell where the body ends.
    if (post && !length_given) {
        if (!(t->options & HTTP_OPT_CHUNKED_POST))
            return HTTP_POST_NO_LENGTH;
        if ((code = AddHeaderLine(t, "Transfer-Encoding", "chunked", 7)) != HTTP_OK)
            return code;
    }
    if ((code = AddHeaderLine(t, "User-Agent", user_agent, std::strlen(user_agent))) != HTTP_OK)
        return code;
    if (t->options & HTTP_OPT_KEEP_ALIVE) {
        const char *name = (t->options & HTTP_OPT_PROXY) ? "Proxy-Connection" : "Connection";
        if ((code = AddHeaderLine(t, name, "Keep-Alive", 10)) != HTTP_OK)
            return code;
    }
    if (post && length_given) {
        char number[24];
        int n = std::snprintf(number, sizeof(number), "%ld", post_length);
        if ((code = AddHeaderLine(t, "Content-Length", number, static_cast<size_t>(n))) != HTTP_OK)
            return code;
    }
    if ((t->options & HTTP_OPT_NO_CACHE) && (code = AddHeaderLine(t, "Cache-Control", "no-cache", 8)) != HTTP_OK)
        return code;

    if (HTTP_TimedOut(t))
        return HTTP_TIMEOUT;
    // A new transfer starts with this flag at zero, where the call closes nothing.
    if (!t->persistent)
        HTTP_Disconnect(t);
    if ((code = HTTP_Connect(t)) != HTTP_OK)
        return code;

    // With credentials configured, a first request goes out without them to fetch the challenge.
    // Any reply but 401 or 407 ends the exchange, even a 200. After HTTP_Authenticate the request
    // and its body are sent again below.
    if (t->auth_type || t->proxy_auth) {
        if ((code = HTTP_SendRequestLine(t)) != HTTP_OK || (code = SendBody(t, post_data, post_length, length_given)))
            return code;
        if ((code = ReadResponse(t)) != HTTP_OK)
            return code;
        if (t->status != 401 && t->status != 407)
            return HTTP_AUTH_MISMATCH;
        if ((code = HTTP_Authenticate(t)) != HTTP_OK)
            return code;
    }
    if ((code = HTTP_SendRequestLine(t)) != HTTP_OK)
        return code;
    return SendBody(t, post_data, post_length, length_given);
}

int HTTP_ReceiveResponse(http_transfer *t, int timeout_seconds, long *content_length, long *status) {
    if (!t)
        return HTTP_NO_TRANSFER;
    // The start time is not reset, so the seconds count from the beginning of HTTP_SendRequest and
    // include the time spent sending.
    t->timeout = timeout_seconds > 0 ? timeout_seconds : 30;
    int code = ReadResponse(t);
    // Both outputs are filled on failure as well and may then hold values of an earlier reply, so
    // the return code has to be checked first.
    if (content_length)
        *content_length = t->content_length;
    if (status)
        *status = t->status;
    return code;
}

// Reads the hexadecimal size: "1A;x" gives 1 * 16 + 10 = 26, and the part after the semicolon is
// ignored. *size is written on success alone.
int HTTP_ParseChunkLine(const char *line, size_t length, long *size) {
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    long value = 0;
    int digits = 0;
    for (; i < length; i++) {
        char c = line[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        // The first zero is counted, so that "0", the size of the last chunk, has a digit and is
        // not refused as empty.
        if (value == 0 && digit == 0 && digits > 0)
            continue;  // leading zeros are not significant
        if (++digits > 8)
            return HTTP_CHUNK_READ_FAILED;
        value = value * 16 + digit;
    }
    if (digits == 0)
        return HTTP_CHUNK_READ_FAILED;
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i < length && line[i] != ';')  // only a chunk extension may follow the size
        return HTTP_CHUNK_READ_FAILED;
    *size = value;
    return HTTP_OK;
}

int HTTP_ReadChunkSize(http_transfer *t) {
    char line[64];
    size_t length = 0;
    bool first_line = true;
    for (;;) {
        char c;
        size_t got;
        if (HTTP_ReceiveRaw(t, &c, 1, &got) != HTTP_OK)
            return HTTP_CHUNK_READ_FAILED;
        if (length >= sizeof(line))
            return HTTP_CHUNK_LINE_TOO_LONG;
        line[length++] = c;
        if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n') {
            // Chunk data is followed by a line end that HTTP_ReadBody leaves unread. For
            // "\r\n5\r\n" the first two bytes are dropped and "5" is parsed. This is allowed once;
            // a second empty line reaches the parser with length 0 and fails.
            if (length == 2 && first_line) {  // the line end after the previous chunk's data
                first_line = false;
                length = 0;
                continue;
            }
            break;
        }
    }
    long size;
    int code = HTTP_ParseChunkLine(line, length - 2, &size);
    if (code != HTTP_OK)
        return code;
    t->chunk_size = t->chunk_left = size;
    return HTTP_OK;
}

// Delivers one piece per call, so the caller repeats it until the result is no longer HTTP_OK.
// HTTP_END can come together with the last bytes, so *bytes has to be used before stopping.
int HTTP_ReadBody(http_transfer *t, char *buffer, size_t capacity, int timeout_seconds, size_t *bytes) {
    if (!t)
        return HTTP_NO_TRANSFER;
    // The clock restarts with each call, so the timeout limits one piece and not the whole body.
    t->start_time = HTTP_Now();
    t->timeout = timeout_seconds > 0 ? timeout_seconds : 30;
    if (!buffer || capacity < 2)
        return HTTP_BAD_BUFFER_SIZE;
    buffer[0] = '\0';
    *bytes = 0;
    if (!(t->state & HTTP_STATE_PARSED))
        return HTTP_NOT_PARSED;
    // One byte is kept for the terminator; the minimum capacity of 2 leaves at least one to read.
    size_t want = capacity - 1;
    if (t->options & HTTP_OPT_CHUNKED_BODY) {
        if (t->chunk_left == 0) {
            int code = HTTP_ReadChunkSize(t);
            if (code != HTTP_OK)
                return code == HTTP_CHUNK_LINE_TOO_LONG ? code : HTTP_CHUNK_READ_FAILED;
            if (t->chunk_size == 0)
                return HTTP_END;
        }
        // A read does not go past the current chunk, or the next size line would end up in the
        // data. A chunk of 1000 with a capacity of 513 arrives in pieces of at most 512, then the
        // remaining 488.
        if (static_cast<long>(want) > t->chunk_left)
            want = static_cast<size_t>(t->chunk_left);
    } else if (t->content_length > 0 || t->length_given) {
        long missing = t->content_length - t->bytes_received;
        if (missing <= 0)
            return HTTP_END;
        if (static_cast<long>(want) > missing)
            want = static_cast<size_t>(missing);
    }
    size_t got;
    int code = HTTP_ReceiveRaw(t, buffer, want, &got);
    // A failed receive reports zero bytes, so the buffer then holds an empty string.
    buffer[got] = '\0';
    *bytes = got;
    t->bytes_received += static_cast<long>(got);
    if (t->options & HTTP_OPT_CHUNKED_BODY)
        t->chunk_left -= static_cast<long>(got);
    if (code != HTTP_OK)
        return code;
    // Ends together with the last block, so no further call has to wait on a connection that the
    // server keeps open.
    if (t->content_length > 0 && !(t->options & HTTP_OPT_CHUNKED_BODY) && t->bytes_received >= t->content_length)
        return HTTP_END;
    return HTTP_OK;
}
