// Game simulation: the builtin functions that the game logic calls by number
#include "game/interpreter.h"

#include <cstring>

#include "game/model.h"
#include "game/progs.h"
#include "game/server.h"

// Numbers that no builtin uses.
static void PF_unimplemented() {
    // The table also holds this function at its unused numbers, so a call to one of them ends in a
    // run error like any other fault of the program.
    PR_RaiseRunError("unimplemented builtin");
}

// ---- Precaching: the spawn functions fill the server's lists of models and sounds.

// The first empty entry of the list takes the program's own text; an equal entry ends the search.
// Returns the index, or -1 when the list is full.
static int PrecacheName(const char **list, const char *name) {
    // The list fills from the front without gaps, so the first null entry proves that the name is
    // not in it yet. With "a" and "b" present, "b" gives 1 and a new "c" is stored at 2.
    for (int i = 0; i < MAX_PRECACHE; i++) {
        if (!list[i]) {
            // Keeps the pointer and not a copy, so the text has to live as long as the list is
            // used.
            list[i] = name;
            return i;
        }
        if (std::strcmp(list[i], name) == 0)
            return i;
    }
    // Reached when every entry is taken by some other name. A name already in a full list is still
    // found above.
    return -1;
}

// The argument, returned as the result, after the checks every precache makes.
static const char *PrecacheArgument() {
    // The lists may grow while the server is loading a level and at no other time. The code after
    // each of these checks relies on the run error not returning.
    if (sv.state != SERVER_LOADING)
        PR_RaiseRunError("PF_Precache_*: Precache can only be done in spawn functions");
    int32_t *words = PR_GlobalWords();
    // Copies the raw 32-bit word, so the program gets back the same string reference it passed in.
    // This must happen before anything else writes the return slot.
    words[OFS_RETURN] = words[OFS_PARM0];
    const char *name = PR_GetString(words[OFS_PARM0]);
    // Refuses an empty string, whose first byte is 0, along with a leading space or control
    // character. The signed cast makes bytes from 128 up negative, so they are refused too: 225
    // reads as -31.
    if (static_cast<signed char>(name[0]) <= ' ')
        PR_RaiseRunError("Bad string");
    return name;
}

// Enters the name in the list and does no loading here. The index is needed just to notice a full
// list, as the program receives its own argument back.
static void PF_precache_sound() {
    const char *name = PrecacheArgument();
    if (PrecacheName(sv.sound_precache, name) < 0)
        PR_RaiseRunError("PF_precache_sound: overflow");
}

// Enters the name and makes sure that the same index in sv.models has a model, so the two arrays
// stay parallel.
static void PF_precache_model() {
    const char *name = PrecacheArgument();
    const int index = PrecacheName(sv.model_precache, name);
    if (index < 0)
        PR_RaiseRunError("PF_precache_model: overflow");
    // Precaching a name twice gives the same index, and the filled slot then prevents a second
    // load.
    if (!sv.models[index])
        sv.models[index] = Mod_LoadByName(name, 1);
}

// Hands the argument back without the loading-state and text checks that PrecacheArgument makes,
// so it can be called at any time and changes neither list.
static void PF_precache_noop() {
    int32_t *words = PR_GlobalWords();
    words[OFS_RETURN] = words[OFS_PARM0];
}

// The routines not built yet are null: calling one is a run error that names it.
builtin_row builtin_table[PR_BUILTIN_COUNT] = {
    {"PF_unimplemented", PF_unimplemented},  // 0
    {"PF_angle_vectors", nullptr},  // 1
    {"PF_set_position", nullptr},  // 2
    {"PF_apply_model", nullptr},  // 3
    {"PF_set_bounds", nullptr},  // 4
    {"PF_unimplemented", PF_unimplemented},  // 5
    {"PF_debug_break", nullptr},  // 6
    {"PF_random_fraction", nullptr},  // 7
    {"PF_play_sound", nullptr},  // 8
    {"PF_normalize_vector", nullptr},  // 9
    {"PF_program_error", nullptr},  // 10
    {"PF_entity_error", nullptr},  // 11
    {"PF_vector_length", nullptr},  // 12
    {"PF_vector_to_yaw", nullptr},  // 13
    {"PF_new_entity", nullptr},  // 14
    {"PF_free_entity", nullptr},  // 15
    {"PF_trace_segment", nullptr},  // 16
    {"PF_visible_client", nullptr},  // 17
    {"PF_Find", nullptr},  // 18
    {"PF_precache_sound", PF_precache_sound},  // 19
    {"PF_precache_model", PF_precache_model},  // 20
    {"PF_send_client_command", nullptr},  // 21
    {"PF_entities_in_radius", nullptr},  // 22
    {"PF_broadcast_print", nullptr},  // 23
    {"PF_client_print", nullptr},  // 24
    {"PF_debug_print", nullptr},  // 25
    {"PF_number_to_text", nullptr},  // 26
    {"PF_vector_to_text", nullptr},  // 27
    {"PF_dump_entities", nullptr},  // 28
    {"PF_trace_enable", nullptr},  // 29
    {"PF_trace_disable", nullptr},  // 30
    {"PF_print_entity", nullptr},  // 31
    {"PF_step_move", nullptr},  // 32
    {"PF_unimplemented", PF_unimplemented},  // 33
    {"PF_drop_to_ground", nullptr},  // 34
    {"PF_set_light_style", nullptr},  // 35
    {"PF_round", nullptr},  // 36
    {"PF_round_down", nullptr},  // 37
    {"PF_round_up", nullptr},  // 38
    {"PF_unimplemented", PF_unimplemented},  // 39
    {"PF_on_solid_ground", nullptr},  // 40
    {"PF_contents_at_point", nullptr},  // 41
    {"PF_unimplemented", PF_unimplemented},  // 42
    {"PF_absolute", nullptr},  // 43
    {"PF_aim_direction", nullptr},  // 44
    {"PF_cvar_get", nullptr},  // 45
    {"PF_local_command", nullptr},  // 46
    {"PF_next_used_entity", nullptr},  // 47
    {"PF_spawn_particles", nullptr},  // 48
    {"PF_turn_yaw", nullptr},  // 49
    {"PF_unimplemented", PF_unimplemented},  // 50
    {"PF_vector_to_angles", nullptr},  // 51
    {"PF_emit_byte", nullptr},  // 52
    {"PF_emit_char", nullptr},  // 53
    {"PF_emit_short", nullptr},  // 54
    {"PF_emit_long", nullptr},  // 55
    {"PF_emit_coord", nullptr},  // 56
    {"PF_emit_angle", nullptr},  // 57
    {"PF_emit_string", nullptr},  // 58
    {"PF_emit_entity", nullptr},  // 59
    {"PF_sine", nullptr},  // 60
    {"PF_cosine", nullptr},  // 61
    {"PF_square_root", nullptr},  // 62
    {"PF_changepitch", nullptr},  // 63
    {"PF_trace_toss_path", nullptr},  // 64
    {"PF_entity_to_text", nullptr},  // 65
    {"PF_unimplemented", PF_unimplemented},  // 66
    {"PF_move_toward_goal", nullptr},  // 67
    {"PF_precache_noop", PF_precache_noop},  // 68
    {"PF_make_static_entity", nullptr},  // 69
    {"PF_request_level_change", nullptr},  // 70
    {"PF_unimplemented", PF_unimplemented},  // 71
    {"PF_cvar_set", nullptr},  // 72
    {"PF_client_center_print", nullptr},  // 73
    {"PF_start_static_sound", nullptr},  // 74
    {"PF_precache_model", PF_precache_model},  // 75
    {"PF_precache_sound", PF_precache_sound},  // 76
    {"PF_precache_noop", PF_precache_noop},  // 77
    {"PF_load_spawn_parms", nullptr},  // 78
};
