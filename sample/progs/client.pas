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

function PutClientInServer()
    local pointer at
    address self, .classname, at
    storep_s PLAYER_CLASS, at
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

function PlayerPostThink()
end
