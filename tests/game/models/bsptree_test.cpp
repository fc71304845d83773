// Game tests: point leafs, visibility rows, and where the per-map .vis and .ent files may come from
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cvar.h"
#include "engine/host.h"
#include "tests/game/models/map_fixture.h"

namespace {

// Two rooms parted by a wall. The map's own rows let every leaf see both rooms; its .vis file
// lets each see only its own room.
const std::string &Rooms() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        MakeMap(folder->path(), "rooms", R"({"name": "rooms", "vis": "full", "bounds": [[0, 0, 0], [512, 256, 128]],
 "textures": {"wall": {"size": [16, 16]}},
 "boxes": [{"min": [240, 0, 0], "max": [272, 256, 128], "texture": "wall"}],
 "entities": [{"classname": "worldspawn", "message": "own"}],
 "ent": [{"classname": "worldspawn", "message": "from the .ent file"}]})");
        MakeMap(folder->path(), "novis", R"({"name": "novis", "vis": "none", "bounds": [[0, 0, 0], [512, 256, 128]],
 "textures": {"wall": {"size": [16, 16]}},
 "boxes": [{"min": [240, 0, 0], "max": [272, 256, 128], "texture": "wall"}]})",
                "29", {"--no-extras"});
    }
    return folder->path();
}

class BspTreeTest : public MapTest {
protected:
    // What leaf 1 sees, as leaf numbers.
    static std::vector<int> SeenFromLeafOne(model *mod) {
        const uint8_t *row = Mod_GetLeafPVS(&mod->leafs[1], mod);
        std::vector<int> out;
        for (int k = 0; k < mod->leaf_count; k++)
            if (row[k >> 3] & (1 << (k & 7)))
                out.push_back(k + 1);
        return out;
    }
    // Mounts ul1 again, with what the test put there since.
    void Remount() {
        ResetEngineState();
        Start({});
        Mod_Init();
        host_initialized = 1;
        developer.value = 1;
        TestConsole_Clear();
    }
    static std::string Entities(const model *mod) { return mod->entities ? mod->entities : "(none)"; }
};

TEST_F(BspTreeTest, CompanionFilesCountOnlyForTheCurrentMapAndWhileTheirSettingsAreOn) {
    for (const char *ending : {".bsp", ".vis", ".ent"})
        Install(Rooms() + "/rooms" + ending);
    const std::vector<int> own = {1, 2}, external = {1};

    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(SeenFromLeafOne(mod), own);
    EXPECT_EQ(Entities(mod).find("from the .ent file"), std::string::npos);
    ResetModelTable();

    MakeCurrentMap("rooms");
    mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(SeenFromLeafOne(mod), external);
    EXPECT_NE(Entities(mod).find("from the .ent file"), std::string::npos);
    ResetModelTable();

    MakeCurrentMap("rooms");
    external_vis.value = 0;  // a host setting, not registered here
    Cvar_Set("external_ents", "0");
    TestConsole_Clear();
    mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(SeenFromLeafOne(mod), own);
    EXPECT_NE(Entities(mod).find("\"own\""), std::string::npos);
    EXPECT_EQ(TestConsole_Text().find("vis file"), std::string::npos);
}

// The client's world model name makes the map current as well.
TEST_F(BspTreeTest, ClientWorldNameMakesTheMapCurrent) {
    for (const char *ending : {".bsp", ".vis"})
        Install(Rooms() + "/rooms" + ending);
    String_Copy(cl.model_name, "ROOMS", sizeof(cl.model_name));
    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->is_current_map, 1);
    EXPECT_EQ(SeenFromLeafOne(mod), std::vector<int>{1});
}

TEST_F(BspTreeTest, MissingVisFileIsNotedAndTheMapsOwnRowsServe) {
    Install(Rooms() + "/rooms.bsp");
    MakeCurrentMap("rooms");
    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    EXPECT_NE(TestConsole_Text().find("Standard vis, maps/rooms.vis not found"), std::string::npos);
    EXPECT_EQ(SeenFromLeafOne(mod), (std::vector<int>{1, 2}));
}

// A map in a pak takes its .vis and .ent files only from that pak, from places searched before
// it, or loose from the folder that holds it; never from a pak searched after it.
TEST_F(BspTreeTest, CompanionFilesComeFromTheMapsPakOrBefore) {
    const std::string made = Rooms() + "/rooms";
    auto pak = [&](int number, const std::string &entries) {
        std::string command = "python3 " + std::string(PELL_TOOLS_DIR) + "/pak.py " +
                              base.file("ul1/pak" + std::to_string(number) + ".pak") + " " + entries;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    pak(0, "maps/rooms.vis=" + made + ".vis maps/rooms.ent=" + made + ".ent");
    pak(1, "maps/rooms.bsp=" + made + ".bsp");
    Remount();
    MakeCurrentMap("rooms");
    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr) << TestConsole_Text();
    EXPECT_EQ(std::string(mod->search_place), base.file("ul1/pak1.pak"));
    EXPECT_EQ(SeenFromLeafOne(mod), (std::vector<int>{1, 2}));
    EXPECT_EQ(Entities(mod).find("from the .ent file"), std::string::npos);
    EXPECT_NE(TestConsole_Text().find("Standard vis, maps/rooms.vis not found"), std::string::npos);

    pak(2, "maps/rooms.vis=" + made + ".vis maps/rooms.ent=" + made + ".ent");
    Remount();
    ResetModelTable();
    MakeCurrentMap("rooms");
    mod = Load("rooms");
    ASSERT_NE(mod, nullptr) << TestConsole_Text();
    EXPECT_EQ(SeenFromLeafOne(mod), std::vector<int>{1});
    EXPECT_NE(Entities(mod).find("from the .ent file"), std::string::npos);
}

TEST_F(BspTreeTest, SolidLeafAndLeafsWithoutRowsSeeEverything) {
    Install(Rooms() + "/novis.bsp");
    TestConsole_Clear();
    model *mod = Load("novis");
    ASSERT_NE(mod, nullptr);
    EXPECT_NE(TestConsole_Text().find("No vis for model"), std::string::npos);
    EXPECT_EQ(mod->visdata, nullptr);
    const uint8_t *solid = Mod_GetLeafPVS(&mod->leafs[0], mod);
    for (int i = 0; i < MAX_VIS_ROW; i++)
        ASSERT_EQ(solid[i], 0xFF) << i;
    const uint8_t *row = Mod_GetLeafPVS(&mod->leafs[1], mod);
    for (int i = 0; i < (mod->leaf_count + 7) / 8; i++)
        EXPECT_EQ(row[i], 0xFF);
}

// A point on a node's plane goes to the node's back child.
TEST_F(BspTreeTest, PointOnAPlaneGoesBehindIt) {
    Install(Rooms() + "/rooms.bsp");
    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    const bsp_node &root = mod->nodes[0];
    float on[3];
    for (int j = 0; j < 3; j++)
        on[j] = root.plane->normal[j] * root.plane->distance;
    // Walk the back child's subtree by hand from the same point.
    const bsp_tree_part *part = root.children[1];
    while (part->contents >= 0) {
        const auto *node = static_cast<const bsp_node *>(part);
        const bsp_plane *p = node->plane;
        float d = on[0] * p->normal[0] + on[1] * p->normal[1] + on[2] * p->normal[2] - p->distance;
        part = node->children[d > 0 ? 0 : 1];
    }
    EXPECT_EQ(Mod_PointInLeaf(on, mod), part);
    EXPECT_THROW(Mod_PointInLeaf(on, nullptr), Host_AbortFrame);
}

// A row cut short by the end of the visibility data sees nothing past the cut.
TEST_F(BspTreeTest, RowsEndWithTheVisibilityData) {
    Install(Rooms() + "/rooms.bsp");
    model *mod = Load("rooms");
    ASSERT_NE(mod, nullptr);
    ASSERT_GT(mod->visdata_size, 0);
    uint8_t *last = mod->visdata + mod->visdata_size - 1;
    *last = 0;  // a zero run whose count lies past the end
    EXPECT_EQ(Mod_ExpandVisRow(last, mod)[0], 0);
    EXPECT_EQ(Mod_ExpandVisRow(nullptr, mod)[0], 0xFF);
}

}  // namespace
