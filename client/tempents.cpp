// Client and user interface: temporary entities and lightning beams
#include "client/tempents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/entities.h"
#include "client/precache.h"
#include "core/vecmath.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "game/models/model.h"
#include "game/world/trace.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsurf.h"
#include "sound/sound.h"

// Turns temporary-entity messages into particles, stains, lights and sounds at once, and keeps
// lightning beams for 0.2 seconds. CL_ParseTEnt picks the effect by its type byte and hands the
// beam types to CL_ParseBeam, which stores them in cl.beams. CL_UpdateBeams later cuts the beams
// still live into model segments. CL_PrecacheTempEntitySounds has to fill temp_sounds before a
// message plays one. view_beam_end links two of the steps: parsing stores the last end sent for
// the viewer's own beam, and FollowView aims from it.
static float view_beam_end[3];

// The values index both temp_sound_names and temp_sounds, so a new sound needs its name at the
// same position and must stand before SOUND_COUNT.
enum { SOUND_WIZARD_HIT, SOUND_KNIGHT_HIT, SOUND_TINK, SOUND_RIC1, SOUND_RIC2, SOUND_RIC3, SOUND_EXPLOSION, SOUND_COUNT };
constexpr const char *temp_sound_names[SOUND_COUNT] = {
    "wizard/hit.wav", "hknight/hit.wav", "weapons/tink1.wav", "weapons/ric1.wav",
    "weapons/ric2.wav", "weapons/ric3.wav", "weapons/r_exp3.wav",
};
static sfx_t *temp_sounds[SOUND_COUNT];

void CL_PrecacheTempEntitySounds() {
    for (int i = 0; i < SOUND_COUNT; i++)
        temp_sounds[i] = S_PrepareSound(temp_sound_names[i], nullptr);
}

// Consumes the coordinates from the current message, so calls have to come in the order in which
// the points are sent.
static void ReadPoint(float point[3]) {
    for (int i = 0; i < 3; i++)
        point[i] = MSG_GetCoord();
}

static void Sound(int which, const float point[3]) {
    S_EmitSound(-1, 0, temp_sounds[which], point, 1, 1);
}

// Four calls in five give the tink, the fifth a ricochet.
static void SpikeSound(const float point[3]) {
    if (std::rand() % 5) {
        Sound(SOUND_TINK, point);
        return;
    }
    // Both 0 and 3 fall through to the third ricochet, so over all calls it is heard 1 time in 10
    // and each of the others 1 in 20.
    const int r = std::rand() & 3;
    Sound(r == 1 ? SOUND_RIC1 : r == 2 ? SOUND_RIC2 : SOUND_RIC3, point);
}

static void ExplosionLight(const float point[3]) {
    dynamic_light *light = CL_TakeDynamicLight(0);
    Vec3_Copy(point, light->origin);
    light->radius = 350;
    light->die_time = static_cast<float>(cl.time + 0.5);
    light->decay = 300;
}

static void Impact(const float point[3], int colour, int count, int kind) {
    static constexpr float zero[3] = {0, 0, 0};
    R_EffectImpact(point, zero, colour, count, kind);
}

// An entity owns at most one slot: its old beam is replaced before a free slot is looked for, so a
// beam that is sent repeatedly moves instead of piling up.
void CL_ParseBeam(model *beam_model) {
    const int entity = MSG_GetShort();
    float start[3], end[3];
    ReadPoint(start);
    ReadPoint(end);
    if (entity == cl.view_entity_number)
        Vec3_Copy(end, view_beam_end);
    R_AddStain(end, 13, 22);
    // All fields are consumed by now, so the reader stands at the next message. The stain and the
    // viewer's beam end have taken effect even without a model.
    if (!beam_model)
        return;
    auto fill = [&](beam_slot &b) {
        b.entity = entity;
        b.model = beam_model;
        b.end_time = static_cast<float>(cl.time + 0.2);
        Vec3_Copy(start, b.start);
        Vec3_Copy(end, b.end);
    };
    // This pass takes the entity's slot even when its beam has expired, which keeps the second
    // pass from making a duplicate.
    for (beam_slot &b : cl.beams)
        if (b.entity == entity) {
            fill(b);
            return;
        }
    for (beam_slot &b : cl.beams)
        if (!b.model || b.end_time < cl.time) {
            fill(b);
            return;
        }
    // With no slot free the new beam is dropped. The warning comes at most once in 3 seconds of
    // host_clock; 0 means that none has been given yet.
    if (cl.beam_overflow_warned == 0 || host_clock - cl.beam_overflow_warned >= 3) {
        Con_WriteLine("Beam list overflow!");
        cl.beam_overflow_warned = host_clock;
    }
}

// A beam model of a fixed name; its absence ends the connection, never the program.
static model *BeamModel(const char *name) {
    return Mod_LoadByName(name, 1);
}

// Each case must consume exactly the fields of its type, because the next message begins where
// this one stops.
void CL_ParseTEnt() {
    const int type = MSG_GetByte();
    float point[3];
    switch (type) {
    case 0:
        ReadPoint(point);
        if (game_kind == 4)
            Impact(point, 0, 10, 7);
        else
            Impact(point, 0, 9, 3);
        R_AddStain(point, 2, 20);
        SpikeSound(point);
        break;
    case 1:
        ReadPoint(point);
        Impact(point, 0, 20, 4);
        R_AddStain(point, 3, 30);
        SpikeSound(point);
        break;
    case 2:
        ReadPoint(point);
        Impact(point, 0, 21, 2);
        R_AddStain(point, 2, 20);
        break;
    case 3:
        ReadPoint(point);
        R_EffectExplosion(point);
        R_EffectExplosion(point);
        ExplosionLight(point);
        R_AddStain(point, 5, 50);
        Sound(SOUND_EXPLOSION, point);
        break;
    case 4:
        ReadPoint(point);
        R_EffectBlobExplosion(point);
        R_AddStain(point, 3, 30);
        Sound(SOUND_EXPLOSION, point);
        break;
    case 5:
        CL_ParseBeam(BeamModel("progs/bolt.mdl"));
        break;
    case 6:
        CL_ParseBeam(BeamModel("progs/bolt2.mdl"));
        break;
    case 7:
        ReadPoint(point);
        Impact(point, 20, 30, 6);
        R_AddStain(point, 2, 20);
        Sound(SOUND_WIZARD_HIT, point);
        break;
    case 8:
        ReadPoint(point);
        Impact(point, 226, 20, 5);
        R_AddStain(point, 2, 20);
        Sound(SOUND_KNIGHT_HIT, point);
        break;
    case 9:
        CL_ParseBeam(BeamModel("progs/bolt3.mdl"));
        break;
    case 10:
        ReadPoint(point);
        R_EffectLavaSplash(point);
        break;
    case 11:
        ReadPoint(point);
        R_EffectTeleportSplash(point);
        break;
    case 12: {
        ReadPoint(point);
        const int first = MSG_GetByte();
        const int count = MSG_GetByte();
        R_EffectColorExplosion(point, first, count);
        ExplosionLight(point);
        R_AddStain(point, 5, 50);
        Sound(SOUND_EXPLOSION, point);
        break;
    }
    case 13:
        CL_ParseBeam(BeamModel("progs/beam.mdl"));
        break;
    case 16:
        ReadPoint(point);
        R_EffectExplosion(point);
        ExplosionLight(point);
        for (int i = 0; i < 3; i++)
            MSG_GetCoord();  // a colour this client does not show
        R_AddStain(point, 5, 50);
        Sound(SOUND_EXPLOSION, point);
        break;
    case 17: {
        char name[64];
        const char *text = MSG_GetString();
        // The length is tested on the text itself, as the copy is cut to 63 characters and a cut
        // name could be that of another file.
        const bool fits = std::strlen(text) < sizeof(name);
        std::snprintf(name, sizeof(name), "%s", text);
        // A server names any file here: only names the map download could fetch are loaded.
        model *beam = nullptr;
        if (fits && CL_ServerNameIsSafe(name) && CL_DownloadNameAllowed(name))
            beam = Mod_LoadByName(name, 1);
        else
            Con_WriteWarning("CL_ParseTEnt: beam model \"%s\" refused", name);
        // Called with null too, so that a refused name still has its beam fields read.
        CL_ParseBeam(beam);
        break;
    }
    default:
        // The length of an unknown type is not known, so nothing after it could be read in step.
        Host_Error("CL_ParseTEnt: bad type");
    }
}

// Where the player's own beam ends when it follows the view by the fraction of cl_truelightning.
static void FollowView(const float start[3], float end[3]) {
    if (!(cl_truelightning.value != 0))
        return;
    const float f = std::clamp(cl_truelightning.value, 0.0f, 1.0f);
    float towards[3];
    Vec3_Subtract(view_beam_end, start, towards);
    // Lowering the vector by 22 is the same as measuring it from a point 22 units above start.
    towards[2] -= 22;
    float angles[3];
    Vec3_ToAngles(towards, angles);
    // Brings the pitch to the sign and range of cl.viewangles before the two are mixed: 350
    // becomes 10, and 30 becomes -30.
    const float p = angles[0] > 180 ? 360 - angles[0] : -angles[0];
    angles[0] = (cl.viewangles[0] - p) * f + p;
    // The difference is taken the short way round. With the view at 350 and the beam at 10, 340
    // becomes -20, and half of that gives yaw 0 instead of 180.
    float d = cl.viewangles[1] - angles[1];
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    angles[1] = d * f + angles[1];
    angles[2] = 0;
    float forward[3];
    Vec3_DirectionsFromAngles(angles, forward, nullptr, nullptr);
    float origin[3], far_point[3];
    Vec3_Copy(start, origin);
    origin[2] += 16;
    Vec3_MultiplyAdd(origin, 600, forward, far_point);
    // The full 600 units stand as the end when there is no world to trace through.
    Vec3_Copy(far_point, end);
    model *world = cl.world_model;
    if (!world || !world->hulls[0].clipnodes)
        return;
    // The result starts out as a clear line, so the end stays at the far point unless the trace
    // meets something.
    trace_result trace{};
    trace.fraction = 1;
    Vec3_Copy(far_point, trace.end_position);
    SV_RecursiveHullCheck(&world->hulls[0], world->hulls[0].first_clipnode, 0, 1, origin, far_point, &trace);
    Vec3_Copy(trace.end_position, end);
}

void CL_BeamAngles(const float dist[3], float *pitch, float *yaw) {
    // A vertical beam has no direction in the plane, so yaw is set to 0 and only up or down is
    // told apart.
    if (dist[0] == 0 && dist[1] == 0) {
        *yaw = 0;
        *pitch = dist[2] > 0 ? 90 : 270;
        return;
    }
    *yaw = static_cast<float>(static_cast<int>(std::atan2(dist[1], dist[0]) * 180 / M_PI));
    // The cast cuts toward zero before the wrap: dist (10, -5, 0) gives -26.57, then -26, then
    // 334.
    if (*yaw < 0)
        *yaw += 360;
    const double forward = std::sqrt(dist[0] * dist[0] + dist[1] * dist[1]);
    *pitch = static_cast<float>(static_cast<int>(std::atan2(dist[2], forward) * 180 / M_PI));
    if (*pitch < 0)
        *pitch += 360;
}

void CL_UpdateBeams() {
    cl.num_temp_entities = 0;
    // The rolls below depend on the clock alone, so a stopped clock gives the same picture again.
    // The seed also governs the other std::rand calls that follow, such as those of SpikeSound.
    std::srand(static_cast<unsigned>(static_cast<int>(cl.anim_time * 1000)));
    for (beam_slot &b : cl.beams) {
        if (!b.model || b.end_time < cl.time)
            continue;
        float start[3], end[3];
        Vec3_Copy(b.start, start);
        Vec3_Copy(b.end, end);
        // The viewer's own beam starts at the entity's present origin, not the one sent, so it
        // stays attached while the player moves. The range test guards the array, as the number
        // comes from the message.
        if (b.entity == cl.view_entity_number && cl_entities && b.entity >= 0 && b.entity < cl_entity_limit) {
            Vec3_Copy(cl_entities[b.entity].origin, start);
            FollowView(start, end);
        }
        float dist[3];
        Vec3_Subtract(end, start, dist);
        float pitch, yaw;
        CL_BeamAngles(dist, &pitch, &yaw);
        float length = Vec3_Length(dist);
        float step[3];
        Vec3_Copy(dist, step);
        Vec3_Normalize(step);
        Vec3_Scale(step, 30, step);
        float position[3];
        Vec3_Copy(start, position);
        // A segment is placed for each started 30 units: a length of 70 gives three, at 0, 30 and
        // 60. A length of 0 gives none.
        while (length > 0) {
            // Either list being full ends the whole update, not just this beam. The test comes
            // before either count moves, so a segment is in both lists or in neither.
            if (cl.visible_entity_count >= CL_MAX_VISIBLE || cl.num_temp_entities >= CL_MAX_TEMP_ENTITIES)
                return;
            // The slot is reused from one update to the next, so it is cleared before the fields
            // are set.
            cl_entity *segment = &cl.temp_entities[cl.num_temp_entities++];
            *segment = cl_entity{};
            cl.visible_entities[cl.visible_entity_count++] = segment;
            Vec3_Copy(position, segment->origin);
            segment->model = b.model;
            segment->colormap = CL_DefaultColormap();
            segment->angles[0] = pitch;
            segment->angles[1] = yaw;
            segment->angles[2] = static_cast<float>(std::rand() % 360);
            Vec3_Add(position, step, position);
            length -= 30;
        }
    }
}
