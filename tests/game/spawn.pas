; Game logic for the spawn tests: the precaches of the world, spawn functions that leave their
; entities as the map's text set them, the spawn parameters and a count of physics frames.

const string PLAYER_MODEL = "progs/player.mdl"
const string TORCH_MODEL = "progs/torch.mdl"
const string HUM_SOUND = "ambience/hum.wav"

builtin 19 precache_sound(string name)
builtin 20 precache_model(string name)

global float frames_run     ; physics frames since the level began
global float things         ; info_thing entities spawned
global float precache_late  ; set: StartFrame precaches, which only a spawn function may

init start_frame_func = StartFrame
init player_pre_think_func = PlayerPreThink
init player_post_think_func = PlayerPostThink
init set_new_parms_func = SetNewParms
init set_change_parms_func = SetChangeParms

function worldspawn()
    call precache_model, PLAYER_MODEL
    call precache_model, TORCH_MODEL
    call precache_sound, HUM_SOUND
    call precache_model, PLAYER_MODEL   ; a second time: the list keeps one entry
end

function info_player_start()
end

function func_door()
end

function light_torch()
end

function lamp()
end

function info_thing()
    add_f things, 1, things
end

function StartFrame()
    add_f frames_run, 1, frames_run
    ifnot precache_late, done
    call precache_model, TORCH_MODEL
done:
end

function PlayerPreThink()
end

function PlayerPostThink()
end

function SetNewParms()
    store_f 7, parm1
    store_f 8, parm16
end

; The health of the leaving player is kept in parm1.
function SetChangeParms()
    indirect_f self, .health, parm1
end

; The players' side, for the sign-on and client-command tests.
init client_connect_func = ClientConnect
init put_client_in_server_func = PutClientInServer
init client_kill_func = ClientKill

global float connects  ; ClientConnect calls

function ClientConnect()
    add_f connects, 1, connects
end

function PutClientInServer()
    local pointer at
    address self, .health, at
    storep_f 100, at
end

function ClientKill()
    local pointer at
    address self, .health, at
    storep_f 0, at
end
