// Software renderer: the particle pool, the point effects and their movement
#pragma once

struct Core_LineTokens;
struct command_row;

enum particle_kind : int {
    PARTICLE_STILL = 0,
    PARTICLE_FALL = 1,
    PARTICLE_FALL_SLOW = 2,
    PARTICLE_FLAME = 3,
    PARTICLE_BURST = 4,
    PARTICLE_BURST_DAMPED = 5,
    PARTICLE_SWELL = 6,
    PARTICLE_SWELL_DAMPED = 7,
};

struct particle_slot {
    float origin[3];
    float colour;  // a palette index; the drawer truncates it
    particle_slot *next;
    float velocity[3];
    float ramp;
    float die;
    int kind;
};

// The client's clock as the effects see it; the client sets it before it reads the server.
struct effect_clock_record {
    double time, old_time;
};
extern effect_clock_record r_effect_clock;

// What the effects need of the client; do-nothing defaults until the program fills them.
struct Particle_Hooks {
    int (*client_connected)();  // 1 while connected to a server
    void (*dynamic_light)(int key, const float origin[3], float radius, float min_light, float die_time);
};
extern Particle_Hooks particle_hooks;

extern const command_row particle_commands[];

extern particle_slot *r_particles_pool, *r_free_particles, *r_active_particles;
extern int r_particle_count;

void R_AllocParticles();  // reads -particles once
void R_ResetParticles();
int R_LiveParticleCount();
int R_FreeParticleCount();

void R_EffectExplosion(const float origin[3]);
void R_EffectColorExplosion(const float origin[3], int first_colour, int colour_count);
void R_EffectBlobExplosion(const float origin[3]);
void R_EffectLavaSplash(const float origin[3]);
void R_EffectTeleportSplash(const float origin[3]);
void R_EffectImpact(const float origin[3], const float direction[3], int colour, int count, int effect_kind);
void R_ParseParticleMessage();
// Runs the trail of a model's flags from previous to origin; 1 when the flags carry a trail.
int R_EffectModelTrail(int key, int model_flags, const float origin[3], float trail_point[3], float *next_trail_time,
                       const float previous[3]);
void R_EmitTrail(float start[3], const float end[3], int trail_kind);
void R_SprayParticles(const float origin[3], const float direction[3], int colour, int count);
// The bright field around an entity: one particle for each of the 162 vertex normals, none
// while the normal table of the polygon-model renderer is not set.
inline constexpr int FIELD_PARTICLES = 162;
extern const float (*r_field_normals)[3];
void R_EntityFieldParticles(const float origin[3]);
void R_EffectUpdateParticles();
void R_DrawParticleList();
// Points of a point file's text (triples of numbers) as still particles; the count read, the point
// that found no free particle included.
int R_ReadPointText(const char *text);
void R_LoadPointFile_f(Core_LineTokens *arguments);
