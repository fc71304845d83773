// Game simulation: engine-side compatibility fixes for released game logic
#include "game/vm/vmfixes.h"

#include <cstring>

#include "core/strings.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/parser.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"

// Adjusts the behaviour of loaded game programs from the engine's side, without changing the
// programs. At each load PR_DecideFixes inspects the program and the settings and keeps its
// decisions in progs.fixes. The routines in pr_fix_routines then act on that state, comparing the
// function being entered with the stored pointers. A nonzero depth in the state means that a kill
// credit or a saved key is pending. The key fix ends outside the hooks, when PR_KeyHookKeepsEntity
// is asked about the entity.
constexpr float IMPULSE_PREVIOUS_WEAPON = 12;
constexpr double SPAWN_PROTECTION_SECONDS = 5;

// ---------------------------------------------------------------------------------------------
// Impulse 12

int PR_ProgsSupportImpulse12() {
    // Works on the compiled statements of ImpulseCommands, read in storage order without following
    // jumps. A program without that function counts as supporting the impulse, so only a setting
    // of 2 or more overrides it.
    const progs_function *handler = PR_FindScriptFunction("ImpulseCommands");
    if (!handler)
        return 1;
    const progs_def *impulse = ED_FindFieldDef("impulse");
    const int32_t impulse_offset = impulse ? impulse->offset : 0;
    const int32_t *words = PR_GlobalWords();

    // Look for "self.impulse == 12": a field load of impulse, then a comparison of what it loaded.
    int loaded = -1;
    for (int i = handler->first_statement; i < progs.num_statements; i++) {
        const progs_statement &s = progs.statements[i];
        // OP_DONE closes the function's code; going on would read the statements of whatever
        // function is stored next.
        if (s.op == OP_DONE)
            return 0;
        // For the load, operand b is the global that holds the field's offset and c is the global
        // that receives the value. If a matching load puts impulse into global 28, a later OP_EQ_F
        // with a equal to 28 and a constant 12 in b is the test being sought.
        if (s.op == OP_INDIRECT_F && s.b < progs.num_globals && words[s.b] == impulse_offset)
            loaded = s.c;
        else if (s.op == OP_EQ_F && s.a == loaded && s.b < progs.num_globals &&
                 progs.globals[s.b] == IMPULSE_PREVIOUS_WEAPON)
            return 1;
    }
    return 0;
}

static void DecideImpulse12() {
    progs_fix_state &fix = progs.fixes;
    const float setting = sv_gameplayfix_no_impulse12_override.value;
    fix.impulse12_support = PR_ProgsSupportImpulse12();
    if (fix.impulse12_support) {
        fix.impulse12_override = setting >= 2;
        Con_WriteDevLine(fix.impulse12_override ? "Overriding existing impulse 12 support"
                                                : "Mod appears to support impulse 12");
        return;
    }
    // With support missing and the game folder on the exception list, a setting of 1 gives no
    // override, while 2 skips the list and gives one.
    if (setting == 0) {
        fix.impulse12_override = 0;
        Con_WriteDevLine("Progs.dat does not appear to support impulse 12");
    } else if (setting < 2 && COM_CommaListContains(sv_gameplayfix_no_impulse12_exceptions.text, COM_GameDirName())) {
        fix.impulse12_override = 0;
        Con_WriteDevLine("Mod \"%s\" is on impulse 12 exception list", COM_GameDirName());
    } else {
        fix.impulse12_override = 1;
        Con_WriteDevLine("Overriding missing impulse 12 support");
    }
}

// ---------------------------------------------------------------------------------------------
// Coop hooks

const progs_function *PR_CoopKilledFunction() {
    // EnteredKilled reads the arguments as two adjacent words, which holds only if the first
    // parameter is one word long. With parm_start 40 the target is in word 40 and the attacker in
    // word 41. A function of another shape is therefore not hooked.
    const progs_function *function = PR_FindScriptFunction("Killed");
    if (!function || function->num_parms != 2 || function->parm_size[0] != 1 || function->parm_size[1] == 0)
        return nullptr;
    return function;
}

// No parameter check is needed here, since EnteringPutClient takes the client from the global
// self.
const progs_function *PR_CoopPutClientFunction() {
    return PR_FindScriptFunction("PutClientInServer");
}

const progs_function *PR_CoopKeyTouchFunction() {
    if (!String_EqualCaseless(COM_GameDirName(), COOP_KEY_RELEASE))
        return nullptr;
    return PR_FindScriptFunction("key_touch");
}

// Everything is cleared before the settings are tested, so the early return leaves all hooks off
// and no frags pointer from the previous program's entities.
static void DecideCoopHooks() {
    progs_fix_state &fix = progs.fixes;
    fix.credit_depth = 0;
    fix.credit_frags = nullptr;
    fix.credit_value = 0;
    fix.killed_function = fix.put_client_function = fix.key_touch_function = nullptr;
    if (sv_coop_enhancements.value == 0 || coop.value == 0)
        return;
    fix.killed_function = PR_CoopKilledFunction();
    fix.put_client_function = PR_CoopPutClientFunction();
    fix.key_touch_function = PR_CoopKeyTouchFunction();
}

// A key saved in the last map names an entity and a model text of that map: restoring it into
// whatever now has the same number would bring back a stale text.
static void ForgetSavedKey() {
    progs_fix_state &fix = progs.fixes;
    fix.key_depth = 0;
    fix.key_entity = 0;
    fix.key_solid = fix.key_modelindex = 0;
    fix.key_model = 0;
}

// Looks up functions and fields by name, so it has to run after the program's tables are in place;
// the loaded hook below points to it.
void PR_DecideFixes() {
    DecideImpulse12();
    DecideCoopHooks();
    ForgetSavedKey();
}

// The number of an entity handle, which must name a record of the array.
static int EntityNumber(PR_EntityHandle handle) {
    // Handles are byte offsets into the entity array: with records of 600 bytes, handle 1200 is
    // entity 2. EDICT_NUM is called for its check alone, and its result is dropped.
    const int number = handle / progs.edict_size;
    EDICT_NUM(number);
    return number;
}

// Entity 0 is not a client; clients take 1 to max_players, so client number n belongs to slot n -
// 1.
static bool IsClientNumber(int number) {
    return number >= 1 && number <= svs.max_players;
}

// A float field found by name (its byte offset in the field area).
static float *OptionalField(edict *entity, int byte_offset) {
    // The cast to bytes comes before the addition so that the offset counts bytes: 16 leads to the
    // fifth float. Callers test for offset 0, which stands for a field the program does not have.
    return reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(ED_FieldWords(entity)) + byte_offset);
}

// Every client gets five seconds of protection when put into the level.
static void EnteringPutClient() {
    if (!sv.coop_enhancements)
        return;
    const int number = EntityNumber(PR_Globals()->self);
    if (!IsClientNumber(number))
        Host_Error("Edict num %d out of player bounds (1 to %d)", number, svs.max_players);
    // Entity 1 uses slot 0. Put into the level at server time 12, it is protected until 17.
    if (svs.clients)
        svs.clients[number - 1].spawn_protection_time = sv.time + SPAWN_PROTECTION_SECONDS;
}

// A client that kills a monster gets a frag unless the game logic gives one itself.
static void EnteredKilled(const progs_function *function) {
    progs_fix_state &fix = progs.fixes;
    // A Killed call nested in one already being watched is ignored, so the outer call keeps its
    // depth and its frag count. The range test covers both argument words.
    if (fix.credit_depth || function->parm_start < 0 || function->parm_start + 1 >= progs.num_globals)
        return;
    const int32_t *words = PR_GlobalWords();
    edict *target = ED_FromHandle(words[function->parm_start]);
    edict *attacker = ED_FromHandle(words[function->parm_start + 1]);
    if (!progs.optional.flags || !progs.optional.frags)
        return;
    const int attacker_number = EntityNumber(ED_ToHandle(attacker));
    if (!(static_cast<int>(*OptionalField(target, progs.optional.flags)) & FL_MONSTER) ||
        !IsClientNumber(attacker_number) || attacker == target)
        return;
    // Leaving compares against this depth and this count. With 3 frags at entry, a count still at
    // 3 on leaving becomes 4, while one the game already raised to 4 stays as it is.
    fix.credit_depth = pr_exec.depth;
    fix.credit_frags = OptionalField(attacker, progs.optional.frags);
    fix.credit_value = static_cast<int>(*fix.credit_frags);
}

// A key that a client touches in coop is kept for the other players (see PR_KeyHookKeepsEntity).
static void EnteredKeyTouch() {
    progs_fix_state &fix = progs.fixes;
    if (fix.key_depth)
        return;
    const progs_system_globals *globals = PR_Globals();
    const int other = EntityNumber(globals->other);
    if (!IsClientNumber(other) || ED_Fields(ED_FromHandle(globals->other))->solid != SOLID_SLIDE_BOX)
        return;
    // The values are copied on entry, before the touch function's own code can clear the model or
    // the solidity.
    edict_fields *key = ED_Fields(ED_FromHandle(globals->self));
    fix.key_depth = pr_exec.depth;
    fix.key_entity = globals->self;
    fix.key_solid = static_cast<int>(key->solid);
    fix.key_model = key->model;
    fix.key_modelindex = static_cast<int>(key->modelindex);
}

// The null test matters because unused hooks are stored as null and would otherwise compare equal
// to a null function.
static void Entered(const progs_function *function) {
    if (!function)
        return;
    if (function == progs.fixes.killed_function)
        EnteredKilled(function);
    if (function == progs.fixes.key_touch_function)
        EnteredKeyTouch();
}

static void Leaving() {
    progs_fix_state &fix = progs.fixes;
    // Functions that Killed calls run at a greater depth, so their returns do not settle the
    // credit early.
    if (!fix.credit_depth || pr_exec.depth != fix.credit_depth)
        return;
    fix.credit_depth = 0;
    if (fix.credit_frags && static_cast<int>(*fix.credit_frags) == fix.credit_value)
        *fix.credit_frags += 1;
    fix.credit_frags = nullptr;
}

int PR_KeyHookKeepsEntity(edict *entity) {
    progs_fix_state &fix = progs.fixes;
    if (!fix.key_depth || ED_ToHandle(entity) != fix.key_entity)
        return 0;
    edict_fields *v = ED_Fields(entity);
    v->model = fix.key_model;
    v->solid = static_cast<float>(fix.key_solid);
    v->modelindex = static_cast<float>(fix.key_modelindex);
    // The save is used once: after this, another request to free the same entity returns 0 and the
    // caller frees it.
    fix.key_depth = 0;
    fix.key_entity = 0;
    return 1;
}

// The put-client case has a hook of its own, so Entered does not test for that function.
const Progs_Fix_Hooks pr_fix_routines = {
    .loaded = PR_DecideFixes,
    .entering_put_client = EnteringPutClient,
    .entered = Entered,
    .leaving = Leaving,
};
