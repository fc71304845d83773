; The sample game's logic: its own constants, globals and fields beside the system ones that
; every program has, and the entry functions the engine calls through the system globals.

const float MOVETYPE_NONE = 0
const float MOVETYPE_WALK = 3
const float SOLID_NONE = 0
const float SOLID_SLIDE_BOX = 3
const float SOLID_TRIGGER = 1
const float SOLID_BSP = 4
const float MOVETYPE_PUSH = 7
const float FL_ONGROUND = 512
const float JUMP_SPEED = 270
const float DOOR_SPEED = 100
const float DOOR_TRAVEL = 1.2          ; seconds the door rises
const string FLICKER = "mmamammmmammamamaaamammma"
const float DAMAGE_AIM = 2
const float FULL_HEALTH = 100
const string PLAYER_CLASS = "player"
const vector PLAYER_MINS = '-16 -16 -24'
const vector PLAYER_MAXS = '16 16 32'
const vector PLAYER_SIZE = '32 32 56'
const vector PLAYER_EYE = '0 0 22'
const string PLAYER_MODEL = "progs/player.mdl"
const string WEAPON_MODEL = "progs/v_rod.mdl"
const string CRATE_MODEL = "progs/crate.mdl"
const string TRIGGER_SOUND = "misc/trigger.wav"

; The engine's functions the logic calls.
builtin 19 precache_sound(string name)
builtin 20 precache_model(string name)
builtin 3 setmodel(entity e, string name)
builtin 8 sound(entity e, float channel, string sample, float volume, float attenuation)
builtin 18 find(entity start, field f, string text)
builtin 35 lightstyle(float style, string pattern)

global vector start_spot        ; where the level's first info_player_start stands
global vector start_angles      ; and where it looks
global float start_spots        ; how many start points the level has
global float frames_run         ; physics frames since the level began
global entity nobody            ; never set: the world, where a search starts
global function no_function     ; never set: clears a touch

field float max_health

init start_frame_func = StartFrame
init player_pre_think_func = PlayerPreThink
init player_post_think_func = PlayerPostThink
init client_kill_func = ClientKill
init client_connect_func = ClientConnect
init put_client_in_server_func = PutClientInServer
init client_disconnect_func = ClientDisconnect
init set_new_parms_func = SetNewParms
init set_change_parms_func = SetChangeParms
