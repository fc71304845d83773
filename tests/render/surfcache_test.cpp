// Render tests: the surface cache's sizes, allocation, splits, wrap and guard
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/dspans.h"
#include "render/surfcache.h"
#include "tests/support/support.h"

namespace {

// Up to 320x200, which is 64000 pixels, the size stays at 614400 bytes, and each pixel beyond that
// adds 3. At 640x480 there are 243200 more pixels, so 614400 + 729600 = 1344000. The switch counts
// in units of 1024 bytes and replaces the size worked out from the frame.
TEST(SurfaceCacheSize, FollowsTheFrameOrTheSwitch) {
    struct Case {
        std::vector<const char *> switches;
        int width, height, bytes;
    } cases[] = {
        {{}, 320, 200, 614400},
        {{}, 200, 100, 614400},
        {{}, 321, 200, 614400 + 3 * 200},
        {{}, 640, 480, 1344000},
        {{"-surfcachesize", "1024"}, 640, 480, 1048576},
        {{"-surfcachesize", "1024"}, 320, 200, 1048576},
        {{"-surfcachesize"}, 640, 480, 1344000},       // no number after it: ignored
        {{"-surfcachesize", "1"}, 640, 480, SURFCACHE_MIN_BYTES},  // raised to one largest block
        {{"-surfcachesize", "-5"}, 640, 480, SURFCACHE_MIN_BYTES},
    };
    for (const Case &c : cases) {
        SetTestCommandLine(c.switches);
        EXPECT_EQ(D_SurfaceCacheBytes(c.width, c.height), c.bytes) << c.width << "x" << c.height << " with "
                                                                   << c.switches.size() << " words";
    }
    // The command line is shared state, so the last case's switches must not reach the next test.
    SetTestCommandLine({});
    EXPECT_EQ(SURFCACHE_MIN_BYTES, 65600 + 4);
}

class SurfaceCacheTest : public testing::Test {
protected:
    // Back into the cache's own region: the test's is freed with the fixture.
    void TearDown() override { D_AllocSurfaceCache(320, 200); }
    // Gives the cache a region of the usable bytes plus 4 for the guard. The vector's storage may
    // move when it is assigned, so the cache has to be given the pointer again each time. The
    // thrash flag is cleared in case an earlier test left it set.
    void Use(int usable) {
        memory.assign(static_cast<size_t>(usable) + 4, 0xEE);
        D_SetSurfaceCacheMemory(memory.data(), usable + 4);
        D_StartCacheFrame();
        surfcache_thrash = 0;
    }
    int Offset(const surfcache_block *b) const {
        return static_cast<int>(reinterpret_cast<const uint8_t *>(b) - memory.data());
    }
    std::vector<uint8_t> memory;
    CatchSystemError fatal;
};

TEST_F(SurfaceCacheTest, BlockSizesAndRefusals) {
    Use(1 << 20);
    // A block takes 64 bytes more than the size asked for, rounded up to a multiple of 4: 64 + 1
    // becomes 68 and 64 + 5 becomes 72. A width of 0 is accepted.
    struct Case {
        int width, size, bytes;
    } cases[] = {{16, 256, 320}, {16, 1, 68}, {0, 1, 68}, {256, 65536, 65600}, {3, 5, 72}};
    for (const Case &c : cases) {
        const surfcache_block *b = D_SCAlloc(c.width, c.size);
        EXPECT_EQ(b->size, c.bytes) << c.width << " " << c.size;
        EXPECT_EQ(b->width, c.width);
        EXPECT_TRUE(b->owner == nullptr);
    }
    // These lie one step outside the limits: a width of 0 to 256 and a size of 1 to 65536.
    struct Bad {
        int width, size;
        const char *text;
    } bad[] = {{257, 1, "D_SCAlloc: bad cache width 257"},
               {-1, 1, "D_SCAlloc: bad cache width -1"},
               {16, 0, "D_SCAlloc: bad cache size 0"},
               {16, 65537, "D_SCAlloc: bad cache size 65537"}};
    for (const Bad &c : bad) {
        try {
            D_SCAlloc(c.width, c.size);
            ADD_FAILURE() << c.text;
        } catch (const SystemErrorThrown &e) {
            EXPECT_EQ(e.message, c.text);
        }
    }
}

// What is left over becomes a free block only when it is larger than 256 bytes. At 256 the
// allocated block keeps it and is 65856 bytes long.
TEST_F(SurfaceCacheTest, LeftoverOf256StaysWith260Splits) {
    for (int leftover : {256, 260}) {
        Use(65600 + leftover);
        const surfcache_block *b = D_SCAlloc(256, 65536);
        if (leftover == 256) {
            EXPECT_EQ(b->size, 65600 + 256);
            EXPECT_TRUE(b->next == nullptr);
        } else {
            EXPECT_EQ(b->size, 65600);
            ASSERT_TRUE(b->next != nullptr);
            EXPECT_EQ(b->next->size, 260);
            EXPECT_TRUE(b->next->owner == nullptr);
        }
    }
}

TEST_F(SurfaceCacheTest, WrapsToTheBaseAndASecondWrapIsThrashing) {
    Use(3 * 65600 + 1000);  // the 1000 left over stays a block of its own
    surfcache_block *slots[8] = {};
    // The owner holds the slot's address, and through it the cache can null the slot when it
    // evicts the block.
    auto take = [&](int i) {
        surfcache_block *b = D_SCAlloc(256, 65536);
        slots[i] = b;
        b->owner = &slots[i];
        return b;
    };
    EXPECT_EQ(Offset(take(0)), 0);
    EXPECT_EQ(Offset(take(1)), 65600);
    EXPECT_EQ(Offset(take(2)), 2 * 65600);
    EXPECT_EQ(surfcache_thrash, 0);
    // The frame now starts at offset 196800, behind the third block, so one wrap to the base is
    // allowed before the cache comes round to that place again.
    D_StartCacheFrame();
    EXPECT_EQ(Offset(take(3)), 0) << "no room before the end: back to the base";
    EXPECT_EQ(slots[0], nullptr) << "the evicted block's surface still points at it";
    EXPECT_EQ(surfcache_thrash, 0);
    take(4);
    take(5);
    EXPECT_EQ(surfcache_thrash, 1) << "past the frame's start a second time";
    D_ClearSurfaceCache();
    for (int i : {3, 4, 5})
        EXPECT_EQ(slots[i], nullptr);
    EXPECT_EQ(Offset(D_SCAlloc(16, 16)), 0) << "a flush starts again at the base";
}

TEST_F(SurfaceCacheTest, BadGuardBytesAreCaught) {
    Use(1 << 16 << 2);
    D_SCAlloc(16, 16);
    // The guard is the last 4 bytes of the region. This spoils the third of them, and the next
    // allocation has to notice.
    memory[memory.size() - 2] = 7;
    try {
        D_SCAlloc(16, 16);
        ADD_FAILURE() << "a broken guard passed";
    } catch (const SystemErrorThrown &e) {
        EXPECT_EQ(e.message, "D_CheckCacheGuard: failed");
    }
    D_WriteCacheGuard();
    EXPECT_NO_THROW(D_SCAlloc(16, 16));
}

// Each view's set-up takes the rover's place as its frame's start: two blocks a frame in a ring
// of three wrap every other frame, once, which is no thrashing.
TEST_F(SurfaceCacheTest, EachViewCountsItsOwnWraps) {
    Use(3 * 65600 + 1000);
    // Frame 0 takes offsets 0 and 65600; frame 1 takes 131200 and then wraps to 0. Nothing here
    // calls D_StartCacheFrame, so D_PrepareView has to set the new start, or the wraps of several
    // frames would add up to thrashing.
    for (int frame = 0; frame < 6; frame++) {
        D_PrepareView();
        D_SCAlloc(256, 65536);
        D_SCAlloc(256, 65536);
        EXPECT_EQ(surfcache_thrash, 0) << "frame " << frame;
    }
}

}  // namespace
