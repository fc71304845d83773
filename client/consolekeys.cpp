// Client and user interface: the console's keys and chat line, and the centre messages it logs
#include "client/consolekeys.h"

#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/screen.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/lineedit.h"

const command_row consolekey_commands[] = {
    {Con_Init, "messagemode", Con_MessageMode_f, "Display the text line for sending messages to other players."},
    {Con_Init, "messagemode2", Con_MessageMode2_f, "Display the text line for sending messages to players only on your team."},
    {Con_Init, "toggleconsole", Con_ToggleConsole_f, "Lower or raise the console screen."},
    {},
};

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
    if (cl.client_game_type == 1 && con_logcenterprint.value != 2)
        return;
    String_Copy(con.last_center_message, text, sizeof(con.last_center_message));
    if (con_logcenterprint.value == 0)
        return;
    Con_WriteLine("%s", Con_SeparatorBar(40));
    Con_WriteCentered(40, "%s", text);
    Con_WriteLine("%s", Con_SeparatorBar(40));
    Con_ResetNotifyTimes();
}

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
