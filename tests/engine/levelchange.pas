; Game logic for the level-change program test: a few frames into the start map it asks for a
; missing map, a few frames later for the hall, and once on the hall it ends the server. Should
; the second request never be heard, the server ends after a while all the same.
builtin 20 precache_model(string name)
builtin 46 localcmd(string text)
builtin 70 changelevel(string name)

const string MISSING_MAP = "nosuch"
const string NEXT_MAP = "hall"
const string QUIT = "quit\n"
const string PLAYER_MODEL = "progs/player.mdl"  ; every player baseline names it
const float MISSING_FRAME = 5
const float NEXT_FRAME = 10
const float LAST_FRAME = 60

global float frames_run

init start_frame_func = StartFrame

function main()
end

function worldspawn()
    call precache_model, PLAYER_MODEL
    store_f 0, frames_run
end

function StartFrame()
    local float due
    eq_s map_name, NEXT_MAP, due
    if due, finish
    add_f frames_run, 1, frames_run
    eq_f frames_run, MISSING_FRAME, due
    ifnot due, later
    call changelevel, MISSING_MAP
later:
    eq_f frames_run, NEXT_FRAME, due
    ifnot due, last
    call changelevel, NEXT_MAP
last:
    eq_f frames_run, LAST_FRAME, due
    ifnot due, done
finish:
    call localcmd, QUIT
done:
end
