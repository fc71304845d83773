; The level: the world's own spawn function, the start points and the per-frame hook.

function main()
end

; Every player entity's baseline names the player model, so each level precaches it, and the
; sound of the level's trigger.
function worldspawn()
    call precache_model, PLAYER_MODEL
    call precache_model, WEAPON_MODEL
    call precache_model, CRATE_MODEL
    call precache_sound, TRIGGER_SOUND
    store_f 0, start_spots
    store_f 0, frames_run
    store_v '0 0 0', start_spot
    store_v '0 0 0', start_angles
end

; The first start point of the level is where every player appears.
function info_player_start()
    if start_spots, counted
    indirect_v self, .origin, start_spot
    indirect_v self, .angles, start_angles
counted:
    add_f start_spots, 1, start_spots
end

; A crate that breathes: its one frame is a group of poses, which the renderer runs through.
function misc_crate()
    call setmodel, self, CRATE_MODEL
end

; Lights are baked into the map; the entity only keeps its place.
function light()
end

function StartFrame()
    add_f frames_run, 1, frames_run
end
