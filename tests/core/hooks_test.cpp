// Tests of the application hook record and the memory helpers beside it
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hooks.h"

namespace {

// Checks what Core_Init stores, how fatal errors end the process and what the memory helpers
// return at their limits. The hook record, application name and user pointer are globals shared by
// the tests, so the test that installs its own hook goes back to the defaults before it ends. The
// death tests run their statements in a child process, which keeps their changes out of the tests
// after them.
int recorded_frees;
void CountingFree(void *block) {
    recorded_frees++;
    std::free(block);
}

TEST(CoreHooks, InitKeepsCopiesAndCutsLongNames) {
    std::string name(1500, 'n');
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.free = CountingFree;
    Core_Init(name.c_str(), &hooks, &recorded_frees);
    hooks.free = std::free;  // the library keeps its own copy
    EXPECT_EQ(std::strlen(core_app_name), 1023u);
    EXPECT_EQ(core_user_pointer, &recorded_frees);

    // Cleared after Core_Init, so the count of 2 comes from the two calls below: one with null,
    // one with a real block.
    recorded_frees = 0;
    EXPECT_EQ(Core_Free(nullptr), nullptr);  // null still reaches the slot
    EXPECT_EQ(Core_Free(std::malloc(4)), nullptr);
    EXPECT_EQ(recorded_frees, 2);

    // A null record selects the default hooks, which also takes CountingFree out again for later
    // tests.
    Core_Init("PellTest", nullptr, nullptr);
    EXPECT_STREQ(core_app_name, "PellTest");
    EXPECT_EQ(core_hooks.free, Core_DefaultHooks.free);
}

TEST(CoreHooksDeathTest, DefaultFatalPrintsAndExitsWithOne) {
    EXPECT_EXIT(Core_Fatal("broken %s %d", "thing", 7), testing::ExitedWithCode(1), "broken thing 7\n: ");
    std::string long_text(3000, 'x');
    // cut at 1022 characters before the line end
    EXPECT_EXIT(Core_DefaultFatal("%s", long_text.c_str()), testing::ExitedWithCode(1),
                "^" + std::string(1022, 'x') + "\n: ");
}

TEST(CoreHooksDeathTest, FatalBeforeInitStillExits) {
    // The record is emptied in the child process alone; the parent keeps its hooks.
    EXPECT_EXIT(
        {
            core_hooks = Core_Hooks{};  // every slot empty, as before any Core_Init
            Core_Fatal("early");
        },
        testing::ExitedWithCode(1), "early");
}

TEST(CoreMemory, CaseCompareAndFind) {
    struct Case { const char *a, *b; size_t n; int want; };
    const Case cases[] = {
        {"ABC", "abd", 3, -1}, {"ABC", "abd", 2, 0}, {"abd", "ABC", 3, 1},
        {"x", "y", 0, 0}, {"[", "a", 1, -1},  // '[' sorts below 'a' after folding 'A'..'Z' only
    };
    for (const Case &c : cases)
        EXPECT_EQ(Core_MemCaseCompare(c.a, c.b, c.n), c.want) << c.a << " vs " << c.b << " over " << c.n;

    const char hay[] = "Hello World";
    EXPECT_EQ(Core_MemCaseFind(hay, 11, "WORLD", 5), hay + 6);
    EXPECT_EQ(Core_MemCaseFind(hay, 11, "worlds", 6), nullptr);
    EXPECT_EQ(Core_MemCaseFind(hay, 0, "", 0), nullptr);
    EXPECT_EQ(Core_MemCaseFind(hay, 3, "Hello", 5), nullptr);
    EXPECT_EQ(Core_MemCaseFindChar(hay, 'w', 11), hay + 6);
    EXPECT_EQ(Core_MemCaseFindChar(hay, 'z', 11), nullptr);
}

TEST(CoreMemory, SmallRoutines) {
    const unsigned char zeros[] = {0, 0, 0, 5, 0};
    EXPECT_EQ(Core_MemFirstNonZero(zeros, 5), 3u);
    EXPECT_EQ(Core_MemFirstNonZero(zeros, 3), 0u);

    size_t size = 0;
    // Three characters and the terminator make the reported size 4.
    char *copy = Core_MemDupTerminated("abcdef", 3, &size);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(size, 4u);
    Core_Free(copy);

    char buf[8] = "zzzzzzz";
    // The limit of 4 counts the terminator, so three characters fit.
    EXPECT_STREQ(Core_CopyTerminated(buf, "hello", 4), "hel");

    auto *block = static_cast<unsigned char *>(std::malloc(4));
    std::memset(block, 0xAA, 4);
    block = static_cast<unsigned char *>(Core_ReallocZeroed(block, 8, 4));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(block[i], 0xAA);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(block[i], 0);
    // The old size, 8, is larger than the new one here, so there is no new tail to clear and the
    // kept bytes must survive.
    block = static_cast<unsigned char *>(Core_ReallocZeroed(block, 2, 8));
    EXPECT_EQ(block[1], 0xAA);
    Core_Free(block);

    // Length 4 takes in the terminator, so the copy can be compared as a string.
    auto *dup = static_cast<char *>(Core_MemDup("xyz", 4));
    EXPECT_STREQ(dup, "xyz");
    Core_Free(dup);
}

}  // namespace
