// Polygon models: what the loader holds matches the maker's manifest, the cache reloads them, damage is refused
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/cache.h"
#include "game/models/aliasmodel.h"
#include "tests/game/models/modelfiles_fixture.h"
#include "render/render.h"

namespace {

// Has the maker script write polygon models, loads them through the engine and compares the cached
// block with the manifest and with contents worked out again here. Make returns the manifest, Load
// gives the model slot, Block fetches its data, and ExpectMatches walks the frames, skins,
// coordinates and triangles. Skin pixels and vertices are not read from the manifest: the Sample
// functions repeat the maker's formulas, keyed by running skin and pose numbers. Further tests
// evict blocks to force a reload, and feed in damaged files that must be refused with an exact
// message.
class AliasModelTest : public ModelFileTest {
protected:
    static alias_header *Block(model *slot) { return static_cast<alias_header *>(Mod_Extradata(slot)); }
    // The cache_block lies directly before the data it manages, hence index -1. Its size counts
    // the block header too, so that is subtracted to leave the bytes that start at the
    // alias_header.
    static int BlockSize(alias_header *header) {
        return reinterpret_cast<cache_block *>(header)[-1].size - static_cast<int>(sizeof(cache_block));
    }
};

// Copies the values into a vector so that one EXPECT_EQ compares both the length and the elements.
// The offset is taken from the start of the header, and count must be the group's own count.
std::vector<float> Intervals(alias_header *header, int32_t offset, int count) {
    const float *intervals = Mod_AliasAt<float>(header, offset);
    return {intervals, intervals + count};
}

// Stores the manifest's numbers as float, so they compare with the result of Intervals as like
// with like.
std::vector<float> Floats(const Json &list) {
    std::vector<float> out;
    for (const Json &v : list.items)
        out.push_back(v.real());
    return out;
}

// The maker's sample model gives every skin and every pose contents of their own.
uint8_t SampleSkinPixel(int skin_number, int x, int y) {
    // The factors 1, 3 and 17 make a swapped axis or a wrong skin show up. Skin 1 at x 2, y 3
    // gives 2 + 9 + 17 = 28, while skin 2 gives 45 there. The remainder keeps values below 224.
    return static_cast<uint8_t>((x + y * 3 + skin_number * 17) % 224);
}
// Each axis has its own factors, so mixed-up axes or poses are noticed. Vertex 2 of pose 1 is (74
// + 3, 182 + 5, 106 + 7) = (77, 187, 113), and its normal index is 3 % ALIAS_NORMAL_COUNT.
alias_vertex SampleVertex(int pose, int i) {
    return {{static_cast<uint8_t>((i * 37 + pose * 3) % 256), static_cast<uint8_t>((i * 91 + pose * 5) % 256),
             static_cast<uint8_t>((i * 53 + pose * 7) % 256)},
            static_cast<uint8_t>((i + pose) % ALIAS_NORMAL_COUNT)};
}

// Counts the wrong pixels and checks the total once, so a misplaced skin gives one failure and not
// one for each pixel. Rows follow each other without gaps, skin_width bytes apart.
void ExpectSkin(alias_header *header, int32_t offset, int skin_number) {
    const uint8_t *pixels = Mod_AliasAt<uint8_t>(header, offset);
    int wrong = 0;
    for (int y = 0; y < header->skin_height; y++)
        for (int x = 0; x < header->skin_width; x++)
            wrong += pixels[y * header->skin_width + x] != SampleSkinPixel(skin_number, x, y);
    EXPECT_EQ(wrong, 0) << "skin " << skin_number;
}

void ExpectPose(alias_header *header, int32_t offset, int pose) {
    const alias_vertex *vertices = Mod_AliasAt<alias_vertex>(header, offset);
    int wrong = 0;
    for (int i = 0; i < header->vertex_count; i++) {
        const alias_vertex want = SampleVertex(pose, i);
        // Comparing the whole record covers the three coordinates and the normal index together.
        wrong += std::memcmp(&vertices[i], &want, sizeof(want)) != 0;
    }
    EXPECT_EQ(wrong, 0) << "pose " << pose;
}

// Box corners use the vertex type, but a corner has no normal, so its index is expected to be 0.
void ExpectBox(const alias_vertex &got, const Json &want, const char *what) {
    for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(got.v[axis], want[axis].integer()) << what << " axis " << axis;
    EXPECT_EQ(got.normal_index, 0) << what;
}

// Everything the manifest names, and the contents of the skins, poses, coordinates and triangles.
void ExpectMatches(model *slot, alias_header *header, const Json &want) {
    EXPECT_EQ(slot->type, MODEL_ALIAS);
    EXPECT_EQ(slot->frame_count, want["frame_count"].integer());
    EXPECT_EQ(slot->sync_type, want["sync_type"].integer());
    EXPECT_EQ(slot->flags, want["flags"].integer());
    ExpectVector(slot->mins, want["mins"], "mins");
    ExpectVector(slot->maxs, want["maxs"], "maxs");

    EXPECT_EQ(header->frame_count, want["frame_count"].integer());
    EXPECT_EQ(header->pose_count, want["pose_count"].integer());
    EXPECT_EQ(header->skin_count, want["skin_count"].integer());
    EXPECT_EQ(header->skin_width, want["skin_width"].integer());
    EXPECT_EQ(header->skin_height, want["skin_height"].integer());
    EXPECT_EQ(header->vertex_count, want["vertex_count"].integer());
    EXPECT_EQ(header->triangle_count, want["triangle_count"].integer());
    EXPECT_EQ(header->size, want["size"].real());
    EXPECT_EQ(header->radius, want["radius"].real());
    ExpectVector(header->scale, want["scale"], "scale");
    ExpectVector(header->scale_origin, want["scale_origin"], "scale origin");
    ExpectVector(header->eye, want["eye"], "eye");

    // The block also keeps a copy of the file's header, reached through model_offset. Its flags
    // are unmasked, unlike the slot's, so the mask is applied before they are compared with the
    // manifest.
    const auto *copy = Mod_AliasAt<alias_file_header>(header, header->model_offset);
    EXPECT_EQ(copy->frame_count, header->frame_count);
    EXPECT_EQ(copy->vertex_count, header->vertex_count);
    EXPECT_EQ(copy->flags & MODEL_FILE_FLAGS, want["flags"].integer());
    EXPECT_EQ(copy->size, header->size);
    // Version and sync type are expected to be 0 in the copy whatever the file held; the sync type
    // in use is the one on the slot, checked above.
    EXPECT_EQ(copy->version, 0);
    EXPECT_EQ(copy->sync_type, 0);

    // Poses are numbered through the whole model, not within a frame. A frame, a group of 3 and a
    // frame use poses 0, then 1 to 3, then 4.
    int pose = 0;
    for (int f = 0; f < header->frame_count; f++) {
        SCOPED_TRACE(std::string("frame ") + std::to_string(f));
        const alias_frame_desc &desc = Mod_AliasFrames(header)[f];
        const Json &frame = want["frames"][static_cast<size_t>(f)];
        EXPECT_EQ(desc.type, frame["type"].integer());
        EXPECT_EQ(desc.first_pose, frame["first_pose"].integer());
        EXPECT_EQ(desc.pose_count, frame["pose_count"].integer());
        EXPECT_EQ(desc.interval, frame["interval"].real());
        // strnlen stops after 16 bytes, so a name that fills the field is still read within
        // bounds.
        EXPECT_EQ(std::string(desc.name, strnlen(desc.name, 16)), frame["name"].text);
        ExpectBox(desc.box_min, frame["box_min"], "box min");
        ExpectBox(desc.box_max, frame["box_max"], "box max");
        // For type 0, pose_offset leads straight to the vertices; otherwise it leads to a group
        // record, which holds the offsets of its poses.
        if (desc.type == 0) {
            ExpectPose(header, desc.pose_offset, pose++);
            continue;
        }
        auto *group = Mod_AliasAt<alias_frame_group>(header, desc.pose_offset);
        // Must be fatal, because this count bounds the reads that follow. A fatal failure leaves
        // ExpectMatches but not the test that called it, so a loop over cases goes on to the next
        // one.
        ASSERT_EQ(group->count, desc.pose_count);
        EXPECT_EQ(Intervals(header, group->intervals_offset, group->count), Floats(frame["intervals"]));
        for (int k = 0; k < group->count; k++)
            ExpectPose(header, Mod_AliasFrameGroupPoses(group)[k].pose_offset, pose++);
    }

    // Raised before use, so skins count from 1 while poses count from 0. A single skin followed by
    // a group of 2 is checked as skins 1, 2 and 3.
    int skin_number = 0;
    const auto *skins = Mod_AliasAt<alias_skin_desc>(header, header->skin_desc_offset);
    for (int s = 0; s < header->skin_count; s++) {
        SCOPED_TRACE(std::string("skin ") + std::to_string(s));
        const Json &skin = want["skins"][static_cast<size_t>(s)];
        EXPECT_EQ(skins[s].type, skin["type"].integer());
        // Holds after a first load and after a reload from the cache test alike, since both come
        // through here.
        EXPECT_EQ(skins[s].cache_slot, nullptr);
        if (skins[s].type == 0) {
            ExpectSkin(header, skins[s].skin_offset, ++skin_number);
            continue;
        }
        auto *group = Mod_AliasAt<alias_skin_group>(header, skins[s].skin_offset);
        ASSERT_EQ(group->count, skin["count"].integer());
        EXPECT_EQ(Intervals(header, group->intervals_offset, group->count), Floats(skin["intervals"]));
        for (int k = 0; k < group->count; k++)
            ExpectSkin(header, Mod_AliasSkinGroupSkins(group)[k].skin_offset, ++skin_number);
    }

    const int n = header->vertex_count;
    const auto *texcoords = Mod_AliasAt<alias_texcoord>(header, header->texcoord_offset);
    int wrong = 0;
    // Coordinates are 16.16 fixed point, hence the shift. In a skin 8 wide, vertex 9 has s = 1 <<
    // 16 = 65536, and being odd it has on_seam 32.
    for (int i = 0; i < n; i++)
        wrong += texcoords[i].on_seam != (i % 2) * 32 || texcoords[i].s != (i % header->skin_width) << 16 ||
                 texcoords[i].t != (i % header->skin_height) << 16;
    EXPECT_EQ(wrong, 0) << "texture coordinates";
    const auto *triangles = Mod_AliasAt<alias_triangle>(header, header->triangle_offset);
    wrong = 0;
    // Triangle t joins vertices t, t + 1 and t + 2, wrapping at the vertex count: with 12
    // vertices, triangle 11 joins 11, 0 and 1. Odd triangles face front.
    for (int t = 0; t < header->triangle_count; t++)
        wrong += triangles[t].faces_front != t % 2 || triangles[t].vertex[0] != t % n ||
                 triangles[t].vertex[1] != (t + 1) % n || triangles[t].vertex[2] != (t + 2) % n;
    EXPECT_EQ(wrong, 0) << "triangles";
}

// The arguments go to the maker script unchanged; an empty list takes its defaults.
struct RoundTripCase {
    const char *label;
    std::vector<std::string> arguments;
};

// In the lists, "1" is a single skin or frame and "g3" a group of 3. Several cases sit exactly on
// a limit that the damage table steps over: height 480, 3984 vertices, 4096 triangles, and 16
// groups of 16 for 256 poses. When a limit changes, both tables have to change.
const RoundTripCase round_trip_cases[] = {
    {"default: a skin, a skin group of 2, a frame, a group of 3, a frame", {}},
    {"a single skin and a single frame", {"--skins", "1", "--frames", "1"}},
    {"groups only", {"--skins", "g3", "--frames", "g2,g4"}},
    {"flags, sync type and size", {"--flags", "0x7FFF", "--sync", "1", "--size", "33"}},
    {"a skin 480 high", {"--skin-height", "480", "--skin-width", "4", "--skins", "1"}},
    {"the vertex and triangle limits",
     {"--vertices", "3984", "--triangles", "4096", "--frames", "1", "--skins", "1"}},
    {"256 poses",
     {"--vertices", "3", "--triangles", "1", "--frames",
      "g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16,g16"}},
};

TEST_F(AliasModelTest, ModelsHoldWhatTheirManifestsSay) {
    for (const RoundTripCase &c : round_trip_cases) {
        SCOPED_TRACE(c.label);
        // The case's index gives m0.mdl to m6.mdl, so no case can meet a model already loaded
        // under its name. The subtraction works because c is a reference into the array, not a
        // copy.
        const std::string name = std::string("m") + std::to_string(&c - round_trip_cases) + ".mdl";
        const Json want = Make("aliasmodel.py", name, c.arguments);
        std::string error;
        model *slot = Load(name, &error);
        ASSERT_NE(slot, nullptr) << error;
        EXPECT_EQ(slot->load_state, LOAD_PRESENT);
        ExpectMatches(slot, Block(slot), want);
    }
}

TEST_F(AliasModelTest, FrameGroupDescriptionTakesItsLastPoseAndFirstInterval) {
    const Json want = Make("aliasmodel.py", "g.mdl", {"--frames", "1,1,g3"});
    model *slot = Load("g.mdl");
    ASSERT_NE(slot, nullptr);
    // The two single frames take poses 0 and 1, so the group at index 2 starts at pose 2 and holds
    // poses 2, 3 and 4. Its name is therefore that of pose 4.
    const alias_frame_desc &group = Mod_AliasFrames(Block(slot))[2];
    EXPECT_EQ(group.first_pose, 2);
    EXPECT_EQ(group.pose_count, 3);
    EXPECT_STREQ(group.name, "pose4");
    EXPECT_FLOAT_EQ(group.interval, 0.1f);
    EXPECT_EQ(want["frames"][2]["name"].text, "pose4");
}

TEST_F(AliasModelTest, FileFlagsAreMaskedAndTheEyesModelMarked) {
    // Both files carry the same flags, so a difference in the result can come only from the name.
    for (const char *name : {"eyes.mdl", "other.mdl"}) {
        SCOPED_TRACE(name);
        Make("aliasmodel.py", name, {"--flags", "0xFF08"});
        model *slot = Load(name);
        ASSERT_NE(slot, nullptr);
        // Of 0xFF08 the slot keeps 0x4008, while the header copy checked below still has the full
        // value.
        EXPECT_EQ(slot->flags, std::string(name) == "eyes.mdl" ? 0x4008 | MODEL_EYES : 0x4008);
        EXPECT_EQ(Mod_AliasAt<alias_file_header>(Block(slot), Block(slot)->model_offset)->flags, 0xFF08);
    }
}

// Dropped from the cache, the model is read again from its file when next asked for.
TEST_F(AliasModelTest, EvictedModelIsLoadedAgainUnchanged) {
    const Json want = Make("aliasmodel.py", "e.mdl", {});
    model *slot = Load("e.mdl");
    ASSERT_NE(slot, nullptr);
    alias_header *header = Block(slot);
    const int size = BlockSize(header);
    // A copy of the bytes is needed, because eviction gives up the block that header points to.
    const std::string before(reinterpret_cast<const char *>(header), static_cast<size_t>(size));

    struct Eviction {
        const char *label;
        // A plain function pointer, so the lambdas below cannot capture anything.
        void (*evict)();
    };
    const Eviction evictions[] = {
        {"flush", [] { Cache_Flush_f(); }},
        {"the hunk grown into the cache",
         [] {
             const int mark = Hunk_GetLowMark();
             // Takes nearly all the room between the low and high hunk, leaving 1024 bytes, so
             // cached blocks in that space have to go. Freeing to the mark then restores the low
             // hunk but does not bring the blocks back.
             Hunk_Alloc(hunk_size - hunk_low_used - hunk_high_used - 1024, "grow");
             Hunk_FreeToLowMark(mark);
         }},
    };
    for (const Eviction &e : evictions) {
        SCOPED_TRACE(e.label);
        e.evict();
        // Proves that the eviction happened. Without this check, a block that had stayed in place
        // would pass the comparisons below.
        EXPECT_EQ(Cache_Fetch(&slot->data), nullptr);
        EXPECT_EQ(slot->load_state, LOAD_PRESENT);
        // Fetching the block again is what triggers the reload, and the old pointer must not be
        // used after the eviction. Parts are found by offset from the header, so the bytes can
        // match even at a new address.
        header = Block(slot);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(BlockSize(header), size);
        EXPECT_TRUE(std::memcmp(header, before.data(), before.size()) == 0);
        ExpectMatches(slot, header, want);
    }
}

TEST_F(AliasModelTest, UnchangedCachedModelIsNotReadAgain) {
    Make("aliasmodel.py", "c.mdl", {});
    model *slot = Load("c.mdl");
    ASSERT_NE(slot, nullptr);
    void *data = slot->data.data;
    // With the file gone, a second read would fail, so getting the same pointer back shows that
    // the cache answered. After the flush the file is needed again and the load aborts.
    std::filesystem::remove(base.file("ul1/progs/c.mdl"));
    EXPECT_EQ(Mod_Extradata(slot), data);
    Cache_Flush_f();
    std::string error;
    // If nothing is thrown, error stays empty and the comparison after the block fails.
    try {
        Mod_Extradata(slot);
    } catch (const Host_AbortFrame &) {
        error = ErrorText();
    }
    EXPECT_EQ(error, "Mod_LoadModel: progs/c.mdl not found");
}

// A kind is a name that the maker script knows, passed to it to choose the damage.
struct DamageCase {
    const char *kind;
    const char *error;  // @ stands for the file's name
};

// Messages are compared whole, so a change of wording in the loader must be repeated here. Several
// kinds share a message: a skin that is too wide is reported as truncation, for example. Some
// entries lie one step past a limit, such as 3985 vertices against 3984 or s = 8 in a skin 8 wide.
const DamageCase alias_damage_cases[] = {
    {"wrong-version", "Mod_LoadAliasModel: @ has wrong version number (7 should be 6)"},
    {"skin-too-tall", "Mod_LoadAliasModel: model @ has a skin taller than 480"},
    {"skin-width-not-multiple-of-4", "Mod_LoadAliasModel: skinwidth not multiple of 4"},
    {"skin-too-wide", "Mod_LoadAliasModel: model @ is truncated"},
    {"skin-width-negative", "Mod_LoadAliasModel: model @ has a bad skin size (-4 x 8)"},
    {"no-vertices", "Mod_LoadAliasModel: model @ has no vertices"},
    {"too-many-vertices", "Mod_LoadAliasModel: model @ has too many vertices (3985, max = 3984)"},
    {"no-triangles", "Mod_LoadAliasModel: model @ has no triangles"},
    {"too-many-triangles", "model @ has too many triangles (4097 > 4096)"},
    {"no-frames", "Mod_LoadAliasModel: Invalid # of frames: 0"},
    {"no-skins", "Mod_LoadAliasModel: Invalid # of skins: 0"},
    {"truncated-in-skins", "Mod_LoadAliasModel: model @ is truncated"},
    {"truncated-in-texcoords", "Mod_LoadAliasModel: model @ is truncated"},
    {"frame-count-past-end", "Mod_LoadAliasModel: model @ is truncated"},
    {"skin-group-count-negative", "Mod_LoadAliasModel: model @ has a skin group of -1 skins"},
    {"skin-group-count-huge", "Mod_LoadAliasModel: model @ is truncated"},
    {"frame-group-count-negative", "Mod_LoadAliasModel: model @ has a frame group of -1 poses"},
    {"frame-group-count-huge", "Mod_LoadAliasModel: model @ is truncated"},
    {"skin-interval-zero", "Mod_LoadAliasSkinGroup: interval<=0"},
    {"skin-interval-negative", "Mod_LoadAliasSkinGroup: interval<=0"},
    {"frame-interval-zero", "Mod_LoadAliasGroup: interval<=0"},
    {"frame-interval-negative", "Mod_LoadAliasGroup: interval<=0"},
    {"vertex-index-out-of-range", "Mod_LoadAliasModel: model @ has a triangle with vertex index 12 out of range"},
    {"vertex-index-negative", "Mod_LoadAliasModel: model @ has a triangle with vertex index -1 out of range"},
    {"normal-index-out-of-range", "Mod_LoadAliasModel: model @ has a vertex normal index 200 out of range"},
    {"normal-index-past-the-table", "Mod_LoadAliasModel: model @ has a vertex normal index 162 out of range"},
    {"texcoord-out-of-range", "Mod_LoadAliasModel: model @ has a texture coordinate (16, 16) outside its skin"},
    {"texcoord-s-at-width", "Mod_LoadAliasModel: model @ has a texture coordinate (8, 0) outside its skin"},
    {"texcoord-t-negative", "Mod_LoadAliasModel: model @ has a texture coordinate (0, -1) outside its skin"},
    {"too-many-poses", "Mod_LoadAliasModel: model @ has too many poses (max = 256)"},
    {"truncated", "Mod_LoadAliasModel: model @ is truncated"},
    {"truncated-header", "Mod_LoadAliasModel: model @ is truncated"},
    {"truncated-last-pose", "Mod_LoadAliasModel: model @ is truncated"},
};

TEST_F(AliasModelTest, EveryDamageKindIsRefusedWithItsError) {
    std::set<std::string> listed, covered;
    for (const std::string &kind : DamageKinds("aliasmodel.py"))
        listed.insert(kind);
    for (const DamageCase &c : alias_damage_cases)
        covered.insert(c.kind);
    // Works in both directions: a kind added to the script without an entry here fails, and so
    // does an entry the script no longer offers.
    EXPECT_EQ(covered, listed);

    for (const DamageCase &c : alias_damage_cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = std::string(c.kind) + ".mdl";
        MakeDamaged("aliasmodel.py", name, {}, c.kind);
        // Taken before the load, so that whatever a refused model leaves on the low hunk is
        // released before the next case.
        const int mark = Hunk_GetLowMark();
        std::string error;
        model *slot = Load(name, &error);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(error, WithName(c.error, std::string("progs/") + name));
        EXPECT_EQ(mod_known[mod_numknown - 1].data.data, nullptr);  // nothing half-built reaches the cache
        Hunk_FreeToLowMark(mark);  // as the next map's memory clear does
    }
}

// The larger model comes first on purpose. After 40 and then 20 vertices the limit must still be
// 40; in the other order, a loader that just stored the latest count would pass as well. Starting
// from 0 removes the effect of earlier loads.
TEST_F(AliasModelTest, VertexCountRaisesTheRenderersLimit) {
    r_alias_vertex_limit = 0;
    Make("aliasmodel.py", "v.mdl", {"--vertices", "40", "--triangles", "2"});
    ASSERT_NE(Load("v.mdl"), nullptr);
    Make("aliasmodel.py", "w.mdl", {"--vertices", "20", "--triangles", "2"});
    ASSERT_NE(Load("w.mdl"), nullptr);
    EXPECT_EQ(r_alias_vertex_limit, 40);
}

}  // namespace
