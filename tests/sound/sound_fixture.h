// Sound tests: a game folder with WAV files made by the project's maker, and the sound module over it
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "sound/audio.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "sound/wav.h"
#include "tests/engine/gamefolders.h"
#include "tests/support/support.h"

// Runs tools/wav.py; the test fails when it does.
inline void MakeWavFile(const std::string &path, const std::vector<std::string> &arguments) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/wav.py", path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// Sets an environment variable for the scope, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// SDL's disk device, writing to path while in scope. Its thread sleeps 1 ms a buffer instead of
// the buffer's own length, so that a test's wait covers the sound even when a loaded machine
// runs that thread late.
struct DiskDevice {
    explicit DiskDevice(const std::string &path) : file("SDL_DISKAUDIOFILE", path.c_str()) {}
    ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
    ScopedEnv file;
    ScopedEnv delay{"SDL_DISKAUDIODELAY", "1"};
};

// A base folder with ul1/sound; StartSound starts the commands, the settings and the sound module
// with the given switches. Host_Error abandons what it interrupts by throwing, as in a running host.
class SoundTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1/sound"));
    }
    void TearDown() override {
        S_ForgetAll();
        host_initialized = 0;
        GameFolderTest::TearDown();
    }
    void StartSound(std::initializer_list<const char *> switches) {
        Start(switches);
        host_initialized = 0;  // commands are added only during start-up
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        S_Init();
        host_initialized = 1;
    }
    // Makes ul1/sound/<name>.
    void MakeSound(const std::string &name, const std::vector<std::string> &arguments) {
        MakeWavFile(base.file("ul1/sound/" + name), arguments);
    }
    static std::string RunCommands(const std::string &text) {
        TestConsole_Clear();
        Cbuf_AddText(text.c_str());
        Cbuf_Run();
        return TestConsole_Text();
    }
    static const sfx_samples *Load(const char *name) {
        sfx_t *sound = S_FindName(name);
        return sound ? S_LoadSamples(sound) : nullptr;
    }
    // The 16-bit stereo output of the simulated device at a frame.
    static int OutputLeft(int frame) {
        const auto *out = reinterpret_cast<const int16_t *>(shm->buffer);
        return out[2 * (frame % (shm->samples / 2))];
    }
    static int OutputRight(int frame) {
        const auto *out = reinterpret_cast<const int16_t *>(shm->buffer);
        return out[2 * (frame % (shm->samples / 2)) + 1];
    }
    static void Frame(double seconds = 0.05) {
        static const float zero[3] = {};
        static const float right[3] = {0, -1, 0};
        sound_frame_seconds = seconds;
        S_Frame(zero, zero, right, zero);
    }
};
