// Game simulation: entity records (allocation, freeing, numbering) and the entity text of maps and save games
#include "game/vm/edict.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/parser.h"
#include "game/hooks.h"
#include "game/vm/interpreter.h"
#include "game/server/server.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"

constexpr int MOVETYPE_STEP = 4;

// ---------------------------------------------------------------------------------------------
// Numbers and handles

edict *EDICT_NUM(int number) {
    if (number < 0 || number >= sv.max_edicts)
        Host_Error("EDICT_NUM: bad number %d", number);
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(sv.edicts) +
                                     static_cast<ptrdiff_t>(number) * progs.edict_size);
}

int NUM_FOR_EDICT(const edict *entity) {
    const ptrdiff_t distance = reinterpret_cast<const uint8_t *>(entity) - reinterpret_cast<const uint8_t *>(sv.edicts);
    const ptrdiff_t number = progs.edict_size > 0 ? distance / progs.edict_size : -1;
    if (!sv.edicts || distance < 0 || number >= sv.num_edicts)
        Host_Error("NUM_FOR_EDICT: bad pointer");
    return static_cast<int>(number);
}

PR_EntityHandle ED_ToHandle(const edict *entity) {
    return static_cast<PR_EntityHandle>(reinterpret_cast<const uint8_t *>(entity) -
                                        reinterpret_cast<const uint8_t *>(sv.edicts));
}

edict *ED_FromHandle(PR_EntityHandle handle) {
    return EDICT_NUM(progs.edict_size > 0 ? handle / progs.edict_size : -1);
}

// ---------------------------------------------------------------------------------------------
// Allocation and freeing

void ED_ClearFields(edict *entity) {
    std::memset(ED_FieldWords(entity), 0, static_cast<size_t>(progs.entity_fields) * 4);
    entity->free = 0;
}

edict *ED_Alloc() {
    for (int i = svs.max_players + 1; i < sv.num_edicts; i++) {
        edict *entity = EDICT_NUM(i);
        // Early in a level a record is taken again at once; later only after half a second, so
        // that clients have seen the old entity go before a new one shows in its place.
        if (entity->free && (entity->free_time < 2 || sv.time - entity->free_time > 0.5)) {
            ED_ClearFields(entity);
            return entity;
        }
    }
    if (sv.num_edicts >= sv.max_edicts)
        Host_Error("ED_Alloc: no free edicts (max_edicts is %d)", sv.max_edicts);
    edict *entity = EDICT_NUM(sv.num_edicts);
    sv.num_edicts++;
    ED_ClearFields(entity);
    return entity;
}

void ED_FreeEdict(edict *entity) {
    // The world carries the map's collision: a map text or game logic that frees it would leave
    // the level without a floor. It stays as it is.
    if (entity == sv.edicts)
        return;
    SV_AreaUnlinkEdict(entity);
    edict_fields *v = ED_Fields(entity);
    entity->free = 1;
    v->model = 0;
    v->take_damage = 0;
    v->modelindex = 0;
    v->colormap = 0;
    v->skin = 0;
    v->frame = 0;
    for (int i = 0; i < 3; i++)
        v->origin[i] = v->angles[i] = 0;
    v->next_think = -1;
    v->solid = 0;
    entity->alpha = 0;
    entity->free_time = static_cast<float>(sv.time);
}

// ---------------------------------------------------------------------------------------------
// Values

static const char *DefName(const progs_def *def) {
    return PR_GetString(def->name);
}

// The words of a field definition's value in an entity, null when they lie outside its area.
static int32_t *FieldValue(edict *entity, const progs_def *def) {
    if (def->offset + PR_TypeWords(def->type) > progs.entity_fields)
        return nullptr;
    return ED_FieldWords(entity) + def->offset;
}

// Component definitions ("origin_x") and the like are left out of listings and saves.
static bool IsComponentName(const char *name) {
    const size_t length = std::strlen(name);
    return length >= 2 && name[length - 2] == '_';
}

static bool AllZero(const int32_t *words, int type) {
    for (int i = 0; i < PR_TypeWords(type); i++)
        if (words[i])
            return false;
    return true;
}

// A string value: backslash-n is a newline; a backslash before any other character stands for
// itself and that character is dropped; a backslash at the very end stays.
static PR_StringHandle NewString(const char *text) {
    const size_t length = std::strlen(text);
    char *copy;
    const PR_StringHandle handle = PR_AllocEngineString(static_cast<int>(length + 1), &copy);
    char *out = copy;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\' && i + 1 < length) {
            i++;
            *out++ = text[i] == 'n' ? '\n' : '\\';
        } else {
            *out++ = text[i];
        }
    }
    *out = 0;
    return handle;
}

// Three numbers separated by single blanks; missing ones read as 0.
static void ParseVector(const char *text, float *out) {
    char work[1024];
    String_Copy(work, text, sizeof(work));
    char *p = work;
    for (int i = 0; i < 3; i++) {
        char *start = p;
        while (*p && *p != ' ')
            p++;
        const bool more = *p != 0;
        *p = 0;
        out[i] = static_cast<float>(std::strtod(start, nullptr));
        if (more)
            p++;
    }
}

static int ParseEntityNumber(const char *text) {
    const long number = std::strtol(text, nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

static bool IsSkyOrFog(const char *name) {
    return std::strncmp(name, "sky", 3) == 0 || std::strcmp(name, "fog") == 0;
}

int ED_ParseFieldValue(int32_t *words, int word_count, int type, int offset, const char *value) {
    type &= ~DEF_SAVEGLOBAL;
    if (offset < 0 || offset + PR_TypeWords(type) > word_count)
        return 0;
    int32_t *destination = words + offset;
    switch (type) {
    case TYPE_STRING:
        *destination = NewString(value);
        return 1;
    case TYPE_FLOAT: {
        const float number = static_cast<float>(std::strtod(value, nullptr));
        std::memcpy(destination, &number, 4);
        return 1;
    }
    case TYPE_VECTOR: {
        float vector[3];
        ParseVector(value, vector);
        std::memcpy(destination, vector, sizeof(vector));
        return 1;
    }
    case TYPE_ENTITY:
        *destination = ED_ToHandle(EDICT_NUM(ParseEntityNumber(value)));
        return 1;
    case TYPE_FIELD: {
        const progs_def *def = ED_FindFieldDef(value);
        if (!def) {
            if (!IsSkyOrFog(value))
                Con_WriteDevLine("Can't find field %s", value);
            return 0;
        }
        // A field value is the field's word offset, which is what the writers name.
        *destination = def->offset;
        return 1;
    }
    case TYPE_FUNCTION: {
        const progs_function *function = PR_LookupFunction(value);
        if (!function) {
            Con_WriteLine("Can't find function %s", value);
            return 0;
        }
        *destination = static_cast<int32_t>(function - progs.functions);
        return 1;
    }
    default:
        return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading entity text

// The engine byte of an alpha value: 0 unset, else value x 254 + 1 within 1..255.
static uint8_t AlphaByte(double value) {
    if (value == 0)
        return 0;
    const double x = value * 254 + 1;
    if (!(x >= 1))
        return 1;
    if (x > 255)
        return 255;
    return static_cast<uint8_t>(std::floor(x + 0.5));
}

// The next token of a pair's value; the end of the text and a closing brace are errors.
static const char *ReadValue(const char *text) {
    text = COM_TakeToken(text);
    if (!text)
        Host_Error("ED_ParseEntity: EOF without closing brace");
    if (parse_token[0] == '}')
        Host_Error("ED_ParseEntity: closing brace without data");
    return text;
}

const char *ED_ParseEdict(const char *text, edict *entity, int *had_angle) {
    *had_angle = 0;
    if (entity != sv.edicts)
        std::memset(ED_FieldWords(entity), 0, static_cast<size_t>(progs.entity_fields) * 4);

    bool any_pair = false;
    for (;;) {
        text = COM_TakeToken(text);
        if (!text)
            Host_Error("ED_ParseEntity: EOF without closing brace");
        if (parse_token[0] == '}')
            break;

        // Map editors write a single yaw as "angle".
        bool angle_pair = false;
        char key[256];
        if (std::strcmp(parse_token, "angle") == 0) {
            String_Copy(key, "angles", sizeof(key));
            angle_pair = true;
            *had_angle = 1;
        } else if (std::strcmp(parse_token, "light") == 0) {
            String_Copy(key, "light_lev", sizeof(key));
        } else {
            String_Copy(key, parse_token, sizeof(key));
        }
        for (size_t n = std::strlen(key); n && key[n - 1] == ' '; n--)
            key[n - 1] = 0;

        text = ReadValue(text);
        any_pair = true;
        if (key[0] == '_')
            continue;
        if (std::strcmp(key, "alpha") == 0)
            entity->alpha = AlphaByte(std::strtod(parse_token, nullptr));

        const progs_def *def = ED_FindFieldDef(key);
        if (!def) {
            if (!IsSkyOrFog(key) && std::strcmp(key, "alpha") != 0)
                Con_WriteDevLine("\"%s\" is not a field", key);
            continue;
        }
        char value[1100];
        if (angle_pair) {
            char yaw[32];
            String_Copy(yaw, parse_token, sizeof(yaw));
            String_Format(value, sizeof(value), "0 %s 0", yaw);
        } else {
            String_Copy(value, parse_token, sizeof(value));
        }
        if (!ED_ParseFieldValue(ED_FieldWords(entity), progs.entity_fields, def->type, def->offset, value))
            Host_Error("ED_ParseEdict: parse error");
    }
    if (!any_pair && entity != sv.edicts)  // the world stays in use (see ED_FreeEdict)
        entity->free = 1;
    return text;
}

const char *ED_ParseGlobals(const char *text) {
    for (;;) {
        text = COM_TakeToken(text);
        if (!text)
            Host_Error("ED_ParseEntity: EOF without closing brace");
        if (parse_token[0] == '}')
            break;
        char key[64];
        String_Copy(key, parse_token, sizeof(key));

        text = ReadValue(text);
        const progs_def *def = ED_FindGlobalDef(key);
        if (!def) {
            Con_WriteLine("'%s' is not a global", key);
            continue;
        }
        if (!ED_ParseFieldValue(PR_GlobalWords(), progs.num_globals, def->type, def->offset, parse_token))
            Host_Error("ED_ParseGlobals: parse error");
    }
    return text;
}

// Whether the skill or game mode keeps this entity out.
static bool Inhibited(edict *entity) {
    const int flags = static_cast<int>(ED_Fields(entity)->spawnflags);
    if (deathmatch.value != 0 && !game_hooks.keep_skill_inhibits())
        return flags & SPAWNFLAG_NOT_DEATHMATCH;
    if (sv.skill < 0)
        return false;
    if (sv.skill == 0)
        return flags & SPAWNFLAG_NOT_EASY;
    if (sv.skill == 1)
        return flags & SPAWNFLAG_NOT_MEDIUM;
    return flags & SPAWNFLAG_NOT_HARD;
}

// A train whose single "angle" was negative would turn on its path: face it along the axis.
static void FixTrainAngles(edict *entity, int had_angle) {
    edict_fields *v = ED_Fields(entity);
    if (sv_gameplayfix_func_train_angles.value == 0 || !had_angle)
        return;
    if (v->angles[0] == 0 && v->angles[1] < 0 && v->angles[2] == 0 &&
        std::strcmp(PR_GetString(v->classname), "func_train") == 0)
        v->angles[1] = 0;
}

// Runs a spawn function; the fish-count fix watches whether a fish counts itself.
static void RunSpawnFunction(edict *entity, const progs_function *function) {
    progs_system_globals *globals = PR_Globals();
    const bool watch = progs.fixes.fish_count_flag == 0 && sv_gameplayfix_fish_count_bug_override.value != 0 &&
                       std::strcmp(PR_GetString(ED_Fields(entity)->classname), "monster_fish") == 0;
    const int before = static_cast<int>(globals->total_monsters);
    globals->self = ED_ToHandle(entity);
    PR_ExecuteProgram(static_cast<int>(function - progs.functions));
    if (watch && before != -1 && static_cast<int>(PR_Globals()->total_monsters) > before)
        progs.fixes.fish_count_flag = 1;
}

void ED_LoadFromFile(const char *text) {
    PR_Globals()->time = static_cast<float>(sv.time);
    progs.fixes.fish_count_flag = 0;
    int inhibited = 0;
    edict *entity = nullptr;

    for (;;) {
        text = COM_TakeToken(text);
        if (!text)
            break;
        if (parse_token[0] != '{')
            Host_Error("ED_LoadFromFile: found %s when expecting {", parse_token);
        entity = entity ? ED_Alloc() : EDICT_NUM(0);
        int had_angle;
        text = ED_ParseEdict(text, entity, &had_angle);

        if (Inhibited(entity)) {
            ED_FreeEdict(entity);
            inhibited++;
            continue;
        }
        FixTrainAngles(entity, had_angle);

        const edict_fields *v = ED_Fields(entity);
        if (!v->classname) {
            Con_WriteLine("No classname for:");
            ED_PrintOrFree(entity);
            ED_FreeEdict(entity);
            continue;
        }
        const progs_function *function = PR_LookupFunction(PR_GetString(v->classname));
        if (!function) {
            Con_WriteLine("No spawn function for:");
            ED_PrintOrFree(entity);
            ED_FreeEdict(entity);
            continue;
        }
        RunSpawnFunction(entity, function);
    }
    Con_WriteDevLine("%d entities inhibited", inhibited);
}

// ---------------------------------------------------------------------------------------------
// Writing entity text

// Texts go between double quotes, which the token reader cannot carry inside a value: one there
// would end the value and let the rest of the text pose as further keys. It is written as a
// single quote. In values, backslashes and line ends are written as the reader's escapes.
static void WriteQuoted(FILE *file, const char *text, bool escapes) {
    std::fputc('"', file);
    for (const char *p = text; *p; p++) {
        if (*p == '"')
            std::fputc('\'', file);
        else if (escapes && *p == '\\')
            std::fputs("\\\\", file);
        else if (escapes && *p == '\n')
            std::fputs("\\n", file);
        else
            std::fputc(*p, file);
    }
    std::fputc('"', file);
}

// Texts are written whole: the value texts' buffer would cut the long ones that maps may hold.
static void WritePair(FILE *file, const char *key, int type, const int32_t *value) {
    WriteQuoted(file, key, false);
    std::fputc(' ', file);
    if ((type & ~DEF_SAVEGLOBAL) == TYPE_STRING)
        WriteQuoted(file, PR_GetString(*value), true);
    else
        WriteQuoted(file, PR_ValueSaveText(type, value), false);
    std::fputc('\n', file);
}

void ED_SaveEdict(FILE *file, edict *entity) {
    std::fputs("{\n", file);
    if (entity->free) {
        std::fputs("}\n", file);
        return;
    }
    for (int i = 1; i < progs.num_fielddefs; i++) {
        const progs_def *def = &progs.fielddefs[i];
        const char *name = DefName(def);
        const int32_t *value = FieldValue(entity, def);
        if (IsComponentName(name) || !value || AllZero(value, def->type))
            continue;
        WritePair(file, name, def->type, value);
    }
    if (!progs.has_alpha_field && entity->alpha)
        std::fprintf(file, "\"alpha\" \"%f\"\n", entity->alpha == 1 ? -1.0 : (entity->alpha - 1) / 254.0);
    std::fputs("}\n", file);
}

void ED_SaveGlobals(FILE *file) {
    std::fputs("{\n", file);
    for (int i = 0; i < progs.num_globaldefs; i++) {
        const progs_def *def = &progs.globaldefs[i];
        const int type = def->type & ~DEF_SAVEGLOBAL;
        if (!(def->type & DEF_SAVEGLOBAL) || (type != TYPE_STRING && type != TYPE_FLOAT && type != TYPE_ENTITY))
            continue;
        if (def->offset >= progs.num_globals)
            continue;
        WritePair(file, DefName(def), type, PR_GlobalWords() + def->offset);
    }
    std::fputs("}\n", file);
}

// ---------------------------------------------------------------------------------------------
// Listings

void ED_PrintEdict(edict *entity) {
    Con_WriteQuiet("\nEDICT %d:\n", NUM_FOR_EDICT(entity));
    for (int i = 1; i < progs.num_fielddefs; i++) {
        const progs_def *def = &progs.fielddefs[i];
        const char *name = DefName(def);
        const int32_t *value = FieldValue(entity, def);
        if (IsComponentName(name) || !value || AllZero(value, def->type))
            continue;
        Con_WriteQuiet("%-15s%s\n", name, PR_ValueDisplayText(def->type, value));
    }
}

void ED_PrintOrFree(edict *entity) {
    if (entity->free) {
        Con_WriteQuietLine("FREE");
        return;
    }
    ED_PrintEdict(entity);
}

void ED_PrintNumber(int number) {
    ED_PrintOrFree(EDICT_NUM(number));
}

void ED_PrintAll(Core_LineTokens *) {
    if (!sv.active)
        return;
    Con_WriteQuietLine("%d entities", sv.num_edicts);
    for (int i = 0; i < sv.num_edicts; i++)
        ED_PrintNumber(i);
}

void ED_Edict_f(Core_LineTokens *args) {
    if (!sv.active)
        return;
    const int number = ParseEntityNumber(args->items[1]);
    if (number < 0 || number >= sv.num_edicts) {
        Con_WriteLine("Bad edict number");
        return;
    }
    ED_PrintNumber(number);
}

void ED_EdictCount_f(Core_LineTokens *) {
    if (!sv.active)
        return;
    int active = 0, models = 0, solid = 0, step = 0;
    for (int i = 0; i < sv.num_edicts; i++) {
        edict *entity = EDICT_NUM(i);
        if (entity->free)
            continue;
        const edict_fields *v = ED_Fields(entity);
        active++;
        models += v->model != 0;
        solid += v->solid != 0;
        step += v->movetype == MOVETYPE_STEP;
    }
    Con_WriteLine("num_edicts:%3d", sv.num_edicts);
    Con_WriteLine("active    :%3d", active);
    Con_WriteLine("view      :%3d", models);
    Con_WriteLine("touch     :%3d", solid);
    Con_WriteLine("step      :%3d", step);
}
