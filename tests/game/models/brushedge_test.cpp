// Game tests: the brush loader's rules on texture names, animations, extents, light, limits and node children
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cvar.h"
#include "engine/host.h"
#include "tests/game/models/map_fixture.h"

namespace {

// Small maps of the loader's special cases, made once.
const std::string &EdgeMaps() {
    // Filled on the first call and shared by later ones in the same run. Tests must leave the
    // folder's files as they are and change copies, as InstallEdited does.
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        // The lava, teleport and fence textures lie on boxes, while "+1lava" and "+alava" are on
        // none and are there to complete the animation.
        const std::string names = R"({"name": "names", "bounds": [[0, 0, 0], [512, 256, 128]],
 "textures": {"+0lava": {"size": [16, 16]}, "+1lava": {"size": [16, 16]}, "+alava": {"size": [16, 16]},
              "*teleport": {"size": [16, 16]}, "{fence": {"size": [16, 16]}},
 "boxes": [{"min": [240, 0, 0], "max": [272, 256, 128], "texture": "+0lava"},
           {"min": [0, 0, 0], "max": [64, 64, 32], "contents": "water", "texture": "*teleport"},
           {"min": [300, 0, 0], "max": [364, 64, 32], "texture": "{fence"}],
 "entities": [{"classname": "worldspawn"}]})";
        MakeMap(folder->path(), "names", names);
        // The same map in two further formats, so that a rule can be checked in each loader path.
        MakeMap(folder->path(), "names30", names, "30");
        MakeMap(folder->path(), "names2", names, "BSP2");
        // The fine grid is there for its number of faces, which has to exceed 32767 for the limit
        // notice.
        RunMapMaker({"--grid", "64", "-v", "29", "--no-extras", "-o", folder->path(), "--name", "grid"});
    }
    return folder->path();
}

// Adds byte-level editing and lookups to the map fixture. Edits work on a string read from a made
// map and are written under a new name in the game folder, with the manifest telling where each
// lump lies.
class BrushEdgeTest : public MapTest {
protected:
    // Installs a copy of a made map with its bytes changed by edit.
    template <typename Edit>
    void InstallEdited(const std::string &made, const std::string &as, Edit edit) {
        std::string data = ReadWholeFile(made + ".bsp");
        Json manifest = ReadManifest(made + ".json");
        // The edit should keep the data's length, since the lump offsets in the file are not
        // worked out again.
        edit(data, manifest);
        WriteWholeFile(base.file("ul1/maps/" + as + ".bsp"), data);
    }
    static bsp_texture *Texture(model *mod, const char *name) {
        // Slots can be null and are skipped; a name that is not found gives null.
        for (int i = 0; i < mod->texture_count; i++)
            if (mod->textures[i] && std::strcmp(mod->textures[i]->name, name) == 0)
                return mod->textures[i];
        return nullptr;
    }
    static int Surfaces(const model *mod, int flag) {
        int n = 0;
        // Counts a surface once if it has at least one bit of flag.
        for (int i = 0; i < mod->surface_count; i++)
            n += (mod->surfaces[i].flags & flag) != 0;
        return n;
    }
};

TEST_F(BrushEdgeTest, AnimationFramesFormAPrimaryAndAnAlternateChain) {
    Install(EdgeMaps() + "/names.bsp");
    model *mod = Load("names");
    ASSERT_NE(mod, nullptr) << TestConsole_Text();
    bsp_texture *frame0 = Texture(mod, "+0lava"), *frame1 = Texture(mod, "+1lava"), *alt = Texture(mod, "+alava");
    ASSERT_TRUE(frame0 && frame1 && alt);
    EXPECT_EQ(frame0->anim_next, frame1);
    EXPECT_EQ(frame1->anim_next, frame0);
    // A frame lasts 2 units here: two frames total 4, with frame 1 running from 2 to 4. The
    // alternate chain has one frame, so it totals 2 and follows itself.
    EXPECT_EQ(frame0->anim_total, 4);
    EXPECT_EQ(frame1->anim_min, 2);
    EXPECT_EQ(frame1->anim_max, 4);
    // Both primary frames link to the start of the alternate chain, and that links back to frame
    // 0.
    EXPECT_EQ(frame0->alternate_anims, alt);
    EXPECT_EQ(frame1->alternate_anims, alt);
    EXPECT_EQ(alt->anim_next, alt);
    EXPECT_EQ(alt->anim_total, 2);
    EXPECT_EQ(alt->alternate_anims, frame0);
    EXPECT_EQ(Texture(mod, "{fence")->anim_total, 0);
}

TEST_F(BrushEdgeTest, TeleportPrefixDecidesBetweenTeleportAndWater) {
    Install(EdgeMaps() + "/names.bsp");
    model *mod = Load("names");
    ASSERT_NE(mod, nullptr);
    EXPECT_GT(Surfaces(mod, SURFACE_TELEPORT), 0);
    EXPECT_EQ(Surfaces(mod, SURFACE_WATER), 0);
    EXPECT_GT(Surfaces(mod, SURFACE_FENCE), 0);
    EXPECT_EQ(level.has_teleport, 1);
    EXPECT_EQ(level.has_water, 0);
    for (int i = 0; i < mod->surface_count; i++)
        if (mod->surfaces[i].flags & SURFACE_TURBULENT) {
            // Turbulent surfaces get fixed extents in place of measured ones: from -8192, 16384
            // long, so up to 8192.
            EXPECT_EQ(mod->surfaces[i].texture_mins[0], -8192);
            EXPECT_EQ(mod->surfaces[i].extents[1], 16384);
        }

    // The prefix is applied while loading, so the table is reset to have the map built again under
    // the new setting.
    ResetModelTable();
    Cvar_Set("r_texprefix_tele", "");
    mod = Load("names");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(Surfaces(mod, SURFACE_TELEPORT), 0);
    EXPECT_GT(Surfaces(mod, SURFACE_WATER), 0);
    EXPECT_EQ(level.has_water, 1);
}

TEST_F(BrushEdgeTest, AnimationNameWithoutFrameFails) {
    for (const char *version : {"names", "names30", "names2"}) {
        InstallEdited(EdgeMaps() + "/" + version, "badanim", [](std::string &data, const Json &manifest) {
            LumpPlace textures = LumpOf(manifest, "textures");
            // The lump starts with a 4-byte count, followed by one offset for each texture,
            // relative to the lump. The name comes first in the texture's record, so six bytes
            // there are swapped for six others.
            int slot0 = GetInt32(data, textures.offset + 4);
            data.replace(textures.offset + slot0, 6, "+xlava");
        });
        EXPECT_NE(LoadError("badanim").find("Host_Error: Mod_LoadTextures: Bad animating texture +xlava"),
                  std::string::npos)
            << version;
        // The next format is installed under the same name and must not meet the earlier model.
        ResetModelTable();
    }
}

// A placement marked special has no extent limit; the same faces unmarked fail.
TEST_F(BrushEdgeTest, SpecialPlacementsHaveNoExtentLimit) {
    const std::string damaged = MadeMaps() + "/damaged/start_29_surface_extents";
    Json reports = ReadManifest(MadeMaps() + "/damaged/start_29.damage.json");
    int texinfo = -1;
    // The damage report names the texinfo that was spoiled. Without a matching report the index
    // stays -1, and the assertion stops the test before it is used as an offset.
    for (const Json &report : reports)
        if (report["damage"].text == "surface_extents")
            texinfo = report["fault"]["index"].integer();
    ASSERT_GE(texinfo, 0);
    std::string data = ReadWholeFile(damaged + ".bsp");
    WriteWholeFile(base.file("ul1/maps/extents.bsp"), data);
    EXPECT_NE(LoadError("extents").find("CalcSurfaceExtents: Bad surface extents"), std::string::npos);
    ResetModelTable();

    Json manifest = ReadManifest(MadeMaps() + "/start_29.json");
    // Records are 40 bytes with the flags at byte 36, so texinfo 5 has its flags at 5 * 40 + 36 =
    // 236. The lump's place comes from the undamaged map's manifest, which relies on the damage
    // not having moved it.
    PutInt32(data, LumpOf(manifest, "texinfo").offset + texinfo * 40 + 36, TEXINFO_SPECIAL);
    WriteWholeFile(base.file("ul1/maps/special.bsp"), data);
    model *mod = Load("special");
    ASSERT_NE(mod, nullptr) << TestConsole_Text();
    int wide = 0;
    // Shows that the oversized faces were really loaded with their large extents, not dropped or
    // cut down.
    for (int i = 0; i < mod->surface_count; i++)
        wide += mod->surfaces[i].texinfo == &mod->texinfos[texinfo] && mod->surfaces[i].extents[0] > 2000;
    EXPECT_GT(wide, 0);
}

TEST_F(BrushEdgeTest, Version30LightIsTheMeanOfEachTriple) {
    Install(EdgeMaps() + "/names30.bsp");
    model *mod = Load("names30");
    ASSERT_NE(mod, nullptr);
    std::string data = ReadWholeFile(EdgeMaps() + "/names30.bsp");
    LumpPlace light = LumpOf(ReadManifest(EdgeMaps() + "/names30.json"), "lighting");
    ASSERT_EQ(mod->lightdata_size, light.length / 3);
    // An empty lump would let the loop below pass without comparing anything.
    ASSERT_GT(light.length, 0);
    for (int i = 0; i < mod->lightdata_size; i++) {
        const auto *rgb = reinterpret_cast<const uint8_t *>(data.data() + light.offset + 3 * i);
        // The mean is cut, not rounded: 10, 20 and 31 add up to 61, and 61 / 3 gives 20.
        ASSERT_EQ(mod->lightdata[i], static_cast<int>((static_cast<float>(rgb[0]) + rgb[1] + rgb[2]) / 3.0f)) << i;
    }
}

TEST_F(BrushEdgeTest, StandardLimitNoticesShowOnlyAtDeveloperTwo) {
    Install(EdgeMaps() + "/grid.bsp");
    ASSERT_NE(Load("grid"), nullptr) << TestConsole_Text();
    EXPECT_EQ(TestConsole_Text().find("exceeds standard limit"), std::string::npos);
    ResetModelTable();
    developer.value = 2;
    TestConsole_Clear();
    model *mod = Load("grid");
    ASSERT_NE(mod, nullptr);
    // Guards the silent first load as well: a grid below the limit would print no notice at either
    // level.
    ASSERT_GT(mod->surface_count, 32767);
    EXPECT_NE(TestConsole_Text().find(std::to_string(mod->surface_count) + " faces exceeds standard limit of 32767."),
              std::string::npos)
        << TestConsole_Text();
}

// A texture name that fills its 16 bytes keeps all 16 in the loaded record, and still ends.
TEST_F(BrushEdgeTest, TextureNamesAlwaysEnd) {
    for (const char *made : {"names", "names30", "names2"}) {
        const std::string as = std::string("longname_") + made;
        InstallEdited(EdgeMaps() + "/" + made, as, [](std::string &data, const Json &manifest) {
            LumpPlace textures = LumpOf(manifest, "textures");
            // Slot 2's offset is at 4 + 4 * 2 = 12 in the lump. The sixteen letters leave no room
            // for a terminator in the file, so the string comparison holds only if the loader adds
            // one.
            data.replace(textures.offset + GetInt32(data, textures.offset + 4 + 4 * 2), 16, "abcdefghijklmnop");
        });
        model *mod = Load(as.c_str());
        ASSERT_NE(mod, nullptr) << made << ": " << TestConsole_Text();
        EXPECT_STREQ(mod->textures[2]->name, "abcdefghijklmnop") << made;
        ResetModelTable();
    }
}

// An entity lump without its terminator still gives a text that ends.
TEST_F(BrushEdgeTest, EntityTextEndsWithoutTheLumpsTerminator) {
    std::string expected;
    InstallEdited(EdgeMaps() + "/names", "noend", [&](std::string &data, const Json &manifest) {
        LumpPlace entities = LumpOf(manifest, "entities");
        // The lump's last byte, its terminator, becomes a brace, so the expected text is the old
        // one without that byte plus the brace. Its full length is kept.
        expected = data.substr(entities.offset, entities.length - 1) + "}";
        data[entities.offset + entities.length - 1] = '}';
    });
    model *mod = Load("noend");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(std::string(mod->entities), expected);
}

// "BSP2" takes a node child of 0 as leaf -1, which is out of range: it becomes leaf 0.
TEST_F(BrushEdgeTest, Bsp2NodeChildZeroIsAnInvalidLeaf) {
    InstallEdited(EdgeMaps() + "/names2", "child0", [](std::string &data, const Json &manifest) {
        // Nodes take 44 bytes in this format and the children follow the first 4, which puts this
        // field at byte 48 of the lump.
        PutInt32(data, LumpOf(manifest, "nodes").offset + 44 + 4, 0);  // node 1, child 0
    });
    model *mod = Load("child0");
    ASSERT_NE(mod, nullptr) << TestConsole_Text();
    EXPECT_NE(TestConsole_Text().find("Mod_LoadNodes: invalid leaf index -1 (file has only " +
                                      std::to_string(mod->file_leaf_count) + " leafs)"),
              std::string::npos);
    EXPECT_EQ(mod->nodes[1].children[0], &mod->leafs[0]);
}

TEST_F(BrushEdgeTest, UnnamedTexturesAreRenamed) {
    InstallEdited(EdgeMaps() + "/names", "unnamed", [](std::string &data, const Json &manifest) {
        LumpPlace textures = LumpOf(manifest, "textures");
        // A zero first byte makes the name empty. The replacement name is built from the slot
        // number, hence "unnamed2".
        data[textures.offset + GetInt32(data, textures.offset + 4 + 4 * 2)] = 0;  // slot 2
    });
    developer.value = 2;
    model *mod = Load("unnamed");
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(mod->textures[2]->name, "unnamed2");
    EXPECT_NE(TestConsole_Text().find("unnamed texture in maps/unnamed.bsp, renaming to unnamed2"), std::string::npos)
        << TestConsole_Text();
}

}  // namespace
