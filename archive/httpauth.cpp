// Archives and downloads: Basic and Digest answers to HTTP challenges, MD5
#include "archive/httpauth.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/http.h"
#include "core/base64.h"
#include "core/hooks.h"

// Turns a 401 or 407 challenge held in the transfer's buffer into the header line that answers it.
// The type and credentials are set first; HTTP_Authenticate then makes the connection usable again
// and stores the server's scheme, and HTTP_AppendAuthLine picks the Basic or Digest writer by that
// stored scheme, so it has to run after the check. Both writers read the status to choose between
// the origin and the proxy header name. With proxy_auth set, the scheme check is skipped and the
// answer is Basic. Digest rests on the small MD5 hasher here, fed with colon-joined strings.
constexpr const char *scheme_words[] = {nullptr, "basic", "digest", "negotiate"};

// RFC 1321.
struct Md5 {
    // The running hash: Transform adds each 64-byte block into these four words, so one object
    // serves for one message only.
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t length = 0;
    // Holds bytes that do not yet fill a block; used stays below 64 between calls to Update.
    unsigned char block[64];
    size_t used = 0;

    // The count must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined. The
    // amounts in r run from 4 to 23.
    static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Transform(const unsigned char *p) {
        static constexpr uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t w[16];
        // MD5 reads its words low byte first. The top byte is widened to unsigned before its
        // shift, because a value of 128 or more shifted by 24 would overflow a signed int.
        for (int i = 0; i < 16; i++)
            w[i] = p[i * 4] | (p[i * 4 + 1] << 8) | (p[i * 4 + 2] << 16) | (static_cast<uint32_t>(p[i * 4 + 3]) << 24);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            // Each group of 16 steps has its own mixing function and its own order of reading the
            // words. Step 16, for instance, reads word (5 * 16 + 1) % 16 = 1, and step 17 reads
            // word 6.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d is kept before the shuffle overwrites it, as it becomes the new a. The sum
            // for b must still see the old a, so a is assigned last.
            uint32_t next = d;
            d = c;
            c = b;
            b = b + Rotate(a + f + k[i] + w[g], r[i]);
            a = next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    // Can be called with pieces of any size, and the result depends only on the joined bytes. Each
    // round copies what fits into the block, and a full block is hashed at once. With 60 bytes
    // waiting and 10 arriving, 4 complete the block and 6 start the next one.
    void Update(const void *data, size_t size) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        length += size;
        while (size > 0) {
            size_t take = 64 - used < size ? 64 - used : size;
            std::memcpy(block + used, p, take);
            used += take;
            p += take;
            size -= take;
            if (used == 64) {
                Transform(block);
                used = 0;
            }
        }
    }

    void FinishHex(char out[33]) {
        // The bit count is taken before padding, because the Update calls below add the padding to
        // length as well.
        uint64_t bits = length * 8;
        static constexpr unsigned char pad[64] = {0x80};
        // Padding brings the block to 56 bytes, leaving 8 for the bit count. A 3-byte message gets
        // 53 bytes of padding; with 60 bytes waiting there is no room left, so 120 - 60 = 60 bytes
        // run on into a further block.
        Update(pad, used < 56 ? 56 - used : 120 - used);
        unsigned char tail[8];
        for (int i = 0; i < 8; i++)
            tail[i] = static_cast<unsigned char>(bits >> (8 * i));
        Update(tail, 8);
        // The digest is written low byte first from each state word. Every snprintf also writes a
        // terminator, which the next pair overwrites, so the last one ends the string at out[32].
        for (int i = 0; i < 16; i++)
            std::snprintf(out + i * 2, 3, "%02x", (state[i / 4] >> (8 * (i % 4))) & 0xff);
    }
};

// Hashes the parts with a single colon between neighbours, the form in which Digest builds all its
// inputs: user, realm and password become user:realm:password. An empty part still gets its
// colons.
static void Md5Parts(std::initializer_list<const char *> parts, char out[33]) {
    Md5 md5;
    bool first = true;
    for (const char *part : parts) {
        if (!first)
            md5.Update(":", 1);
        md5.Update(part, std::strlen(part));
        first = false;
    }
    md5.FinishHex(out);
}

// The challenge is a stretch of the buffer, so readers must stop at challenge_length instead of
// looking for a terminator.
static const char *Challenge(const http_transfer *t) {
    return t->buffer + t->challenge_offset;
}

void HTTP_MD5Hex(const void *data, size_t length, char out[33]) {
    Md5 md5;
    md5.Update(data, length);
    md5.FinishHex(out);
}

int HTTP_SetAuthType(http_transfer *t, int type) {
    if (!t)
        return HTTP_NO_TRANSFER;
    // The type is also the index into scheme_words, so the range check has to come before the
    // lookup. Type 0 gives a null word.
    if (type < 0 || type > 3)
        return HTTP_AUTH_UNSUPPORTED;
    t->auth_type = type;
    t->auth_word = scheme_words[type];
    return HTTP_OK;
}

int HTTP_SetCredentials(http_transfer *t, const char *user, const char *password) {
    if (!t)
        return HTTP_NO_TRANSFER;
    // The limit of 16 characters leaves room for the terminator in the 17-byte fields, which is
    // what makes the plain copies below fit. A refused pair leaves the earlier credentials
    // untouched.
    if (!user || !password || std::strlen(user) > HTTP_CRED_MAX || std::strlen(password) > HTTP_CRED_MAX)
        return HTTP_TOO_LONG;
    // A quote or line end would end the answer's field early and let the rest become header text.
    if (HTTP_HasControlBytes(user) || HTTP_HasControlBytes(password) || std::strchr(user, '"'))
        return HTTP_TOO_LONG;
    std::strcpy(t->user, user);
    std::strcpy(t->password, password);
    t->has_credentials = 1;
    return HTTP_OK;
}

int HTTP_CheckAuthScheme(http_transfer *t) {
    // Proxy answers are Basic whatever the challenge says, so there is nothing to compare.
    if (t->proxy_auth)
        return HTTP_OK;
    const char *line = Challenge(t);
    size_t length = t->challenge_length;
    size_t word = 0;
    // The scheme is the text before the first space: "Digest realm=..." gives a word of 6
    // characters. The full word has to match in length too, so a longer word that merely begins
    // with "basic" is not taken for it.
    while (word < length && line[word] != ' ')
        word++;
    for (int scheme = 1; scheme <= 3; scheme++) {
        size_t n = std::strlen(scheme_words[scheme]);
        if (word >= n && word <= 8 && Core_MemCaseCompare(line, scheme_words[scheme], n) == 0 && word == n)
            t->server_scheme = scheme;
    }
    if (t->server_scheme == 0)
        return HTTP_AUTH_UNSUPPORTED;
    return t->server_scheme == t->auth_type ? HTTP_OK : HTTP_AUTH_MISMATCH;
}

int HTTP_Authenticate(http_transfer *t) {
    // On a connection that stays open, the unread body would otherwise be taken for the start of
    // the next response. The scheme is checked first, so a mismatch returns without waiting for
    // that body.
    if (t->persistent && !(t->options & HTTP_OPT_CHUNKED_BODY)) {
        int code = HTTP_CheckAuthScheme(t);
        if (code != HTTP_OK)
            return code;
        char drop[32];
        long left = t->content_length;
        while (left > 0) {
            size_t got;
            code = HTTP_ReceiveRaw(t, drop, left < 32 ? static_cast<size_t>(left) : 32, &got);
            // An end of data here means the body was shorter than its Content-Length, so it is
            // reported as a receive error.
            if (code != HTTP_OK)
                return code == HTTP_END ? HTTP_RECV_ERROR : code;
            left -= static_cast<long>(got);
        }
        return HTTP_OK;
    }
    // A chunked challenge body has no known end, so a fresh connection is simpler than reading it.
    HTTP_Disconnect(t);
    int code = HTTP_Connect(t);
    if (code != HTTP_OK)
        return code;
    // The challenge is read from the buffer after the reconnect, so connecting must leave that
    // part of the buffer intact.
    return HTTP_CheckAuthScheme(t);
}

std::string HTTP_Base64Encode(const void *data, size_t length) {
    size_t text_length = 0;
    char *text = base64_encode_a(data, length, &text_length);
    if (!text)
        return {};
    std::string out(text, text_length);
    // The encoded text can be turned straight back into the password, so it is wiped before its
    // memory is released.
    explicit_bzero(text, text_length);
    std::free(text);
    return out;
}

// Nothing is appended unless the status is 401 or 407. The joined user and password are wiped once
// they have been encoded.
int HTTP_SendBasicAuth(http_transfer *t, std::string &out) {
    const char *user, *password, *name;
    if (t->status == 401) {
        user = t->user, password = t->password, name = "Authorization: Basic ";
    } else if (t->status == 407) {
        user = t->proxy_user, password = t->proxy_password, name = "Proxy-Authorization: Basic ";
    } else {
        return HTTP_AUTH_UNSUPPORTED;
    }
    std::string pair = std::string(user) + ":" + password;
    out += name;
    out += HTTP_Base64Encode(pair.data(), pair.size());
    out += "\r\n";
    explicit_bzero(pair.data(), pair.size());
    return HTTP_OK;
}

bool HTTP_ChallengeParam(const char *line, size_t length, const char *name, std::string *value) {
    size_t n = std::strlen(name);
    // The bound keeps line[i + n] inside the challenge, as that is where the equals sign has to
    // be.
    for (size_t i = 0; i + n < length; i++) {
        if (Core_MemCaseCompare(line + i, name, n) != 0 || line[i + n] != '=')
            continue;
        if (i > 0 && line[i - 1] != ' ' && line[i - 1] != ',' && line[i - 1] != '\t')
            continue;  // "nonce" inside "cnonce", and the like
        size_t start = i + n + 1, end;
        // Inside quotes only the closing quote ends the value, so qop="auth,auth-int" comes back
        // whole. Without quotes a comma, space or line end stops it. A missing closing quote lets
        // the value run to the end of the challenge.
        if (start < length && line[start] == '"') {
            start++;
            end = start;
            while (end < length && line[end] != '"')
                end++;
        } else {
            end = start;
            while (end < length && line[end] != ',' && line[end] != ' ' && line[end] != '\r' && line[end] != '\n')
                end++;
        }
        value->assign(line + start, end - start);
        return true;
    }
    return false;
}

std::string HTTP_ChooseQop(const std::string &offered) {
    bool auth = false, auth_int = false;
    size_t i = 0;
    while (i < offered.size()) {
        while (i < offered.size() && (offered[i] == ',' || offered[i] == ' ' || offered[i] == '\t'))
            i++;
        size_t start = i;
        while (i < offered.size() && offered[i] != ',' && offered[i] != ' ' && offered[i] != '\t')
            i++;
        // Whole tokens are compared, so "auth-int" alone does not count as an offer of "auth".
        std::string token = offered.substr(start, i - start);
        if (strcasecmp(token.c_str(), "auth") == 0)
            auth = true;
        else if (strcasecmp(token.c_str(), "auth-int") == 0)
            auth_int = true;
    }
    return auth ? "auth" : auth_int ? "auth-int" : offered;
}

bool HTTP_MakeCnonce(char out[33]) {
    unsigned char bytes[16];
    size_t have = 0;
    while (have < sizeof(bytes)) {
        // getrandom may deliver fewer bytes than asked, so the loop continues from where it
        // stopped. If it fails, the device file below fills all 16 bytes afresh.
        ssize_t n = getrandom(bytes + have, sizeof(bytes) - have, 0);
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    if (have < sizeof(bytes)) {
        int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ssize_t n = read(fd, bytes, sizeof(bytes));
        close(fd);
        if (n != static_cast<ssize_t>(sizeof(bytes)))
            return false;
    }
    for (int i = 0; i < 16; i++)
        std::snprintf(out + i * 2, 3, "%02x", bytes[i]);
    return true;
}

void HTTP_DigestHA1(const char *user, const char *realm, const char *password, bool sess, const char *nonce,
                    const char *cnonce, char out[33]) {
    Md5Parts({user, realm, password}, out);
    // The session variant hashes the first digest again with both nonces, so the result holds for
    // this nonce pair only.
    if (sess) {
        char first[33];
        std::memcpy(first, out, sizeof(first));
        Md5Parts({first, nonce, cnonce}, out);
    }
}

void HTTP_DigestResponse(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                         const char *ha2, char out[33]) {
    if (qop && *qop)
        Md5Parts({ha1, nonce, nc, cnonce, qop, ha2}, out);
    else
        Md5Parts({ha1, nonce, ha2}, out);
}

int HTTP_SendDigestAuth(http_transfer *t, std::string &out) {
    const char *name;
    if (t->status == 401)
        name = "Authorization: Digest username=\"";
    else if (t->status == 407)
        name = "Proxy-Authorization: Digest username=\"";
    else
        return HTTP_AUTH_UNSUPPORTED;
    const char *line = Challenge(t);
    size_t length = t->challenge_length;
    std::string realm, qop, nonce, algorithm = "MD5", opaque;
    // All three must be present. The check comes before anything is added to out, so a refused
    // challenge leaves the request text as it was.
    if (!HTTP_ChallengeParam(line, length, "realm", &realm) || !HTTP_ChallengeParam(line, length, "qop", &qop) ||
        !HTTP_ChallengeParam(line, length, "nonce", &nonce))
        return HTTP_DIGEST_PARAM_MISSING;
    // The default of MD5 survives when the parameter is absent, because value is written only on a
    // match.
    HTTP_ChallengeParam(line, length, "algorithm", &algorithm);
    if (algorithm.size() < 3 || strncasecmp(algorithm.c_str(), "md5", 3) != 0)
        return HTTP_DIGEST_BAD_ALGORITHM;
    const bool sess = strcasecmp(algorithm.c_str(), "md5-sess") == 0;
    const bool has_opaque = HTTP_ChallengeParam(line, length, "opaque", &opaque);
    qop = HTTP_ChooseQop(qop);

    char cnonce[33];
    if (!HTTP_MakeCnonce(cnonce))
        return HTTP_AUTH_UNSUPPORTED;
    char ha1[33], ha2[33], response[33];
    HTTP_DigestHA1(t->user, realm.c_str(), t->password, sess, nonce.c_str(), cnonce, ha1);
    std::string path(t->path, t->path_length);
    std::string a2 = std::string(t->verb_text) + ":" + path;
    if (strcasecmp(qop.c_str(), "auth-int") == 0) {
        char body[33];
        HTTP_MD5Hex("", 0, body);  // the download requests carry no body
        a2 += ":";
        a2 += body;
    }
    HTTP_MD5Hex(a2.data(), a2.size(), ha2);
    // A new cnonce is made for each answer, so its use count starts at 1. The same eight digits
    // must appear in the header line below, or the server would compute a different response.
    HTTP_DigestResponse(ha1, nonce.c_str(), "00000001", cnonce, qop.c_str(), ha2, response);
    // This hash can stand in for the password when computing responses, so it does not stay on the
    // stack.
    explicit_bzero(ha1, sizeof(ha1));

    out += name;
    out += t->user;
    // Each piece begins by closing the quote that the piece before it left open. That lets the
    // optional opaque value slip in without upsetting the punctuation.
    out += "\", realm=\"" + realm + "\", qop=\"" + qop + "\", algorithm=\"" + algorithm + "\", uri=\"" + path +
           "\", nonce=\"" + nonce + "\", nc=00000001, cnonce=\"" + cnonce;
    if (has_opaque)
        out += "\", opaque=\"" + opaque;
    out += "\", response=\"";
    out += response;
    out += "\"\r\n";
    return HTTP_OK;
}

// Relies on the scheme stored by HTTP_CheckAuthScheme; a value still at 0 ends in the default
// case.
int HTTP_AppendAuthLine(http_transfer *t, std::string &out) {
    if (t->proxy_auth)
        return HTTP_SendBasicAuth(t, out);
    switch (t->server_scheme) {
    case HTTP_AUTH_DIGEST:
        return HTTP_SendDigestAuth(t, out);
    case HTTP_AUTH_BASIC:
        return HTTP_SendBasicAuth(t, out);
    case HTTP_AUTH_NEGOTIATE:
        return HTTP_NEGOTIATE_UNAVAILABLE;
    default:
        return HTTP_AUTH_UNSUPPORTED;
    }
}
