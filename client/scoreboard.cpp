// Client and user interface: scoreboards, intermission and finale
#include "client/scoreboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/screen.h"
#include "client/statusbar.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/vm/vmcommands.h"
#include "net/udp.h"
#include "render/draw.h"
#include "render/video.h"

// Draws the frag row, the side list, the single-player totals, the full ranking, the intermission
// and the finale. The frag row, side list and ranking refill sbar_sorted before drawing, so its
// entries hold score slots or team indices depending on which sort ran last and are good only
// until the next one. Sbar_SideListStart reads the list as it stands and therefore needs
// Sbar_SortFrags first. The ranking, intermission and finale choose their own canvas, while the
// other drawing functions use the one already set.
sbar_sorted_list sbar_sorted;

// The loose pictures of the score screens; one a game folder lacks is left out, not fatal.
enum loose_picture { LOOSE_RANKING, LOOSE_COMPLETE, LOOSE_INTER, LOOSE_FINALE, LOOSE_COUNT };
// Indexed by loose_picture, so the paths must stay in the order of the enum.
constexpr const char *kLoosePaths[LOOSE_COUNT] = {"gfx/ranking.lmp", "gfx/complete.lmp", "gfx/inter.lmp",
                                                  "gfx/finale.lmp"};
static int loose_found[LOOSE_COUNT];  // 0 not looked for yet, 1 found, -1 missing

// Without this, a picture missing from the previous game folder would stay left out, and one found
// there would still be requested from the cache.
void Sbar_ForgetLoosePictures() {
    for (int &found : loose_found)
        found = 0;
}

// The file search and the log line happen once per picture; later calls answer from loose_found,
// with null for a missing one.
static const lmp_pic *LoosePic(loose_picture which) {
    if (loose_found[which] == 0) {
        loose_found[which] = COM_FileInPath(kLoosePaths[which]) ? 1 : -1;
        if (loose_found[which] < 0)
            Con_WriteQuietLine("Draw_CachePic: failed to load %s", kLoosePaths[which]);
    }
    return loose_found[which] > 0 ? Draw_CachePic(kLoosePaths[which]) : nullptr;
}

// A loose picture centred in the 320-wide canvas.
static void DrawCentredPic(loose_picture which, int y, int transparent) {
    const lmp_pic *pic = LoosePic(which);
    if (!pic)
        return;
    int width, height;
    Draw_PicSize(pic, &width, &height);
    // A picture 288 wide starts at (320 - 288) / 2 = 16.
    Sbar_DrawPic((320 - width) / 2, y, pic, transparent);
}

// The clamp matters because the result bounds both the reads from cl.scores and the writes into
// sbar_sorted.entries. Without a score table there are no slots to walk.
static int SlotCount() {
    return cl.scores ? std::clamp(cl.maxclients, 0, CL_MAX_SCOREBOARD) : 0;
}

// Highest first; equal scores keep their order.
template <typename Frags>
static void BubbleSort(Frags frags) {
    // Each outer pass moves the lowest remaining score to the end, so the inner range shrinks by
    // one. The strict comparison keeps ties in order: slots 0, 1, 2 with 3, 7, 7 frags become 1,
    // 2, 0.
    for (int i = 0; i < sbar_sorted.count; i++)
        for (int j = 0; j < sbar_sorted.count - 1 - i; j++)
            if (frags(sbar_sorted.entries[j]) < frags(sbar_sorted.entries[j + 1]))
                std::swap(sbar_sorted.entries[j], sbar_sorted.entries[j + 1]);
}

// A slot with an empty name counts as unused and is left out of the list.
void Sbar_SortFrags() {
    sbar_sorted.count = 0;
    const int slots = SlotCount();
    for (int i = 0; i < slots; i++)
        if (cl.scores[i].name[0])
            sbar_sorted.entries[sbar_sorted.count++] = i;
    BubbleSort([](int slot) { return cl.scores[slot].frags; });
}

// A team entry whose colours are 0 counts as unused. The list then holds team indices, which must
// not be used to index cl.scores.
void Sbar_SortTeams() {
    sbar_sorted.count = 0;
    for (int i = 0; i < CL_MAX_TEAMS; i++)
        if (cl.team_scores[i].colors != 0)
            sbar_sorted.entries[sbar_sorted.count++] = i;
    BubbleSort([](int team) { return cl.team_scores[team].frags; });
}

// The subtraction needs Sbar_Viewer to point into cl.scores. With no viewer, -1 matches no slot,
// so no row gets the brackets.
static int ViewerSlot() {
    const score_slot *viewer = Sbar_Viewer();
    return viewer ? static_cast<int>(viewer - cl.scores) : -1;
}

// A player's or team's two colours: the top colour's bar, then the bottom colour's.
static void ColourBars(int x, int top_y, int bottom_y, int width, int bottom_height, int colours) {
    // The top colour sits in the high four bits and the bottom one in the low four. Each selects a
    // run of 16 palette entries, and adding 8 takes one from its middle: 0x4D gives 72 for the top
    // and 216 for the bottom.
    Draw_FillRect(x, top_y, width, 4, (colours & 0xF0) + 8);
    Draw_FillRect(x, bottom_y, width, bottom_height, (colours & 15) * 16 + 8);
}

static void DrawFrags(int x, int y, int frags) {
    char text[16];
    std::snprintf(text, sizeof(text), "%3d", frags);
    // Only three characters fit the bar, so 5 is drawn as two blanks and a 5, while 1234 is drawn
    // as 123.
    for (int i = 0; i < 3 && text[i]; i++)
        Con_DrawCharacter(x + 8 * i, y, static_cast<unsigned char>(text[i]));
}

void Sbar_DrawFragRow() {
    const bool teams = hn_teamscores.value != 0 && cl.team_game;
    if (teams)
        Sbar_SortTeams();
    else
        Sbar_SortFrags();
    // The clock takes the room of the last two places, so only two entries fit beside it.
    const int shown = std::min(sbar_sorted.count, Sbar_ClockShown() ? 2 : 4);
    const score_slot *viewer = Sbar_Viewer();
    for (int n = 0; n < shown; n++) {
        const int entry = sbar_sorted.entries[n];
        const int colours = teams ? cl.team_scores[entry].colors : cl.scores[entry].colors;
        const int frags = teams ? cl.team_scores[entry].frags : cl.scores[entry].frags;
        // A team is the viewer's own when the bottom colours match, whatever the top colour is; a
        // player entry has to be the viewer's very slot.
        const bool own = teams ? viewer && (colours & 15) == (viewer->colors & 15) : entry == ViewerSlot();
        const int x = 216 + 32 * n;
        ColourBars(x - 22, 1, 4, 28, 4, colours);
        DrawFrags(x - 20, 0, frags);
        if (own) {
            Con_DrawCharacter(x - 27, 0, 16);
            Con_DrawCharacter(x, 0, 17);
        }
    }
}

// Reads the order left by the last Sbar_SortFrags. A viewer who is first, or not in the list, gets
// the list from its top.
int Sbar_SideListStart(int rows, int rows_above) {
    const int viewer = ViewerSlot();
    int position = -1;
    for (int i = 0; i < sbar_sorted.count; i++)
        if (sbar_sorted.entries[i] == viewer)
            position = i;
    if (position <= 0)
        return 0;
    // With 12 entries, 7 rows and 3 above, a viewer at position 5 gives start 2. At position 11
    // the limit 12 - 7 + 1 = 6 applies, so entries 6 to 11 are shown and the last row stays empty.
    // A list shorter than the rows gives a negative limit, which becomes 0.
    return std::max(std::min(position - rows_above, sbar_sorted.count - rows + 1), 0);
}

void Sbar_DrawSideFrags() {
    present_whole_frame = 1;
    Sbar_SortFrags();
    if (sbar_sorted.count == 0)
        return;
    const bool short_bar = Sbar_ViewSize() >= 110;
    // The larger view sizes leave room for four rows, starting 24 pixels down, instead of seven.
    const int rows = short_bar ? 4 : 7, first_y = short_bar ? 24 : 0;
    const int start = Sbar_SideListStart(rows, short_bar ? 1 : 3);
    const int viewer = ViewerSlot();
    for (int i = 0; i < rows && start + i < sbar_sorted.count; i++) {
        const int slot = sbar_sorted.entries[start + i];
        const score_slot &s = cl.scores[slot];
        if (!s.name[0])
            continue;
        const int y = first_y + 8 * i;
        ColourBars(324, y + 1, y + 4, 40, 3, s.colors);
        DrawFrags(332, y, s.frags);
        if (slot == viewer) {
            Con_DrawCharacter(322, y, 16);
            Con_DrawCharacter(356, y, 17);
        }
        Draw_Text(372, y, s.name);
    }
}

static const char *SkillName() {
    static constexpr const char *kNames[4] = {"easy", "normal", "hard", "nightmare"};
    // A local server's own setting wins and is rounded to the nearest name, so 1.6 gives "hard".
    // Otherwise skill_hint counts from 1, and a value outside 1 to 4 means the skill is unknown.
    if (sv.active)
        return kNames[std::clamp(SaturateToInt32(skill.value + 0.5f), 0, 3)];
    if (cl.skill_hint >= 1 && cl.skill_hint <= 4)
        return kNames[cl.skill_hint - 1];
    return "skill ???";
}

// At most size - 1 characters of the text, as the copy buffer keeps them.
static void DrawCut(int x, int y, const char *text, int size) {
    char kept[64];
    // The clamp leaves room for the terminator in kept, and the bounded length below reads at most
    // 64 bytes of the text. A size of 40 keeps 39 characters.
    size = std::clamp(size, 1, static_cast<int>(sizeof(kept)));
    const size_t length = std::min(strnlen(text, sizeof(kept)), static_cast<size_t>(size - 1));
    std::memcpy(kept, text, length);
    kept[length] = 0;
    Draw_Text(x, y, kept);
}

void Sbar_DrawSoloScoreboard() {
    char text[64];
    std::snprintf(text, sizeof(text), "Kills: %d/%d", cl.stats[14], cl.stats[12]);
    Draw_Text(8, 36, text);
    const int secrets_length = std::snprintf(text, sizeof(text), "Secrets: %d/%d", cl.stats[13], cl.stats[11]);
    // The printed length right-aligns the text to column 39: "Secrets: 3/8" has 12 characters and
    // starts at (39 - 12) * 8 = 216.
    Draw_Text((39 - secrets_length) * 8, 36, text);
    if (!Sbar_Deathmatch()) {
        const char *skill = SkillName();
        Draw_Text((40 - static_cast<int>(std::strlen(skill))) * 4, 36, skill);
    }
    const char *title = cl.level_title;
    const int title_length = static_cast<int>(strnlen(title, sizeof(cl.level_title)));
    if (cls.demo_playback && cls.demo_file_length > 0) {
        const double played = static_cast<double>(cls.demo_message_pos - cls.demo_data_start) / cls.demo_file_length;
        // Shows what remains, rounded to a whole percent: a played share of 0.25 gives 75. The
        // clamp keeps the result within 0 to 100.
        const int left = 100 - static_cast<int>(std::clamp(played, 0.0, 1.0) * 100 + 0.5);
        const int length = std::snprintf(text, sizeof(text), "-%d%%", left);
        Sbar_DrawString((39 - length) * 8, 28, text, 1);
        if (title_length > 32)
            DrawCut(8, 28, title, std::min(296 - 8 * length, 40));
        else
            Draw_Text(8, 28, title);
    } else if (sv.active && svs.slot_count > 1 && my_address != 0 && udp4_address_text[0]) {
        // The address goes on the left and the title on the right. With a 12-character address, a
        // title of up to 23 characters is right-aligned; a longer one is cut and starts at pixel 8
        // * 12 + 32 = 128, just where a 23-character title would start.
        const int address_length = static_cast<int>(std::strlen(udp4_address_text));
        Draw_Text(8, 28, udp4_address_text);
        if (title_length > 35 - address_length)
            DrawCut(8 * address_length + 32, 28, title, std::min((35 - address_length) * 8, 40));
        else
            Draw_Text((39 - title_length) * 8, 28, title);
    } else if (title_length > 40) {
        DrawCut(0, 28, title, 40);
    } else {
        Draw_Text((40 - title_length) * 4, 28, title);
    }
}

void Sbar_DrawRanking() {
    const bool pings = scr_scoreboardpings.value != 0;
    // Storing the time limits the requests to one in more than five seconds of client time while
    // the ranking stays up; otherwise one would be queued with every drawn frame.
    if (pings && cl.time - cl.ping_request_time > 5 && cls.message.data) {
        MSG_PutByte(&cls.message, 4);
        MSG_PutString(&cls.message, "ping\n");
        cl.ping_request_time = cl.time;
        cl.ping_reply_expected = 1;
    }
    Draw_SetCanvas(scr_originalbrint2d.value != 0 ? CT_320_TOP : CT_320_CENTRED);
    present_whole_frame = 1;
    DrawCentredPic(LOOSE_RANKING, 4, 0);
    Sbar_SortFrags();
    const bool ping_column = pings && cl.maxclients > 1;
    if (ping_column)
        Sbar_DrawString(20, 20, "ping", 1);
    const int viewer = ViewerSlot();
    for (int i = 0, y = 32; i < sbar_sorted.count; i++, y += 10) {
        const int slot = sbar_sorted.entries[i];
        const score_slot &s = cl.scores[slot];
        if (!s.name[0])
            continue;
        ColourBars(76, y, y + 4, 40, 4, s.colors);
        if (pings && s.ping != 0) {
            char text[16];
            // The clamp keeps the number within four characters, so it ends at pixel 52, short of
            // the colour bars at 76.
            std::snprintf(text, sizeof(text), "%4d", std::clamp(s.ping, -999, 9999));
            Draw_Text(20, y, text);
        }
        DrawFrags(84, y, s.frags);
        if (slot == viewer) {
            Con_DrawCharacter(74, y, 16);
            Con_DrawCharacter(108, y, 17);
        }
        Draw_Text(140, y, s.name);
    }
    // Leaves the status bar canvas selected, not the one in use on entry.
    Draw_SetCanvas(CT_STATUS_BAR);
}

void Sbar_DrawIntermission() {
    present_whole_frame = 1;
    // In deathmatch the ranking replaces the level totals. In a cooperative game it does so only
    // while the scores are held up and the enhancements are on.
    if (Sbar_Deathmatch() || (cl.maxclients > 1 && sv_coop_enhancements.value != 0 && sbar.show_scores)) {
        Sbar_DrawRanking();
        return;
    }
    Draw_SetCanvas(CT_320_CENTRED);
    Sbar_DrawPic(64, 24, LoosePic(LOOSE_COMPLETE), 0);
    Sbar_DrawPic(0, 56, LoosePic(LOOSE_INTER), 1);
    const int seconds = cl.completed_time;
    // Minutes, tens and units are separate numbers so that a zero in the tens place is still
    // drawn: 125 seconds become 2, 0 and 5.
    Sbar_DrawBigNumber(152, 64, seconds / 60, 3, 0, 0, 0);
    Sbar_DrawPic(224, 64, sbar_pics.colon, 1);
    Sbar_DrawBigNumber(240, 64, seconds % 60 / 10, 1, 0, 0, 0);
    Sbar_DrawBigNumber(264, 64, seconds % 60 % 10, 1, 0, 0, 0);
    const int rows[2][3] = {{104, 13, 11}, {144, 14, 12}};  // y, found, total
    for (const auto &row : rows) {
        Sbar_DrawBigNumber(152, row[0], cl.stats[row[1]], 3, 0, 0, 0);
        Sbar_DrawPic(224, row[0], sbar_pics.slash, 1);
        Sbar_DrawBigNumber(240, row[0], cl.stats[row[2]], 3, 0, 0, 0);
    }
}

// Draws only the picture; SCR_ComposeFrame adds the text afterwards through
// SCR_CheckDrawCenterText.
void Sbar_DrawFinale() {
    Draw_SetCanvas(CT_320x240_CENTRED);
    present_whole_frame = 1;
    DrawCentredPic(LOOSE_FINALE, 16, 1);
}
