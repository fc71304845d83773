; The players: spawn parameters across levels, joining and leaving, and placing the body.

; parm1 carries the health from level to level.
function SetNewParms()
    store_f FULL_HEALTH, parm1
end

function SetChangeParms()
    local float health_now
    indirect_f self, .health, health_now
    store_f health_now, parm1
    gt health_now, 0, health_now
    if health_now, done
    store_f FULL_HEALTH, parm1          ; the dead start the next level whole
done:
end

function ClientConnect()
end

function ClientDisconnect()
end

function ClientKill()
    local pointer at
    address self, .health, at
    storep_f 0, at
end

; The body carries the player model: the client moves only entities that have a model, and the
; view rides on this one. The box is set after it, since the model's own bounds come with it.
function PutClientInServer()
    local pointer at
    address self, .classname, at
    storep_s PLAYER_CLASS, at
    call setmodel, self, PLAYER_MODEL
    address self, .health, at
    storep_f parm1, at
    address self, .max_health, at
    storep_f FULL_HEALTH, at
    address self, .take_damage, at
    storep_f DAMAGE_AIM, at
    address self, .solid, at
    storep_f SOLID_SLIDE_BOX, at
    address self, .movetype, at
    storep_f MOVETYPE_WALK, at
    address self, .origin, at
    storep_v start_spot, at
    address self, .angles, at
    storep_v start_angles, at
    address self, .fix_angle, at
    storep_f 1, at
    address self, .view_offset, at
    storep_v PLAYER_EYE, at
    address self, .mins, at
    storep_v PLAYER_MINS, at
    address self, .maxs, at
    storep_v PLAYER_MAXS, at
    address self, .size, at
    storep_v PLAYER_SIZE, at
    address self, .weapon_model, at
    storep_s WEAPON_MODEL, at
end

; A player on the ground who holds jump leaves it upward; the engine's physics does the rest.
function PlayerPreThink()
    local float held
    local pointer at
    indirect_f self, .button2, held
    ifnot held, done
    indirect_f self, .flags, held
    bitand held, FL_ONGROUND, held
    ifnot held, done
    address self, .velocity_z, at
    storep_f JUMP_SPEED, at
    indirect_f self, .flags, held
    sub_f held, FL_ONGROUND, held
    address self, .flags, at
    storep_f held, at
done:
end

; Slime and lava hurt: a point a frame, which the client shows as a red flash, down to 1 health.
function PlayerPostThink()
    local float kind
    local float health_now
    local pointer at
    indirect_f self, .water_type, kind
    le kind, CONTENT_SLIME, kind
    ifnot kind, done
    indirect_f self, .damage_taken, kind
    add_f kind, 1, kind
    address self, .damage_taken, at
    storep_f kind, at
    indirect_f self, .health, health_now
    gt health_now, 1, kind
    ifnot kind, done
    sub_f health_now, 1, health_now
    address self, .health, at
    storep_f health_now, at
done:
end
