// Test support: the sample game run as a program from a script, and demos recorded by it
#include "tests/support/sample_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

// Runs a copy of the sample game on a list of console commands and hands back its exit status,
// output and console log. CopySampleGame has to fill the folder first; ChangeSampleProgs may then
// replace the game logic before one of the two run functions starts the program. RecordSampleDemo
// is a scripted run with record and stop around its steps. The functions share state only through
// files in the folder, and each run overwrites ul1/steps.cfg there.
void CopySampleGame(const std::string &folder) {
    const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
    std::filesystem::copy(sample, folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void ChangeSampleProgs(const std::string &folder, const std::vector<source_edit> &edits,
                       const std::string &extra_source) {
    // The edits go to a copy, which leaves the source tree as it was and disappears on return.
    TempDir work;
    const std::string sources = work.file("progs");
    std::filesystem::copy(std::string(PELL_SOURCE_DIR) + "/sample/progs", sources);
    for (const source_edit &edit : edits) {
        const std::string path = sources + "/" + edit.file;
        std::string text = ReadWholeFile(path);
        const size_t at = text.find(edit.old_text);
        // A failed ASSERT leaves only this function; the caller goes on with the pak unchanged.
        // Only the first occurrence of the text is replaced.
        ASSERT_NE(at, std::string::npos) << edit.old_text << " in " << edit.file;
        text.replace(at, edit.old_text.size(), edit.new_text);
        WriteWholeFile(path, text);
    }
    if (!extra_source.empty())
        WriteWholeFile(sources + "/zz_changed.pas", extra_source);
    const std::string tools = PELL_TOOLS_DIR;
    const std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1"};
    ProcessResult made = RunProcess({"/usr/bin/python3", tools + "/progsasm.py", work.file("progs.dat"), sources}, env);
    ASSERT_EQ(made.status, 0) << made.err;
    made = RunProcess({"/usr/bin/python3", tools + "/pak.py", folder + "/ul1/pak1.pak", "progs.dat=" + work.file("progs.dat")}, env);
    ASSERT_EQ(made.status, 0) << made.err;
}

SampleRun RunSampleScript(const std::string &folder, const std::string &script, double timeout_seconds) {
    // A script that is not empty has to end in a newline, or "quit" would join its last command.
    WriteWholeFile(folder + "/ul1/steps.cfg", script + "quit\n");
    // The graphics driver's own leak at exit is not the engine's (the video tests look for the engine's).
    const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};
    SampleRun run;
    run.result = RunProcess({PELL_EXE, "-basedir", folder, "-window", "-width", "640", "-height", "480", "+developer",
                             "1", "+exec", "steps.cfg"},
                            env, timeout_seconds);
    // Read whatever the exit status was, so a failed run still shows its log; a missing log gives
    // "".
    run.log = ReadWholeFile(folder + "/ul1/bconsole.log");
    return run;
}

SampleRun RunSampleWithInput(const std::string &folder, const std::string &script, const std::string &actions,
                             double timeout_seconds) {
    // No quit is added: the actions are to bring it about.
    WriteWholeFile(folder + "/ul1/steps.cfg", script);
    const std::string log = folder + "/ul1/bconsole.log";
    // Whole seconds for seq, which polls twice a second: 50 becomes 100 polls.
    const int seconds = static_cast<int>(timeout_seconds);
    // The engine runs in the background. The shell waits up to 20 s for its window and 80 times
    // 0.25 s for the sign-on line in the log, sends the actions, then polls until the engine ends
    // or the time is up. The closing wait makes the engine's exit status that of the shell.
    const std::string command =
        "'" + std::string(PELL_EXE) + "' -basedir '" + folder +
        "' -window -width 640 -height 480 +developer 1 +exec steps.cfg & pid=$!; "
        "w=$(timeout 20 xdotool search --sync --pid $pid --name 'DurArizo Pell SDL' | head -n 1); "
        "for i in $(seq 1 80); do kill -0 $pid 2>/dev/null || break; "
        "grep -q 'CL_SignonReply: 4' '" + log + "' 2>/dev/null && break; sleep 0.25; done; "
        // The window takes the focus, and the engine the mouse, in the frames after the focus.
        "xdotool windowfocus --sync \"$w\" 2>/dev/null; sleep 1; xdotool " + actions + " 2>/dev/null; "
        "for i in $(seq 1 " + std::to_string(seconds * 2) + "); do kill -0 $pid 2>/dev/null || break; sleep 0.5; done; "
        "kill $pid 2>/dev/null; wait $pid";
    const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};
    SampleRun run;
    // The extra 45 s of the outer limit cover the waits for the window, the sign-on and the focus,
    // so the shell's own limit normally comes first.
    run.result = RunProcess({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24 +extension GLX", "/bin/sh", "-c",
                             command},
                            env, timeout_seconds + 45);
    run.log = ReadWholeFile(log);
    return run;
}

std::string Frames(int n, const std::string &each) {
    std::string text;
    // A line has to bring its own newline: Frames(2, "a\n") gives "a\nwait\na\nwait\n".
    for (int i = 0; i < n; i++)
        text += each + "wait\n";
    return text;
}

std::string RecordSampleDemo(const std::string &folder, const std::string &name, const std::string &map,
                             const std::string &steps, std::string *log) {
    const SampleRun run =
        RunSampleScript(folder, "host_framerate 0.05\nrecord " + name + " " + map + "\n" + steps + "stop\n");
    // Handed over before the check, so that the caller has the log when the result is "".
    if (log)
        *log = run.log;
    const std::string path = folder + "/ul1/" + name + ".dem";
    // A run can exit with 0 and still have recorded nothing, so the file is checked too.
    if (run.result.status != 0 || !std::filesystem::exists(path))
        return "";
    return path;
}
