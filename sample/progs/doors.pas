; Doors and triggers: a door is a pusher that rises when a player walks into the trigger of
; its room, which also plays the trigger's sound and sets the room's light flickering.

; The brush entities keep their own model, as the map gave it; the solid type comes first, as
; setting the model links the entity by it.
function brush_entity(float movetype, float solid)
    local pointer at
    local string own_model
    address self, .movetype, at
    storep_f movetype, at
    address self, .solid, at
    storep_f solid, at
    indirect_s self, .model, own_model
    call setmodel, self, own_model
end

function func_door()
    call brush_entity, MOVETYPE_PUSH, SOLID_BSP
end

function func_plat()
    call brush_entity, MOVETYPE_PUSH, SOLID_BSP
end

function trigger_once()
    local pointer at
    call brush_entity, MOVETYPE_NONE, SOLID_TRIGGER
    address self, .touch, at
    storep_fnc trigger_touch, at
end

function info_player_deathmatch()
end

; A trigger works once, and only for a player.
function trigger_touch()
    local string class
    local entity door
    local float local_now
    local pointer at
    indirect_s other, .classname, class
    ne_s class, PLAYER_CLASS, local_now
    if local_now, done
    address self, .touch, at
    storep_fnc no_function, at
    call sound, self, 0, TRIGGER_SOUND, 1, 1
    call lightstyle, 0, FLICKER
    call find, nobody, .classname, "func_door"
    store_ent result, door
    not_ent door, local_now
    if local_now, done
    address door, .velocity_z, at
    storep_f DOOR_SPEED, at
    indirect_f door, .local_time, local_now
    add_f local_now, DOOR_TRAVEL, local_now
    address door, .next_think, at
    storep_f local_now, at
    address door, .think, at
    storep_fnc door_stop, at
done:
end

function door_stop()
    local pointer at
    address self, .velocity, at
    storep_v '0 0 0', at
end
