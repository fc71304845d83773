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

// What reached the console since the last clear. The test programs' entry installs the capture
// and marks the console as running without a text ring, at developer level 1, so quiet and
// developer prints are seen as well; console tests that start the console themselves set the
// record back to that state.
void TestConsole_Install();
std::string TestConsole_Text();
void TestConsole_Clear();
// What one console command prints, its handler given the tokens of line.
struct Core_LineTokens;
std::string TestConsole_Run(void (*handler)(Core_LineTokens *), const char *line);

// Puts the engine's lists and tables back to their start-up state: no commands, aliases or
// registered variables, nothing mounted or open, the console as the entry left it, no models, no
// program, no server or client. Fixtures call it before they start memory over, while what those
// lists hold still lies in the hunk and zone about to be replaced; as it frees only the search
// path, a test may also call it to start the modules afresh in the memory it has.
void ResetEngineState();

// Turns System_Error into a thrown SystemErrorThrown for the scope of the guard.
struct SystemErrorThrown {
    std::string message;
};
class CatchSystemError {
public:
    CatchSystemError();
    ~CatchSystemError();
};

// Sets the engine's command line to these arguments after an empty program slot, keeping
// the texts alive as the start-up record does for the real program.
void SetTestCommandLine(const std::vector<const char *> &arguments);

// Mesa unloads its graphics driver when the last display that used it closes, and what the
// driver still holds is then reported as a leak of a nameless module that no suppression can
// match; once this has run, every driver loaded so far stays loaded for the rest of the run.
// The test entry calls it after every test; a test that closes its display calls it first.
void KeepGraphicsDriversLoaded();
// An X server of the test's own (Xvfb on a free display) while the object lives; DISPLAY points at
// it. For tests whose window grabs the pointer or the keyboard, which the windows of other tests
// running at the same time would take on the shared server.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;
    bool ready() const { return pid_ > 0; }
private:
    int pid_ = -1;
    std::string saved_display_;
    bool had_display_ = false;
};

// A UDP port that nothing on 127.0.0.1 or ::1 holds right now, outside the range the system hands
// out to sockets bound to port 0.
int FreeUdpPort();
// Switches that keep a started program's UDP sockets on the loopback addresses and the port.
std::vector<std::string> LoopbackSwitches(int port);
