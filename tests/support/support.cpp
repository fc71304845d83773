// Test support: temporary folders, running the engine as a program, reading printed text
#include "support.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "client/client.h"
#include "core/linetokens.h"
#include "client/keys.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "engine/wad.h"
#include "game/models/brushmodel.h"
#include "game/vm/interpreter.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "net/net.h"
#include "sound/sound.h"

// Gives tests their own folders, child processes with captured output, captured console text and
// engine globals set back to a known start. Printed text collects in one static string through a
// console hook, which the TestConsole functions read and clear. ResetEngineState puts that hook in
// first and then shuts the engine's parts down in an order that matters. RunProcess builds its
// data before the fork and reads both outputs under one deadline. Ports and X displays are chosen
// so that test programs running at once stay apart.
TempDir::TempDir() {
    std::filesystem::path base = std::filesystem::path(PELL_BINARY_DIR) / "test-tmp";
    std::filesystem::create_directories(base);
    std::string templ = (base / "t-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so the string itself becomes the path.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, as a destructor needs; what
    // cannot be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string &path) {
    // A missing file reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string &path, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         double timeout_seconds) {
    // Everything the child needs is built before the fork: between fork and exec only
    // async-signal-safe calls are allowed, and a setenv there (it allocates) can deadlock on a lock
    // that another thread of the test held at the moment of the fork.
    std::vector<std::string> environment;
    for (char **e = environ; *e; e++)
        environment.emplace_back(*e);
    for (const std::string &e : env) {
        const size_t eq = e.find('=');
        // An entry without "=" is ignored.
        if (eq == std::string::npos)
            continue;
        const std::string prefix = e.substr(0, eq + 1);
        // The old entry goes first, since with two of one name it is unclear which the child would
        // see. The prefix includes the "=", so setting PATH leaves a PATHS alone.
        std::erase_if(environment, [&](const std::string &v) { return v.compare(0, prefix.size(), prefix) == 0; });
        // "NAME=" with nothing behind it removes the variable from the child's environment.
        if (eq + 1 < e.size())
            environment.push_back(e);
    }
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec leaves the program only its copies at 1 and 2. A grandchild that inherits
    // those keeps the pipes open, and the reading goes on until it ends too or time runs out.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        // There is no search through PATH, so argv[0] has to be a path; a failed start shows as
        // status 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // While the parent held a writing end, the pipes would not report their end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    // Both pipes are read as data comes: a child that filled one while the parent waited on the
    // other would block for good.
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The limit is for the whole run, however busily the child prints.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            // A hang-up can arrive with data still in the pipe, so only an empty read closes this
            // side.
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips a negative descriptor, and the clean-up below does not close it a
                // second time.
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal counts as 128 plus its number, as in a shell: the SIGKILL above gives 137.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    if (killed)
        result.err += "\n[killed after time limit]\n";
    // Under the sanitizers a child's undefined behaviour (an out-of-range float conversion among
    // them) fails the test that ran it, even one that expects the child to fail for its own reason.
    if (result.err.find(": runtime error: ") != std::string::npos)
        ADD_FAILURE() << "the program reported undefined behaviour:\n" << result.err;
    return result;
}

static std::string console_text;

static void CaptureConsoleText(const char *text) {
    console_text += text;
}

void TestConsole_Install() {
    con_print_test_hook = CaptureConsoleText;
    console_state.initialized = 1;
    developer.value = 1;
}

std::string TestConsole_Text() {
    return console_text;
}

std::string TestConsole_Run(void (*handler)(Core_LineTokens *), const char *line) {
    TestConsole_Clear();
    // Calls the handler directly with the split line, without a command lookup. The pointer frees
    // the tokens even when the handler throws.
    std::unique_ptr<Core_LineTokens, void (*)(Core_LineTokens *)> args(Core_TokenizeLine(line, 0),
                                                                       Core_FreeLineTokens);
    handler(args.get());
    return TestConsole_Text();
}

void TestConsole_Clear() {
    console_text.clear();
}

void ResetEngineState() {
    console_state = {};  // first, so that what follows prints without the old ring or log
    // The line above has just cleared the initialized flag that this sets again.
    TestConsole_Install();
    host_initialized = host_post_initialized = 0;
    S_ForgetAll();  // before the files close: the output may still be playing
    COM_Shutdown();
    W_FreeWadFile();
    Cmd_ForgetAll();
    Cvar_ForgetAll();
    Key_ForgetBindings();
    Mod_ForgetAll();
    level = {};
    PR_ResetInterpreter();
    progs = {};
    sv = {};
    svs = {};
    host_client = nullptr;
    cl = {};
    cls = {};
    NET_ForgetAll();
    // Cleared after NET_ForgetAll, which therefore still runs with the hooks of the test.
    net_hooks = {};
}

static void ThrowSystemError(const char *message) {
    // The throw leaves the failing engine code at once and carries the message to the test.
    throw SystemErrorThrown{message};
}

CatchSystemError::CatchSystemError() {
    system_error_test_hook = ThrowSystemError;
}

CatchSystemError::~CatchSystemError() {
    // Sets null and not an earlier hook, so after a nested one ends the outer no longer catches.
    system_error_test_hook = nullptr;
}

void SetTestCommandLine(const std::vector<const char *> &arguments) {
    // Static, so that the pointers handed on stay good after the return, until the next call
    // replaces them.
    static std::vector<std::string> texts;
    static std::vector<const char *> pointers;
    // Takes the place of the program's name, so the switches begin at index 1.
    texts.assign({""});
    for (const char *a : arguments)
        texts.emplace_back(a);
    pointers.clear();
    // Pointers are taken only once all texts are in, because a growing vector moves its strings.
    for (const std::string &t : texts)
        pointers.push_back(t.c_str());
    COM_SetupArgs(static_cast<int>(pointers.size()), pointers.data());
}

static int NoteGraphicsDriver(dl_phdr_info *info, size_t, void *names) {
    if (std::strstr(info->dlpi_name, "/dri/"))
        static_cast<std::vector<std::string> *>(names)->emplace_back(info->dlpi_name);
    // Zero keeps the walk over the loaded libraries going.
    return 0;
}

void KeepGraphicsDriversLoaded() {
    std::vector<std::string> names;
    dl_iterate_phdr(NoteGraphicsDriver, &names);
    // RTLD_NOLOAD touches only what is already loaded, and RTLD_NODELETE keeps it mapped through
    // later dlclose calls; the returned handle is not needed.
    for (const std::string &name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Whether both families are free on the port: the engine binds it on each.
static bool UdpPortFree(int port) {
    const int four = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int six = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    // Where IPv6 is missing the second bind fails and the port counts as taken. Both sockets close
    // again, so the port is tested but not reserved.
    const bool free = bind(four, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                      bind(six, reinterpret_cast<sockaddr *>(&address6), sizeof(address6)) == 0;
    close(six);
    close(four);
    return free;
}

int FreeUdpPort() {
    // Below the system's range for sockets bound to port 0: a port handed out from that range could
    // be given to another test's client socket between this check and the engine's bind.
    int low = 32768, high = 60999;
    // The numbers above stand in when the range cannot be read.
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> low >> high;
    // With a range from 32768 the window is 20768 to 32767.
    int first = low - 12000, last = low - 1;
    // Ports below 1025 are avoided. A range of 1024 to 60999 leaves no room underneath, so the
    // window becomes 61000 to 65534.
    if (first < 1025) {
        first = high + 1;
        last = std::min(high + 12000, 65534);
    }
    // A range that reaches 65535 leaves no window above it either.
    if (first > last)
        return 0;
    // Spread the tests running at once over the window by their process, then step within it.
    static int next = -1;
    const int span = last - first + 1;
    // The unsigned product wraps and scatters neighbouring process ids; the remainder keeps the
    // start inside the window.
    if (next < 0)
        next = static_cast<int>((static_cast<uint32_t>(getpid()) * 2654435761u) % static_cast<uint32_t>(span));
    for (int attempt = 0; attempt < 200; attempt++) {
        const int port = first + next;
        // Steps on before the check, so the next call does not offer the port returned now.
        next = (next + 1) % span;
        if (UdpPortFree(port))
            return port;
    }
    // No free port in 200 tries; callers have to treat 0 as failure.
    return 0;
}

std::vector<std::string> LoopbackSwitches(int port) {
    return {"-ip", "127.0.0.1", "-ip6", "::1", "-port", std::to_string(port)};
}

PrivateXServer::PrivateXServer() {
    if (const char *display = getenv("DISPLAY")) {
        // Copied, because the later setenv may invalidate the pointer from getenv.
        saved_display_ = display;
        had_display_ = true;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        // The display number comes back through the pipe once the server accepts clients.
        const std::string fd = std::to_string(fds[1]);
        // The server has to keep this end through the exec, so its close-on-exec flag is taken
        // off.
        fcntl(fds[1], F_SETFD, 0);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    // Lets the read below end at once when the server fails to start.
    close(fds[1]);
    std::string number;
    char c;
    pollfd wait_for = {fds[0], POLLIN, 0};
    // Waits up to 20 s for each byte, so a server that hangs does not hang the test.
    while (poll(&wait_for, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // Has to come before the kill: after a failed fork pid is -1, and a kill of -1 goes to all
    // processes the user may signal.
    if (pid < 0)
        return;
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    pid_ = pid;
    // Display number 7 becomes ":7". Clients started from here on use the private server.
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
    if (pid_ > 0) {
        // SIGTERM lets the server remove its lock and socket files, and the wait collects it.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (had_display_)
        setenv("DISPLAY", saved_display_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}
