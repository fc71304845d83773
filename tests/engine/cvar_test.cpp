// Tests of console variables: registration, setters and callbacks, overrides, placeholders
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "engine/cmdline.h"
#include "net/net.h"

namespace {

using CvarTest = CommandTest;

// Returns the names in link order and does not sort them, so a comparison with its result also
// checks the order of cvar_list.
std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (const cvar *v = cvar_list; v; v = v->next)
        names.push_back(v->name);
    return names;
}

TEST_F(CvarTest, TheOwnerRegistersItsRecordsOfAvailableClassesInNameOrder) {
    // The underscore has a lower character code than the small letters, which puts _cl_name at the
    // head of the list.
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"_cl_name", "cfg_unbindall", "cmdline", "con_verbose", "counted",
                                                       "crosshair", "fov", "platform_class", "sensitivity",
                                                       "software_class", "sv_friction", "sv_gravity", "viewsize"}));
    for (const char *name : {"gl_hardware", "never_class", "capture_class", "hn_rbrint"})
        EXPECT_EQ(TestRecord(name)->flags & CVAR_REGISTERED, 0) << name;
    const cvar *fov = TestRecord("fov");
    EXPECT_EQ(fov->flags, CVAR_ARCHIVE | CVAR_OVERRIDABLE | CVAR_REGISTERED);
    EXPECT_STREQ(fov->text, "90");
    EXPECT_STREQ(fov->default_text, "90");
    // Both numbers start from the default text. They part only while a server's override is in
    // force, when value moves and user_value stays.
    EXPECT_EQ(fov->value, 90.0f);
    EXPECT_EQ(fov->user_value, 90.0f);
}

TEST_F(CvarTest, RegisteringTwiceOrOverACommandIsRefused) {
    Cmd_RegisterModule(TestModule);  // the commands first, then every variable again
    std::string printed = TestConsole_Text();
    EXPECT_NE(printed.find("Cmd_AddCommand: count already defined\n"), std::string::npos);
    EXPECT_NE(printed.find("Can't register variable fov, already defined\n"), std::string::npos);
    // The second registration neither links a record twice nor drops one: the list still has the
    // 13 names of the test above.
    EXPECT_EQ(ListedNames().size(), 13u);

    TestConsole_Clear();
    // The record is local to the test, so the refusal must also leave it out of cvar_list, which
    // the lookup below checks.
    cvar clash = Cvar_Make(nullptr, "echo", "1", 0, "named like a command");
    Cvar_RegisterVariable(&clash);
    EXPECT_EQ(TestConsole_Text(), "Cvar_RegisterVariable: echo is a command\n");
    EXPECT_EQ(Cvar_Lookup("echo"), nullptr);
}

TEST_F(CvarTest, TheCallbackRunsAfterEveryChangeOfTheText) {
    cvar *fov = TestRecord("fov");
    struct Step {
        const char *text;
        int changes;
    };
    // The counts are running totals and depend on the text, not the number: "90" equals the
    // default and adds nothing, a repeated "100" adds nothing, but "1" to "1.0" counts although
    // both read as 1.
    const Step steps[] = {{"90", 0}, {"100", 1}, {"100", 1}, {"1", 2}, {"1.0", 3}, {"1.0", 3}, {"abc", 4}};
    for (const Step &s : steps) {
        Cvar_Set("fov", s.text);
        EXPECT_EQ(cvar_changes, s.changes) << s.text;
        // This holds at the first step too, where the count is still 0, so the last text recorded
        // before the test has to be the default of fov.
        EXPECT_EQ(cvar_last_change, fov->text);
    }
    // The last step left "abc" as the text, and text without a leading number reads as 0.
    EXPECT_EQ(fov->value, 0.0f);
    // Registration runs it once with the default.
    cvar late = Cvar_Make(nullptr, "late_one", "7", 0, "", CountChange);
    Cvar_RegisterVariable(&late);
    // Four changes came from the steps above, and the registration of late_one adds the fifth.
    EXPECT_EQ(cvar_changes, 5);
    EXPECT_EQ(cvar_last_change, "7");
}

TEST_F(CvarTest, SettersFormatNumbersAndReportUnknownNames) {
    Cvar_SetNumber("sensitivity", 2.5f);
    EXPECT_STREQ(TestRecord("sensitivity")->text, "2.5");
    Cvar_SetDirectNumber(TestRecord("sensitivity"), 1e30f);
    // A float cannot hold 1e30 exactly. The text is the nearest float written out in full, without
    // an exponent.
    EXPECT_STREQ(TestRecord("sensitivity")->text, "1000000015047466219876688855040");
    Cvar_SetNumber("sensitivity", -0.0f);
    // The sign of a negative zero survives the formatting, although -0 and 0 compare equal.
    EXPECT_STREQ(TestRecord("sensitivity")->text, "-0");
    TestConsole_Clear();
    Cvar_Set("nothing", "1");
    Cvar_SetNumber("nothing", 1);
    // The number setter reports a missing variable under the name Cvar_Set, so both calls print
    // the same line.
    EXPECT_EQ(TestConsole_Text(), "Cvar_Set: variable nothing not found\nCvar_Set: variable nothing not found\n");
    TestConsole_Clear();
    EXPECT_EQ(Cvar_GetNumber("nothing"), 0.0f);
    EXPECT_EQ(TestConsole_Text(), "Cvar nothing not found\n");  // a developer line
    EXPECT_STREQ(Cvar_GetText("nothing"), "");
    // Completion gives the first match in list order, so sv_friction comes before sv_gravity. An
    // empty prefix gives null and not the head of the list.
    EXPECT_STREQ(Cvar_CompleteName("sv_"), "sv_friction");
    EXPECT_EQ(Cvar_CompleteName(""), nullptr);
    // Records that are not registered are left alone.
    Cvar_SetDirect(TestRecord("gl_hardware"), "0");
    EXPECT_STREQ(TestRecord("gl_hardware")->text, "1");
}

TEST_F(CvarTest, ANamedVariableShowsItselfAndItsDefault) {
    EXPECT_EQ(Run("fov\n"), "\"fov\" is \"90\" [default value]\n");
    // Only the first argument becomes the value; the word after it is dropped. The next Run still
    // sees 100, because the runs of one test share the variables.
    EXPECT_EQ(Run("fov 100 ignored\nfov\n"), "\"fov\" is \"100\" [default: \"90\"]\n");
    EXPECT_EQ(Run("con_verbose 1\nfov\n"), "\"fov\" is \"100\" [default: \"90\"]\ninfo: Field of view.\n");
}

TEST_F(CvarTest, AServerOverridesOnlyTheValueOfOverridableVariables) {
    cvar *fov = TestRecord("fov");
    // The \x05 and \x06 lines bracket the text that counts as the server's. The last fov stands
    // after the \x06, so it is the user's own query and shows both numbers.
    EXPECT_EQ(Run("\x05\nfov 110\n\x06\nfov\n"), "\"fov\" is \"110\" (altered!)\nuser preference is \"90\"\n");
    EXPECT_STREQ(fov->text, "90");
    // An override changes the value and leaves the text alone, and the callback follows the text,
    // so it does not run.
    EXPECT_EQ(cvar_changes, 0);
    EXPECT_EQ(Cvar_AllowsServerOverride("fov"), 1);
    EXPECT_EQ(Cvar_AllowsServerOverride("sensitivity"), 0);
    // Clearing puts the user's number back into value and drops the flag. After that the variable
    // prints as if no server had touched it.
    Cvar_ClearOverrides();
    EXPECT_EQ(fov->value, 90.0f);
    EXPECT_EQ(fov->flags & CVAR_OVERRIDDEN, 0);
    EXPECT_EQ(Run("fov\n"), "\"fov\" is \"90\" [default value]\n");

    // A variable that is not overridable takes the server's number as its text.
    EXPECT_EQ(Run("\x05\nsensitivity 5.50\n\x06\n"), "");
    // The server's text is turned into a number and formatted again, so "5.50" is stored as "5.5".
    EXPECT_STREQ(TestRecord("sensitivity")->text, "5.5");
}

TEST_F(CvarTest, AServerMaySendNumbersOnly) {
    struct Case {
        const char *text;
        const char *printed;
        float value;
    };
    // A text that reads as zero passes only as "0" or as the empty text. "abc" reads as 0 and "-0"
    // equals 0, yet both are refused and crosshair keeps its 1.
    const Case cases[] = {
        {"abc", "Cvar_Set: Rejected request to set cvar crosshair to \"abc\"\n", 1},
        {"-0", "Cvar_Set: Rejected request to set cvar crosshair to \"-0\"\n", 1},
        {"0", "", 0},
        {"", "", 0},
        {"-2", "", -2},
    };
    for (const Case &c : cases) {
        // Drops the override an earlier row may have left, so that a refused row shows the user's
        // 1 whatever ran before it.
        Cvar_ClearOverrides();
        TestConsole_Clear();
        Cvar_SetFromServer("crosshair", c.text);
        EXPECT_EQ(TestConsole_Text(), c.printed) << c.text;
        EXPECT_EQ(TestRecord("crosshair")->value, c.value) << c.text;
    }
    TestConsole_Clear();
    Cvar_SetFromServer("missing", "1");
    EXPECT_EQ(TestConsole_Text(), "Cvar_Set: variable missing not found\n");
}

// What names a host, a password, a master or a download site stays as the user set it, whatever
// way a server's text tries to change it.
TEST_F(CvarTest, AServerNeverSetsHostsPasswordsMastersOrDownloadSites) {
    // The records have no flags, owner or callback, so only their names can cause the refusal.
    static cvar refused[] = {
        Cvar_Make(nullptr, "rcon_password", "secret", 0, ""),
        Cvar_Make(nullptr, "rcon_server", "127.0.0.1:26000", 0, ""),
        Cvar_Make(nullptr, "net_masters", "127.0.0.1:27950", 0, ""),
        Cvar_Make(nullptr, "hn_password", "7", 0, ""),
        Cvar_Make(nullptr, "hn_download_http_url", "127.0.0.1/files", 0, ""),
        Cvar_Make(nullptr, "install_depot_source", "127.0.0.1/releases", 0, ""),
    };
    for (cvar &record : refused) {
        // Name and text are copied into strings first, because the text of the record changes
        // later and the comparisons need the old one.
        const std::string name = record.name, before = record.text;
        record = Cvar_Make(nullptr, record.name, record.text, 0, "");
        Cvar_RegisterVariable(&record);
        SCOPED_TRACE(name);

        TestConsole_Clear();
        Cvar_SetFromServer(name.c_str(), "10.1.2.3");
        // The refusal prints the value the server sent, except for a password setting, where the
        // mask stands in its place.
        const std::string shown = name.find("password") != std::string::npos ? "********" : "10.1.2.3";
        EXPECT_EQ(TestConsole_Text(), "Cvar_Set: Rejected request to set cvar " + name + " to \"" + shown + "\"\n");
        EXPECT_EQ(record.text, before);

        // A stuffed line that names the setting, or a setting command run from server text.
        Run(std::string("\x05\n") + name + " 99\ntoggle " + name + "\n\x06\n");
        EXPECT_EQ(record.text, before);
        // The \x06 line has ended the server's text. Without that, the toggle below would count as
        // the server's and be refused as well.
        EXPECT_EQ(command_from_server, 0);

        Run("toggle " + name + "\n");
        EXPECT_NE(record.text, before) << "the user may still change it";
        Cvar_UnregisterVariable(&record);
    }
    TestConsole_Clear();
    Cvar_SetFromServer("sensitivity", "12");
    EXPECT_EQ(TestConsole_Text(), "");
    EXPECT_STREQ(TestRecord("sensitivity")->text, "12") << "other settings are a server's to set";
}

TEST_F(CvarTest, ACutsceneViewsizeOverridesAndANormalValueRestores) {
    // The user's 100 differs from the default 90, so the checks below can tell a return to the
    // user's choice from a reset to the default.
    Cvar_Set("fov", "100");
    cvar *crosshair = TestRecord("crosshair"), *fov = TestRecord("fov"), *viewsize = TestRecord("viewsize");
    // One server line moves three variables: crosshair goes to 0, fov to 90 and viewsize to 120.
    // These are overrides, so the text of viewsize remains "100".
    Run("\x05\nviewsize 120\n\x06\n");
    EXPECT_EQ(crosshair->value, 0.0f);
    EXPECT_EQ(fov->value, 90.0f);
    EXPECT_EQ(viewsize->value, 120.0f);
    EXPECT_STREQ(viewsize->text, "100");
    // Any one of these lines ends all three overrides. The number sent is not taken over: after
    // "fov 206" fov is back at the user's 100.
    for (const char *restore : {"viewsize 100", "fov 206", "crosshair 206", "crosshair 1"}) {
        // The row before has restored everything, so the override has to be set up again for each
        // line.
        Run("\x05\nviewsize 120\n\x06\n");
        EXPECT_NE(viewsize->flags & CVAR_OVERRIDDEN, 0);
        Run(std::string("\x05\n") + restore + "\n\x06\n");
        EXPECT_EQ(crosshair->value, 1.0f) << restore;
        EXPECT_EQ(fov->value, 100.0f) << restore;
        EXPECT_EQ(viewsize->value, 100.0f) << restore;
        EXPECT_EQ(viewsize->flags & CVAR_OVERRIDDEN, 0) << restore;
    }
    // Not a normal value: an ordinary override.
    EXPECT_EQ(Cvar_CutsceneOverride("fov", "110"), 0);
}

TEST_F(CvarTest, PlaceholdersKeepConfigurationValuesDuringStartUpOnly) {
    Cvar_RegisterCourtesyVariables();  // the scripts of start-up still run after this
    host_initialized = 1;
    cvar *placeholder = TestRecord("hn_rbrint");
    EXPECT_EQ(placeholder->flags, CVAR_COURTESY | CVAR_ARCHIVE | CVAR_REGISTERED);
    EXPECT_STREQ(placeholder->text, "");
    // A placeholder starts with an empty text and an empty default, whatever its record was built
    // with, so its number is 0.
    EXPECT_STREQ(placeholder->default_text, "");
    EXPECT_EQ(placeholder->value, 0.0f);
    EXPECT_EQ(cvar_changes, 0);
    // The scripts of start-up may fill it; its callback stays quiet.
    EXPECT_EQ(Run("hn_rbrint 1\ngl_hardware 0\n"), "");
    EXPECT_STREQ(placeholder->text, "1");
    EXPECT_EQ(placeholder->value, 1.0f);
    EXPECT_EQ(cvar_changes, 0);
    EXPECT_STREQ(TestRecord("gl_hardware")->text, "0");

    // From here on placeholders are hidden from lookup, from typed lines and from the listing
    // commands. The record itself stays as it was.
    host_post_initialized = 1;
    EXPECT_EQ(Run("hn_rbrint 2\n"), "Unknown command \"hn_rbrint\"\n");
    EXPECT_EQ(Cvar_Lookup("hn_rbrint"), nullptr);
    EXPECT_EQ(Run("resetcvar hn_rbrint\n"), "variable \"hn_rbrint\" not found\n");
    EXPECT_EQ(Run("help hn_rbrint\n"), "Command or console variable \"hn_rbrint\" not found\n");
    EXPECT_EQ(Run("cvarlist hn\n"), "0 cvars beginning with \"hn\"\n");
    // The record is passed directly because a lookup no longer finds it. Resetting a placeholder
    // is a fatal error, and its text stays the "1" that start-up gave it.
    EXPECT_EQ(FATAL_TEXT(Cvar_RestoreDefault(placeholder)), "Tried to reset courtesy variable");
    EXPECT_STREQ(placeholder->text, "1");
}

TEST_F(CvarTest, AnUnregisteredRecordComesBackWithItsDefault) {
    cvar *sensitivity = TestRecord("sensitivity");
    Cvar_Set("sensitivity", "9");
    Cvar_UnregisterVariable(sensitivity);
    EXPECT_EQ(Cvar_Lookup("sensitivity"), nullptr);
    EXPECT_EQ(sensitivity->flags & CVAR_REGISTERED, 0);
    TestConsole_Clear();
    // A second removal finds nothing in the list and only prints a message, so the record can
    // still be registered afterwards.
    Cvar_UnregisterVariable(sensitivity);
    EXPECT_EQ(TestConsole_Text(), "Cvar_UnregisterVariable: Couldn't find variable sensitivity\n");
    Cvar_RegisterVariable(sensitivity);
    EXPECT_EQ(Cvar_Lookup("sensitivity"), sensitivity);
    // Registration starts again from the text the record was made with, so the "9" set before the
    // removal is gone.
    EXPECT_STREQ(sensitivity->text, "3");
    EXPECT_STREQ(sensitivity->default_text, "3");
    Z_CheckHeap();
}

TEST_F(CvarTest, NextWithFlagsWalksTheListSkippingPlaceholders) {
    Cvar_RegisterCourtesyVariables();
    std::vector<std::string> rules;
    // The empty name starts at the head of the list, and each name returned is the starting point
    // of the next call, until null ends the walk.
    for (cvar *v = Cvar_NextWithFlags("", CVAR_RULE); v; v = Cvar_NextWithFlags(v->name, CVAR_RULE))
        rules.push_back(v->name);
    EXPECT_EQ(rules, (std::vector<std::string>{"cmdline", "sv_gravity"}));
    // With flags of 0 every registered variable that is not a placeholder matches. The names
    // gl_hardware, hn_rbrint and never_class sort between fov and platform_class.
    EXPECT_STREQ(Cvar_NextWithFlags("fov", 0)->name, "platform_class");  // past three placeholders
    // A placeholder is never returned here, but the walk may start from one. An unknown name gives
    // null and does not restart at the head.
    EXPECT_STREQ(Cvar_NextWithFlags("gl_hardware", 0)->name, "platform_class");
    EXPECT_EQ(Cvar_NextWithFlags("missing", 0), nullptr);
}

TEST_F(CvarTest, ChangesDuringARemoteConsoleCommandAreEchoedIntoTheReply) {
    uint8_t storage[256];
    rcon_reply = {0, 0, storage, static_cast<int>(sizeof(storage)), 0};
    MSG_PutLong(&rcon_reply, -1);
    MSG_PutByte(&rcon_reply, 'l');
    // Writes only the terminator after the 5 header bytes. Each echoed line goes over the last
    // terminator and sets a new one.
    MSG_PutString(&rcon_reply, "");
    rcon_active = 1;
    Cvar_Set("sensitivity", "4");
    Cvar_Set("fov", "95");
    std::string long_text(200, 'x');
    // The two lines before it take 25 and 18 characters, so 49 of the 256 bytes are used with
    // header and terminator. This line would need 221 more, and it is left out whole, not cut.
    Cvar_Set("_cl_name", long_text.c_str());  // does not leave 64 bytes: dropped
    rcon_active = 0;
    // The remote command is over, so this change must not appear in the reply.
    Cvar_Set("crosshair", "0");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(storage) + 5),
              "\"sensitivity\" set to \"4\"\n\"fov\" set to \"95\"\n");
    // The reply points into the local storage, so it has to be emptied before the test returns.
    rcon_reply = {};
}

}  // namespace
