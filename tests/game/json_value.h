// Game tests: reading the JSON manifests that the data makers write beside their files
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Turns a JSON text into a tree of nodes that own their children, in a single recursive pass from
// left to right. Value looks at one character to choose the kind, calls itself for nested items
// and leaves the shared position just past what it read, so the caller carries on from there. Text
// that runs out, or lacks a character the grammar needs next, throws std::runtime_error. Lookups
// in the finished tree throw too when the member or index is absent, so a test fails instead of
// reading a default.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    // Also carries a Bool as 1 or 0, so Int() works on flags.
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;    // array items, or object values
    std::vector<std::string> keys;   // object keys, in file order

    // A linear search, so with duplicate keys the first one in the file wins. Arrays have no keys
    // and end in the throw.
    const JsonValue &operator[](const std::string &key) const {
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i] == key)
                return items[i];
        throw std::runtime_error("manifest has no member " + key);
    }
    const JsonValue &operator[](size_t index) const { return items.at(index); }
    size_t size() const { return items.size(); }
    int Int() const { return static_cast<int>(number); }
    float Float() const { return static_cast<float>(number); }
};

class JsonParser {
public:
    static JsonValue Parse(const std::string &text) {
        JsonParser parser(text);
        JsonValue value = parser.Value();
        parser.SkipBlanks();
        if (parser.at_ != text.size())
            throw std::runtime_error("text after the JSON value");
        return value;
    }

private:
    explicit JsonParser(const std::string &text) : text_(text) {}

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r'))
            at_++;
    }
    char Peek() {
        SkipBlanks();
        if (at_ >= text_.size())
            throw std::runtime_error("JSON ends early");
        return text_[at_];
    }
    void Expect(char c) {
        // Peek has already skipped blanks, so at_ stands on c itself and one step consumes it.
        if (Peek() != c)
            throw std::runtime_error(std::string("JSON: expected ") + c);
        at_++;
    }
    std::string Text() {
        Expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // An escaped quote is consumed here and so cannot end the loop.
            if (c == '\\' && at_ < text_.size()) {
                c = text_[at_++];
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'u') {
                    c = static_cast<char>(std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16));
                    // With fewer than four characters left this passes the end, and the closing
                    // Expect throws.
                    at_ += 4;
                }
            }
            out += c;
        }
        Expect('"');
        return out;
    }
    JsonValue Value() {
        JsonValue v;
        const char c = Peek();
        if (c == '{') {
            v.kind = JsonValue::Object;
            at_++;
            // The empty object needs its own test because the loop below demands a member first,
            // which also makes a comma before the brace an error.
            if (Peek() == '}') {
                at_++;
                return v;
            }
            for (;;) {
                v.keys.push_back(Text());
                Expect(':');
                v.items.push_back(Value());
                if (Peek() == ',') {
                    at_++;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            at_++;
            if (Peek() == ']') {
                at_++;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    at_++;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            v.text = Text();
            return v;
        }
        for (const char *word : {"true", "false", "null"}) {
            if (text_.compare(at_, std::strlen(word), word) == 0) {
                at_ += std::strlen(word);
                v.kind = word[0] == 'n' ? JsonValue::Null : JsonValue::Bool;
                v.number = word[0] == 't';
                return v;
            }
        }
        char *end = nullptr;
        v.kind = JsonValue::Number;
        v.number = std::strtod(text_.c_str() + at_, &end);
        // Nothing was converted, as for the bracket in "[1,]", where Value is called again after
        // the comma.
        if (end == text_.c_str() + at_)
            throw std::runtime_error("JSON: bad value");
        at_ = static_cast<size_t>(end - text_.c_str());
        return v;
    }

    // A reference, so the text must outlive the parser; the returned tree holds its own strings.
    const std::string &text_;
    size_t at_ = 0;
};
