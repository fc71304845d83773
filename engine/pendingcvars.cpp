// Engine foundation: the settings of modules not built yet, kept as placeholders
#include "engine/pendingcvars.h"

#include <cstddef>

#include "engine/host.h"

// No module registers these rows (their owner is left empty), so the host's last start-up pass
// makes them placeholders: they keep the values that configuration files give them, and
// config.cfg writes them back. When a module is built, its group moves into it with the
// module's init as owner; until then a default here is never applied.
namespace {

// Supplies a fixed table of settings, each with a name, a default text, flags and a description,
// and publishes it as a list of pointers. PointersTo takes the address of each record at compile
// time and leaves a null after the last one. Code elsewhere sees only pending_cvars and walks it
// to that null, so it needs no count. A row added to or removed from the table changes the list
// without any other edit.
constexpr int ARCHIVE = CVAR_ARCHIVE;
// Combined with ARCHIVE by a bitwise or where a row needs both, as r_waterripple does; it is the
// one row here that carries this flag.
constexpr int OVERRIDE = CVAR_OVERRIDABLE;  // a server may set a temporary value

// In each row the leading null is the empty owner, followed by the name, default, flags and
// description. The two optional arguments at the end are a change handler and an availability
// class, so a row that needs only the class must still pass nullptr for the handler.
// gl_subdivide_size is the one row with a handler. The array is not const, because the list hands
// out pointers through which the records can be changed. Its length comes from the rows, and C++
// does not allow such an array to be empty, so at least one row has to stay.
cvar pending_records[] = {
    // Renderer (render/, R_Init).
    Cvar_Make(nullptr, "r_aliastransbase", "200", 0, "Accepted; has no effect."),
    Cvar_Make(nullptr, "r_aliastransadj", "100", 0, "Accepted; has no effect."),
    Cvar_Make(nullptr, "r_lockfrustum", "0", 0, "Accepted; has no effect."),
    Cvar_Make(nullptr, "r_lockpvs", "0", 0, "Accepted; has no effect."),
    Cvar_Make(nullptr, "r_nolerp_list",
              "progs/flame.mdl,progs/flame2.mdl,progs/braztall.mdl,progs/brazshrt.mdl,progs/longtrch.mdl,"
              "progs/flame_pyre.mdl,progs/v_saw.mdl,progs/v_xfist.mdl,progs/hzkit/newfire.mdl", 0,
              "Comma delimited list of models that are never interpolated."),
    Cvar_Make(nullptr, "r_waterripple", "0", ARCHIVE | OVERRIDE, "Accepted; has no effect."),
    Cvar_Make(nullptr, "cl_truelightning", "0", ARCHIVE, "Lightning beams follow the view exactly."),

    // Renderer: settings of the other renderer's class, which this build never registers.
    Cvar_Make(nullptr, "gl_affinemodels", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_clear", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_cull", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_farclip", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_finish", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_flashblend", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_fullbrights", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_nocolors", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_overbright", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_overbright_models", "0", ARCHIVE, "Not used by this renderer.", nullptr,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_smoothmodels", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_subdivide_size", "0", ARCHIVE, "Not used by this renderer.",
              Host_NoticeChangeOnMapRestart, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "gl_zfix", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_drawworld", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_dynamic", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_lightmap", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_norefresh", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_oldskyleaf", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_oldwater", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_shadows", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_showbboxes", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_showtris", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_sortdistance", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_stereo", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_stereodepth", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_waterquality", "0", ARCHIVE, "Not used by this renderer.", nullptr, CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_particles", "1", ARCHIVE, "Not consulted: particles are always drawn.", nullptr,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_quadparticles", "1", ARCHIVE, "Not consulted.", nullptr, CVAR_AVAILABLE_HARDWARE),

    // Renderer: enhanced particle effects, a class this build never registers.
    Cvar_Make(nullptr, "lmx_active", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_blood", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_bounceparticles", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_bubbles", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_clipparticles", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_disableblood", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_explosionlightcolor", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_explosions", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_explosiontype", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_flames", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_gunshots", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_inferno", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_laserfire", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_lavasplash", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_lightning", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_particles_brintc", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_particles_brintc_count_30", "0", ARCHIVE,
              "Enhanced particle effect; not used by this renderer.", nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_rocketlightcolor", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_sparks", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_spikes", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_telesplash", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_grenade", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_lavaball", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_normal_gib", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_rocket", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_spike", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.", nullptr,
              CVAR_AVAILABLE_NEVER),
    Cvar_Make(nullptr, "lmx_trail_zombie_gib", "0", ARCHIVE, "Enhanced particle effect; not used by this renderer.",
              nullptr, CVAR_AVAILABLE_NEVER),

    // Sky (render/, R_RegisterSkySettings): the other renderer's class, never registered here.
    Cvar_Make(nullptr, "r_fastsky", "0", ARCHIVE, "Sky setting of the other renderer; not used.", nullptr,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_sky_quality", "0", ARCHIVE, "Sky setting of the other renderer; not used.", nullptr,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_skyalpha", "0", ARCHIVE, "Sky setting of the other renderer; not used.", nullptr,
              CVAR_AVAILABLE_HARDWARE),
    Cvar_Make(nullptr, "r_skyfog", "0", ARCHIVE, "Sky setting of the other renderer; not used.", nullptr,
              CVAR_AVAILABLE_HARDWARE),

    // Rasteriser (render/, D_Init).

    // Client settings read by parts of the client not built yet (client/, CL_Init).
    Cvar_Make(nullptr, "lookspring", "0", ARCHIVE, "The view returns to level when mouse look ends."),
    Cvar_Make(nullptr, "m_filter", "0", ARCHIVE, "Smooth the mouse movement."),
    Cvar_Make(nullptr, "scr_scaleauto", "0", ARCHIVE, "Scale the status bar with the resolution."),

    // Music (sound/music, Music_Init): the module never registers, so this stays a placeholder.
    Cvar_Make(nullptr, "external_music", "1", ARCHIVE,
              "Toggle playback of external mp3 music (brint/ul1/music/track06.mp3, ...)."),

    // Frame capture: no module registers these, so they stay placeholders.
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

// The table's null-terminated pointer list, made when the program is compiled.
template <std::size_t count>
struct record_pointers {
    // The extra element holds the closing null. The array is wrapped in a struct because a C++
    // function cannot return a bare array.
    cvar *entries[count + 1];
};

// Taking the array by reference lets the compiler deduce count from its type; a plain pointer
// parameter would lose the length. The records must have static storage, as pending_records does,
// for their addresses to be usable in a constant.
template <std::size_t count>
constexpr record_pointers<count> PointersTo(cvar (&records)[count]) {
    // The empty braces set every entry to null, and the loop below fills only the first count of
    // them. For three records the list has four entries, and entry 3 keeps the null that ends a
    // walk. Without the braces the last entry would have no defined value.
    record_pointers<count> list{};
    for (std::size_t i = 0; i < count; i++)
        list.entries[i] = &records[i];
    return list;
}

// The length parameter is deduced from the returned type, so it is not repeated here. Being
// constexpr, the list itself cannot be altered at run time, although the records it points to can.
constexpr record_pointers pending_list = PointersTo(pending_records);

}  // namespace

// constinit makes the build fail if this pointer ever needed code at start-up. It is therefore
// valid before the dynamic initialisers of any file run, whatever their order. The two const words
// fix the list's entries and this pointer, while the cvar records stay writable. The array's
// length is not part of this type, so the closing null is the only mark of the end.
constinit cvar *const *const pending_cvars = pending_list.entries;
