// Tests of the program's registrations: the commands and settings that a listen game and a
// dedicated server list, against every module's table
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// A module's rows by its start-up routine, the names blank-separated.
struct module_names {
    // RowsOf looks this text up in kDedicatedModules and kDedicatedOnly, so in kCommands and
    // kSettings it has to match their spelling exactly. The kNever tables are not filtered, and
    // there it is just a label for the failure text, such as "frame capture".
    const char *module;
    // Adjacent literals are joined before Names splits them, so each line but the last must end in
    // a blank inside the quotes. Without it the last name of one line and the first of the next
    // would become one word.
    const char *names;
};

// Every command row and setting row that the running program registers, by the routine that
// registers it. Host_InitClientSlots stands for the client's commands on a dedicated server, where
// they are accepted and do nothing.
constexpr module_names kCommands[] = {
    {"Cmd_Init",
     "alias cmd cmdlist echo exec files stuffcmds unalias unaliasall wait"},
    {"Memory_Init",
     "hunk_print"},
    {"Cache_Init",
     "flush"},
    {"Cvar_Init",
     "apropos cvarlist cycle dec find inc mul resetall resetcfg resetcvar toggle valload valsave"},
    {"COM_Init",
     "path"},
    {"Con_Init",
     "clear condump copy messagemode messagemode2 toggleconsole"},
    {"PR_Init",
     "bcexec bcfuncs edict edictcount edicts profile"},
    {"Host_Init",
     "_host_post_initialized begin changelevel color connect fly freezeall game give god hdfolder hooks kick "
     "kill load map mcache models name noclip notarget pause ping prespawn quit reconnect restart save say "
     "say_team spawn startdemos status stopdemo sv_freezenonclients tell version"},
    {"Host_InitClientSlots",
     "bind gamma sensitivity unbindall viewsize volume"},
    {"Mod_Init",
     "modelinfo"},
    {"NET_Init",
     "listen maxplayers net_stats port rcon slist test test2"},
    {"SV_Init",
     "sv_hints sv_protocol"},
    {"Key_Init",
     "bind bindlist binds unbind unbindall"},
    {"V_Init",
     "bf centerview v_cshift"},
    {"Chase_Init",
     "chase_mode"},
    {"M_Init",
     "help menu_keys menu_load menu_main menu_multiplayer menu_options menu_preferences menu_quit "
     "menu_save menu_setup menu_singleplayer menu_video togglemenu"},
    {"Lists_Init",
     "configs demos games keys maps mods mp3s saves skys sounds"},
    {"VID_ModuleInit",
     "vid_restart vid_test"},
    {"IN_Init",
     "force_centerview in_info"},
    {"SCR_Init",
     "screenshot sizedown sizeup"},
    {"R_Init",
     "pointfile sky timerefresh"},
    {"R_InitSoftware",
     "fog fogex"},
    {"S_Init",
     "play playvol soundinfo soundlist stopsound"},
    {"Sbar_Init",
     "+showscores -showscores"},
    {"CL_Init",
     "cl_hints disconnect entities nextstartdemo playdemo r_pos record setpos stop timedemo tracepos "
     "viewpos"},
    {"CL_RegisterInputCommands",
     "+attack +back +forward +jump +klook +left +lookdown +lookup +mlook +movedown +moveleft +moveright "
     "+moveup +right +speed +strafe +use -attack -back -forward -jump -klook -left -lookdown -lookup "
     "-mlook -movedown -moveleft -moveright -moveup -right -speed -strafe -use bestweapon cl_fullpitch "
     "hn_fullpitch impulse"},
    {"ShowFile_Init",
     "folder showfile"},
    {"Install_Init",
     "dir install uninstall"},
};
// Some words are a setting here and a command in kCommands: sensitivity, viewsize, volume and
// gamma belong to client modules here and to Host_InitClientSlots there. The two kinds of run
// therefore expect the same word in different lists.
constexpr module_names kSettings[] = {
    {"COM_Init",
     "cmdline"},
    {"PR_Init",
     "coop deathmatch fraglimit gamecfg noexit nomonsters samelevel saved1 saved2 saved3 saved4 "
     "savedgamecfg scratch1 scratch2 scratch3 scratch4 skill sv_coop_enhancements "
     "sv_gameplayfix_fish_count_bug_override sv_gameplayfix_flush_alias_exceptions "
     "sv_gameplayfix_no_impulse12_exceptions sv_gameplayfix_no_impulse12_override teamplay temp1 timelimit"},
    {"Host_Init",
     "developer devstats devstuffcmdprint external_vis host_framerate host_maxfps host_sleep host_speeds "
     "host_startdemos host_timescale"},
    {"Mod_Init",
     "_cl_sky external_ents external_lits external_textures r_drawmirror_entities r_drawmirror_world "
     "r_fbrighthack_list r_mirroralpha r_nocolormap_list r_noshadow_list r_texprefix_envmap "
     "r_texprefix_mirror r_texprefix_scrollx r_texprefix_scrolly r_texprefix_tele sw_sky_load_skyboxes"},
    {"NET_Init",
     "hostname net_connecttimeout net_messagetimeout"},
    {"SV_Init",
     "edgefriction hn_chat_color_change_mute hn_chat_frags_to_talk hn_chat_log_player_number "
     "hn_chat_time_to_talk hn_chat_to_log hn_chat_word_filter hn_dedicated_debrint hn_password "
     "hn_ping_rounding hn_privacy_ipmasking hn_privacy_name hn_remove_cr host_protocolnames net_masters "
     "pausable rcon_password serverprofile sv_accelerate sv_aim sv_altnoclip sv_autosave "
     "sv_bouncedownslopes sv_cheats sv_cullentities sv_fileserver_port sv_filter_gibs sv_filter_gibs_list "
     "sv_friction sv_full_invisibility sv_gameplayfix_func_train_angles sv_gameplayfix_setmodelrealbox_ex "
     "sv_gravity sv_idealpitchscale sv_map_rotation sv_max_same_ip_connections sv_maxspeed sv_maxvelocity "
     "sv_nostep sv_novis sv_progs sv_public sv_reportheartbeats sv_stopspeed sys_ticrate"},
    {"V_Init",
     "cl_bob cl_bobcycle cl_bobside cl_bobsidecycle cl_bobsideup cl_bobup cl_item_bobbing cl_rollangle "
     "cl_rollspeed cl_sidebobbing fov gl_cshiftpercent gl_polyblend r_drawviewmodel r_lavacolor "
     "r_slimecolor r_viewmodel_brint r_viewmodel_fov r_viewmodel_offset r_viewmodel_ring r_viewmodel_size "
     "r_watercolor r_waterwarp v_centermove v_centerspeed v_gunkick v_idlescale v_ipitch_cycle "
     "v_ipitch_level v_iroll_cycle v_iroll_level v_iyaw_cycle v_iyaw_level v_kickpitch v_kickroll "
     "v_kicktime v_polyblend_lite v_smoothstairs"},
    {"Chase_Init",
     "chase_active chase_back chase_right chase_up"},
    {"VID_ModuleInit",
     "_hd_folder contrast gamma in_keymap in_system_enhanced_keys nomouse vid_fullscreen vid_height "
     "vid_refreshrate vid_sound_thread vid_stretch vid_vsync vid_width"},
    {"SCR_Init",
     "scr_originalbrint2d scr_sbaralpha scr_weapon_crosshair"},
    {"R_Init",
     "cl_truelightning r_aliastransadj r_aliastransbase r_ambient r_clearcolor r_drawentities r_drawflat "
     "r_draworder r_dspeeds r_flatlightstyles r_fullbright r_graphheight r_lavaalpha r_lerpmodels "
     "r_lerpmove r_lockfrustum r_lockpvs r_maxedges r_maxsurfs r_nolerp_list r_novis r_numedges r_numsurfs "
     "r_polymodelstats r_reportedgeout r_reportsurfout r_slimealpha r_speeds r_stains r_stains_fadeamount "
     "r_stains_fadetime r_timegraph r_wateralpha r_waterripple"},
    {"D_Init",
     "d_mipcap d_mipscale d_subdiv16 r_limitspeed"},
    {"S_Init",
     "_snd_mixahead ambient_fade ambient_level bgmvolume nosound precache snd_noextraupdate snd_show "
     "sndspeed volume"},
    {"Sbar_Init",
     "hn_teamscores hn_timer scr_clock scr_sbarcentered scr_scoreboardpings"},
    {"CL_Init",
     "_cl_color _cl_name cfg_unbindall cl_anglespeedkey cl_autodemo cl_backspeed cl_forwardspeed "
     "cl_maxpitch cl_minpitch cl_movespeedkey cl_nolerp cl_pitchspeed cl_shownet cl_sidespeed "
     "cl_titledemos_list cl_upspeed cl_yawspeed con_logcenterprint con_notifylines con_notifytime "
     "con_verbose crosshair cutscene hn_bindprotect hn_download_http hn_download_http_locs "
     "hn_download_http_url hn_moveup hn_rbrint in_freelook lookspring lookstrafe m_filter m_forward "
     "m_pitch m_side m_yaw rcon_server scr_centertime scr_conspeed scr_printspeed scr_scaleauto "
     "scr_showfps scr_showpos scr_showspeed sensitivity showpause showram showturtle viewsize"},
    {"Install_Init",
     "install_depot_source"},
};

// Rows that the program never registers, so that they must not be listed (their settings are
// hidden placeholders): the music module never registers itself, the Osmund rows wait for an
// Osmund game, and the rest belong to classes this build leaves out.
constexpr module_names kNeverCommands[] = {
    {"Music_Init", "cd setmusic"},
    {"Osm_Init", "gl_fogblue gl_fogdensity gl_fogenable gl_foggreen gl_fogred gl_notrans loadsky nextchase "
                 "play2 playmod r_nospr32 r_oldsky stopmod"},
};
// Both runs are checked against these rows. A name that starts to be registered has to move from
// here to kSettings, since a name in both tables fails whichever way the program behaves.
constexpr module_names kNeverSettings[] = {
    {"Music_Init", "external_music"},
    {"V_Init", "r_waterwarp_amp r_waterwarp_cycle"},
    {"VID_ModuleInit", "vid_hardwaregamma vid_multisample"},
    {"the other renderer", "gl_affinemodels gl_clear gl_cull gl_farclip gl_finish gl_flashblend gl_fullbrights "
                           "gl_nocolors gl_overbright gl_overbright_models gl_smoothmodels gl_subdivide_size gl_zfix "
                           "r_drawworld r_dynamic r_lightmap r_norefresh r_oldskyleaf r_oldwater r_particles "
                           "r_quadparticles r_shadows r_showbboxes r_showtris r_sortdistance r_stereo "
                           "r_stereodepth r_waterquality r_fastsky r_sky_quality r_skyalpha r_skyfog"},
    {"enhanced particles", "lmx_active lmx_blood lmx_bounceparticles lmx_bubbles lmx_clipparticles "
                           "lmx_disableblood lmx_explosionlightcolor lmx_explosions lmx_explosiontype lmx_flames "
                           "lmx_gunshots lmx_inferno lmx_laserfire lmx_lavasplash lmx_lightning "
                           "lmx_particles_brintc lmx_particles_brintc_count_30 lmx_rocketlightcolor lmx_sparks "
                           "lmx_spikes lmx_telesplash lmx_trail_grenade lmx_trail_lavaball lmx_trail_normal_gib "
                           "lmx_trail_rocket lmx_trail_spike lmx_trail_zombie_gib"},
    {"frame capture", "capturevideo_codec capturevideo_console capturevideo_fps capturevideo_hack "
                      "capturevideo_mp3 capturevideo_mp3_kbps"},
};

// The modules whose rows a dedicated server registers; it starts the modules up to the server's.
const std::set<std::string> kDedicatedModules = {"Cmd_Init", "Memory_Init", "Cache_Init", "Cvar_Init", "COM_Init",
                                                 "PR_Init",  "Host_Init",   "Mod_Init",   "NET_Init",  "SV_Init",
                                                 "Host_InitClientSlots"};
// A routine named here must be in kDedicatedModules as well. This set only takes rows away from a
// listen game; it does not add them to a dedicated server.
const std::set<std::string> kDedicatedOnly = {"Host_InitClientSlots"};

// Taking the array by reference lets the compiler deduce the row count, so a table can grow
// without a count to keep in step.
template <std::size_t count>
std::multimap<std::string, std::string> Names(const module_names (&rows)[count]) {
    // A multimap, because one name may stand under two routines: bind and unbindall are listed for
    // both Host_InitClientSlots and Key_Init. A plain map would drop one of them before RowsOf can
    // choose.
    std::multimap<std::string, std::string> names;
    for (const module_names &row : rows) {
        std::istringstream words(row.names);
        // Extraction skips runs of blanks and fails at the end of the text, which ends the loop.
        // An empty names text would simply give no entries.
        for (std::string name; words >> name;)
            names.emplace(name, row.module);
    }
    return names;
}

// The rows that a listen game (dedicated false) or a dedicated server registers: name -> module.
template <std::size_t count>
std::map<std::string, std::string> RowsOf(const module_names (&rows)[count], bool dedicated) {
    // One module per name is enough once the rows are filtered: bind keeps Key_Init on a listen
    // game and Host_InitClientSlots on a dedicated server. If two chosen rows did share a name,
    // the later would replace the earlier, changing only the module that a failure mentions.
    std::map<std::string, std::string> chosen;
    for (const auto &[name, module] : Names(rows)) {
        // Three outcomes are possible: Cmd_Init passes both tests and is expected in both runs,
        // Key_Init passes only the listen test, and Host_InitClientSlots only the dedicated one. A
        // new module left out of both sets counts as listen-only.
        const bool on_dedicated = kDedicatedModules.count(module) != 0;
        const bool on_listen = kDedicatedOnly.count(module) == 0;
        if (dedicated ? on_dedicated : on_listen)
            chosen[name] = module;
    }
    return chosen;
}

// Settings keep their whole line because the listen test also compares marks and default values.
// For commands the name is all there is to compare.
struct listing {
    std::map<std::string, std::string> settings;  // name -> the cvarlist line
    std::set<std::string> commands;
};

// The cvarlist and cmdlist lines between the two markers of the run's log.
listing ListingIn(const std::string &log) {
    listing found;
    // The newline in front makes a marker count only at the start of a line, so a log line holding
    // "echo <listing>" is not mistaken for the marker itself.
    const size_t begin = log.find("\n<listing>"), end = log.find("\n</listing>");
    // EXPECT instead of ASSERT, since a fatal assertion returns without a value and cannot be used
    // in a function that returns a listing. The test below therefore has to leave by hand.
    EXPECT_NE(begin, std::string::npos) << log;
    EXPECT_NE(end, std::string::npos) << log;
    // The order matters too: with the end before the beginning, the unsigned difference given to
    // substr would wrap to a huge length and take in the rest of the log. The empty listing
    // returned here then makes ExpectTables fail as well.
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return found;
    // A setting without marks also starts with three blanks, as in the line for r_lockpvs. The
    // quoted value after the name is what keeps it from matching the command pattern, which allows
    // a single word and nothing behind it. Lines that fit neither pattern are passed over.
    static const std::regex setting(R"(^[* ][s ] (\S+) ".*"$)"), command(R"(^   (\S+)$)");
    // The text begins at the newline before the marker, so the first line read is empty and the
    // second is the marker. Neither fits a pattern.
    std::istringstream lines(log.substr(begin, end - begin));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // The whole line has to match, and the captured name is copied into the map before the
        // next getline overwrites the text that m points into.
        if (std::regex_match(line, m, setting))
            found.settings[m[1]] = line;
        else if (std::regex_match(line, m, command))
            found.commands.insert(m[1]);
    }
    return found;
}

// Both lists go between one pair of markers, as ListingIn tells them apart by the form of each
// line. The final newline lets the dedicated server's test append its quit as a command of its
// own.
const std::string kListScript = "echo <listing>\ncvarlist\ncmdlist\necho </listing>\n";

// The names the run should have and lacks, and those it has beyond them, each with its module.
void ExpectSameNames(const std::map<std::string, std::string> &expected, const std::set<std::string> &listed,
                     const std::string &what) {
    // Non-fatal checks in both loops, so that one run reports every difference and not just the
    // first.
    for (const auto &[name, module] : expected)
        EXPECT_TRUE(listed.count(name)) << what << ": " << name << " of " << module << " is not registered";
    // This direction ties the tables to the program: a newly registered command or setting fails
    // here until it gets a row under its module.
    for (const std::string &name : listed)
        EXPECT_TRUE(expected.count(name)) << what << ": " << name << " is registered but in no module's table here";
}

template <std::size_t count>
void ExpectNoneListed(const module_names (&rows)[count], const listing &found, const std::string &what) {
    // Each name is looked up among commands and settings alike, so a row of kNeverCommands that
    // turned up as a setting would fail too.
    for (const auto &[name, module] : Names(rows))
        EXPECT_TRUE(!found.commands.count(name) && !found.settings.count(name))
            << what << ": " << name << " (" << module << ") is listed";
}

// ExpectSameNames takes a set of names, which commands already are; this brings the settings to
// the same form by leaving out their lines.
std::set<std::string> Keys(const std::map<std::string, std::string> &map) {
    std::set<std::string> keys;
    for (const auto &entry : map)
        keys.insert(entry.first);
    return keys;
}

// The dedicated flag changes only what is expected to be present. What must be absent is the same
// for both kinds of run.
void ExpectTables(const listing &found, bool dedicated, const std::string &what) {
    ExpectSameNames(RowsOf(kCommands, dedicated), found.commands, what + " commands");
    ExpectSameNames(RowsOf(kSettings, dedicated), Keys(found.settings), what + " settings");
    ExpectNoneListed(kNeverCommands, found, what);
    ExpectNoneListed(kNeverSettings, found, what);
}

TEST(RegistrationProgram, AListenGameRegistersEveryRowOfItsModulesTables) {
    // Checked before the game is copied or started, so that a lack of display is reported as such
    // and not as a failed run.
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "a listen game opens a window: run under xvfb-run";
    TempDir game;
    CopySampleGame(game.path());
    const SampleRun run = RunSampleScript(game.path(), kListScript);
    // A run that failed stops here with its error output and log; going on would bury the cause
    // under a failure for each missing name.
    ASSERT_EQ(run.result.status, 0) << run.result.err << run.log;
    const listing found = ListingIn(run.log);
    ExpectTables(found, false, "listen game");

    // The settings that used to wait without an owner, as the renderer and the client give them:
    // the cvarlist line shows the archive mark and the default.
    struct shown {
        const char *name;
        // Compared in full, marks and blanks included, so a setting that gains or loses its
        // archive mark fails even when its default stays the same.
        const char *line;
    };
    // Raw literals let the quotes stand unescaped. The three pieces of r_nolerp_list join into one
    // line, so every comma between paths has to be inside a piece.
    const shown settings[] = {
        {"m_filter", R"(*  m_filter "0")"},
        {"lookspring", R"(*  lookspring "0")"},
        {"cl_truelightning", R"(*  cl_truelightning "0")"},
        {"r_nolerp_list", R"(   r_nolerp_list "progs/flame.mdl,progs/flame2.mdl,progs/braztall.mdl,progs/brazshrt.mdl,)"
                          R"(progs/longtrch.mdl,progs/flame_pyre.mdl,progs/v_saw.mdl,progs/v_xfist.mdl,)"
                          R"(progs/hzkit/newfire.mdl")"},
        {"r_lerpmove", R"(*  r_lerpmove "0")"},
        {"r_aliastransadj", R"(   r_aliastransadj "100")"},
        {"r_aliastransbase", R"(   r_aliastransbase "200")"},
        {"r_lockfrustum", R"(   r_lockfrustum "0")"},
        {"r_lockpvs", R"(   r_lockpvs "0")"},
        {"r_waterripple", R"(*  r_waterripple "0")"},
        {"scr_scaleauto", R"(*  scr_scaleauto "0")"},
    };
    for (const shown &s : settings) {
        // find leaves the map as it is, where indexing would add an empty line for a missing name.
        // The fatal check must come before line->second, because the end iterator may not be
        // dereferenced.
        auto line = found.settings.find(s.name);
        ASSERT_NE(line, found.settings.end()) << s.name;
        EXPECT_EQ(line->second, s.line);
    }
}

// Unlike the listen game, this run gets its commands from a file in the game folder and is read
// back through the log named after its port.
TEST(RegistrationProgram, ADedicatedServerRegistersTheRowsOfTheModulesItStarts) {
    TempDir game;
    CopySampleGame(game.path());
    // The quit comes after the closing marker, so the complete listing is in the log before the
    // server ends.
    WriteWholeFile(game.file("ul1/steps.cfg"), kListScript + "quit\n");
    // The same number goes into the switches and into the name of the log file; two different ones
    // would make the test look for a log that the server did not write.
    const int port = FreeUdpPort();
    std::vector<std::string> argv = {PELL_EXE, "-basedir", game.path(), "-dedicated"};
    for (const std::string &word : LoopbackSwitches(port))
        argv.push_back(word);
    argv.insert(argv.end(), {"+exec", "steps.cfg"});
    // The empty display variables and dummy drivers keep the server from depending on a window or
    // sound device, so this test needs no DISPLAY check.
    const ProcessResult result =
        RunProcess(argv, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 60);
    // Read before the status is checked, so that the log can be part of the message if the server
    // failed.
    const std::string log = ReadWholeFile(game.file("ul1/bconsole_port_" + std::to_string(port) + ".log"));
    ASSERT_EQ(result.status, 0) << result.err << log;
    // With true, a client-only row such as bindlist is no longer expected, and the server fails if
    // it registers one.
    ExpectTables(ListingIn(log), true, "dedicated server");
}

}  // namespace
