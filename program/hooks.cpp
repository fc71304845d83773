// Program: the upper layers' routines put into the lower layers' hook records at start-up
#include "program/program.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/download.h"
#include "archive/install.h"
#include "archive/packratops.h"
#include "client/client.h"
#include "client/demo.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/localserver.h"
#include "client/locations.h"
#include "client/menu.h"
#include "client/precache.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "core/hooks.h"
#include "engine/cache.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/filelists.h"
#include "engine/gamedir.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "engine/showfile.h"
#include "engine/sys.h"
#include "game/hooks.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/server/svclient.h"
#include "game/server/svframe.h"
#include "game/vm/vmfixes.h"
#include "net/net.h"
#include "net/rcon.h"
#include "render/ralias.h"
#include "render/refrag.h"
#include "render/render.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsky.h"
#include "render/surfcache.h"
#include "render/video.h"
#include "sound/audio.h"
#include "sound/music.h"
#include "sound/osmund.h"
#include "sound/sound.h"

// ---- Sound and music while the window is away or the mode changes

static void HoldSoundForVideo() {
    S_HoldMixing();
    S_StopAllChannels(1);
    Music_Pause();
    Osm_PauseMod();
}

// Undoes the hold in the same order, but makes no call for the channels that HoldSoundForVideo
// stopped: sounds cut off there are not started again here, while the music and the module carry
// on.
static void ReleaseSoundForVideo() {
    S_ReleaseMixing();
    Music_Resume();
    Osm_ResumeMod();
}

// ---- The host frame

static void LateInit() {
    // Runs at start-up and again on each entry to a game folder, since gamedir_hooks.enter_game
    // holds this routine too. LeaveGameFolder calls Osm_Shutdown on the way out, so the two form a
    // pair.
    if (game_kind == 4)
        Osm_Init();
}

// Collects what the host needs to time its next frame. Idling needs an inactive window and either
// no running server or a server with one slot: a server with 4 slots keeps the host at full pace
// even while its window is in the background.
static void Pacing(host_pacing *pacing) {
    pacing->timedemo = cls.timedemo;
    pacing->may_idle = !vid_window_state.active && (!sv.active || svs.slot_count == 1);
    // Speed scaling is for a demo played by itself, which demo_index -1 marks. At demo_speed 2 the
    // host gets 2, but the same setting with demo_index 0, inside the demo loop, gives 0, which
    // stands for no scaling.
    const bool scaled = cls.demo_playback && cls.demo_speed != 0 && cls.demo_index == -1;
    pacing->demo_speed = scaled ? cls.demo_speed : 0;
}

// The server, the client and the sound each keep their own copy of the frame length. All three are
// written before the input runs, so whatever an event sets off already sees this frame's time and
// not the last one's.
static void BeginFrame(double seconds) {
    sv_frame_seconds = seconds;
    cl.frame_seconds = seconds;
    sound_frame_seconds = seconds;
    IN_ProcessEvents();
    IN_Frame();
}

// First half of the client's sending, paired with Exchange. The host must call it before Exchange,
// or a local server would run its frame without the newest command.
static void SendAhead() {
    if (sv.active)
        CL_SendCmd();  // so that the server reads the command in this frame
}

// While a local server runs, SendAhead has already sent the command, so this sends one only when
// no server is active. The flag is read again after SV_RunFrame because that frame can shut the
// server down, and the client then still has to send to whatever it is connected to.
static void Exchange() {
    if (sv.active)
        SV_RunFrame(sv_frame_seconds);
    if (!sv.active)  // no server, or its frame shut it down
        CL_SendCmd();
    // Reading comes last, so what a local server wrote in the frame just run can reach the client
    // without waiting for the next one.
    if (cls.client_state == CLIENT_CONNECTED)
        CL_ReadFromServer(0, cl.frame_seconds);
}

// Particles and dynamic lights move only in a level that is fully signed on and neither frozen by
// the server nor paused, so a paused picture keeps its effects as they were.
static void UpdateWorld() {
    if (cls.signon == CLIENT_SIGNON_DONE && !sv.freeze_all && !cl.paused) {
        R_EffectUpdateParticles();
        CL_FadeDynamicLights();
    }
}

// The sound frame runs whether or not a level is up, as menus and the console make sounds too.
// Until sign-on is done there is no valid view, so the listener is given zero vectors in place of
// what a former level left in view_vectors.
static void UpdateSound() {
    static constexpr float zero[3] = {0, 0, 0};
    if (cls.signon == CLIENT_SIGNON_DONE)
        S_Frame(view_vectors.origin, view_vectors.forward, view_vectors.right, view_vectors.up);
    else
        S_Frame(zero, zero, zero, zero);
    Music_ApplyVolume();
    Osm_UpdateModVolume(0);
}

static int Profiling() {
    return serverprofile.value != 0;
}

// Counts afresh over the slots in use at each call, so there is no tally to keep in step. With
// slot_count 4 and clients in slots 0 and 2 it returns 2; with no slots it returns 0.
static int ActiveClients() {
    int active = 0;
    for (int i = 0; i < svs.slot_count; i++)
        if (svs.clients[i].active)
            active++;
    return active;
}

static void ShutdownServer() {
    Host_ShutdownServerIfActive(0);
}

// Index -1 means that no demo loop is running. After this, EndGameClient takes its second branch
// and does not go on to another demo.
static void ResetClient() {
    cls.demo_index = -1;
    cl.intermission = 0;
}

// Ends the client's part of a game in one of two ways: inside the demo loop it stops the current
// demo and starts the next, otherwise it drops the connection and leaves the user at the console.
static void EndGameClient() {
    if (cls.demo_index != -1) {
        CL_EndDemoPlayback();
        CL_AdvanceDemoLoop();
    } else {
        // The game may end halfway through a load, after BeginLoad suspended the screen. Without
        // this the picture would stay frozen.
        SCR_ResumeUpdates();
        // Keys move to the console only if they went to the game; an open menu keeps them.
        if (key_dest == KEY_GAME)
            Key_SetTarget(KEY_CONSOLE);
        CL_CloseConnection();
    }
}

// Drops everything tied to the current level. The surface cache and the models are dealt with
// first, while sv and cl still hold their values; the two assignments then put every member back
// to its initial value. The sign-on count lives in cls, which outlasts a level, so it is cleared
// by hand.
static void ForgetLevel() {
    D_ClearSurfaceCache();
    Mod_MarkAllUnused();
    cls.signon = 0;
    sv = server_state{};
    cl = client_level{};
}

// R_PrepareNewMap takes no argument, so the scene's world has to be set before the call; the other
// way round it would work with the former map.
static void PrepareNewMap() {
    r_scene.world = cl.world_model;
    R_PrepareNewMap();
}

// The colour map of entities: the video's, in a copy of its own that is always 64 rows (a short
// file's last row repeated), since models read every row; entities keep the pointer, so it stays
// put when the palette is loaded again.
static const uint8_t *EntityColormap() {
    constexpr int kRows = 64, kBytes = kRows * 256;
    static uint8_t copy[kBytes];
    // Together these remember which colour map the copy was made from. The starting size of -1
    // matches no real map, so the first call with a source always fills the copy.
    static const uint8_t *copied_from;
    static int copied_size = -1;
    const uint8_t *source = vid_frame.colormap;
    // Before a palette is loaded there is nothing to copy. Nothing is remembered either, so the
    // next call tries again.
    if (!source)
        return nullptr;
    if (source != copied_from || vid_frame.colormap_size != copied_size) {
        // A map of 8192 bytes has 32 rows, so rows 32 to 63 become repeats of row 31. One of 20000
        // bytes would give 78 and is cut to 64, which keeps the copy inside its array. The lower
        // limit of 1 keeps rows - 1 from going negative below.
        const int rows = std::clamp(vid_frame.colormap_size / 256, 1, kRows);
        std::memcpy(copy, source, static_cast<size_t>(rows) * 256);
        for (int row = rows; row < kRows; row++)
            std::memcpy(copy + row * 256, source + (rows - 1) * 256, 256);
        copied_from = source;
        copied_size = vid_frame.colormap_size;
    }
    return copy;
}

// The renderer keeps its own copy of a static entity, linked into the leafs it touches.
static void PlaceStatic(cl_entity *entity) {
    render_entity drawn;
    SCR_ToRenderEntity(entity, &drawn);
    drawn.owner = nullptr;  // the copy keeps its own pose state
    // drawn is gone when this returns, so the pieces can't refer to it, only to the renderer's
    // copy. What the entity keeps is the head of those pieces.
    entity->efrag = R_PlaceEfrags(drawn, cls.signon);
}

static void BeginShutdown() {
    screen_updates_suspended = 1;
}

// Takes the layers down in the reverse of their order in program_modules, where video comes first,
// then input, sound and music. A layer added to one list belongs at the mirrored place in the
// other.
static void ShutdownClient() {
    Music_Shutdown();
    S_Shutdown();
    IN_Shutdown();
    VID_Shutdown();
}

// ---- The console, commands and configuration

static void TalkSound() {
    S_LocalSound("misc/talk.wav");
}

// Input: a lost focus lets go of every held key.
static void FocusLost() {
    // Does more than vid_hooks.release_keys, which is Key_ReleaseHeldKeys alone: the input layer
    // is told of the lost focus first, and then the keys are let go.
    IN_FocusLostHook();
    Key_ReleaseHeldKeys();
}

static int MenuCapture() {
    return menu_key_capture;
}
static int MenuShowing() {
    return menu_state != MS_NONE;
}

// The chat macros and the save comments read the client's statistics; the chat macros its items and time.
static int ClientStat(int index) {
    // Index -1 or CL_MAX_STATS gives 0 and does not read outside the array, so callers may pass an
    // index unchecked.
    return index >= 0 && index < CL_MAX_STATS ? cl.stats[index] : 0;
}
static int ChatItems() {
    return cl.items;
}
static double ChatTime() {
    return cl.time;
}
// The location box of the player's place, or of the last death.
static const char *ChatLocation(int death) {
    static constexpr float nowhere[3] = {};
    const int viewer = cl.view_entity_number;
    // The entity array can still be null and the view entity's number comes from the client's
    // state, so both are checked before indexing. If either fails, the place looked up is the
    // origin of the map. A nonzero death skips all this and uses the stored death place.
    const bool placed = cl_entities && viewer >= 0 && viewer < CL_MAX_ENTITIES;
    return Location_NameAt(death ? cl.death_origin : placed ? cl_entities[viewer].origin : nowhere);
}

static void ScreenSize(int *height, int *console_width) {
    *height = vid_frame.height;
    *console_width = vid_frame.console_width;
}

// While the client is still signing on, a print redraws the screen at once so that progress shows
// during a long load. Once sign-on is done, the ordinary frames draw the text, and a redraw for
// each print would only cost time.
static void RefreshAfterPrint() {
    if (cls.signon != CLIENT_SIGNON_DONE)
        SCR_RefreshScreen();
}

// The setting says the opposite of the hook: hn_remove_cr 0 answers 1, anything else answers 0.
static int KeepCarriageReturns() {
    return hn_remove_cr.value == 0;
}

static int PlainDedicatedText() {
    return hn_dedicated_debrint.value != 0;
}

static int DefaultPort() {
    return net_default_port;
}

// The text counts only while a server is active; otherwise callers get null and must expect it.
static const char *MapEntities() {
    return sv.active && sv.map_entities ? sv.map_entities : nullptr;
}

static void NoteVideoMode() {
    if (vid_window_state.initialised)  // the kept mode, not one under test
        VID_SetModeCvars(&vid_modes.entries[vid_confirmed_mode_index]);
}

// ---- The system layer

static void DestroyWindow() {
    if (!vid_window_state.window)
        return;
    SDL_DestroyWindow(vid_window_state.window);
    // Clearing the pointer makes a second call return at the check above, so the window is not
    // destroyed twice when more than one way out of the program gets here.
    vid_window_state.window = nullptr;
}

static void NoteResize() {
    VID_NoteResize(1);
}

// All three flags must agree: an active window that is minimised or hidden does not count as
// shown.
static int WindowShown() {
    return vid_window_state.active && !vid_window_state.minimised && !vid_window_state.hidden;
}

// ---- The game layer

static const unsigned char *BasePalette() {
    return vid_frame.palette;
}

static bsp_texture *MissingTexture() {
    return r_missing_texture;
}

static const char *ClientWorldName() {
    return cl.model_name;
}

static model *const *ClientModels(int *count) {
    *count = MAX_MODELS;
    // The count handed out is the size of the table, not the number of models loaded, so a caller
    // walking it must skip empty entries.
    return cl.model_precache;
}

static int KeepSkillInhibits() {
    return hn_rbrint.value != 0;
}

// Unlike host_hooks.close_connection, which calls CL_CloseConnection directly, this does nothing
// for a dedicated server or a client that is already disconnected.
static void CloseClientConnection() {
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
}

// Overwrites the connection state outright, so it belongs at a point where no connection is open;
// after it, ClientConnected answers 0 in both cases.
static void NoteDedicated(int dedicated) {
    cls.client_state = dedicated ? CLIENT_DEDICATED : CLIENT_DISCONNECTED;
}

// ---- Save games, game folders and the folder commands

static void BeginLoad() {
    // The suspension outlives this routine. If the load fails, sv_hooks.load_abandoned, which is
    // SCR_ResumeUpdates, has to be called to bring the picture back.
    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;
}

// The demo loop is ended and emptied before the connection closes, so no demo starts between
// leaving the old game and the later load_connect_local.
static void LeaveClientForLoad() {
    cls.demo_index = -1;
    CL_EmptyDemoLoop();
    CL_CloseConnection();
}

static void LeaveGameFolder() {
    Osm_Shutdown();
    Key_ClearServerBindings();
}

// ---- The sound, the installer and the remote console

static model *SignedOnWorld() {
    // The world model can be in place before sign-on is finished; the sound gets null until then
    // and must cope with it.
    return cls.signon == CLIENT_SIGNON_DONE ? cl.world_model : nullptr;
}

// The client leaves before the server goes down, the same order as in gamedir_hooks.disconnect,
// which differs in passing 1 to the server's shutdown.
static void LeaveGameForInstall() {
    CL_CloseConnection();
    Host_ShutdownServerIfActive(0);
}

static int ViewEntity() {
    return cl.view_entity_number;
}

static float SoundClipDistance() {
    return map_liquid_keys.sound_clip_distance;
}

// The cache and sound records are assigned whole, while install_hooks is filled field by field, so
// that an install field not named here keeps the default it had.
static void InstallSoundAndInstallerHooks() {
    cache_hooks = {.lock = S_LockAudio, .unlock = S_UnlockAudio};  // the cache moves samples the mixer reads
    sound_hooks = {.view_entity = ViewEntity, .signed_on_world = SignedOnWorld, .clip_distance = SoundClipDistance};
    install_hooks.download_to_file = Download_ToFile;
    install_hooks.leave_game = LeaveGameForInstall;
    // A demo being played counts as a game as well, since it too holds a level that an install
    // would have to leave.
    install_hooks.in_game = [] { return cls.client_state == CLIENT_CONNECTED || cls.demo_playback ? 1 : 0; };
    install_hooks.silence_sound = S_SilenceOutput;
    install_hooks.refresh_screen = SCR_RefreshScreen;
    install_hooks.process_events = System_ProcessEvents;
    install_hooks.last_key = [] { return key_last_pressed; };
    install_hooks.set_key_press_count = [](int count) { key_press_count = count; };
    install_hooks.key_press_count = [] { return key_press_count; };
    install_hooks.refresh_games = Lists_RefreshGames;
    install_hooks.refresh_maps = Lists_RefreshMaps;
    install_hooks.remote_console_active = [] { return rcon_active; };
    precache_hooks.download_to_file = CL_DownloadThroughEntry;
    demo_archive_hooks.packrat_main = Packrat_Main;
    // The return type is written out because the two results have different types of their own,
    // and the lambda must convert to a pointer to a function returning const char *. With no
    // connection the answer is null, not an old address.
    rcon_connected_server = []() -> const char * {
        return cls.client_state == CLIENT_CONNECTED ? cls.rcon_address : nullptr;
    };
}

static void InstallSaveAndFolderHooks() {
    sv_hooks.local_client_connected = [] { return cls.client_state == CLIENT_CONNECTED ? 1 : 0; };
    sv_hooks.local_client_in_intermission = [] { return cl.intermission; };
    sv_hooks.local_input_to_game = [] { return key_dest == KEY_GAME ? 1 : 0; };
    sv_hooks.local_client_signed_on = [] { return cls.signon == CLIENT_SIGNON_DONE ? 1 : 0; };
    sv_hooks.local_level_title = []() -> const char * { return cl.level_title; };
    sv_hooks.local_client_stat = ClientStat;
    sv_hooks.load_begin = BeginLoad;
    sv_hooks.load_abandoned = SCR_ResumeUpdates;
    sv_hooks.load_leave_client = LeaveClientForLoad;
    sv_hooks.load_connect_local = [] { Host_Connect("local"); };
    gamedir_hooks.disconnect = [] {
        CL_CloseConnection();
        Host_ShutdownServerIfActive(1);
    };
    gamedir_hooks.leave_game = LeaveGameFolder;
    gamedir_hooks.reload_game_data = Mod_MarkAllUnusedForNewGame;
    // Same routine as the host's late_init, so what depends on the game is started anew for each
    // folder.
    gamedir_hooks.enter_game = LateInit;
    gamedir_hooks.hd_folder = VID_HDFolders;
    lists_hooks = {.next_key_name = Key_NextKeyName, .next_cached_sound = S_NextCachedSound};
    showfile_fullscreen_hook = [] { return vid_current_mode.kind == 1 ? 1 : 0; };
}

static int ClientConnected() {
    return cls.client_state == CLIENT_CONNECTED;
}

// Fills in a light that CL_TakeDynamicLight hands out for the key. Only origin, radius, min_light
// and die_time are written; the light's other members stay as that call left them.
static void EffectLight(int key, const float origin[3], float radius, float min_light, float die_time) {
    dynamic_light *light = CL_TakeDynamicLight(key);
    for (int i = 0; i < 3; i++)
        light->origin[i] = origin[i];
    light->radius = radius;
    light->min_light = min_light;
    light->die_time = die_time;
}

// ---- The wiring report: every hook record with its fields in order, each compared with the
// value it had before the program filled it.

struct hook_record_row {
    const char *name;
    // Points at the live record, not at a copy, so the report sees the fields as they are when the
    // command runs.
    const void *record;
    size_t size;
    const char *fields;  // the field names, separated by commas
};

// One more than the number of commas: "lock, unlock" has one comma and gives 2. It must stay
// constexpr, as HOOK_RECORD uses the result as a template argument.
static constexpr size_t CountNames(const char *names) {
    size_t count = 1;
    for (; *names; names++)
        count += *names == ',';
    return count;
}

template <size_t size, size_t count>
static constexpr hook_record_row HookRecord(const char *name, const void *record, const char *fields) {
    // With 8-byte pointers, cache_hooks takes 16 bytes and lists 2 names, so it passes. A field
    // added to a record but not to its row stops the build. The check covers the number of names,
    // not their spelling or order, and a swapped pair would be reported under each other's names.
    static_assert(size == count * sizeof(void (*)()), "every field of a hook record is listed, each a pointer");
    return {name, record, size, fields};
}
// The names are turned into one string and never looked up as members. That string keeps a blank
// after each comma, which Program_Hooks_f has to strip.
#define HOOK_RECORD(record, ...) \
    HookRecord<sizeof(record), CountNames(#__VA_ARGS__)>(#record, &record, #__VA_ARGS__)

// The names in a row must follow the order in which the record declares its fields, since the
// report matches them by position. A new hook record needs a row here to appear in the report.
constexpr hook_record_row hook_records[] = {
    HOOK_RECORD(core_hooks, fatal, print, dprint, malloc, calloc, realloc, strdup, free, fopen_read, fopen_write,
                fclose),
    HOOK_RECORD(console_hooks, talk_sound, screen_size, refresh_screen, keep_carriage_returns, plain_dedicated_text,
                default_port, map_entities, copy_screen, verbose),
    HOOK_RECORD(cmd_hooks, relay_to_server, open_help),
    HOOK_RECORD(config_hooks, note_video_mode, write_bindings),
    HOOK_RECORD(lists_hooks, next_key_name, next_cached_sound),
    HOOK_RECORD(chat_hooks, stat, items, time, location),
    HOOK_RECORD(system_hooks, release_input, destroy_window, before_exit, translate_event, process_events,
                set_activation, note_resize, window_shown),
    HOOK_RECORD(host_hooks, modules, modules_size, late_init, pacing, begin_frame, poll_network, send_ahead,
                exchange, refresh_screen, update_world, update_sound, profiling, active_clients, resume_screen,
                shutdown_server, close_connection, reset_client, end_game_client, forget_level, begin_shutdown,
                shutdown_network, shutdown_client),
    HOOK_RECORD(gamedir_hooks, disconnect, leave_game, reload_game_data, enter_game, hd_folder),
    HOOK_RECORD(cache_hooks, lock, unlock),
    HOOK_RECORD(net_hooks, server_active, map_name, client_connection, slot_capacity, slot_count, client_details,
                attach_client, remove_client, protocol, max_players, game_names, deathmatch, teamplay, join_password,
                private_names, address_masking, public_server, masters, report_heartbeats, rcon_password, rcon_server),
    HOOK_RECORD(install_hooks, download_to_file, leave_game, in_game, silence_sound, refresh_screen, process_events,
                last_key, set_key_press_count, key_press_count, refresh_games, refresh_maps, remote_console_active),
    HOOK_RECORD(game_hooks, base_palette, classic_sky, missing_texture, alias_vertices, client_world_name,
                client_models, keep_skill_inhibits, resume_screen, close_client_connection, note_dedicated,
                player_name, player_colours, no_lerp_list),
    HOOK_RECORD(progs_fix_hooks, loaded, entering_put_client, entered, leaving),
    HOOK_RECORD(sv_hooks, local_input_to_game, local_client_signed_on, local_client_connected,
                local_client_in_intermission, local_level_title, local_client_stat, load_begin, load_abandoned,
                load_leave_client, load_connect_local),
    HOOK_RECORD(particle_hooks, client_connected, dynamic_light),
    HOOK_RECORD(render_hooks, view_size),
    HOOK_RECORD(vid_hooks, hold_sound, release_sound, focus_lost, release_keys, refresh_input, process_events,
                suspend_updates, invalidate_status_bar, pictures_reloaded, palette_loaded, ask_yes_no),
    HOOK_RECORD(sound_hooks, view_entity, signed_on_world, clip_distance),
    HOOK_RECORD(client_hooks, prepare_new_map, default_colormap, place_static, report_efrags),
    HOOK_RECORD(precache_hooks, download_to_file),
    HOOK_RECORD(demo_archive_hooks, packrat_main),
    HOOK_RECORD(key_menu_hooks, on_key, toggle, switch_off, capturing_raw_key, showing),
};
constexpr size_t HOOK_RECORD_COUNT = sizeof(hook_records) / sizeof(hook_records[0]);

// Fields whose default already is the program's routine: the C library's allocator, and the
// download and archive entries that tests stand in for (set again below, to show the wiring).
constexpr const char *hook_fields_kept[] = {
    "core_hooks.malloc",  "core_hooks.calloc", "core_hooks.realloc", "core_hooks.strdup", "core_hooks.free",
    "install_hooks.download_to_file", "precache_hooks.download_to_file", "demo_archive_hooks.packrat_main"};

// Entry i holds the bytes of hook_records[i] as they were before the program filled it; the two
// arrays share their index.
static std::vector<unsigned char> hook_defaults[HOOK_RECORD_COUNT];

// Has to run before any hook is assigned. A field filled earlier would be saved with its new value
// and then look unset in the report.
static void KeepHookDefaults() {
    for (size_t i = 0; i < HOOK_RECORD_COUNT; i++) {
        const auto *bytes = static_cast<const unsigned char *>(hook_records[i].record);
        hook_defaults[i].assign(bytes, bytes + hook_records[i].size);
    }
}

// hooks: one line for every hook field that still holds its default, then the count of the rest.
static void Program_Hooks_f(Core_LineTokens *) {
    int set = 0, total = 0;
    for (size_t i = 0; i < HOOK_RECORD_COUNT; i++) {
        const hook_record_row &row = hook_records[i];
        const auto *bytes = static_cast<const unsigned char *>(row.record);
        std::string_view names = row.fields;
        // Walks the record one pointer at a time and takes one name off the front of the list at
        // each step. For "lock, unlock", offset 0 goes with lock, and the next offset with unlock.
        for (size_t offset = 0; offset < row.size; offset += sizeof(void (*)())) {
            // At the last name there is no comma and find gives npos; substr(0, npos) then takes
            // all that is left, and names becomes empty.
            const size_t comma = names.find(',');
            std::string field = std::string(row.name) + "." + std::string(names.substr(0, comma));
            names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
            while (!names.empty() && names.front() == ' ')
                names.remove_prefix(1);
            total++;
            const bool kept = std::find(std::begin(hook_fields_kept), std::end(hook_fields_kept), field) !=
                              std::end(hook_fields_kept);
            // Raw bytes are compared, so a field given the very value it started with can't be
            // told from an untouched one. That is why such fields must be named in
            // hook_fields_kept, where they count as set.
            if (kept || std::memcmp(bytes + offset, hook_defaults[i].data() + offset, sizeof(void (*)())) != 0)
                set++;
            else
                Con_WriteLine("hook not set: %s", field.c_str());
        }
    }
    Con_WriteLine("%d of %d hook fields set", set, total);
}

// The empty row closes the table: the list of tables holds bare pointers, with no lengths.
const command_row program_commands[] = {
    {Host_Init, "hooks", Program_Hooks_f, "Lists the hook fields that the program left at their defaults."},
    {},
};

// Settings of the upper layers that the lower ones read through their records.
static int ConsoleVerbose() {
    // Parses the setting's text at each call, where the routines below for numbers read the stored
    // value.
    return Cvar_TextNumber(con_verbose.text) != 0 ? 1 : 0;
}
static const char *PlayerName() {
    return cl_name.text;
}
static int PlayerColours() {
    // The value is a float, and a plain cast of one outside the range of int would be undefined.
    return SaturateToInt32(cl_color.value);
}
static const char *NoLerpList() {
    return r_nolerp_list.text;
}
static float ViewSize() {
    return viewsize.value;
}

// Only stores pointers and values and starts no module, so main can call it before anything is
// initialised. The defaults must be saved first, since every later step overwrites some of them.
void Program_Install() {
    KeepHookDefaults();
    Program_InstallTables();
    InstallSaveAndFolderHooks();
    InstallSoundAndInstallerHooks();
    net_hooks = sv_net_routines;
    // Must follow the assignment of the whole record above, which would otherwise put back the
    // server's own entry for this field.
    net_hooks.rcon_server = [] { return rcon_server.text; };
    progs_fix_hooks = pr_fix_routines;

    // host_hooks is filled field by field because Program_InstallTables has already put the module
    // list into it; assigning the whole record here would wipe that out.
    host_hooks.late_init = LateInit;
    host_hooks.pacing = Pacing;
    host_hooks.begin_frame = BeginFrame;
    host_hooks.poll_network = NET_RunScheduledPolls;
    host_hooks.send_ahead = SendAhead;
    host_hooks.exchange = Exchange;
    host_hooks.refresh_screen = SCR_RefreshScreen;
    host_hooks.update_world = UpdateWorld;
    host_hooks.update_sound = UpdateSound;
    host_hooks.profiling = Profiling;
    host_hooks.active_clients = ActiveClients;
    host_hooks.resume_screen = SCR_ResumeUpdates;
    host_hooks.shutdown_server = ShutdownServer;
    host_hooks.close_connection = CL_CloseConnection;
    host_hooks.reset_client = ResetClient;
    host_hooks.end_game_client = EndGameClient;
    host_hooks.forget_level = ForgetLevel;
    client_hooks.prepare_new_map = PrepareNewMap;
    client_hooks.default_colormap = EntityColormap;  // models are shaded by their light
    client_hooks.place_static = PlaceStatic;
    client_hooks.report_efrags = R_ReportEfragUsage;
    r_alias_light_sampler = R_SampleLightAt;  // models take the world's light where they stand
    host_hooks.begin_shutdown = BeginShutdown;
    host_hooks.shutdown_network = NET_Shutdown;
    host_hooks.shutdown_client = ShutdownClient;

    // In these braced lists a field left out falls back to the initialiser in its declaration, or
    // to zero, whatever was stored in it earlier.
    console_hooks = {
        .talk_sound = TalkSound,
        .screen_size = ScreenSize,
        .refresh_screen = RefreshAfterPrint,
        .keep_carriage_returns = KeepCarriageReturns,
        .plain_dedicated_text = PlainDedicatedText,
        .default_port = DefaultPort,
        .map_entities = MapEntities,
        .copy_screen = SCR_CopyScreenToClipboard,
        .verbose = ConsoleVerbose,
    };
    cmd_hooks = {.relay_to_server = CL_RelayToServer, .open_help = M_OpenHelp};
    config_hooks = {.note_video_mode = NoteVideoMode, .write_bindings = Key_SaveBindings};
    system_hooks = {
        .release_input = IN_Shutdown,
        .destroy_window = DestroyWindow,
        .before_exit = Osm_Shutdown,
        .translate_event = IN_TranslateEvent,
        .process_events = IN_ProcessEvents,
        .set_activation = VID_UpdateActivation,
        .note_resize = NoteResize,
        .window_shown = WindowShown,
    };
    game_hooks = {
        .base_palette = BasePalette,
        .classic_sky = R_SetClassicSkyTexture,
        .missing_texture = MissingTexture,
        .alias_vertices = R_RaiseAliasVertLimit,
        .client_world_name = ClientWorldName,
        .client_models = ClientModels,
        .keep_skill_inhibits = KeepSkillInhibits,
        .resume_screen = SCR_ResumeUpdates,
        .close_client_connection = CloseClientConnection,
        .note_dedicated = NoteDedicated,
        .player_name = PlayerName,
        .player_colours = PlayerColours,
        .no_lerp_list = NoLerpList,
    };
    particle_hooks = {.client_connected = ClientConnected, .dynamic_light = EffectLight};
    render_hooks = {.view_size = ViewSize};
    // SDL_PumpEvents only gathers events into SDL's queue. The system layer's process_events is
    // IN_ProcessEvents, which handles them, so the video code can keep the window alive without
    // acting on input in the middle of a mode change.
    vid_hooks.process_events = SDL_PumpEvents;
    vid_hooks.suspend_updates = SCR_HoldUpdates;
    vid_hooks.ask_yes_no = SCR_AskYesNo;
    vid_hooks.palette_loaded = V_OnPaletteLoaded;
    vid_hooks.invalidate_status_bar = Sbar_Invalidate;
    vid_hooks.pictures_reloaded = Sbar_LoadGraphics;
    vid_hooks.focus_lost = FocusLost;
    vid_hooks.refresh_input = IN_RefreshState;
    vid_hooks.release_keys = Key_ReleaseHeldKeys;
    chat_hooks = {.stat = ClientStat, .items = ChatItems, .time = ChatTime, .location = ChatLocation};
    // The two belong together: each hold needs its release, or mixing, music and module stay
    // stopped.
    vid_hooks.hold_sound = HoldSoundForVideo;
    vid_hooks.release_sound = ReleaseSoundForVideo;
    key_menu_hooks = {.on_key = M_OnKey, .toggle = M_Togglemenu_f, .switch_off = M_Off,
                      .capturing_raw_key = MenuCapture, .showing = MenuShowing};
}
