// Client and user interface: the client's records kept across levels and per level
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/message.h"
#include "game/models/model.h"

struct cvar;

// Settings of the client (owner CL_Init).
extern cvar con_logcenterprint;  // centre messages logged to the console: 0 no, 1 outside deathmatch, 2 always
extern cvar cfg_unbindall;  // config.cfg starts its bindings with unbindall
extern cvar con_verbose;    // a variable shown by name also prints its description
extern cvar hn_rbrint;      // the entity spawner keeps the skill inhibits in deathmatch
extern cvar hn_bindprotect;  // server-sent binds: 0 taken, 1 ignored, 2 ignored and reported
extern cvar cl_shownet, cl_nolerp, cl_autodemo, cl_name, cl_color, rcon_server, cutscene;
extern cvar hn_download_http, hn_download_http_url, hn_download_http_locs;
extern cvar *const client_cvars[];
struct command_row;
extern const command_row client_commands[];  // disconnect, entities

void CL_Init();

inline constexpr int CLIENT_DEDICATED = 0, CLIENT_DISCONNECTED = 1, CLIENT_CONNECTED = 2;
inline constexpr int CLIENT_SIGNON_DONE = 4;
inline constexpr int CLIENT_MAX_DEMOS = 32;
inline constexpr int CLIENT_SPAWN_TEXT = 2048;  // the map command's arguments after the level name

struct bsocket;

struct cl_download_progress {
    char name[64];  // non-empty while a download runs
    float fraction;
    int total_size;
    int abort_hint;
    int cancelled;
    int abort_by_disconnect;  // set by disconnect while the download runs
};

struct client_persist {
    int client_state;   // CLIENT_DEDICATED, CLIENT_DISCONNECTED or CLIENT_CONNECTED
    int signon;         // sign-on stage 0..4; 4 is fully signed on
    int demo_playback;
    int demo_reverse = 0;  // the demo plays backwards
    int demo_recording = 0;
    int timedemo = 0;
    float demo_speed = 0;  // demo playback speed factor, 0 for normal speed
    int demo_index = -1;   // -1 when no demo loop runs
    sizebuf message = {};  // reliable messages waiting to be sent to the server
    char map_command[64] = {};         // the map command that started the local game
    char spawn_parameters[CLIENT_SPAWN_TEXT] = {};  // sent to the server at sign-on
    char demos[CLIENT_MAX_DEMOS][64] = {};  // the start-up demo loop
    bsocket *connection = nullptr;         // to the server, while connected
    char last_server[64] = {};             // reconnect goes here
    char rcon_address[64] = {};            // the server the remote console addresses
    cl_download_progress download = {};    // the running map download
    // demos: the file being recorded or played, its place and the timedemo's counters
    FILE *demofile = nullptr;
    char demo_path[1024] = {};       // absolute path of the demo being recorded or played
    char demo_temp_path[1024] = {};  // a demo extracted from an archive, deleted when playback ends
    int demo_file_length = 0, demo_data_start = 0;  // the played demo's size and its first byte in the file
    int demo_message_pos = 0;        // file offset of the block read last
    int title_demo = 0;              // the played demo is a title demo
    int auto_demo = 0;               // the recording is an automatic demo
    int forcetrack = -1;             // music track forced by the demo, -1 none
    int capturing = 0, capture_requested = 0;
    int timedemo_last_frame = 0, td_startframe = 0;
    double td_starttime = 0;
};
extern client_persist cls;

struct model;
struct sfx_t;

inline constexpr int CL_MAX_ENTITIES = 8192;      // the client entity limit
inline constexpr int CL_MAX_PRECACHE = 2048;      // entries of each precache list
inline constexpr int CL_MAX_STATS = 32;
inline constexpr int CL_MAX_LIGHTSTYLES = 64;
inline constexpr int CL_MAX_SCOREBOARD = 16;
inline constexpr int CL_MAX_VISIBLE = 4096;
inline constexpr int CL_MAX_DLIGHTS = 128;

inline constexpr int ENT_LERP_MOVE = 0x01;
inline constexpr int ENT_LERP_RESET_POSE = 0x02;
inline constexpr int ENT_LERP_RESET_POSE_NEXT = 0x04;
inline constexpr int ENT_LERP_RESET_MOVE = 0x08;
inline constexpr int ENT_LERP_FINISH = 0x10;

// Stats by index.
inline constexpr int STAT_HEALTH = 0, STAT_WEAPON = 2, STAT_AMMO = 3, STAT_ARMOR = 4, STAT_WEAPONFRAME = 5;
inline constexpr int STAT_SHELLS = 6, STAT_NAILS = 7, STAT_ROCKETS = 8, STAT_CELLS = 9, STAT_ACTIVEWEAPON = 10;
inline constexpr int STAT_SECRETS = 13, STAT_MONSTERS = 14;

// The state an entity's updates are relative to.
struct cl_baseline {
    float origin[3];
    float angles[3];
    uint16_t modelindex;
    uint16_t frame;
    uint8_t colormap;
    uint8_t skin;
    uint8_t alpha;
    int effects;
};

struct cl_entity {
    int force_link;  // the next relink places it without interpolation
    float world_to_entity[16];
    cl_baseline baseline;
    double msg_time;        // server time of the message that last named it
    float msg_origins[2][3];  // [0] latest, [1] previous
    float origin[3];
    float msg_angles[2][3];
    float angles[3];
    struct model *model;  // null: not drawn
    const uint8_t *colormap;
    int model_index;
    void *efrag;
    int frame;
    float sync_base;
    int effects;
    int skin;
    float next_trail_time;
    float trail_point[3];
    uint8_t alpha;  // 0 opaque default, 1..255 alpha
    uint8_t lerp_flags;
    float pose_start, pose_interval, lerp_finish;
    int16_t previous_pose, current_pose;
    float move_start;
    float previous_origin[3], current_origin[3], previous_angles[3], current_angles[3];
};

struct dynamic_light {
    float origin[3];
    float transformed_origin[3];
    float radius;  // 0 off
    float die_time;
    float decay;
    float min_light;
    int key;
};

struct lightstyle_slot {
    int length;
    char map[64];
    char average;
    char peak;
};

// One team of the match extension's team scores; colors (shirt * 16 + team) 0 marks an unused entry.
struct team_score {
    int colors;
    int frags;
};
inline constexpr int CL_MAX_TEAMS = 14;

struct score_slot {
    char name[32];
    int frags;
    int colors;  // top * 16 + bottom
    int ping;
    uint8_t translations[64 * 256];
};

// What the player asks for in one frame: view angles and movement along the view.
struct move_command {
    float view_angles[3];
    float forward_move, side_move, up_move;
};

// A screen tint: a colour and how strongly it covers the palette (percent).
struct view_tint {
    int red, green, blue, percent;
};
inline constexpr int TINT_CONTENTS = 0, TINT_DAMAGE = 1, TINT_BONUS = 2, TINT_POWERUP = 3, TINT_COUNT = 4;
inline constexpr int CL_MAX_BEAMS = 32;
inline constexpr int CL_MAX_TEMP_ENTITIES = 256;

// A lightning beam; a null model is a free slot.
struct beam_slot {
    int entity;
    struct model *model;
    float end_time;
    float start[3], end[3];
};

// Cleared whole by each server information message.
struct client_level {
    // what the host and the other modules kept here before the level state existed
    int client_game_type;  // 1 in a deathmatch game
    int paused = 0;
    int intermission = 0;
    double frame_seconds = 0;  // set by the host every due frame
    char model_name[64] = {};  // the map name, empty before the first pass
    model *model_precache[MAX_MODELS] = {};  // the server's model list, by model index
    sfx_t *sound_precache[CL_MAX_PRECACHE] = {};
    // player state
    int stats[CL_MAX_STATS] = {};
    int items = 0;
    float item_gain_times[32] = {};
    float msg_view_angles[2][3] = {};
    float viewangles[3] = {};
    float lerped_view_angles[3] = {};
    double setangle_smooth_end = 0;
    float msg_velocity[2][3] = {};
    float velocity[3] = {};
    float punch_angle[3] = {};
    float punch_latest[3] = {}, punch_previous[3] = {};  // the gun kick the view smooths between
    float ideal_pitch = 0;
    float view_height = 0;
    int on_ground = 0, in_water = 0;
    int completed_time = 0;
    float death_origin[3] = {};
    // clocks
    double server_times[2] = {};  // [0] latest svc_time, [1] previous
    double time = 0, anim_time = 0, old_time = 0;
    float last_received = 0;
    // the level
    char level_title[128] = {};
    int view_entity_number = 0;
    int maxclients = 0;
    int protocol = 0;
    int odd_update_noted = 0;
    int music_track = 0, music_loop_track = 0;
    lightstyle_slot lightstyles[CL_MAX_LIGHTSTYLES] = {};
    dynamic_light dlights[CL_MAX_DLIGHTS] = {};
    score_slot *scores = nullptr;
    model *world_model = nullptr;
    cl_entity view_model_entity = {};
    // entities
    int num_statics = 0;
    int entity_count = 0;  // highest used number + 1
    cl_entity *visible_entities[CL_MAX_VISIBLE] = {};
    int visible_entity_count = 0;
    // extension messages (client/extensions): team scores, match clock, server hints
    team_score team_scores[CL_MAX_TEAMS] = {};
    int team_game = 0;  // the team scores are in use
    int match_minutes = 255, match_seconds = 0;  // minutes 255: no match running, 254 sudden death
    double match_clock_start = 0, match_pause_start = 0;
    double last_ping_list = 0;
    char hints[3][64] = {};  // game, skill, file-server port as received
    int skill_hint = 0, fileserver_port_hint = 0;
    // movement
    move_command cmd = {};   // the last command sent
    int move_messages = 0;   // sent this level; the first two stay home
    int pending_impulse = 0;  // goes out with the next move message
    int noclip_angle_hack = 0;  // setpos put the player in noclip: the mouse's forward motion moves up
    struct {
        int set;
        float origin[3], angles[3];
    } stored_view = {};  // the point viewpos stored for setpos
    // view effects and the screen
    view_tint colour_shifts[TINT_COUNT] = {};
    view_tint prev_colour_shifts[TINT_COUNT] = {};  // at the last palette rebuild
    view_tint empty_shift = {};                     // set by v_cshift
    float damage_kick_time = 0, damage_kick_roll = 0, damage_kick_pitch = 0;
    float face_anim_time = 0;  // the status bar's pain face lasts until then
    float pitch_speed = 0;     // the pitch returning to level, degrees per second
    int no_pitch_drift = 0;
    float drift_move = 0;      // seconds run at full forward speed
    double last_stop = 0;      // client time the return was last held
    float center_end_time = 0;  // 0: no centre print
    // temporary entities
    beam_slot beams[CL_MAX_BEAMS] = {};
    cl_entity temp_entities[CL_MAX_TEMP_ENTITIES] = {};
    int num_temp_entities = 0;
    double beam_overflow_warned = 0;  // real time of the last "Beam list overflow!"; 0 never
    // status bar and scoreboards
    double ping_request_time = 0;  // client time of the last ping request
    int ping_reply_expected = 0;
};
extern client_level cl;

// The world's keys that the map report shows, read when the client enters a map.
struct world_key_number {
    int set;
    float value;
};
struct client_world_key_record {
    char sky[64], fog[64];  // empty when the map names none
    world_key_number skyfog, lava, slime, water, sound_clip;
};
extern client_world_key_record cl_world_keys;
// Reads the keys from the world's entity text (null: none) and starts the level's water-vis anew.
void CL_ReadWorldKeys(const char *entities);
extern cl_entity *cl_entities;  // CL_MAX_ENTITIES of them in the hunk, null before the first level
extern int cl_entity_limit;

// What the client needs of the renderer; each null until the renderer sets it.
struct Client_Hooks {
    void (*prepare_new_map)();
    const uint8_t *(*default_colormap)();  // 64 rows of 256 bytes
    void (*place_static)(cl_entity *entity);
    void (*report_efrags)(int signon);  // at each sign-on stage
};
extern Client_Hooks client_hooks;

// Usage against the standard limits, current and peak, for the developer statistics.
struct client_limit_count {
    int current, peak;
};
struct client_limit_counts {
    client_limit_count visible_entities, temp_entities, beams, dynamic_lights;
};
extern client_limit_counts cl_limits;

// Level state for a new server information message.
void CL_ClearState(int protocol);
dynamic_light *CL_TakeDynamicLight(int key);

void CL_SendCmd();
void CL_ReadFromServer(int unused, double frame_seconds);
// Connects to the host (null: the last one again); a failure is a Host_Error.
void CL_EstablishConnection(const char *host);
void CL_CloseConnection();
void CL_EndDemoPlayback();
void CL_AdvanceDemoLoop();
void CL_EmptyDemoLoop();
void CL_FadeDynamicLights();

struct Core_LineTokens;
// Queues a command line for the server (the command relay's client side); 0 when not connected.
int CL_RelayToServer(Core_LineTokens *args);
