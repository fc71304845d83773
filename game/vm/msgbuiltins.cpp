// Game simulation: the builtins that reach clients, and the server's map rotation
#include "game/vm/msgbuiltins.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "game/vm/builtinargs.h"
#include "game/vm/interpreter.h"
#include "game/world/physics.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/world/world.h"

// ---- Sounds and particles

void PF_play_sound() {
    edict *entity = PF_Entity(0);
    const int channel = SV_FieldInt(PF_Float(1));
    const char *sample = PF_String(2);
    // The script's volume is a fraction that is scaled to 0..255 here: 1.0 becomes 255. The
    // attenuation in argument 4 is passed on unscaled, unlike in PF_start_static_sound.
    const int volume = SV_FieldInt(PF_Float(3) * 255);
    SV_StartSound(entity, channel, sample, volume, PF_Float(4));
}

void PF_spawn_particles() {
    float origin[3], direction[3];
    std::memcpy(origin, PF_Vector(0), sizeof(origin));
    std::memcpy(direction, PF_Vector(1), sizeof(direction));
    SV_EmitParticles(origin, direction, SV_FieldInt(PF_Float(2)), SV_FieldInt(PF_Float(3)));
}

// ---- The writers

static sizebuf *WriteDestination() {
    // Argument 0 picks the buffer: 0 the server datagram, 1 one client's own message, 2 the
    // reliable broadcast, 3 the signon buffer. Another number ends in a run error, so the writers
    // below get a usable buffer or do not continue.
    switch (SV_FieldInt(PF_Float(0))) {
    case 0:
        return &sv.server_datagram;
    case 1: {
        // The client is taken from the program's global message_entity and not from an argument,
        // so the script has to set it before writing to destination 1. Clients hold the entity
        // numbers 1..max_players and their slots count from 0: entity 3 writes to clients[2].
        const int number = NUM_FOR_EDICT(ED_FromHandle(PR_Globals()->message_entity));
        if (number < 1 || number > svs.max_players)
            PR_RaiseRunError("WriteDest: not a client");
        return &svs.clients[number - 1].message;
    }
    case 2:
        return &sv.reliable_broadcast;
    case 3:
        return &sv.signon_buffer;
    default:
        PR_RaiseRunError("WriteDest: bad destination");
    }
}

// Like the writers after it, this takes the destination from argument 0 and the value from
// argument 1. The destination is resolved first, so a bad one raises its run error before anything
// is written.
void PF_emit_byte() {
    sizebuf *to = WriteDestination();
    MSG_PutByte(to, SV_FieldInt(PF_Float(1)));
}
void PF_emit_char() {
    sizebuf *to = WriteDestination();
    MSG_PutChar(to, SV_FieldInt(PF_Float(1)));
}
void PF_emit_short() {
    sizebuf *to = WriteDestination();
    MSG_PutShort(to, SV_FieldInt(PF_Float(1)));
}
void PF_emit_long() {
    sizebuf *to = WriteDestination();
    MSG_PutLong(to, SV_FieldInt(PF_Float(1)));
}
void PF_emit_coord() {
    sizebuf *to = WriteDestination();
    MSG_PutCoord(to, PF_Float(1));
}
void PF_emit_angle() {
    sizebuf *to = WriteDestination();
    MSG_PutAngle(to, PF_Float(1));
}
void PF_emit_string() {
    sizebuf *to = WriteDestination();
    MSG_PutString(to, PF_String(1));
}
void PF_emit_entity() {
    sizebuf *to = WriteDestination();
    MSG_PutShort(to, NUM_FOR_EDICT(PF_Entity(1)));
}

// ---- Prints and commands

void PF_broadcast_print() {
    Host_PrintToAllClients("%s", PF_JoinTexts(0));
}

// Argument 0 is the client, and the texts from argument 1 on are joined into one string behind the
// given message code. A non-client only gets a console line and the script goes on, whereas
// PF_send_client_command ends in a run error.
static void PrintToClient(int code) {
    const int number = PF_ClientNumber(PF_Entity(0));
    if (!number) {
        Con_WriteLine("tried to sprint to a non-client");
        return;
    }
    sizebuf *message = &svs.clients[number - 1].message;
    MSG_PutChar(message, code);
    MSG_PutString(message, PF_JoinTexts(1));
}

void PF_client_print() {
    PrintToClient(svc_print);
}
void PF_client_center_print() {
    PrintToClient(svc_centerprint);
}

void PF_send_client_command() {
    const int number = PF_ClientNumber(PF_Entity(0));
    if (!number)
        PR_RaiseRunError("Parm 0 not a client");
    const char *text = PF_String(1);
    // This exact text is dropped without being sent. The client test above has already run, so a
    // non-client is still an error even with this text.
    if (std::strcmp(text, "cl\n") == 0)
        return;
    // Host_SendCommandToClient takes no client argument, so host_client is switched to the target
    // for the call and then put back for the code that was running with the previous one. The text
    // goes through "%s" so that a percent sign in it is not read as a format.
    client_slot *previous = host_client;
    host_client = &svs.clients[number - 1];
    Host_SendCommandToClient("%s", text);
    host_client = previous;
}

// ---- Light styles, static sounds and entities, spawn parameters

void PF_set_light_style() {
    const float number = PF_Float(0);
    const int style = SV_FieldInt(number);
    // The lower bound is tested on the float, so a NaN fails the comparison and is refused as
    // well, as is a small negative such as -0.5 that an integer conversion could turn into 0.
    if (!(number >= 0 && style < MAX_LIGHTSTYLES))
        PR_RaiseRunError("PF_lightstyle: style %d is outside 0..%d", style, MAX_LIGHTSTYLES - 1);
    const char *pattern = PF_String(1);
    // The pattern is stored even while the server is not active. In that case nothing is sent, as
    // the messages below are for clients that are already connected.
    sv.lightstyles[style] = pattern;
    if (!sv.active)
        return;
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *client = &svs.clients[i];
        if (!client->active && !client->spawned)
            continue;
        MSG_PutChar(&client->message, svc_lightstyle);
        MSG_PutChar(&client->message, style);
        MSG_PutString(&client->message, pattern);
    }
}

void PF_start_static_sound() {
    float position[3];
    std::memcpy(position, PF_Vector(0), sizeof(position));
    const char *sample = PF_String(1);
    const int volume = SV_FieldInt(PF_Float(2) * 255);
    const int attenuation = SV_FieldInt(PF_Float(3) * 64);
    int index = 0;
    // Empty entries are stepped over and do not end the search, so a sound behind a gap is still
    // found. Reaching MAX_PRECACHE means the sample was never precached.
    while (index < MAX_PRECACHE && !(sv.sound_precache[index] && std::strcmp(sv.sound_precache[index], sample) == 0))
        index++;
    if (index == MAX_PRECACHE) {
        Con_WriteLine("no precache: %s", sample);
        return;
    }
    sizebuf *signon = &sv.signon_buffer;
    // An index of 256 or more needs the two-byte form, which the base protocol does not get, so
    // the sound is left out. This has to be decided before the first byte is written, or the
    // signon buffer would hold half a message.
    if (index >= 256 && sv.protocol == PROTOCOL_BASE)
        return;
    MSG_PutByte(signon, index < 256 ? svc_spawnstaticsound : svc_spawnstaticsound2);
    for (float coordinate : position)
        MSG_PutCoord(signon, coordinate);
    if (index < 256)
        MSG_PutByte(signon, index);
    else
        MSG_PutShort(signon, index);
    MSG_PutByte(signon, volume);
    MSG_PutByte(signon, attenuation);
}

static void WriteStaticEntity(edict *entity) {
    if (entity->alpha == 1)
        return;  // invisible
    edict_fields *v = ED_Fields(entity);
    const int model_index = SV_ModelIndex(PR_GetString(v->model));
    const int frame = SV_FieldInt(v->frame);
    int bits = 0;
    if (sv.protocol == PROTOCOL_BASE) {
        // Base protocol messages carry model and frame as single bytes. A model index of 300 has
        // bits above the low byte, so the entity is left out whole instead of being sent with a
        // cut-off number.
        if ((model_index & 0xff00) || (frame & 0xff00))
            return;
    } else {
        // The bits tell the reader which wide or extra values follow: 1 a short model index, 2 a
        // short frame, 4 an alpha byte. Model 20, frame 260 and alpha 128 give 2 + 4 = 6. With no
        // bit set the plain message is used.
        bits = ((model_index & 0xff00) ? 1 : 0) | ((frame & 0xff00) ? 2 : 0) | (entity->alpha ? 4 : 0);
    }
    sizebuf *signon = &sv.signon_buffer;
    if (bits) {
        MSG_PutByte(signon, svc_spawnstatic2);
        MSG_PutByte(signon, bits);
    } else {
        MSG_PutByte(signon, svc_spawnstatic);
    }
    if (bits & 1)
        MSG_PutShort(signon, model_index);
    else
        MSG_PutByte(signon, model_index);
    if (bits & 2)
        MSG_PutShort(signon, frame);
    else
        MSG_PutByte(signon, frame);
    MSG_PutByte(signon, SV_FieldInt(v->colormap));
    MSG_PutByte(signon, SV_FieldInt(v->skin));
    for (int i = 0; i < 3; i++) {
        MSG_PutCoord(signon, v->origin[i]);
        MSG_PutAngle(signon, v->angles[i]);
    }
    if (bits & 4)
        MSG_PutByte(signon, entity->alpha);
}

void PF_make_static_entity() {
    edict *entity = PF_Entity(0);
    // The entity is written before it is freed, since the message is built from its fields. It is
    // freed even when WriteStaticEntity chose to send nothing.
    WriteStaticEntity(entity);
    ED_FreeEdict(entity);
}

void PF_load_spawn_parms() {
    const int number = PF_ClientNumber(PF_Entity(0));
    if (!number)
        PR_RaiseRunError("Entity is not a client");
    std::memcpy(PR_Globals()->parm, svs.clients[number - 1].spawn_parameters, sizeof(PR_Globals()->parm));
}

// ---- Level changes and the map rotation

static int rotation_index;
static char rotation_map[64];
static int rotation_busy;

struct TokensFree {
    void operator()(Core_LineTokens *tokens) const { Core_FreeLineTokens(tokens); }
};
using line_tokens = std::unique_ptr<Core_LineTokens, TokensFree>;

const char *SV_NextRotationMap() {
    line_tokens words(Core_TokenizeLine(sv_map_rotation.text, 0));
    rotation_map[0] = 0;
    if (!words->count)
        return rotation_map;
    // The index is advanced before use, which is why SV_MapRotationChanged resets it to -1: the
    // next call then gives word 0. With three names, index 2 moves to 3 and wraps to 0.
    rotation_index++;
    if (rotation_index >= words->count || rotation_index < 0)
        rotation_index = 0;
    String_Copy(rotation_map, words->items[rotation_index], sizeof(rotation_map));
    return rotation_map;
}

void SV_MapRotationChanged(cvar *variable) {
    if (rotation_busy)
        return;
    rotation_index = -1;
    // Works on a copy, because Cvar_SetDirect below replaces the variable's own text. "a,b;c" is
    // stored back as "a b c".
    std::string text = variable->text;
    const bool comma = text.find(',') != std::string::npos, semicolon = text.find(';') != std::string::npos;
    if (comma || semicolon) {
        for (char &c : text)
            if (c == ',' || c == ';')
                c = ' ';
        // Setting the variable can call this function again. The flag makes that inner call return
        // at once, so the index and the checks are handled by the outer call alone.
        rotation_busy = 1;
        Cvar_SetDirect(variable, text.c_str());
        rotation_busy = 0;
    }
    if (text.empty())
        return;
    line_tokens words(Core_TokenizeLine(text.c_str(), 0));
    for (int i = 0; i < words->count; i++) {
        if (!SV_CheckLevelName(words->items[i]))
            continue;  // told now; a level change skips it too
        char path[64];
        String_Format(path, sizeof(path), "maps/%s.bsp", words->items[i]);
        if (!COM_FileInPath(path))
            Con_WriteLine("Note that map \"%s\" was not found", words->items[i]);
    }
}

void PF_request_level_change() {
    if (svs.level_change_issued)
        return;
    const char *target = PF_String(0);
    // A rotation that is set overrides the map the script asked for. The rotation has moved on
    // even if the name is then refused, and as level_change_issued is still 0, a later request
    // tries the following name.
    if (sv_map_rotation.text[0])
        target = SV_NextRotationMap();
    // The name goes onto a command line: it may not carry a second command.
    if (!target[0] || !SV_CheckLevelName(target))
        return;
    // Set only once a command is really queued. Further requests are then ignored, so several
    // triggers in one level cannot queue several changes or skip rotation entries.
    svs.level_change_issued = 1;
    Cbuf_AddFormattedLine("changelevel %s", target);
}
