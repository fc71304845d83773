; Game logic for the entity tests: a field and a saved global of every type, the spawn
; functions that the entity loader calls, and the functions the compatibility fixes look for.

field string note
field float weight
field vector spot
field entity friend
field field aim_field
field function on_use
field pointer handle_field
field float light_lev

global string saved_text = "start"
global float saved_number = 5
global entity saved_entity
global vector saved_spot = '1 2 3'
global function kept_function = worldspawn
global float spawned

function worldspawn()
end

function info_thing()
    add_f spawned, 1, spawned
end

function func_train()
end

function monster_fish()
    add_f total_monsters, 1, total_monsters
end

function monster_dog()
    add_f total_monsters, 1, total_monsters
end

function item_health()
end

function Killed(entity target, entity attacker)
end

function PutClientInServer()
end
