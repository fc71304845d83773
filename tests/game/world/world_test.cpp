// Game tests: the area tree, entity links and touched leafs, and trigger touches with the walk's lists changing under it
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/vecmath.h"
#include "tests/game/world/world_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The tree itself

struct AreaSplitCase {
    // The upper corner of the area to split. The lower corner is always zero here, so a side's
    // length and its middle follow directly from this value.
    float maxs[3];
    // 0 when the root splits x, 1 when it splits y; it also indexes maxs in the checks below.
    int root_axis;
};

TEST(AreaTree, SplitsTheLongerSideAndNumbersNodesInBuildOrder) {
    const AreaSplitCase cases[] = {
        {{4096, 1024, 64}, 0},
        {{1024, 1024, 64}, 1},  // equal sides split y
        {{1024, 4096, 64}, 1},
    };
    for (const AreaSplitCase &c : cases) {
        const float mins[3] = {0, 0, 0};
        // The builder takes nodes from sv_areanodes at this count, so it must go back to zero for
        // each case or the root would not be node 0.
        sv_numareanodes = 0;
        area_node *root = SV_BuildAreaNode(0, mins, c.maxs);
        EXPECT_EQ(root, &sv_areanodes[0]);
        EXPECT_EQ(root->axis, c.root_axis) << c.maxs[0] << " x " << c.maxs[1];
        EXPECT_EQ(root->distance, c.maxs[c.root_axis] / 2);
        // Four levels of splits give 1 + 2 + 4 + 8 + 16 = 31 nodes, whatever the shape of the
        // area.
        EXPECT_EQ(sv_numareanodes, 31);
        // Child 0 is built first and holds the upper half.
        EXPECT_EQ(root->children[0], &sv_areanodes[1]);
        // The whole subtree of child 0 is numbered before child 1 is begun. It takes 15 nodes, 1
        // to 15, so child 1 lands on 16.
        EXPECT_EQ(root->children[1], &sv_areanodes[16]);
        const area_node *upper = root->children[0];
        // If the upper half splits along the root's axis again, its plane is at three quarters:
        // for 4096 x 1024 the half spans x 2048 to 4096 and splits at 3072. If it splits the other
        // axis, that side is still whole: for 1024 x 1024 the half is 1024 x 512 and splits x at
        // 512.
        EXPECT_EQ(upper->distance, upper->axis == c.root_axis ? c.maxs[c.root_axis] * 0.75f : c.maxs[upper->axis] / 2);
        int leaves = 0;
        for (int n = 0; n < sv_numareanodes; n++) {
            const area_node &node = sv_areanodes[n];
            if (node.axis == -1) {
                leaves++;
                EXPECT_EQ(node.children[0], nullptr);
            }
            // An empty list is a ring whose head points to itself, so walks can stop on reaching
            // the head and need no null test. One list is checked by next, the other by prev.
            EXPECT_EQ(node.trigger_list.next, &node.trigger_list);
            EXPECT_EQ(node.solid_list.prev, &node.solid_list);
        }
        EXPECT_EQ(leaves, 16);
    }
}

// ---------------------------------------------------------------------------------------------
// Links

class WorldLinkTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        StartWorld(ArenaMaps(), "arena_29");
    }
};

TEST_F(WorldLinkTest, AbsoluteBoxesGrowByOneOrByFifteenSidewaysForItems) {
    // Each case is linked at the zero origin, so the expected absolute box is the entity's own box
    // plus the growth: an item goes from -16 to -31 sideways and keeps its height of 0 to 56,
    // while others grow by one on every axis.
    struct {
        const char *what;
        int flags;
        int protocol;
        int solid;
        float angles[3];
        float absmin[3], absmax[3];
    } cases[] = {
        {"item", FL_ITEM, PROTOCOL_EXTENDED, SOLID_TRIGGER, {0, 0, 0}, {-31, -31, 0}, {31, 31, 56}},
        {"other", 0, PROTOCOL_EXTENDED, SOLID_TRIGGER, {0, 0, 0}, {-17, -17, -1}, {17, 17, 57}},
        {"turned brush, 666", 0, PROTOCOL_EXTENDED, SOLID_BSP, {0, 45, 0}, {-17, -17, -1}, {17, 17, 57}},
        // Under 668 a turned brush entity takes the sphere of its farther corner: |(16, 16, 56)| = 60.3987.
        {"turned brush, 668", 0, PROTOCOL_ROTATING, SOLID_BSP, {0, 45, 0}, {-61.3987f, -61.3987f, -61.3987f},
         {61.3987f, 61.3987f, 61.3987f}},
        {"unturned brush, 668", 0, PROTOCOL_ROTATING, SOLID_BSP, {0, 0, 0}, {-17, -17, -1}, {17, 17, 57}},
    };
    for (const auto &c : cases) {
        // The protocol is read when the entity is linked, so it has to be set before
        // SV_AreaLinkEdict for each case.
        sv.protocol = c.protocol;
        edict *e = ED_Alloc();
        edict_fields *v = ED_Fields(e);
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 56};
        Vec3_Copy(mins, v->mins);
        Vec3_Copy(maxs, v->maxs);
        Vec3_Copy(c.angles, v->angles);
        v->flags = static_cast<float>(c.flags);
        v->solid = static_cast<float>(c.solid);
        SV_AreaLinkEdict(e, 0);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(v->absmin[i], c.absmin[i], 0.01) << c.what << " axis " << i;
            EXPECT_NEAR(v->absmax[i], c.absmax[i], 0.01) << c.what << " axis " << i;
        }
    }
}

TEST_F(WorldLinkTest, EachEntityLiesInTheDeepestNodeThatHoldsItsBoxAndInOneListOnly) {
    const area_node *root = &sv_areanodes[0];
    ASSERT_EQ(root->axis, 1);  // the arena is square: the root splits y
    // Taken from the tree and not worked out from the arena's bounds, so the boxes below sit on
    // the split that was really built.
    const float split = root->distance;

    // The box reaches 8 units to both sides of the split, so neither child can hold it whole and
    // it stays at the root.
    edict *straddling = Spawn({100, split, 100}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    EXPECT_EQ(NodeOf(straddling), root);
    edict *trigger = Spawn({100, split, 100}, {-8, -8, -8}, {8, 8, 8}, SOLID_TRIGGER);
    // Both entities share the root node but not a list: SOLID_TRIGGER goes to the trigger list,
    // SOLID_BOX to the solid list.
    EXPECT_EQ(root->solid_list.next, &straddling->area);
    EXPECT_EQ(root->trigger_list.next, &trigger->area);

    // A small box far from every split reaches a leaf node, whose region holds it.
    edict *small = Spawn({40, 40, 40}, {-4, -4, -4}, {4, 4, 4}, SOLID_SLIDE_BOX);
    area_node *node = NodeOf(small);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->axis, -1);
    const edict_fields *v = ED_Fields(small);
    // Follows the same choice as linking: a box wholly above the plane goes to child 0, one wholly
    // below to child 1. Both tests are strict, so a box that only meets the plane would fail here.
    for (const area_node *at = root; at != node;) {
        const bool above = v->absmin[at->axis] > at->distance;
        EXPECT_TRUE(above || v->absmax[at->axis] < at->distance);
        at = at->children[above ? 0 : 1];
        ASSERT_NE(at, nullptr);
    }

    // Moving relinks it elsewhere; unlinking takes it out; linking twice leaves one link.
    MoveTo(small, {100, split, 40}, 0);
    EXPECT_EQ(NodeOf(small), root);
    SV_AreaLinkEdict(small, 0);
    // Counts by walking the ring, since a second insertion without an unlink would not show in
    // NodeOf, which stops at the first match.
    int links = 0;
    for (area_link *l = root->solid_list.next; l != &root->solid_list; l = l->next)
        links += l == &small->area;
    EXPECT_EQ(links, 1);
    SV_AreaUnlinkEdict(small);
    // A null prev is the mark of an entity in no list; the checks below rely on it as well.
    EXPECT_EQ(small->area.prev, nullptr);
    EXPECT_EQ(NodeOf(small), nullptr);
    SV_AreaUnlinkEdict(small);  // unlinking again does nothing
    EXPECT_EQ(root->solid_list.next, &straddling->area);
    EXPECT_EQ(straddling->area.next, &root->solid_list);

    // Not linked: the world, free entities and entities without a solid type (which still
    // get their leafs).
    SV_AreaLinkEdict(sv.edicts, 0);
    EXPECT_EQ(sv.edicts->area.prev, nullptr);
    edict *freed = Spawn({40, 40, 40}, {-4, -4, -4}, {4, 4, 4}, SOLID_BOX);
    ED_FreeEdict(freed);
    SV_AreaLinkEdict(freed, 0);
    EXPECT_EQ(freed->area.prev, nullptr);
    edict *ghost = ED_Alloc();
    // The model index is set because leafs are collected only for entities that have one. The
    // solid type is left as ED_Alloc gave it.
    ED_Fields(ghost)->modelindex = 1;
    MoveTo(ghost, {40, 40, 40}, 0);
    EXPECT_EQ(ghost->area.prev, nullptr);
    EXPECT_GT(ghost->num_leafs, 0);
}

// The world's open leafs (numbered from 0, as entities keep them) that the box reaches.
std::set<int> LeafsUnder(const model *world, const float *absmin, const float *absmax) {
    std::set<int> out;
    // Leaf 0 is the shared solid leaf outside the map, so the walk starts at 1 and includes
    // visleafs itself. Entities store the number less one: leaf 1 is recorded as 0.
    for (int i = 1; i <= world->submodels[0].visleafs; i++) {
        const bsp_leaf &leaf = world->leafs[i];
        if (leaf.contents == CONTENT_SOLID)
            continue;
        bool overlaps = true;
        // Strict on both sides, so a box that only meets a leaf's face does not reach that leaf.
        for (int a = 0; a < 3; a++)
            overlaps = overlaps && absmin[a] < leaf.maxs[a] && absmax[a] > leaf.mins[a];
        if (overlaps)
            out.insert(i - 1);
    }
    return out;
}

TEST_F(WorldLinkTest, TouchedLeafsAreTheOpenLeafsTheBoxReaches) {
    uint32_t seed = 12345;
    auto next = [&seed](float low, float high) {
        // A fixed seed and unsigned wraparound give the same boxes on each run. The top 24 bits
        // divided by 2^24 give a fraction from 0 to just under 1, and a float holds 24 bits
        // exactly.
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    // First boxes whose sides lie on the arena's planes (x 192 and 256, y 256, z 128), then
    // boxes anywhere.
    const float on_planes[][6] = {
        {224, 100, 100, 31, 20, 20}, {224, 300, 100, 31, 43, 27}, {300, 300, 160, 20, 20, 31}, {150, 150, 64, 41, 41, 63},
    };
    for (int round = 0; round < 200; round++) {
        // Initialisers in braces are evaluated from left to right, so the order of the draws, and
        // with it each box, is fixed.
        float center[3] = {next(0, 512), next(0, 512), next(0, 256)};
        float half[3] = {next(0.5f, 60), next(0.5f, 60), next(0.5f, 40)};
        if (round < 4)
            for (int i = 0; i < 3; i++) {
                // The half sizes are one short of the planes because linking grows the box by one.
                // For x 224 and half 31 the box is 193 to 255, which becomes 192 to 256, exactly
                // the pillar's sides.
                center[i] = on_planes[round][i];
                half[i] = on_planes[round][3 + i];
            }
        edict *e = Spawn({center[0], center[1], center[2]}, {-half[0], -half[1], -half[2]},
                         {half[0], half[1], half[2]}, round % 2 ? SOLID_BOX : SOLID_TRIGGER);
        // Spawn has already linked the entity, but without a model index. Setting it and linking
        // again is what fills in the leafs.
        ED_Fields(e)->modelindex = 1;
        SV_AreaLinkEdict(e, 0);
        const edict_fields *v = ED_Fields(e);
        const std::set<int> expected = LeafsUnder(world, v->absmin, v->absmax);
        // Must hold before the set below is built, because a count above the limit would make it
        // read past the leafs kept.
        ASSERT_LE(e->num_leafs, EDICT_MAX_LEAFS);
        const std::set<int> got(e->leafnums, e->leafnums + e->num_leafs);
        // The set drops duplicates, so a smaller size than the count means that a leaf number was
        // stored more than once.
        EXPECT_EQ(got.size(), static_cast<size_t>(e->num_leafs)) << "a leaf recorded twice";
        EXPECT_EQ(got, expected) << "round " << round;
        // The 200 rounds would not fit in the 64 records StartWorld allots by default if each kept
        // its entity.
        ED_FreeEdict(e);
    }

    // Without a model index no leafs are collected.
    edict *plain = Spawn({40, 40, 40}, {-4, -4, -4}, {4, 4, 4}, SOLID_BOX);
    EXPECT_EQ(plain->num_leafs, 0);
}

// Derives from WorldTest directly, so SetUp loads no map and the test can start the world on its
// own grid.
class ManyLeafsTest : public WorldTest {};

TEST_F(ManyLeafsTest, AnEntityOverMoreThan32LeafsKeepsTheFirst32AndCounts33) {
    // Static, so the map maker runs once even when the test is repeated in the same process.
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        RunMapMaker({"--grid", "5", "-v", "29", "--name", "grid", "-o", folder->path(), "--no-extras"});
    }
    StartWorld(folder->path(), "grid");
    const model *w = sv.worldmodel;
    edict *e = Spawn({352, 352, 64}, {-352, -352, -60}, {352, 352, 60}, SOLID_BOX);
    ED_Fields(e)->modelindex = 1;
    SV_AreaLinkEdict(e, 0);
    const edict_fields *v = ED_Fields(e);
    const std::set<int> reached = LeafsUnder(w, v->absmin, v->absmax);
    // Makes sure the map really puts the box over the limit; with 32 leafs or fewer the checks
    // below would prove nothing.
    ASSERT_GE(reached.size(), 40u);
    // One above the limit is a mark for "more than could be kept", not a number of stored leafs.
    // Code that reads leafnums must stop at EDICT_MAX_LEAFS.
    EXPECT_EQ(e->num_leafs, EDICT_MAX_LEAFS + 1);
    const std::set<int> kept(e->leafnums, e->leafnums + EDICT_MAX_LEAFS);
    EXPECT_EQ(kept.size(), 32u);
    // Which 32 are kept depends on the order of the tree walk, so only membership is checked.
    // std::includes needs sorted ranges, which sets give.
    EXPECT_TRUE(std::includes(reached.begin(), reached.end(), kept.begin(), kept.end()));
}

// ---------------------------------------------------------------------------------------------
// Touches

class TouchTest : public WorldLinkTest {
public:
    // A trigger box of 32 around the root's split, at x.
    edict *Trigger(float x) { return Spawn({x, sv_areanodes[0].distance, 64}, {-16, -16, -16}, {16, 16, 16}, SOLID_TRIGGER, 1); }
    std::vector<int> Selves() const {
        std::vector<int> out;
        for (const touch_record &t : touches)
            out.push_back(t.self);
        return out;
    }
};

TEST_F(TouchTest, ATriggerFiresWhenABoxMovesIntoIt) {
    edict *trigger = Trigger(300);
    edict *mover = Spawn({100, 100, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_SLIDE_BOX);
    EXPECT_TRUE(touches.empty());

    // Entities are held in the globals as byte offsets, number times edict_size. 5 and 6 are
    // neither the trigger nor the mover, so values left behind by the touch would show.
    PR_Globals()->self = 5 * progs.edict_size;
    PR_Globals()->other = 6 * progs.edict_size;
    sv.time = 7.5;
    MoveTo(mover, {300, sv_areanodes[0].distance + 10, 64});
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_EQ(touches[0].self, Number(trigger));
    EXPECT_EQ(touches[0].other, Number(mover));
    EXPECT_EQ(touches[0].time, 7.5f);
    EXPECT_EQ(PR_Globals()->self, 5 * progs.edict_size) << "self is put back";
    EXPECT_EQ(PR_Globals()->other, 6 * progs.edict_size) << "other is put back";

    // Linking without touching, a trigger without a touch function, and a mover without a
    // solid type touch nothing.
    touches.clear();
    MoveTo(mover, {300, sv_areanodes[0].distance, 64}, 0);
    ED_Fields(trigger)->touch = 0;
    MoveTo(mover, {300, sv_areanodes[0].distance, 60});
    // The touch function is put back first, so that the mover's missing solid type is the one
    // thing left to prevent the touch.
    ED_Fields(trigger)->touch = touch_function;
    ED_Fields(mover)->solid = SOLID_NONE;
    MoveTo(mover, {300, sv_areanodes[0].distance, 64});
    EXPECT_TRUE(touches.empty());
}

TEST_F(TouchTest, BoxesTouchUpToTwoUnitsApart) {
    // Both boxes grow by one on each side.
    const struct {
        // The distance between the ungrown boxes; a negative gap means they already overlap.
        float gap;
        bool touches;
    } cases[] = {{-4, true}, {0, true}, {2, true}, {2.25f, false}, {40, false}};
    edict *trigger = Trigger(300);
    edict *mover = Spawn({100, 100, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    for (const auto &c : cases) {
        touches.clear();
        // Places the mover's right side at 284 - gap, where 284 is the trigger's left side. With
        // gap 2 the sides are 282 and 284, which grow to 283 and 283 and still touch; with 2.25
        // they are 282.75 and 283 and do not.
        MoveTo(mover, {300 - 16 - 8 - c.gap, sv_areanodes[0].distance, 64});
        EXPECT_EQ(!touches.empty(), c.touches) << "gap " << c.gap;
        if (!touches.empty()) {
            EXPECT_EQ(touches[0].self, Number(trigger));
        }
    }
}

TEST_F(TouchTest, TeledeathSparesAClientUnderSpawnProtection) {
    edict *teledeath = Trigger(300);
    ED_Fields(teledeath)->classname = PR_RegisterEngineString("teledeath");
    edict *other = Trigger(310);
    edict *client = Spawn({100, 100, 64}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
    // Holds an entity number. The client overlaps both triggers at x 305, so only the class name
    // decides which one is skipped.
    sv.protected_client = Number(client);
    MoveTo(client, {305, sv_areanodes[0].distance, 64});
    EXPECT_EQ(Selves(), std::vector<int>{Number(other)});

    touches.clear();
    // Number 0 is the world, so no client is protected and the same place now fires both triggers.
    sv.protected_client = 0;
    MoveTo(client, {305, sv_areanodes[0].distance, 60});
    EXPECT_EQ(Selves(), (std::vector<int>{Number(teledeath), Number(other)}));
}

// A touch function that changes the trigger lists while the walk runs: every trigger still
// linked and overlapping is touched once, in list order, and the others not at all.
TEST_F(TouchTest, TouchFunctionsThatLinkOrUnlinkNeitherSkipNorRepeatOthers) {
    struct walk_case {
        const char *what;
        // Run by trigger `at` (1-based among the six) on its first touch.
        int at;
        // Gets the triggers as a vector counted from 0, so t[1] is trigger 2. It may append to the
        // vector, as the case with a new trigger does.
        std::function<void(TouchTest &, std::vector<edict *> &)> action;
        std::vector<int> expected;  // 1-based triggers touched by the mover, in order
    };
    // An earlier trigger that is removed stays in the expected list because its touch was already
    // recorded. A trigger linked during the walk would show as 7 and must wait for the next walk.
    // Overlap is tested again before each touch, so moving the mover away ends the touches after
    // 3.
    const walk_case cases[] = {
        {"removes itself", 2, [](TouchTest &, std::vector<edict *> &t) { ED_FreeEdict(t[1]); }, {1, 2, 3, 4, 5, 6}},
        {"removes the next", 2, [](TouchTest &, std::vector<edict *> &t) { ED_FreeEdict(t[2]); }, {1, 2, 4, 5, 6}},
        {"removes the last", 2, [](TouchTest &, std::vector<edict *> &t) { ED_FreeEdict(t[5]); }, {1, 2, 3, 4, 5}},
        {"removes an earlier one", 4, [](TouchTest &, std::vector<edict *> &t) { ED_FreeEdict(t[0]); },
         {1, 2, 3, 4, 5, 6}},
        {"relinks an earlier one in place", 3, [](TouchTest &, std::vector<edict *> &t) { SV_AreaLinkEdict(t[0], 0); },
         {1, 2, 3, 4, 5, 6}},
        {"relinks the next in place", 2, [](TouchTest &, std::vector<edict *> &t) { SV_AreaLinkEdict(t[2], 0); },
         {1, 2, 3, 4, 5, 6}},
        {"moves the next away", 2,
         [](TouchTest &, std::vector<edict *> &t) { MoveTo(t[2], {40, 40, 40}, 0); }, {1, 2, 4, 5, 6}},
        {"unlinks the next and the one after", 3,
         [](TouchTest &, std::vector<edict *> &t) {
             SV_AreaUnlinkEdict(t[3]);
             SV_AreaUnlinkEdict(t[4]);
         },
         {1, 2, 3, 6}},
        {"links a new trigger", 2,
         [](TouchTest &test, std::vector<edict *> &t) { t.push_back(test.Trigger(300)); }, {1, 2, 3, 4, 5, 6}},
        {"moves the mover out of all", 3,
         [](TouchTest &, std::vector<edict *> &) { MoveTo(EDICT_NUM(1), {40, 40, 40}, 0); }, {1, 2, 3}},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the last case removed, moved or added, and its on_touch entry, which refers
        // to locals of that round. It also makes the mover entity 1 again, which a case action and
        // the checks depend on.
        ResetEntities();
        edict *mover = Spawn({100, 100, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_SLIDE_BOX);
        ASSERT_EQ(Number(mover), 1);
        std::vector<edict *> triggers;
        // Centres run from 290 to 310, each reaching 16 to both sides, so a mover of half width 8
        // at x 300 overlaps all six. They are linked in order, which fixes the order of the walk.
        for (int i = 0; i < 6; i++)
            triggers.push_back(Trigger(290 + 4 * static_cast<float>(i)));
        bool done = false;
        on_touch[Number(triggers[c.at - 1])] = [&] {
            if (!done) {
                // Set before the action runs, so that a touch caused by the action itself cannot
                // start it again.
                done = true;
                c.action(*this, triggers);
            }
        };
        touches.clear();
        MoveTo(mover, {300, sv_areanodes[0].distance, 64});
        std::vector<int> got;
        for (const touch_record &t : touches) {
            EXPECT_EQ(t.other, 1);
            // Turns the entity back into its place among the triggers, counted from 1 like the
            // expected lists.
            got.push_back(static_cast<int>(std::find(triggers.begin(), triggers.end(), EDICT_NUM(t.self)) -
                                           triggers.begin()) + 1);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(TouchTest, ANestedWalkFromATouchFunctionLeavesTheOuterWalkWhole) {
    edict *mover = Spawn({100, 100, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_SLIDE_BOX);
    edict *second = Spawn({100, 140, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_SLIDE_BOX);
    std::vector<edict *> t;
    for (int i = 0; i < 5; i++)
        t.push_back(Trigger(290 + 4 * static_cast<float>(i)));
    // The second trigger moves another box into all of them (a walk of its own), then
    // removes the fourth.
    bool done = false;
    on_touch[Number(t[1])] = [&] {
        if (done)
            return;
        // Has to come before MoveTo: the nested walk touches this same trigger again and would
        // otherwise recurse.
        done = true;
        // Touches all five triggers for the second box before returning, the fourth included,
        // because that one is freed only afterwards.
        MoveTo(second, {300, sv_areanodes[0].distance, 60});
        ED_FreeEdict(t[3]);
    };
    MoveTo(mover, {300, sv_areanodes[0].distance, 64});
    std::vector<std::pair<int, int>> got;
    for (const touch_record &r : touches)
        got.emplace_back(r.self, r.other);
    const int m = Number(mover), s = Number(second);
    // Touched records before it runs the action, so the outer touch of t[1] comes ahead of the
    // five nested ones. The outer walk then goes on with the third and skips the freed fourth.
    const std::vector<std::pair<int, int>> expected = {
        {Number(t[0]), m}, {Number(t[1]), m},
        {Number(t[0]), s}, {Number(t[1]), s}, {Number(t[2]), s}, {Number(t[3]), s}, {Number(t[4]), s},
        {Number(t[2]), m}, {Number(t[4]), m},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(TouchTest, AnErrorInATouchFunctionLeavesTheNextWalkWhole) {
    edict *mover = Spawn({100, 100, 64}, {-8, -8, -8}, {8, 8, 8}, SOLID_SLIDE_BOX);
    edict *first = Trigger(296);
    edict *second = Trigger(304);
    on_touch[Number(first)] = [] { Host_Error("touch failed"); };
    // The error leaves the walk from inside the first touch, so the walk never reaches its normal
    // end and the second trigger is not tried.
    EXPECT_EQ(HostErrorOf([&] { MoveTo(mover, {300, sv_areanodes[0].distance, 64}); }), "touch failed");
    on_touch.clear();
    // Drops the record of the failed touch, which was made before the error was raised.
    touches.clear();
    MoveTo(mover, {300, sv_areanodes[0].distance, 60});
    // Both triggers fire once and in order, so nothing from the abandoned walk is carried into
    // this one.
    EXPECT_EQ(Selves(), (std::vector<int>{Number(first), Number(second)}));
}

}  // namespace
