// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

#include <cmath>
#include <cstring>

#include "archive/install.h"
#include "client/connect.h"
#include "client/overlays.h"
#include "client/positions.h"
#include "client/movecmd.h"
#include "client/screen.h"
#include "client/tempents.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "engine/memory.h"
#include "game/models/model.h"
#include "game/server/protocol.h"
#include "engine/sys.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "net/net.h"
#include "net/rcon.h"
#include "sound/sound.h"
#include "sound/osmund.h"

// Holds the client's settings, its command table and its two records: cls, which outlives a level,
// and cl, which CL_ClearState wipes for a new one. CL_Init prepares the outgoing message buffer
// that the command relay and the sign-on replies fill. The dynamic lights live in cl; they are
// handed out by key and shrink as the client clock moves, so clearing the level puts them out as
// well.
cvar con_logcenterprint = Cvar_Make(CL_Init, "con_logcenterprint", "1", 0, "");
cvar cfg_unbindall = Cvar_Make(CL_Init, "cfg_unbindall", "1", CVAR_ARCHIVE,
                               "Write unbindall before the bindings in config.cfg.");
cvar con_verbose = Cvar_Make(CL_Init, "con_verbose", "0", CVAR_ARCHIVE,
                             "Show a console variable's description with its value.");
cvar hn_rbrint = Cvar_Make(CL_Init, "hn_rbrint", "0", 0, "Keep the skill settings' entity choice in deathmatch.");
cvar hn_bindprotect = Cvar_Make(CL_Init, "hn_bindprotect", "0", 0,
                                "Server-sent key bindings: 0 taken, 1 ignored, 2 ignored with a warning.");
cvar cl_shownet = Cvar_Make(CL_Init, "cl_shownet", "0", 0,
                            "Print the size of each server message; 2 traces every message.");
cvar cl_nolerp = Cvar_Make(CL_Init, "cl_nolerp", "0", 0, "Do not interpolate entity movement.");
cvar cl_autodemo = Cvar_Make(CL_Init, "cl_autodemo", "0", CVAR_ARCHIVE, "Record a demo of every map.");
cvar cl_name = Cvar_Make(CL_Init, "_cl_name", "player", CVAR_ARCHIVE, "The player's name.");
cvar cl_color = Cvar_Make(CL_Init, "_cl_color", "0", CVAR_ARCHIVE, "The player's colours.");
cvar rcon_server = Cvar_Make(CL_Init, "rcon_server", "", 0, "Server that remote console commands go to.");
cvar cutscene = Cvar_Make(CL_Init, "cutscene", "1", CVAR_ARCHIVE, "Play cut-scenes.");
cvar *const client_cvars[] = {&cfg_unbindall, &con_logcenterprint, &con_verbose, &hn_bindprotect, &hn_rbrint,
                              &cl_shownet, &cl_nolerp, &cl_autodemo, &cl_name, &cl_color, &rcon_server,
                              &cutscene, &hn_download_http, &hn_download_http_url, &hn_download_http_locs,
                              nullptr};

// Only the first three fields are given here; the others take the defaults of the struct, such as
// -1 for demo_index until CL_Init sets it to 0.
client_persist cls = {CLIENT_DISCONNECTED, 0, 0};
client_level cl;
cl_entity *cl_entities;
int cl_entity_limit = CL_MAX_ENTITIES;
Client_Hooks client_hooks;

void CL_Init() {
    // A repeated call keeps the existing buffer and whatever is queued in it.
    if (!cls.message.data)
        SZ_Create(&cls.message, 1024);
    cls.demo_index = 0;  // startdemos may start the loop until a game or a demo ends it
    CL_RegisterInputCommands();
    CL_PrecacheTempEntitySounds();
    Cmd_RegisterModule(CL_Init);
}

void CL_ClearState(int protocol) {
    Con_WriteDevLine("Host_ClearMemory");
    // A local server runs in this same process, so the memory is left alone while one is active.
    if (!sv.active)
        Host_ClearMemory();
    // Zeroes the bytes without running the default initialisers, so a field whose default is not
    // zero, such as match_minutes, must be set again below.
    std::memset(static_cast<void *>(&cl), 0, sizeof(cl));
    if (cls.message.data)
        SZ_Reset(&cls.message);
    cl.protocol = protocol;
    cl.match_minutes = 255;  // no match runs until the server says so
    cl_entity_limit = CL_MAX_ENTITIES;
    // Has to follow the memory clearing above, which would otherwise discard the new array.
    cl_entities = static_cast<cl_entity *>(Hunk_Alloc(CL_MAX_ENTITIES * sizeof(cl_entity), "cl_entities"));
    if (osm_active)
        Osm_ResetLmps();
}

// Hands out a light slot in three tries: the one already holding this key, then the first expired
// one, then slot 0. Key 0 means no owner and skips the first try. The slot comes back zeroed
// except for its key, so the caller must set origin, radius and die time; a light left with radius
// 0 is off.
dynamic_light *CL_TakeDynamicLight(int key) {
    dynamic_light *light = nullptr;
    if (key)
        for (dynamic_light &candidate : cl.dlights)
            if (candidate.key == key) {
                light = &candidate;
                break;
            }
    if (!light)
        for (dynamic_light &candidate : cl.dlights)
            if (candidate.die_time < cl.time) {
                light = &candidate;
                break;
            }
    // With all slots still burning the first is taken over, whoever owns it.
    if (!light)
        light = &cl.dlights[0];
    *light = dynamic_light{};
    light->key = key;
    return light;
}

void CL_FadeDynamicLights() {
    // The clock can be set back to a server time, and the absolute value makes lights shrink then
    // too instead of growing.
    const float elapsed = static_cast<float>(std::fabs(cl.time - cl.old_time));
    for (dynamic_light &light : cl.dlights) {
        if (light.die_time < cl.time || light.radius == 0)
            continue;
        // A radius of 300 with decay 300 becomes 285 after 0.05 seconds. It stops at 0, which
        // marks the light as off.
        light.radius = std::fmax(0.0f, light.radius - light.decay * elapsed);
    }
}

static void CL_Entities_f(Core_LineTokens *) {
    // The array is null before the first level. The count is the highest used number plus one, so
    // unused numbers below it show up as EMPTY.
    for (int i = 0; cl_entities && i < cl.entity_count; i++) {
        const cl_entity &entity = cl_entities[i];
        Con_Write("%3d:", i);
        if (!entity.model) {
            Con_WriteLine("EMPTY");
            continue;
        }
        Con_WriteLine("%s:%2d  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]", entity.model->name, entity.frame,
                      entity.origin[0], entity.origin[1], entity.origin[2], entity.angles[0], entity.angles[1],
                      entity.angles[2]);
    }
}

// The empty row ends the table, so new commands go above it.
const command_row client_commands[] = {
    {CL_Init, "disconnect", CL_Disconnect_f, "Leave the server, or stop the demo."},
    {CL_Init, "entities", CL_Entities_f, "List the client's entities."},
    {CL_Init, "setpos", CL_Setpos_f, "Move the player to a point, or to the one viewpos stored."},
    {CL_Init, "tracepos", CL_Tracepos_f, "Print where the line of sight meets the world."},
    {CL_Init, "viewpos", CL_Viewpos_f, "Print the camera and the player's position, and store it for setpos."},
    {CL_Init, "r_pos", CL_Rpos_f, "Replaced by scr_showpos."},
    {},
};

// Returns 0 only when not connected. During a demo it returns 1 without queueing anything, since
// there is no server to receive the line.
int CL_RelayToServer(Core_LineTokens *args) {
    if (cls.client_state != CLIENT_CONNECTED)
        return 0;
    if (cls.demo_playback)
        return 1;
    // Byte 4 marks a text command, as in the sign-on replies.
    MSG_PutByte(&cls.message, 4);
    const char *name = args->items[0];
    // Chat keeps its command word and has its macros expanded. "cmd god" drops the first word and
    // sends "god", a bare "cmd" sends just a newline, and other lines go out whole.
    if (String_EqualCaseless(name, "say") || String_EqualCaseless(name, "say_team"))
        SZ_AppendString(&cls.message, Chat_ExpandMacros(Core_TokenRest(args, 0)));
    else if (String_EqualCaseless(name, "cmd"))
        SZ_AppendString(&cls.message, args->count > 1 ? Core_TokenRest(args, 1) : "\n");
    else
        SZ_AppendString(&cls.message, Core_TokenRest(args, 0));
    return 1;
}
