// Client and user interface: the status bar
#include "client/statusbar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/scoreboard.h"
#include "client/screen.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/mathlib.h"
#include "game/vm/vmcommands.h"
#include "render/video.h"

// Draws the player's status bar: the inventory, the main row of armour, face, health and
// ammunition, the score panels and the clock. Sbar_Init loads the pictures into sbar_pics;
// Sbar_DrawStatus then reads the client record and chooses the rows by view size, health and the
// held scores key. sbar.drawn_frames counts draws since the last invalidation, and once it reaches
// buffer_count an opaque bar with no running clock is left as it stands. Anything that flashes or
// expires therefore calls Sbar_Invalidate while it is being drawn, to get another pass. Pictures
// go through Sbar_DrawPic, which drops those that are null or do not fit in the frame.
cvar scr_clock = Cvar_Make(Sbar_Init, "scr_clock", "-1", CVAR_ARCHIVE,
                           "Show the time into the level: 1 always, -1 in deathmatch, 0 never.");
cvar scr_sbarcentered = Cvar_Make(Sbar_Init, "scr_sbarcentered", "0", CVAR_ARCHIVE, "Centre the status bar in deathmatch.");
cvar scr_scoreboardpings = Cvar_Make(Sbar_Init, "scr_scoreboardpings", "1", 0, "Show and request pings.");
cvar hn_teamscores = Cvar_Make(Sbar_Init, "hn_teamscores", "1", 0, "Use team scores in the frag row.");
cvar hn_timer = Cvar_Make(Sbar_Init, "hn_timer", "0", 0, "Show the match timer in place of the level time.");
// The null entry ends the list, so new settings go before it.
cvar *const sbar_cvars[] = {&scr_clock, &scr_sbarcentered, &scr_scoreboardpings, &hn_teamscores, &hn_timer, nullptr};

sbar_record sbar;
sbar_picture_set sbar_pics;

// Invalidates only on the change from hidden to shown, so a repeated press does nothing more.
static void ShowScoresDown(Core_LineTokens *) {
    if (!sbar.show_scores)
        Sbar_Invalidate();
    sbar.show_scores = 1;
}

static void ShowScoresUp(Core_LineTokens *) {
    sbar.show_scores = 0;
    Sbar_Invalidate();
}

const command_row sbar_commands[] = {
    {Sbar_Init, "+showscores", ShowScoresDown, "Show the scores while held."},
    {Sbar_Init, "-showscores", ShowScoresUp, "Hide the scores."},
    {},
};

// ---- Pictures

constexpr const char *kWeaponNames[7] = {"shotgun", "sshotgun", "nailgun", "snailgun",
                                                 "rlaunch", "srlaunch", "lightng"};
// DrawExtraWeapons indexes this order. Columns 0 and 1 have slots of their own; 2 to 4 share the
// grenade slot: 2 and 3 when both grenade weapons are held, 4 for the proximity one alone.
constexpr const char *kExtraWeaponNames[5] = {"laser", "mjolnir", "gren_prox", "prox_gren", "prox"};

// The lump of a numbered name: the prefix, the number and the rest.
static const lmp_pic *Pic(const char *prefix, int number, const char *suffix = "") {
    char lump[64];
    std::snprintf(lump, sizeof(lump), "%s%d%s", prefix, number, suffix);
    return Draw_GetWadPic(lump);
}

// Fills the row layout the drawing code expects: row 0 for a weapon held, row 1 for the one in
// use, and rows 2 to 6 for the five flash frames that FlashRow picks from.
static void LoadWeaponRows(const lmp_pic *(*rows)[7], const char *const *names, int count) {
    for (int i = 0; i < count; i++) {
        char lump[64];
        std::snprintf(lump, sizeof(lump), "inv_%s", names[i]);
        rows[0][i] = Draw_GetWadPic(lump);
        std::snprintf(lump, sizeof(lump), "inv2_%s", names[i]);
        rows[1][i] = Draw_GetWadPic(lump);
        for (int k = 1; k <= 5; k++) {
            std::snprintf(lump, sizeof(lump), "inva%d_%s", k, names[i]);
            rows[k + 1][i] = Draw_GetWadPic(lump);
        }
    }
}

void Sbar_LoadGraphics() {
    Sbar_ForgetLoosePictures();
    // Cleared first, so a reload under another game_kind leaves null pictures rather than the
    // previous set's.
    sbar_pics = {};
    sbar_picture_set &p = sbar_pics;
    for (int d = 0; d < 10; d++) {
        p.digits[0][d] = Pic("num_", d);
        p.digits[1][d] = Pic("anum_", d);
    }
    // Slot 10 of each digit set is the minus sign, which Sbar_DrawBigNumber looks up for negative
    // values.
    p.digits[0][10] = Draw_GetWadPic("num_minus");
    p.digits[1][10] = Draw_GetWadPic("anum_minus");
    p.colon = Draw_GetWadPic("num_colon");
    p.slash = Draw_GetWadPic("num_slash");
    LoadWeaponRows(p.weapons, kWeaponNames, 7);
    static constexpr const char *kAmmo[4] = {"sb_shells", "sb_nails", "sb_rocket", "sb_cells"};
    static constexpr const char *kItems[6] = {"sb_key1", "sb_key2", "sb_invis", "sb_invuln", "sb_suit", "sb_quad"};
    for (int i = 0; i < 4; i++)
        p.ammo[i] = Draw_GetWadPic(kAmmo[i]);
    for (int i = 0; i < 3; i++)
        p.armour[i] = Pic("sb_armor", i + 1);
    for (int i = 0; i < 6; i++)
        p.items[i] = Draw_GetWadPic(kItems[i]);
    for (int i = 0; i < 4; i++)
        p.sigils[i] = Pic("sb_sigil", i + 1);
    // Stored in reverse: face1 goes to index 4 and face5 to index 0, so the index rises with
    // health as DrawFace computes it.
    for (int i = 0; i < 5; i++) {
        p.faces[4 - i][0] = Pic("face", i + 1);
        p.faces[4 - i][1] = Pic("face_p", i + 1);
    }
    p.face_invis = Draw_GetWadPic("face_invis");
    p.face_invuln = Draw_GetWadPic("face_invul2");
    p.face_invis_invuln = Draw_GetWadPic("face_inv2");
    p.face_quad = Draw_GetWadPic("face_quad");
    p.sbar = Draw_GetWadPic("sbar");
    p.ibar = Draw_GetWadPic("ibar");
    p.scorebar = Draw_GetWadPic("scorebar");
    if (game_kind == 2 || game_kind == 3) {
        // LoadWeaponRows writes rows of seven columns, so the five extra weapons are loaded into a
        // temporary table and copied over.
        const lmp_pic *rows[7][7] = {};
        LoadWeaponRows(rows, kExtraWeaponNames, 5);
        for (int r = 0; r < 7; r++)
            for (int i = 0; i < 5; i++)
                p.extra_weapons[r][i] = rows[r][i];
        p.extra_items[0] = Draw_GetWadPic("sb_wsuit");
        p.extra_items[1] = Draw_GetWadPic("sb_eshld");
    }
    if (game_kind == 1) {
        static constexpr const char *kWeapons[5] = {"r_lava", "r_superlava", "r_gren", "r_multirock", "r_plasma"};
        static constexpr const char *kTesselAmmo[3] = {"r_ammolava", "r_ammomulti", "r_ammoplasma"};
        p.tessel_invbar[0] = Draw_GetWadPic("r_invbar1");
        p.tessel_invbar[1] = Draw_GetWadPic("r_invbar2");
        for (int i = 0; i < 5; i++)
            p.tessel_weapons[i] = Draw_GetWadPic(kWeapons[i]);
        p.tessel_items[0] = Draw_GetWadPic("r_shield1");
        p.tessel_items[1] = Draw_GetWadPic("r_agrav1");
        p.tessel_teambord = Draw_GetWadPic("r_teambord");
        for (int i = 0; i < 3; i++)
            p.tessel_ammo[i] = Draw_GetWadPic(kTesselAmmo[i]);
    }
}

void Sbar_Init() {
    Cmd_RegisterModule(Sbar_Init);
    Sbar_LoadGraphics();
}

// Resetting the count makes Sbar_DrawStatus draw again for the next buffer_count passes, so a
// change reaches each of the buffers and not just the current one.
void Sbar_Invalidate() {
    sbar.drawn_frames = 0;
}

// ---- Shared drawing

int Sbar_Deathmatch() {
    return cl.client_game_type == 1;
}

// Holding the scores key shows the clock even when scr_clock is 0.
int Sbar_ClockShown() {
    return sbar.show_scores || scr_clock.value > 0 || (Sbar_Deathmatch() && scr_clock.value != 0);
}

// The setting can hold a value no int can, and a plain cast of such a float is undefined, hence
// the saturating conversion.
int Sbar_ViewSize() {
    return SaturateToInt32(viewsize.value);
}

// The one rule of the bar's height: the screen sizes the view by it, and the bar draws by it.
int Sbar_StatusBarLines() {
    const int size = Sbar_ViewSize();
    // A translucent bar reserves no rows, though Sbar_DrawStatus still draws it, over the view.
    // Otherwise a size of 100 gives 48 rows, 110 gives 24 and 120 gives none.
    if (size >= 120 || cl.intermission || SCR_TitleDemoPlays() || scr_sbaralpha.value < 1)
        return 0;
    return size >= 110 ? 24 : 48;
}

// Player entities are numbered from 1 and score slots from 0, so entity 1 reads slot 0. Returns
// null when there are no scores or the number lies outside the table; callers must test for it.
const score_slot *Sbar_Viewer() {
    const int slot = cl.view_entity_number - 1;
    if (!cl.scores || slot < 0 || slot >= cl.maxclients || slot >= CL_MAX_SCOREBOARD)
        return nullptr;
    return &cl.scores[slot];
}

void Sbar_DrawPic(int x, int y, const lmp_pic *pic, int transparent) {
    if (!pic || !vid_frame.buffer)
        return;
    int width, height;
    Draw_PicSize(pic, &width, &height);
    // Summed in 64 bits so that a large offset cannot overflow before the range test. A picture
    // that is partly outside the frame is dropped whole, not clipped.
    const int64_t left = static_cast<int64_t>(x) + draw_canvas.x, top = static_cast<int64_t>(y) + draw_canvas.y;
    if (left < 0 || top < 0 || left + width > vid_frame.width || top + height > vid_frame.height)
        return;
    if (transparent)
        Draw_TransPic(x, y, pic);
    else
        Draw_Pic(x, y, pic);
}

// The alternate form sets the high bit of each character, which selects the glyph 128 places
// further on in the font.
void Sbar_DrawString(int x, int y, const char *text, int alternate) {
    for (; *text; text++, x += 8)
        Con_DrawCharacter(x, y, static_cast<unsigned char>(*text) | (alternate ? 0x80 : 0));
}

void Sbar_DrawBigNumber(int x, int y, int value, int digits, int colour, int limited, int row_offset) {
    if (limited && value > 999)
        value = 999;
    digits = digits < 1 ? 1 : digits > 10 ? 10 : digits;
    const auto &set = sbar_pics.digits[colour ? 1 : 0];
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d", value);
    // Keeps the rightmost characters when the number is too long: unlimited, 1234 in three digits
    // shows 234; limited, it has already become 999.
    const char *shown = text + (length > digits ? length - digits : 0);
    // Right-aligns in cells of 24 pixels: 50 in three digits starts one cell in.
    x += (digits - static_cast<int>(std::strlen(shown))) * 24;
    for (; *shown; shown++, x += 24)
        Sbar_DrawPic(x, y + row_offset, *shown == '-' ? set[10] : set[*shown - '0'], 1);
}

// Here y counts from the top of the main row, which lies 24 pixels below the top of the bar.
void Sbar_DrawNumber(int x, int y, int value, int digits, int colour) {
    Sbar_DrawBigNumber(x, y, value, digits, colour, 1, 24);
}

// The small digits of the console font for the "%3d" of a count.
static void DrawSmallNumber(int x, int y, int value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%3d", value);
    // Taking 30 from the character code turns '0' (48) into 18, where the small digits begin. Only
    // three characters are drawn, so callers cap the count at 999; 42 leaves the first cell blank.
    for (int i = 0; i < 3 && text[i]; i++)
        if (text[i] != ' ')
            Con_DrawCharacter(x + 8 * i, y, text[i] - 30);
}

// ---- The rows

static float GainTime(int bit) {
    return cl.item_gain_times[bit];
}

// Compared as unsigned so that the top bit, 0x80000000, is found as 31. A value that is not a
// single bit gives 0, the same answer as bit 0, so callers pass exactly one bit.
static int BitOf(int item) {
    for (int bit = 0; bit < 32; bit++)
        if (static_cast<unsigned>(item) == 1u << bit)
            return bit;
    return 0;
}

// The flash step of an item picked up at the time: -1 once it has settled.
static int FlashRow(int item) {
    // Both times may come from the server's clock, which can be anything: compared before any
    // conversion, and NaN counts as settled.
    const double f = (cl.time - GainTime(BitOf(item))) * 10;
    if (!(f < 10))
        return -1;
    // Asks for another pass while the flash lasts; without it the bar would stop on one flash
    // frame.
    Sbar_Invalidate();
    // Ten steps a second through rows 2 to 6, so the cycle runs twice before the item settles:
    // 0.73 seconds after the pickup gives 7 % 5 + 2 = 4. A pickup time still ahead of the clock
    // holds row 2.
    return f < 0 ? 2 : static_cast<int>(f) % 5 + 2;
}

// Panels are left out of a translucent bar, so the view shows between the numbers and icons.
static void BackgroundPic(int x, int y, const lmp_pic *pic) {
    if (sbar.background)
        Sbar_DrawPic(x, y, pic, 0);
}

// Keeps the bar redrawing for two seconds after a pickup. A time of 0 counts as no pickup.
static void ItemRecentlyGained(int item) {
    const float gained = GainTime(BitOf(item));
    if (gained != 0 && cl.time - gained < 2)
        Sbar_Invalidate();
}

static void DrawExtraWeapons(int active) {
    const auto &w = sbar_pics.extra_weapons;
    const int extra_items[2] = {0x800000, 0x80};  // laser, hammer
    for (int i = 0; i < 2; i++) {
        if (!(cl.items & extra_items[i]))
            continue;
        const int row = FlashRow(extra_items[i]);
        // A flash takes precedence over the in-use picture, so a weapon just picked up and
        // selected flashes first.
        Sbar_DrawPic(176 + 24 * i, 8, w[row >= 0 ? row : active == extra_items[i] ? 1 : 0][i], 0);
    }
    constexpr int kGrenades = 0x10, kProximity = 0x10000;
    // Both weapons share the slot at x 96. The grenade picture shows while it flashes or is in
    // use; otherwise the slot shows the proximity weapon's state, whether or not that one is in
    // use.
    if (cl.items & kGrenades && cl.items & kProximity) {
        const int row = FlashRow(kGrenades);
        if (row < 0 && active == kGrenades)
            Sbar_DrawPic(96, 8, w[1][2], 0);
        else if (row >= 0)
            Sbar_DrawPic(96, 8, w[row][2], 0);
        else {
            const int proximity_row = FlashRow(kProximity);
            Sbar_DrawPic(96, 8, w[proximity_row >= 0 ? proximity_row : active == kProximity ? 1 : 0][3], 0);
        }
    } else if (cl.items & kProximity) {
        const int row = FlashRow(kProximity);
        Sbar_DrawPic(96, 8, w[row >= 0 ? row : active == kProximity ? 1 : 0][4], 0);
    }
}

static void DrawInventory() {
    const int active = cl.stats[STAT_ACTIVEWEAPON];
    const bool extra = game_kind == 2 || game_kind == 3;
    // The panel depends on the weapon in use: values from 0x1000 up, where this game's own weapons
    // begin, take the first picture.
    if (game_kind == 1)
        BackgroundPic(0, 0, sbar_pics.tessel_invbar[active >= 0x1000 ? 0 : 1]);
    else
        BackgroundPic(0, 0, sbar_pics.ibar);
    for (int i = 0; i < 7; i++) {
        const int item = 1 << i;
        if (!(cl.items & item))
            continue;
        if (extra && item == 0x10)
            continue;  // the grenade slot is the extra weapons' to fill
        const int row = FlashRow(item);
        Sbar_DrawPic(24 * i, 8, sbar_pics.weapons[row >= 0 ? row : active == item ? 1 : 0][i], 0);
    }
    if (extra) {
        // Draws the slot only for the plain grenade weapon held alone; with the proximity one
        // held, DrawExtraWeapons fills it. Drawing both would put one picture over the other.
        if (cl.items & 0x10 && !(cl.items & 0x10000)) {
            const int row = FlashRow(0x10);
            Sbar_DrawPic(96, 8, sbar_pics.weapons[row >= 0 ? row : active == 0x10 ? 1 : 0][4], 0);
        }
        DrawExtraWeapons(active);
    }
    // Only the weapon in use is drawn, over the ordinary slots: 0x1000 lands at x 48, on the third
    // slot, and 0x10000 at x 144, on the seventh.
    if (game_kind == 1)
        for (int i = 0; i < 5; i++)
            if (active == (0x1000 << i))
                Sbar_DrawPic(48 + 24 * i, 8, sbar_pics.tessel_weapons[i], 0);
    for (int i = 0; i < 4; i++) {
        // Capped because DrawSmallNumber prints three characters: 1000 would show as 100.
        const int count = std::min(cl.stats[STAT_SHELLS + i], 999);
        DrawSmallNumber(10 + 48 * i, 0, count);
    }
    for (int i = 0; i < 6; i++) {
        const int item = 0x20000 << i;
        // With the extra weapons, the first two items, the keys, are left to DrawMainRow, which
        // draws them beside the ammunition.
        if (!(cl.items & item) || (extra && i < 2))
            continue;
        Sbar_DrawPic(192 + 16 * i, 8, sbar_pics.items[i], 0);
        ItemRecentlyGained(item);
    }
    if (extra)
        for (int i = 0; i < 2; i++) {
            const int item = 0x1000000 << i;
            if (!(cl.items & item))
                continue;
            Sbar_DrawPic(288 + 16 * i, 8, sbar_pics.extra_items[i], 0);
            ItemRecentlyGained(item);
        }
    if (game_kind == 1) {
        for (int i = 0; i < 2; i++)
            if (cl.items & (0x20000000 << i))
                Sbar_DrawPic(288 + 16 * i, 8, sbar_pics.tessel_items[i], 0);
    } else {
        for (int i = 0; i < 4; i++) {
            // Unsigned because the fourth bit, 0x80000000, does not fit in a signed int.
            const unsigned item = 0x10000000u << i;
            if (!(static_cast<unsigned>(cl.items) & item))
                continue;
            Sbar_DrawPic(288 + 8 * i, 8, sbar_pics.sigils[i], 0);
            ItemRecentlyGained(static_cast<int>(item));
        }
    }
}

static void DrawTeamFace() {
    const score_slot *viewer = Sbar_Viewer();
    if (!viewer)
        return;
    Sbar_DrawPic(112, 24, sbar_pics.tessel_teambord, 1);
    // The high four bits hold the top colour and the low four the bottom one. Each colour is a run
    // of 16 palette entries, and adding 8 takes one from its middle: 0x4D gives 72 and 216.
    const int top = (viewer->colors & 0xF0) + 8, bottom = (viewer->colors & 15) * 16 + 8;
    Draw_FillRect(113, 27, 22, 9, top);
    Draw_FillRect(113, 36, 22, 9, bottom);
    char text[16];
    std::snprintf(text, sizeof(text), "%3d", viewer->frags);
    for (int i = 0; i < 3 && text[i]; i++) {
        // A top colour of 0 uses the small digits instead of the plain ones. Blanks are skipped
        // there because ' ' less 30 is 2, which would draw another glyph.
        if ((viewer->colors & 0xF0) != 0)
            Con_DrawCharacter(113 + 7 * i, 27, static_cast<unsigned char>(text[i]));
        else if (text[i] != ' ')
            Con_DrawCharacter(113 + 7 * i, 27, text[i] - 30);
    }
}

static void DrawFace() {
    // The local name hides the setting, so the setting is reached through the global scope.
    const int teamplay = SaturateToInt32(::teamplay.value);
    if (game_kind == 1 && cl.maxclients > 1 && teamplay > 3 && teamplay < 7) {
        DrawTeamFace();
        return;
    }
    constexpr int kInvisible = 0x80000, kInvulnerable = 0x100000, kQuad = 0x400000;
    const lmp_pic *pic;
    // The pair has to be tested before either item alone, or its own picture would not be reached.
    // Quad comes next and so hides a single one of the other two.
    if ((cl.items & kInvisible) && (cl.items & kInvulnerable))
        pic = sbar_pics.face_invis_invuln;
    else if (cl.items & kQuad)
        pic = sbar_pics.face_quad;
    else if (cl.items & kInvisible)
        pic = sbar_pics.face_invis;
    else if (cl.items & kInvulnerable)
        pic = sbar_pics.face_invuln;
    else {
        const int health = cl.stats[STAT_HEALTH];
        // Each 20 points of health is one step: 39 gives 1, 80 gives 4, and 100 or more is held at
        // 4.
        const int index = health < -19 ? 0 : std::clamp(health / 20, 0, 4);
        const int pain = cl.time <= cl.face_anim_time ? 1 : 0;
        // Keeps the bar redrawing while the pain face is up, so the normal face returns once its
        // time has passed.
        if (pain)
            Sbar_Invalidate();
        pic = sbar_pics.faces[index][pain];
    }
    Sbar_DrawPic(112, 24, pic, 0);
}

static void DrawMainRow() {
    BackgroundPic(0, 24, sbar_pics.sbar);
    if (game_kind == 2 || game_kind == 3) {
        if (cl.items & 0x20000)
            Sbar_DrawPic(209, 27, sbar_pics.items[0], 0);
        if (cl.items & 0x40000)
            Sbar_DrawPic(209, 36, sbar_pics.items[1], 0);
    }
    // While this item is held the armour value and icon give way to a fixed 666 and the disc
    // picture.
    if (cl.items & 0x100000) {
        Sbar_DrawNumber(24, 0, 666, 3, 1);
        Sbar_DrawPic(0, 24, Draw_GetWadPic("disc"), 0);
    } else {
        const int armour = cl.stats[STAT_ARMOR];
        Sbar_DrawNumber(24, 0, armour, 3, armour < 26);
        // The armour bits sit elsewhere when game_kind is 1, as do the ammunition bits below.
        const int armour_bits[3] = {game_kind == 1 ? 0x800000 : 0x2000, game_kind == 1 ? 0x1000000 : 0x4000,
                                    game_kind == 1 ? 0x2000000 : 0x8000};
        // Runs from the last type to the first and stops at the first one held, so only one icon
        // is drawn even if several bits are set.
        for (int i = 2; i >= 0; i--)
            if (cl.items & armour_bits[i]) {
                Sbar_DrawPic(0, 24, sbar_pics.armour[i], 0);
                break;
            }
    }
    DrawFace();
    const int health = cl.stats[STAT_HEALTH];
    Sbar_DrawNumber(136, 0, health, 3, health < 26);
    const int ammo_bits[4] = {game_kind == 1 ? 0x80 : 0x100, game_kind == 1 ? 0x100 : 0x200,
                              game_kind == 1 ? 0x200 : 0x400, game_kind == 1 ? 0x400 : 0x800};
    // Stays null when no ammunition bit is set; Sbar_DrawPic then draws nothing, and only the
    // count is shown.
    const lmp_pic *ammo = nullptr;
    for (int i = 0; i < 4 && !ammo; i++)
        if (cl.items & ammo_bits[i])
            ammo = sbar_pics.ammo[i];
    for (int i = 0; i < 3 && !ammo && game_kind == 1; i++)
        if (cl.items & (0x4000000 << i))
            ammo = sbar_pics.tessel_ammo[i];
    Sbar_DrawPic(224, 24, ammo, 0);
    const int count = cl.stats[STAT_AMMO];
    Sbar_DrawNumber(248, 0, count, 3, count <= 10);
}

// The clock's text; alternate is set when it is drawn in the warning colour.
void Sbar_ClockText(char *text, int size, int *alternate) {
    *alternate = 0;
    // A minutes value of 255 falls back to the level time even with the match timer on; 254 is a
    // marker too, not a duration.
    if (hn_timer.value == 0 || cl.match_minutes == 255) {
        const int seconds = TruncateToInt32(cl.anim_time);  // the view clock: a demo played backwards counts down
        std::snprintf(text, static_cast<size_t>(size), "%d:%02d", seconds / 60, seconds % 60);
    } else if (cl.match_minutes == 254) {
        std::snprintf(text, static_cast<size_t>(size), "    SD");
        *alternate = 1;
    } else if (cl.match_minutes == 0 && cl.match_seconds == 0) {
        // Minutes wrap at 512, which keeps the text to six characters.
        const int seconds = TruncateToInt32(cl.time);
        std::snprintf(text, static_cast<size_t>(size), "%3d:%02d", (seconds / 60) % 512, seconds % 60);
    } else if (cl.match_seconds >= 128) {
        // Seconds from 128 up carry a count shown as negative: 143 prints as -0:15.
        std::snprintf(text, static_cast<size_t>(size), " -0:%02d", cl.match_seconds - 128);
    } else {
        // While the match is paused its time is measured to the start of the pause, so the clock
        // stands still.
        const double end = cl.match_pause_start != 0 ? cl.match_pause_start : cl.time;
        const double left = cl.match_minutes * 60 + cl.match_seconds - (end - cl.match_clock_start);
        // Rounded up, so a second stays on show until it has fully passed. Ten minutes started at
        // 100, read at 130.5, leave 569.5, which becomes 570 and prints as 9:30.
        const int seconds = TruncateToInt32(std::ceil(left));
        // The remainder has the sign of the total, so its sign is removed and only the minutes
        // carry it: -75 prints as -1:15.
        std::snprintf(text, static_cast<size_t>(size), "%3d:%02d", seconds / 60, std::abs(seconds % 60));
        *alternate = seconds < 60;
    }
}

static void DrawClock() {
    char text[32];
    int alternate;
    Sbar_ClockText(text, sizeof(text), &alternate);
    // Right-aligned to end at x 309: five characters start at 269.
    Sbar_DrawString(309 - 8 * static_cast<int>(std::strlen(text)), 0, text, alternate);
}

void Sbar_DrawStatus() {
    if ((screen_height > 0 && screen_console_lines >= screen_height) || SCR_TitleDemoPlays() || cl.intermission ||
        !vid_frame.buffer)
        return;
    const int lines = Sbar_StatusBarLines();
    const int clock = Sbar_ClockShown();
    const bool translucent = scr_sbaralpha.value < 1;
    // Skips the work once the buffers all hold the current bar. A translucent bar is redrawn
    // because the view beneath it changes, and so is one with a clock during play.
    if (sbar.drawn_frames >= buffer_count && !translucent && !(cls.signon == CLIENT_SIGNON_DONE && lines && clock))
        return;
    // Counted before the rows are drawn, so that an Sbar_Invalidate from a flashing item or the
    // face still stands at the end and brings the next pass.
    sbar.drawn_frames++;
    present_whole_frame = 1;
    sbar.background = !translucent;
    // The bar itself is 320 wide, so on a wider screen the reserved rows are tiled first and the
    // bar goes on top.
    if (lines && screen_width > 320) {
        Draw_SetCanvas(CT_WHOLE_SCREEN);
        Draw_TileBackground(0, screen_height - lines, screen_width, lines);
    }
    screen_status_bar_at_left = Sbar_Deathmatch() && scr_sbarcentered.value == 0;
    draw_canvas_kind = 0;  // the bar's place may have moved
    Draw_SetCanvas(CT_STATUS_BAR);
    const int size = Sbar_ViewSize();
    if (size < 110) {
        DrawInventory();
        if (cl.maxclients > 1)
            Sbar_DrawFragRow();
    }
    // Held scores or a dead player replace the main row with the score panels, at any view size.
    // The inventory above still follows the size.
    if (sbar.show_scores || cl.stats[STAT_HEALTH] <= 0) {
        BackgroundPic(0, 24, sbar_pics.scorebar);
        Sbar_DrawSoloScoreboard();
        if (Sbar_Deathmatch() || cl.maxclients > 1)
            Sbar_DrawRanking();
        Sbar_Invalidate();
    } else if (size < 120) {
        DrawMainRow();
    }
    // The side list needs 192 free columns beside the 320 of a bar at the left, hence 512, and
    // reserved rows to be drawn in.
    if (screen_width > 320 && scr_sbarcentered.value == 0 && Sbar_Deathmatch() && screen_width >= 512 && lines)
        Sbar_DrawSideFrags();
    if (clock)
        DrawClock();
}
