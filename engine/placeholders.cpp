// Engine foundation: the settings that no module of this build registers, kept as placeholders
#include "engine/placeholders.h"

#include <cstddef>

#include "engine/host.h"

// These belong to parts this build leaves out: the other renderer's class, the enhanced particle
// effects, the frame capture and the music module (which never registers). No module owns them,
// so the host's last start-up pass makes them placeholders: they keep the values that
// configuration files give them, and config.cfg writes them back; their defaults are never
// applied, so a group needs no more than its names.
constexpr const char *hardware_renderer_names[] = {
    "gl_affinemodels", "gl_clear",        "gl_cull",          "gl_farclip",     "gl_finish",
    "gl_flashblend",   "gl_fullbrights",  "gl_nocolors",      "gl_overbright",  "gl_overbright_models",
    "gl_smoothmodels", "gl_zfix",          "r_drawworld",      "r_dynamic",
    "r_lightmap",      "r_norefresh",     "r_oldskyleaf",     "r_oldwater",     "r_particles",
    "r_quadparticles", "r_shadows",       "r_showbboxes",     "r_showtris",     "r_sortdistance",
    "r_stereo",        "r_stereodepth",   "r_waterquality",
    // the sky's
    "r_fastsky", "r_sky_quality", "r_skyalpha", "r_skyfog",
};

constexpr const char *enhanced_particle_names[] = {
    "lmx_active",          "lmx_blood",           "lmx_bounceparticles",           "lmx_bubbles",
    "lmx_clipparticles",   "lmx_disableblood",    "lmx_explosionlightcolor",       "lmx_explosions",
    "lmx_explosiontype",   "lmx_flames",          "lmx_gunshots",                  "lmx_inferno",
    "lmx_laserfire",       "lmx_lavasplash",      "lmx_lightning",                 "lmx_particles_brintc",
    "lmx_particles_brintc_count_30", "lmx_rocketlightcolor", "lmx_sparks",         "lmx_spikes",
    "lmx_telesplash",      "lmx_trail_grenade",   "lmx_trail_lavaball",            "lmx_trail_normal_gib",
    "lmx_trail_rocket",    "lmx_trail_spike",     "lmx_trail_zombie_gib",
};

template <std::size_t count>
struct placeholder_group {
    cvar records[count];
};

// One record per name, all of one class and description.
template <std::size_t count>
static constexpr placeholder_group<count> Group(const char *const (&names)[count], const char *description,
                                                int availability) {
    placeholder_group<count> group{};
    for (std::size_t i = 0; i < count; i++)
        group.records[i] = Cvar_Make(nullptr, names[i], "0", CVAR_ARCHIVE, description, nullptr, availability);
    return group;
}

static constinit placeholder_group hardware_renderer =
    Group(hardware_renderer_names, "Not used by this renderer.", CVAR_AVAILABLE_HARDWARE);
static constinit placeholder_group enhanced_particles =
    Group(enhanced_particle_names, "Enhanced particle effect; not used by this renderer.", CVAR_AVAILABLE_NEVER);

constexpr int ARCHIVE = CVAR_ARCHIVE;

static cvar single_records[] = {
    // Read when a map spawns, so a change says that it waits for the next one.
    Cvar_Make(nullptr, "gl_subdivide_size", "0", ARCHIVE, "Not used by this renderer.", Host_NoticeChangeOnMapRestart,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "external_music", "1", ARCHIVE,
              "Toggle playback of external mp3 music (brint/ul1/music/track06.mp3, ...)."),
    Cvar_Make(nullptr, "capturevideo_codec", "auto", ARCHIVE,
              "4 character video capture compression codec (XVID, DIVX, H264, VP80, etc).  Codec must already be "
              "installed on operating system.  XVID is fast.", nullptr, CVAR_AVAILABLE_CAPTURE),
    Cvar_Make(nullptr, "capturevideo_console", "0", ARCHIVE,
              "Prevents video capture from capturing frames while console is on-screen by skipping those frames.",
              nullptr, CVAR_AVAILABLE_CAPTURE),
    Cvar_Make(nullptr, "capturevideo_fps", "30.0", ARCHIVE, "Frames per second for video capture.", nullptr,
              CVAR_AVAILABLE_CAPTURE),
    Cvar_Make(nullptr, "capturevideo_hack", "0", ARCHIVE,
              "(TODO: Related to video capture frames per seconds but use not known.)", nullptr,
              CVAR_AVAILABLE_CAPTURE),
    Cvar_Make(nullptr, "capturevideo_mp3", "0", ARCHIVE, "Toggle video capture of sound.", nullptr,
              CVAR_AVAILABLE_CAPTURE),
    Cvar_Make(nullptr, "capturevideo_mp3_kbps", "128", ARCHIVE, "Set video capture sound quality.", nullptr,
              CVAR_AVAILABLE_CAPTURE),
};

// The pointer list over every group, made when the program is compiled.
template <std::size_t... counts>
struct record_pointers {
    cvar *entries[(counts + ...) + 1];
};

template <std::size_t... counts>
static constexpr record_pointers<counts...> PointersTo(cvar (&...groups)[counts]) {
    record_pointers<counts...> list{};
    std::size_t next = 0;
    ((void)[&] {
        for (cvar &record : groups)
            list.entries[next++] = &record;
    }(), ...);
    return list;
}

constexpr auto placeholder_list = PointersTo(hardware_renderer.records, enhanced_particles.records, single_records);

constinit cvar *const *const placeholder_cvars = placeholder_list.entries;
