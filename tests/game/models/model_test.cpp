// Game tests: the model table, loading by name, the data cache's alias models, list flags and the model commands
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/cache.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/hooks.h"
#include "tests/game/models/map_fixture.h"

namespace {

// Drives the fixed model table mod_known through lookup by name, loading, reuse of slots and the
// console commands that list it. Tests mostly write a slot's state and type directly, make one
// call, then judge the slot, its cache handle or the console text. An engine error arrives as a
// thrown Host_AbortFrame, with its message left on the console, so the helpers clear the console
// before they act. The table, the cache and the console are shared globals, and a test relies on
// the fixture to hand it an empty table.
class ModelTableTest : public MapTest {
protected:
    // A table of 2048 slots named m0..m2047, all present brush models.
    static void FillTable() {
        // Writes the slots directly instead of going through Mod_FindName, so the count has to be
        // set by hand afterwards. With every slot present, none can be reused until MarkUnused
        // releases it.
        for (int i = 0; i < MAX_MOD_KNOWN; i++) {
            String_Format(mod_known[i].name, sizeof(mod_known[i].name), "m%d", i);
            mod_known[i].load_state = LOAD_PRESENT;
            mod_known[i].type = MODEL_BRUSH;
        }
        mod_numknown = MAX_MOD_KNOWN;
    }
    // Makes one slot a candidate for reuse; the type given here decides which of the reuse rules
    // applies to it.
    static void MarkUnused(int slot, int type) {
        mod_known[slot].load_state = LOAD_UNUSED;
        mod_known[slot].type = type;
    }
    // Pointer subtraction gives the index, so the model must be a slot of mod_known.
    static int Slot(const model *mod) { return static_cast<int>(mod - mod_known); }
    static std::string Run(const std::string &line) {
        TestConsole_Clear();
        Cmd_RunLine(line.c_str(), COMMAND_SOURCE_LOCAL);
        return TestConsole_Text();
    }
    // The host's rows (mcache and models among them) registered as start-up does.
    static void RegisterHostCommands() {
        // The flag is 0 only while the rows are registered. It must be 1 again before a test
        // provokes an error, because that is the state in which Host_Error abandons the frame by
        // throwing.
        host_initialized = 0;
        Cmd_RegisterModule(Host_Init);
        host_initialized = 1;
    }
    // Takes a plain function pointer, so only lambdas without captures fit; the actions passed in
    // therefore name globals and literals, not locals of the test.
    static std::string ErrorOf(void (*action)()) {
        TestConsole_Clear();
        try {
            action();
        } catch (const Host_AbortFrame &) {
            return TestConsole_Text();
        }
        // This text contains none of the messages the callers search for, so an action that raises
        // nothing fails their check.
        return "(no error)";
    }
};

TEST_F(ModelTableTest, NamesFindTheirSlot) {
    model *a = Mod_FindName("progs/a.mdl");
    EXPECT_EQ(a->load_state, LOAD_NEEDED);
    EXPECT_EQ(Mod_FindName("progs/b.mdl"), a + 1);
    EXPECT_EQ(Mod_FindName("progs/a.mdl"), a);
    EXPECT_NE(Mod_FindName("PROGS/A.MDL"), a);  // names are case-sensitive
    // The three are a.mdl, b.mdl and the upper-case spelling, which the lookup itself added.
    // Asking for a.mdl a second time added nothing.
    EXPECT_EQ(mod_numknown, 3);
    EXPECT_NE(ErrorOf([] { Mod_FindName(""); }).find("Host_Error: Mod_FindName: NULL name"), std::string::npos);
}

// With all 2048 slots in use a new name takes the last unused brush or sprite slot, else the
// first unused alias slot (whose cached data is freed), else there is no room.
TEST_F(ModelTableTest, FullTableReusesAnUnusedSlot) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> unused;  // slot, type
        int taken;                                // -1: no room
    };
    // In the first case slots 10 and 20 are both unused non-alias slots and the later one wins, so
    // 20 is expected although alias slot 5 comes earlier. In the third, 7 and 300 are both aliases
    // and the earlier one wins.
    const Case cases[] = {
        {"last unused non-alias", {{5, MODEL_ALIAS}, {10, MODEL_BRUSH}, {20, MODEL_SPRITE}, {30, MODEL_ALIAS}}, 20},
        {"a non-alias after an alias", {{5, MODEL_ALIAS}, {10, MODEL_BRUSH}, {30, MODEL_ALIAS}}, 10},
        {"first alias when only aliases", {{7, MODEL_ALIAS}, {300, MODEL_ALIAS}}, 7},
        {"none unused", {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset table, since the previous one renamed a slot and left
        // others unused.
        ResetModelTable();
        FillTable();
        for (auto [slot, type] : c.unused)
            MarkUnused(slot, type);
        if (c.taken < 0) {
            EXPECT_NE(ErrorOf([] { Mod_FindName("progs/new.mdl"); }).find("Host_Error: mod_numknown == MAX_MOD_KNOWN"),
                      std::string::npos);
            continue;
        }
        // The address of the slot's handle is kept so that the same handle can be examined after
        // the slot has changed its name.
        cache_handle *data = &mod_known[c.taken].data;
        // Only an alias slot gets cached data first. Without it the null check below would not
        // show that taking over the slot frees what the old model held.
        if (mod_known[c.taken].type == MODEL_ALIAS) {
            ASSERT_NE(Cache_Alloc(data, 256, "old"), nullptr);
        }
        model *mod = Mod_FindName("progs/new.mdl");
        EXPECT_EQ(Slot(mod), c.taken);
        EXPECT_STREQ(mod->name, "progs/new.mdl");
        EXPECT_EQ(mod->load_state, LOAD_NEEDED);
        EXPECT_EQ(data->data, nullptr);
        // Reuse renames a slot in place, so the count stays at 2048.
        EXPECT_EQ(mod_numknown, MAX_MOD_KNOWN);
    }
}

TEST_F(ModelTableTest, MissingFilesFailOnlyWhenTheyMustExist) {
    EXPECT_EQ(Mod_LoadByName("maps/none.bsp", 0), nullptr);
    // The failed load left its slot in the table still marked as needed, which is why the next
    // call tries the file again instead of taking the model as present.
    EXPECT_EQ(Mod_FindName("maps/none.bsp")->load_state, LOAD_NEEDED);
    EXPECT_NE(ErrorOf([] { Mod_LoadByName("maps/none.bsp", 1); }).find("Host_Error: Mod_LoadModel: maps/none.bsp not found"),
              std::string::npos);
}

// A present brush model is not read again; once marked unused it is.
TEST_F(ModelTableTest, PresentModelsAreNotReadAgainUntilMarkedUnused) {
    Install(MadeMaps() + "/start_29.bsp", "start.bsp");
    model *mod = Load("start");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(std::string(mod->search_place), base.file("ul1"));
    // With the file gone, the second load can only succeed from what is already in memory.
    std::filesystem::remove(base.file("ul1/maps/start.bsp"));
    EXPECT_EQ(Load("start"), mod);
    EXPECT_EQ(mod->load_state, LOAD_PRESENT);

    Mod_MarkAllUnused();
    EXPECT_EQ(mod->load_state, LOAD_UNUSED);
    EXPECT_EQ(Load("start"), nullptr);
    EXPECT_NE(TestConsole_Text().find("maps/start.bsp not found"), std::string::npos);
}

TEST_F(ModelTableTest, MarkingUnusedDropsOnlySpriteData) {
    // Stands for sprite data that does not come from the cache. Static storage keeps the pointer
    // valid for as long as the slot holds it.
    static uint8_t hunk_sprite[16];
    model *sprite = Mod_FindName("progs/s.spr");
    sprite->type = MODEL_SPRITE;
    sprite->data.data = hunk_sprite;
    model *alias = Mod_FindName("progs/a.mdl");
    alias->type = MODEL_ALIAS;
    ASSERT_NE(Cache_Alloc(&alias->data, 64, "a"), nullptr);
    // The two kinds differ in who owns the data: the sprite's plain pointer is set to null, while
    // the alias model's handle belongs to the cache and keeps its data for a later load.
    Mod_MarkAllUnusedForNewGame();
    EXPECT_EQ(sprite->load_state, LOAD_UNUSED);
    EXPECT_EQ(sprite->data.data, nullptr);
    EXPECT_EQ(alias->load_state, LOAD_UNUSED);
    EXPECT_NE(alias->data.data, nullptr);
}

// An alias model whose data is still cached is present without reading its file; once the cache
// dropped the data, the file is read again.
TEST_F(ModelTableTest, CachedAliasModelsAreReusedAndReloadedWhenEvicted) {
    // No such file exists, so any attempt to read it would raise an error; the successful load
    // below proves that the cached data was enough. In the empty table this is slot 0, which the
    // last check names as mod_known[0].
    model *alias = Mod_FindName("progs/gone.mdl");
    alias->type = MODEL_ALIAS;
    alias->load_state = LOAD_UNUSED;
    void *data = Cache_Alloc(&alias->data, 64, "gone");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Mod_LoadModel(alias, 1), alias);
    EXPECT_EQ(alias->load_state, LOAD_PRESENT);
    EXPECT_EQ(Mod_Extradata(alias), data);
    Mod_RefreshByName("progs/gone.mdl");
    EXPECT_EQ(cache_head.lru_next->user, &alias->data);

    // Freeing empties the handle, so Mod_Extradata has to go back through the loader. The missing
    // file then makes the loader's own message appear, which shows that the read was attempted.
    Cache_Free(&alias->data);
    EXPECT_NE(ErrorOf([] { Mod_Extradata(&mod_known[0]); }).find("Mod_LoadModel: progs/gone.mdl not found"),
              std::string::npos);
}

// The loader follows the file's first word: only files without model or sprite magic are maps.
TEST_F(ModelTableTest, FirstWordChoosesTheLoader) {
    struct Case {
        const char *file;
        const char *contents;
        bool brush;
    };
    // The first four bytes are the word that picks the loader. The last file is empty and has no
    // word at all, yet it must still go to the map loader.
    const Case cases[] = {
        {"progs/player.mdl", "ULPO\x06\0\0\0", false},
        {"progs/bubble.spr", "ULSP\x01\0\0\0", false},
        {"maps/odd.bsp", "XXXX\x06\0\0\0", true},
        {"maps/tiny.bsp", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::create_directories(std::filesystem::path(base.file("ul1/" + std::string(c.file))).parent_path());
        // The length is passed explicitly because the contents hold zero bytes: built from the
        // pointer alone, "ULPO\x06\0\0\0" would stop after 5 bytes instead of 8. An empty text
        // gives length 0.
        WriteWholeFile(base.file("ul1/" + std::string(c.file)), std::string(c.contents, c.contents[0] ? 8 : 0));
        TestConsole_Clear();
        model *mod = nullptr;
        // These stubs are too short to be real models, so a loader may raise an error. It is
        // swallowed here because the verdict comes from the printed text.
        try {
            mod = Mod_LoadByName(c.file, 1);
        } catch (const Host_AbortFrame &) {
        }
        const std::string printed = TestConsole_Text();
        EXPECT_EQ(printed.find("has wrong version number") != std::string::npos, c.brush) << printed;
        // When the load throws, the assignment never happens and mod is still null, so the slot is
        // looked up again.
        mod = Mod_FindName(c.file);
        EXPECT_EQ(mod->load_state, LOAD_PRESENT);  // set before the loader runs
        // loadname holds the file name without folder and extension, as in "player" for
        // progs/player.mdl.
        EXPECT_EQ(std::string(loadname), std::filesystem::path(c.file).stem().string());
    }
}

TEST_F(ModelTableTest, StockFlameModelIsMarked) {
    ASSERT_EQ(std::system(("python3 " + std::string(PELL_TOOLS_DIR) + "/pak.py " + base.file("ul1/pak0.pak") +
                           " --text progs/flame.mdl=ULPO --text progs/other.mdl=ULPO")
                              .c_str()),
              0);
    // The pak was written after the fixture had started the engine, so the engine is reset and
    // started again to find it.
    ResetEngineState();
    Start({});
    host_initialized = 1;
    // Each load has its own try block, so an error in the first model does not keep the second
    // from being loaded. The mark is expected even when the rest of the load fails.
    for (const char *name : {"progs/flame.mdl", "progs/other.mdl"}) {
        try {
            Mod_LoadByName(name, 1);
        } catch (const Host_AbortFrame &) {
        }
    }
    EXPECT_EQ(Mod_FindName("progs/flame.mdl")->stock_model, 1);
    EXPECT_EQ(Mod_FindName("progs/other.mdl")->stock_model, 0);
}

// The list settings give alias models their engine flags; other models keep theirs.
TEST_F(ModelTableTest, ListSettingsGiveAliasModelsTheirFlags) {
    // Static, because the hook set below is a lambda without captures and can reach the variable
    // only if it has static storage.
    static cvar nolerp = Cvar_Make(nullptr, "r_nolerp_list", "progs/flame.mdl,progs/v_saw.mdl", 0, "",
                                   Mod_RefreshListFlags);
    static cvar gibs = Cvar_Make(nullptr, "sv_filter_gibs_list", "progs/gib1.mdl", 0, "", Mod_RefreshListFlags);
    // Static variables keep their contents if the test runs twice in one process, so the fields
    // that registration and Cvar_Set may have changed are put back first.
    nolerp.flags = gibs.flags = 0;
    nolerp.default_text = gibs.default_text = nullptr;
    nolerp.text = "progs/flame.mdl,progs/v_saw.mdl";
    gibs.text = "progs/gib1.mdl";
    Cvar_RegisterVariable(&nolerp);
    Cvar_RegisterVariable(&gibs);
    game_hooks.no_lerp_list = [] { return nolerp.text; };

    struct Case {
        const char *name;
        int type;
        int flags;
    };
    // The file's own bit 0x1 must survive in each alias model. flame2.mdl begins like the listed
    // flame.mdl but must get no flag, so names have to match whole.
    const Case cases[] = {
        {"progs/flame.mdl", MODEL_ALIAS, 0x1 | MODEL_NO_LERP},
        {"progs/eyes.mdl", MODEL_ALIAS, 0x1 | MODEL_EYES},
        {"progs/gib1.mdl", MODEL_ALIAS, 0x1 | MODEL_GIB},
        {"progs/flame2.mdl", MODEL_ALIAS, 0x1},
        {"progs/s_bubble.spr", MODEL_SPRITE, 0xFFFF},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        model *mod = Mod_FindName(cases[i].name);
        mod->type = cases[i].type;
        // The value comes to 0xBF01: 0xFFFF without 0x4000 is 0xBFFF, and without 0xFE it is
        // 0xBF01. An expected result of 0x1 therefore shows that stale engine bits are cleared,
        // not merely that new ones are added.
        mod->flags = 0xFFFF & ~0x4000 & ~0xFE;  // file bits 0x1 and the engine's bits set
        if (cases[i].type != MODEL_ALIAS)
            mod->flags = 0xFFFF;
        // The refresh walks the level's precache list, so a model must be entered there to be
        // updated; index 0 is left alone.
        cl.model_precache[i + 1] = mod;
    }
    Cvar_Set("r_noshadow_list", "progs/flame.mdl");  // a list change refreshes every model of the level
    for (const Case &c : cases)
        EXPECT_EQ(Mod_FindName(c.name)->flags, c.flags) << c.name;

    // The new list replaces the old one: flame.mdl falls back to 0x1 while flame2.mdl gains the
    // flag.
    Cvar_Set("r_nolerp_list", "progs/flame2.mdl");
    EXPECT_EQ(Mod_FindName("progs/flame.mdl")->flags, 0x1);
    EXPECT_EQ(Mod_FindName("progs/flame2.mdl")->flags, 0x1 | MODEL_NO_LERP);
    // The variables and the hook are process-wide, so they are taken out again to keep this test's
    // lists away from later tests.
    Cvar_UnregisterVariable(&nolerp);
    Cvar_UnregisterVariable(&gibs);
    game_hooks.no_lerp_list = game_default_hooks.no_lerp_list;
}

TEST_F(ModelTableTest, ListingsShowTheTable) {
    RegisterHostCommands();
    Install(MadeMaps() + "/hall_29.bsp", "hall.bsp");
    ASSERT_NE(Load("hall"), nullptr);
    model *alias = Mod_FindName("progs/a.mdl");
    alias->type = MODEL_ALIAS;
    ASSERT_NE(Cache_Alloc(&alias->data, 64, "a"), nullptr);
    // A lookup alone creates the slot without loading anything, which is what the (!P) mark in the
    // listing shows.
    Mod_FindName("progs/b.mdl");

    std::string mcache = Run("mcache");
    EXPECT_EQ(mcache.find("Cached models: (column 2 is modelindex)\n"), 0u) << mcache;
    EXPECT_NE(mcache.find(" : maps/hall.bsp\n"), std::string::npos);
    EXPECT_NE(mcache.find(" : *3\n"), std::string::npos);
    EXPECT_NE(mcache.find(" : progs/b.mdl (!P)\n"), std::string::npos);
    // The six are the map, its submodels *1 to *3, and the two progs models.
    EXPECT_NE(mcache.find("6 models\n"), std::string::npos);

    Mod_MarkAllUnused();
    EXPECT_NE(Run("mcache").find(" : maps/hall.bsp (!R)\n"), std::string::npos);
    // Only slots with data are listed, and never submodels.
    EXPECT_EQ(Run("models"), "Cached models:\n1   : progs/a.mdl\n");
}

TEST_F(ModelTableTest, ModelInfoSummarisesALoadedMap) {
    Install(MadeMaps() + "/hall_bsp2.bsp", "hall.bsp");
    model *mod = Load("hall");
    ASSERT_NE(mod, nullptr);
    Json manifest = ReadManifest(MadeMaps() + "/hall_bsp2.json");
    const std::string info = Run("modelinfo maps/hall.bsp");
    const Json &lumps = manifest["lumps"];
    // Each part is searched for separately, so the layout between the parts is free to change. The
    // 4 submodels count the whole map as well as *1 to *3.
    const std::vector<std::string> parts = {
         std::string("maps/hall.bsp: brush model, present"), std::string("version BSP2, from ") + base.file("ul1"),
          std::string(String_FormatTemp("planes %d, vertices %d, edges %d, surface edges %d", lumps["planes"]["count"].integer(),
                            lumps["vertexes"]["count"].integer(), lumps["edges"]["count"].integer(),
                            lumps["surfedges"]["count"].integer())),
          std::string(String_FormatTemp("nodes %d, leafs %d (%d visible), clip nodes %d, submodels 4",
                            lumps["nodes"]["count"].integer(), lumps["leafs"]["count"].integer(),
                            manifest["visleafs"].integer(), lumps["clipnodes"]["count"].integer())),
          std::string("bounds (-17 -17 -65) to (1297 529 273)"), std::string("hull 1: clip nodes 0..")};
    for (const std::string &part : parts)
        EXPECT_NE(info.find(part), std::string::npos) << part << "\nin:\n" << info;
    EXPECT_EQ(info.find("hull 3:"), std::string::npos);  // not used before version 30
    // Loading the map also entered its submodels in the table, so they can be asked for by their
    // star names.
    EXPECT_NE(Run("modelinfo *2").find("*2: brush model, present"), std::string::npos);
    EXPECT_EQ(Run("modelinfo maps/none.bsp"), "modelinfo: maps/none.bsp is not in the model table\n");
    EXPECT_EQ(Run("modelinfo"), "usage: modelinfo <name>\n");
}

}  // namespace
