// Fuzz target: HTTP response header blocks, chunk-size lines, bodies and Digest challenges
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/http.h"
#include "archive/httpauth.h"

// Feeds the input to the HTTP client through a local socket pair, so it reads a real descriptor
// without a network. In the first byte, bit 0 adds credentials, bit 1 makes them Digest instead of
// Basic, and bit 2 reads a chunk size in place of headers and body. The chunk-line parser also
// gets every accepted input directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Nothing reads from the pair until the write is done, so the input has to fit in the socket's
    // buffer or the write would block.
    if (size < 1 || size > 60000)
        return 0;
    const uint8_t mode = data[0];
    long size_out;
    HTTP_ParseChunkLine(reinterpret_cast<const char *>(data + 1), size - 1, &size_out);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    // The whole answer is waiting and the sender has finished, so no read waits for long.
    if (write(pair[0], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[0], SHUT_WR);
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);

    http_transfer *t = HTTP_NewTransfer(0);
    t->socket = pair[1];
    t->start_time = HTTP_Now();
    t->timeout = 30;
    HTTP_ParseUrl(t, "http://127.0.0.1:8080/dir/file.zip");
    if (mode & 1) {
        HTTP_SetAuthType(t, mode & 2 ? HTTP_AUTH_DIGEST : HTTP_AUTH_BASIC);
        HTTP_SetCredentials(t, "user", "password");
    }
    if (mode & 4) {
        HTTP_ReadChunkSize(t);
    } else if (HTTP_ReadHeaderBlock(t) == HTTP_OK && HTTP_ParseResponse(t) == HTTP_OK) {
        if (t->status == 401 && (mode & 1)) {
            std::string line;
            if (HTTP_CheckAuthScheme(t) == HTTP_OK)
                HTTP_AppendAuthLine(t, line);
        }
        // The small buffer makes longer bodies take several calls.
        char block[777];
        size_t got;
        while (HTTP_ReadBody(t, block, sizeof(block), 30, &got) == HTTP_OK) {
        }
    }
    HTTP_FreeTransfer(&t);  // closes pair[1]
    close(pair[0]);
    return 0;
}
