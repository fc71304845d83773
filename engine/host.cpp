// Engine foundation: host start-up, the host frame, recoverable errors and shut-down
#include "engine/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/install.h"
#include "client/client.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/view.h"
#include "client/menu.h"
#include "client/statusbar.h"
#include "core/appfolders.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/common.h"
#include "engine/config.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/lineedit.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/parser.h"
#include "engine/showfile.h"
#include "engine/sys.h"
#include "engine/wad.h"
#include "game/model.h"
#include "game/progs.h"
#include "game/server.h"
#include "game/svframe.h"
#include "net/net.h"
#include "render/draw.h"
#include "render/render.h"
#include "render/video.h"
#include "sound/music.h"
#include "sound/osmund.h"
#include "sound/sound.h"

double host_clock;
double host_last_frame_time;
double host_frame_interval;
double host_frame_seconds;
int host_frame_count;

int host_initialized;
int host_post_initialized;
int host_hunk_level;
int host_loading_game;

server_persist svs;
client_slot *host_client;

static int host_in_error;
static int host_shutting_down;

// serverprofile: frames counted and seconds accumulated since the last line.
static int host_profile_frames;
static double host_profile_seconds;
// host_speeds: the three time stamps of a frame.
static double host_speeds_stamp1, host_speeds_stamp2, host_speeds_stamp3;

// The host's settings; each record's number starts at its default's.
cvar host_maxfps = Cvar_Make(Host_Init, "host_maxfps", "72", CVAR_ARCHIVE,
                             "Frame-rate limit, 10 to 1000 frames per second.");
cvar host_sleep = Cvar_Make(Host_Init, "host_sleep", "0", CVAR_ARCHIVE, "Sleep 50 ms when no frame is due.");
cvar host_timescale = Cvar_Make(Host_Init, "host_timescale", "0", 0, "Scales the frame time when above 0.");
cvar host_framerate = Cvar_Make(Host_Init, "host_framerate", "0", 0, "Fixed frame time in seconds when above 0.");
cvar host_speeds = Cvar_Make(Host_Init, "host_speeds", "0", 0, "Print the frame's timings.");
cvar host_startdemos = Cvar_Make(Host_Init, "host_startdemos", "1", CVAR_ARCHIVE, "Play the start-up demos.");
cvar developer = Cvar_Make(Host_Init, "developer", "0", 0, "Show developer messages.");
cvar devstuffcmdprint = Cvar_Make(Host_Init, "devstuffcmdprint", "0", 0, "Print the commands that a server stuffs.");
cvar devstats = Cvar_Make(Host_Init, "devstats", "0", 0, "Show the developer statistics.");
cvar external_vis = Cvar_Make(Host_Init, "external_vis", "1", 0, "Load visibility data from .vis files.");

cvar *const host_cvars[] = {
    &host_maxfps, &host_sleep,       &host_timescale, &host_framerate, &host_speeds, &host_startdemos,
    &developer,   &devstuffcmdprint, &devstats,       &external_vis,   nullptr,
};

// ---------------------------------------------------------------------------------------------
// Start-up

// The module inits in start-up order; a dedicated server stops after the server's.
struct host_module_row {
    void (*init)();
    int last_for_dedicated;
};

static constexpr host_module_row host_modules[] = {
    {Cbuf_Init, 0},
    {Cmd_Init, 0},
    {Cvar_Init, 0},
    {COM_InitByteOrder, 0},
    {COM_Init, 0},
    {Con_Init, 0},
    {PR_Init, 0},
    {Host_InitModule, 0},
    {W_LoadWadFile, 0},
    {Mod_Init, 0},
    {NET_Init, 0},
    {SV_Init, 1},
    {Key_Init, 0},
    {V_Init, 0},
    {Chase_Init, 0},
    {M_Init, 0},
    {Lists_Init, 0},
    {VID_ModuleInit, 0},
    {IN_Init, 0},
    {Draw_Init, 0},
    {SCR_Init, 0},
    {R_Init, 0},
    {S_Init, 0},
    {Music_Init, 0},
    {Sbar_Init, 0},
    {CL_Init, 0},
    {ShowFile_Init, 0},
    {Install_Init, 0},
    {Cvar_RegisterCourtesyVariables, 0},
};

void Host_Init() {
    Con_WriteDedicatedLine("Host_Init");
    for (const host_module_row &row : host_modules) {
        row.init();
        if (row.last_for_dedicated && is_dedicated_server)
            break;
    }

    Cbuf_PrependLine("exec brint.rc");
    Cbuf_AddLine("\n_host_post_initialized");

    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();

    if (game_kind == 4)
        Osm_Init();

    host_initialized = 1;
    Con_WriteQuietLine("\n========= Brint Initialized =========\n");
}

void Host_InitModule() {
    Cmd_RegisterModule(Host_Init);  // the host's commands and settings are filed under Host_Init
    if (COM_ArgIndex("-developer"))
        Cvar_SetDirectNumber(&developer, 2);
    Host_InitClientSlots();
}

// Commands that client scripts use; a dedicated server accepts them silently.
static const char *const host_client_only_commands[] = {"viewsize", "gamma", "sensitivity", "bind", "unbindall",
                                                        "volume"};

// The player count after a switch: 8 when the switch is last, else the number that follows.
static int PlayerCountAfter(int index) {
    if (index + 1 >= com_argc)
        return 8;
    return static_cast<int>(std::strtol(com_argv[index + 1], nullptr, 10));
}

void Host_InitClientSlots() {
    svs.max_players = 1;
    svs.slot_count = 1;

    const int dedicated_index = COM_ArgIndex("-dedicated");
    if (dedicated_index) {
        for (const char *name : host_client_only_commands)
            Cmd_AddCommand(name, Cmd_NoOp_f, "");
        cls.client_state = CLIENT_DEDICATED;
        svs.max_players = PlayerCountAfter(dedicated_index);
    } else {
        cls.client_state = CLIENT_DISCONNECTED;
    }

    const int listen_index = COM_ArgIndex("-listen");
    if (listen_index) {
        if (dedicated_index)
            System_Error("Only one of -dedicated or -listen can be specified");
        svs.max_players = PlayerCountAfter(listen_index);
    }

    if (svs.max_players <= 0) {
        svs.max_players = 8;
        svs.slot_count = 16;
    } else if (svs.max_players > 16) {
        svs.max_players = 16;
        svs.slot_count = 16;
    } else {
        svs.slot_count = svs.max_players == 1 ? 1 : 16;
    }

    svs.slot_capacity = 16;
    svs.clients = static_cast<client_slot *>(Hunk_Alloc(svs.slot_capacity * static_cast<int>(sizeof(client_slot)),
                                                        "clients"));
    Cvar_SetDirectNumber(&deathmatch, svs.slot_count > 1 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// The frame

int Host_FrameIsDue(double elapsed) {
    host_clock += elapsed;

    double fps = host_maxfps.value;
    if (fps < 10)
        fps = 10;
    else if (fps > 1000)
        fps = 1000;

    const double since_last = host_clock - host_last_frame_time;
    if (!cls.timedemo && since_last < 1.0 / fps) {
        // Idle: a listen or dedicated server with several slots keeps polling at full rate.
        if (host_sleep.value != 0 || (!vid_window_state.active && (!sv.active || svs.slot_count == 1)))
            Time_Sleep(50);
        return 0;
    }

    host_frame_interval = since_last;
    host_last_frame_time = host_clock;

    if (cls.demo_playback && cls.demo_speed != 0 && !cls.timedemo && cls.demo_index == -1)
        host_frame_seconds = since_last * cls.demo_speed;
    else if (host_timescale.value > 0)
        host_frame_seconds = since_last * host_timescale.value;
    else if (host_framerate.value > 0)
        host_frame_seconds = host_framerate.value;
    else if (since_last < 0.001)
        host_frame_seconds = 0.001;
    else if (since_last > 0.1)
        host_frame_seconds = 0.1;
    else
        host_frame_seconds = since_last;
    return 1;
}

void Host_PollTerminalCommands() {
    for (const char *line; (line = System_ReadTerminalLine()) != nullptr;)
        Cbuf_AddText(line);
}

static void RunDueFrame(double elapsed) {
    std::rand();  // the game logic's random numbers advance once per pass
    if (!Host_FrameIsDue(elapsed))
        return;

    sv_frame_seconds = host_frame_seconds;
    cl.frame_seconds = host_frame_seconds;
    sound_frame_seconds = host_frame_seconds;

    IN_ProcessEvents();
    IN_Frame();
    Cbuf_Run();
    NET_RunScheduledPolls();

    if (sv.active)
        CL_SendCmd();  // so that the server reads the command in this frame
    Host_PollTerminalCommands();
    if (sv.active)
        SV_RunFrame(sv_frame_seconds);
    if (!sv.active)  // no server, or its frame shut it down
        CL_SendCmd();

    if (cls.client_state == CLIENT_CONNECTED)
        CL_ReadFromServer(0, cl.frame_seconds);

    if (host_speeds.value != 0)
        host_speeds_stamp1 = Time_Seconds();

    SCR_RefreshScreen();

    static const float zero[3] = {0, 0, 0};
    if (cls.signon == CLIENT_SIGNON_DONE) {
        if (!sv.freeze_all && !cl.paused) {
            R_EffectUpdateParticles();
            CL_FadeDynamicLights();
        }
        if (host_speeds.value != 0)
            host_speeds_stamp2 = Time_Seconds();
        S_Frame(view_vectors.origin, view_vectors.forward, view_vectors.right, view_vectors.up);
    } else {
        if (host_speeds.value != 0)
            host_speeds_stamp2 = Time_Seconds();
        S_Frame(zero, zero, zero, zero);
    }

    Music_ApplyVolume();
    Osm_UpdateModVolume(0);

    if (host_speeds.value != 0) {
        const int server_ms = static_cast<int>((host_speeds_stamp1 - host_speeds_stamp3) * 1000);
        host_speeds_stamp3 = Time_Seconds();
        const int gfx_ms = static_cast<int>((host_speeds_stamp2 - host_speeds_stamp1) * 1000);
        const int sound_ms = static_cast<int>((host_speeds_stamp3 - host_speeds_stamp2) * 1000);
        Con_WriteLine("%3d tot %3d server %3d gfx %3d snd", server_ms + gfx_ms + sound_ms, server_ms, gfx_ms,
                      sound_ms);
    }

    host_frame_count++;
}

// The recovery point: Host_Error and Host_EndGame abandon the rest of the frame.
static void RunFrameInner(double elapsed) {
    try {
        RunDueFrame(elapsed);
    } catch (const Host_AbortFrame &) {
    }
}

void Host_RunFrame(double elapsed) {
    if (serverprofile.value == 0) {
        RunFrameInner(elapsed);
        return;
    }

    const double start = Time_Seconds();
    RunFrameInner(elapsed);
    host_profile_seconds += Time_Seconds() - start;
    if (++host_profile_frames < 1000)
        return;

    int active = 0;
    for (int i = 0; i < svs.slot_count; i++)
        if (svs.clients[i].active)
            active++;
    const int average_ms = static_cast<int>(host_profile_seconds * 1000 / host_profile_frames);
    host_profile_frames = 0;
    host_profile_seconds = 0;
    Con_WriteLine("serverprofile: %2d clients %2d msec", active, average_ms);
}

// ---------------------------------------------------------------------------------------------
// Recoverable errors

static char host_abort_text[1100];  // what the last abandoned frame said, for Host_AbortedOutsideFrame

void Host_AbortedOutsideFrame() {
    System_Error("%s", host_abort_text);
}

void Host_Error(const char *format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(message, sizeof(message), format, args);
    va_end(args);

    if (host_in_error)
        System_Error("Host_Error: recursively entered");
    host_in_error = 1;
    SCR_ResumeUpdates();

    const size_t length = std::strlen(message);
    if (length < sizeof(message) - 1 && (length == 0 || message[length - 1] != '\n'))
        String_Append(message, "\n", sizeof(message));
    Con_WriteLine("Host_Error: %s", message);

    if (!host_initialized)
        System_Error("%s", message);
    if (sv.active)
        Host_ShutdownServer(0);
    if (is_dedicated_server)
        System_Error("Host_Error: %s", message);

    CL_CloseConnection();
    cls.demo_index = -1;
    cl.intermission = 0;
    host_in_error = 0;
    String_Format(host_abort_text, sizeof(host_abort_text), "Host_Error: %s", message);
    throw Host_AbortFrame{};
}

void Host_EndGame(const char *format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(message, sizeof(message), format, args);
    va_end(args);
    Con_WriteDevLine("Host_EndGame: %s", message);
    String_Format(host_abort_text, sizeof(host_abort_text), "Host_EndGame: %s", message);

    if (sv.active)
        Host_ShutdownServer(0);
    if (is_dedicated_server)
        System_Error("Host_EndGame: %s", message);

    if (cls.demo_index != -1) {
        CL_EndDemoPlayback();
        CL_AdvanceDemoLoop();
    } else {
        SCR_ResumeUpdates();
        if (key_dest == KEY_GAME)
            Key_SetTarget(KEY_CONSOLE);
        CL_CloseConnection();
    }
    throw Host_AbortFrame{};
}

// ---------------------------------------------------------------------------------------------
// The local server and its client slots

constexpr int SVC_DISCONNECT = 2;
constexpr int SVC_PRINT = 8;
constexpr int SVC_STUFFTEXT = 9;
constexpr int SVC_UPDATENAME = 13;
constexpr int SVC_UPDATEFRAGS = 14;
constexpr int SVC_UPDATECOLORS = 17;

// Sends what the slots still hold, for at most 3 seconds, reading from those that cannot send yet.
static void FlushClientMessages() {
    const double start = Time_Seconds();
    int waiting;
    do {
        waiting = 0;
        for (int i = 0; i < svs.slot_count; i++) {
            client_slot *slot = &svs.clients[i];
            if (!slot->active || slot->message.current_size == 0)
                continue;
            if (NET_ReadyToSend(slot->connection)) {
                NET_SendMessage(slot->connection, &slot->message);
                SZ_Reset(&slot->message);
            } else {
                NET_GetMessage(slot->connection);
                waiting = 1;
            }
        }
    } while (waiting && Time_Seconds() - start <= 3.0);
}

void Host_ShutdownServer(int crash) {
    sv.active = 0;
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();

    FlushClientMessages();

    uint8_t goodbye_data[4];
    sizebuf goodbye = {};
    goodbye.data = goodbye_data;
    goodbye.maximum_size = sizeof(goodbye_data);
    MSG_PutByte(&goodbye, SVC_DISCONNECT);
    const unsigned unreached = static_cast<unsigned>(NET_SendToAll(&goodbye, 5.0));
    if (unreached)
        Con_WriteLine("Host_ShutdownServer: NET_SendToAll failed for %u clients", unreached);

    for (int i = 0; i < svs.slot_count; i++) {
        host_client = &svs.clients[i];
        if (host_client->active)
            Host_RemoveClient(crash);
    }

    sv = server_state{};
    if (svs.clients)
        std::memset(svs.clients, 0, static_cast<size_t>(svs.slot_capacity) * sizeof(client_slot));
}

void Host_ShutdownServerIfActive(int crash) {
    if (sv.active)
        Host_ShutdownServer(crash);
}

void Host_RemoveClient(int crash) {
    client_slot *dropped = host_client;
    if (!crash) {
        if (NET_ReadyToSend(dropped->connection)) {
            MSG_PutByte(&dropped->message, SVC_DISCONNECT);
            NET_SendMessage(dropped->connection, &dropped->message);
        }
        if (dropped->entity && dropped->spawned)
            PR_RunClientDisconnect(dropped->entity);
        Con_WriteDedicatedLine("Client %s removed", dropped->name);
    }

    NET_CloseBSocket(dropped->connection);
    dropped->connection = nullptr;
    dropped->active = 0;
    dropped->name[0] = 0;
    dropped->old_frags = -999999;
    net_client_count--;

    const int number = static_cast<int>(dropped - svs.clients);
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *slot = &svs.clients[i];
        if (!slot->active)
            continue;
        MSG_PutByte(&slot->message, SVC_UPDATENAME);
        MSG_PutByte(&slot->message, number);
        MSG_PutString(&slot->message, "");
        MSG_PutByte(&slot->message, SVC_UPDATEFRAGS);
        MSG_PutByte(&slot->message, number);
        MSG_PutShort(&slot->message, 0);
        MSG_PutByte(&slot->message, SVC_UPDATECOLORS);
        MSG_PutByte(&slot->message, number);
        MSG_PutByte(&slot->message, 0);
    }
}

void Host_ClearMemory() {
    Con_WriteDevLine("Clearing memory");
    D_ClearSurfaceCache();
    Mod_MarkAllUnused();
    if (host_hunk_level == 0)
        System_Error("Tried to free hunk without hunk");
    Hunk_FreeToLowMark(host_hunk_level);
    cls.signon = 0;
    sv = server_state{};
    cl = client_level{};
}

// ---------------------------------------------------------------------------------------------
// Text to clients

void Host_PrintToClient(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    MSG_PutByte(&host_client->message, SVC_PRINT);
    MSG_PutString(&host_client->message, text);
}

void Host_PrintLineToClient(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text) - 1, format, args);
    va_end(args);
    String_Append(text, "\n", sizeof(text));
    Host_PrintToClient("%s", text);
}

void Host_PrintToAllClients(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *slot = &svs.clients[i];
        if (slot->active && slot->spawned) {
            MSG_PutByte(&slot->message, SVC_PRINT);
            MSG_PutString(&slot->message, text);
        }
    }
}

void Host_SendCommandToClient(const char *format, ...) {
    if (!host_client || !host_client->connection) {
        Con_WriteWarning("Tried to send command to non-client.  Ignoring ...");
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    MSG_PutByte(&host_client->message, SVC_STUFFTEXT);
    MSG_PutString(&host_client->message, text);
}

void Host_NoticeRuleChange(cvar *variable) {
    if (sv.active)
        Host_PrintToAllClients("\"%s\" changed to \"%s\"\n", variable->name, variable->text);
}

// ---------------------------------------------------------------------------------------------
// Version, configuration and shut-down

void Host_PrintVersion(host_print_routine print) {
    print("%s %s (Build: %d)", "DurArizo Pell SDL", "Linux", 1038);
    const char *path = Platform_GetExecutablePath();
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : (path ? path : "");
    const long long size = path ? static_cast<long long>(File_GetSize(path)) : 0;
    print("Exe: %s (%d kb)", name, static_cast<int>(size / 1024));
    print("Exe: 19:40:16 Jun 29 2022");
    if (!is_dedicated_server)
        print("Caches: %s", Folder_GetCaches());
}

void Host_SaveConfig() {
    if (host_initialized && !is_dedicated_server)
        Host_WriteConfigFile();
}

void Host_ShutdownAll() {
    if (host_shutting_down) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    host_shutting_down = 1;
    screen_updates_suspended = 1;

    if (host_initialized && !is_dedicated_server)
        Host_WriteConfigFile();
    NET_Shutdown();
    if (!is_dedicated_server) {
        if (console_state.initialized)
            LineEdit_ShutdownHistory();
        Music_Shutdown();
        S_Shutdown();
        IN_Shutdown();
        VID_Shutdown();
    }
    COM_Shutdown();  // last: every pak and every recorded stream is closed
}
