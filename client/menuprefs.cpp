// Client and user interface: the preferences screen of look-and-feel settings and its two presets
#include "client/menuprefs.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "client/keys.h"
#include "client/menu.h"
#include "client/menuoptions.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "sound/sound.h"

// Runs a menu screen where each settings row is a small state machine over console variables. A
// row's classify function reads the variables and picks one of the row's states, and that state
// holds the text to show and the changes that lead forward or back. No row remembers its state:
// drawing and stepping both work it out afresh, so a value changed elsewhere shows at the next
// draw. The two preset rows have no state and push longer change lists through the same ApplyAll.
// Changes take effect at once, while the config is saved on leaving with Escape.
int menu_prefs_cursor;

constexpr int SETTING_ROWS = MENU_PREF_ROWS - 2;  // the presets follow

// One change a step makes: a setting takes a number or its default.
enum class pref_op : uint8_t { none, set, restore };
// The none operation is the enum's zero value, so array entries left out of an initializer turn
// into changes that do nothing and have a null name.
struct pref_change {
    pref_op op;
    const char *name;
    float value;
};
static constexpr pref_change Set(const char *name, float value) {
    return {pref_op::set, name, value};
}
// The 0 only fills the field, because Apply does not read the value when it restores.
static constexpr pref_change Restore(const char *name) {
    return {pref_op::restore, name, 0};
}

// Stands for the eight view-kick and bobbing settings, which move together.
constexpr char BOBBING[] = "the bobbing eight";
constexpr const char *bobbing_eight[] = {"v_gunkick", "v_kickpitch", "v_kickroll", "v_kicktime",
                                         "cl_bob", "cl_bobcycle", "cl_bobup", "cl_rollangle"};

using pref_changes = std::array<pref_change, 3>;  // unused entries have op none

// What a row shows in one class of its settings, and where each direction leads from there.
struct pref_state {
    // Texts may repeat within a row, as "Deathmatch Only" does, so the state index and not the
    // text identifies a state.
    const char *shown;
    pref_changes forward, back;
};

struct pref_row {
    const char *label, *hint;
    // The result indexes states without a bounds check, so it must be an entry the row fills in.
    // Rows with fewer than five states leave the others with a null text.
    int (*classify)();  // the index of the state in force
    std::array<pref_state, 5> states;
};

// A variable that is not found reads as 0, so the classify functions treat it like one that is
// switched off.
static float Value(const char *name) {
    const cvar *variable = Cvar_Lookup(name);
    return variable ? variable->value : 0;
}

// A setting absent from this build (a placeholder, hidden once start-up ends) is left alone;
// a placeholder has no default to go back to.
static void Apply(const char *name, pref_op op, float value) {
    cvar *variable = Cvar_Lookup(name);
    if (!variable)
        return;
    if (op == pref_op::set)
        Cvar_SetDirectNumber(variable, value);
    else if (op == pref_op::restore && !(variable->flags & CVAR_COURTESY))
        Cvar_RestoreDefault(variable);
}

static void ApplyAll(std::span<const pref_change> changes) {
    for (const pref_change &change : changes) {
        // This compares addresses, not text, so a group entry must be made with the BOBBING array
        // itself. One such entry spreads its operation and value over eight variables.
        if (change.name == BOBBING)
            for (const char *name : bobbing_eight)
                Apply(name, change.op, change.value);
        else if (change.op != pref_op::none)
            Apply(change.name, change.op, change.value);
    }
}

static int OnOff(const char *name) {
    return Value(name) != 0;
}

// Rows of one setting stepped between fixed values.
static int CrosshairState() {
    // Values between the fixed steps still need a state: 1.5 counts as the small dot, while 0.5
    // and -1 both count as state 1.
    const float value = Value("crosshair");
    return value > 1 ? 2 : value != 0 ? 1 : 0;
}
static int RingState() { return OnOff("r_viewmodel_ring"); }
static int StainState() { return OnOff("r_stains"); }
static int StartdemoState() { return OnOff("host_startdemos"); }
// The two step values fall on either side of the bound: 0.93 gives state 0, whose step sets 2, and
// 2 gives state 1, whose step sets 0.93 again.
static int AimState() { return Value("sv_aim") >= 1; }
// Stepping forward sets 1, -1, 0 and then 1 again, which visits states 0, 3 and 1. State 2 catches
// fractions such as 0.5 that were set elsewhere; either direction leads out of it and no step
// leads back.
static int ClockState() {
    const float value = Value("scr_clock");
    return value >= 1 ? 0 : value == 0 ? 1 : value > 0 ? 2 : 3;
}
// Forward steps run 0, 1, 2, 3, -1 and back to 0. Values in between round up to the next state, so
// 1.5 is state 2, and anything above 2 is state 3.
static int AutoscaleState() {
    const float value = Value("scr_scaleauto");
    return value == 0 ? 0 : value < 0 ? 4 : value <= 1 ? 1 : value <= 2 ? 2 : 3;
}
// The row has one state with empty change lists, so stepping it changes nothing.
static int FlashblendState() { return 0; }

// Rows of several settings.
static int WeaponState() {
    // The offset is tested first because it decides the state whatever the other two variables
    // hold. Going forward the states run 0, 3, 2, 1 and 0 again, not in index order.
    if (Value("r_viewmodel_offset") != 0)
        return 0;
    if (Value("r_viewmodel_brint") != 0)
        return Value("r_viewmodel_size") >= 1.203125f ? 1 : 2;
    return 3;
}
// Only two of the row's three variables are read. Steps also write r_waterwarp, but changing that
// one alone does not alter the state shown.
static int BlendState() {
    return Value("v_polyblend_lite") != 0 ? 0 : Value("gl_polyblend") != 0 ? 1 : 2;
}
// cl_bob stands for all eight bobbing variables here, so the other seven can differ without the
// row showing it.
static int BobbingState() {
    return Value("cl_bob") == 0 ? 2 : Value("cl_sidebobbing") != 0 ? 0 : 1;
}
// The viewsize test has to come first. The step into Minimal also sets the alpha to 0, which the
// next test would otherwise report as Translucent.
static int StatusBarState() {
    if (Value("viewsize") == 110)
        return 0;
    return Value("scr_sbaralpha") < 1 ? 1 : Value("scr_sbarcentered") != 0 ? 2 : 3;
}
// One variable speaks for the three that a step sets together.
static int EffectsState() { return OnOff("r_lerpmodels"); }

// A state of a one-setting row: the value each direction gives it.
static constexpr pref_state One(const char *shown, const char *name, float forward, float back) {
    // Each direction fills one of its three change slots, and the other two stay at none.
    return {shown, {Set(name, forward)}, {Set(name, back)}};
}

constexpr const char *BRINT = "r_viewmodel_brint", *SIZE = "r_viewmodel_size", *OFFSET = "r_viewmodel_offset";
constexpr const char *POLYBLEND = "gl_polyblend", *LITE = "v_polyblend_lite", *WATERWARP = "r_waterwarp";
constexpr const char *ALPHA = "scr_sbaralpha", *CENTRED = "scr_sbarcentered", *VIEWSIZE = "viewsize";
// This must not drop below the bound in WeaponState, or a step into High would read back as Brint
// Default and the row could not move past it.
constexpr float HIGH = 1.203125f;

// Where restoring a default would leave a row where it stands (this engine's defaults of
// r_viewmodel_brint 1, scr_sbarcentered 0 and r_lerpmodels 0), the step names the value that
// reaches the next state, so that each direction visits every state of its row.
constexpr pref_row pref_rows[SETTING_ROWS] = {
    {"   Crosshair", "Standard Brint crosshair is a '+'", CrosshairState,
     {One("None", "crosshair", 1, 2), One("Brint Default", "crosshair", 2, 0), One("Small Dot", "crosshair", 0, 1)}},
    {" Weapon Draw", "Corvane position is lower", WeaponState,
     {pref_state{"Gangsta", {Set(BRINT, 0), Restore(SIZE), Restore(OFFSET)},
                 {Set(BRINT, 1), Set(SIZE, HIGH), Restore(OFFSET)}},
      pref_state{"High", {Set(BRINT, 1), Set(SIZE, HIGH), Set(OFFSET, 5)},
                 {Set(BRINT, 1), Restore(SIZE), Restore(OFFSET)}},
      pref_state{"Brint Default", {Set(BRINT, 1), Set(SIZE, HIGH), Restore(OFFSET)},
                 {Set(BRINT, 0), Restore(SIZE), Restore(OFFSET)}},
      pref_state{"Corvane (Low)", {Set(BRINT, 1), Restore(SIZE), Restore(OFFSET)},
                 {Set(BRINT, 1), Set(SIZE, HIGH), Set(OFFSET, 5)}}}},
    {"Invisibility", "Default: invisible = no weapon draw", RingState,
     {One("Brint Default", "r_viewmodel_ring", 1, 1), One("Draw Weapon", "r_viewmodel_ring", 0, 0)}},
    {" View Blends", "Screen blend underwater, powerup, ..", BlendState,
     {pref_state{"Lite", {Set(POLYBLEND, 0), Restore(LITE), Set(WATERWARP, 0)},
                 {Restore(POLYBLEND), Restore(LITE), Restore(WATERWARP)}},
      pref_state{"Brint Default", {Restore(POLYBLEND), Set(LITE, 1), Restore(WATERWARP)},
                 {Set(POLYBLEND, 0), Restore(LITE), Set(WATERWARP, 0)}},
      pref_state{"None", {Restore(POLYBLEND), Restore(LITE), Restore(WATERWARP)},
                 {Restore(POLYBLEND), Set(LITE, 1), Restore(WATERWARP)}}}},
    {"     Bobbing", "Bobbing: cl_bob, cl_rollangle, ..", BobbingState,
     {pref_state{"Greyfield", {Restore(BOBBING), Restore("cl_sidebobbing")},
                 {Set(BOBBING, 0), Restore("cl_sidebobbing")}},
      pref_state{"Brint Default", {Set(BOBBING, 0), Restore("cl_sidebobbing")},
                 {Restore(BOBBING), Set("cl_sidebobbing", 1)}},
      pref_state{"None", {Restore(BOBBING), Set("cl_sidebobbing", 1)},
                 {Restore(BOBBING), Restore("cl_sidebobbing")}}}},
    {"  Flashblend", "Moving dynamic light drawing", FlashblendState, {pref_state{"(GL Only)", {}, {}}}},
    {"  Stain Maps", "Darkened stains that gradually fade", StainState,
     {One("Off", "r_stains", 1, 1), One("Subtle", "r_stains", 0, 0)}},
    {"  Startdemos", "Play startup demos on Brint startup", StartdemoState,
     {One("Do not start", "host_startdemos", 1, 1), One("Brint Default", "host_startdemos", 0, 0)}},
    {"  Server Aim", "Lite aim help mostly for keyboarders", AimState,
     {One("Brint Default", "sv_aim", 2, 2), One("Aim Help Off", "sv_aim", 0.93f, 0.93f)}},
    {"  Draw Clock", "Show amount of time into level", ClockState,
     {One("Always", "scr_clock", -1, 0), One("Never", "scr_clock", 1, -1), One("Deathmatch Only", "scr_clock", 1, -1),
      One("Deathmatch Only", "scr_clock", 0, 1)}},
    {"   Autoscale", "Adjust status bar for resolution", AutoscaleState,
     {One("(GL Only)", "scr_scaleauto", 1, -1), One("(GL Only)", "scr_scaleauto", 2, 0),
      One("(GL Only)", "scr_scaleauto", 3, 1), One("(GL Only)", "scr_scaleauto", -1, 2),
      One("(GL Only)", "scr_scaleauto", 0, 3)}},
    {"  Status Bar", "Only default is uncentered in deathmatch", StatusBarState,
     {pref_state{"Minimal (KW-ish)", {Restore(ALPHA), Set(CENTRED, 0), Restore(VIEWSIZE)},
                 {Set(ALPHA, 0.5f), Restore(CENTRED), Restore(VIEWSIZE)}},
      pref_state{"Translucent (GL)", {Set(ALPHA, 0), Restore(CENTRED), Set(VIEWSIZE, 110)},
                 {Restore(ALPHA), Set(CENTRED, 1), Restore(VIEWSIZE)}},
      pref_state{"Centered", {Set(ALPHA, 0.5f), Restore(CENTRED), Restore(VIEWSIZE)},
                 {Restore(ALPHA), Set(CENTRED, 0), Restore(VIEWSIZE)}},
      pref_state{"Brint Default", {Restore(ALPHA), Set(CENTRED, 1), Restore(VIEWSIZE)},
                 {Set(ALPHA, 0), Restore(CENTRED), Set(VIEWSIZE, 110)}}}},
    {"     Effects", "Original had jerky stairs/monsters", EffectsState,
     {pref_state{"Normal + Jerky", {Set("v_smoothstairs", 1), Set("r_lerpmodels", 1), Set("r_lerpmove", 1)},
                 {Set("v_smoothstairs", 1), Set("r_lerpmodels", 1), Set("r_lerpmove", 1)}},
      pref_state{"Normal", {Set("v_smoothstairs", 0), Set("r_lerpmodels", 0), Set("r_lerpmove", 0)},
                 {Set("v_smoothstairs", 0), Set("r_lerpmodels", 0), Set("r_lerpmove", 0)}}}},
};

// A preset writes only what it lists, so r_viewmodel_size and scr_scaleauto keep their values. The
// 19 entries reach 26 variables, because the bobbing entry counts for eight.
constexpr pref_change preset_corvane[] = {
    Restore("crosshair"), Restore(BRINT), Restore(OFFSET), Restore("r_viewmodel_ring"), Restore(POLYBLEND),
    Restore(LITE), Set(WATERWARP, 2), Set("r_stains", 0), Restore("sv_aim"), Set("scr_clock", 0),
    Restore(BOBBING), Restore("cl_sidebobbing"), Restore("host_startdemos"), Restore("v_smoothstairs"),
    Restore("r_lerpmodels"), Restore("r_lerpmove"), Restore(ALPHA), Set(CENTRED, 0), Restore(VIEWSIZE),
};
constexpr pref_change preset_velk[] = {
    Set("crosshair", 2), Restore(BRINT), Restore(OFFSET), Set("r_viewmodel_ring", 1), Restore(POLYBLEND),
    Set(LITE, 1), Restore(WATERWARP), Restore("r_stains"), Restore("sv_aim"), Restore("scr_clock"),
    Restore(BOBBING), Restore("cl_sidebobbing"), Restore("host_startdemos"), Restore("r_lerpmodels"),
    Restore("r_lerpmove"), Restore("v_smoothstairs"), Restore(ALPHA), Restore(CENTRED), Restore(VIEWSIZE),
};

// The span only points at its change list, so the list must live as long as the row; both are
// namespace constants here.
struct preset_row {
    const char *label, *hint;
    int x, y;
    std::span<const pref_change> changes;
};
constexpr preset_row presets[2] = {
    {"Set To Corvane", "Set Corvane 0.85 default settings", 112, 160, preset_corvane},
    {"  Set To Velk", "Set Velk revised settings", 108, 168, preset_velk},
};

// Rows are 8 pixels apart, with gaps at 88 and 120 that split them into groups. A new settings row
// needs an entry here, since a missing one would be 0 and draw at the top of the screen.
constexpr int row_y[SETTING_ROWS] = {32, 40, 48, 56, 64, 72, 80, 96, 104, 112, 128, 136, 144};

static const pref_state &StateInForce(const pref_row &row) {
    const int state = row.classify();
    return row.states[static_cast<size_t>(state)];
}

const char *M_PreferenceShown(int row) {
    if (row < 0 || row >= SETTING_ROWS)
        return "";
    return StateInForce(pref_rows[row]).shown;
}

// Rows 0 to 12 are settings, 13 and 14 the presets, and other numbers are ignored. A step of 0
// counts as forward.
void M_StepPreference(int row, int step) {
    if (row >= SETTING_ROWS && row < MENU_PREF_ROWS) {
        ApplyAll(presets[row - SETTING_ROWS].changes);
    } else if (row >= 0 && row < SETTING_ROWS) {
        // The state is chosen once, before the first change. The changes rewrite the variables
        // that classify reads, so choosing again halfway could mix two states' lists.
        const pref_state &state = StateInForce(pref_rows[row]);
        ApplyAll(step < 0 ? state.back : state.forward);
    }
}

void M_OpenPreferences() {
    M_OpenScreen(MS_PREFERENCES);
}

void M_DrawPreferences() {
    M_DrawTitle("gfx/p_option.lmp");
    for (int row = 0; row < SETTING_ROWS; row++) {
        M_Print(56, row_y[row], pref_rows[row].label);
        M_Print(176, row_y[row], M_PreferenceShown(row));
    }
    for (const preset_row &preset : presets)
        M_Print(preset.x, preset.y, preset.label);
    // The cursor is a global that other code can set, so it is brought into range before it
    // indexes the rows and presets below.
    if (menu_prefs_cursor < 0 || menu_prefs_cursor >= MENU_PREF_ROWS)
        menu_prefs_cursor = 0;
    const int cursor = menu_prefs_cursor;
    const char *hint = cursor < SETTING_ROWS ? pref_rows[cursor].hint : presets[cursor - SETTING_ROWS].hint;
    // Centres the hint on a line of 40 characters, 8 pixels each: 25 characters start at (40 - 25)
    // * 4 = 60, and 40 characters start at 0. Without the cast the subtraction would be unsigned
    // and wrap for a longer hint.
    M_Print((40 - static_cast<int>(std::strlen(hint))) * 4, 184, hint);
    if (cursor < SETTING_ROWS)
        M_DrawCharacter(160, row_y[cursor], M_BlinkCursor());
    else
        M_DrawCharacter(96, presets[cursor - SETTING_ROWS].y, M_BlinkCursor());
}

void M_OnKeyPreferences(int key) {
    switch (key) {
    case K_UPARROW: menu_prefs_cursor = M_StepCursor(menu_prefs_cursor, -1, MENU_PREF_ROWS); return;
    case K_DOWNARROW: menu_prefs_cursor = M_StepCursor(menu_prefs_cursor, 1, MENU_PREF_ROWS); return;
    case K_ESCAPE:
        // Steps only change the variables, so this save is where the screen has them written out.
        Host_SaveConfig();
        M_MenuOptions_f();
        return;
    default: break;
    }
    // Reached by every key except up, down and escape, so the sound also plays for keys that
    // change nothing.
    S_LocalSound("misc/menu3.wav");
    if (key == K_ENTER || key == K_RIGHTARROW)
        M_StepPreference(menu_prefs_cursor, 1);
    else if (key == K_LEFTARROW)
        M_StepPreference(menu_prefs_cursor, -1);
}
