// Client and user interface: the console's keys and chat line, and the centre messages it logs
#include "client/consolekeys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/screen.h"
#include "core/appfolders.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "render/video.h"
#include "sound/sound.h"

// Turns key presses into edits of the console line and the chat line, and queues the finished text
// as commands. Console lines form a ring of slots: one is being edited, the others are the
// history, and index 0 of each holds the prompt, so the cursor never belongs below 1. The
// selection is signed, its other end being cursor minus selection. Key_ConsoleLineKey offers a key
// to the selection first, then to the control combinations, the printable characters and the
// special keys. An undo snapshot has to be taken before the text changes, and an edit drops the
// pending completion. Opening the console or chat and logging centre messages are handled here
// too.
const command_row consolekey_commands[] = {
    {Con_Init, "messagemode", Con_MessageMode_f, "Display the text line for sending messages to other players."},
    {Con_Init, "messagemode2", Con_MessageMode2_f, "Display the text line for sending messages to players only on your team."},
    {Con_Init, "toggleconsole", Con_ToggleConsole_f, "Lower or raise the console screen."},
    {},
};

// Empties the line by ending it right behind the prompt. The history is saved before that, while
// the line is still whole, and the undo list goes because its states belong to the dropped text.
void Con_ResetInputLine() {
    LineEdit_SaveHistory();
    console_input.input_lines[console_input.input_edit_line][1] = 0;
    Key_PlaceLineCursor(0, 0);
    console_state.backscroll = 0;
    console_input.input_history_line = console_input.input_edit_line;
    Key_ResetCompletion();
    Key_ClearUndo();
}

void Con_RecordCenterMessage(const char *text) {
    console_record &con = console_state;
    if (std::strcmp(text, con.last_center_message) == 0)
        return;
    // In game type 1 only the value 2 logs centre messages; elsewhere any value but 0 does.
    if (cl.client_game_type == 1 && con_logcenterprint.value != 2)
        return;
    // Remembered even when logging is off, so switching it on later does not log a message that is
    // merely repeated.
    String_Copy(con.last_center_message, text, sizeof(con.last_center_message));
    if (con_logcenterprint.value == 0)
        return;
    Con_WriteLine("%s", Con_SeparatorBar(40));
    Con_WriteCentered(40, "%s", text);
    Con_WriteLine("%s", Con_SeparatorBar(40));
    Con_ResetNotifyTimes();
}

// Closing the console drops a half-typed line. Without a connection there is no game to return the
// keys to, so the main menu opens instead.
void Con_ToggleConsole_f(Core_LineTokens *) {
    if (key_dest == KEY_CONSOLE) {
        Con_ResetInputLine();
        if (cls.client_state == CLIENT_CONNECTED)
            Key_SetTarget(KEY_GAME);
        else
            M_MenuMain_f();
    } else {
        Key_SetTarget(KEY_CONSOLE);
    }
    SCR_ResumeUpdates();
    Con_ResetNotifyTimes();
}

// Chat needs a live connection; during demo playback or when disconnected the keys stay where they
// were.
static void EnterChat(int team) {
    if (cls.client_state != CLIENT_CONNECTED || cls.demo_playback)
        return;
    console_state.chat_team = team;
    Key_SetTarget(KEY_CHAT);
}

void Con_MessageMode_f(Core_LineTokens *) {
    EnterChat(0);
}

void Con_MessageMode2_f(Core_LineTokens *) {
    EnterChat(1);
}

// ---- The console input line

completion_state key_completion;
// One list serves whichever slot is being edited, so it is cleared when a line is entered or the
// history is browsed.
undo_list key_undo;

void Key_ResetCompletion() {
    key_completion = {};
}

void Key_ClearUndo() {
    LineEdit_ClearUndo(&key_undo);
}

static char *EditLine() {
    return console_input.input_lines[console_input.input_edit_line];
}

static int LineLength() {
    return static_cast<int>(std::strlen(EditLine()));
}

// Keeps cursor and selection within the text.
static void ClampCursor() {
    console_input_state &in = console_input;
    // The line must hold at least its prompt, or the upper bound would fall below 1. The selection
    // is bounded so that its other end stays in the text too: cursor 4 in a line of length 10
    // allows -6 to 3, which is an other end from 10 down to 1.
    in.input_cursor = std::clamp(in.input_cursor, 1, LineLength());
    in.input_selection = std::clamp(in.input_selection, in.input_cursor - LineLength(), in.input_cursor - 1);
}

// Mode 0 goes to the start, 1 to position n, 2 moves by n, 3 moves by n and takes the selection
// along, and 4 selects the first n characters: n = 5 gives cursor 6 and selection 5, so the other
// end is 1. Values out of range are allowed, since the result is clamped afterwards.
void Key_PlaceLineCursor(int n, int mode) {
    console_input_state &in = console_input;
    switch (mode) {
    case 0: in.input_cursor = 1; in.input_selection = 0; break;
    case 1: in.input_cursor = n; in.input_selection = 0; break;
    case 2: in.input_cursor += n; in.input_selection = 0; break;
    case 3: in.input_cursor += n; in.input_selection += n; break;
    case 4: in.input_selection = n; in.input_cursor = n + 1; break;
    default: break;
    }
    ClampCursor();
}

// Records the line as it stands, so call it before the change. Callers pass kind 1 for typed text,
// -1 for single deletions and 0 for other steps; Shift+Insert also pastes with kind 1.
static void Snapshot(int kind, int merge) {
    LineEdit_PushUndo(&key_undo, EditLine(), console_input.input_cursor, console_input.input_selection, kind, merge);
}

// The selection's ends in the line, left first.
static void SelectionRange(int *left, int *right) {
    // The right end is exclusive: cursor 3 with selection -4 gives 3 to 7, four characters.
    const int cursor = console_input.input_cursor, selection = console_input.input_selection;
    *left = std::min(cursor, cursor - selection);
    *right = std::max(cursor, cursor - selection);
}

// Leaves the cursor where the selection began, which is where replacement text goes. It takes no
// snapshot itself; the caller must do so first.
static void DeleteSelection() {
    int left, right;
    SelectionRange(&left, &right);
    String_DeleteAt(EditLine(), INPUT_LINE_CHARS, static_cast<size_t>(left), static_cast<size_t>(right - left));
    console_input.input_cursor = left;
    console_input.input_selection = 0;
}

static void CopySelection() {
    int left, right;
    SelectionRange(&left, &right);
    char text[INPUT_LINE_CHARS] = "";
    String_CopyPrefix(text, sizeof(text), EditLine() + left, static_cast<size_t>(right - left));
    Clipboard_SetText(text);
    S_LocalSound("hknight/hit.wav");
}

static void InsertCharacter(int key) {
    console_input_state &in = console_input;
    // Taken before the selection goes, so this one snapshot covers both the deletion and the typed
    // character.
    Snapshot(1, key == ' ' ? 1 : 0);
    if (in.input_selection)
        DeleteSelection();
    // The character needs room for a terminator behind it: in a buffer of 256 the last usable
    // index is 254. Checking after the deletion lets a selection in a full line make the room.
    if (in.input_cursor > INPUT_LINE_CHARS - 2)
        return;
    Key_ResetCompletion();
    ClampCursor();
    char *line = EditLine();
    const size_t cursor = static_cast<size_t>(in.input_cursor), length = std::strlen(line);
    if (in.input_insert && cursor < length) {
        // Opens a gap at the cursor: with length 5 and cursor 2, three characters move right and
        // the terminator lands at 6. The check above keeps the cursor no greater than keep, so the
        // unsigned difference cannot wrap.
        const size_t keep = std::min(length, static_cast<size_t>(INPUT_LINE_CHARS - 2));  // a full line drops its last
        std::memmove(line + cursor + 1, line + cursor, keep - cursor);
        line[keep + 1] = 0;
    } else if (cursor >= length) {
        // The line grows by one, so its terminator moves. Overwriting in the middle needs no new
        // one.
        line[cursor + 1] = 0;
    }
    line[cursor] = static_cast<char>(key);
    in.input_cursor++;
    in.input_selection = 0;
}

// Inserts the clipboard at the cursor; SelectionKey has already removed any selection. A null
// clipboard counts as empty text, and the cursor advances by the count String_Insert returns, not
// by the clipboard's length.
static void Paste(int kind) {
    Snapshot(kind, 0);
    Key_ResetCompletion();
    const char *text = Clipboard_GetText();
    const int inserted = String_Insert(EditLine(), INPUT_LINE_CHARS, text ? text : "",
                                       static_cast<size_t>(console_input.input_cursor));
    console_input.input_cursor += inserted;
    console_input.input_selection = 0;
}

// A step of 1 undoes and -1 redoes. The cursor and selection travel through locals, so reaching
// the end of the list leaves the line as it was.
static void StepUndo(int step) {
    Key_ResetCompletion();
    console_input_state &in = console_input;
    int cursor = in.input_cursor, selection = in.input_selection;
    const char *text = LineEdit_StepUndo(&key_undo, step, EditLine(), &cursor, &selection);
    if (!text) {
        Con_WriteDevLine("End of undo buffer");
        return;
    }
    String_Copy(EditLine(), text, INPUT_LINE_CHARS);
    in.input_cursor = cursor;
    in.input_selection = selection;
    ClampCursor();
}

// Blanks, word characters and other characters form three classes, so in "foo.bar" a word starts
// at the f, at the dot and at the b. The cast is needed because isalnum is undefined for negative
// values.
static int CharacterClass(char c) {
    if (c == ' ')
        return 0;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
        return 1;
    return 2;
}

// Reads the character before p, so p must be at least 1.
static bool WordStart(const char *line, int p) {
    return line[p] != ' ' && CharacterClass(line[p]) != CharacterClass(line[p - 1]);
}

// In "]map e1m1" with the cursor at 9 this stops at 5, the e, and from there at 1. The loop ends
// at 2 because position 1 is the answer whenever nothing else matches.
static int WordLeft(int cursor) {
    const char *line = EditLine();
    for (int p = cursor - 1; p >= 2; p--)
        if (WordStart(line, p))
            return p;
    return 1;
}

// The counterpart to the right: in "]map e1m1" it goes from 1 to 5, then to the end of the line at
// 9.
static int WordRight(int cursor) {
    const char *line = EditLine();
    const int length = LineLength();
    for (int p = cursor + 1; p < length; p++)
        if (WordStart(line, p))
            return p;
    return length;
}

// Moves the cursor to p; with shift the selection follows, so its other end stays.
static void MoveCursorTo(int p, bool extend) {
    console_input_state &in = console_input;
    // Must run before the cursor is overwritten: moving from 4 to 6 with no selection gives
    // selection 2, whose other end is still 4.
    if (extend)
        in.input_selection += p - in.input_cursor;
    else
        in.input_selection = 0;
    in.input_cursor = p;
}

static void HorizontalKey(int key) {
    console_input_state &in = console_input;
    // Needed even for these movement keys, since the right arrow can add a character at the end of
    // the line.
    Snapshot(0, 0);
    Key_ResetCompletion();
    const bool ctrl = Key_CtrlDown(), shift = Key_ShiftDown();
    const int length = LineLength();
    switch (key) {
    case K_LEFTARROW:
        if (ctrl)
            MoveCursorTo(WordLeft(in.input_cursor), shift);
        else
            MoveCursorTo(std::max(1, in.input_cursor - 1), shift);
        in.input_blink_base = host_clock;
        break;
    case K_RIGHTARROW:
        if (ctrl) {
            MoveCursorTo(WordRight(in.input_cursor), shift);
        } else if (in.input_cursor >= length) {
            // At the end, the last entered line offers its next character.
            const char *last = in.input_lines[(in.input_edit_line + INPUT_LINES - 1) % INPUT_LINES];
            // Copies the character at the same index of the previous line: after "]map e1m1", a
            // line holding "]map " gains the e, and further presses retype the rest. The second
            // test leaves room for the terminator.
            if (static_cast<int>(std::strlen(last)) > in.input_cursor && in.input_cursor < INPUT_LINE_CHARS - 1) {
                char *line = EditLine();
                line[in.input_cursor] = last[in.input_cursor];
                line[in.input_cursor + 1] = 0;
                MoveCursorTo(in.input_cursor + 1, shift);
            } else if (!shift) {
                in.input_selection = 0;
            }
        } else {
            MoveCursorTo(in.input_cursor + 1, shift);
        }
        in.input_blink_base = host_clock;
        break;
    case K_HOME:
        if (ctrl) {
            console_record &con = console_state;
            int oldest = con.current_line;
            // Looks for the oldest line still in the ring that is not blank. Line numbers below 0
            // occur until the ring has filled once, and are skipped.
            for (int line = con.current_line - con.total_lines + 1; line < con.current_line; line++) {
                if (line < 0 || !con.text)
                    continue;
                const uint8_t *row = con.text + static_cast<ptrdiff_t>(line % con.total_lines) * con.width;
                if (std::any_of(row, row + con.width, [](uint8_t c) { return c != ' '; })) {
                    oldest = line;
                    break;
                }
            }
            const int distance = con.current_line - oldest;
            int height, width;
            console_hooks.screen_size(&height, &width);
            const int limit = std::max(0, con.total_lines - height / 8 - 1);
            // The scrolled panel ends its text two rows early, so 2 is taken off: with the oldest
            // text 50 lines back, a scroll of 48 puts it on the lowest text row, unless the limit
            // stops it sooner.
            con.backscroll = std::min(distance <= 1 ? 0 : distance - 2, limit);
        } else {
            MoveCursorTo(1, shift);
        }
        break;
    case K_END:
        if (ctrl)
            console_state.backscroll = 0;
        else
            MoveCursorTo(length, shift);
        break;
    default:
        break;
    }
}

// Copies the history slot into the edit line, cursor at its end.
static void ShowHistory(int slot) {
    // The text is copied into the edit slot instead of editing the old slot, so changes to a
    // recalled line leave the history as it was.
    console_input_state &in = console_input;
    in.input_history_line = slot;
    String_Copy(EditLine(), in.input_lines[slot], INPUT_LINE_CHARS);
    in.input_cursor = LineLength();
    in.input_selection = 0;
}

static void HistoryKey(int key) {
    console_input_state &in = console_input;
    if (Key_CtrlDown()) {
        // With Ctrl the arrows resize the console, in steps of 0.05 between 0.1 and 0.9 of the
        // height, and only once sign-on is complete.
        if (cls.signon == CLIENT_SIGNON_DONE) {
            console_state.height_fraction += key == K_UPARROW ? -0.05f : 0.05f;
            console_state.height_fraction = std::clamp(console_state.height_fraction, 0.1f, 0.9f);
        }
        return;
    }
    const bool browsing = in.input_history_line != in.input_edit_line;
    if (key == K_DOWNARROW && !browsing)
        return;
    // Browsing overwrites the edit slot, so the unfinished line is kept aside; Down brings it back
    // after the newest entry.
    if (key == K_UPARROW && !browsing)
        String_Copy(in.input_saved, EditLine(), sizeof(in.input_saved));
    Key_ClearUndo();
    Key_ResetCompletion();
    // Adding INPUT_LINES - 1 modulo INPUT_LINES steps back by one without going negative: with 64
    // slots, 0 + 63 is slot 63.
    const int step = key == K_UPARROW ? INPUT_LINES - 1 : 1;
    // Skips slots that hold nothing behind the prompt and stops on coming round to the edit slot.
    // If Up finds nothing older, the text stays as it is.
    for (int slot = (in.input_history_line + step) % INPUT_LINES; slot != in.input_edit_line;
         slot = (slot + step) % INPUT_LINES) {
        if (in.input_lines[slot][1]) {
            ShowHistory(slot);
            return;
        }
    }
    if (key == K_DOWNARROW) {
        in.input_history_line = in.input_edit_line;
        String_Copy(EditLine(), in.input_saved, INPUT_LINE_CHARS);
        in.input_cursor = LineLength();
        in.input_selection = 0;
    }
}

static void ScrollKey(int key) {
    console_record &con = console_state;
    int height, width;
    console_hooks.screen_size(&height, &width);
    // With Ctrl a whole page moves: 240 console lines give 30 - 4 = 26 rows. Below 40 lines the
    // amount is 0 and nothing scrolls.
    const int amount = Key_CtrlDown() ? std::max(0, screen_console_lines / 8 - 4) : 2;
    const int limit = std::max(0, con.total_lines - height / 8 - 1);
    if (key == K_PGUP || key == K_MWHEELUP)
        con.backscroll = std::min(con.backscroll + amount, limit);
    else
        con.backscroll = std::max(con.backscroll - amount, 0);
}

// Works on the text behind the prompt, so buffer size and cursor are both passed one smaller.
// key_completion survives the call and is handed back on the next Tab, which is why other edits
// must reset it.
static void Complete(int allow_empty, int backwards) {
    char *text = EditLine() + 1;
    console_input.input_selection = 0;
    const int change = Con_CompleteAtCursor(text, INPUT_LINE_CHARS - 1, console_input.input_cursor - 1, allow_empty,
                                            &key_completion, backwards);
    console_input.input_cursor = std::clamp(console_input.input_cursor + change, 1, LineLength());
}

static void EnterLine() {
    console_input_state &in = console_input;
    Key_ResetCompletion();
    Key_ClearUndo();
    // Queued without the prompt, and before the edit slot is reused below.
    Cbuf_AddLine(EditLine() + 1);
    char shown[INPUT_LINE_CHARS + 16];
    Cvar_MaskCommandText(EditLine(), shown, sizeof(shown));  // the echo reaches the log
    Con_WriteLine("%s", shown);
    const char *previous = in.input_lines[(in.input_edit_line + INPUT_LINES - 1) % INPUT_LINES];
    // Entering the same line twice in a row keeps the slot, so the history gains no adjacent
    // duplicate. Otherwise the next slot becomes the edit line and its old text is lost.
    if (std::strcmp(previous, EditLine()) != 0)
        in.input_edit_line = (in.input_edit_line + 1) % INPUT_LINES;
    in.input_history_line = in.input_edit_line;
    String_Copy(EditLine(), "]", INPUT_LINE_CHARS);
    in.input_cursor = 1;
    in.input_selection = 0;
    // Without a connection the screen is redrawn here, so the echo and the emptied line appear
    // without waiting for the next frame.
    if (cls.client_state == CLIENT_DISCONNECTED)
        SCR_RefreshScreen();
}

// Keys that only mean something with a selection present; true when the key is done.
static bool SelectionKey(int key, bool ctrl, bool shift) {
    const int lower = std::tolower(key);
    if ((ctrl && (lower == 'c' || lower == 'x')) || (shift && key == K_DEL)) {
        CopySelection();
        // Copying keeps the selection and the text; a cut, by Ctrl+X or Shift+Delete, goes on to
        // delete them.
        if (lower == 'c')
            return true;
        Snapshot(0, 0);
        DeleteSelection();
        Key_ResetCompletion();
        return true;
    }
    if ((ctrl && lower == 'v') || (shift && key == K_INS)) {
        Snapshot(0, 0);
        DeleteSelection();
        // Key_ConsoleLineKey carries on and Paste inserts at the cursor, which now stands where
        // the selection began.
        return false;  // on to the paste
    }
    if (key == K_BACKSPACE || key == K_DEL) {
        Snapshot(0, 0);
        DeleteSelection();
        Key_ResetCompletion();
        return true;
    }
    return false;
}

void Key_ConsoleLineKey(int key) {
    console_input_state &in = console_input;
    const bool ctrl = Key_CtrlDown(), shift = Key_ShiftDown();
    // Codes from 128 up are not characters and pass through unchanged.
    const int lower = key < 128 ? std::tolower(key) : key;
    // A false result lets the key continue below, so a printable character still reaches
    // InsertCharacter, which replaces the selection.
    if (in.input_selection && SelectionKey(key, ctrl, shift))
        return;
    if (ctrl && lower == 'a') {
        Snapshot(0, 0);
        Key_ResetCompletion();
        // Selects all but the prompt: "]quit" has length 5, so cursor 5 and selection 4 put the
        // other end at 1.
        in.input_selection = LineLength() - 1;
        in.input_cursor = LineLength();
        return;
    }
    // With no selection there is nothing to copy or cut; without this return the letter would be
    // typed into the line.
    if (ctrl && (lower == 'c' || lower == 'x'))
        return;
    if ((ctrl && lower == 'v') || (shift && key == K_INS)) {
        Paste(ctrl && lower == 'v' ? 0 : 1);
        return;
    }
    if (lower == 'z' && ctrl) {
        StepUndo(shift ? -1 : 1);
        return;
    }
    if (key == ' ' && ctrl) {
        Snapshot(0, 0);
        in.input_selection = 0;
        Key_ResetCompletion();
        Complete(1, 0);
        return;
    }
    if (key >= 32 && key <= 127) {
        InsertCharacter(key);
        return;
    }
    switch (key) {
    case K_INS:
        in.input_insert = !in.input_insert;
        break;
    case K_DEL:
    case K_BACKSPACE: {
        Key_ResetCompletion();
        if (key == K_DEL && (shift || in.input_cursor >= LineLength()))
            break;
        if (key == K_BACKSPACE && in.input_cursor <= 1)
            break;
        char *line = EditLine();
        Snapshot(-1, line[in.input_cursor - 1] == ' ' ? 1 : 0);
        // Backspace steps back first, so both keys then delete the character at the cursor.
        if (key == K_BACKSPACE)
            in.input_cursor--;
        String_DeleteAt(line, INPUT_LINE_CHARS, static_cast<size_t>(in.input_cursor), 1);
        in.input_selection = 0;
        break;
    }
    case K_LEFTARROW:
    case K_RIGHTARROW:
    case K_HOME:
    case K_END:
        HorizontalKey(key);
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        HistoryKey(key);
        break;
    case K_PGUP:
    case K_PGDN:
    case K_MWHEELUP:
    case K_MWHEELDOWN:
        ScrollKey(key);
        break;
    case K_TAB:
        // Only the first Tab of a run takes a snapshot, so undo returns to the text from before
        // the completion instead of stepping through its candidates.
        if (!key_completion.active)
            Snapshot(0, 0);
        Complete(1, shift);
        break;
    case K_ENTER:
        EnterLine();
        break;
    default:
        break;
    }
}

// ---- The chat line

void Key_CloseChat() {
    // The text and its stored length must be reset together, because new characters are placed by
    // the length alone.
    Key_SetTarget(KEY_GAME);
    console_input.chat_text[0] = 0;
    console_input.chat_length = 0;
}

// The chat text as the argument of one say command: a double quote would close the argument and
// let the rest run as a command of its own, so it is sent as a single quote.
static void SendChat() {
    char text[256];
    String_Copy(text, console_input.chat_text, sizeof(text));  // the say relay expands the macros
    // Works on a copy. Control characters, such as a pasted line break, become blanks, which keeps
    // the message on one command line.
    for (char *c = text; *c; c++)
        if (*c == '"')
            *c = '\'';
        else if (static_cast<unsigned char>(*c) < 32)
            *c = ' ';
    Cbuf_AddFormattedLine("%s \"%s\"", console_state.chat_team ? "say_team" : "say", text);
}

void Key_ChatLineKey(int key) {
    console_input_state &in = console_input;
    // The terminator is written at chat_length, which can reach the limit, so the chat buffer must
    // hold one character more than the larger limit.
    const int limit = console_state.chat_team ? CHAT_TEAM_LIMIT : CHAT_LIMIT;
    if (key == K_ENTER) {
        SendChat();
        Key_CloseChat();
    } else if (key == K_ESCAPE) {
        Key_CloseChat();
    } else if (key == K_BACKSPACE) {
        if (in.chat_length > 0)
            in.chat_text[--in.chat_length] = 0;
    } else if (key >= 32 && key <= 127 && in.chat_length < limit) {
        if (Key_CtrlDown() && (key == 'v' || key == 'V')) {
            const char *clip = Clipboard_GetText();
            // Pasting stops one character short of the limit that typing can reach. A null or
            // empty clipboard adds nothing.
            for (; clip && *clip && in.chat_length < limit - 1; clip++)
                in.chat_text[in.chat_length++] = *clip;
        } else {
            in.chat_text[in.chat_length++] = static_cast<char>(key);
        }
        in.chat_text[in.chat_length] = 0;
    }
}
