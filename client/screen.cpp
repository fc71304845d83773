// Client and user interface: screen composition
#include "client/screen.h"

int screen_updates_suspended;
float con_drop_height;

void SCR_RefreshScreen() {}

void SCR_ResumeUpdates() {
    screen_updates_suspended = 0;
}

void SCR_SuspendUpdates() {
    screen_updates_suspended = 1;
}

void SCR_CopyScreenToClipboard() {}

void SCR_Init() {}
