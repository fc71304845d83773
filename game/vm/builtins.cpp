// Game simulation: the builtin functions that the game logic calls by number
#include "game/vm/interpreter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "game/vm/builtinargs.h"
#include "game/models/model.h"
#include "game/world/monstermove.h"
#include "game/vm/msgbuiltins.h"
#include "game/world/physics.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/trace.h"
#include "game/vm/vmcommands.h"
#include "game/vm/vmfixes.h"
#include "game/world/world.h"

// Numbers that no builtin uses.
static void PF_unimplemented() {
    // Fills the unused rows of builtin_table, so a call by such a number ends in a run error
    // instead of a jump through a null pointer.
    PR_RaiseRunError("unimplemented builtin");
}

// ---- Shared argument handling

const char *PF_JoinTexts(int first) {
    // There is one buffer for all callers, so a text must be used before the next join.
    static char joined[1024];
    joined[0] = 0;
    size_t used = 0;
    for (int i = first; i < pr_exec.argument_count && i < PROGS_MAX_PARMS; i++) {
        const char *text = PF_String(i);
        // One byte is kept for the terminator. With 1020 characters used, room is 3, so a text of
        // 10 characters adds its first 3 and later texts add nothing.
        const size_t room = sizeof(joined) - 1 - used;
        size_t length = std::strlen(text);
        if (length > room)
            length = room;
        std::memcpy(joined + used, text, length);
        used += length;
        joined[used] = 0;
    }
    return joined;
}

// Client entities directly follow the world, which is number 0, so 0 can stand for "not a client"
// without clashing with a player.
int PF_ClientNumber(const edict *entity) {
    const int number = NUM_FOR_EDICT(entity);
    return number >= 1 && number <= svs.max_players ? number : 0;
}

// Text results: a ring of 16 buffers, so a result lives until 16 further conversions.
static char text_ring[16][1024];
static int text_ring_next;

// Hands out the buffers in turn, going from 15 back to 0. The old text stays in a buffer until the
// caller writes over it.
static char *NextRingText() {
    char *text = text_ring[text_ring_next];
    text_ring_next = (text_ring_next + 1) % 16;
    return text;
}
static void ReturnRingText(const char *text) {
    PR_GlobalWords()[OFS_RETURN] = PR_RegisterEngineString(text);
}

// ---- Numbers and vectors

static void PF_angle_vectors() {
    // The three directions go into system globals, not into the result. PF_aim_direction later
    // reads dir_forward from there.
    progs_system_globals *g = PR_Globals();
    Vec3_DirectionsFromAngles(PF_Vector(0), g->dir_forward, g->dir_right, g->dir_up);
}

static void PF_random_fraction() {
    // The mask keeps 15 bits, 0 to 32767, so the result runs from 0 to 1 with both ends possible.
    // Game logic that scales it to an index must allow for exactly 1.
    PF_ReturnFloat(static_cast<float>(std::rand() & 0x7fff) / 32767.0f);
}

static float PlainLength(const float *v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

static void PF_normalize_vector() {
    const float *v = PF_Vector(0);
    const float length = PlainLength(v);
    float out[3] = {0, 0, 0};
    // A zero vector has no direction; it comes back as zero instead of being divided by its
    // length.
    if (length != 0) {
        const float scale = 1 / length;
        for (int i = 0; i < 3; i++)
            out[i] = v[i] * scale;
    }
    PF_ReturnVector(out);
}

static void PF_vector_length() {
    PF_ReturnFloat(PlainLength(PF_Vector(0)));
}

// Degrees truncated to a whole number, plus 360 when negative.
static float WholeDegrees(double radians) {
    // The cast drops the fraction toward zero before the sign is tested: -45.7 becomes -45 and
    // then 315, while -0.5 becomes 0 and stays 0. The result is thus a whole number from 0 to 359
    // for angles from atan2.
    float degrees = static_cast<float>(static_cast<int>(radians * 180 / M_PI));
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

static void PF_vector_to_yaw() {
    const float *v = PF_Vector(0);
    // A vector without a horizontal part has no yaw and gives 0. For (0, -1, 0) atan2 gives -90
    // degrees, which is returned as 270.
    PF_ReturnFloat(v[0] == 0 && v[1] == 0 ? 0 : WholeDegrees(std::atan2(v[1], v[0])));
}

static void PF_vector_to_angles() {
    const float *v = PF_Vector(0);
    float angles[3] = {0, 0, 0};
    // Straight up or down leaves the yaw at 0 and sets only the pitch: 90 for up, 270 otherwise.
    // The zero vector also lands here and gets 270.
    if (v[0] == 0 && v[1] == 0) {
        angles[0] = v[2] > 0 ? 90 : 270;
    } else {
        angles[1] = WholeDegrees(std::atan2(v[1], v[0]));
        // Pitch is the angle between the vector and its horizontal length, so (3, 4, 5) compares 5
        // with 5 and gives 45.
        angles[0] = WholeDegrees(std::atan2(v[2], std::sqrt(v[0] * v[0] + v[1] * v[1])));
    }
    PF_ReturnVector(angles);
}

// A float of any size turned into a whole number without undefined conversion.
static float Truncated(float x) {
    // Infinities and NaN pass through unchanged; other values lose their fraction but stay floats,
    // so their size does not matter.
    return std::isfinite(x) ? std::trunc(x) : x;
}

static void PF_round() {
    const float x = PF_Float(0);
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    PF_ReturnFloat(x > 0 ? Truncated(x + 0.5f) : Truncated(x - 0.5f));
}
static void PF_round_down() {
    PF_ReturnFloat(std::floor(PF_Float(0)));
}
static void PF_round_up() {
    PF_ReturnFloat(std::ceil(PF_Float(0)));
}
static void PF_absolute() {
    PF_ReturnFloat(std::fabs(PF_Float(0)));
}
static void PF_sine() {
    PF_ReturnFloat(std::sin(PF_Float(0)));
}
static void PF_cosine() {
    PF_ReturnFloat(std::cos(PF_Float(0)));
}
static void PF_square_root() {
    PF_ReturnFloat(std::sqrt(PF_Float(0)));
}

// ---- Entities

static void PF_new_entity() {
    PF_ReturnEntity(ED_Alloc());
}

static void PF_free_entity() {
    edict *entity = PF_Entity(0);
    // Freeing the world is a fault of the game logic (it would lose the map's collision).
    if (entity == sv.edicts)
        PR_RaiseRunError("PF_free_entity: tried to remove the world");
    // The hook can claim the entity, in which case it is not freed here.
    if (!PR_KeyHookKeepsEntity(entity))
        ED_FreeEdict(entity);
}

// Every change of origin or bounds in these builtins ends with this call, so that the area links
// match the entity's new place. It must come after the fields are written.
static void Relink(edict *entity) {
    SV_AreaLinkEdict(entity, 0);
}

static void PF_set_position() {
    edict *entity = PF_Entity(0);
    Vec3_Copy(PF_Vector(1), ED_Fields(entity)->origin);
    Relink(entity);
}

// Sets both corners and the size derived from them, so the three fields agree: corners of -16 and
// 16 give a size of 32. The order of the corners is checked on each axis before any field is
// written.
static void SetBounds(edict *entity, const float *mins, const float *maxs) {
    for (int i = 0; i < 3; i++)
        if (mins[i] > maxs[i])
            PR_RaiseRunError("backwards mins/maxs");
    edict_fields *v = ED_Fields(entity);
    Vec3_Copy(mins, v->mins);
    Vec3_Copy(maxs, v->maxs);
    Vec3_Subtract(maxs, mins, v->size);
    Relink(entity);
}

static void PF_set_bounds() {
    float mins[3], maxs[3];
    Vec3_Copy(PF_Vector(1), mins);
    Vec3_Copy(PF_Vector(2), maxs);
    SetBounds(PF_Entity(0), mins, maxs);
}

static void PF_apply_model() {
    edict *entity = PF_Entity(0);
    const char *name = PF_String(1);
    int index = 0;
    // Empty entries are stepped over, and the position of the match becomes the entity's
    // modelindex.
    while (index < MAX_PRECACHE && !(sv.model_precache[index] && std::strcmp(sv.model_precache[index], name) == 0))
        index++;
    // The lines below use index to read the list, so they depend on the error call not returning.
    if (index == MAX_PRECACHE)
        PR_RaiseRunError("no precache: %s", name);
    edict_fields *v = ED_Fields(entity);
    // The field gets the list's own text, not the argument's, so it does not depend on how long
    // the caller's string lives.
    v->model = PR_RegisterEngineString(sv.model_precache[index]);
    v->modelindex = static_cast<float>(index);

    static constexpr float zero[3] = {0, 0, 0}, box_mins[3] = {-16, -16, -16}, box_maxs[3] = {16, 16, 16};
    const float *mins = zero, *maxs = zero;
    // Index 0 counts as no model: mod stays null, and the entity gets bounds of zero size.
    const model *mod = index ? sv.models[index] : nullptr;
    // The box depends on the kind of model and on model_box_fix_off. With the switch on, alias
    // models share a fixed box from -16 to 16; with it off, they use their own mins and maxs.
    // Brush models use bounds_mins and bounds_maxs only while it is off.
    if (mod && mod->type == MODEL_BRUSH) {
        mins = sv.model_box_fix_off ? mod->mins : mod->bounds_mins;
        maxs = sv.model_box_fix_off ? mod->maxs : mod->bounds_maxs;
    } else if (mod && mod->type == MODEL_ALIAS && sv.model_box_fix_off) {
        mins = box_mins;
        maxs = box_maxs;
    } else if (mod) {
        mins = mod->mins;
        maxs = mod->maxs;
    }
    SetBounds(entity, mins, maxs);
}

// Looks for the next entity in use whose string field equals the text, starting after the given
// one. Passing each result back in continues the search; the world, whose handle is 0, means there
// are no more.
static void PF_Find() {
    const int start = NUM_FOR_EDICT(PF_Entity(0));
    // The field is given as a word offset into the entity's fields. It must name a string field,
    // because the word found there is read as a string handle.
    const int32_t field = PF_Word(1);
    if (field < 0 || field >= progs.entity_fields)
        PR_RaiseRunError("PF_Find: bad field %d", field);
    const char *text = PF_String(2);
    for (int i = start + 1; i < sv.num_edicts; i++) {
        edict *entity = EDICT_NUM(i);
        if (!entity->free && std::strcmp(PR_GetString(ED_FieldWords(entity)[field]), text) == 0) {
            PF_ReturnEntity(entity);
            return;
        }
    }
    PF_ReturnEntity(sv.edicts);
}

// Walks the entities in use in the same way as PF_Find, without comparing a field; the world again
// marks the end.
static void PF_next_used_entity() {
    for (int i = NUM_FOR_EDICT(PF_Entity(0)) + 1; i < sv.num_edicts; i++)
        if (!EDICT_NUM(i)->free) {
            PF_ReturnEntity(EDICT_NUM(i));
            return;
        }
    PF_ReturnEntity(sv.edicts);
}

// Links the entities found through their chain fields and returns the head. Each find is put in
// front, so matches 3, 7 and 9 come back as 9, then 7, then 3, then the world. A second call
// rewrites the chain fields it needs, so an earlier list must be used up first.
static void PF_entities_in_radius() {
    float origin[3];
    Vec3_Copy(PF_Vector(0), origin);
    const float radius = PF_Float(1);
    edict *chain = sv.edicts;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *entity = EDICT_NUM(i);
        edict_fields *v = ED_Fields(entity);
        // Entities that are not solid are left out, however near they are.
        if (entity->free || v->solid == SOLID_NONE)
            continue;
        float centre[3];
        for (int j = 0; j < 3; j++)
            centre[j] = v->origin[j] + (v->mins[j] + v->maxs[j]) * 0.5f;
        // The distance is measured to the middle of the box, not to the origin: heights of -24 and
        // 32 put it 4 above the origin. An entity exactly at the radius is included.
        if (Vec3_Distance(origin, centre) > radius)
            continue;
        v->chain = ED_ToHandle(chain);
        chain = entity;
    }
    PF_ReturnEntity(chain);
}

// ---- Queries and traces

static void SetTraceGlobals(const trace_result &trace) {
    progs_system_globals *g = PR_Globals();
    g->trace_all_solid = static_cast<float>(trace.all_solid);
    g->trace_start_solid = static_cast<float>(trace.start_solid);
    g->trace_fraction = trace.fraction;
    g->trace_in_open = static_cast<float>(trace.in_open);
    g->trace_in_water = static_cast<float>(trace.in_water);
    Vec3_Copy(trace.end_position, g->trace_end);
    Vec3_Copy(trace.plane_normal, g->trace_normal);
    g->trace_dist = trace.plane_distance;
    // A trace that met no entity reports the world, since a handle is an offset from sv.edicts and
    // a null pointer has none.
    g->trace_entity = ED_ToHandle(trace.entity ? trace.entity : sv.edicts);
}

constexpr float zero_box[3] = {0, 0, 0};

static trace_result LineTrace(const float *start, const float *end, int type, edict *ignore) {
    // With a box of zero size the move is a plain line.
    return SV_TraceMove(start, zero_box, zero_box, end, type, ignore);
}

static void PF_trace_segment() {
    float start[3], end[3];
    Vec3_Copy(PF_Vector(0), start);
    Vec3_Copy(PF_Vector(1), end);
    SetTraceGlobals(LineTrace(start, end, SV_FieldInt(PF_Float(2)), PF_Entity(3)));
}

static void PF_trace_toss_path() {
    edict *entity = PF_Entity(0);
    edict *ignore = PF_Entity(1);
    SetTraceGlobals(SV_PredictToss(entity, ignore));
}

static void PF_contents_at_point() {
    PF_ReturnFloat(static_cast<float>(SV_GetPointContents(PF_Vector(0))));
}

static void PF_on_solid_ground() {
    PF_ReturnFloat(static_cast<float>(SV_StandsOnGround(PF_Entity(0))));
}

// The leaf of the world that holds an entity's eye, and its number (-1 for the outside leaf).
static int EyeLeafNumber(edict *entity, bsp_leaf **leaf) {
    edict_fields *v = ED_Fields(entity);
    float eye[3];
    Vec3_Add(v->origin, v->view_offset, eye);
    *leaf = Mod_PointInLeaf(eye, sv.worldmodel);
    // Leaf 0 is the outside leaf and gives -1; leaf 1 gives 0, which matches the first bit of a
    // visibility row.
    return static_cast<int>(*leaf - sv.worldmodel->leafs) - 1;
}

// Picks the client that monsters look for, taking turns among the players, and keeps the row of
// leafs visible from its eye for PF_visible_client.
static void ChooseCheckClient() {
    int check = sv.check_client < 1 ? 1 : sv.check_client > svs.max_players ? svs.max_players : sv.check_client;
    int candidate = check;
    edict *chosen = nullptr;
    for (;;) {
        // Steps on before testing, wrapping from the last player to 1. With 4 players and a last
        // choice of 3, it tries 4, 1 and 2.
        candidate = candidate == svs.max_players ? 1 : candidate + 1;
        edict *entity = EDICT_NUM(candidate);
        // Back at the previous choice, it is taken without a test, which also ends the loop when
        // no player qualifies. PF_visible_client therefore checks the client's health again.
        if (candidate == check) {
            chosen = entity;
            break;
        }
        const edict_fields *v = ED_Fields(entity);
        if (!entity->free && v->health > 0 && !(SV_FieldInt(v->flags) & FL_NOTARGET)) {
            chosen = entity;
            break;
        }
    }
    bsp_leaf *leaf;
    EyeLeafNumber(chosen, &leaf);
    const uint8_t *row = Mod_GetLeafPVS(leaf, sv.worldmodel);
    // One bit per leaf, rounded up to whole bytes: 100 leafs need 13. The cap keeps the copy
    // within MAX_VIS_ROW bytes.
    int bytes = (sv.worldmodel->leaf_count + 7) / 8;
    if (bytes > MAX_VIS_ROW)
        bytes = MAX_VIS_ROW;
    std::memcpy(sv.check_visibility, row, static_cast<size_t>(bytes));
    sv.check_client = candidate;
    sv.check_time = sv.time;
}

static void PF_visible_client() {
    if (svs.max_players < 1 || !sv.worldmodel) {
        PF_ReturnEntity(sv.edicts);
        return;
    }
    // The choice is shared by all callers and kept for a tenth of a second, so that many monsters
    // asking in the same frame do not each repeat the search. A check_client below 1 means none
    // has been chosen yet.
    if (sv.time - sv.check_time >= 0.1 || sv.check_client < 1)
        ChooseCheckClient();
    edict *client = EDICT_NUM(sv.check_client);
    // The client may have died or left since it was chosen.
    if (client->free || ED_Fields(client)->health <= 0) {
        PF_ReturnEntity(sv.edicts);
        return;
    }
    bsp_leaf *leaf;
    const int number = EyeLeafNumber(PF_Self(), &leaf);
    // Tests the bit of the caller's own leaf in the client's row: leaf number 10 is bit 2 of byte
    // 1. An eye in the outside leaf sees nobody.
    const bool seen = number >= 0 && number < 8 * MAX_VIS_ROW &&
                      (sv.check_visibility[number >> 3] & (1 << (number & 7)));
    PF_ReturnEntity(seen ? client : sv.edicts);
}

static bool TeamMate(const edict_fields *shooter, const edict_fields *other) {
    // A shooter whose team is 0 has no team mates, even when the other entity's team is also 0.
    return teamplay.value != 0 && shooter->team > 0 && other->team == shooter->team;
}

// Returns the direction to fire in, bent up or down toward a target near the line of sight. It
// reads dir_forward, so the game logic must have set that for the shooter beforehand.
static void PF_aim_direction() {
    edict *shooter = PF_Entity(0);
    edict_fields *sv_fields = ED_Fields(shooter);
    const float *forward = PR_Globals()->dir_forward;
    float start[3], end[3];
    Vec3_Copy(sv_fields->origin, start);
    start[2] += 20;
    Vec3_MultiplyAdd(start, 2048, forward, end);
    const trace_result direct = LineTrace(start, end, TRACE_NORMAL, shooter);
    // When the straight line already meets a valid target, the direction is left as it is.
    if (direct.entity && ED_Fields(direct.entity)->take_damage == 2 &&
        !TeamMate(sv_fields, ED_Fields(direct.entity))) {
        PF_ReturnVector(forward);
        return;
    }
    // The score is the cosine of the angle off the line of sight, and sv_aim is the least that
    // counts. At 0.93, targets more than about 21.6 degrees off are passed over; at 2, none can
    // qualify.
    float best_score = sv_aim.value;
    edict *best = nullptr;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict *target = EDICT_NUM(i);
        edict_fields *t = ED_Fields(target);
        if (target->free || t->take_damage != 2 || target == shooter || TeamMate(sv_fields, t))
            continue;
        float point[3], direction[3];
        for (int j = 0; j < 3; j++)
            point[j] = t->origin[j] + (t->mins[j] + t->maxs[j]) * 0.5f;
        Vec3_Subtract(point, start, direction);
        Vec3_Normalize(direction);
        const float score = Vec3_Dot(direction, forward);
        if (score < best_score)
            continue;
        // The trace comes after the cheaper angle test and drops targets hidden behind something
        // else. Only a target that is actually reached raises the score the next ones must match.
        if (LineTrace(start, point, TRACE_NORMAL, shooter).entity == target) {
            best = target;
            best_score = score;
        }
    }
    if (!best) {
        PF_ReturnVector(forward);
        return;
    }
    float to_target[3], result[3];
    Vec3_Subtract(ED_Fields(best)->origin, sv_fields->origin, to_target);
    // Keeps the horizontal heading of forward and takes only the height from the target. With
    // forward (1, 0, 0) and a target at (100, 10, 50) from the shooter, the result is (100, 0, 50)
    // before normalizing, so the sideways 10 is not corrected.
    Vec3_Scale(forward, Vec3_Dot(to_target, forward), result);
    result[2] = to_target[2];
    Vec3_Normalize(result);
    PF_ReturnVector(result);
}

// ---- Monster movement

static void PF_step_move() {
    edict *self = PF_Self();
    // An entity in the air that neither flies nor swims cannot step; it gets 0 without a try.
    if (!(SV_FieldInt(ED_Fields(self)->flags) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        PF_ReturnFloat(0);
        return;
    }
    // Degrees to radians: a yaw of 90 becomes half of pi, which moves the entity along the y axis.
    const float yaw = PF_Float(0) * static_cast<float>(M_PI) * 2 / 360;
    const float distance = PF_Float(1);
    const float move[3] = {std::cos(yaw) * distance, std::sin(yaw) * distance, 0};
    // The step can run touch functions, which change both.
    progs_function *function = pr_exec.function;
    const PR_EntityHandle saved_self = PR_Globals()->self;
    const int moved = SV_TryMonsterStep(self, move, 1);
    pr_exec.function = function;
    PR_Globals()->self = saved_self;
    PF_ReturnFloat(static_cast<float>(moved));
}

// Moves the entity straight down onto whatever lies within 256 units, then marks it as standing
// there.
static void PF_drop_to_ground() {
    edict *self = PF_Self();
    edict_fields *v = ED_Fields(self);
    float end[3];
    Vec3_Copy(v->origin, end);
    end[2] -= 256;
    const trace_result trace = SV_TraceMove(v->origin, v->mins, v->maxs, end, TRACE_NORMAL, self);
    // A fraction of 1 means nothing was met on the way, and all_solid that the move never left
    // solid space. In both cases the entity stays untouched and the result is 0.
    if (trace.fraction == 1 || trace.all_solid) {
        PF_ReturnFloat(0);
        return;
    }
    Vec3_Copy(trace.end_position, v->origin);
    Relink(self);
    v->flags = static_cast<float>(SV_FieldInt(v->flags) | FL_ONGROUND);
    v->ground_entity = ED_ToHandle(trace.entity ? trace.entity : sv.edicts);
    PF_ReturnFloat(1);
}

static void PF_turn_yaw() {
    SV_TurnTowardIdealYaw(PF_Self());
}

static void PF_changepitch() {
    // An offset of 0 means that the program does not define the field. These are byte offsets,
    // unlike the word offset that PF_Find takes.
    const int ideal_offset = progs.optional.idealpitch, speed_offset = progs.optional.pitch_speed;
    if (!ideal_offset || !speed_offset)
        PR_RaiseRunError("PF_changepitch: .float idealpitch and .float pitch_speed must be defined to use "
                         "changepitch");
    edict *entity = PF_Entity(0);
    const auto *fields = reinterpret_cast<uint8_t *>(ED_Fields(entity));
    float ideal, speed;
    std::memcpy(&ideal, fields + ideal_offset, sizeof(ideal));
    std::memcpy(&speed, fields + speed_offset, sizeof(speed));
    float &pitch = ED_Fields(entity)->angles[0];
    pitch = SV_TurnAngle(pitch, ideal, speed);
}

static void PF_move_toward_goal() {
    PF_ReturnFloat(static_cast<float>(SV_MoveTowardGoal(PF_Self(), PF_Float(0))));
}

// ---- Precaching: the spawn functions fill the server's lists of models and sounds.

// The first empty entry of the list takes the program's own text; an equal entry ends the search.
// Returns the index, or -1 when the list is full.
static int PrecacheName(const char **list, const char *name) {
    for (int i = 0; i < MAX_PRECACHE; i++) {
        if (!list[i]) {
            // Only the pointer is stored, so the text must live as long as the list does.
            list[i] = name;
            return i;
        }
        if (std::strcmp(list[i], name) == 0)
            return i;
    }
    return -1;
}

// The argument, returned as the result, after the checks every precache makes.
static const char *PrecacheArgument() {
    // The lists can grow only while the level loads; a later call is a run error.
    if (sv.state != SERVER_LOADING)
        PR_RaiseRunError("PF_Precache_*: Precache can only be done in spawn functions");
    int32_t *words = PR_GlobalWords();
    // The name is handed back as the result, so the game logic can use the call as a value.
    words[OFS_RETURN] = words[OFS_PARM0];
    const char *name = PR_GetString(words[OFS_PARM0]);
    // Refuses an empty name and one that starts with a blank or control character. Because of the
    // signed cast, a first byte of 128 or more counts as negative and is refused too.
    if (static_cast<signed char>(name[0]) <= ' ')
        PR_RaiseRunError("Bad string");
    return name;
}

static void PF_precache_sound() {
    const char *name = PrecacheArgument();
    if (PrecacheName(sv.sound_precache, name) < 0)
        PR_RaiseRunError("PF_precache_sound: overflow");
}

static void PF_precache_model() {
    const char *name = PrecacheArgument();
    const int index = PrecacheName(sv.model_precache, name);
    if (index < 0)
        PR_RaiseRunError("PF_precache_model: overflow");
    // A name that is already listed gets its old index, so its model is not loaded twice.
    if (!sv.models[index])
        sv.models[index] = Mod_LoadByName(name, 1);
}

static void PF_precache_noop() {
    int32_t *words = PR_GlobalWords();
    words[OFS_RETURN] = words[OFS_PARM0];
}

// ---- Settings and commands

static void PF_cvar_get() {
    const char *name = PF_String(0);
    const cvar *variable = Cvar_Lookup(name);
    // A variable marked CVAR_OVERRIDABLE reports 206 whatever its value is; the others report
    // their number.
    PF_ReturnFloat(variable && (variable->flags & CVAR_OVERRIDABLE) ? 206 : Cvar_GetNumber(name));
}

static void PF_cvar_set() {
    const char *name = PF_String(0);
    const char *text = PF_String(1);
    // The game logic can change existing variables but not create new ones.
    if (!Cvar_Lookup(name)) {
        Con_WriteLine("PF_cvar_set: variable %s not found", name);
        return;
    }
    // When the override takes the change, the variable itself is not set here.
    if (!Cvar_CutsceneOverride(name, text))
        Cvar_SetFromServer(name, text);
}

static void PF_local_command() {
    Cbuf_AddText(PF_String(0));
}

// ---- Debugging and errors

static const char *CurrentFunctionName() {
    return pr_exec.function ? PR_GetString(pr_exec.function->name) : "";
}

static void PF_program_error() {
    Con_Write("======SERVER ERROR in %s:\n%s", CurrentFunctionName(), PF_JoinTexts(0));
    // The entity is listed before Host_Error, which ends the running program.
    ED_PrintOrFree(PF_Self());
    Host_Error("Program error");
}

static void PF_entity_error() {
    Con_Write("======OBJECT ERROR in %s:\n%s", CurrentFunctionName(), PF_JoinTexts(0));
    edict *self = PF_Self();
    // The listing has to come before the freeing, which clears several of the fields it shows. No
    // run error is raised here, so the program goes on afterwards; if self is the world,
    // ED_FreeEdict leaves it in use.
    ED_PrintOrFree(self);
    ED_FreeEdict(self);
}

static void PF_debug_print() {
    Con_WriteDev("%s", PF_JoinTexts(0));
}

// The program stops here: a break statement is a run error.
static void PF_debug_break() {
    Con_WriteLine("break statement");
    PR_RaiseRunError("break statement");
}

static void PF_trace_enable() {
    pr_exec.trace = 1;
}
static void PF_trace_disable() {
    pr_exec.trace = 0;
}

static void PF_dump_entities() {
    ED_PrintAll();
}
static void PF_print_entity() {
    ED_PrintNumber(NUM_FOR_EDICT(PF_Entity(0)));
}

// ---- Conversions

static void PF_number_to_text() {
    const float x = PF_Float(0);
    char *text = NextRingText();
    // Whole numbers print without a decimal point, so 5 gives "5", while 3.14 gives "3.1" padded
    // with blanks to five characters. The limit of 2 to the power 31 keeps the cast to int
    // defined; larger values take the other branch.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 2147483648.0f)
        std::snprintf(text, 1024, "%d", static_cast<int>(x));
    else
        std::snprintf(text, 1024, "%5.1f", static_cast<double>(x));
    ReturnRingText(text);
}

static void PF_vector_to_text() {
    const float *v = PF_Vector(0);
    char *text = NextRingText();
    // Each component is padded to at least five characters, so short numbers line up between the
    // single quotes.
    std::snprintf(text, 1024, "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]), static_cast<double>(v[1]),
                  static_cast<double>(v[2]));
    ReturnRingText(text);
}

static void PF_entity_to_text() {
    char *text = NextRingText();
    std::snprintf(text, 1024, "entity %d", NUM_FOR_EDICT(PF_Entity(0)));
    ReturnRingText(text);
}

// The program calls a builtin by its row number, so the order is fixed: moving or removing a row
// would make existing programs call the wrong function. Unused numbers keep a PF_unimplemented row
// to hold their place. Some functions stand in two rows, such as PF_precache_model at 20 and 75.
builtin_row builtin_table[PR_BUILTIN_COUNT] = {
    {"PF_unimplemented", PF_unimplemented},  // 0
    {"PF_angle_vectors", PF_angle_vectors},  // 1
    {"PF_set_position", PF_set_position},  // 2
    {"PF_apply_model", PF_apply_model},  // 3
    {"PF_set_bounds", PF_set_bounds},  // 4
    {"PF_unimplemented", PF_unimplemented},  // 5
    {"PF_debug_break", PF_debug_break},  // 6
    {"PF_random_fraction", PF_random_fraction},  // 7
    {"PF_play_sound", PF_play_sound},  // 8
    {"PF_normalize_vector", PF_normalize_vector},  // 9
    {"PF_program_error", PF_program_error},  // 10
    {"PF_entity_error", PF_entity_error},  // 11
    {"PF_vector_length", PF_vector_length},  // 12
    {"PF_vector_to_yaw", PF_vector_to_yaw},  // 13
    {"PF_new_entity", PF_new_entity},  // 14
    {"PF_free_entity", PF_free_entity},  // 15
    {"PF_trace_segment", PF_trace_segment},  // 16
    {"PF_visible_client", PF_visible_client},  // 17
    {"PF_Find", PF_Find},  // 18
    {"PF_precache_sound", PF_precache_sound},  // 19
    {"PF_precache_model", PF_precache_model},  // 20
    {"PF_send_client_command", PF_send_client_command},  // 21
    {"PF_entities_in_radius", PF_entities_in_radius},  // 22
    {"PF_broadcast_print", PF_broadcast_print},  // 23
    {"PF_client_print", PF_client_print},  // 24
    {"PF_debug_print", PF_debug_print},  // 25
    {"PF_number_to_text", PF_number_to_text},  // 26
    {"PF_vector_to_text", PF_vector_to_text},  // 27
    {"PF_dump_entities", PF_dump_entities},  // 28
    {"PF_trace_enable", PF_trace_enable},  // 29
    {"PF_trace_disable", PF_trace_disable},  // 30
    {"PF_print_entity", PF_print_entity},  // 31
    {"PF_step_move", PF_step_move},  // 32
    {"PF_unimplemented", PF_unimplemented},  // 33
    {"PF_drop_to_ground", PF_drop_to_ground},  // 34
    {"PF_set_light_style", PF_set_light_style},  // 35
    {"PF_round", PF_round},  // 36
    {"PF_round_down", PF_round_down},  // 37
    {"PF_round_up", PF_round_up},  // 38
    {"PF_unimplemented", PF_unimplemented},  // 39
    {"PF_on_solid_ground", PF_on_solid_ground},  // 40
    {"PF_contents_at_point", PF_contents_at_point},  // 41
    {"PF_unimplemented", PF_unimplemented},  // 42
    {"PF_absolute", PF_absolute},  // 43
    {"PF_aim_direction", PF_aim_direction},  // 44
    {"PF_cvar_get", PF_cvar_get},  // 45
    {"PF_local_command", PF_local_command},  // 46
    {"PF_next_used_entity", PF_next_used_entity},  // 47
    {"PF_spawn_particles", PF_spawn_particles},  // 48
    {"PF_turn_yaw", PF_turn_yaw},  // 49
    {"PF_unimplemented", PF_unimplemented},  // 50
    {"PF_vector_to_angles", PF_vector_to_angles},  // 51
    {"PF_emit_byte", PF_emit_byte},  // 52
    {"PF_emit_char", PF_emit_char},  // 53
    {"PF_emit_short", PF_emit_short},  // 54
    {"PF_emit_long", PF_emit_long},  // 55
    {"PF_emit_coord", PF_emit_coord},  // 56
    {"PF_emit_angle", PF_emit_angle},  // 57
    {"PF_emit_string", PF_emit_string},  // 58
    {"PF_emit_entity", PF_emit_entity},  // 59
    {"PF_sine", PF_sine},  // 60
    {"PF_cosine", PF_cosine},  // 61
    {"PF_square_root", PF_square_root},  // 62
    {"PF_changepitch", PF_changepitch},  // 63
    {"PF_trace_toss_path", PF_trace_toss_path},  // 64
    {"PF_entity_to_text", PF_entity_to_text},  // 65
    {"PF_unimplemented", PF_unimplemented},  // 66
    {"PF_move_toward_goal", PF_move_toward_goal},  // 67
    {"PF_precache_noop", PF_precache_noop},  // 68
    {"PF_make_static_entity", PF_make_static_entity},  // 69
    {"PF_request_level_change", PF_request_level_change},  // 70
    {"PF_unimplemented", PF_unimplemented},  // 71
    {"PF_cvar_set", PF_cvar_set},  // 72
    {"PF_client_center_print", PF_client_center_print},  // 73
    {"PF_start_static_sound", PF_start_static_sound},  // 74
    {"PF_precache_model", PF_precache_model},  // 75
    {"PF_precache_sound", PF_precache_sound},  // 76
    {"PF_precache_noop", PF_precache_noop},  // 77
    {"PF_load_spawn_parms", PF_load_spawn_parms},  // 78
};
