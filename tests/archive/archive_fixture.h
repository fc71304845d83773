// Archive tests: zip and pak archives written by the project's makers
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/strlist.h"
#include "tests/engine/gamefolders.h"
#include "tests/support/support.h"

// name, contents; a name ending in '/' is a folder entry.
using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;

// Every entry of the fixtures carries this time (year, month, day, hour, minute, second).
constexpr int kEntryTime[6] = {2019, 6, 14, 9, 45, 30};

inline std::string Hex(const std::string &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Writes the entries in order with tools/zips.py, names exactly as given (hostile ones included).
inline void MakeZip(const std::string &path, const ArchiveFiles &files) {
    std::string when;
    for (int v : kEntryTime) {
        if (!when.empty())
            when += ',';
        when += std::to_string(v);
    }
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/zips.py", path, "--hex",
                                     "--time", when};
    for (const auto &[name, data] : files)
        argv.push_back(Hex(name) + "=" + Hex(data));
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// Pak archives come from the engine tests' pak maker helper (MakePak).
inline void MakePakFile(const std::string &path, const ArchiveFiles &files, const char *damage = nullptr) {
    MakePak(path, files, damage);
}

// The texts of a list, which is freed.
inline std::vector<std::string> Names(Core_ListNode *list) {
    std::vector<std::string> out;
    for (Core_ListNode *node = list; node; node = node->next)
        out.emplace_back(node->text);
    List_Free(&list);
    return out;
}

inline bool Exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Every path below the folder, relative to it, sorted.
inline std::vector<std::string> Tree(const std::string &folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}
