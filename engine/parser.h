// Engine foundation: byte order of file and message data, and the token parser for script-like texts
#pragma once

#include <cstddef>
#include <cstdint>

int16_t COM_Swap16(int16_t value);
int16_t COM_Keep16(int16_t value);
int32_t COM_Swap32(int32_t value);
int32_t COM_Keep32(int32_t value);
float COM_SwapFloat(float value);
float COM_KeepFloat(float value);

// Conversions to the host's order that every reader of file and message data calls.
extern int16_t (*COM_FromLittle16)(int16_t);
extern int16_t (*COM_FromBig16)(int16_t);
extern int32_t (*COM_FromLittle32)(int32_t);
extern int32_t (*COM_FromBig32)(int32_t);
extern float (*COM_FromLittleFloat)(float);
extern float (*COM_FromBigFloat)(float);
extern int com_host_big_endian;

void COM_InitByteOrder();

// The last token read: at most 1023 characters; longer tokens are cut, the rest skipped.
extern char parse_token[1024];

const char *COM_ScanToken(const char *text);  // position after the token, or null at the end
const char *COM_TakeToken(const char *text);  // empties parse_token first; null text gives null
int COM_CommaListContains(const char *list, const char *word);
int COM_KeyLineValue(float *out_number, const char *text, const char *key, char *out_text, size_t out_size);
