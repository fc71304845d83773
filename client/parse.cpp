// Client and user interface: reading the server's message blocks, one message at a time
#include "client/parse.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/connect.h"
#include "client/consolekeys.h"
#include "client/entities.h"
#include "client/extensions.h"
#include "client/overlays.h"
#include "client/precache.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
#include "client/tempents.h"
#include "client/view.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "game/server/protocol.h"
#include "render/rpart.h"
#include "render/rsky.h"
#include "render/video.h"
#include "sound/music.h"
#include "sound/sound.h"

// A stuffed text is queued only up to its last line end; the rest waits for the next one, so a
// server cannot leave half a command in the buffer to be completed by the user's own text.
static std::string stuffed_pending;
// Bounds what a server can pile up without ever sending a line end. The size is compared only when
// no newline was found: 8192 waiting characters still pass, 8193 are an error.
constexpr size_t STUFFED_PENDING_LIMIT = 8192;

// Without this, an unfinished line from one connection would be put in front of the first text of
// the next.
void CL_ResetServerText() {
    stuffed_pending.clear();
}

// Gives an empty string rather than null for a code out of range or without a name, so the result
// can go straight to a %s.
static const char *MessageName(int code) {
    if (code < 0 || code >= SVC_CODE_COUNT || !svc_messages[code].name)
        return "";
    return svc_messages[code].name;
}

// Reads the fields of a fixed layout without acting on them (messages of modules not built yet).
static void SkipFields(const char *fields) {
    // Each letter stands for a width: one byte, a short of two, a long of four, or a string up to
    // its zero. "bs" thus consumes three bytes. A float is read as a long because only its width
    // matters here. Any other letter consumes nothing, so a layout that disagrees with the message
    // leaves the reader out of step for the next one.
    for (const char *f = fields; *f; f++) {
        switch (*f) {
        case 'c': case 'b': case 'a': MSG_GetByte(); break;
        case 's': case 'o': MSG_GetShort(); break;
        case 'l': case 'f': MSG_GetLong(); break;
        case 't': MSG_GetString(); break;
        default: break;
        }
    }
}

// The flag byte comes first and tells which optional fields follow and how wide the numbers are.
// The reads must keep this order, because the message carries no field lengths.
static void ParseStartSound() {
    const int bits = MSG_GetByte();
    const int volume = bits & SOUND_VOLUME ? MSG_GetByte() : 255;
    // Attenuation travels in 64ths: a byte of 128 gives 2.0. Without the flag no byte is sent and
    // 1.0 is used.
    const float attenuation = bits & SOUND_ATTENUATION ? MSG_GetByte() / 64.0f : 1.0f;
    int entity, channel;
    if (bits & SOUND_LARGE_ENTITY) {
        entity = static_cast<uint16_t>(MSG_GetShort());
        channel = MSG_GetByte();
    } else {
        // The short packs the entity above three channel bits: 41 is entity 5, channel 1. The
        // unsigned cast keeps high entities positive: -32768 becomes 32768, which is entity 4096.
        const int v = MSG_GetShort();
        entity = static_cast<uint16_t>(v) >> 3;
        channel = v & 7;
        // This protocol keeps only twelve of the thirteen entity bits, so 4101 becomes 5.
        if (cl.protocol == 10002)
            entity &= 0xFFF;
    }
    // The index has three forms: an unsigned short with the flag, a signed short under protocol
    // 10002, otherwise one byte. The signed form can be negative, which the range check below
    // catches.
    int sound;
    if (bits & SOUND_LARGE_SOUND)
        sound = static_cast<uint16_t>(MSG_GetShort());
    else
        sound = cl.protocol == 10002 ? MSG_GetShort() : MSG_GetByte();
    float origin[3];
    for (float &c : origin)
        c = MSG_GetCoord();
    // The index checks in these handlers rely on Host_Error not returning, as the code after them
    // uses the index at once.
    if (sound < 0 || sound >= CL_MAX_PRECACHE)
        Host_Error("CL_ParseStartSoundPacket: %d > MAX_CORVANE_SOUNDS", sound);
    if (entity < 0 || entity >= cl_entity_limit)
        Host_Error("CL_ParseStartSoundPacket: ent = %d", entity);
    // An index in range may still have no sound loaded. The message has been read in full by now,
    // so nothing is played and parsing goes on.
    if (cl.sound_precache[sound])
        S_EmitSound(entity, channel, cl.sound_precache[sound], origin, volume / 255.0f, attenuation);
}

static void ParseStuffedText(int *server_text) {
    // The byte is only peeked at, so ordinary text keeps its first character. A leading 1 marks
    // data that CL_ParseHarnetMessage takes before the string is read.
    if (MSG_PeekByte() == 1)
        CL_ParseHarnetMessage();
    const std::string text = MSG_GetString();
    // Hints are taken out before the command buffer sees them. The offset 7 is the length of the
    // prefix, its space included.
    if (text.rfind("//hint ", 0) == 0) {
        CL_Hint_Set(text.c_str() + 7);
        return;
    }
    // This exact text goes straight to the command buffer. It neither waits behind an unfinished
    // line nor reports through server_text.
    if (text == "bf\n") {
        Cbuf_AddText(text.c_str());
        return;
    }
    if (text.empty())
        return;
    if (devstuffcmdprint.value != 0) {
        std::string shown = text;
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        Con_Write("[Stuffed command]: \"%s\" ", shown.c_str());
    }
    // With "name " waiting and "x\ncol" arriving, the last newline is at index 6: the seven
    // characters "name x\n" are queued and "col" stays behind. Searching from the end passes on
    // several finished lines in one go.
    stuffed_pending += text;
    const size_t end = stuffed_pending.rfind('\n');
    if (end == std::string::npos) {
        if (stuffed_pending.size() > STUFFED_PENDING_LIMIT)
            Host_Error("CL_ParseServerMessage: stuffed line longer than %d", static_cast<int>(STUFFED_PENDING_LIMIT));
        return;
    }
    const std::string whole = stuffed_pending.substr(0, end + 1);
    stuffed_pending.erase(0, end + 1);
    Cbuf_AddServerText(whole.c_str(), server_text);
}

static void ParseSetAngle() {
    float angles[3];
    for (float &a : angles)
        a = MSG_GetAngle();
    std::memcpy(cl.viewangles, angles, sizeof(angles));
    // In a demo both angle samples and the blended result get the same values, so there is nothing
    // to turn through between them. The pitch is stored with its sign turned in these copies,
    // while cl.viewangles keeps it as read.
    if (cls.demo_playback) {
        const float shown[3] = {-angles[0], angles[1], angles[2]};
        std::memcpy(cl.msg_view_angles[0], shown, sizeof(shown));
        std::memcpy(cl.msg_view_angles[1], shown, sizeof(shown));
        std::memcpy(cl.lerped_view_angles, shown, sizeof(shown));
        return;
    }
    // The newest sample moves to place 1 before place 0 is overwritten; the other way round both
    // would hold the new angles.
    std::memcpy(cl.msg_view_angles[1], cl.msg_view_angles[0], sizeof(angles));
    std::memcpy(cl.msg_view_angles[0], angles, sizeof(angles));
    // The end passes the current time only when angle messages come close together. With messages
    // at 10.0, 10.1 and 10.2 after a long gap, it becomes 9.7, then 10.1, then 10.5. A single
    // message therefore leaves it in the past.
    if (cl.setangle_smooth_end > cl.time - 0.3)
        cl.setangle_smooth_end = cl.time + 0.3;
    else if (cl.setangle_smooth_end > cl.time - 0.6)
        cl.setangle_smooth_end = cl.time;
    else
        cl.setangle_smooth_end = cl.time - 0.3;
}

static void ParseLightStyle() {
    const int style = MSG_GetByte();
    const char *map = MSG_GetString();
    if (style < 0 || style >= CL_MAX_LIGHTSTYLES)
        Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
    lightstyle_slot &slot = cl.lightstyles[style];
    String_Copy(slot.map, map, sizeof(slot.map));
    // The length is taken from the stored copy, which may be shorter than the text sent, so it
    // never exceeds what the slot holds.
    slot.length = static_cast<int>(std::strlen(slot.map));
    // An empty map gets the middle letter for both values, and the division by the length below is
    // avoided.
    if (!slot.length) {
        slot.average = slot.peak = 'm';
        return;
    }
    int sum = 0;
    signed char peak = 'a';
    for (int i = 0; i < slot.length; i++) {
        const signed char letter = static_cast<signed char>(slot.map[i]);
        sum += letter - 'a';
        if (letter > peak)
            peak = letter;
    }
    // For "az" the sum is 0 + 25, halved to 12, so the average is 'm' while the peak is 'z'. The
    // peak starts at 'a', so letters below that cannot lower it.
    slot.average = static_cast<char>('a' + sum / slot.length);
    slot.peak = peak;
}

// A player's record changes: the bar's frag row shows it.
static score_slot *ScoreSlot(int slot, const char *message) {
    Sbar_Invalidate();
    // The table is allocated by CL_ParseServerSetup for exactly maxclients records. A null table
    // is refused as well, so a score message with no table to go to ends here.
    if (slot < 0 || slot >= cl.maxclients || !cl.scores)
        Host_Error("CL_ParseServerMessage: %s > MAX_SCOREBOARD_16", message);
    return &cl.scores[slot];
}

static void ParseSignonNumber() {
    const int stage = MSG_GetByte();
    // Stages may only rise: a repeated or earlier one is an error, while a jump ahead is accepted
    // up to the last stage.
    if (stage <= cls.signon)
        Host_Error("Received signon %d when at %d", stage, cls.signon);
    // Past the last stage the client would wait for a reply that never comes and send no moves.
    if (stage > CLIENT_SIGNON_DONE)
        Host_Error("CL_ParseServerMessage: Bad server message");
    // Stored before the reply is made: CL_SignonReply takes no argument, so it can learn the new
    // stage only from here.
    cls.signon = stage;
    if (stage == 2 && cl.num_statics > 128)
        Con_WriteVerboseWarning("%d static entities exceeds standard limit of 128.", cl.num_statics);
    if (client_hooks.report_efrags)
        client_hooks.report_efrags(stage);
    CL_SignonReply();
}

// A centre print, also kept in the console's log of them.
static void CenterPrint(const char *text) {
    SCR_SetCenterText(text);
    Con_RecordCenterMessage(text);
}

static void StartIntermission(int kind) {
    // The kinds are 1 for an intermission, 2 for a finale and 3 for a cutscene. In a demo played
    // backwards the message is being left rather than entered, so the state goes back to 0.
    cl.intermission = cls.demo_playback && cls.demo_reverse ? 0 : kind;
    cl.completed_time = TruncateToInt32(cl.time);
    view_recalc_request = 1;
}

static int StaticSoundIndex(int index) {
    if (index < 0 || index >= CL_MAX_PRECACHE)
        Host_Error("CL_ParseServerMessage: static sound %d is an invalid number", index);
    return index;
}

// large widens only the sound index, from one byte to two. Volume and attenuation are handed on as
// the raw bytes, unlike in ParseStartSound, which scales them first.
static void ParseStaticSound(int large) {
    float origin[3];
    for (float &c : origin)
        c = MSG_GetCoord();
    const int index = large ? MSG_GetShort() : MSG_GetByte();
    const int volume = MSG_GetByte();
    const int attenuation = MSG_GetByte();
    if (sfx_t *sound = cl.sound_precache[StaticSoundIndex(index)])
        S_SpawnStaticSound(sound, origin, static_cast<float>(volume), static_cast<float>(attenuation));
}

// A read past the end sets a flag rather than stopping the handler, so a handler may finish with
// meaningless values. Checking after each message keeps the error close to the message that caused
// it.
static void CheckBadRead() {
    if (message_reader.bad_read)
        Host_Error("CL_ParseServerMessage: Bad server message");
}

// What a handler knows of the message in hand: its code (rows shared by two codes tell them apart
// by it) and where a stuffed text reports that the server spoke.
struct parse_context {
    int code;
    int *server_text;
};

static void ParseUpdateStat(const parse_context &) {
    const int index = MSG_GetByte();
    const int value = MSG_GetLong();
    if (index < 0 || index >= CL_MAX_STATS)
        Host_Error("svc_updatestat: %d is invalid", index);
    cl.stats[index] = value;
}

static void ParseVersion(const parse_context &) {
    const int protocol = MSG_GetLong();
    if (protocol != PROTOCOL_BASE && protocol != PROTOCOL_EXTENDED && protocol != PROTOCOL_ROTATING)
        Host_Error("Server returned version %d, not %d, %d or %d", protocol, PROTOCOL_BASE, PROTOCOL_EXTENDED,
                   PROTOCOL_ROTATING);
    // Later messages depend on this value: ParseStartSound picks its field widths by it.
    cl.protocol = protocol;
}

static void ParseSetView(const parse_context &) {
    const int number = MSG_GetShort();
    // The bound is the size of the entity table, not the number of entities in use, so a reader of
    // this number must still compare it with cl.entity_count, as CL_Viewpos_f does.
    if (number < 0 || number >= cl_entity_limit)
        Host_Error("CL_ParseServerMessage: svc_setview %d is an invalid number", number);
    cl.view_entity_number = number;
}

static void ParseTime(const parse_context &) {
    // The last two server times are kept, newest first. The old one must move before the new one
    // is read over it.
    cl.server_times[1] = cl.server_times[0];
    cl.server_times[0] = MSG_GetFloat();
}

static void ParsePrint(const parse_context &) {
    char text[2048];
    String_Copy(text, MSG_GetString(), sizeof(text));
    CL_ScanServerPrint(text);
    // The text goes through %s, so a percent sign sent by the server is printed and not taken as a
    // format.
    Con_Write("%s", text);
}

static void ParseServerInfo(const parse_context &) {
    if (cls.signon == CLIENT_SIGNON_DONE)
        SCR_ShowLoading();  // a level change: the plaque stays until the new level is in
    CL_ParseServerSetup();
    view_recalc_request = 1;
}

static void ParseUpdateName(const parse_context &) {
    const int slot = MSG_GetByte();
    const char *name = MSG_GetString();
    score_slot *score = ScoreSlot(slot, "svc_updatename");
    String_Copy(score->name, name, sizeof(score->name));
}

static void ParseUpdateFrags(const parse_context &) {
    const int slot = MSG_GetByte();
    const int frags = MSG_GetShort();
    ScoreSlot(slot, "svc_updatefrags")->frags = frags;
}

static void ParseStopSound(const parse_context &) {
    const int v = MSG_GetShort();
    S_StopEntityChannel(v >> 3, v & 7);
}

static void ParseUpdateColors(const parse_context &) {
    const int slot = MSG_GetByte();
    const int colours = MSG_GetByte();
    // ScoreSlot must come first: it checks the slot, and CL_NewTranslation gets only the number,
    // so the colours have to be stored already.
    ScoreSlot(slot, "svc_updatecolors")->colors = colours;
    CL_NewTranslation(slot);
}

static void ParseBaseline(const parse_context &c) {
    cl_entity *entity = CL_EntityNum(MSG_GetShort());
    // Both baseline messages start with the entity number; the code then selects the first or
    // second layout for the rest.
    CL_ParseEntityBaseline(entity, c.code == svc_spawnbaseline ? 1 : 2);
}

static void ParsePause(const parse_context &) {
    cl.paused = MSG_GetByte();
    if (cl.paused)
        Music_Pause();
    else
        Music_Resume();
}

// Counts go back while a demo plays in reverse.
static void CountStat(int stat) {
    cl.stats[stat] += cls.demo_playback && cls.demo_reverse ? -1 : 1;
}

static void ParseMusicTrack(const parse_context &) {
    // Both bytes are read even when a forced track replaces the server's; -1 in cls.forcetrack
    // means there is none.
    cl.music_track = MSG_GetByte();
    cl.music_loop_track = MSG_GetByte();
    // A demo may carry a track of its own that stands for the server's.
    if ((cls.demo_recording || cls.demo_playback) && cls.forcetrack != -1)
        Music_PlayTrack(static_cast<uint8_t>(cls.forcetrack), 1);
    else
        Music_PlayTrack(cl.music_track, 1);
}

static void ParseSkybox(const parse_context &) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s", MSG_GetString());
    R_SetSkyboxName(name);  // a name that leaves gfx/env is refused there
}

using parse_handler = void (*)(const parse_context &);
struct parse_row {
    int code;
    parse_handler handler;
};

// The client's side of svc_messages: one handler per code; the codes without a row (0, 21, 38 and
// 39) are illegible.
constexpr parse_row parse_rows[] = {
    {svc_nop, [](const parse_context &) {}},
    {svc_disconnect, [](const parse_context &) { Host_EndGame("Server disconnected\n"); }},
    {svc_updatestat, ParseUpdateStat},
    {svc_version, ParseVersion},
    {svc_setview, ParseSetView},
    {svc_sound, [](const parse_context &) { ParseStartSound(); }},
    {svc_time, ParseTime},
    {svc_print, ParsePrint},
    {svc_stufftext, [](const parse_context &c) { ParseStuffedText(c.server_text); }},
    {svc_setangle, [](const parse_context &) { ParseSetAngle(); }},
    {svc_serverinfo, ParseServerInfo},
    {svc_lightstyle, [](const parse_context &) { ParseLightStyle(); }},
    {svc_updatename, ParseUpdateName},
    {svc_updatefrags, ParseUpdateFrags},
    {svc_clientdata, [](const parse_context &) { CL_ParsePlayerState(); }},
    {svc_stopsound, ParseStopSound},
    {svc_updatecolors, ParseUpdateColors},
    {svc_particle, [](const parse_context &) { R_ParseParticleMessage(); }},
    {svc_damage, [](const parse_context &) { V_ReadDamage(); }},
    {svc_spawnstatic, [](const parse_context &) { CL_ParseStaticEntity(1); }},
    {svc_spawnbaseline, ParseBaseline},
    {svc_temp_entity, [](const parse_context &) { CL_ParseTEnt(); }},
    {svc_setpause, ParsePause},
    {svc_signonnum, [](const parse_context &) { ParseSignonNumber(); }},
    {svc_centerprint, [](const parse_context &) { CenterPrint(MSG_GetString()); }},
    {svc_killedmonster, [](const parse_context &) { CountStat(STAT_MONSTERS); }},
    {svc_foundsecret, [](const parse_context &) { CountStat(STAT_SECRETS); }},
    {svc_spawnstaticsound, [](const parse_context &) { ParseStaticSound(0); }},
    {svc_intermission, [](const parse_context &) { StartIntermission(1); }},
    {svc_finale, [](const parse_context &) {
         StartIntermission(2);
         CenterPrint(MSG_GetString());
     }},
    {svc_cdtrack, ParseMusicTrack},
    {svc_sellscreen, [](const parse_context &) { Cmd_RunLine("help", COMMAND_SOURCE_LOCAL); }},
    {svc_cutscene, [](const parse_context &) {
         StartIntermission(3);
         CenterPrint(MSG_GetString());
     }},
    {svc_showlmp, [](const parse_context &) { Osm_ShowLmp(); }},
    {svc_hidelmp, [](const parse_context &) { Osm_HideLmp(); }},
    {svc_skybox, ParseSkybox},
    {svc_bf, [](const parse_context &) { Cmd_RunLine("bf", COMMAND_SOURCE_LOCAL); }},
    // This renderer draws no fog; the message is read past.
    {svc_fog, [](const parse_context &c) { SkipFields(svc_messages[c.code].fields); }},
    {svc_spawnbaseline2, ParseBaseline},
    {svc_spawnstatic2, [](const parse_context &) { CL_ParseStaticEntity(2); }},
    {svc_spawnstaticsound2, [](const parse_context &) { ParseStaticSound(1); }},
};

// The rows by code; a code given twice does not compile.
constexpr auto parse_handlers = [] {
    // Every entry starts as null, and a code without a row stays so. CL_ParseServerMessage tests
    // for this before it calls.
    std::array<parse_handler, SVC_CODE_COUNT> by_code{};
    for (const parse_row &row : parse_rows) {
        // The table is built during compilation, where reaching a throw is an error. A code beyond
        // the array fails to compile in the same way.
        if (by_code[row.code])
            throw "a message code has two handlers";
        by_code[row.code] = row.handler;
    }
    return by_code;
}();

void CL_ParseServerMessage(int *server_text) {
    if (cl_shownet.value == 1)
        Con_Write("%d ", received_message.current_size);
    else if (cl_shownet.value == 2)
        Con_WriteLine("------------------");
    // Cleared for each block, so the player counts as off the ground unless a message in this
    // block says otherwise.
    cl.on_ground = 0;
    MSG_ResetReader();
    int last = 0;
    for (;;) {
        CheckBadRead();
        const int code = MSG_GetByte();
        // This test must come before the one for entity updates: -1 has all bits set and would
        // pass as an update.
        if (code == -1) {
            if (cl_shownet.value == 2)
                Con_WriteLine("%3d:%s", message_reader.read_position - 1, "END OF MESSAGE");
            return;
        }
        // An entity update has no code of its own: the marked bit says what it is, and the other
        // seven bits are already its first flags, so 0x85 hands on 5. It leaves last alone, so the
        // error below names the last ordinary message.
        if (code & SVC_ENTITY_UPDATE) {
            if (cl_shownet.value == 2)
                Con_WriteLine("%3d:%s", message_reader.read_position - 1, "fast update");
            CL_ParseFastUpdate(code & 0x7F);
            CheckBadRead();
            continue;
        }
        if (code >= SVC_CODE_COUNT || !parse_handlers[code])
            Host_Error("CL_ParseServerMessage: Illegible server message, previous was %s", MessageName(last));
        if (cl_shownet.value == 2)
            Con_WriteLine("%3d:%s", message_reader.read_position - 1, MessageName(code));
        parse_handlers[code]({code, server_text});
        last = code;
        CheckBadRead();
    }
}
