// Test support: the sample game run as a program from a script, and demos recorded by it
#pragma once

#include <string>
#include <vector>

#include "tests/support/support.h"

// Copies the built sample game into the folder (its ul1 inside), for runs that write there.
void CopySampleGame(const std::string &folder);

struct SampleRun {
    ProcessResult result;
    std::string log;  // ul1/bconsole.log of the run
};

// Gives the sample game copied into the folder another game logic: the sample's sources with each
// edit's text replaced (file name, old text, new text; a missing text fails the test) and one more
// source file, assembled and put into ul1/pak1.pak, which is searched before the sample's own pak.
struct source_edit {
    std::string file, old_text, new_text;
};
void ChangeSampleProgs(const std::string &folder, const std::vector<source_edit> &edits,
                       const std::string &extra_source = "");

// Runs the sample game in the folder windowed at 640x480 (under the X server the tests run on),
// at developer level 1, with the script's lines from ul1/steps.cfg followed by a quit. Each "wait"
// line of the script is one host frame.
SampleRun RunSampleScript(const std::string &folder, const std::string &script, double timeout_seconds = 60);

// Runs the sample game in the folder windowed at 640x480 on an X server of its own (other tests'
// windows on the shared one take the keyboard focus), at developer level 1, with the script's lines
// from ul1/steps.cfg. Once the client has signed on, xdotool focuses the window and runs its
// commands of actions once (e.g. "key h sleep 1 mousemove_relative -- 10 0"); the actions should
// lead to a quit. An engine still running after the timeout is killed.
SampleRun RunSampleWithInput(const std::string &folder, const std::string &script, const std::string &actions,
                             double timeout_seconds = 50);

// n host frames: each the line (if any) and a wait.
std::string Frames(int n, const std::string &each = "");

// Records ul1/<name>.dem of the sample game: fixed frames of 0.05 s, `record <name> <map>`, the
// steps, `stop`. Returns the demo's path ("" when the run failed, with the log in *log).
std::string RecordSampleDemo(const std::string &folder, const std::string &name, const std::string &map,
                             const std::string &steps, std::string *log = nullptr);
