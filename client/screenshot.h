// Client and user interface: screenshots, the loading plaque and the modal prompt
#pragma once

struct Core_LineTokens;

void SCR_ScreenShot_f(Core_LineTokens *args);
void SCR_CopyScreenToClipboard();
// Draws one frame with the loading picture, then suspends updates until the level is in.
void SCR_ShowLoading();
// The same while a game runs; otherwise only the sounds stop.
void SCR_ShowLoadingInGame();

// Shows the question over the dimmed screen and waits for y, n, Escape (or Enter when enter_ends)
// or the time-out (0: none): 1 exactly for y.
int SCR_AskYesNo(const char *text, int enter_ends, double timeout_seconds);
void SCR_DrawModalText();
// The prompt's key source: the key pressed since the last call (121 y, 110 n, 27 Escape,
// 13 Enter), or 0. Polls the window's events by default; tests give their own.
extern int (*scr_prompt_key)();
