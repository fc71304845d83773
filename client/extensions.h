// Client and user interface: extension messages carried in prints and stuffed text
#pragma once

#include <cstddef>

struct command_row;
extern const command_row extension_commands[];  // cl_hints; owned by CL_Init

inline constexpr int HARNET_TEAMS = 14;

extern int ping_reading_index;     // the score slot whose ping line comes next; -1 not reading
extern double version_reply_time;  // real time before which no version reply goes out

void CL_ParseHarnetMessage();         // the next byte of the block is 1
void CL_Hint_Set(const char *text);   // the text after "//hint "
void CL_ScanServerPrint(char *text);  // may blank the text (first byte 0)
void CL_AnswerVersionQuery(const char *text);
char *CL_VersionText(char *buffer, size_t size);  // also the download's user agent
