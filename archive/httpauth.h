// Archives and downloads: Basic and Digest answers to HTTP challenges, MD5
#pragma once

#include <cstddef>
#include <string>

struct http_transfer;

inline constexpr int HTTP_AUTH_NONE = 0, HTTP_AUTH_BASIC = 1, HTTP_AUTH_DIGEST = 2, HTTP_AUTH_NEGOTIATE = 3;

int HTTP_SetAuthType(http_transfer *t, int type);
int HTTP_SetCredentials(http_transfer *t, const char *user, const char *password);

// After a 401 or 407: drops the challenge's body or reconnects, then checks the scheme.
int HTTP_Authenticate(http_transfer *t);
int HTTP_CheckAuthScheme(http_transfer *t);
// Appends the authorisation line (with its line end) that answers the remembered challenge.
int HTTP_AppendAuthLine(http_transfer *t, std::string &out);
int HTTP_SendBasicAuth(http_transfer *t, std::string &out);
int HTTP_SendDigestAuth(http_transfer *t, std::string &out);

// 32 lower-case hexadecimal digits of the MD5 of the bytes, and a terminator.
void HTTP_MD5Hex(const void *data, size_t length, char out[33]);
void HTTP_DigestHA1(const char *user, const char *realm, const char *password, bool sess, const char *nonce,
                    const char *cnonce, char out[33]);
// Without a qop value the short form MD5(HA1:nonce:HA2).
void HTTP_DigestResponse(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                         const char *ha2, char out[33]);
// 32 hexadecimal digits from the system's random source; false when it cannot be read.
bool HTTP_MakeCnonce(char out[33]);
std::string HTTP_Base64Encode(const void *data, size_t length);
// The value of a parameter of a challenge line (quoted or not); false when absent.
bool HTTP_ChallengeParam(const char *line, size_t length, const char *name, std::string *value);
// The qop to answer with: "auth" when offered, else "auth-int" when offered, else the value as given.
std::string HTTP_ChooseQop(const std::string &offered);
