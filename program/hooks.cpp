// Program: the upper layers' routines put into the lower layers' hook records at start-up
#include "program/program.h"

#include <SDL.h>

#include <cstring>

#include "client/client.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/localserver.h"
#include "client/locations.h"
#include "client/menu.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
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
#include "game/model.h"
#include "game/server.h"
#include "game/slots.h"
#include "game/svframe.h"
#include "net/net.h"
#include "render/refrag.h"
#include "render/render.h"
#include "render/ralias.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsky.h"
#include "render/surfcache.h"
#include "render/video.h"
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

static void ReleaseSoundForVideo() {
    S_ReleaseMixing();
    Music_Resume();
    Osm_ResumeMod();
}

// ---- The host frame

static void LateInit() {
    if (game_kind == 4)
        Osm_Init();
}

static void Pacing(host_pacing *pacing) {
    pacing->timedemo = cls.timedemo;
    pacing->may_idle = !vid_window_state.active && (!sv.active || svs.slot_count == 1);
    const bool scaled = cls.demo_playback && cls.demo_speed != 0 && cls.demo_index == -1;
    pacing->demo_speed = scaled ? cls.demo_speed : 0;
}

static void BeginFrame(double seconds) {
    sv_frame_seconds = seconds;
    cl.frame_seconds = seconds;
    sound_frame_seconds = seconds;
    IN_ProcessEvents();
    IN_Frame();
}

static void SendAhead() {
    if (sv.active)
        CL_SendCmd();  // so that the server reads the command in this frame
}

static void Exchange() {
    if (sv.active)
        SV_RunFrame(sv_frame_seconds);
    if (!sv.active)  // no server, or its frame shut it down
        CL_SendCmd();
    if (cls.client_state == CLIENT_CONNECTED)
        CL_ReadFromServer(0, cl.frame_seconds);
}

static void UpdateWorld() {
    if (cls.signon == CLIENT_SIGNON_DONE && !sv.freeze_all && !cl.paused) {
        R_EffectUpdateParticles();
        CL_FadeDynamicLights();
    }
}

static void UpdateSound() {
    static const float zero[3] = {0, 0, 0};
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

static void ResetClient() {
    cls.demo_index = -1;
    cl.intermission = 0;
}

static void EndGameClient() {
    if (cls.demo_index != -1) {
        CL_EndDemoPlayback();
        CL_AdvanceDemoLoop();
    } else {
        SCR_ResumeUpdates();
        if (key_dest == KEY_GAME)
            Key_SetTarget(KEY_CONSOLE);
        CL_CloseConnection();
    }
}

static void ForgetLevel() {
    D_ClearSurfaceCache();
    Mod_MarkAllUnused();
    cls.signon = 0;
    sv = server_state{};
    cl = client_level{};
}

static void PrepareNewMap() {
    r_scene.world = cl.world_model;
    R_PrepareNewMap();
}

// The renderer keeps its own copy of a static entity, linked into the leafs it touches.
static void PlaceStatic(cl_entity *entity) {
    render_entity drawn;
    SCR_ToRenderEntity(entity, &drawn);
    drawn.owner = nullptr;  // the copy keeps its own pose state
    entity->efrag = R_PlaceEfrags(drawn, cls.signon);
}

static void BeginShutdown() {
    screen_updates_suspended = 1;
}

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
    static const float nowhere[3] = {};
    const int viewer = cl.view_entity_number;
    const bool placed = cl_entities && viewer >= 0 && viewer < CL_MAX_ENTITIES;
    return Location_NameAt(death ? cl.death_origin : placed ? cl_entities[viewer].origin : nowhere);
}

static void ScreenSize(int *height, int *console_width) {
    *height = vid_frame.height;
    *console_width = vid_frame.console_width;
}

static void RefreshAfterPrint() {
    if (cls.signon != CLIENT_SIGNON_DONE)
        SCR_RefreshScreen();
}

static int KeepCarriageReturns() {
    return hn_remove_cr.value == 0;
}

static int PlainDedicatedText() {
    return hn_dedicated_debrint.value != 0;
}

static int DefaultPort() {
    return net_default_port;
}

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
    vid_window_state.window = nullptr;
}

static void NoteResize() {
    VID_NoteResize(1);
}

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
    return cl.model_precache;
}

static int KeepSkillInhibits() {
    return hn_rbrint.value != 0;
}

static void CloseClientConnection() {
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
}

static void NoteDedicated(int dedicated) {
    cls.client_state = dedicated ? CLIENT_DEDICATED : CLIENT_DISCONNECTED;
}

// ---- Save games, game folders and the folder commands

static void BeginLoad() {
    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;
}

static void LeaveClientForLoad() {
    cls.demo_index = -1;
    CL_EmptyDemoLoop();
    CL_CloseConnection();
}

static void LeaveGameFolder() {
    Osm_Shutdown();
    Key_ClearServerBindings();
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
    gamedir_hooks.enter_game = LateInit;
    lists_hooks = {.next_key_name = Key_NextKeyName, .next_cached_sound = S_NextCachedSound};
    showfile_fullscreen_hook = [] { return vid_current_mode.kind == 1 ? 1 : 0; };
}

static int ClientConnected() {
    return cls.client_state == CLIENT_CONNECTED;
}

static void EffectLight(int key, const float origin[3], float radius, float min_light, float die_time) {
    dynamic_light *light = CL_TakeDynamicLight(key);
    for (int i = 0; i < 3; i++)
        light->origin[i] = origin[i];
    light->radius = radius;
    light->min_light = min_light;
    light->die_time = die_time;
}

void Program_Install() {
    Program_InstallTables();
    InstallSaveAndFolderHooks();

    Host_Hooks &host = host_hooks;
    host.late_init = LateInit;
    host.pacing = Pacing;
    host.begin_frame = BeginFrame;
    host.poll_network = NET_RunScheduledPolls;
    host.send_ahead = SendAhead;
    host.exchange = Exchange;
    host.refresh_screen = SCR_RefreshScreen;
    host.update_world = UpdateWorld;
    host.update_sound = UpdateSound;
    host.profiling = Profiling;
    host.active_clients = ActiveClients;
    host.resume_screen = SCR_ResumeUpdates;
    host.shutdown_server = ShutdownServer;
    host.close_connection = CL_CloseConnection;
    host.reset_client = ResetClient;
    host.end_game_client = EndGameClient;
    host.forget_level = ForgetLevel;
    client_hooks.prepare_new_map = PrepareNewMap;
    client_hooks.place_static = PlaceStatic;
    client_hooks.report_efrags = R_ReportEfragUsage;
    r_alias_light_sampler = R_SampleLightAt;  // models take the world's light where they stand
    host.begin_shutdown = BeginShutdown;
    host.shutdown_network = NET_Shutdown;
    host.shutdown_client = ShutdownClient;

    console_hooks = {
        .talk_sound = TalkSound,
        .screen_size = ScreenSize,
        .refresh_screen = RefreshAfterPrint,
        .keep_carriage_returns = KeepCarriageReturns,
        .plain_dedicated_text = PlainDedicatedText,
        .default_port = DefaultPort,
        .map_entities = MapEntities,
        .copy_screen = SCR_CopyScreenToClipboard,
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
    };
    particle_hooks = {.client_connected = ClientConnected, .dynamic_light = EffectLight};
    SCR_InstallVideoHooks();
    vid_hooks.invalidate_status_bar = Sbar_Invalidate;
    vid_hooks.pictures_reloaded = Sbar_LoadGraphics;
    vid_hooks.focus_lost = FocusLost;
    vid_hooks.refresh_input = IN_RefreshState;
    vid_hooks.release_keys = Key_ReleaseHeldKeys;
    chat_hooks = {.stat = ClientStat, .items = ChatItems, .time = ChatTime, .location = ChatLocation};
    vid_hooks.hold_sound = HoldSoundForVideo;
    vid_hooks.release_sound = ReleaseSoundForVideo;
    key_menu_hooks = {.on_key = M_OnKey, .toggle = M_Togglemenu_f, .switch_off = M_Off,
                      .capturing_raw_key = MenuCapture, .showing = MenuShowing};
}
