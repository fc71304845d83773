// Client and user interface: demo recording and playback, timedemo, reverse play and the demo loop
#pragma once

#include <cstdint>

struct cvar;
struct command_row;
struct Core_LineTokens;

extern cvar cl_titledemos_list;
extern cvar *const demo_cvars[];
extern const command_row demo_commands[];  // record, stop, playdemo, timedemo, nextstartdemo (owner CL_Init)

inline constexpr int DEMO_MAX_MESSAGE = 65536;  // the longest block a demo may hold
inline constexpr int DEMO_BLOCK_HEADER = 16;    // length and three view angles

// The next server message in received_message, from the connection or from the demo played:
// 1 reliable, 2 unreliable, 0 none, -1 error.
int CL_GetMessage();
// Appends received_message to the demo being recorded as one block.
void CL_WriteDemoMessage();
// Starts playing the already opened cls.demofile of the given size.
void CL_BeginPlayback(const char *path, int size);
// Extracts the demo of a compressed archive into the temporary folder and plays it.
void CL_PlayArchivedDemo(const char *archive_path);
// Closes the demo being recorded with its disconnect block (CL_CloseConnection calls it).
void CL_StopRecording();

void CL_Record_f(Core_LineTokens *args);
void CL_Stop_f(Core_LineTokens *args);
void CL_PlayDemo_f(Core_LineTokens *args);
void CL_TimeDemo_f(Core_LineTokens *args);
void CL_NextStartDemo_f(Core_LineTokens *args);

// Messages read forwards that reverse play can still go back through.
int CL_DemoRewindDepth();

// The archive module's command-line entry (extract with "-x -f" into the current folder); tests
// put a stand-in there. Null: an archived demo is reported as not extracted.
struct Demo_Archive_Hooks {
    int (*packrat_main)(int argc, const char *const *argv);
};
extern Demo_Archive_Hooks demo_archive_hooks;
