// Test support: the test programs' entry
#include <gtest/gtest.h>

#include "core/hooks.h"
#include "program/program.h"
#include "tests/support/support.h"

namespace {

// A graphics driver loaded by a test stays loaded for the rest of the run.
class KeepDriversAfterEachTest : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override { KeepGraphicsDriversLoaded(); }
};

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new KeepDriversAfterEachTest);
    Core_Init("PellTest", nullptr, nullptr);
    Program_Install();  // the lower layers reach the upper ones as in the program
    TestConsole_Install();
    return RUN_ALL_TESTS();
}
