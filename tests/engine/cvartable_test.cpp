// Tests of the settings table as built: every record's number, unique names, and the maker's number
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"

namespace {

float ReadAtRunTime(const char *text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

// The text a record started from, also when an earlier test registered it.
const char *DefaultText(const cvar &variable) {
    return variable.static_text ? variable.static_text : variable.text;
}

TEST(SettingsTable, EveryRecordStartsWithTheNumberOfItsText) {
    int records = 0, checked = 0;
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++) {
            const cvar &variable = **entry;
            records++;
            ASSERT_NE(variable.name, nullptr);
            ASSERT_NE(DefaultText(variable), nullptr) << variable.name;
            EXPECT_EQ(Cvar_TextNumber(DefaultText(variable)), ReadAtRunTime(DefaultText(variable))) << variable.name;
            if (variable.static_text)
                continue;  // registered by an earlier test of this process: its number has moved on
            checked++;
            // The user value, as tests set some values directly.
            EXPECT_EQ(variable.user_value, ReadAtRunTime(variable.text))
                << variable.name << " \"" << variable.text << "\"";
        }
    EXPECT_GT(records, 300);
    EXPECT_GT(checked, 0);
}

// Sites and passwords are the user's to give: a built-in master, download site or rcon target
// would send traffic to a host nobody chose, and a built-in password would be everyone's.
TEST(SettingsTable, NoSiteOrPasswordIsBuiltIn) {
    std::set<std::string> empty = {"net_masters", "hn_download_http_url", "rcon_server", "rcon_password"};
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++)
            if (empty.erase((*entry)->name)) {
                EXPECT_STREQ(DefaultText(**entry), "") << (*entry)->name;
            }
    EXPECT_TRUE(empty.empty()) << "not in the tables: " << *empty.begin();
}

// A second record of one name is refused at registration, and a record named like a command
// never registers: either would lose the setting without a word at start-up.
TEST(SettingsTable, NamesAreUniqueAndNoneIsACommand) {
    std::set<std::string> commands;
    for (const command_row *const *table = command_tables; *table; table++)
        for (const command_row *row = *table; row->owner; row++)
            commands.insert(row->name);
    std::set<std::string> names;
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++) {
            EXPECT_TRUE(names.insert((*entry)->name).second) << "twice: " << (*entry)->name;
            EXPECT_EQ(commands.count((*entry)->name), 0u) << "a command too: " << (*entry)->name;
        }
}

TEST(SettingsTable, TheMakersNumberIsTheNumberStrtodReads) {
    const char *const texts[] = {
        "", "0", "1", "-1", "+10", "72", "0.2", "0.93", "0.022", "2.0", "-90", "30.0", "11025",
        " 7", "\t\n\v\f\r 3", "1e3", "2.5E-2", "1e+2", "1e", "1e-", "5.", ".5", "-.5", ".", "-", "+",
        "abc", "12abc", "3 4", "130 80 50 128", "0x10", "0X1F", "0x1.8p1", "0x", "0xg", "inf", "-Infinity",
        "INFINITE", "1e39", "-1e39", "1e-50", "79.9969482421875", "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000001", "progs/flame.mdl", "*tele",
    };
    for (const char *text : texts) {
        const float expected = ReadAtRunTime(text);
        EXPECT_EQ(Cvar_TextNumber(text), expected) << "\"" << text << "\"";
        EXPECT_EQ(std::signbit(Cvar_TextNumber(text)), std::signbit(expected)) << "\"" << text << "\"";
    }
    EXPECT_TRUE(std::isnan(Cvar_TextNumber("nan")));
    EXPECT_TRUE(std::isnan(Cvar_TextNumber("-NaN(1)")));
    EXPECT_EQ(Cvar_Make(nullptr, "x", "0.7", 0, "").value, ReadAtRunTime("0.7"));
    EXPECT_EQ(Cvar_Make(nullptr, "x", "0.7", 0, "").user_value, ReadAtRunTime("0.7"));
}

// Settings read only when a map spawns say so when changed, the placeholder of the other
// renderer's class too (its row keeps the notice for a build that registers it).
TEST(SettingsTable, SettingsReadAtMapSpawnNoticeTheirChange) {
    std::set<std::string> notice = {"sv_gameplayfix_setmodelrealbox_ex", "sv_gameplayfix_func_train_angles",
                                    "gl_subdivide_size", "r_texprefix_tele", "r_texprefix_scrolly",
                                    "r_texprefix_scrollx", "r_texprefix_mirror", "r_texprefix_envmap",
                                    "external_lits"};
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++)
            if (notice.erase((*entry)->name)) {
                EXPECT_EQ((*entry)->changed, Host_NoticeChangeOnMapRestart) << (*entry)->name;
            }
    EXPECT_TRUE(notice.empty()) << "not in the tables: " << *notice.begin();
}

}  // namespace
