// Software renderer: the particle pool, the point effects and their movement
#include "render/rpart.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "render/specialspans.h"
#include "render/ralias.h"
#include "render/render.h"
#include "render/rmain.h"

// Particles live in one fixed pool whose slots sit on two linked lists, free and active. The
// effects take slots through TakeParticle, fill them in and give each an absolute time of death,
// and they stop early once the free list is empty. R_EffectUpdateParticles moves the active slots,
// ages them by kind and hands expired ones back, and R_DrawParticleList passes what is left to the
// drawer. Times come from r_effect_clock, so it must be current before an effect or the update
// runs. The pool is allocated by R_AllocParticles and relinked as a whole by R_ResetParticles.
effect_clock_record r_effect_clock;

// While this default stands, R_LoadPointFile_f returns at once, and R_EffectModelTrail can call
// the light hook without a null test.
static int NotConnected() { return 0; }
static void NoLight(int, const float *, float, float, float) {}
Particle_Hooks particle_hooks = {NotConnected, NoLight};

const command_row particle_commands[] = {
    {R_Init, "pointfile", R_LoadPointFile_f, "Shows the leak points of the current map's point file."},
    {},
};

// Both lists are chained through the same next field, so a slot can be on just one of them at a
// time.
particle_slot *r_particles_pool, *r_free_particles, *r_active_particles;
int r_particle_count;
// Runs on across calls to R_EmitTrail, so trails made of many short pieces keep alternating sides
// and colours.
static int tracer_count;

// Palette indices picked by the whole part of a particle's ramp. The limits given to ramp_step in
// the update (6, 8 and 8) must match these lengths, or the lookup would run past the end.
constexpr int ramp_flame[6] = {109, 107, 6, 5, 4, 3};
constexpr int ramp_burst[8] = {111, 109, 107, 105, 103, 101, 99, 97};
constexpr int ramp_damped[8] = {111, 110, 109, 108, 107, 106, 104, 102};

void R_AllocParticles() {
    r_particle_count = 2048;
    const int at = COM_ArgIndex("-particles");
    // An index of 0 means the option is absent, and the second test covers the option being the
    // last argument with no number after it.
    if (at && at + 1 < com_argc) {
        const long asked = std::strtol(com_argv[at + 1], nullptr, 10);
        // A request of 100, or text that is no number, gives 512. The upper bound keeps the byte
        // count below within an int: at 48 bytes a slot, 1 << 24 slots take 805306368 bytes.
        r_particle_count = asked < 512 ? 512 : (asked > (1 << 24) ? (1 << 24) : static_cast<int>(asked));
    }
    r_particles_pool = static_cast<particle_slot *>(
        Hunk_Alloc(static_cast<int>(sizeof(particle_slot)) * r_particle_count, "particles"));
    R_ResetParticles();
}

// Drops all active particles at once by chaining the whole pool in index order as the free list;
// the contents of the slots are left alone.
void R_ResetParticles() {
    r_active_particles = nullptr;
    r_free_particles = r_particles_pool;
    // Before the pool exists both lists are simply empty, so the effects find no slot and do
    // nothing.
    if (!r_particles_pool)
        return;
    for (int i = 0; i + 1 < r_particle_count; i++)
        r_particles_pool[i].next = &r_particles_pool[i + 1];
    r_particles_pool[r_particle_count - 1].next = nullptr;
}

static int ListLength(const particle_slot *p) {
    int n = 0;
    for (; p; p = p->next)
        n++;
    return n;
}
int R_LiveParticleCount() { return ListLength(r_active_particles); }
int R_FreeParticleCount() { return ListLength(r_free_particles); }

// Moves the head of the free list to the head of the active list, so the newest particle comes
// first there. Only next is written; the other fields keep the values of the slot's last use. Null
// means the pool is used up.
static particle_slot *TakeParticle() {
    particle_slot *p = r_free_particles;
    if (!p)
        return nullptr;
    r_free_particles = p->next;
    p->next = r_active_particles;
    r_active_particles = p;
    return p;
}

static float Now() { return static_cast<float>(r_effect_clock.time); }

// Origin within 16 units and velocity within 256 per axis, the two numbers drawn in that order.
static void ScatterBurst(particle_slot *p, const float origin[3]) {
    for (int j = 0; j < 3; j++) {
        // The remainder gives whole offsets from -16 to 15, and the velocity below runs from -256
        // to 255.
        p->origin[j] = origin[j] + static_cast<float>(std::rand() % 32 - 16);
        p->velocity[j] = static_cast<float>(std::rand() % 512 - 256);
    }
}

// The classic explosion; odd_kind is the kind of the odd-numbered particles.
static void ExplosionParticles(const float origin[3], int odd_kind, int even_kind) {
    for (int i = 0; i < 1024; i++) {
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        // The five seconds are an upper bound, as the ramp normally ends the particle first.
        // Starting at 0 to 3, a burst particle gains 10 a second and reaches 8 after 0.8 to 0.5
        // seconds; a damped one gains 15 and takes about 0.53 to 0.33.
        p->die = Now() + 5;
        p->colour = 111;
        p->ramp = static_cast<float>(std::rand() & 3);
        p->kind = (i & 1) ? odd_kind : even_kind;
        ScatterBurst(p, origin);
    }
}

void R_EffectExplosion(const float origin[3]) {
    ExplosionParticles(origin, PARTICLE_BURST, PARTICLE_BURST_DAMPED);
}

void R_EffectColorExplosion(const float origin[3], int first_colour, int colour_count) {
    // A server may send a count of 0; it is taken as 1 so the count can divide.
    if (colour_count < 1)
        colour_count = 1;
    for (int i = 0; i < 512; i++) {
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        p->die = Now() + 0.3f;
        // Cycles through the range: a first colour of 40 and a count of 3 give 40, 41, 42, 40 and
        // so on.
        p->colour = static_cast<float>(first_colour + i % colour_count);
        p->kind = PARTICLE_SWELL;
        ScatterBurst(p, origin);
    }
}

void R_EffectBlobExplosion(const float origin[3]) {
    for (int i = 0; i < 1024; i++) {
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        // The mask leaves 0 or 8, so a particle lives either 1 or 1.4 seconds, with nothing
        // between.
        p->die = Now() + 1 + static_cast<float>(std::rand() & 8) * 0.05f;
        if (i & 1) {
            p->kind = PARTICLE_SWELL;
            p->colour = static_cast<float>(66 + std::rand() % 6);
        } else {
            p->kind = PARTICLE_SWELL_DAMPED;
            p->colour = static_cast<float>(150 + std::rand() % 6);
        }
        ScatterBurst(p, origin);
    }
}

void R_SprayParticles(const float origin[3], const float direction[3], int colour, int count) {
    // This exact count stands for a full explosion, in which direction and colour play no part.
    if (count == 1024) {
        ExplosionParticles(origin, PARTICLE_BURST, PARTICLE_BURST_DAMPED);
        return;
    }
    for (int i = 0; i < count; i++) {
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        // Lifetimes are 0 to 0.4 seconds in steps of 0.1. A lifetime of 0 still lasts until the
        // clock moves on, because the update frees a particle only when die is less than the time.
        p->die = Now() + 0.1f * static_cast<float>(std::rand() % 5);
        // Keeps the block of eight that the colour lies in and picks a random shade there: 73
        // gives 72 to 79.
        p->colour = static_cast<float>((colour & ~7) + (std::rand() & 7));
        p->kind = PARTICLE_FALL_SLOW;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = origin[j] + static_cast<float>((std::rand() & 15) - 8);
            p->velocity[j] = direction[j] * 15;
        }
    }
}

void R_EffectImpact(const float origin[3], const float direction[3], int colour, int count, int effect_kind) {
    R_SprayParticles(origin, direction, colour, count);
    // Kinds 2 to 8 get a single spray; the rest get a second one on top, which doubles the
    // particles.
    if (effect_kind < 2 || effect_kind > 8)
        R_SprayParticles(origin, direction, colour, count);
}

// The fields must be read in exactly this order, and all of them before the count is judged, so
// that the message reader stands at the next message even when the explosion branch leaves early.
void R_ParseParticleMessage() {
    float origin[3], direction[3];
    for (float &c : origin)
        c = MSG_GetCoord();
    // Directions arrive as signed sixteenths: 16 becomes 1.0 and -8 becomes -0.5.
    for (float &d : direction)
        d = static_cast<float>(MSG_GetChar()) * (1.0f / 16);
    const int count = MSG_GetByte();
    const int colour = MSG_GetByte();
    if (count == 255) {
        R_EffectExplosion(origin);
        return;
    }
    R_SprayParticles(origin, direction, colour, count);
    R_SprayParticles(origin, direction, colour, count);
}

void R_EffectLavaSplash(const float origin[3]) {
    // A grid of 32 by 32 makes 1024 particles, spaced 8 units apart with up to 7 units of jitter,
    // which covers -128 to 127 on both horizontal axes.
    for (int i = -16; i < 16; i++)
        for (int j = -16; j < 16; j++) {
            particle_slot *p = TakeParticle();
            if (!p)
                return;
            p->die = Now() + 2 + static_cast<float>(std::rand() & 31) * 0.02f;
            p->colour = static_cast<float>(224 + (std::rand() & 7));
            p->kind = PARTICLE_FALL_SLOW;
            float dir[3];
            dir[0] = static_cast<float>(j * 8 + (std::rand() & 7));
            dir[1] = static_cast<float>(i * 8 + (std::rand() & 7));
            // The large upward part makes the whole sheet rise, while the horizontal offsets tilt
            // the outer particles outwards.
            dir[2] = 256;
            p->origin[0] = origin[0] + dir[0];
            p->origin[1] = origin[1] + dir[1];
            p->origin[2] = origin[2] + static_cast<float>(std::rand() & 63);
            Vec3_Normalize(dir);
            const float speed = static_cast<float>(50 + (std::rand() & 63));
            Vec3_Scale(dir, speed, p->velocity);
        }
}

void R_EffectTeleportSplash(const float origin[3]) {
    for (int i = -16; i < 16; i += 4)
        for (int j = -16; j < 16; j += 4)
            for (int k = -24; k < 32; k += 4) {
                particle_slot *p = TakeParticle();
                if (!p)
                    return;
                p->die = Now() + 0.2f + static_cast<float>(std::rand() & 7) * 0.02f;
                p->colour = static_cast<float>(7 + (std::rand() & 7));
                p->kind = PARTICLE_FALL_SLOW;
                p->origin[0] = origin[0] + static_cast<float>(i + (std::rand() & 3));
                p->origin[1] = origin[1] + static_cast<float>(j + (std::rand() & 3));
                p->origin[2] = origin[2] + static_cast<float>(k + (std::rand() & 3));
                float dir[3] = {static_cast<float>(j * 8), static_cast<float>(i * 8), static_cast<float>(k * 8)};
                Vec3_Normalize(dir);
                const float speed = static_cast<float>(50 + (std::rand() & 63));
                Vec3_Scale(dir, speed, p->velocity);
            }
}

// Drops particles along the line from start to end until the length is spent. The caller's start
// array is moved along the way, so pass a copy if the point is still needed. A length of zero
// makes no particles.
void R_EmitTrail(float start[3], const float end[3], int trail_kind) {
    float v[3];
    Vec3_Subtract(end, start, v);
    float len = Vec3_Normalize(v);
    float step = 3;
    // Adding 128 to a kind asks for the dense form: 131 is kind 3 with a step of 1, so 30 units
    // cost about 30 particles and not 10.
    if (trail_kind >= 128) {
        step = 1;
        trail_kind -= 128;
    }
    while (len > 0) {
        len -= step;
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        std::memset(p->velocity, 0, sizeof(p->velocity));
        p->die = Now() + 2;
        // With masked set, spread is a bit mask: 15 and 8 give -8 to 7. Otherwise it is a divisor:
        // 6 and 3 give -3 to 2.
        auto scatter = [&](int spread, int bias, bool masked) {
            for (int j = 0; j < 3; j++)
                p->origin[j] = start[j] + static_cast<float>(masked ? (std::rand() & spread) - bias : std::rand() % spread - bias);
        };
        switch (trail_kind) {
        case 0:
        case 1:
            // Kind 1 starts two steps further along the ramp, at 2 to 5, and so burns out sooner:
            // after 0.8 to 0.2 seconds, against 1.2 to 0.6 for kind 0. The highest start, 5, is
            // still a valid index.
            p->ramp = static_cast<float>(trail_kind == 0 ? std::rand() & 3 : (std::rand() & 3) + 2);
            p->colour = static_cast<float>(ramp_flame[static_cast<int>(p->ramp)]);
            p->kind = PARTICLE_FLAME;
            scatter(6, 3, false);
            break;
        case 2:
        case 4:
            p->kind = PARTICLE_FALL;
            p->colour = static_cast<float>(67 + (std::rand() & 3));
            scatter(6, 3, false);
            // Spends another 3 units of length per particle, so at the normal step kind 4 leaves
            // half as many as kind 2.
            if (trail_kind == 4)
                len -= 3;
            break;
        case 3:
        case 5:
            p->die = Now() + 0.5f;
            p->kind = PARTICLE_STILL;
            // Bit 2 of the counter shifted left adds 0 or 8, so the colour switches every four
            // particles, for instance between 52 and 60.
            p->colour = static_cast<float>((trail_kind == 3 ? 52 : 230) + ((tracer_count & 4) << 1));
            tracer_count++;
            Vec3_Copy(start, p->origin);
            // The velocity is the direction turned a quarter round in the horizontal plane; odd
            // and even particles drift off to opposite sides.
            if (tracer_count & 1) {
                p->velocity[0] = 30 * v[1];
                p->velocity[1] = -30 * v[0];
            } else {
                p->velocity[0] = -30 * v[1];
                p->velocity[1] = 30 * v[0];
            }
            break;
        case 6:
            p->colour = static_cast<float>(152 + (std::rand() & 3));
            p->kind = PARTICLE_STILL;
            p->die = Now() + 0.3f;
            scatter(15, 8, true);
            break;
        case 7:  // the rate-limited smoke: a still grey puff at the trail point
            p->colour = static_cast<float>(ramp_flame[2 + (std::rand() & 3)]);
            p->kind = PARTICLE_STILL;
            Vec3_Copy(start, p->origin);
            break;
        default:
            break;
        }
        Vec3_Add(start, v, start);
    }
}

int R_EffectModelTrail(int key, int flags, const float origin[3], float trail_point[3], float *next_trail_time,
                       const float previous[3]) {
    // The tests run in order of precedence, so a model with several of these flags gets one trail
    // only: flags 4 and 1 together give kind 2 and no light.
    int trail;
    if (flags & 4)
        trail = 2;
    else if (flags & 0x20)
        trail = 4;
    else if (flags & 0x10)
        trail = 3;
    else if (flags & 0x40)
        trail = 5;
    else if (flags & 0x80)
        trail = 6;
    else if (flags & 1) {
        trail = 0;
        // The light lasts only 0.01 seconds and has to be renewed by further calls while the model
        // moves.
        particle_hooks.dynamic_light(key, origin, 200, 0, Now() + 0.01f);
    } else if (flags & 2) {
        trail = 1;
        if (game_kind == 4) {
            // When the time is due, one call emits smoke in place of kind 1 and sets the next due
            // time 0.14 seconds ahead; calls in between emit kind 1.
            if (Now() >= *next_trail_time) {
                trail = 7;
                *next_trail_time = Now() + 0.14f;
            }
        }
    } else {
        return 0;
    }
    Vec3_Copy(origin, trail_point);
    // R_EmitTrail advances its start point, and previous is const, so it works on a copy.
    float start[3];
    Vec3_Copy(previous, start);
    R_EmitTrail(start, origin, trail);
    return 1;
}

const float (*r_field_normals)[3] = r_vertex_normals;
static float field_speeds[FIELD_PARTICLES][3];

void R_EntityFieldParticles(const float origin[3]) {
    if (!r_field_normals)
        return;
    // The speeds are drawn on first use, with the first entry serving as the mark that this is
    // done. Should that entry itself come out as 0, the next call draws the table again.
    if (field_speeds[0][0] == 0)
        for (auto &speed : field_speeds)
            for (float &s : speed)
                s = static_cast<float>(std::rand() & 255) * 0.01f;
    const float time = Now();
    for (int i = 0; i < FIELD_PARTICLES; i++) {
        // The two speeds, 0 to 2.55 radians a second, turn time into a yaw and a pitch, so each
        // particle circles its own place at its own rate.
        const float a = time * field_speeds[i][0], b = time * field_speeds[i][1];
        const float sy = std::sin(a), cy = std::cos(a), sp = std::sin(b), cp = std::cos(b);
        const float forward[3] = {cp * cy, cp * sy, -sp};
        particle_slot *p = TakeParticle();
        if (!p)
            return;
        // So short a life means the field has to be emitted anew for each frame in which it is to
        // be seen.
        p->die = time + 0.01f;
        p->colour = 111;
        p->kind = PARTICLE_BURST;
        for (int j = 0; j < 3; j++)
            p->origin[j] = origin[j] + r_field_normals[i][j] * 64 + forward[j] * 16;
    }
}

// Overwrites next, so the caller must first have unlinked the particle from the active list.
static void FreeParticle(particle_slot *p) {
    p->next = r_free_particles;
    r_free_particles = p;
}

void R_EffectUpdateParticles() {
    // The absolute value keeps particles ageing forwards when the clock runs backwards.
    const float ft = static_cast<float>(std::fabs(r_effect_clock.time - r_effect_clock.old_time));
    // A twentieth of the world's gravity over this step: at 800 and 0.1 seconds, g is 4 units per
    // second.
    const float g = static_cast<float>(static_cast<double>(ft * sv_gravity.value) * 0.05);
    const float time = Now();
    // Expired particles at the head have no predecessor to relink, so they go first. After that
    // the loop below only has to look at the particle behind the current one.
    while (r_active_particles && r_active_particles->die < time) {
        particle_slot *dead = r_active_particles;
        r_active_particles = dead->next;
        FreeParticle(dead);
    }
    for (particle_slot *p = r_active_particles; p; p = p->next) {
        // Repeats because several expired particles can follow one another; when it ends, the next
        // particle visited is known to be alive.
        while (p->next && p->next->die < time) {
            particle_slot *dead = p->next;
            p->next = dead->next;
            FreeParticle(dead);
        }
        for (int j = 0; j < 3; j++)
            p->origin[j] += p->velocity[j] * ft;
        // Ages a particle along its colour ramp. At the limit it sets die to -1 and keeps the old
        // colour, which avoids an index past the ramp; the slot itself is freed by a later update.
        auto ramp_step = [&](float rate, float limit, const int *ramp) {
            p->ramp += rate * ft;
            if (p->ramp >= limit)
                p->die = -1;
            else
                p->colour = static_cast<float>(ramp[static_cast<int>(p->ramp)]);
        };
        switch (p->kind) {
        case PARTICLE_FALL:
        case PARTICLE_FALL_SLOW:
            p->velocity[2] -= g;
            break;
        case PARTICLE_FLAME:
            ramp_step(5, 6, ramp_flame);
            p->velocity[2] += g;
            break;
        case PARTICLE_BURST:
            ramp_step(10, 8, ramp_burst);
            // Speeds the particle up in proportion to its velocity: over 0.05 seconds each
            // component grows by a fifth.
            for (float &c : p->velocity)
                c += c * 4 * ft;
            p->velocity[2] -= g;
            break;
        case PARTICLE_BURST_DAMPED:
            ramp_step(15, 8, ramp_damped);
            for (float &c : p->velocity)
                c -= c * ft;
            p->velocity[2] -= g;
            break;
        case PARTICLE_SWELL:
            for (float &c : p->velocity)
                c += c * 4 * ft;
            p->velocity[2] -= g;
            break;
        case PARTICLE_SWELL_DAMPED:
            // Only the horizontal motion is damped; the vertical part just falls.
            p->velocity[0] -= p->velocity[0] * 4 * ft;
            p->velocity[1] -= p->velocity[1] * 4 * ft;
            p->velocity[2] -= g;
            break;
        default:
            break;
        }
    }
}

void R_DrawParticleList() {
    particle_axes &a = d_particle_axes;
    Vec3_Scale(r_axis_right, r_projection.shrink_x, a.right);
    Vec3_Scale(r_axis_up, r_projection.shrink_y, a.up);
    Vec3_Copy(r_axis_forward, a.forward);
    for (const particle_slot *p = r_active_particles; p; p = p->next)
        D_DrawParticleSquare(p);
}

int R_ReadPointText(const char *text) {
    int count = 0;
    const char *at = text;
    for (;;) {
        float x, y, z;
        int used = 0;
        // The %n conversion is not counted in the result, so 3 means a full triple, and used then
        // tells how far to advance. The first text that is not a triple ends the reading.
        if (std::sscanf(at, "%f %f %f%n", &x, &y, &z, &used) != 3 || used <= 0)
            break;
        at += used;
        while (*at == '\n' || *at == ' ' || *at == '\r' || *at == '\t')
            at++;
        count++;
        particle_slot *p = TakeParticle();
        if (!p) {
            Con_WriteLine("Not enough free particles");
            break;
        }
        // Far enough ahead that the points stay in view until R_ResetParticles clears them, as a
        // new map does.
        p->die = 99999;
        p->kind = PARTICLE_STILL;
        std::memset(p->velocity, 0, sizeof(p->velocity));
        // Steps down through the first sixteen palette entries, so the order of the points can be
        // seen: point 1 gets 15, point 2 gets 14, point 16 gets 0.
        p->colour = static_cast<float>((-count) & 15);
        p->origin[0] = x;
        p->origin[1] = y;
        p->origin[2] = z;
    }
    return count;
}

void R_LoadPointFile_f(Core_LineTokens *) {
    if (!particle_hooks.client_connected() || !r_prepared_world)
        return;
    char base[64];
    COM_StripToBaseName(r_prepared_world->name, base, sizeof(base));
    char path[128];
    std::snprintf(path, sizeof(path), "maps/%.63s.pts", base);
    // The whole file, so a point file inside a pak is read only up to its own end.
    char *text = static_cast<char *>(COM_LoadToMalloc(path));
    if (!text) {
        Con_WriteLine("couldn't open %s", path);
        return;
    }
    Con_WriteLine("Reading %s...", path);
    const int count = R_ReadPointText(text);
    // The loaded text belongs to this function, and the particles hold copies of the numbers, so
    // it can go now.
    std::free(text);
    Con_WriteLine("%d points read", count);
}
