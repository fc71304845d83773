// Game tests: a small reader of the JSON manifests that the data makers write
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// One JSON value; objects keep their keys sorted, which the tests never depend on.
struct Json {
    // Tells which of the fields below carries the value; the others keep their defaults. It starts
    // as Null, so the untouched Json that ParseValue returns for "null" needs no further setting.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A wrong kind throws just as a missing key does, so a misspelt member stops the test that
    // asked for it and is not read as 0 or an empty string.
    const Json &operator[](const std::string &key) const {
        auto found = members.find(key);
        if (kind != Object || found == members.end())
            throw std::runtime_error("manifest has no member " + key);
        return found->second;
    }
    const Json &operator[](size_t index) const {
        if (kind != Array || index >= items.size())
            throw std::runtime_error("manifest array index out of range");
        return items[index];
    }
    // Never throws, so it can be asked before operator[] for an optional member. A member whose
    // value is null still counts as present.
    bool has(const std::string &key) const { return kind == Object && members.count(key); }
    bool is_null() const { return kind == Null; }
    // Strings, numbers, booleans and null give 0, since their members map stays empty.
    size_t size() const { return kind == Array ? items.size() : members.size(); }
    // Does not check the kind: anything but a number gives 0, true included. The fraction is
    // dropped toward zero, so 2.9 gives 2.
    int integer() const { return static_cast<int>(number); }
    float real() const { return static_cast<float>(number); }
    // Walks the items of an array; over an object the loop runs zero times.
    std::vector<Json>::const_iterator begin() const { return items.begin(); }
    std::vector<Json>::const_iterator end() const { return items.end(); }

    // One offset, at, is passed by reference through all the parsing helpers, and each leaves it
    // just past what it consumed. It must therefore stand at the end here once blanks are skipped;
    // "1 2" throws.
    static Json Parse(const std::string &source) {
        size_t at = 0;
        Json value = ParseValue(source, at);
        SkipBlanks(source, at);
        if (at != source.size())
            throw std::runtime_error("trailing text in manifest");
        return value;
    }

private:
    static void SkipBlanks(const std::string &s, size_t &at) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            at++;
    }
    static void Expect(const std::string &s, size_t &at, char c) {
        SkipBlanks(s, at);
        if (at >= s.size() || s[at] != c)
            throw std::runtime_error(std::string("manifest: expected ") + c);
        at++;
    }
    static std::string ParseString(const std::string &s, size_t &at) {
        Expect(s, at, '"');
        std::string out;
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            // Uses at() because a backslash may be the last character; that throws
            // std::out_of_range and does not read past the text.
            char e = s.at(at++);
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = static_cast<unsigned>(std::stoul(s.substr(at, 4), nullptr, 16));
                at += 4;
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            // The escaped quote, backslash and slash stand for themselves.
            default: out += e;
            }
        }
        // The loop ended at a quote or at the end of the text, so this either steps over the
        // closing quote or throws for an unterminated string.
        Expect(s, at, '"');
        return out;
    }
    static Json ParseValue(const std::string &s, size_t &at) {
        SkipBlanks(s, at);
        Json v;
        if (at >= s.size())
            throw std::runtime_error("manifest ends early");
        char c = s[at];
        if (c == '{') {
            v.kind = Object;
            at++;
            SkipBlanks(s, at);
            if (s.at(at) == '}') {
                at++;
                return v;
            }
            for (;;) {
                std::string key = ParseString(s, at);
                Expect(s, at, ':');
                // Recurses for the value, which moves at past it. When a key is repeated, the
                // later value replaces the earlier one.
                v.members[key] = ParseValue(s, at);
                SkipBlanks(s, at);
                // The increment steps over the character in both cases, whether it closes the
                // object or separates two members.
                if (s.at(at++) == '}')
                    return v;
            }
        }
        if (c == '[') {
            v.kind = Array;
            at++;
            SkipBlanks(s, at);
            if (s.at(at) == ']') {
                at++;
                return v;
            }
            for (;;) {
                v.items.push_back(ParseValue(s, at));
                SkipBlanks(s, at);
                if (s.at(at++) == ']')
                    return v;
            }
        }
        if (c == '"') {
            v.kind = String;
            v.text = ParseString(s, at);
            return v;
        }
        // compare() clamps the length to what is left of the text, so a short remainder simply
        // fails to match.
        if (s.compare(at, 4, "null") == 0) {
            at += 4;
            return v;
        }
        if (s.compare(at, 4, "true") == 0) {
            at += 4;
            v.kind = Bool;
            v.boolean = true;
            return v;
        }
        if (s.compare(at, 5, "false") == 0) {
            at += 5;
            v.kind = Bool;
            return v;
        }
        char *end = nullptr;
        v.kind = Number;
        v.number = std::strtod(s.c_str() + at, &end);
        // strtod leaves end at its start when it finds no number, which also catches any word
        // other than the three literals above.
        if (end == s.c_str() + at)
            throw std::runtime_error("manifest: bad value");
        at = static_cast<size_t>(end - s.c_str());
        return v;
    }
};
