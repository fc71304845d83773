// Core library: base64 text (RFC 4648 alphabet, '=' padding, no line breaks)
#pragma once

#include <cstddef>

// A new zero-terminated text (standard library calloc); its length is stored when text_length is given.
char *base64_encode_a(const void *data, size_t length, size_t *text_length);
// The bytes before the first character outside the alphabet, zero-terminated (standard library calloc).
unsigned char *base64_decode_a(const char *text, size_t *length);
