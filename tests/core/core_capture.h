// Test support: catching the core library's message boxes and fatal errors
#pragma once

#include <string>
#include <vector>

// While one of these lives, every message box is recorded as "title|message" and not shown;
// with echo set each one is also written to standard error (for death tests, whose child exits).
class AlertCapture {
public:
    explicit AlertCapture(bool echo = false);
    ~AlertCapture();
    AlertCapture(const AlertCapture &) = delete;
    AlertCapture &operator=(const AlertCapture &) = delete;
    const std::vector<std::string> &boxes() const;
};

// While one of these lives, the hook record's fatal slot throws FatalThrown with the message.
struct FatalThrown {
    std::string message;
};
class FatalCapture {
public:
    FatalCapture();
    ~FatalCapture();
    FatalCapture(const FatalCapture &) = delete;
    FatalCapture &operator=(const FatalCapture &) = delete;
};

// The text as a POSIX extended regular expression that matches it literally.
std::string RegexLiteral(const std::string &text);
