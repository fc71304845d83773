// Game tests: point contents and hull traces against the map maker's manifests and its boxes, the hull choice, and traces against entities
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/vecmath.h"
#include "tests/game/world/world_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Brute force: the maker's boxes as the hulls hold them, and where a segment first enters one.

struct Slab {
    // Half open, so two boxes that share a face cover a point on it once, and a point on a box's
    // upper face is outside.
    double lo[3], hi[3];  // a point p is inside when lo <= p < hi on every axis
};

// The world's solid space for a hull of the box mins..maxs: solid boxes (and sky, except for
// points) grown by the box, and everything outside the bounds.
std::vector<Slab> SolidSpace(int hull, const float *mins, const float *maxs) {
    // Growing the solids lets a moving box be traced as a point, its origin. With a box from -16
    // to 16, a solid from x 0 to 64 becomes -16 to 80: the lower side moves by maxs, the upper by
    // mins.
    std::vector<Slab> out;
    for (const MapBox &b : arena_boxes) {
        const std::string contents = b.contents;
        if (contents != "solid" && (contents != "sky" || hull == 0))
            continue;
        Slab s;
        for (int a = 0; a < 3; a++) {
            s.lo[a] = b.mins[a] - maxs[a];
            s.hi[a] = b.maxs[a] - mins[a];
        }
        out.push_back(s);
    }
    // Six slabs, two for each axis, stand for everything beyond the bounds. They are not grown by
    // the box, unlike the solids above.
    constexpr double big = 1e9;
    for (int a = 0; a < 3; a++)
        for (int below = 0; below < 2; below++) {
            Slab s = {{-big, -big, -big}, {big, big, big}};
            if (below)
                s.hi[a] = arena_bounds[0][a];
            else
                s.lo[a] = arena_bounds[1][a];
            out.push_back(s);
        }
    return out;
}

// The defaults describe a segment that meets nothing: full fraction and no axis. A segment wholly
// in solid keeps them too, apart from its two flags.
struct Expected {
    bool start_solid = false, all_solid = false, hit = false;
    double fraction = 1;
    int axis = -1;
    double normal = 0;  // the plane normal's component on the axis
    double plane = 0;   // the coordinate of the face entered
    bool ambiguous = false;  // entered at an edge: two faces at once
};

// Clips the segment against each solid to get the part of it that lies inside, leaves the solids
// the start lies in, then takes the earliest entry after that. It knows nothing of nodes or
// planes, so its answer does not depend on how the hulls were built.
Expected BruteForce(const std::vector<Slab> &solids, const float *start, const float *end) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct span {
        double enter, exit;
        int axis;
        double second;  // the next latest entry of another axis
        double face;    // the coordinate of the face entered
    };
    std::vector<span> spans;
    double d[3];
    for (int a = 0; a < 3; a++)
        d[a] = static_cast<double>(end[a]) - start[a];
    for (const Slab &s : solids) {
        span sp = {-inf, inf, -1, -inf, 0};
        bool empty = false;
        for (int a = 0; a < 3 && !empty; a++) {
            // Parallel to the faces of this axis: dividing by 0 has to be avoided, and the segment
            // lies either between them for its whole length or never.
            if (d[a] == 0) {
                empty = !(s.lo[a] <= start[a] && start[a] < s.hi[a]);
                continue;
            }
            // Where the segment crosses the two faces, as parts of its length. From 0 to 100
            // against a slab from 40 to 60 this gives 0.4 and 0.6; going the other way the two
            // swap, hence min and max.
            const double t0 = (s.lo[a] - start[a]) / d[a], t1 = (s.hi[a] - start[a]) / d[a];
            const double near = std::min(t0, t1), far = std::max(t0, t1);
            // The segment is inside once it has passed the entry of each axis, so the latest entry
            // counts and its axis is the face hit. The runner-up is kept to recognize an edge.
            if (near > sp.enter) {
                sp.second = sp.enter;
                sp.enter = near;
                sp.axis = a;
                sp.face = d[a] > 0 ? s.lo[a] : s.hi[a];
            } else if (near > sp.second) {
                sp.second = near;
            }
            sp.exit = std::min(sp.exit, far);
        }
        // An entry equal to the exit means touching at a corner or edge without any length inside,
        // which is no hit.
        if (!empty && sp.enter < sp.exit)
            spans.push_back(sp);
    }

    Expected e;
    double t = 0;
    // Walks out of overlapping solids. The spans are in no order, so the passes repeat until none
    // covers t: with 0.2 to 0.5 listed before 0 to 0.3, the first pass reaches 0.3 and the second
    // 0.5. Each step raises t, so the loop ends.
    for (bool moved = true; moved;) {
        moved = false;
        for (const span &sp : spans)
            if (sp.enter <= t && t < sp.exit) {
                e.start_solid = true;
                t = sp.exit;
                moved = true;
            }
    }
    if (t >= 1) {
        e.all_solid = true;
        return e;
    }
    const span *first = nullptr;
    // Entries before t belong to solids already left. On a tie the solid listed first stays
    // chosen.
    for (const span &sp : spans)
        if (sp.enter >= t && sp.enter <= 1 && (!first || sp.enter < first->enter))
            first = &sp;
    if (!first)
        return e;
    e.hit = true;
    e.axis = first->axis;
    // With two entries this close, the face reported depends on the order of the splits in the
    // hull, which this calculation cannot know.
    e.ambiguous = first->enter - first->second < 1e-4;
    e.normal = d[e.axis] > 0 ? -1 : 1;
    e.plane = first->face;
    // Stops 1/32 before the face, measured along the axis. From z 100 to -100 onto a floor at 0
    // this is (0.03125 - 100) / -200 = 0.49984. A start closer than 1/32 would give a negative
    // fraction, hence the limit at 0.
    e.fraction = std::max(0.0, (e.plane + e.normal * 0.03125 - start[e.axis]) / d[e.axis]);
    return e;
}

// The hull boxes of a manifest.
struct HullBox {
    float mins[3], maxs[3];
    // False for a hull that the map's version does not have, such as hull 3 in version 29. Such
    // hulls are left out of the comparison.
    bool available;
};
std::vector<HullBox> HullBoxes(const Json &manifest) {
    std::vector<HullBox> out;
    for (const Json &h : manifest["hulls"]) {
        HullBox b;
        for (int a = 0; a < 3; a++) {
            b.mins[a] = h["mins"][a].real();
            b.maxs[a] = h["maxs"][a].real();
        }
        b.available = h["available"].boolean;
        out.push_back(b);
    }
    return out;
}

void ReadPoint(const Json &list, float *out) {
    for (int a = 0; a < 3; a++)
        out[a] = list[a].real();
}

// The fraction at which a trace from `from` to `to` along one axis stops in front of a face.
float Fraction(float from, float face, float to) {
    // The stop lies on the near side of the face, so the sign follows the direction. Fraction(300,
    // 384, 470) is (383.96875 - 300) / 170, about 0.4939.
    return static_cast<float>((face - 0.03125 * (to > from ? 1 : -1) - from) / (to - from));
}

class TraceTest : public WorldTest {
protected:
    void Start(const char *version, int protocol = PROTOCOL_EXTENDED) {
        // The map and its manifest are chosen by the same version text, so the expected values
        // belong to the world just loaded.
        StartWorld(ArenaMaps(), std::string("arena_") + version, protocol);
        manifest = ReadManifest(ArenaMaps() + "/arena_" + version + ".json");
    }
    // SV_RecursiveHullCheck records what it finds in a result its caller has prepared: reached the
    // end, all solid until open space is met, and ending at the end point. Without this a trace
    // that meets nothing would report a fraction of 0.
    static trace_result Fresh(const float *end) {
        trace_result trace = {};
        trace.fraction = 1;
        trace.all_solid = 1;
        Vec3_Copy(end, trace.end_position);
        return trace;
    }
    Json manifest;
};

// ---------------------------------------------------------------------------------------------
// The world's hulls

TEST_F(TraceTest, HullTracesAndContentsAgreeWithTheMakersManifestInEveryVersion) {
    for (const char *version : map_versions) {
        SCOPED_TRACE(version);
        Start(version);
        int traced = 0;
        for (const Json &t : manifest["traces"]) {
            const clip_hull &hull = world->hulls[t["hull"].integer()];
            float start[3], end[3];
            ReadPoint(t["start"], start);
            ReadPoint(t["end"], end);
            trace_result trace = Fresh(end);
            // Starts at the hull's own head node with the whole segment, 0 to 1. Calling the walk
            // directly lets each hull be tested by number, without a box to choose it.
            const int free = SV_RecursiveHullCheck(&hull, hull.first_clipnode, 0, 1, start, end, &trace);
            const std::string where = "hull " + std::to_string(t["hull"].integer()) + " from " + Vec3_ToText(start) +
                                      " to " + Vec3_ToText(end);
            EXPECT_EQ(trace.all_solid, t["all_solid"].boolean) << where;
            EXPECT_EQ(trace.start_solid, t["start_solid"].boolean) << where;
            EXPECT_EQ(trace.in_open, t["in_open"].boolean) << where;
            EXPECT_EQ(trace.in_water, t["in_water"].boolean) << where;
            // Compared without tolerance, like the positions and normals below: the walk has to
            // give the manifest's number exactly, not just a near one.
            EXPECT_EQ(trace.fraction, t["fraction"].real()) << where;
            // The return value says whether the end was reached. A trace that stays in solid keeps
            // the fraction of 1 without having been free, so that case is left out.
            if (trace.fraction < 1 || !trace.all_solid) {
                EXPECT_EQ(free, trace.fraction == 1) << where;
            }
            for (int a = 0; a < 3; a++) {
                EXPECT_EQ(trace.end_position[a], t["end_pos"][a].real()) << where;
                EXPECT_EQ(trace.plane_normal[a], t["normal"][a].real()) << where;
            }
            EXPECT_EQ(trace.plane_distance, t["dist"].real()) << where;
            traced++;
        }
        // Asks for at least three hulls' worth of cases, so that an empty or shortened list cannot
        // pass unnoticed.
        EXPECT_GE(traced, static_cast<int>(std::size(arena_trace_cases)) * 3);

        // Every sample point's contents in every hull of its model, from the model's own head.
        for (const Json &s : manifest["samples"]) {
            const int m = s["model"].integer();
            // Model 0 is the world; the others are brush models found under their number with a
            // star, such as *1.
            const model *mod = m ? Mod_FindName(String_FormatTemp("*%d", m)) : world;
            float point[3];
            ReadPoint(s["point"], point);
            for (int h = 0; h < 4; h++) {
                // Null marks a hull for which the manifest has no contents, for example because
                // this version lacks it.
                if (s["contents"][h].is_null())
                    continue;
                const clip_hull &hull = mod->hulls[h];
                EXPECT_EQ(SV_HullPointContents(&hull, hull.first_clipnode, point), s["contents"][h].integer())
                    << "model " << m << " hull " << h << " at " << Vec3_ToText(point);
            }
            // These two functions take no model and look into the world, so samples of brush
            // models do not apply to them.
            if (m == 0) {
                const int raw = s["contents"][0].integer();
                EXPECT_EQ(SV_GetRawPointContents(point), raw);
                // The six values from -9 to -14 are currents, reported as plain water. -10 becomes
                // CONTENT_WATER, while CONTENT_SKY and CONTENT_SOLID pass through unchanged.
                EXPECT_EQ(SV_GetPointContents(point), raw <= -9 && raw >= -14 ? CONTENT_WATER : raw);
            }
        }
    }
}

TEST_F(TraceTest, PointContentsReportCurrentsAsWater) {
    Start("bsp2");
    const struct {
        float point[3];
        int raw, contents;
    } cases[] = {
        {{100, 100, 100}, CONTENT_EMPTY, CONTENT_EMPTY},  {{100, 384, 20}, CONTENT_WATER, CONTENT_WATER},
        {{290, 440, 16}, -10, CONTENT_WATER},             {{290, 290, 240}, CONTENT_SKY, CONTENT_SKY},
        {{224, 224, 100}, CONTENT_SOLID, CONTENT_SOLID},  {{1000, 0, 0}, CONTENT_SOLID, CONTENT_SOLID},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SV_GetRawPointContents(c.point), c.raw) << Vec3_ToText(c.point);
        EXPECT_EQ(SV_GetPointContents(c.point), c.contents) << Vec3_ToText(c.point);
    }
}

TEST_F(TraceTest, BoxTracesThroughTheWorldAgreeWithTheMakersBoxes) {
    int checked = 0, gave_up = 0;
    for (const char *version : map_versions) {
        SCOPED_TRACE(version);
        Start(version);
        const std::vector<HullBox> hulls = HullBoxes(manifest);
        for (int h = 0; h < 4; h++) {
            if (!hulls[h].available)
                continue;
            // The same box is used to grow the solids and for the trace below. Being the hull's
            // own box, it meets the hull without an offset, so the two results can be compared
            // directly.
            const std::vector<Slab> solids = SolidSpace(h, hulls[h].mins, hulls[h].maxs);
            for (const ArenaTraceCase &c : arena_trace_cases) {
                const float *start = c.segment.start, *end = c.segment.end;
                const std::string where = std::string(c.what) + ", hull " + std::to_string(h);
                const Expected e = BruteForce(solids, start, end);
                checked += e.hit;
                ASSERT_FALSE(e.ambiguous) << where << ": enters at an edge; choose another segment";
                const trace_result trace = SV_TraceMove(start, hulls[h].mins, hulls[h].maxs, end, TRACE_NORMAL, nullptr);
                EXPECT_EQ(trace.start_solid, e.start_solid) << where;
                if (e.start_solid && !e.all_solid && trace.all_solid) {
                    // The walk follows a path out of solid only across the split where it
                    // leaves: one that meets a split inside the solid first gives up there.
                    EXPECT_EQ(trace.fraction, 1.0f) << where;
                    EXPECT_EQ(trace.entity, sv.edicts) << where;
                    gave_up++;
                    continue;
                }
                EXPECT_EQ(trace.all_solid, e.all_solid) << where;
                // Here small differences are allowed, as the expected values were computed in
                // double precision and along another route.
                EXPECT_NEAR(trace.fraction, e.fraction, 1e-5) << where;
                for (int a = 0; a < 3; a++)
                    EXPECT_NEAR(trace.end_position[a], start[a] + e.fraction * (end[a] - start[a]), 2e-3) << where;
                if (e.hit) {
                    EXPECT_EQ(trace.entity, sv.edicts) << where;
                    for (int a = 0; a < 3; a++)
                        EXPECT_EQ(trace.plane_normal[a], a == e.axis ? e.normal : 0) << where;
                    // The distance is turned together with the normal: a face at x 384 met while
                    // moving along +x has normal -1 and distance -384.
                    EXPECT_EQ(trace.plane_distance, e.normal * e.plane) << where;
                } else {
                    // A trace that starts in solid and gets out hits nothing, but still names the
                    // world as what it started in.
                    EXPECT_EQ(trace.entity, e.start_solid ? sv.edicts : nullptr) << where;
                }
            }
        }
    }
    // Guards against loops that compare nothing, and the next line against too many cases ending
    // in the exception above: fewer than one in ten may.
    EXPECT_GT(checked, 100);
    EXPECT_LT(gave_up, checked / 10);
}

TEST_F(TraceTest, ALineOntoAFloorStopsAnEighthOfAQuarterAbove) {
    Start("29");
    const float start[3] = {100, 100, 100}, end[3] = {100, 100, -100}, point[3] = {0, 0, 0};
    const trace_result trace = SV_TraceMove(start, point, point, end, TRACE_NORMAL, nullptr);
    // The stop is 1/32 above the floor: 99.96875 of 200 units, or 0.49984375. Stopping on the
    // floor itself would give 0.5.
    EXPECT_EQ(trace.fraction, static_cast<float>((100 - 0.03125) / 200));
    EXPECT_LT(trace.fraction, 0.5f);
    EXPECT_EQ(trace.end_position[2], 0.03125f);
    EXPECT_EQ(trace.plane_normal[2], 1.0f);
    EXPECT_EQ(trace.plane_distance, 0.0f);
    // An equality check takes -0 and +0 for the same, so the sign bit is looked at instead.
    EXPECT_FALSE(std::signbit(trace.plane_normal[0])) << "zero components of a turned normal stay +0";
}

TEST_F(TraceTest, BadNodeNumbersAreRecoverableErrors) {
    Start("29");
    const clip_hull &hull = world->hulls[1];
    const float a[3] = {100, 100, 100}, b[3] = {100, 100, 200};
    // One past the last node is the smallest number that is out of range. Negative numbers are
    // valid here, since they stand for contents instead of nodes.
    EXPECT_EQ(HostErrorOf([&] { SV_HullPointContents(&hull, hull.last_clipnode + 1, a); }),
              "SV_HullPointContents: bad node number");
    trace_result trace = Fresh(b);
    EXPECT_EQ(HostErrorOf([&] { SV_RecursiveHullCheck(&hull, hull.last_clipnode + 1, 0, 1, a, b, &trace); }),
              "SV_RecursiveHullCheck: bad node number");
}

// ---------------------------------------------------------------------------------------------
// The hull an entity is tested with

TEST_F(TraceTest, TheHullFollowsTheMovingBoxAndTheMapVersion) {
    const struct {
        const char *version;
        float mins[3], maxs[3];
        int hull;
    } cases[] = {
        {"29", {0, 0, 0}, {0, 0, 0}, 0},
        {"29", {-1, -1, -1}, {1.5f, 1, 1}, 0},
        {"29", {-16, -16, -24}, {16, 16, 32}, 1},
        {"29", {-16, -16, -20}, {16, 16, 20}, 1},  // no hull 3 in version 29
        {"29", {-16.5f, -16, -24}, {16, 16, 32}, 2},
        {"29", {-32, -32, -24}, {32, 32, 64}, 2},
        {"30", {-16, -16, -20}, {16, 16, 20}, 3},
        {"30", {-16, -16, -27}, {16, 16, 26.9f}, 3},
        {"30", {-16, -16, -27}, {16, 16, 27}, 1},
        {"bsp2", {-16, -16, -20}, {16, 16, 20}, 1},
    };
    for (const auto &c : cases) {
        Start(c.version);
        edict *door = Spawn({10, 20, 30}, {0, 0, 0}, {0, 0, 0}, SOLID_BSP);
        // A solid brush entity has to be a pusher, or choosing its hull ends in an error before
        // any size is looked at.
        ED_Fields(door)->movetype = 7;
        ED_Fields(door)->modelindex = 2;
        float offset[3];
        const clip_hull *hull = SV_ChooseHull(door, c.mins, c.maxs, offset);
        const model *mod = sv.models[2];
        // Compares addresses, so the hull has to be the model's own and not a copy with the same
        // numbers.
        EXPECT_EQ(hull, &mod->hulls[c.hull]) << c.version << " " << Vec3_ToText(c.mins) << " " << Vec3_ToText(c.maxs);
        const float origin[3] = {10, 20, 30};
        for (int a = 0; a < 3; a++)
            EXPECT_EQ(offset[a], hull->clip_mins[a] - c.mins[a] + origin[a]);
    }
}

TEST_F(TraceTest, BrushEntitiesNeedAPusherAndABrushModel) {
    Start("29");
    // A local object whose address goes into the global model list, so the slot has to be cleared
    // again before the test returns.
    model sprite = {};
    sprite.type = MODEL_SPRITE;
    sv.models[3] = &sprite;
    const float nothing[3] = {0, 0, 0};
    float offset[3];
    const struct {
        float movetype, modelindex;
        const char *error;
    } cases[] = {
        {7, 2, ""},
        {0, 2, "SOLID_BSP without MOVETYPE_PUSH"},
        {7, 3, "SOLID_BSP with a non bsp model"},
        {7, 4, "SOLID_BSP with a non bsp model"},
        {7, -1, "SOLID_BSP with a non bsp model"},
        {7, 1e30f, "SOLID_BSP with a non bsp model"},
        {7, std::numeric_limits<float>::quiet_NaN(), "SOLID_BSP with a non bsp model"},
    };
    for (const auto &c : cases) {
        edict *e = Spawn({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, SOLID_BSP);
        ED_Fields(e)->movetype = c.movetype;
        ED_Fields(e)->modelindex = c.modelindex;
        EXPECT_EQ(HostErrorOf([&] { SV_ChooseHull(e, nothing, nothing, offset); }), c.error) << c.modelindex;
        // Frees the entity at once, so that each case starts without the brush entities of earlier
        // ones.
        ED_FreeEdict(e);
    }
    sv.models[3] = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entities

// Boxes other than hull boxes meet the world as the hull box put at their mins: traces here end
// where a box of 16 still clears the east wall that way.
class EntityTraceTest : public TraceTest {
protected:
    // Starts version 29 for each test of this class, so the tests place entities straight away.
    // The base has to be set up first.
    void SetUp() override {
        TraceTest::SetUp();
        Start("29");
    }
    trace_result Move(std::vector<float> start, std::vector<float> end, float box = 0, int type = TRACE_NORMAL,
                      edict *ignore = nullptr) {
        const float mins[3] = {-box, -box, -box}, maxs[3] = {box, box, box};
        return SV_TraceMove(start.data(), mins, maxs, end.data(), type, ignore);
    }
    // A cube of 32 at (400, 400, 100).
    edict *Cube(int solid = SOLID_BOX, int flags = 0) {
        // It spans 384 to 416 in x and y and 84 to 116 in z. The tests below choose their lines by
        // these faces.
        edict *e = Spawn({400, 400, 100}, {-16, -16, -16}, {16, 16, 16}, solid);
        ED_Fields(e)->flags = static_cast<float>(flags);
        return e;
    }
};

TEST_F(EntityTraceTest, BoxesAreHitWhereTheMovingBoxMeetsThem) {
    edict *cube = Cube();
    // Lines run along x. For a moving box of 8 the cube's face moves out to 384 - 8 = 376. At y
    // 423 the box still reaches down to 415 and hits; at 425 it ends at 417, past the cube's side
    // at 416.
    const struct {
        const char *what;
        float box;
        float y;
        int type;
        bool hit;
        float face;  // the x where the moving box meets the cube
    } cases[] = {
        {"point", 0, 400, TRACE_NORMAL, true, 384},
        {"box", 8, 400, TRACE_NORMAL, true, 376},
        {"box at the edge", 8, 423, TRACE_NORMAL, true, 376},
        {"box beside", 8, 425, TRACE_NORMAL, false, 0},
        {"point past a monster", 0, 430, TRACE_NORMAL, false, 0},
        {"no monsters", 0, 400, TRACE_NO_MONSTERS, false, 0},
    };
    for (const auto &c : cases) {
        const trace_result trace = Move({300, c.y, 100}, {470, c.y, 100}, c.box, c.type);
        EXPECT_EQ(trace.entity, c.hit ? cube : nullptr) << c.what;
        EXPECT_NEAR(trace.fraction, c.hit ? Fraction(300, c.face, 470) : 1.0f, 1e-6) << c.what;
        if (c.hit) {
            EXPECT_EQ(trace.plane_normal[0], -1.0f) << c.what;
            EXPECT_NEAR(trace.end_position[0], c.face - 0.03125f, 1e-3) << c.what;
        }
    }
}

TEST_F(EntityTraceTest, MissilesHitMonstersFifteenUnitsAround) {
    edict *monster = Cube(SOLID_SLIDE_BOX, FL_MONSTER);
    // 14 units beside the monster's box.
    trace_result missile = Move({300, 430, 100}, {470, 430, 100}, 0, TRACE_MISSILE);
    EXPECT_EQ(missile.entity, monster);
    // The monster's box grows by 15 on each side: its y side moves from 416 to 431, which takes in
    // the line at 430, and its near face from 384 to 369.
    EXPECT_NEAR(missile.fraction, Fraction(300, 384 - 15, 470), 1e-6);
    EXPECT_EQ(Move({300, 430, 100}, {470, 430, 100}).entity, nullptr);
    // Others than monsters are tested with the missile's own box.
    ED_Fields(monster)->flags = 0;
    EXPECT_EQ(Move({300, 430, 100}, {470, 430, 100}, 0, TRACE_MISSILE).entity, nullptr);
}

TEST_F(EntityTraceTest, TheIgnoredEntityItsOwnerWhatItOwnsAndPointEntitiesForSizedMovers) {
    edict *mover = Spawn({300, 300, 100}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);  // out of the way
    edict *target = Cube();
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, target);
    // Here the target is itself the entity to ignore.
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, target).entity, nullptr);

    ED_Fields(mover)->owner = ED_ToHandle(target);
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, nullptr) << "its owner";
    // Cleared so that the next check depends on the link in the other direction alone.
    ED_Fields(mover)->owner = 0;
    ED_Fields(target)->owner = ED_ToHandle(mover);
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, nullptr) << "what it owns";
    ED_Fields(target)->owner = 0;

    // A target without size (a point entity) is passed by a mover with size, not by a point.
    ED_Fields(target)->size[0] = 0;
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, nullptr);
    // The trace still uses a box of 8. The rule reads the mover's size field, not the box handed
    // to the trace, so the target is hit again.
    ED_Fields(mover)->size[0] = 0;
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, target);
}

TEST_F(EntityTraceTest, SoftBoxesGiveWayAndProtectedClientsPassPlayers) {
    const struct {
        int mover, target;
        bool blocked;
    } cases[] = {
        {SOLID_BOX, SOLID_SOFT_BOX, true},         {SOLID_SLIDE_BOX, SOLID_SOFT_BOX, false},
        {SOLID_SOFT_BOX, SOLID_SLIDE_BOX, false},  {SOLID_SOFT_BOX, SOLID_SOFT_BOX, false},
        {SOLID_SOFT_BOX, SOLID_BOX, true},         {SOLID_SLIDE_BOX, SOLID_SLIDE_BOX, true},
    };
    for (const auto &c : cases) {
        ResetEntities();
        // Spawned at the start of the line and passed as the entity to ignore. The trace takes its
        // solid type from there, since a bare box has none.
        edict *mover = Spawn({300, 400, 100}, {-8, -8, -8}, {8, 8, 8}, c.mover);
        edict *target = Cube(c.target);
        EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}, 8, TRACE_NORMAL, mover).entity, c.blocked ? target : nullptr)
            << c.mover << " into " << c.target;
    }
    ResetEntities();
    edict *player = Cube(SOLID_SLIDE_BOX);
    edict *crate = Spawn({400, 300, 100}, {-16, -16, -16}, {16, 16, 16}, SOLID_BOX);
    // While this is set the slide box lets the line through and the crate still stops it. Set back
    // to 0 further down, it brings the hit back, so the setting alone made the difference.
    sv.protected_client = 1;
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}).entity, nullptr);
    EXPECT_EQ(Move({300, 300, 100}, {470, 300, 100}).entity, crate);
    sv.protected_client = 0;
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}).entity, player);
}

TEST_F(EntityTraceTest, StartingInsideAnEntityIsStartSolidAndStuckEntitiesAreFound) {
    edict *cube = Cube();
    const trace_result inside = Move({400, 400, 100}, {410, 400, 100});
    EXPECT_TRUE(inside.start_solid);
    EXPECT_TRUE(inside.all_solid);
    EXPECT_EQ(inside.entity, cube);
    // The line starts inside and ends at x 480, beyond the cube's face at 416. Leaving is no hit,
    // so the fraction stays 1, but the entity started in is still named.
    const trace_result leaving = Move({410, 400, 100}, {480, 400, 100});
    EXPECT_TRUE(leaving.start_solid);
    EXPECT_FALSE(leaving.all_solid);
    EXPECT_EQ(leaving.fraction, 1.0f);
    EXPECT_EQ(leaving.entity, cube);
    // The cube is nearer than the wall behind it, and start solid in the world stays set.
    const trace_result from_wall = Move({-32, 400, 100}, {480, 400, 100});
    EXPECT_TRUE(from_wall.start_solid);
    EXPECT_EQ(from_wall.entity, cube);

    // An entity is not stuck in itself: the cube is left out of its own test. The two below are
    // held by the world.
    EXPECT_EQ(SV_CheckEntityStuck(cube), nullptr);
    edict *buried = Spawn({-32, 400, 100}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    EXPECT_EQ(SV_CheckEntityStuck(buried), sv.edicts);
    // The origin at x 4 is in open space, but the box reaches to -4, behind the wall's face at 0.
    // The whole box is tested, not its origin.
    edict *half_in = Spawn({4, 400, 100}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    EXPECT_EQ(SV_CheckEntityStuck(half_in), sv.edicts);
}

TEST_F(EntityTraceTest, ATriggerAmongTheSolidsIsARecoverableError) {
    edict *cube = Cube();
    // Still filed among the solids, the entity is found by the trace with a type that does not
    // belong there. A type of SOLID_NONE in the same list is merely passed over.
    ED_Fields(cube)->solid = SOLID_TRIGGER;  // changed without relinking
    EXPECT_EQ(HostErrorOf([&] { Move({300, 400, 100}, {470, 400, 100}); }), "Trigger in clipping list");
    ED_Fields(cube)->solid = SOLID_NONE;
    EXPECT_EQ(Move({300, 400, 100}, {470, 400, 100}).entity, nullptr);
}

// The map's brush model (a block of 64 x 32 x 64 at (64, 64, 0)) as an entity at (300, 300, 50).
class BrushEntityTest : public TraceTest {
protected:
    edict *Block(int protocol, std::vector<float> angles) {
        // The world is started here because the protocol has to be known from the start; it
        // decides whether the angles turn the hull.
        Start("29", protocol);
        const model *mod = sv.models[2];
        edict *e = Spawn({300, 300, 50}, {mod->mins[0], mod->mins[1], mod->mins[2]},
                         {mod->maxs[0], mod->maxs[1], mod->maxs[2]}, SOLID_BSP);
        edict_fields *v = ED_Fields(e);
        v->movetype = 7;
        v->modelindex = 2;
        for (int a = 0; a < 3; a++)
            v->angles[a] = angles[a];
        // Linked again now that the angles are set, so that the area covers the turned block. A
        // quarter turn moves it from x 364..428 to 204..236, where a link made for the unturned
        // box would not find it.
        SV_AreaLinkEdict(e, 0);
        return e;
    }
    static trace_result Move(std::vector<float> start, std::vector<float> end, std::vector<float> mins = {0, 0, 0},
                             std::vector<float> maxs = {0, 0, 0}) {
        return SV_TraceMove(start.data(), mins.data(), maxs.data(), end.data(), TRACE_NORMAL, nullptr);
    }
};

TEST_F(BrushEntityTest, BrushEntitiesAreTracedThroughTheirHullsAtTheirOrigin) {
    edict *block = Block(PROTOCOL_EXTENDED, {0, 0, 0});  // at x 364..428, y 364..396, z 50..114
    const trace_result point = Move({330, 380, 80}, {450, 380, 80});
    EXPECT_EQ(point.entity, block);
    EXPECT_NEAR(point.end_position[0], 364 - 0.03125f, 1e-3);
    EXPECT_EQ(point.plane_normal[0], -1.0f);
    // The face is at x 64 in the model and the normal is turned to -1, which gives -64. Moved to
    // the entity's place the face is at 364, but the distance is not shifted along.
    EXPECT_EQ(point.plane_distance, -64.0f) << "in the model's own space";
    const trace_result box = Move({300, 380, 80}, {450, 380, 80}, {-16, -16, -24}, {16, 16, 32});
    EXPECT_EQ(box.entity, block);
    // The box reaches 16 ahead of its origin, so it stops at 364 - 16 = 348, less the 1/32.
    EXPECT_NEAR(box.end_position[0], 348 - 0.03125f, 1e-3);
    EXPECT_EQ(Move({330, 420, 80}, {450, 420, 80}).entity, nullptr);

    // Under 666 the angles do not turn the hull.
    ED_Fields(block)->angles[1] = 90;
    EXPECT_EQ(Move({330, 380, 80}, {450, 380, 80}).entity, block);
}

TEST_F(BrushEntityTest, UnderTheRotatingProtocolTurnedBrushEntitiesTurnTheirHulls) {
    // A quarter turn puts the block at x 204..236, y 364..428.
    edict *block = Block(PROTOCOL_ROTATING, {0, 90, 0});
    EXPECT_EQ(Move({330, 380, 80}, {450, 380, 80}).entity, nullptr);
    // The line is turned into the model's space, where it runs along another axis. It enters the
    // world's face at y 364, so the fraction is (363.96875 - 330) / 120, about 0.283.
    const trace_result hit = Move({220, 330, 80}, {220, 450, 80});
    EXPECT_EQ(hit.entity, block);
    EXPECT_NEAR(hit.fraction, Fraction(330, 364, 450), 1e-5);
    EXPECT_NEAR(hit.end_position[0], 220, 1e-3);
    EXPECT_NEAR(hit.end_position[1], 364 - 0.03125f, 1e-3);
    EXPECT_NEAR(hit.plane_normal[0], 0, 1e-5);
    EXPECT_NEAR(hit.plane_normal[1], -1, 1e-5) << "turned back into the world";

    // Starting inside and ending outside keeps the world's end position.
    const trace_result out = Move({220, 380, 80}, {220, 500, 80});
    EXPECT_TRUE(out.start_solid);
    EXPECT_EQ(out.fraction, 1.0f);
    // Exact on purpose: turning the end into the model's space and back would leave rounding
    // errors, so a trace that hits nothing has to return the end it was given.
    EXPECT_EQ(out.end_position[0], 220.0f);
    EXPECT_EQ(out.end_position[1], 500.0f);
    EXPECT_EQ(out.end_position[2], 80.0f);
}

}  // namespace
