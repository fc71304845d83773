// Client tests: the preferences screen's rows, their steps both ways, the presets and the drawn screen
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/menuprefs.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "render/ralias.h"
#include "render/render.h"
#include "render/rsettings.h"
#include "tests/client/menu_fixture.h"

namespace {

// Every setting a row or preset may change, as the engine's modules define them.
const char *const watched[] = {
    "crosshair", "r_viewmodel_brint", "r_viewmodel_size", "r_viewmodel_offset", "r_viewmodel_ring", "gl_polyblend",
    "v_polyblend_lite", "r_waterwarp", "v_gunkick", "v_kickpitch", "v_kickroll", "v_kicktime", "cl_bob",
    "cl_bobcycle", "cl_bobup", "cl_rollangle", "cl_sidebobbing", "r_stains", "host_startdemos", "sv_aim",
    "scr_clock", "scr_scaleauto", "viewsize", "scr_sbaralpha", "scr_sbarcentered", "r_lerpmodels",
    "v_smoothstairs", "r_lerpmove",
};

using settings = std::map<std::string, float>;

// "name=value ..." as a map.
settings Parse(const char *text) {
    // The map is sorted by name, so the order of the words in the text has no effect, and a name
    // given twice keeps its last value. An empty text gives an empty map, which means "at the
    // defaults" for a start and "nothing changes" for a result.
    settings parsed;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // Without an equals sign find gives npos, and npos + 1 wraps to 0, so std::stof is handed
        // the whole word and throws on a name instead of storing a wrong value.
        const size_t equals = word.find('=');
        parsed[word.substr(0, equals)] = std::stof(word.substr(equals + 1));
    }
    return parsed;
}

// Each test starts with the screen open and the settings of four modules registered. The helpers
// are used in a fixed order: restore the defaults, apply the start values, take a snapshot, press
// the key, compare with the snapshot.
class PreferencesTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        // The modules register with the flag at 0, the state of an engine still starting up. It
        // goes to 1 before the screen opens, so the menu runs as in a started engine.
        host_initialized = 0;
        for (module_init owner : {V_Init, R_Init, Sbar_Init, SV_Init})
            Cmd_RegisterModule(owner);
        host_initialized = 1;
        M_OpenPreferences();
    }
    void TearDown() override {
        // The placeholder test raises this flag, so it is lowered here before the base fixture
        // takes its own state down.
        host_post_initialized = 0;
        MenuTest::TearDown();
    }
    static void RestoreWatched() {
        for (const char *name : watched) {
            cvar *variable = Cvar_Lookup(name);
            // A watched name that no module registered is reported by name and ends the loop here,
            // before its flags would be read through a null pointer.
            ASSERT_NE(variable, nullptr) << name;
            // A courtesy variable stands in for a setting the build lacks and has no default to
            // return to, so its text is emptied instead.
            if (variable->flags & CVAR_COURTESY)
                Cvar_SetDirect(variable, "");
            else
                Cvar_RestoreDefault(variable);
        }
    }
    // The names must be registered, since the lookup's result is passed straight on. The values go
    // in sorted by name: "viewsize=110 scr_sbaralpha=0" sets scr_sbaralpha first.
    static void Apply(const settings &values) {
        for (const auto &[name, value] : values)
            Cvar_SetDirectNumber(Cvar_Lookup(name.c_str()), value);
    }
    // Returns copies of the numbers, so a snapshot taken before a key keeps its values after the
    // key has changed the settings.
    static settings Watched() {
        settings now;
        for (const char *name : watched)
            now[name] = Cvar_Lookup(name)->value;
        return now;
    }
    // Every watched setting is as expected: the named ones take their values, the rest stay.
    static void ExpectSettings(const settings &before, const settings &changed, const std::string &what) {
        // Starting from the old values makes an unwanted change fail as surely as a missing one.
        // From r_viewmodel_size=1.5, one step must give size 1.203125 and offset 5 and leave the
        // other watched settings as they were.
        settings expected = before;
        for (const auto &[name, value] : changed)
            expected[name] = value;
        // The comparison runs over the watched names. A setting that a new row changes must
        // therefore be added to watched, or its expected value is never looked at.
        for (const auto &[name, value] : Watched())
            EXPECT_NEAR(value, expected[name], 1e-6) << what << ": " << name;
    }
};

TEST_F(PreferencesTest, EachRowShowsItsValueAndStepsBothWays) {
    struct step_case {
        int row;
        const char *start;  // over the defaults
        int key;
        const char *shown;  // before the key
        const char *after;  // the settings that change
    };
    const int F = K_RIGHTARROW, B = K_LEFTARROW;
    // Values between the steps are tried as well. In row 10 such a value counts as the step
    // further from zero: 0.5 counts as 1 and goes forward to 2, 1.5 counts as 2 and goes back to
    // 1, -0.5 counts as -1 and goes back to 3, while 7 counts as the top step 3 and goes back to
    // 2. In row 1 a size of 1.2 still shows the default, and High is shown at 1.203125.
    const step_case cases[] = {
        {0, "", F, "None", "crosshair=1"},
        {0, "crosshair=1", K_ENTER, "Brint Default", "crosshair=2"},
        {0, "crosshair=3", F, "Small Dot", "crosshair=0"},
        {0, "", B, "None", "crosshair=2"},
        {0, "crosshair=0.5", B, "Brint Default", "crosshair=0"},
        {0, "crosshair=2", B, "Small Dot", "crosshair=1"},

        {1, "r_viewmodel_offset=5 r_viewmodel_size=1.203125", F, "Gangsta",
         "r_viewmodel_brint=0 r_viewmodel_size=0 r_viewmodel_offset=0"},
        {1, "r_viewmodel_size=1.5", F, "High", "r_viewmodel_size=1.203125 r_viewmodel_offset=5"},
        {1, "r_viewmodel_size=1.2", F, "Brint Default", "r_viewmodel_size=1.203125"},
        {1, "r_viewmodel_brint=0 r_viewmodel_size=1.5", F, "Corvane (Low)",
         "r_viewmodel_brint=1 r_viewmodel_size=0"},
        {1, "r_viewmodel_offset=-2", B, "Gangsta", "r_viewmodel_size=1.203125 r_viewmodel_offset=0"},
        {1, "r_viewmodel_size=1.203125", B, "High", "r_viewmodel_size=0"},
        {1, "", B, "Brint Default", "r_viewmodel_brint=0"},
        {1, "r_viewmodel_brint=0", B, "Corvane (Low)",
         "r_viewmodel_brint=1 r_viewmodel_size=1.203125 r_viewmodel_offset=5"},

        {2, "", F, "Brint Default", "r_viewmodel_ring=1"},
        {2, "r_viewmodel_ring=1", B, "Draw Weapon", "r_viewmodel_ring=0"},
        {2, "r_viewmodel_ring=0.5", K_ENTER, "Draw Weapon", "r_viewmodel_ring=0"},

        {3, "v_polyblend_lite=1", F, "Lite", "gl_polyblend=0 v_polyblend_lite=0 r_waterwarp=0"},
        {3, "", F, "Brint Default", "v_polyblend_lite=1"},
        {3, "gl_polyblend=0 r_waterwarp=1", F, "None", "gl_polyblend=1 r_waterwarp=2"},
        {3, "v_polyblend_lite=1 gl_polyblend=0 r_waterwarp=0", B, "Lite",
         "gl_polyblend=1 v_polyblend_lite=0 r_waterwarp=2"},
        {3, "", B, "Brint Default", "gl_polyblend=0 r_waterwarp=0"},
        {3, "gl_polyblend=0", B, "None", "gl_polyblend=1 v_polyblend_lite=1"},

        {4, "cl_sidebobbing=1 cl_bob=0.05 v_gunkick=2", F, "Greyfield", "cl_bob=0.02 v_gunkick=1 cl_sidebobbing=0"},
        {4, "", F, "Brint Default",
         "v_gunkick=0 v_kickpitch=0 v_kickroll=0 v_kicktime=0 cl_bob=0 cl_bobcycle=0 cl_bobup=0 cl_rollangle=0"},
        {4, "cl_bob=0 v_kickroll=0", F, "None", "cl_bob=0.02 v_kickroll=0.6 cl_sidebobbing=1"},
        {4, "cl_sidebobbing=1", B, "Greyfield",
         "v_gunkick=0 v_kickpitch=0 v_kickroll=0 v_kicktime=0 cl_bob=0 cl_bobcycle=0 cl_bobup=0 cl_rollangle=0 "
         "cl_sidebobbing=0"},
        {4, "cl_bobup=0.3", B, "Brint Default", "cl_bobup=0.5 cl_sidebobbing=1"},
        {4, "cl_bob=0 cl_sidebobbing=1", B, "None", "cl_bob=0.02 cl_sidebobbing=0"},

        {5, "", F, "(GL Only)", ""},
        {5, "", B, "(GL Only)", ""},

        {6, "", F, "Off", "r_stains=1"},
        {6, "r_stains=0.5", B, "Subtle", "r_stains=0"},
        {7, "", F, "Brint Default", "host_startdemos=0"},
        {7, "host_startdemos=0", B, "Do not start", "host_startdemos=1"},
        {8, "", F, "Brint Default", "sv_aim=2"},
        {8, "", B, "Brint Default", "sv_aim=2"},
        {8, "sv_aim=1", B, "Aim Help Off", "sv_aim=0.93"},

        {9, "scr_clock=1", F, "Always", "scr_clock=-1"},
        {9, "scr_clock=0", F, "Never", "scr_clock=1"},
        {9, "scr_clock=0.5", F, "Deathmatch Only", "scr_clock=1"},
        {9, "", F, "Deathmatch Only", "scr_clock=0"},
        {9, "scr_clock=2", B, "Always", "scr_clock=0"},
        {9, "scr_clock=0", B, "Never", "scr_clock=-1"},
        {9, "scr_clock=0.5", B, "Deathmatch Only", "scr_clock=-1"},
        {9, "", B, "Deathmatch Only", "scr_clock=1"},

        {10, "", F, "(GL Only)", "scr_scaleauto=1"},
        {10, "scr_scaleauto=0.5", F, "(GL Only)", "scr_scaleauto=2"},
        {10, "scr_scaleauto=2", F, "(GL Only)", "scr_scaleauto=3"},
        {10, "scr_scaleauto=3", F, "(GL Only)", "scr_scaleauto=-1"},
        {10, "scr_scaleauto=-1", F, "(GL Only)", "scr_scaleauto=0"},
        {10, "", B, "(GL Only)", "scr_scaleauto=-1"},
        {10, "scr_scaleauto=1", B, "(GL Only)", "scr_scaleauto=0"},
        {10, "scr_scaleauto=1.5", B, "(GL Only)", "scr_scaleauto=1"},
        {10, "scr_scaleauto=7", B, "(GL Only)", "scr_scaleauto=2"},
        {10, "scr_scaleauto=-0.5", B, "(GL Only)", "scr_scaleauto=3"},

        {11, "viewsize=110 scr_sbaralpha=0 scr_sbarcentered=1", F, "Minimal (KW-ish)",
         "viewsize=100 scr_sbaralpha=1 scr_sbarcentered=0"},
        {11, "scr_sbaralpha=0.5", F, "Translucent (GL)", "scr_sbaralpha=0 viewsize=110"},
        {11, "scr_sbarcentered=1", F, "Centered", "scr_sbaralpha=0.5 scr_sbarcentered=0"},
        {11, "", F, "Brint Default", "scr_sbarcentered=1"},
        {11, "viewsize=110", B, "Minimal (KW-ish)", "viewsize=100 scr_sbaralpha=0.5"},
        {11, "scr_sbaralpha=0", B, "Translucent (GL)", "scr_sbaralpha=1 scr_sbarcentered=1"},
        {11, "scr_sbarcentered=1", B, "Centered", "scr_sbarcentered=0"},
        {11, "", B, "Brint Default", "scr_sbaralpha=0 viewsize=110"},

        {12, "r_lerpmodels=2 v_smoothstairs=1 r_lerpmove=1", F, "Normal",
         "r_lerpmodels=0 v_smoothstairs=0 r_lerpmove=0"},
        {12, "r_lerpmodels=1", B, "Normal", "r_lerpmodels=0 v_smoothstairs=0 r_lerpmove=0"},
        {12, "", F, "Normal + Jerky", "r_lerpmodels=1 v_smoothstairs=1 r_lerpmove=1"},
        {12, "", B, "Normal + Jerky", "r_lerpmodels=1 v_smoothstairs=1 r_lerpmove=1"},
    };
    for (const step_case &c : cases) {
        const std::string what = "row " + std::to_string(c.row) + " from '" + c.start + "' key " + std::to_string(c.key);
        // Going back to the defaults first keeps the cases independent, so a start text needs to
        // name just what differs from them.
        RestoreWatched();
        Apply(Parse(c.start));
        // The key acts on the row under the cursor, so the cursor has to be placed before Keys is
        // called.
        menu_prefs_cursor = c.row;
        EXPECT_STREQ(M_PreferenceShown(c.row), c.shown) << what;
        // Taken after the start values are applied, so those count as settings that must stay
        // unless the case lists them as changed.
        const settings before = Watched();
        Keys({c.key});
        ExpectSettings(before, Parse(c.after), what);
        // Enter and the arrows change the value in place and leave the screen open, even in row 5,
        // where no watched setting changes.
        EXPECT_EQ(menu_state, MS_PREFERENCES) << what;
    }
}

TEST_F(PreferencesTest, EachDirectionVisitsEveryValueOfItsRowFromTheDefaults) {
    struct cycle_case {
        int row;
        std::vector<const char *> forward;  // the shown values from the defaults on, back to the first
    };
    // The first value is repeated at the end, so a list of n + 1 entries describes n steps. Rows 5
    // and 10 are left out because they show "(GL Only)" whatever their value, and rows 13 and 14
    // because a preset shows no value.
    const cycle_case cases[] = {
        {0, {"None", "Brint Default", "Small Dot", "None"}},
        {1, {"Brint Default", "High", "Gangsta", "Corvane (Low)", "Brint Default"}},
        {2, {"Brint Default", "Draw Weapon", "Brint Default"}},
        {3, {"Brint Default", "Lite", "None", "Brint Default"}},
        {4, {"Brint Default", "None", "Greyfield", "Brint Default"}},
        {6, {"Off", "Subtle", "Off"}},
        {7, {"Brint Default", "Do not start", "Brint Default"}},
        {8, {"Brint Default", "Aim Help Off", "Brint Default"}},
        {9, {"Deathmatch Only", "Never", "Always", "Deathmatch Only"}},
        {11, {"Brint Default", "Centered", "Translucent (GL)", "Minimal (KW-ish)", "Brint Default"}},
        {12, {"Normal + Jerky", "Normal", "Normal + Jerky"}},
    };
    for (const cycle_case &c : cases) {
        RestoreWatched();
        const settings defaults = Watched();
        // Nothing is restored between the two directions: the way back starts where the way
        // forward ended, which must be the defaults again.
        for (int step : {1, -1}) {
            for (size_t i = 0; i + 1 < c.forward.size(); i++) {
                // Backwards the same list is read from its end. With the four entries of row 0, i
                // = 0 steps from entry 3 to entry 2, the closing None to Small Dot, and i = 2
                // steps from entry 1 to entry 0. The smallest at is 1, so at - 1 cannot wrap.
                const size_t at = step > 0 ? i : c.forward.size() - 1 - i;
                const size_t next = step > 0 ? i + 1 : at - 1;
                // Stops the whole test at the first wrong value, since every later step would
                // start from the wrong place.
                ASSERT_STREQ(M_PreferenceShown(c.row), c.forward[at]) << "row " << c.row << " step " << step;
                // The row is stepped directly, without a key or the cursor, so this checks the
                // stepping apart from the key handling.
                M_StepPreference(c.row, step);
                EXPECT_STREQ(M_PreferenceShown(c.row), c.forward[next]) << "row " << c.row << " step " << step;
            }
        }
        EXPECT_STREQ(M_PreferenceShown(c.row), c.forward.front()) << "row " << c.row;
        // The shown text can be right while a setting behind it is off. Row 4 sets cl_bob to 0 on
        // its way through None, and it must be back at its default once the circle is closed.
        for (const auto &[name, value] : Watched()) {
            EXPECT_NEAR(value, defaults.at(name), 1e-6) << "row " << c.row << " leaves " << name;
        }
    }
}

TEST_F(PreferencesTest, ThePresetsSetTheirSettingsFromEitherKey) {
    // Every watched setting starts away from the value the preset of row 13 gives it, so one the
    // preset skipped would show. For row 14 two already match, r_viewmodel_ring and
    // v_polyblend_lite.
    const char *changed =
        "crosshair=1 r_viewmodel_brint=0 r_viewmodel_size=1.5 r_viewmodel_offset=3 r_viewmodel_ring=1 gl_polyblend=0 "
        "v_polyblend_lite=1 r_waterwarp=1 r_stains=1 sv_aim=2 scr_clock=1 v_gunkick=2 v_kickpitch=1 v_kickroll=1 "
        "v_kicktime=1 cl_bob=0.1 cl_bobcycle=1 cl_bobup=0.1 cl_rollangle=5 cl_sidebobbing=1 host_startdemos=0 "
        "v_smoothstairs=1 r_lerpmodels=1 r_lerpmove=1 scr_sbaralpha=0.5 scr_sbarcentered=1 viewsize=110 "
        "scr_scaleauto=2";
    // The space at the end separates the last word from the preset's own text, which is appended
    // directly.
    const char *bobbing_defaults = "v_gunkick=1 v_kickpitch=0.6 v_kickroll=0.6 v_kicktime=0.5 cl_bob=0.02 "
                                   "cl_bobcycle=0.6 cl_bobup=0.5 cl_rollangle=2 cl_sidebobbing=0 ";
    struct preset_case {
        int row, key;
        std::string after;  // the weapon size and the scale are no preset's
    };
    const std::string corvane =
        std::string(bobbing_defaults) +
        "crosshair=0 r_viewmodel_brint=1 r_viewmodel_offset=0 r_viewmodel_ring=0 gl_polyblend=1 v_polyblend_lite=0 "
        "r_waterwarp=2 r_stains=0 sv_aim=0.93 scr_clock=0 host_startdemos=1 v_smoothstairs=0 r_lerpmodels=0 "
        "r_lerpmove=0 scr_sbaralpha=1 scr_sbarcentered=0 viewsize=100";
    // Differs from the preset above in four settings: crosshair 2 for 0, r_viewmodel_ring 1 for 0,
    // v_polyblend_lite 1 for 0 and scr_clock -1 for 0.
    const std::string velk =
        std::string(bobbing_defaults) +
        "crosshair=2 r_viewmodel_brint=1 r_viewmodel_offset=0 r_viewmodel_ring=1 gl_polyblend=1 v_polyblend_lite=1 "
        "r_waterwarp=2 r_stains=0 sv_aim=0.93 scr_clock=-1 host_startdemos=1 v_smoothstairs=0 r_lerpmodels=0 "
        "r_lerpmove=0 scr_sbaralpha=1 scr_sbarcentered=0 viewsize=100";
    // A preset has no direction, so the left arrow must apply it just as Enter or the right arrow
    // does.
    const preset_case cases[] = {
        {13, K_ENTER, corvane}, {13, K_LEFTARROW, corvane}, {14, K_RIGHTARROW, velk}, {14, K_LEFTARROW, velk},
    };
    for (const preset_case &c : cases) {
        RestoreWatched();
        Apply(Parse(changed));
        menu_prefs_cursor = c.row;
        EXPECT_STREQ(M_PreferenceShown(c.row), "") << c.row;
        // The weapon size 1.5 and the scale 2 are in this snapshot but in neither preset's text,
        // so the comparison requires them to survive.
        const settings before = Watched();
        Keys({c.key});
        ExpectSettings(before, Parse(c.after.c_str()), "preset " + std::to_string(c.row));
    }
}

TEST_F(PreferencesTest, ASettingThisBuildLacksIsLeftAlone) {
    // r_lerpmove as a build without it has it: a placeholder, which has no default to go back to.
    static cvar lerpmove = Cvar_Make(nullptr, "r_lerpmove", "", CVAR_ARCHIVE | CVAR_COURTESY, "");
    // The real variable leaves first, because the placeholder takes over its name.
    Cvar_UnregisterVariable(&r_lerpmove);
    Cvar_RegisterVariable(&lerpmove);
    // Both the step of row 12 and the preset of row 14 would set this to 0, so a text that is
    // still "1" proves they passed it by.
    Cvar_SetDirect(&lerpmove, "1");
    host_post_initialized = 1;  // placeholders are hidden from now on
    menu_prefs_cursor = 12;
    Cvar_SetDirect(&r_lerpmodels, "1");
    Keys({K_RIGHTARROW});
    EXPECT_EQ(r_lerpmodels.value, 0);
    EXPECT_STREQ(lerpmove.text, "1");
    menu_prefs_cursor = 14;
    Keys({K_ENTER});
    EXPECT_EQ(crosshair.value, 2) << "the preset went on past the placeholder";
    EXPECT_STREQ(lerpmove.text, "1");
    host_post_initialized = 0;
    // Puts the real variable back under its name, so the registry ends as SetUp filled it.
    Cvar_UnregisterVariable(&lerpmove);
    Cvar_RegisterVariable(&r_lerpmove);
}

TEST_F(PreferencesTest, CursorWrapsOtherKeysChangeNothingAndEscapeWritesTheConfiguration) {
    // The cursor starts on row 0, so one step up wraps to the last of the fifteen rows.
    Keys({K_UPARROW});
    EXPECT_EQ(menu_prefs_cursor, 14);
    Keys({K_DOWNARROW});
    EXPECT_EQ(menu_prefs_cursor, 0);
    const settings before = Watched();
    Keys({'x', K_BACKSPACE, K_HOME, K_F1});
    ExpectSettings(before, {}, "other keys");
    const std::filesystem::path config = GameFolder() / "config.cfg";
    // Removing the file first means that finding it afterwards proves Escape wrote it.
    std::filesystem::remove(config);
    Keys({K_ESCAPE});
    EXPECT_EQ(menu_state, MS_OPTIONS);
    // Escape goes back one screen, to the options, and the keys still go to the menu.
    EXPECT_EQ(key_dest, KEY_MENU);
    EXPECT_TRUE(std::filesystem::exists(config));
    Cbuf_AddText("menu_preferences\n");
    Cbuf_Run();
    EXPECT_EQ(menu_state, MS_PREFERENCES) << "the command opens the screen";
}

TEST_F(PreferencesTest, TheScreenDrawsLabelsValuesHintAndCursor) {
    Cvar_SetDirect(&crosshair, "2");
    menu_prefs_cursor = 13;
    host_clock = 0;  // the cursor shows character 12
    M_DrawCurrent();
    // Labels end at a common right edge, with blanks in front. Startdemos has 10 letters after 2
    // blanks and Effects has 7 after 5, so both end at 56 + 8 * 12 = 152.
    EXPECT_TRUE(GlyphAt(56 + 8 * 3, 32, 'C' + 128)) << "the first label";
    EXPECT_TRUE(GlyphAt(176, 32, 'S' + 128)) << "Small Dot";
    // Rows are 8 pixels high from 32 down, which puts row 7 at 88, and the gap above it moves it
    // to 96.
    EXPECT_TRUE(GlyphAt(56 + 8 * 2, 96, 'S' + 128)) << "Startdemos, after the gap";
    EXPECT_TRUE(GlyphAt(56 + 8 * 5, 144, 'E' + 128)) << "Effects";
    EXPECT_TRUE(GlyphAt(112, 160, 'S' + 128)) << "the first preset";
    EXPECT_TRUE(GlyphAt(108 + 8 * 2, 168, 'S' + 128)) << "the second preset";
    // The cursor stands two characters to the left of the text it marks: 112 - 16 = 96 here, and
    // 176 - 16 = 160 beside the values of the settings rows.
    EXPECT_TRUE(GlyphAt(96, 160, 12)) << "the cursor beside the preset";
    // The hint has 33 characters on a line of 40. The 7 left over are split between both sides, at
    // 4 pixels each, so the text begins at 28.
    EXPECT_TRUE(GlyphAt((40 - 33) * 4, 184, 'S' + 128)) << "the preset's hint, centred";
    menu_prefs_cursor = 2;
    M_DrawCurrent();
    EXPECT_TRUE(GlyphAt(160, 48, 12)) << "the cursor of a settings row";
}

}  // namespace
