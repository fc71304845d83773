// Engine foundation: host start-up, the host frame, recoverable errors and shut-down
#include "engine/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/appfolders.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/common.h"
#include "engine/config.h"
#include "engine/cvar.h"
#include "engine/lineedit.h"
#include "engine/memory.h"
#include "engine/sys.h"

// Runs the engine's life cycle: module start-up, the paced frame, recovery from errors, freeing of
// level memory and shut-down. Each pass adds its time to host_clock, and only when a frame is due
// do commands, network, screen and sound get their turn, mostly through host_hooks. Host_Error and
// Host_EndGame leave a frame by throwing Host_AbortFrame, which RunFrameInner catches so that the
// next pass can go on. Host_Init has to finish first: until then Host_Error is fatal and no
// configuration is written.
double host_clock;
double host_last_frame_time;
double host_frame_interval;
double host_frame_seconds;
int host_frame_count;

int host_initialized;
int host_post_initialized;
int host_hunk_level;
int host_loading_game;

// Marks that Host_Error is cleaning up. It returns to 0 only on the path that recovers.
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

// The closing null ends the walk over the list, so new settings go in before it.
cvar *const host_cvars[] = {
    &host_maxfps, &host_sleep,       &host_timescale, &host_framerate, &host_speeds, &host_startdemos,
    &developer,   &devstuffcmdprint, &devstats,       &external_vis,   nullptr,
};

// ---------------------------------------------------------------------------------------------
// Start-up

static void NoPacing(host_pacing *pacing) {
    *pacing = {0, 1, 0};
}
static void IgnoreSeconds(double) {}

// The hooks are called without a null test, so each one needs a function here, even if it does
// nothing. A new hook must get a default as well.
const Host_Hooks host_default_hooks = {
    .modules = {},
    .late_init = System_Nothing,
    .pacing = NoPacing,
    .begin_frame = IgnoreSeconds,
    .poll_network = System_Nothing,
    .send_ahead = System_Nothing,
    .exchange = System_Nothing,
    .refresh_screen = System_Nothing,
    .update_world = System_Nothing,
    .update_sound = System_Nothing,
    .profiling = System_Zero,
    .active_clients = System_Zero,
    .resume_screen = System_Nothing,
    .shutdown_server = System_Nothing,
    .close_connection = System_Nothing,
    .reset_client = System_Nothing,
    .end_game_client = System_Nothing,
    .forget_level = System_Nothing,
    .begin_shutdown = System_Nothing,
    .shutdown_network = System_Nothing,
    .shutdown_client = System_Nothing,
};
Host_Hooks host_hooks = host_default_hooks;

// The mark is tested after row.init(), so a dedicated server still starts the marked module and
// skips the ones behind it.
void Host_Init() {
    Con_WriteDedicatedLine("Host_Init");
    for (const host_module_row &row : host_hooks.modules) {
        row.init();
        if (row.last_for_dedicated && is_dedicated_server)
            break;
    }

    // The script goes to the front of the command buffer and the post-initialized command to the
    // back, so anything already queued runs between them.
    Cbuf_PrependLine("exec brint.rc");
    Cbuf_AddLine("\n_host_post_initialized");

    // Everything allocated low on the hunk from here on lies above the mark and is freed by
    // Host_ClearMemory. That includes what late_init takes, so lasting start-up data must be
    // allocated earlier.
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();

    host_hooks.late_init();

    // Set last, since it turns Host_Error from fatal to recoverable and allows the configuration
    // to be saved.
    host_initialized = 1;
    Con_WriteQuietLine("\n========= Brint Initialized =========\n");
}

void Host_InitModule() {
    Cmd_RegisterModule(Host_Init);  // the host's commands and settings are filed under Host_Init
    if (COM_ArgIndex("-developer"))
        Cvar_SetDirectNumber(&developer, 2);
}

// ---------------------------------------------------------------------------------------------
// The frame

int Host_FrameIsDue(double elapsed) {
    // Time is added on passes without a frame too, so short passes add up. At 72 fps a frame needs
    // about 13.9 ms: passes of 5 ms are refused at 5 and 10 and accepted at 15.
    host_clock += elapsed;

    // Only this local copy is limited. The lower bound also keeps a setting of 0 or below out of
    // the division 1.0 / fps.
    double fps = host_maxfps.value;
    if (fps < 10)
        fps = 10;
    else if (fps > 1000)
        fps = 1000;

    host_pacing pacing;
    host_hooks.pacing(&pacing);
    const double since_last = host_clock - host_last_frame_time;
    // A timed demo skips the limit, so each pass becomes a frame.
    if (!pacing.timedemo && since_last < 1.0 / fps) {
        // Idle: a listen or dedicated server with several slots keeps polling at full rate.
        if (host_sleep.value != 0 || pacing.may_idle)
            Time_Sleep(50);
        return 0;
    }

    host_frame_interval = since_last;
    host_last_frame_time = host_clock;

    // The first matching case wins: demo speed, time scale, fixed frame time, then real time. Only
    // real time is held between 1 and 100 ms. A stall of 0.25 s thus gives 0.1, but with
    // host_timescale at 2 it gives 0.5.
    if (pacing.demo_speed != 0 && !pacing.timedemo)
        host_frame_seconds = since_last * pacing.demo_speed;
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

// Takes all waiting lines, not one per frame. They are only queued here, and RunDueFrame calls
// this after its own Cbuf_Run.
void Host_PollTerminalCommands() {
    for (const char *line; (line = System_ReadTerminalLine()) != nullptr;)
        Cbuf_AddText(line);
}

static void RunDueFrame(double elapsed) {
    std::rand();  // the game logic's random numbers advance once per pass
    if (!Host_FrameIsDue(elapsed))
        return;

    // The frame time goes out first, before commands and the later hooks can make use of it.
    host_hooks.begin_frame(host_frame_seconds);
    Cbuf_Run();
    host_hooks.poll_network();
    host_hooks.send_ahead();
    Host_PollTerminalCommands();
    host_hooks.exchange();

    if (host_speeds.value != 0)
        host_speeds_stamp1 = Time_Seconds();
    host_hooks.refresh_screen();
    host_hooks.update_world();
    if (host_speeds.value != 0)
        host_speeds_stamp2 = Time_Seconds();
    host_hooks.update_sound();

    if (host_speeds.value != 0) {
        // The server figure runs from the end of the last measured frame, so it includes the wait
        // between frames. It must be computed before stamp3 is overwritten. With stamp3 at 10.0,
        // the others at 10.0165 and 10.021 and the new stamp3 at 10.0225, the line shows 21 total,
        // 16 server, 4 gfx and 1 snd.
        const int server_ms = static_cast<int>((host_speeds_stamp1 - host_speeds_stamp3) * 1000);
        host_speeds_stamp3 = Time_Seconds();
        const int gfx_ms = static_cast<int>((host_speeds_stamp2 - host_speeds_stamp1) * 1000);
        const int sound_ms = static_cast<int>((host_speeds_stamp3 - host_speeds_stamp2) * 1000);
        Con_WriteLine("%3d tot %3d server %3d gfx %3d snd", server_ms + gfx_ms + sound_ms, server_ms, gfx_ms,
                      sound_ms);
    }

    // An abandoned frame does not get here and is not counted.
    host_frame_count++;
}

// The recovery point: Host_Error and Host_EndGame abandon the rest of the frame.
static void RunFrameInner(double elapsed) {
    // Nothing is left to do in the handler, because the thrower has already reported the error and
    // reset the server and client.
    try {
        RunDueFrame(elapsed);
    } catch (const Host_AbortFrame &) {
    }
}

// While profiling, each call counts towards the average, including passes where no frame was due.
void Host_RunFrame(double elapsed) {
    if (!host_hooks.profiling()) {
        RunFrameInner(elapsed);
        return;
    }

    const double start = Time_Seconds();
    RunFrameInner(elapsed);
    host_profile_seconds += Time_Seconds() - start;
    if (++host_profile_frames < 1000)
        return;

    const int active = host_hooks.active_clients();
    // The cast drops the fraction: 1000 passes taking 2.5 s in all print as 2 msec. The client
    // number is the one at this moment, not an average.
    const int average_ms = static_cast<int>(host_profile_seconds * 1000 / host_profile_frames);
    host_profile_frames = 0;
    host_profile_seconds = 0;
    Con_WriteLine("serverprofile: %2d clients %2d msec", active, average_ms);
}

// ---------------------------------------------------------------------------------------------
// Recoverable errors

static char host_abort_text[1100];  // what the last abandoned frame said, for Host_AbortedOutsideFrame

// Relies on Host_Error and Host_EndGame filling host_abort_text before they throw; any new thrower
// must do the same.
void Host_AbortedOutsideFrame() {
    System_Error("%s", host_abort_text);
}

// Ends the current frame but keeps the program running, provided start-up is complete and there is
// a client to fall back to. Otherwise System_Error ends it.
void Host_Error(const char *format, ...) {
    char message[1024];
    PELL_FORWARD_ARGS(format, String_FormatV, message, sizeof(message), format);

    // A hook called below may fail and call Host_Error again; stopping here prevents an endless
    // loop.
    if (host_in_error)
        System_Error("Host_Error: recursively entered");
    host_in_error = 1;
    host_hooks.resume_screen();

    // A line break is added only where it fits: at 1022 characters it fills the last place before
    // the terminator, at 1023 it is left out. The length test also keeps an empty message from
    // reading message[-1].
    const size_t length = std::strlen(message);
    if (length < sizeof(message) - 1 && (length == 0 || message[length - 1] != '\n'))
        String_Append(message, "\n", sizeof(message));
    Con_WriteLine("Host_Error: %s", message);

    if (!host_initialized)
        System_Error("%s", message);
    host_hooks.shutdown_server();
    // A dedicated server has no client to return to, so the error is fatal, but only after the
    // server has been shut down.
    if (is_dedicated_server)
        System_Error("Host_Error: %s", message);

    host_hooks.close_connection();
    host_hooks.reset_client();
    // Must be cleared before the throw, or the next error, however much later, would be taken for
    // a recursive one.
    host_in_error = 0;
    String_Format(host_abort_text, sizeof(host_abort_text), "Host_Error: %s", message);
    throw Host_AbortFrame{};
}

// Unlike Host_Error it shows its message only to developers and does not depend on
// host_initialized. The caller must be inside a frame or Host_RunOutsideFrame, or nothing catches
// the throw.
void Host_EndGame(const char *format, ...) {
    char message[1024];
    PELL_FORWARD_ARGS(format, String_FormatV, message, sizeof(message), format);
    Con_WriteDevLine("Host_EndGame: %s", message);
    String_Format(host_abort_text, sizeof(host_abort_text), "Host_EndGame: %s", message);

    host_hooks.shutdown_server();
    if (is_dedicated_server)
        System_Error("Host_EndGame: %s", message);

    host_hooks.end_game_client();
    throw Host_AbortFrame{};
}

// ---------------------------------------------------------------------------------------------
// Memory between levels

void Host_ClearMemory() {
    Con_WriteDevLine("Clearing memory");
    // Caches and level records are let go first, while the hunk memory they may refer to is still
    // there.
    host_hooks.forget_level();
    // A level of 0 means Host_Init has not taken its mark yet; freeing to 0 would drop the
    // start-up data as well.
    if (host_hunk_level == 0)
        System_Error("Tried to free hunk without hunk");
    Hunk_FreeToLowMark(host_hunk_level);
}

// ---------------------------------------------------------------------------------------------
// Version, configuration and shut-down

void Host_PrintVersion(host_print_routine print) {
    print("%s %s (Build: %d)", "DurArizo Pell SDL", "Linux", 1038);
    const char *path = Platform_GetExecutablePath();
    // Only the part after the last slash is printed, or the whole path when it has none. Without a
    // path the name is empty and the size 0.
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : (path ? path : "");
    const long long size = path ? static_cast<long long>(File_GetSize(path)) : 0;
    // Whole kilobytes, rounded down: 3000000 bytes print as 2929 kb.
    print("Exe: %s (%d kb)", name, static_cast<int>(size / 1024));
    print("Exe: 19:40:16 Jun 29 2022");
    if (!is_dedicated_server)
        print("Caches: %s", Folder_GetCaches());
}

// Does nothing before start-up is complete, so an early exit cannot overwrite the saved settings
// with a half-loaded state.
void Host_SaveConfig() {
    if (host_initialized && !is_dedicated_server)
        Host_WriteConfigFile();
}

// The flag is never cleared, so shut-down runs once per process, and a fatal error raised during
// it cannot start it over.
void Host_ShutdownAll() {
    if (host_shutting_down) {
        std::fputs("recursive shutdown\n", stdout);
        return;
    }
    host_shutting_down = 1;
    host_hooks.begin_shutdown();

    // The configuration is written before network, input and video go down.
    if (host_initialized && !is_dedicated_server)
        Host_WriteConfigFile();
    host_hooks.shutdown_network();
    if (!is_dedicated_server) {
        // An exit early in start-up can come before the console exists, and then there is no
        // history to close.
        if (console_state.initialized)
            LineEdit_ShutdownHistory();
        host_hooks.shutdown_client();
    }
    COM_Shutdown();  // last: every pak and every recorded stream is closed
}
