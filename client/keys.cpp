// Client and user interface: key targets, key names, the binding table and its commands
#include "client/keys.h"

#include <cstring>

#include "client/client.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"

int key_dest = KEY_GAME;
console_input_state console_input;
key_binding_slot key_bindings[KEY_COUNT];

void Key_SetTarget(int target) {
    key_dest = target;
}

void Key_PlaceLineCursor(int mode, int) {
    if (mode == 0) {
        console_input.input_cursor = 1;
        console_input.input_selection = 0;
    }
}

void Key_ResetCompletion() {}

void Key_ClearUndo() {}

// Name to number compares without case and takes the first match; number to name takes the
// first row with that number (TILDE and BACKQUOTE both name 96).
struct key_name_entry {
    const char *name;
    int key;
    const char *alternative;  // preferred when writing config.cfg; none has one yet
};

static constexpr key_name_entry key_name_table[] = {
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

const char *Key_NameForNumber(int key, int prefer_alternative) {
    static char single[2];
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (key >= 33 && key <= 126) {
        single[0] = static_cast<char>(key);
        return single;
    }
    for (const key_name_entry *entry = key_name_table; entry->name; entry++)
        if (entry->key == key)
            return prefer_alternative && entry->alternative ? entry->alternative : entry->name;
    return "<UNKNOWN KEYNUM>";
}

const char *Key_NextKeyName() {
    static int next_row;
    static char copy[32];
    for (; key_name_table[next_row].name; next_row++) {
        const char *name = key_name_table[next_row].name;
        if (std::strlen(name) < 2 || std::strncmp(name, "JOY", 3) == 0 || std::strncmp(name, "AUX", 3) == 0)
            continue;
        next_row++;
        String_Copy(copy, name, sizeof(copy));
        return copy;
    }
    next_row = 0;
    return nullptr;
}

static void Key_FreeText(char *&text) {
    if (text)
        Z_Free(text);
    text = nullptr;
}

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
    char copy[1024];
    String_Copy(copy, text, sizeof(copy));
    Key_FreeText(slot.server);
    if (command_from_server) {  // a server's binding hides the user's until it disconnects
        if (copy[0])
            slot.server = Z_CopyString(copy);
        return;
    }
    Key_FreeText(slot.user);
    if (copy[0])
        slot.user = Z_CopyString(copy);
}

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
    const char *binding = Key_GetBinding(key);
    if (binding && binding[0])
        Con_WriteLine("\"%s\" = \"%s\" %s", args->items[1], binding, Key_HiddenUserBinding(key_bindings[key]));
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
    Key_StoreBinding(key, "");
}

static void Key_Unbindall_f(Core_LineTokens *) {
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
    for (int key = 0; key < KEY_TOGGLE_CONSOLE; key++) {
        const char *binding = Key_GetBinding(key);
        if (!binding || !binding[0])
            continue;
        Con_WriteLine("   %-12s \"%s\" %s", Key_NameForNumber(key, 0), binding,
                      Key_HiddenUserBinding(key_bindings[key]));
        count++;
    }
    Con_WriteLine("%d bindings", count);
}

const command_row key_commands[] = {
    {Key_Init, "bind", Key_Bind_f, "Attach a command to a key."},
    {Key_Init, "bindlist", Key_Bindlist_f, "List the key bindings."},
    {Key_Init, "binds", Key_Bindlist_f, "List the key bindings."},
    {Key_Init, "unbind", Key_Unbind_f, "Remove the command from a key."},
    {Key_Init, "unbindall", Key_Unbindall_f, "Remove the commands from every key."},
    {nullptr, nullptr, nullptr, nullptr},
};

void Key_Init() {
    Cmd_RegisterModule(Key_Init);
    // Every line of the input ring starts with the prompt.
    for (char *line : console_input.input_lines)
        if (!line[0])
            String_Copy(line, "]", sizeof(console_input.input_lines[0]));
    console_input.input_cursor = 1;
}

void Key_SaveBindings(FILE *file) {
    const cvar *unbind_all = Cvar_Lookup("cfg_unbindall");
    if (unbind_all && unbind_all->value != 0)
        std::fputs("unbindall\n", file);
    for (int key = 0; key < KEY_COUNT; key++) {
        const char *binding = key_bindings[key].user;
        if (!binding || !binding[0])
            continue;
        std::fputs("bind ", file);
        Host_WriteConfigText(file, Key_NameForNumber(key, 1));
        std::fputc(' ', file);
        Host_WriteConfigText(file, binding);
        std::fputc('\n', file);
    }
}
