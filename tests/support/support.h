// Test support: temporary folders, running the engine as a program, reading printed text
#pragma once

#include <string>
#include <vector>

// A fresh folder under the build tree, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a program with arguments (argv[0] is the path), optional extra environment ("NAME=value";
// "NAME=" alone removes NAME), and a time limit in seconds after which it is killed.
ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::vector<std::string> &env = {}, double timeout_seconds = 60);

std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &data);

// What the console printed since the last clear.
std::string TestConsole_Text();
void TestConsole_Clear();

// Turns System_Error into a thrown SystemErrorThrown for the scope of the guard.
struct SystemErrorThrown {
    std::string message;
};
class CatchSystemError {
public:
    CatchSystemError();
    ~CatchSystemError();
};
