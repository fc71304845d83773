// Game simulation: the builtins that reach clients, and the server's map rotation
#pragma once

struct cvar;

void PF_play_sound();
void PF_spawn_particles();
void PF_emit_byte();
void PF_emit_char();
void PF_emit_short();
void PF_emit_long();
void PF_emit_coord();
void PF_emit_angle();
void PF_emit_string();
void PF_emit_entity();
void PF_broadcast_print();
void PF_client_print();
void PF_client_center_print();
void PF_send_client_command();
void PF_set_light_style();
void PF_start_static_sound();
void PF_make_static_entity();
void PF_load_spawn_parms();
void PF_request_level_change();

// The next name of sv_map_rotation (wrapping), in a buffer of 64 bytes.
const char *SV_NextRotationMap();
// Change callback of sv_map_rotation: commas and semicolons become spaces, the index restarts.
void SV_MapRotationChanged(cvar *variable);
