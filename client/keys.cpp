// Client and user interface: key targets, key names, the binding table and its commands
#include "client/keys.h"

#include <cctype>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/localserver.h"
#include "core/linetokens.h"
#include "core/window.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/sys.h"
#include "engine/memory.h"
#include "render/video.h"
#include "sound/mixer.h"

// Turns key events into console commands, menu input or typed text according to one current
// target, and holds the bindings that decide which commands run. Key_ReceiveInput normalises a key
// number and passes it to Key_Dispatch, which updates the held-key arrays, deals with Escape and
// the demo keys, then runs a binding through the command buffer or gives the key to the line or
// menu in key_dest. A press that runs a binding sets key_command_sent, and the release reads that
// flag to send the matching minus command. User and server texts share a slot, and the config file
// gets the user's. Key_Init must fill the character tables before events arrive.
int key_dest = KEY_GAME;
key_binding_slot key_bindings[KEY_COUNT];

int key_is_down[KEY_COUNT], key_repeat_count[KEY_COUNT], key_command_sent[KEY_COUNT];
int key_console_usable[KEY_COUNT], key_menu_bound[KEY_COUNT], key_shifted[KEY_COUNT];
int key_last_pressed, key_press_count;
// Set when an Alt combination swallows a press, so that the release of the same key is swallowed
// too, even if Alt was let go first.
static int alt_latch_enter, alt_latch_m, alt_latch_tab;

Key_Menu_Hooks key_menu_hooks;
void (*key_toggle_fullscreen)() = VID_ToggleFullscreen;

int Key_ConsoleForcedUp() {
    return cls.signon != CLIENT_SIGNON_DONE;
}

// The new target is stored before the menu hook runs, so the hook already sees it, and a nested
// call for the same target returns at once.
void Key_SetTarget(int target) {
    if (target == key_dest)
        return;
    const int old = key_dest;
    key_dest = target;
    if (old == KEY_CONSOLE || Key_ConsoleForcedUp())
        Con_ResetInputLine();
    // Under a full-screen console too: no screen stays behind as if it were still up.
    if (old == KEY_MENU && key_menu_hooks.switch_off)
        key_menu_hooks.switch_off();
}

// Name to number compares without case and takes the first match; number to name takes the
// first row with that number (TILDE and BACKQUOTE both name 96).
struct key_name_entry {
    const char *name;
    int key;
    const char *alternative;  // preferred when writing config.cfg; none has one yet
};

// The row with a null name ends the loops that walk the table. The rows for 59 and 96 serve
// lookups by name: Key_NameForNumber answers 33 to 126 with the character itself before it gets
// here.
constexpr key_name_entry key_name_table[] = {
    {"TAB", 9, nullptr}, {"ENTER", 13, nullptr}, {"ESCAPE", 27, nullptr}, {"SPACE", 32, nullptr},
    {"BACKSPACE", 8, nullptr}, {"UPARROW", 147, nullptr}, {"DOWNARROW", 148, nullptr},
    {"LEFTARROW", 145, nullptr}, {"RIGHTARROW", 146, nullptr}, {"CTRL", 128, nullptr}, {"WINDOWS", 134, nullptr},
    {"ALT", 130, nullptr}, {"SHIFT", 132, nullptr}, {"KP_NUMLOCK", 138, nullptr}, {"KP_SLASH", 192, nullptr},
    {"KP_STAR", 187, nullptr}, {"KP_MINUS", 190, nullptr}, {"KP_HOME", 184, nullptr}, {"KP_UPARROW", 185, nullptr},
    {"KP_PGUP", 186, nullptr}, {"KP_PLUS", 188, nullptr}, {"KP_LEFTARROW", 181, nullptr}, {"KP_5", 182, nullptr},
    {"KP_RIGHTARROW", 183, nullptr}, {"KP_END", 178, nullptr}, {"KP_DOWNARROW", 179, nullptr},
    {"KP_PGDN", 180, nullptr}, {"KP_INS", 177, nullptr}, {"KP_DEL", 191, nullptr},
    {"F1", 153, nullptr}, {"F2", 154, nullptr}, {"F3", 155, nullptr}, {"F4", 156, nullptr}, {"F5", 157, nullptr},
    {"F6", 158, nullptr}, {"F7", 159, nullptr}, {"F8", 160, nullptr}, {"F9", 161, nullptr}, {"F10", 162, nullptr},
    {"F11", 163, nullptr}, {"F12", 164, nullptr},
    {"INS", 143, nullptr}, {"DEL", 144, nullptr}, {"PGDN", 150, nullptr}, {"PGUP", 149, nullptr},
    {"HOME", 151, nullptr}, {"END", 152, nullptr},
    {"MOUSE1", 256, nullptr}, {"MOUSE2", 257, nullptr}, {"MOUSE3", 258, nullptr}, {"MOUSE4", 259, nullptr},
    {"MOUSE5", 260, nullptr},
    {"JOY1", 268, nullptr}, {"JOY2", 269, nullptr}, {"JOY3", 270, nullptr}, {"JOY4", 271, nullptr},
    {"AUX1", 272, nullptr}, {"AUX2", 273, nullptr}, {"AUX3", 274, nullptr}, {"AUX4", 275, nullptr},
    {"AUX5", 276, nullptr}, {"AUX6", 277, nullptr}, {"AUX7", 278, nullptr}, {"AUX8", 279, nullptr},
    {"AUX9", 280, nullptr}, {"AUX10", 281, nullptr}, {"AUX11", 282, nullptr}, {"AUX12", 283, nullptr},
    {"AUX13", 284, nullptr}, {"AUX14", 285, nullptr}, {"AUX15", 286, nullptr}, {"AUX16", 287, nullptr},
    {"AUX17", 288, nullptr}, {"AUX18", 289, nullptr}, {"AUX19", 290, nullptr}, {"AUX20", 291, nullptr},
    {"AUX21", 292, nullptr}, {"AUX22", 293, nullptr}, {"AUX23", 294, nullptr}, {"AUX24", 295, nullptr},
    {"AUX25", 296, nullptr}, {"AUX26", 297, nullptr}, {"AUX27", 298, nullptr}, {"AUX28", 299, nullptr},
    {"AUX29", 300, nullptr}, {"AUX30", 301, nullptr}, {"AUX31", 302, nullptr}, {"AUX32", 303, nullptr},
    {"PAUSE", 140, nullptr}, {"MWHEELUP", 264, nullptr}, {"MWHEELDOWN", 265, nullptr},
    {"SEMICOLON", 59, nullptr}, {"BACKQUOTE", 96, nullptr}, {"TILDE", 96, nullptr},
    {nullptr, 0, nullptr},
};

// A single character is taken as it stands, without folding case: "a" gives 97 and "A" gives 65.
// Longer names go through the table, where "tab" and "TAB" both give 9.
int Key_NumberForName(const char *text) {
    if (!text || !text[0])
        return -1;
    if (!text[1])
        return static_cast<unsigned char>(text[0]);  // a byte above 127 is still a key number
    for (const key_name_entry *entry = key_name_table; entry->name; entry++)
        if (String_EqualCaseless(text, entry->name) ||
            (entry->alternative && String_EqualCaseless(text, entry->alternative)))
            return entry->key;
    return -1;
}

// For a printable key the result points into a static buffer, which the next call for a printable
// key overwrites.
const char *Key_NameForNumber(int key, int prefer_alternative) {
    static char single[2];
    if (key == -1)
        return "<KEY NOT FOUND>";
    // 32 is left to the table, so the space bar is written as SPACE and not as a blank that would
    // be lost in a listing.
    if (key >= 33 && key <= 126) {
        single[0] = static_cast<char>(key);
        return single;
    }
    for (const key_name_entry *entry = key_name_table; entry->name; entry++)
        if (entry->key == key)
            return prefer_alternative && entry->alternative ? entry->alternative : entry->name;
    return "<UNKNOWN KEYNUM>";
}

// Walks the table one name per call and keeps its place in a static index. The null at the end
// rewinds it, so a caller that stops early makes the next walk begin in the middle. The returned
// text is overwritten by the next call.
const char *Key_NextKeyName() {
    static int next_row;
    static char copy[32];
    for (; key_name_table[next_row].name; next_row++) {
        const char *name = key_name_table[next_row].name;
        if (std::strlen(name) < 2 || std::strncmp(name, "JOY", 3) == 0 || std::strncmp(name, "AUX", 3) == 0)
            continue;
        // The return below skips the loop's own increment; without this step the same name would
        // come back on each call.
        next_row++;
        String_Copy(copy, name, sizeof(copy));
        return copy;
    }
    next_row = 0;
    return nullptr;
}

// Takes the pointer by reference and nulls it, so freeing the same slot twice does nothing the
// second time.
static void Key_FreeText(char *&text) {
    if (text)
        Z_Free(text);
    text = nullptr;
}

// An unbound key gives null and a number out of range gives an empty text, so callers test for
// both before they use the result.
const char *Key_GetBinding(int key) {
    if (key == KEY_TOGGLE_CONSOLE)
        return "toggleconsole";
    if (key < 0 || key >= KEY_COUNT) {
        Con_WriteWarning("Key_GetBinding: '%c' (%d) is not a valid key", key, key);
        return "";
    }
    const key_binding_slot &slot = key_bindings[key];
    return slot.server ? slot.server : slot.user;
}

void Key_StoreBinding(int key, const char *text) {
    if (key < 0 || key >= KEY_COUNT)
        return;
    key_binding_slot &slot = key_bindings[key];
    // Copied before anything is freed, because the text may be the very binding that is being
    // replaced. The copy also bounds what is stored to this buffer's size.
    char copy[1024];
    String_Copy(copy, text, sizeof(copy));
    // Freed for a local bind as well: otherwise a server's text would go on hiding what the user
    // has just bound.
    Key_FreeText(slot.server);
    if (command_from_server) {  // a server's binding hides the user's until it disconnects
        // An empty text leaves the pointer null. A stored empty string would be returned by
        // Key_GetBinding and keep the user's binding hidden.
        if (copy[0])
            slot.server = Z_CopyString(copy);
        return;
    }
    Key_FreeText(slot.user);
    if (copy[0])
        slot.user = Z_CopyString(copy);
}

// The user's texts are untouched, so Key_GetBinding falls back to them as soon as the server's are
// gone.
void Key_ClearServerBindings() {
    for (key_binding_slot &slot : key_bindings)
        Key_FreeText(slot.server);
}

void Key_ForgetBindings() {
    for (key_binding_slot &slot : key_bindings)
        slot = {};
}

// The user binding that a server binding hides, as "(User: ...)", or an empty text.
static const char *Key_HiddenUserBinding(const key_binding_slot &slot) {
    if (!slot.server || !slot.user)
        return "";
    return String_FormatTemp("(User: \"%s\")", slot.user);
}

// True when a server's bind or unbind is to be ignored; above 1 it is reported.
static bool Key_RefuseFromServer(Core_LineTokens *args, const char *what) {
    if (!command_from_server || hn_bindprotect.value == 0)
        return false;
    if (hn_bindprotect.value > 1)
        Con_WriteWarning("%s [%s]", what, args->line());
    return true;
}

// The key of a command's argument; -1, after saying so, when there is none.
static int Key_NamedKey(const char *name) {
    const int key = Key_NumberForName(name);
    if (key == -1)
        Con_WriteLine("\"%s\" isn't a valid key", name);
    return key;
}

// The count includes the command word: two items show a binding and three set one. A command of
// several words must therefore be quoted to arrive as one item, as in bind x "impulse 5".
static void Key_Bind_f(Core_LineTokens *args) {
    if (Key_RefuseFromServer(args, "Server key bind, ignoring:"))
        return;
    if (args->count != 2 && args->count != 3) {
        Con_WriteLine("bind <key> [command] : attach a command to a key");
        return;
    }
    const int key = Key_NamedKey(args->items[1]);
    if (key == -1)
        return;
    if (args->count == 3) {
        Key_StoreBinding(key, args->items[2]);
        return;
    }
    // A name leads to at most 303 in the table or 255 as a single byte, so the key can index
    // key_bindings further down without another check.
    const char *binding = Key_GetBinding(key);
    char shown[1024];
    if (binding && binding[0])
        Con_WriteLine("\"%s\" = \"%s\" %s", args->items[1], Cvar_MaskCommandText(binding, shown, sizeof(shown)),
                      Key_HiddenUserBinding(key_bindings[key]));
    else
        Con_WriteLine("\"%s\" is not bound", args->items[1]);
}

static void Key_Unbind_f(Core_LineTokens *args) {
    if (Key_RefuseFromServer(args, "Server sent key unbind attempt, ignored:"))
        return;
    if (args->count != 2) {
        Con_WriteLine("unbind <key> : remove commands from a key");
        return;
    }
    const int key = Key_NamedKey(args->items[1]);
    if (key == -1)
        return;
    // From the user this removes both texts of the slot; from a server just the server's, which
    // uncovers the user's again.
    Key_StoreBinding(key, "");
}

static void Key_Unbindall_f(Core_LineTokens *) {
    // Refused whatever hn_bindprotect says, unlike a server's bind and unbind, because the loop
    // below would free the user's own bindings as well.
    if (command_from_server) {
        Con_WriteWarning("Server sent unbindall command.  Ignoring.");
        return;
    }
    for (key_binding_slot &slot : key_bindings) {
        Key_FreeText(slot.server);
        Key_FreeText(slot.user);
    }
}

static void Key_Bindlist_f(Core_LineTokens *) {
    int count = 0;
    char shown[1024];
    // Stops one short of the table's end: the last key always reads as bound to toggleconsole and
    // would add a line and a count for something nobody bound.
    for (int key = 0; key < KEY_TOGGLE_CONSOLE; key++) {
        const char *binding = Key_GetBinding(key);
        if (!binding || !binding[0])
            continue;
        Con_WriteLine("   %-12s \"%s\" %s", Key_NameForNumber(key, 0), Cvar_MaskCommandText(binding, shown, sizeof(shown)),
                      Key_HiddenUserBinding(key_bindings[key]));
        count++;
    }
    Con_WriteLine("%d bindings", count);
}

// The first column repeats the function that Key_Init hands to Cmd_RegisterModule, which ties the
// rows to this module. The row of nulls ends the table.
const command_row key_commands[] = {
    {Key_Init, "bind", Key_Bind_f, "Attach a command to a key."},
    {Key_Init, "bindlist", Key_Bindlist_f, "List the key bindings."},
    {Key_Init, "binds", Key_Bindlist_f, "List the key bindings."},
    {Key_Init, "unbind", Key_Unbind_f, "Remove the command from a key."},
    {Key_Init, "unbindall", Key_Unbindall_f, "Remove the commands from every key."},
    {nullptr, nullptr, nullptr, nullptr},
};

// Builds the three lookup tables the dispatcher relies on: which keys the console line takes,
// which run their binding even in a menu, and what Shift makes of each key.
static void Key_FillTables() {
    for (int key = 0; key < KEY_COUNT; key++) {
        // Backquote and tilde are left out, so a binding on them still runs while the console is
        // open. The second range is the editing and arrow block, 143 to 152.
        key_console_usable[key] = (key >= 32 && key <= 127 && key != '`' && key != '~') ||
                                  (key >= K_INS && key <= K_END);
        // Letters move to upper case by offset, so 'a' gives 97 - 97 + 65 = 65. Other keys start
        // as themselves until the pairs below replace some of them.
        key_shifted[key] = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
        key_menu_bound[key] = key == K_ESCAPE || (key >= K_F1 && key <= K_F12);
    }
    // These lie outside both ranges above. Without them the console would run their bindings
    // instead of receiving them.
    for (const int key : {K_BACKSPACE, K_TAB, K_ENTER, K_SHIFT, K_MWHEELUP, K_MWHEELDOWN})
        key_console_usable[key] = 1;
    // Each unshifted character is followed by its shifted one, so '1' (49) maps to '!' (33). The
    // loop steps by two, and a missing character would shift the pairs after it.
    static constexpr char pairs[] = "1!2@3#4$5%6^7&8*9(0)-_=+[{]}\\|;:'\",<.>/?`~";
    for (int i = 0; pairs[i] && pairs[i + 1]; i += 2)
        key_shifted[static_cast<unsigned char>(pairs[i])] = static_cast<unsigned char>(pairs[i + 1]);
}

void Key_Init() {
    LineEdit_LoadHistory();
    console_input.input_blink_base = host_clock;
    console_input.input_insert = 1;
    // Until this has run key_shifted holds zeros, and a key pressed with Shift would be translated
    // to 0.
    Key_FillTables();
    Cmd_RegisterModule(Key_Init);
}

// The end of the command line that the command buffer cuts from the text: the first line end, or
// the first ';' outside double quotes.
static size_t CommandLineLength(const char *text) {
    int quotes = 0;
    size_t end = 0;
    // An odd count of quotes means the position is inside a quoted part. In bind "x" "say a;b"
    // three quotes come before the semicolon, so it does not end the line.
    for (; text[end] && text[end] != '\n' && !(text[end] == ';' && !(quotes & 1)); end++)
        quotes += text[end] == '"';
    return end;
}

// True when reading the line back runs exactly "bind <name> <binding>" and nothing else.
static bool ReadsBackAs(const std::string &line, const char *name, const char *binding) {
    // Catches a line too long for the command buffer, and one that a line end or bare semicolon in
    // the binding would cut into several commands.
    if (line.size() >= CORE_LINE_CHARS || CommandLineLength(line.c_str()) != line.size())
        return false;
    Core_LineTokens *tokens = Core_TokenizeLine(line.c_str(), 0);
    const bool same = tokens->count == 3 && std::strcmp(tokens->items[0], "bind") == 0 &&
                      std::strcmp(tokens->items[1], name) == 0 && std::strcmp(tokens->items[2], binding) == 0;
    Core_FreeLineTokens(tokens);
    return same;
}

// The bind line of a user binding: quoted, or bare when the binding holds a double quote (a quoted
// token ends at one); null when neither form reads back as the same single command.
static const char *BindLine(const char *name, const char *binding) {
    static std::string line;
    line = std::string("bind \"") + name + "\" \"" + binding + "\"";
    if (ReadsBackAs(line, name, binding))
        return line.c_str();
    line = std::string("bind \"") + name + "\" " + binding;
    if (ReadsBackAs(line, name, binding))
        return line.c_str();
    return nullptr;
}

void Key_SaveBindings(FILE *file) {
    // Written ahead of the binds, so that reading the file back empties the table first and keys
    // unbound since then do not keep an older binding.
    const cvar *unbind_all = Cvar_Lookup("cfg_unbindall");
    if (unbind_all && unbind_all->value != 0)
        std::fputs("unbindall\n", file);
    for (int key = 0; key < KEY_COUNT; key++) {
        // Reads the user's text directly instead of through Key_GetBinding, which would put a
        // server's temporary binding into the user's config.
        const char *binding = key_bindings[key].user;
        if (!binding || !binding[0])
            continue;
        const char *name = Key_NameForNumber(key, 1);
        const char *line = BindLine(name, binding);
        if (line)
            std::fprintf(file, "%s\n", line);
        else
            Con_WriteWarning("Key_SaveBindings: the binding of %s cannot be written back safely; it is left out", name);
    }
}

// ---- Key events

int Key_AltDown() {
    return key_is_down[K_ALT];
}

int Key_CtrlDown() {
    return key_is_down[K_CTRL];
}

int Key_ShiftDown() {
    return key_is_down[K_SHIFT];
}

// The pointer is cached, but looked up again while it is null or no longer registered, since the
// variable may appear after the first key event. The fallback of 0 makes the dispatcher translate
// Shift by its own table.
static int KeymapValue() {
    static const cvar *in_keymap;
    if (!in_keymap || !(in_keymap->flags & CVAR_REGISTERED))
        in_keymap = Cvar_Lookup("in_keymap");  // the video module's; absent in a program without one
    return in_keymap ? SaturateToInt32(in_keymap->value) : 0;
}

static void MenuKey(int key) {
    if (key_menu_hooks.on_key)
        key_menu_hooks.on_key(key);
}

static void ToggleMenu() {
    if (key_menu_hooks.toggle)
        key_menu_hooks.toggle();
}

static int MenuCapturesRawKey() {
    return key_menu_hooks.capturing_raw_key ? key_menu_hooks.capturing_raw_key() : 0;
}

// A demo_index of -1 means that no loop is active, so any other value during playback marks a demo
// played by the loop.
static bool DemoLoopRuns() {
    return cls.demo_playback && cls.demo_index != -1;
}

// A demo outside the loop may be wound and paused with the arrow keys; a timed one may not, as
// that would spoil its measurement.
static bool DemoKeysFree() {
    return cls.demo_playback && cls.demo_index == -1 && !cls.timedemo;
}

// A binding a server set runs as the server's text, between its marks: a key the user presses
// must not lift what the server sent to the user's rights.
static void AddBindingLine(int bound_key, const char *line) {
    const bool from_server = key_bindings[bound_key].server != nullptr;
    if (from_server)
        Cbuf_AddFormattedLine("\n%c", 5);
    Cbuf_AddLine(line);
    if (from_server)
        Cbuf_AddFormattedLine("\n%c", 6);
}

// Adds "-command key" for a "+" binding of bound_key, the release of what its press began.
static void SendRelease(int bound_key, int key) {
    const char *binding = Key_GetBinding(bound_key);
    if (!binding || binding[0] != '+')
        return;
    // Has room for the longest stored binding, 1023 characters, plus the blank and a key number of
    // up to three digits.
    char line[1100];
    String_Format(line, sizeof(line), "-%s %d", binding + 1, key);
    AddBindingLine(bound_key, line);
}

// Returns 0 on each path, which Key_Dispatch passes on as "handled".
static int RunBinding(int key) {
    if (key == KEY_TOGGLE_CONSOLE) {
        key_command_sent[key] = 1;
        Cbuf_AddLine("toggleconsole");
        return 0;
    }
    if (key < 0 || key >= KEY_COUNT) {
        Con_WriteWarning("Key_GetBinding: '%c' (%d) is not a valid key", key, key);
        Cbuf_AddLine("");
        return 0;
    }
    const char *binding = Key_GetBinding(key);
    if (!binding || !binding[0])
        return 0;
    // Set just when there is a command to run, so the release of an unbound key sends nothing.
    key_command_sent[key] = 1;
    if (binding[0] == '+') {
        char line[1100];
        String_Format(line, sizeof(line), "%s %d", binding, key);
        AddBindingLine(key, line);
    } else {
        AddBindingLine(key, binding);
    }
    return 0;
}

// With a keymap in use the window system delivers the shifted character by itself, and translating
// here as well would be wrong.
static int ShiftTranslated(int key) {
    if (KeymapValue() == 0 && Key_ShiftDown() && key >= 0 && key < KEY_COUNT)
        return key_shifted[key];
    return key;
}

// The alt combinations swallow their own press and the next release.
static bool AltCombination(int key, int down) {
    int *latch = key == K_ENTER ? &alt_latch_enter : key == 'm' ? &alt_latch_m : key == K_TAB ? &alt_latch_tab : nullptr;
    if (!latch)
        return false;
    if (Key_AltDown()) {
        if (down) {
            if (key == K_ENTER)
                key_toggle_fullscreen();
            else if (key == 'm')
                S_ToggleMute();
            *latch = 1;
            return true;
        }
        if (*latch) {
            *latch = 0;
            return true;
        }
        // The key went down before Alt did. Its release must go on to the dispatcher, or the
        // command it started would stay active.
        return false;
    }
    // Alt was let go first. The release is still swallowed, while a fresh press clears the latch
    // and counts as an ordinary key.
    if (*latch) {
        *latch = 0;
        return !down;
    }
    return false;
}

// A key that the destination's line or menu takes: 2, 3 or 4 to hand it on in text mode.
static int ToDestination(int destination, int key, int text_mode) {
    const bool printable_with_ctrl = Key_CtrlDown() && key >= 32 && key <= 126;
    if (destination == KEY_MENU) {
        if (!text_mode) {
            MenuKey(ShiftTranslated(key));
            return 0;
        }
        // Handled at once because no character will do it later: ReceiveCharacter drops what is
        // typed with Ctrl held or while the menu captures a raw key.
        if (printable_with_ctrl || MenuCapturesRawKey()) {
            MenuKey(key);
            return 0;
        }
        return KEY_MENU;
    }
    if (!text_mode || printable_with_ctrl) {
        const int translated = text_mode ? key : ShiftTranslated(key);
        (destination == KEY_CHAT ? Key_ChatLineKey : Key_ConsoleLineKey)(translated);
        return 0;
    }
    return destination;
}

int Key_Dispatch(int key, int down, int text_mode) {
    if (key < 0 || key >= KEY_COUNT)
        return 0;
    if (AltCombination(key, down))
        return 0;
    key_is_down[key] = down;
    if (!down) {
        key_repeat_count[key] = 0;
        // The flag is taken and cleared before the early returns below, so it cannot linger and
        // produce a release for some later press.
        const int sent = key_command_sent[key];
        key_command_sent[key] = 0;
        key_last_pressed = key;
        if (++key_press_count <= 0 || key == K_ESCAPE)
            return 0;
        // Letting go of an arrow ends the winding that its press began and puts the demo back to
        // its normal speed.
        if (DemoKeysFree() && key_dest == KEY_GAME && (key == K_LEFTARROW || key == K_RIGHTARROW)) {
            cls.demo_speed = 0;
            cls.demo_reverse = 0;
            return 0;
        }
        if (!sent)
            return 0;
        SendRelease(key, key);
        // Without a keymap the shifted number's binding is released too: letting go of '1' (49)
        // also tries the one on '!' (33), with 49 as the number sent.
        if (KeymapValue() == 0 && key_shifted[key] != key && key_shifted[key] != KEY_TOGGLE_CONSOLE)
            SendRelease(key_shifted[key], key);
        return 0;
    }

    key_last_pressed = key;
    // A waiting routine that set the count to -1 swallows this one press, which raises it to 0;
    // the next event makes it 1 and goes through. The key is stored first so that the waiter can
    // read it.
    if (++key_press_count <= 0)
        return 0;
    key_repeat_count[key]++;
    // Auto-repeat is dropped in the game, so a held key runs its binding once. The console, chat
    // line and menu do take repeats, for holding Backspace or an arrow.
    if (key_repeat_count[key] > 1 && key_dest == KEY_GAME && !Key_ConsoleForcedUp())
        return 0;

    // Handled ahead of the bindings, so a command bound to Escape does not run from here.
    if (key == K_ESCAPE) {
        if (Key_ShiftDown())
            Con_ToggleConsole_f(nullptr);
        else if (key_dest == KEY_CHAT)
            Key_CloseChat();
        else if (key_dest == KEY_GAME || key_dest == KEY_CONSOLE)
            ToggleMenu();
        else if (key_dest == KEY_MENU)
            MenuKey(K_ESCAPE);
        else
            System_Error("Bad key_dest");
        return 0;
    }

    // While the demo loop plays, a typing key in the game opens the menu. Other keys, such as F1,
    // fall through to their bindings.
    if (DemoLoopRuns() && key_console_usable[key]) {
        if (key_dest == KEY_GAME) {
            ToggleMenu();
            return 0;
        }
        return ToDestination(key_dest, key, text_mode);
    }
    if (DemoKeysFree() && (key == K_LEFTARROW || key == K_RIGHTARROW)) {
        if (key_dest == KEY_GAME) {
            cls.demo_speed = 5;
            cls.demo_reverse = key == K_LEFTARROW;
            return 0;
        }
        // An arrow pressed in the console, chat or menu belongs to that target, so any winding in
        // progress stops.
        cls.demo_speed = 0;
        cls.demo_reverse = 0;
    }
    if (DemoKeysFree() && key == K_DOWNARROW && key_dest == KEY_GAME)
        Host_Pause_f(nullptr);

    switch (key_dest) {
    case KEY_MENU:
        if (key_menu_bound[key])
            return RunBinding(key);
        return ToDestination(KEY_MENU, key, text_mode);
    case KEY_CONSOLE:
        // Keys the input line has no use for, such as the function keys, keep their bindings while
        // the console is open.
        if (!key_console_usable[key])
            return RunBinding(key);
        return ToDestination(KEY_CONSOLE, key, text_mode);
    case KEY_GAME:
        if (Key_ConsoleForcedUp() && key_console_usable[key])
            return ToDestination(KEY_CONSOLE, key, text_mode);
        return RunBinding(key);
    case KEY_CHAT:
        return ToDestination(KEY_CHAT, key, text_mode);
    default:
        System_Error("Bad key_dest");
    }
    return 0;
}

// A typed character for the line or menu that keys go to.
static void ReceiveCharacter(int character) {
    // Without a keymap the key events have already been translated and typed, so taking the
    // character as well would enter it twice.
    if (KeymapValue() == 0 || character == '`' || character == '~' || character < 32 || character > 126)
        return;
    const bool ctrl = Key_CtrlDown();
    switch (key_dest) {
    case KEY_GAME:
        if (Key_ConsoleForcedUp() && !ctrl)
            Key_ConsoleLineKey(character);
        break;
    case KEY_MENU:
        if (!ctrl && !MenuCapturesRawKey())
            MenuKey(character);
        break;
    case KEY_CONSOLE:
        if (!ctrl)
            Key_ConsoleLineKey(character);
        break;
    case KEY_CHAT:
        if (!ctrl)
            Key_ChatLineKey(character);
        break;
    default:
        break;
    }
}

// 129, 131 and 133 fold onto Ctrl, Alt and Shift, so that one binding and one held flag serve both
// numbers. Letters become lower case: 87 turns into 119.
static int MappedKey(int key) {
    if (key == 129 || key == 131 || key == 133)
        return key - 1;
    if (key > 0 && key < 256)
        return std::tolower(key);
    return key;
}

void Key_ReceiveInput(int key, int down, int character) {
    if (key == 0) {
        ReceiveCharacter(character);
        return;
    }
    if (key < 0 || key >= KEY_COUNT)
        return;
    const int mapped = MappedKey(key);
    const int keymap = KeymapValue();
    if (keymap == 0) {
        if (mapped)
            Key_Dispatch(mapped, down, 0);
        return;
    }
    if (mapped == 0) {
        ReceiveCharacter(character);
        return;
    }
    const int handed = Key_Dispatch(mapped, down, keymap);
    // What remains is a press such as Enter or Backspace, for which no printable character
    // follows; it is delivered below.
    if (!down || !handed || (mapped >= 32 && mapped <= 126))
        return;  // a printable key comes again as the character that follows
    if (handed == KEY_CONSOLE)
        Key_ConsoleLineKey(mapped);
    else if (handed == KEY_CHAT)
        Key_ChatLineKey(mapped);
    else if (handed == KEY_MENU)
        MenuKey(mapped);
}

// Sends ordinary release events, so that minus commands go out and the held flags are cleared. It
// starts at 1 because key 0 would be read as a typed character.
void Key_ReleaseHeldKeys() {
    for (int key = 1; key < KEY_COUNT; key++)
        if (key_is_down[key])
            Key_ReceiveInput(key, 0, 0);
}

void Key_ReleaseMouseButtons() {
    for (int key = K_MOUSE1; key < K_MOUSE1 + 5; key++)
        if (key_is_down[key])
            Key_ReceiveInput(key, 0, 0);
}
