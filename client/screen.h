// Client and user interface: screen composition
#pragma once

extern int screen_updates_suspended;  // set while loading
extern float con_drop_height;        // the console's drawn height

void SCR_RefreshScreen();
void SCR_ResumeUpdates();
void SCR_SuspendUpdates();
void SCR_CopyScreenToClipboard();

// Asks a question in the middle of the screen until y, n, Escape (or Enter when accepted) or the
// time-out: 1 for yes, else 0.
int SCR_AskYesNo(const char *question, int enter_accepted, double timeout_seconds);
// Tests answer the question themselves; -1 leaves it to the keyboard.
extern int (*scr_ask_test_hook)(const char *question);

// Gives the video module the services of the modules above it.
void SCR_InstallVideoHooks();

void SCR_Init();
