// Archives and downloads: the install, uninstall and dir commands
#pragma once

#include "archive/download.h"
#include "core/linetokens.h"

struct command_row;
struct cvar;

// The download in progress, which the screen's download bar draws while the name is set.
struct install_download_state {
    char name[64];
    float fraction;
    int total_size;
    int abort_hint;
    int cancelled;
};
extern install_download_state install_progress;

// What install needs of the layers above it; the program sets these at start-up, and a null
// slot is skipped (a null download fails the install).
struct Install_Hooks {
    // The download entry (Download_ToFile unless a test stands in for it).
    int (*download_to_file)(const char *user_agent, const char *url, const char *path, download_progress progress,
                            download_second second, unsigned int *size_target,
                            unsigned int *status_target) = Download_ToFile;
    // The rest are null until the program sets them.
    void (*leave_game)();  // closes a connection or a demo and shuts a local server down
    int (*in_game)();      // connected to a server or playing a demo
    void (*silence_sound)();
    void (*refresh_screen)();
    void (*process_events)();
    int (*last_key)();  // the last key pressed
    void (*set_key_press_count)(int count);
    int (*key_press_count)();
    void (*refresh_games)();
    void (*refresh_maps)();
    int (*remote_console_active)();  // the command line came over the remote console
};
extern Install_Hooks install_hooks;

// The fixed text install sends as its user agent.
extern const char *const install_user_agent;

extern const command_row install_commands[];
extern cvar install_depot_source;
extern cvar *const install_cvars[];

// Module init: registers the commands and their settings.
void Install_Init();
void Install_Install_f(Core_LineTokens *args);
void Install_Uninstall_f(Core_LineTokens *args);
void Install_Dir_f(Core_LineTokens *args);
int Install_OnProgress(int unused, unsigned int before, unsigned int received);  // 1 cancels
