// Test support: the test programs' entry
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "program/program.h"
#include "tests/support/support.h"

namespace {

int NoteGraphicsDriver(dl_phdr_info *info, size_t, void *names) {
    if (std::strstr(info->dlpi_name, "/dri/"))
        static_cast<std::vector<std::string> *>(names)->emplace_back(info->dlpi_name);
    return 0;
}

// Mesa unloads its graphics driver when the last display that used it closes, and what the
// driver still holds is then reported as a leak of a nameless module that no suppression can
// match; once loaded, a driver stays loaded for the rest of the run.
class KeepGraphicsDriversLoaded : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override {
        std::vector<std::string> names;
        dl_iterate_phdr(NoteGraphicsDriver, &names);
        for (const std::string &name : names)
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
};

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::UnitTest::GetInstance()->listeners().Append(new KeepGraphicsDriversLoaded);
    Core_Init("PellTest", nullptr, nullptr);
    Program_Install();  // the lower layers reach the upper ones as in the program
    TestConsole_Install();
    return RUN_ALL_TESTS();
}
