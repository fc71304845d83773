// Game tests: brush models of every version against the map maker's manifests
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "tests/game/models/map_fixture.h"

namespace {

// The slot of submodel n: the world, or "*n".
model *Submodel(model *world, int n) {
    if (n == 0)
        return world;
    // The lookup goes by "*n" alone, with no map name in it, so the map under test must be loaded
    // and the model table not yet reset.
    return Mod_FindName(String_FormatTemp("*%d", n));
}

// The leaf a point is in, walking the render nodes from the model's own head node.
int LeafFrom(const model *mod, const float *point) {
    // Hull 0's first_clipnode is used here as an index into the render nodes, not into the clip
    // nodes.
    const bsp_tree_part *part = &mod->nodes[mod->hulls[0].first_clipnode];
    // Contents of 0 or more mark a node and negative contents mark a leaf; both casts in this
    // function rest on that.
    while (part->contents >= 0) {
        const auto *node = static_cast<const bsp_node *>(part);
        const bsp_plane *p = node->plane;
        float d = point[0] * p->normal[0] + point[1] * p->normal[1] + point[2] * p->normal[2] - p->distance;
        // A point exactly on the plane has d == 0 and goes to child 1. HullContents sends the same
        // point to child 0, so the two walks must not share one comparison. For normal (1, 0, 0),
        // distance 240 and x 240, this walk takes child 1 and the clip walk takes child 0.
        part = node->children[d > 0 ? 0 : 1];
    }
    // The pointer difference is the leaf's index, which holds only because the leaf lies in the
    // array that mod->leafs points to.
    return static_cast<int>(static_cast<const bsp_leaf *>(part) - mod->leafs);
}

// The contents of a point in a clip hull, from the hull's first clip node (distance below 0 goes to child 1).
int HullContents(const clip_hull &hull, const float *point) {
    int num = hull.first_clipnode;
    // Child numbers of 0 and up are further clip nodes; a negative number ends the walk and is
    // itself the contents value.
    while (num >= 0) {
        EXPECT_GE(num, hull.first_clipnode);
        EXPECT_LE(num, hull.last_clipnode);
        // The EXPECT lines only record a failure and let the function go on, so this check is what
        // keeps a bad number from indexing outside the hull. The 1 returned cannot be mistaken for
        // a result of the walk, which is negative whenever the loop ends normally.
        if (num < hull.first_clipnode || num > hull.last_clipnode)
            return 1;
        const bsp_clipnode &node = hull.clipnodes[num];
        const bsp_plane &p = hull.planes[node.plane_number];
        // Types 0 to 2 name the axis the plane faces, so one coordinate stands for the whole dot
        // product. This matches the long form only when the normal is the positive unit vector of
        // that axis.
        float d = p.type < 3 ? point[p.type] - p.distance
                             : point[0] * p.normal[0] + point[1] * p.normal[1] + point[2] * p.normal[2] - p.distance;
        num = node.children[d < 0 ? 1 : 0];
    }
    return num;
}

// The leafs (1 and up) that a decoded row marks visible, among the first count.
std::vector<int> VisibleLeafs(const uint8_t *row, int count) {
    std::vector<int> out;
    // Bit k stands for leaf k + 1, since leaf 0 has no bit in a row. A first byte of 0x05 has bits
    // 0 and 2 set and gives leafs 1 and 3. The row must hold at least (count + 7) / 8 bytes.
    for (int k = 0; k < count; k++)
        if (row[k >> 3] & (1 << (k & 7)))
            out.push_back(k + 1);
    return out;
}

// The order of the list is kept. VisibleLeafs gives rising numbers, so a manifest's visible list
// must be rising too for the two to compare equal.
std::vector<int> Integers(const Json &list) {
    std::vector<int> out;
    for (const Json &v : list)
        out.push_back(v.integer());
    return out;
}

int CountSurfaces(const model *mod, int flag) {
    int n = 0;
    // The comparison turns the masked bits into 0 or 1, so a face adds one whatever the flag's
    // value is. A face with several flags is counted once for each kind asked about.
    for (int i = 0; i < mod->surface_count; i++)
        n += (mod->surfaces[i].flags & flag) != 0;
    return n;
}

// Every count, bound, texture, model, hull, face kind, sample point and visible set of a manifest.
void ExpectManifest(model *world, const Json &manifest) {
    const Json &lumps = manifest["lumps"];
    // The version can be something other than a number, so its kind is tested before integer() is
    // called on it.
    const bool v30 = manifest["version"].kind == Json::Number && manifest["version"].integer() == 30;
    EXPECT_EQ(world->type, MODEL_BRUSH);
    EXPECT_EQ(world->plane_count, lumps["planes"]["count"].integer());
    EXPECT_EQ(world->vertex_count, lumps["vertexes"]["count"].integer());
    EXPECT_EQ(world->edge_count, lumps["edges"]["count"].integer());
    EXPECT_EQ(world->surfedge_count, lumps["surfedges"]["count"].integer());
    EXPECT_EQ(world->texinfo_count, lumps["texinfo"]["count"].integer());
    EXPECT_EQ(world->surface_count, lumps["faces"]["count"].integer());
    EXPECT_EQ(world->marksurface_count, lumps["marksurfaces"]["count"].integer());
    EXPECT_EQ(world->node_count, lumps["nodes"]["count"].integer());
    EXPECT_EQ(world->file_leaf_count, lumps["leafs"]["count"].integer());
    EXPECT_EQ(world->clipnode_count, lumps["clipnodes"]["count"].integer());
    EXPECT_EQ(world->submodel_count, lumps["models"]["count"].integer());
    EXPECT_EQ(world->visdata_size, lumps["visibility"]["length"].integer());
    // In version 30 the loaded size is a third of the lump's length, in the others the full
    // length: a lump of 3000 bytes is expected as 1000 or 3000.
    EXPECT_EQ(world->lightdata_size, lumps["lighting"]["length"].integer() / (v30 ? 3 : 1));
    EXPECT_EQ(world->frame_count, 2);

    const Json &textures = manifest["textures"];
    // The loop below indexes the world's textures by the manifest's count, so a mismatch has to
    // stop here. ASSERT returns from this function only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(world->texture_count, static_cast<int>(textures.size()));
    for (size_t i = 0; i < textures.size(); i++) {
        const bsp_texture *texture = world->textures[i];
        // A null entry keeps its place in the list, so that later textures still match by index;
        // the loaded slot must be null as well.
        if (textures[i].is_null()) {
            EXPECT_EQ(texture, nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(std::string(texture->name), textures[i]["name"].text);
        EXPECT_EQ(static_cast<int>(texture->width), textures[i]["width"].integer());
        EXPECT_EQ(static_cast<int>(texture->height), textures[i]["height"].integer());
    }

    for (const Json &row : manifest["hulls"]) {
        // Each row names its own hull, so the order of the rows does not matter.
        const clip_hull &hull = world->hulls[row["hull"].integer()];
        EXPECT_EQ(hull.available != 0, row["available"].boolean) << "hull " << row["hull"].integer();
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(hull.clip_mins[j], row["mins"][j].real());
            EXPECT_EQ(hull.clip_maxs[j], row["maxs"][j].real());
        }
    }

    const Json &models = manifest["models"];
    for (size_t n = 0; n < models.size(); n++) {
        SCOPED_TRACE("model " + std::to_string(n));
        const Json &row = models[n];
        model *mod = Submodel(world, static_cast<int>(n));
        EXPECT_EQ(mod->load_state, LOAD_PRESENT);
        EXPECT_EQ(mod->surfaces, world->surfaces);  // the arrays are the world's
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(mod->mins[j], row["loaded_mins"][j].real());
            EXPECT_EQ(mod->maxs[j], row["loaded_maxs"][j].real());
            // The rotation and yaw bounds are compared with the model's own radius, so they must
            // match it exactly. The manifest's radius is worked out apart from the engine, hence
            // the small tolerance for it below.
            EXPECT_EQ(mod->rotation_maxs[j], mod->radius);
            EXPECT_EQ(mod->yaw_mins[j], -mod->radius);
        }
        EXPECT_NEAR(mod->radius, row["radius"].number, 1e-3);
        EXPECT_EQ(mod->hulls[0].first_clipnode, row["headnodes"][0].integer());
        // Hull 0 is checked above without a condition; the clip hulls' head nodes are compared
        // only where the hull is available.
        for (int h = 1; h < 4; h++)
            if (mod->hulls[h].available) {
                EXPECT_EQ(mod->hulls[h].first_clipnode, row["headnodes"][h].integer());
            }
        EXPECT_EQ(mod->leaf_count, row["visleafs"].integer());
        EXPECT_EQ(mod->first_model_surface, row["firstface"].integer());
        EXPECT_EQ(mod->model_surface_count, row["numfaces"].integer());
    }

    const Json &kinds = manifest["face_kinds"];
    EXPECT_EQ(CountSurfaces(world, SURFACE_SKY), kinds["sky"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_TURBULENT), kinds["turbulent"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_LAVA), kinds["lava"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_SLIME), kinds["slime"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_TELEPORT), kinds["teleport"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_WATER), kinds["water"].integer());
    EXPECT_EQ(CountSurfaces(world, SURFACE_FENCE), kinds["fence"].integer());
    int lit = 0;
    // A face counts as lit when it has light samples, whatever its flags are.
    for (int i = 0; i < world->surface_count; i++)
        lit += world->surfaces[i].samples != nullptr;
    EXPECT_EQ(lit, kinds["lit"].integer());

    for (const Json &sample : manifest["samples"]) {
        int n = sample["model"].integer();
        float point[3] = {sample["point"][0].real(), sample["point"][1].real(), sample["point"][2].real()};
        SCOPED_TRACE("model " + std::to_string(n) + " point " + std::to_string(point[0]) + " " +
                     std::to_string(point[1]) + " " + std::to_string(point[2]));
        model *mod = Submodel(world, n);
        // The engine's own search is tested on the world, while a submodel is walked from its own
        // head node. Either way the result is used as an index into the world's leafs, so a
        // submodel must share that array.
        int leaf = n == 0 ? static_cast<int>(Mod_PointInLeaf(point, world) - world->leafs) : LeafFrom(mod, point);
        EXPECT_EQ(leaf, sample["leaf"].integer());
        EXPECT_EQ(world->leafs[leaf].contents, sample["leaf_contents"].integer());
        for (int h = 0; h < 4; h++) {
            const Json &expected = sample["contents"][h];
            // A null in the manifest means that the model lacks this hull, so availability is
            // compared first and the hull is walked only when a value is expected.
            EXPECT_EQ(mod->hulls[h].available != 0, !expected.is_null()) << "hull " << h;
            if (!expected.is_null()) {
                EXPECT_EQ(HullContents(mod->hulls[h], point), expected.integer()) << "hull " << h;
            }
        }
    }

    for (const Json &row : manifest["vis"]) {
        int leaf = row["leaf"].integer();
        const uint8_t *pvs = Mod_GetLeafPVS(&world->leafs[leaf], world);
        EXPECT_EQ(VisibleLeafs(pvs, world->leaf_count), Integers(row["visible"])) << "leaf " << leaf;
    }
}

struct MapCase {
    const char *map;
    const char *version;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MapCase; failures then show "start_29" rather than raw bytes.
void PrintTo(const MapCase &c, std::ostream *out) {
    *out << c.map << "_" << c.version;
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second testing::Test
// base beside the one that comes through MapTest.
class MapManifestTest : public MapTest, public testing::WithParamInterface<MapCase> {};

TEST_P(MapManifestTest, LoadsWhatTheManifestHolds) {
    const std::string file = std::string(GetParam().map) + "_" + GetParam().version;
    Install(MadeMaps() + "/" + file + ".bsp");
    Install(MadeMaps() + "/" + file + ".vis");  // not the current map: both stay unread
    Install(MadeMaps() + "/" + file + ".ent");
    model *world = Load(file);
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    EXPECT_EQ(world->is_current_map, 0);
    Json manifest = ReadManifest(MadeMaps() + "/" + file + ".json");
    ExpectManifest(world, manifest);
    ASSERT_NE(world->entities, nullptr);
    EXPECT_EQ(std::string(world->entities), manifest["entities"].text);
    // The next test expects lines starting with "External" when companion files are taken, so
    // finding none here shows that neither was announced.
    EXPECT_EQ(TestConsole_Text().find("External"), std::string::npos);
}

TEST_P(MapManifestTest, CompanionFilesReplaceTheMapsOwnForTheCurrentMap) {
    const std::string file = std::string(GetParam().map) + "_" + GetParam().version;
    for (const char *ending : {".bsp", ".vis", ".ent"})
        Install(MadeMaps() + "/" + file + ending);
    // This must come before Load, because whether the map is current is settled while it loads.
    MakeCurrentMap(file);
    model *world = Load(file);
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    EXPECT_EQ(world->is_current_map, 1);
    Json manifest = ReadManifest(MadeMaps() + "/" + file + ".json");
    const Json &external = manifest["external_vis"];
    ASSERT_TRUE(external["replaces"].boolean);
    EXPECT_EQ(world->visdata_size, external["visibility_length"].integer());
    // The .vis file's leaf data is 28 bytes for each leaf of the file, in every version tested: 10
    // leafs make 280 bytes.
    EXPECT_EQ(world->file_leaf_count * 28, external["leaf_length"].integer());
    for (const Json &row : external["vis"]) {
        int leaf = row["leaf"].integer();
        EXPECT_EQ(VisibleLeafs(Mod_GetLeafPVS(&world->leafs[leaf], world), world->leaf_count),
                  Integers(row["visible"]))
            << "leaf " << leaf;
    }
    ASSERT_NE(world->entities, nullptr);
    EXPECT_EQ(std::string(world->entities), manifest["external_ent"].text);

    const std::string printed = TestConsole_Text();
    std::vector<std::string> lines = {"trying to open external vis file", "found valid external .vis file for map"};
    // The vector holds std::string, so the formatted text is copied at once and later
    // String_FormatTemp calls cannot alter it.
    lines.push_back(String_FormatTemp("External .vis found: maps/%s.vis", file.c_str()));
    lines.push_back(String_FormatTemp("...%d bytes visibility data", external["visibility_length"].integer()));
    lines.push_back(String_FormatTemp("...%d bytes leaf data", external["leaf_length"].integer()));
    lines.push_back(String_FormatTemp("External .ent found: maps/%s.ent", file.c_str()));
    // Each line is searched for on its own; their order on the console is not checked.
    for (const std::string &line : lines)
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\nin:\n" << printed;
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, MapManifestTest,
    testing::Values(MapCase{"start", "29"}, MapCase{"start", "30"}, MapCase{"start", "bsp2"},
                    MapCase{"start", "2psb"}, MapCase{"hall", "29"}, MapCase{"hall", "30"}, MapCase{"hall", "bsp2"},
                    MapCase{"hall", "2psb"}),
    [](const testing::TestParamInfo<MapCase> &info) {
        // GoogleTest wants unique names of letters, digits and underscores, which map and version
        // joined by an underscore give, as in "hall_bsp2".
        return std::string(info.param.map) + "_" + info.param.version;
    });

}  // namespace

namespace {

// Every damaged copy the map maker makes, of every version: the error it must give, or the
// notice it must print while it loads.
class DamagedMapTest : public MapTest, public testing::WithParamInterface<MapCase> {};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "a" into "aa" and stops. The searched text must not be
// empty, or the loop would never end.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(DamagedMapTest, GivesTheErrorOrNoticeOfEachDamage) {
    const std::string folder = MadeMaps() + "/damaged/";
    const std::string base = std::string(GetParam().map) + "_" + GetParam().version;
    Json reports = ReadManifest(folder + base + ".damage.json");
    // Without this floor, an empty or shortened report list would let the loop pass while testing
    // little or nothing.
    ASSERT_GT(reports.size(), 40u);
    const int mark = Hunk_GetLowMark();
    for (const Json &report : reports) {
        const std::string file = report["file"].text;
        // Drops the four characters of ".bsp", which Load adds again: "start_29.bsp" becomes
        // "start_29".
        const std::string map = file.substr(0, file.size() - 4);
        SCOPED_TRACE(report["damage"].text + ": " + report["what"].text);
        Install(folder + file);
        // Damage in a companion file shows only if that file is read, so the map is made current
        // in these cases alone.
        if (report.has("extra_file")) {
            Install(folder + report["extra_file"].text);
            MakeCurrentMap(map);
        }
        const std::string name = "maps/" + file;
        const bool error = report["expect"].text == "error";
        // LoadError clears the console first, so the text belongs to this load and not to an
        // earlier report.
        const std::string printed = LoadError(map);
        if (error) {
            EXPECT_NE(printed, "(loaded)");
            EXPECT_NE(printed.find("Host_Error: "), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed, "(loaded)") << TestConsole_Text();
            // The table was emptied before this load, so the map is expected in the first slot.
            EXPECT_EQ(mod_known[0].load_state, LOAD_PRESENT);
        }
        // After a successful load printed is just "(loaded)", so a notice has to be read from the
        // console itself.
        const std::string said = error ? printed : TestConsole_Text();
        // With no message given, an error must still name the file, while a successful load has
        // nothing more to show.
        if (report["message"].is_null()) {
            if (error) {
                EXPECT_NE(said.find(name), std::string::npos) << "the error names the file:\n" << said;
            }
        } else {
            // Messages carry the placeholder "{model}" where the engine prints the map's path,
            // such as "maps/start_29.bsp".
            const std::string message = Replace(report["message"].text, "{model}", name);
            EXPECT_NE(said.find(message), std::string::npos) << message << "\nin:\n" << said;
        }
        // Emptying the table first leaves no slot pointing into hunk memory that the next line
        // gives back. It also clears the server's map name, so a map made current for one report
        // does not stay so for the next.
        ResetModelTable();
        Hunk_FreeToLowMark(mark);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, DamagedMapTest,
    testing::Values(MapCase{"start", "29"}, MapCase{"start", "30"}, MapCase{"start", "bsp2"},
                    MapCase{"start", "2psb"}, MapCase{"hall", "29"}, MapCase{"hall", "30"}, MapCase{"hall", "bsp2"},
                    MapCase{"hall", "2psb"}),
    [](const testing::TestParamInfo<MapCase> &info) {
        return std::string(info.param.map) + "_" + info.param.version;
    });

}  // namespace
