// Test support: the test programs' entry
#include <gtest/gtest.h>

#include "core/hooks.h"
#include "tests/support/support.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Core_Init("PellTest", nullptr, nullptr);
    TestConsole_Install();
    return RUN_ALL_TESTS();
}
