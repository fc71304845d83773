// Tests of the command-line module: switch lookup and values, the joined line, game kind, dedicated flag
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "memory_fixture.h"

namespace {

// The value after a switch, as callers read it: only when the switch is not the last argument.
const char *SwitchValue(const char *name) {
    // COM_ArgIndex answers 0 for a switch that is not there, so 0 can be tested as false. That
    // works because no switch is ever found at entry 0.
    int index = COM_ArgIndex(name);
    // The bound matters because the table holds an end entry " " at com_argc. Without it a last
    // switch such as -port would seem to have a value of one space.
    return index && index + 1 < com_argc ? com_argv[index + 1] : nullptr;
}

TEST(CommandLine, SwitchesAndTheirValues) {
    // Eight arguments give com_argc 9, since entry 0 is filled with an empty name and the first
    // switch lands at index 1.
    SetCommandLine({"-game", "mymod", "+map", "start", "-dedicated", "8", "-Dedicated", "-port"});
    struct Case {
        const char *name;
        int index;
        const char *value;
    };
    const Case cases[] = {
        {"-game", 1, "mymod"},
        {"+map", 3, "start"},
        {"-dedicated", 5, "8"},
        {"-Dedicated", 7, "-port"},  // compared case-sensitively
        {"-port", 8, nullptr},       // the last argument has no value
        {"-listen", 0, nullptr},
        {"", 0, nullptr},  // entry 0 is the program-name slot and never matches
    };
    for (const Case &c : cases) {
        EXPECT_EQ(COM_ArgIndex(c.name), c.index) << c.name;
        const char *value = SwitchValue(c.name);
        EXPECT_EQ(value ? std::string(value) : "(none)", c.value ? c.value : "(none)") << c.name;
    }
    EXPECT_EQ(com_argc, 9);
    EXPECT_STREQ(com_argv[com_argc], " ") << "the end entry";
    // The leading space is the separator after the empty entry 0.
    EXPECT_STREQ(com_cmdline, " -game mymod +map start -dedicated 8 -Dedicated -port");
    EXPECT_EQ(cvar_renderer_kind, 0);
    EXPECT_EQ(cvar_platform_flag, 1);
}

TEST(CommandLine, NullEntriesAreSkipped) {
    // The null entry keeps its place, so -x stays at index 2. In the joined line it adds no text
    // but still its separator, hence two spaces before -x.
    const char *vector[] = {"", nullptr, "-x"};
    COM_SetupArgs(3, vector);
    EXPECT_EQ(COM_ArgIndex("-x"), 2);
    EXPECT_STREQ(com_cmdline, "  -x");
}

TEST(CommandLine, GameKindAndDedicatedFlag) {
    struct Case {
        std::initializer_list<const char *> arguments;
        int kind;
        int dedicated;
    };
    // When two game switches are given, the higher kind wins in either order: -osmund with -tessel
    // is 4 both ways.
    const Case cases[] = {
        {{}, 0, 0},
        {{"-tessel"}, 1, 0},
        {{"-vantrel"}, 2, 0},
        {{"-ferrow"}, 3, 0},
        {{"-osmund"}, 4, 0},
        {{"-osmund", "-tessel"}, 4, 0},
        {{"-tessel", "-osmund"}, 4, 0},
        {{"-ferrow", "-vantrel"}, 3, 0},
        {{"-vantrel", "-tessel"}, 2, 0},
        {{"-Tessel"}, 0, 0},
        {{"-dedicated"}, 0, 1},
        {{"-dedicated", "4", "-ferrow"}, 3, 1},
        {{"-Dedicated"}, 0, 0},
        {{"dedicated"}, 0, 0},
    };
    for (const Case &c : cases) {
        // Rows run in one process, so the 0 expected for -Tessel right after a row of kind 2 also
        // shows that no earlier result is carried over.
        SetCommandLine(c.arguments);
        EXPECT_EQ(game_kind, c.kind) << com_cmdline;
        EXPECT_EQ(is_dedicated_server, c.dedicated) << com_cmdline;
    }
}

TEST(CommandLine, KeepsFiftyArgumentsAndA255CharacterLine) {
    // Entry 0 is the empty program name. The zero padding makes every other argument six
    // characters long, which keeps the cut position below easy to work out.
    std::vector<std::string> texts{""};
    for (int i = 1; i < 60; i++)
        texts.push_back((i < 10 ? "-opt0" : "-opt") + std::to_string(i));
    std::vector<const char *> vector;
    for (const std::string &t : texts)
        vector.push_back(t.c_str());
    COM_SetupArgs(static_cast<int>(vector.size()), vector.data());
    // Entry 0 counts towards the fifty, so the last argument kept is -opt49 and slot 50 holds the
    // end entry.
    EXPECT_EQ(com_argc, 50);
    EXPECT_EQ(COM_ArgIndex("-opt49"), 49);
    EXPECT_EQ(COM_ArgIndex("-opt50"), 0);
    EXPECT_STREQ(com_argv[50], " ");

    std::string joined;
    for (int i = 0; i < 50; i++)
        joined += texts[i] + " ";
    joined = joined.substr(0, 255);
    // Entry 0 gives one character and each argument seven with its space, so -opt36 begins at 1 +
    // 35 * 7 = 246. Its digits are at 250 and 251, and the cut at 255 leaves only "-o" of the next
    // one.
    EXPECT_EQ(joined.substr(250), "36 -o");
    EXPECT_EQ(std::string(com_cmdline), joined) << "cut in the middle of an argument";
    EXPECT_STREQ(com_argv[49], "-opt49") << "the table keeps every argument whole";

    std::string long_value(300, 'v');
    SetCommandLine({"-game", long_value.c_str()});
    // " -game " takes 7 of the 255 characters, which leaves 248 for the value.
    EXPECT_EQ(std::string(com_cmdline), " -game " + std::string(248, 'v'));
    EXPECT_EQ(std::string(SwitchValue("-game")), long_value);
}

TEST(CommandLine, StripToBaseName) {
    struct Case {
        const char *path;
        size_t size;
        const char *name;
    };
    // The size counts the terminator: 4 leaves "pla". The fallback name obeys it too, so a size of
    // 3 gives "?m".
    const Case cases[] = {
        {"maps/e1m1.bsp", 64, "e1m1"},
        {"progs/a.mdl", 64, "?model?"},     // a one-character name
        {"a.b/c", 64, "?model?"},           // the last dot lies in a folder name
        {"progs/player.mdl", 4, "pla"},     // cut to the buffer
        {"noextension", 64, "noextension"},
        {"dir/sub/file.tar.gz", 64, "file.tar"},
        {"", 64, "?model?"},
        {"x.mdl", 3, "?m"},
    };
    for (const Case &c : cases) {
        // The filler makes a call that leaves the buffer alone fail, which matters most for the
        // empty path.
        char buffer[64] = "untouched";
        COM_StripToBaseName(c.path, buffer, c.size);
        EXPECT_STREQ(buffer, c.name) << c.path;
    }
}

}  // namespace
