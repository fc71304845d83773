// Client and user interface: extension messages carried in prints and stuffed text
#include "client/extensions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/statusbar.h"
#include "core/strings.h"
#include "core/linetokens.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/gamedir.h"
#include "engine/host.h"
#include "engine/message.h"

// Takes in what the server sends outside the ordinary protocol: a binary block for teams, clock
// and pings, hint lines, and plain prints that are scanned as text. All three write their results
// into cl. Prints take a fixed path through CL_ScanServerPrint: the ping list reader goes first
// and may blank the text, then the match clock and the version query look at what is left.
// ping_reading_index carries the list's progress from one print to the next, so the order in which
// prints arrive matters.
int ping_reading_index = -1;
// The position in this list is also the index into cl.hints and the case chosen in CL_Hint_Set, so
// a new name needs both, and the loops that count to 3.
constexpr const char *kHintNames[] = {"game", "skill", "fileserver_port"};
double version_reply_time;

static int TeamNumber(const char *reader) {
    // Team bytes are sent 16 higher, so 16 to 29 give teams 0 to 13. Callers index cl.team_scores
    // with the result without a check of their own, so they rely on Host_Error not returning.
    const int team = MSG_GetByte() - 16;
    if (team < 0 || team >= HARNET_TEAMS)
        Host_Error("CL_ParseHarnetMessage: %s invalid team", reader);
    return team;
}

void CL_ParseHarnetMessage() {
    MSG_GetByte();  // the marker, 1
    const int command = MSG_GetByte();
    switch (command) {
    case 2: {  // new team
        Sbar_Invalidate();
        const int team = TeamNumber("hnc_new_team");
        const int shirt = MSG_GetByte() - 16;
        cl.team_game = 1;
        // The shirt goes above the low four bits and the team into them: bytes 20 and 29 arrive as
        // team 4 and shirt 13, stored as 13 * 16 + 4 = 212.
        cl.team_scores[team].colors = shirt * 16 + team;
        break;
    }
    case 3: {  // erase team
        Sbar_Invalidate();
        const int team = TeamNumber("hnc_erase_team");
        cl.team_scores[team].colors = 0;
        cl.team_scores[team].frags = 0;
        break;
    }
    case 4: {  // team frags
        cl.team_game = 1;
        Sbar_Invalidate();
        const int team = TeamNumber("hnc_team_frags");
        // The cast restores the sign of a 16-bit count: 65533 becomes -3.
        cl.team_scores[team].frags = static_cast<int16_t>(MSG_GetNibbleShort() & 0xFFFF);
        break;
    }
    case 5:  // match time
        Sbar_Invalidate();
        cl.match_minutes = MSG_GetNibbleByte();
        cl.match_seconds = MSG_GetNibbleByte();
        // The clock is kept as a length plus the client time at which it was received, so the time
        // that has run is cl.time minus this start.
        cl.match_clock_start = cl.time;
        break;
    case 6:  // clear teams
        Sbar_Invalidate();
        std::memset(cl.team_scores, 0, sizeof(cl.team_scores));
        break;
    case 7:  // ping times, ended by 0
        for (;;) {
            // Peeking leaves the ending byte unread; reading it here would take it from the text
            // that follows.
            if (MSG_PeekByte() <= 0)  // the text's end, or the block's: left for the text reader
                break;
            const int value = MSG_GetNibbleShort();
            if (value <= 0)
                break;
            // Slot and ping share one number: 8292 is 2 * 4096 + 100, so slot 2 has ping 100. A
            // ping therefore tops out at 4095, and slot 0 with ping 0 cannot be told from the end
            // of the list.
            const int slot = value / 4096;
            if (slot >= cl.maxclients || !cl.scores)
                Host_Error("CL_ParseHarnetMessage: hnc_ping_times > MAX_SCOREBOARD_16");
            cl.scores[slot].ping = value & 0xFFF;
        }
        cl.last_ping_list = cl.time;
        break;
    default:  // 0, 1 and anything above 7
        break;
    }
}

// A folder the server may switch to: one plain name of a folder that exists below the base folder
// ("." is the base folder itself).
static bool PlainExistingFolder(const char *name) {
    // The name is joined to the base folder, so it must stay a single path component. Two dots are
    // refused anywhere, which also turns down a name like "a..b".
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strstr(name, "..") || std::strpbrk(name, "/\\:"))
        return false;
    char path[1024];
    struct stat info;
    // The order matters: path is filled by COM_BaseDirPath, and info is meaningful only once stat
    // has succeeded.
    return COM_BaseDirPath(path, sizeof(path), name) && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

static void GameHint(const char *value) {
    Con_WriteTraceN("Game hint %s to %s", "game", value);
    char directory[64];
    String_Copy(directory, value, sizeof(directory));
    // Splits at the first blank: "abc def ghi" gives the folder "abc" and the rest "def ghi".
    // Without a blank, rest stays null, which the message below allows for.
    char *rest = std::strchr(directory, ' ');
    if (rest)
        *rest++ = 0;
    Con_WriteTraceN("Game change request: cls.signon is %d", cls.signon);
    char reason[256] = "";
    int result;
    if (PlainExistingFolder(directory)) {
        result = Host_SwitchGameDir(directory, rest, 1, reason, sizeof(reason), 0);
    } else {
        String_Copy(reason, "not a folder of the base folder", sizeof(reason));
        // Uses the same result as a failed switch, so both kinds of refusal end in the one message
        // below.
        result = -1;
    }
    if (result == -1)
        Con_Write("game change to \"%s%s%s\" failed.\nReason: %s\n", directory, rest ? " " : "", rest ? rest : "",
                  reason);
}

void CL_Hint_Set(const char *text) {
    char copy[64];
    String_Copy(copy, text, sizeof(copy));
    char *end = copy;
    // As signed values, bytes from 128 up are negative and end the name just as control characters
    // do.
    while (static_cast<signed char>(*end) > ' ')
        end++;
    if (end == copy || *end != ' ' || static_cast<signed char>(end[1]) <= ' ')
        return;  // no name, or not one blank and a value
    *end = 0;
    char *value = end + 1;
    // Cuts at the first newline; without one, strcspn lands on the terminator and the write
    // changes nothing.
    value[std::strcspn(value, "\n")] = 0;
    int index = -1;
    for (int i = 0; i < 3; i++)
        if (String_EqualCaseless(copy, kHintNames[i]))
            index = i;
    if (index < 0)
        return;
    Con_WriteTraceN("Server hint: %s %s", copy, value);
    Con_WriteTraceN("Setting hint %d = %s", index, value);
    Con_WriteTraceN("CL_Hint_Set: #%d \"%s\"", index, value);
    if (index == 1) {
        const int v = std::atoi(value);
        // Stored one higher and clamped to 1 to 4: 0 gives 1, 2 gives 3, 7 gives 4 and -5 gives 1.
        cl.skill_hint = v < 0 ? 1 : v > 3 ? 4 : v + 1;
        Con_WriteTraceN("Set skill hint to %d", cl.skill_hint);
    } else if (index == 2) {
        cl.fileserver_port_hint = std::atoi(value);
    } else {
        GameHint(value);
    }
    // Reached for a refused game change too, so cl_hints shows what the server asked for, not what
    // took effect.
    String_Copy(cl.hints[index], value, sizeof(cl.hints[index]));
}

// "   42 name\n": the ping, and where the name starts; null when the print is no ping line.
static const char *PingLine(const char *text, int *ping) {
    const char *at = text;
    while (*at == ' ')
        at++;
    if (*at < '0' || *at > '9')
        return nullptr;
    long value = 0;
    while (*at >= '0' && *at <= '9') {
        // Capping at every digit keeps a long run of digits from overflowing, since the largest
        // intermediate value is 10000009.
        value = std::min(value * 10 + (*at - '0'), 1000000L);
        at++;
    }
    if (*at != ' ' || at[1] == 0 || at[1] == '\n')
        return nullptr;
    const size_t length = std::strlen(at + 1);
    // The length was counted from at + 1, so at[length] is the last character of the text, which
    // has to be the newline.
    if (at[length] != '\n')
        return nullptr;
    *ping = static_cast<int>(value);
    return at + 1;
}

static void NextNamedSlot() {
    // Moves on at least one slot and skips those without a name; the result equals cl.maxclients
    // when no named slot is left. The caller has already checked cl.scores.
    do
        ping_reading_index++;
    while (ping_reading_index < cl.maxclients && !cl.scores[ping_reading_index].name[0]);
}

static void ReadPingLine(char *text) {
    int ping = 0;
    const char *name = PingLine(text, &ping);
    if (!name || !cl.scores || ping_reading_index >= cl.maxclients) {
        // Any print that is no ping line ends the list and keeps its text, so the later scans
        // still see it.
        ping_reading_index = -1;
        return;
    }
    const score_slot &slot = cl.scores[ping_reading_index];
    // The name runs to the newline after as many newlines as the expected name holds.
    const char *end = name;
    for (const char *c = slot.name; *c; c++)
        if (*c == '\n' && std::strchr(end, '\n'))
            end = std::strchr(end, '\n') + 1;
    // Null when the skipping used up the last newline, as with the name "a\nb" and the print
    // "a\n"; the whole remainder is then compared.
    end = std::strchr(end, '\n');
    const std::string printed(name, end ? static_cast<size_t>(end - name) : std::strlen(name));
    if (std::strncmp(printed.c_str(), slot.name, 15) == 0) {
        cl.scores[ping_reading_index].ping = std::min(ping, 9999);
        NextNamedSlot();
    }
    // A ping line is blanked even when its name did not match; in that case the index stays and
    // the same slot is tried with the next line.
    text[0] = 0;
    if (ping_reading_index >= cl.maxclients)
        ping_reading_index = -1;
}

static void ScanMatchAnnouncement(const char *text) {
    if (String_StartsWith(text, "Match ends in ")) {
        const char *rest = text + 14;
        // The letter m tells minutes from seconds: "5 minutes" sets the clock, while "30 seconds"
        // leaves it alone.
        if (rest[0] != 'T' && std::strchr(rest, 'm')) {
            cl.match_minutes = std::atoi(rest);
            cl.match_seconds = 0;
            cl.match_clock_start = cl.time;
        }
    } else if (std::strcmp(text, "Match paused\n") == 0) {
        cl.match_pause_start = cl.time;
    } else if (std::strcmp(text, "Match unpaused\n") == 0) {
        // Moves the start forward by the length of the pause: started at 100, paused at 130 and
        // resumed at 150 gives 120, so 30 have run, as before the pause.
        cl.match_clock_start += cl.time - cl.match_pause_start;
        cl.match_pause_start = 0;
    } else if (std::strcmp(text, "The match is over\n") == 0 || String_StartsWith(text, "Match begins in")) {
        cl.match_minutes = 255;
    } else if (ping_reading_index == -1 && text[0] >= '0' && text[0] <= '9') {
        // Ping lines begin with digits as well, so this form is considered only while no list is
        // being read.
        const char *at = text;
        while (*at >= '0' && *at <= '9')
            at++;
        if (std::strcmp(at, " minutes remaining\n") == 0) {
            cl.match_minutes = std::atoi(text);
            cl.match_seconds = 0;
            cl.match_clock_start = cl.time;
        }
    }
}

void CL_ScanServerPrint(char *text) {
    if (std::strcmp(text, "Client ping times:\n") == 0) {
        cl.last_ping_list = cl.time;
        ping_reading_index = 0;
        // An empty text matches none of the announcements and is turned away by
        // CL_AnswerVersionQuery.
        text[0] = 0;
    } else if (ping_reading_index != -1) {
        ReadPingLine(text);
    }
    ScanMatchAnnouncement(text);
    CL_AnswerVersionQuery(text);
}

char *CL_VersionText(char *buffer, size_t size) {
    String_Format(buffer, size, "%s (Build: %d) %s %s %s", "DurArizo Pell SDL", 1038, "Linux", "SW", "Jun 29 2022");
    return buffer;
}

void CL_AnswerVersionQuery(const char *text) {
    // The test for empty text has to precede the search, which starts at text + 1 and would
    // otherwise read past the terminator.
    if (host_clock < version_reply_time || !text[0])
        return;
    // Starting one character in means that something must stand before the colon.
    if (!std::strstr(text + 1, ": b_versi"))
        return;
    char version[256];
    Cbuf_AddFormattedLine("say %s", CL_VersionText(version, sizeof(version)));
    // Further queries go unanswered until host_clock has advanced by 60, so repeated ones cannot
    // make the player chat repeatedly.
    version_reply_time = host_clock + 60;
}

static void CL_Hints_f(Core_LineTokens *) {
    Con_Write("Client hints:\n");
    for (int i = 0; i < 3; i++)
        Con_Write("%-10s: %s\n", kHintNames[i], cl.hints[i]);
}

const command_row extension_commands[] = {
    {CL_Init, "cl_hints", CL_Hints_f, "List hints received from the server."},
    {},
};
