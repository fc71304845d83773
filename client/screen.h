// Client and user interface: screen composition
#pragma once

extern int screen_updates_suspended;  // set while loading
extern float con_drop_height;        // the console's drawn height

void SCR_RefreshScreen();
void SCR_ResumeUpdates();
void SCR_SuspendUpdates();
void SCR_CopyScreenToClipboard();

void SCR_Init();
