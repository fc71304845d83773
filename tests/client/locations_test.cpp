// Tests of location files: their lines, the nearest box by excess, and where they are looked for
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/locations.h"
#include "client/precache.h"
#include "engine/cvar.h"
#include "engine/lineedit.h"
#include "game/models/model.h"
#include "tests/engine/gamefolders.h"

namespace {

// Checks location boxes from text to name: parsing lines into boxes, finding the box for a point,
// expanding the chat macros that use it, and loading or downloading the file that belongs to a
// map. The results sit in the global location_boxes and location_count, which a new parse replaces
// from index 0. Lookup tests call Location_Clear first when they need the unloaded state. The file
// tests build game folders on disk and point cl.world_model at a made-up map, whose name and
// search place steer the loader.
struct LineCase {
    const char *name;
    std::string text;
    int count;
    const char *first_name;
};

TEST(LocationText, LinesMakeBoxesOrAreSkipped) {
    // A line needs six numbers and then a name; other lines are skipped and parsing goes on with
    // the next. Quotes around the name go, even a doubled opening one, while a quote inside it
    // stays. The 36-character name is cut to 31. The zero-byte text passes its length, 22, because
    // the string would otherwise end at that byte.
    const LineCase cases[] = {
        {"Plain", "0, 0, 0, 100, 100, 100 hall\n", 1, "hall"},
        {"Quoted", "0, 0, 0, 1, 1, 1, \"red armor\"  \n", 1, "red armor"},
        {"BlanksAndTabsBeforeTheName", "0,0,0,1,1,1,\t  \"\"quad\" room\"\n", 1, "quad\" room"},
        {"FiveNumbersIsSkipped", "0, 0, 0, 1, 1\n5, 5, 5, 6, 6, 6, ok\n", 1, "ok"},
        {"WordsAreSkipped", "// a comment\n\n1, 2, 3, 4, 5, 6 ok\r\n", 1, "ok"},
        {"LongNameIsCut", "0, 0, 0, 1, 1, 1, abcdefghijklmnopqrstuvwxyz0123456789\n", 1,
         "abcdefghijklmnopqrstuvwxyz01234"},
        {"NoNewlineAtTheEnd", "0, 0, 0, 1, 1, 1, last", 1, "last"},
        {"ZeroByteEndsTheLine", std::string("0, 0, 0, 1, 1, 1, a\0b\n", 22), 1, "a"},
        {"Empty", "", 0, nullptr},
    };
    for (const LineCase &c : cases) {
        EXPECT_EQ(Location_ParseText(c.text), c.count) << c.name;
        // The empty text makes no box, so there is no first name to compare.
        if (c.first_name) {
            EXPECT_STREQ(location_boxes[0].name, c.first_name) << c.name;
        }
    }
}

TEST(LocationText, CornersAreOrderedAndZIsWidened) {
    // The second line names the same box by two other corners, with x and z running from 100 down
    // to 0. Both must give the same result, so corners are sorted on each axis separately.
    for (const char *line : {"0, 0, 0, 100, 100, 100 hall\n", "100, 0, 100, 0, 100, 0 hall\n"}) {
        ASSERT_EQ(Location_ParseText(line), 1) << line;
        const location_box &box = location_boxes[0];
        EXPECT_FLOAT_EQ(box.mins[0], 0) << line;
        EXPECT_FLOAT_EQ(box.maxs[0], 100) << line;
        EXPECT_FLOAT_EQ(box.mins[1], 0) << line;
        EXPECT_FLOAT_EQ(box.maxs[1], 100) << line;
        EXPECT_FLOAT_EQ(box.mins[2], -32) << line;
        EXPECT_FLOAT_EQ(box.maxs[2], 132) << line;
        // The extent is the sum of the sides before z is widened by 32 each way: 100 + 100 + 100.
        // With the widened height of 164 it would be 364.
        EXPECT_FLOAT_EQ(box.extent, 300) << line;
        EXPECT_STREQ(box.name, "hall") << line;
    }
}

TEST(LocationText, TheSixtyFifthBoxIsIgnored) {
    std::string text;
    // Indexes run from 0 to 64, which makes 65 lines. The last box kept is therefore box63, and
    // the return value counts kept boxes rather than lines.
    for (int i = 0; i < 65; i++)
        text += std::to_string(i * 10) + ", 0, 0, " + std::to_string(i * 10 + 5) + ", 5, 5, box" + std::to_string(i) + "\n";
    EXPECT_EQ(Location_ParseText(text), MAX_LOCATIONS);
    EXPECT_STREQ(location_boxes[63].name, "box63");
}

struct LookupCase {
    float point[3];
    const char *name;
};

TEST(LocationLookup, TheFirstHoldingBoxOrTheNearestNamesThePoint) {
    Location_Clear();
    const float anywhere[3] = {1, 2, 3};
    EXPECT_STREQ(Location_NameAt(anywhere), "(Not loaded)");
    ASSERT_EQ(Location_ParseText("0, 0, 0, 100, 100, 100, hall\n"
                                 "50, 50, 0, 200, 200, 100, yard\n"
                                 "1000, 1000, 0, 1010, 1010, 10, tower\n"),
              3);
    // The point at z 120 lies above the hall's written top of 100 but below the widened 132. The
    // point 250, 250 is 50 past the yard on x and y but 150 past the hall, so the yard wins. At
    // 9e5 even the tower is almost 899,000 units away on each axis, too far for its name to be
    // used.
    const LookupCase cases[] = {
        {{10, 10, 10}, "hall"},       {{75, 75, 50}, "hall"},  // both hold it: the earlier one
        {{150, 150, 50}, "yard"},     {{10, 10, 120}, "hall"},  // inside the widened z
        {{1200, 1200, 5}, "tower"},   {{250, 250, 50}, "yard"},  // outside all: the nearest by excess
        {{9e5f, 9e5f, 0}, "somewhere"},
    };
    for (const LookupCase &c : cases)
        EXPECT_STREQ(Location_NameAt(c.point), c.name) << c.point[0] << " " << c.point[1] << " " << c.point[2];
}

TEST(LocationLookup, TeamChatNamesThePlayersPlaceAndTheLastDeath) {
    std::vector<cl_entity> entities(CL_MAX_ENTITIES);
    cl_entities = entities.data();
    cl.view_entity_number = 1;
    // The player stands inside the yard and the death lies inside the hall, so a mix-up of %l and
    // %d would show in the text.
    const float player[3] = {550, 550, 50}, death[3] = {10, 10, 10};
    std::memcpy(entities[1].origin, player, sizeof(player));
    std::memcpy(cl.death_origin, death, sizeof(death));
    Location_Clear();
    EXPECT_STREQ(Chat_ExpandMacros("at %l, died at %d"), "at (Not loaded), died at (Not loaded)");
    ASSERT_EQ(Location_ParseText("0, 0, 0, 100, 100, 100, hall\n500, 500, 0, 600, 600, 100, yard\n"), 2);
    EXPECT_STREQ(Chat_ExpandMacros("at %l, died at %d"), "at yard, died at hall");
    // Also detaches the global from the local vector before that is destroyed. The position then
    // falls back to 0, 0, 0, which is a corner of the hall.
    cl_entities = nullptr;
    EXPECT_STREQ(Chat_ExpandMacros("at %l"), "at hall") << "before the first level: the map's origin";
    Location_Clear();
    cl.view_entity_number = 0;
    std::memset(cl.death_origin, 0, sizeof(cl.death_origin));
}

class LocationFileTest : public GameFolderTest {
protected:
    void TearDown() override {
        // The world model points at a member of this fixture, so it is cleared before the object
        // goes away.
        cl.world_model = nullptr;
        GameFolderTest::TearDown();
    }
    // Makes a map that has just a name and the folder it was found in; everything else is zero.
    // Calling it again moves the same map to another folder.
    void MapFrom(const char *folder) {
        std::memset(static_cast<void *>(&map), 0, sizeof(map));
        std::strcpy(map.name, "maps/e1m1.bsp");
        std::snprintf(map.search_place, sizeof(map.search_place), "%s/%s", base.path().c_str(), folder);
        cl.world_model = &map;
    }
    model map;
};

TEST_F(LocationFileTest, FilesAreSearchedOnlyDownToTheMapsOwnPlace) {
    WriteWholeFile(base.file("ul1/maps/e1m1.bsp"), "map");
    WriteWholeFile(base.file("mod/maps/e1m1.bsp"), "map");
    WriteWholeFile(base.file("ul1/locs/e1m1.loc"), "0, 0, 0, 10, 10, 10, low\n");
    Start({"-game", "mod"});
    MapFrom("ul1");
    // A null result means that a file was loaded; otherwise the result is the relative path that
    // was not found.
    EXPECT_EQ(Location_LoadForMap(), nullptr);
    EXPECT_EQ(location_count, 1);
    EXPECT_STREQ(location_boxes[0].name, "low");
    MapFrom("mod");
    EXPECT_STREQ(Location_LoadForMap(), "locs/e1m1.loc") << "a lower place's file is not for a higher map";
    // The failed search also drops the box that the previous load had left.
    EXPECT_EQ(location_count, 0);
    WriteWholeFile(base.file("mod/locs/e1m1.loc"), "0, 0, 0, 10, 10, 10, high\n");
    MapFrom("ul1");
    EXPECT_EQ(Location_LoadForMap(), nullptr);
    EXPECT_STREQ(location_boxes[0].name, "high") << "a higher place's file covers a lower map";
}

// A missing location file is fetched from the download site when the settings allow it.
std::vector<std::string> fetched;

// Takes the place of the real download: it records the address, writes a one-box file at the
// requested path and reports its size with status 200. The loader can then read that file from
// disk as after a real transfer.
int FetchLocations(const char *, const char *url, const char *path, int (*)(int), int *total, int *status) {
    fetched.push_back(url);
    const std::string text = "0, 0, 0, 10, 10, 10, fetched\n";
    WriteWholeFile(path, text);
    *total = static_cast<int>(text.size());
    *status = 200;
    return 1;
}

TEST_F(LocationFileTest, AMissingFileIsDownloadedWhenAllowed) {
    WriteWholeFile(base.file("ul1/maps/e1m1.bsp"), "map");
    Start({});
    Cvar_Init();
    for (cvar *variable : {&hn_download_http, &hn_download_http_url, &hn_download_http_locs})
        Cvar_RegisterVariable(variable);
    const Precache_Hooks saved = precache_hooks;
    precache_hooks.download_to_file = FetchLocations;
    Cvar_SetDirect(&hn_download_http_url, "127.0.0.1/site");
    // With downloads off a missing file stays missing. A file on disk is used without a fetch even
    // when downloads are allowed. Just the last row, allowed and missing, fetches once.
    const struct {
        float allowed;
        bool on_disk;
        int fetches, count;
    } cases[] = {{0, false, 0, 0}, {1, true, 0, 1}, {1, false, 1, 1}};
    for (const auto &c : cases) {
        // Removes what an earlier row left, as the second row's local file would keep the third
        // from fetching.
        std::filesystem::remove(base.file("ul1/locs/e1m1.loc"));
        if (c.on_disk)
            WriteWholeFile(base.file("ul1/locs/e1m1.loc"), "0, 0, 0, 10, 10, 10, local\n");
        fetched.clear();
        Cvar_SetDirectNumber(&hn_download_http_locs, c.allowed);
        MapFrom("ul1");
        CL_LoadLocations();
        ASSERT_EQ(static_cast<int>(fetched.size()), c.fetches) << c.allowed << c.on_disk << TestConsole_Text();
        EXPECT_EQ(location_count, c.count) << c.allowed << c.on_disk;
        if (c.fetches) {
            EXPECT_EQ(fetched[0], "http://127.0.0.1/site/locs/e1m1.loc");
            EXPECT_STREQ(location_boxes[0].name, "fetched");
        }
    }
    precache_hooks = saved;
}

}  // namespace
