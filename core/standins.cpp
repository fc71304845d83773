// Core library: stand-ins for the name filter and the clipboard until their own modules land
#include "core/standins.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

static bool MatchPattern(const char *pattern, const char *name, bool caseless) {
    auto fold = [caseless](unsigned char c) { return caseless ? std::tolower(c) : c; };
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && fold(*pattern) == fold(*name))) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}

static bool TakePrefix(std::string &rule, const char *prefix) {
    size_t length = std::strlen(prefix);
    if (rule.compare(0, length, prefix) != 0)
        return false;
    rule.erase(0, length);
    return true;
}

int String_MatchFilter(const char *name, const char *filter) {
    int fallback = std::strncmp(filter, "<accept-unless>", 15) == 0;
    bool accept = true, caseless = true;
    std::string rules = filter;
    size_t start = 0;
    while (start <= rules.size()) {
        size_t end = rules.find(';', start);
        if (end == std::string::npos)
            end = rules.size();
        std::string rule = rules.substr(start, end - start);
        start = end + 1;
        if (rule.empty())
            continue;
        if (TakePrefix(rule, "<reject>"))
            accept = false;
        else if (TakePrefix(rule, "<accept>"))
            accept = true;
        if (TakePrefix(rule, "<case>"))
            caseless = false;
        if (TakePrefix(rule, "<caseless>"))
            caseless = true;
        if (MatchPattern(rule.c_str(), name, caseless))
            return accept ? 1 : 0;
    }
    return fallback;
}

int Clipboard_SetText(const char *text) {
    return text ? 0 : 0;
}
