// Tests of the menus as a program: each screen's screenshot and a window capture, probed where pictures and text land
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/palette.h"
#include "engine/filesystem.h"
#include "engine/wad.h"
#include "sample_fixture.h"
#include "tests/render/render_fixture.h"
#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &) const = default;
};

std::string Describe(const Rgb &c) {
    char text[32];
    std::snprintf(text, sizeof(text), "(%d, %d, %d)", c.r, c.g, c.b);
    return text;
}

// A point of the 320 x 200 menu canvas and the colours that may show there (the animated cursors
// have more than one).
struct Probe {
    std::string what;
    int x, y;
    std::vector<Rgb> any;
};

// A decoded PNG.
struct Shot {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

Shot LoadShot(const std::string &path) {
    Shot shot;
    shot.rgba = ReadPngRgba(path, &shot.width, &shot.height);
    return shot;
}

// The sample game's palette, font and menu pictures, for the colours each screen must show.
class MenuProgram : public SampleGameTest {
protected:
    void SetUp() override {
        SampleGameTest::SetUp();
        W_LoadWadFile();
        const auto *font = static_cast<const uint8_t *>(W_FindLumpData("conchars"));
        ASSERT_NE(font, nullptr);
        conchars.assign(font, font + 128 * 128);
    }
    void TearDown() override {
        W_FreeWadFile();
        SampleGameTest::TearDown();
    }

    Rgb Colour(int index) const {
        const uint8_t *c = palette.data() + index * 3;
        return {gamma[c[0]], gamma[c[1]], gamma[c[2]]};
    }
    uint8_t Ink(int glyph, int x, int y) const { return conchars[((glyph >> 4) * 8 + y) * 128 + (glyph & 15) * 8 + x]; }

    // The picture's first and last pixel that is not see-through, drawn at x, y.
    std::vector<Probe> PicAt(const char *name, int x, int y) {
        const LoadedPic pic = Pic(name);
        std::vector<Probe> probes;
        const int count = pic.width * pic.height;
        for (int step : {1, -1})
            for (int i = step > 0 ? 0 : count - 1; i >= 0 && i < count; i += step)
                if (pic.pixels[i] != 255) {
                    const int px = i % pic.width, py = i / pic.width;
                    probes.push_back({std::string(name) + " pixel " + std::to_string(px) + "," + std::to_string(py),
                                      x + px, y + py, {Colour(pic.pixels[i])}});
                    break;
                }
        return probes;
    }
    std::vector<Probe> Centred(const char *name) { return PicAt(name, (320 - Pic(name).width) / 2, 4); }
    std::vector<Probe> Title(const char *name) {
        std::vector<Probe> probes = PicAt("gfx/bplaque.lmp", 16, 4);
        for (const Probe &p : Centred(name))
            probes.push_back(p);
        return probes;
    }
    // The first ink of the text's first visible character, in the plain or the alternate set.
    std::vector<Probe> Text(int x, int y, const char *text, bool alternate = true) {
        size_t i = 0;
        while (text[i] == ' ')
            i++;
        const int glyph = static_cast<uint8_t>(text[i]) + (alternate ? 128 : 0);
        for (int gy = 0; gy < 8; gy++)
            for (int gx = 0; gx < 8; gx++)
                if (const uint8_t ink = Ink(glyph, gx, gy))
                    return {{std::string(alternate ? "alternate" : "plain") + " '" + text[i] + "' of \"" + text + "\"",
                             x + 8 * static_cast<int>(i) + gx, y + gy, {Colour(ink)}}};
        ADD_FAILURE() << "glyph " << glyph << " has no ink";
        return {};
    }
    // The blinking list cursor (characters 12 and 13) where both have ink.
    std::vector<Probe> ListCursor(int x, int y) {
        for (int gy = 0; gy < 8; gy++)
            for (int gx = 0; gx < 8; gx++)
                if (Ink(12, gx, gy) && Ink(13, gx, gy))
                    return {{"list cursor", x + gx, y + gy, {Colour(Ink(12, gx, gy)), Colour(Ink(13, gx, gy))}}};
        ADD_FAILURE() << "the list cursors share no ink";
        return {};
    }
    // The animated picture cursor at a row, where every one of its six frames is drawn.
    std::vector<Probe> MenuDot(int row) {
        std::vector<LoadedPic> frames;
        for (int k = 1; k <= 6; k++)
            frames.push_back(Pic(("gfx/menudot" + std::to_string(k) + ".lmp").c_str()));
        const LoadedPic &first = frames[0];
        for (int i = 0; i < first.width * first.height; i++) {
            Probe probe = {"menu dot", 54 + i % first.width, 32 + 20 * row + i / first.width, {}};
            for (const LoadedPic &f : frames)
                if (f.width == first.width && f.height == first.height && f.pixels[i] != 255)
                    probe.any.push_back(Colour(f.pixels[i]));
            if (probe.any.size() == frames.size())
                return {probe};
        }
        ADD_FAILURE() << "the menu dots share no pixel";
        return {};
    }
    std::vector<Probe> Fill(int x, int y, int colour) {
        return {{"fill colour " + std::to_string(colour), x, y, {Colour(colour)}}};
    }

    std::vector<uint8_t> conchars;
};

std::vector<Probe> Join(std::initializer_list<std::vector<Probe>> parts) {
    std::vector<Probe> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Above and below the menu canvas (the quit screen's box reaches 2 pixels above it, and a
// browser's hint line runs past its right edge): the dimmed pixels, all but one in four (in
// columns 0, 4, 8 ... on even rows and 2, 6, 10 ... on odd ones), are colour 0; the rest still
// show the screen beneath.
std::string FadeFault(const Shot &shot, Rgb dark) {
    const int W = static_cast<int>(shot.width), H = static_cast<int>(shot.height);
    const int top = (H - 200) / 2 - 8;
    int beneath_shows = 0;
    for (int y = 0; y < H; y++) {
        if (y >= top && y < top + 216)
            continue;
        for (int x = 0; x < W; x++) {
            const bool kept = (x & 3) == ((2 * y) & 2);
            if (!kept && !(shot.at(x, y) == dark))
                return "dimmed pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       Describe(shot.at(x, y));
            beneath_shows += kept && !(shot.at(x, y) == dark);
        }
    }
    return beneath_shows ? "" : "nothing of the screen beneath shows through the fade";
}

std::string ProbeFault(const Shot &shot, const Probe &probe, int scale) {
    const int ox = (static_cast<int>(shot.width) / scale - 320) / 2;
    const int oy = (static_cast<int>(shot.height) / scale - 200) / 2;
    const int x = (ox + probe.x) * scale + scale / 2, y = (oy + probe.y) * scale + scale / 2;
    const Rgb seen = shot.at(x, y);
    for (const Rgb &c : probe.any)
        if (seen == c)
            return "";
    std::string expected;
    for (const Rgb &c : probe.any)
        expected.append(" ").append(Describe(c));
    return probe.what + " at canvas " + std::to_string(probe.x) + "," + std::to_string(probe.y) + ": " +
           Describe(seen) + ", expected one of" + expected;
}

// One screen: the script lines that open it, the keys pressed in the window after them (none for
// the screens that have a command), and where its pictures and text must show.
struct Screen {
    const char *name;
    const char *open;
    const char *keys;
    std::vector<Probe> probes;
};

// The engine runs the screens' script on an X server of the test's own (the keys need the focus);
// a driver waits for each gate the script prints, presses the keys or captures the window, then
// lets the script go on by writing the file the gate polls for.
TEST_F(MenuProgram, EachScreenShowsItsPicturesTextCursorAndFade) {
    const Screen screens[] = {
        {"main", "menu_main", nullptr,
         Join({Title("gfx/ttl_main.lmp"), PicAt("gfx/mainmenu.lmp", 72, 32), MenuDot(0)})},
        {"single", "menu_singleplayer", nullptr,
         Join({Title("gfx/ttl_sgl.lmp"), PicAt("gfx/sp_menu.lmp", 72, 32), MenuDot(0)})},
        {"load", "menu_load", nullptr,
         Join({Centred("gfx/p_load.lmp"), Text(16, 32, "--- UNUSED SLOT ---"), ListCursor(8, 32)})},
        {"save", "menu_save", nullptr,
         Join({Centred("gfx/p_save.lmp"), Text(16, 32, "--- UNUSED SLOT ---"), ListCursor(8, 32)})},
        {"multiplayer", "menu_multiplayer", nullptr,
         Join({Title("gfx/p_multi.lmp"), PicAt("gfx/mp_menu.lmp", 72, 32), MenuDot(0)})},
        {"setup", "menu_setup", nullptr,
         Join({Title("gfx/p_multi.lmp"), PicAt("gfx/bigbox.lmp", 160, 64), Text(64, 40, "Hostname"),
               ListCursor(56, 140)})},
        {"options", "menu_options", nullptr,
         Join({Title("gfx/p_option.lmp"), Text(16, 32, "    Customize controls"), ListCursor(200, 32)})},
        {"keys", "menu_keys", nullptr,
         Join({Centred("gfx/ttl_cstm.lmp"), Text(18, 32, "Enter to change, backspace to clear"), ListCursor(130, 48)})},
        {"help", "help", nullptr, PicAt("gfx/help0.lmp", 0, 0)},
        {"video", "menu_video", nullptr,
         Join({Title("gfx/p_option.lmp"), Text(108, 32, "Video Options"), ListCursor(168, 48)})},
        {"preferences", "menu_preferences", nullptr,
         Join({Title("gfx/p_option.lmp"), Text(56, 32, "   Crosshair"), ListCursor(160, 32)})},
        // From the main menu, which it covers whole.
        {"quit", "menu_main\nmenu_quit", nullptr,
         Join({PicAt("gfx/box_tl.lmp", 0, -2), Text(16, 10, "            P E L L", false),
               Text(16, 26 + 8 * 19, "  Press y to exit, n to stay")})},
        // The multiplayer cursor on its first row, join.
        {"netjoin", "menu_multiplayer", "Return",
         Join({Title("gfx/p_multi.lmp"), Text(64, 32, "Join Game - TCP/IP"), PicAt("gfx/box_tl.lmp", 168, 64),
               ListCursor(56, 100)})},
        {"netnew", "menu_multiplayer", "Down Return",
         Join({Text(64, 32, "New Game - TCP/IP"), Text(72, 92, "OK"), ListCursor(56, 92)})},
        // OK of the new game's network set-up.
        {"gameoptions", "", "Return",
         Join({Text(160, 40, "begin game"), Text(0, 56, "      Max players"), ListCursor(144, 40)})},
        // From the second multiplayer row to the fourth.
        {"demos", "menu_multiplayer", "Down Down Return",
         Join({Fill(2, 2, 0), Fill(300, 190, 17), Text(24, 52, "No demos!"), ListCursor(8, 52), Fill(309, 53, 6)})},
        // The single-player cursor wraps from its first row to the fourth.
        {"levels", "menu_singleplayer", "Up Return",
         Join({Fill(2, 2, 0), Fill(300, 190, 16), Text(8, 36, "\x1d"), ListCursor(8, 52)})},
        // From the set-up's last row up to the name; the grid's second row starts at character 32.
        {"namepicker", "menu_setup", "Up Up Up Return",
         Join({Text(48, 16, "Your name"), Text(32 + 16, 40 + 8, "!", false), ListCursor(24, 40),
               Text(144, 184, "Press ESC to exit")})},
    };

    std::string script = "gamma 1\ncontrast 1\nmap start\n" + Frames(30);
    std::string gates;
    int gate = 0;
    auto add_gate = [&](const std::string &action) {
        const std::string n = std::to_string(gate++);
        WriteWholeFile(base.file("ul1/gate" + n + ".cfg"), "// closed\n");
        script += "echo at gate " + n + ".\nalias gatepoll \"wait; exec gate" + n + ".cfg; gatepoll\"\ngatepoll\n";
        gates += "gate " + n + " " + action + "\n";
    };
    for (const Screen &s : screens) {
        script += std::string(s.open) + "\n" + Frames(3);
        if (s.keys)
            add_gate(std::string("press ") + s.keys);
        script += Frames(3) + "screenshot " + s.name + "\n";
        if (std::strcmp(s.name, "main") == 0)  // the window is captured while the main menu is up
            add_gate("import -window root \"png:$dir/capture.png\"");
    }
    WriteWholeFile(base.file("ul1/steps.cfg"), script + "quit\n");
    WriteWholeFile(base.file("drive.sh"),
                   "exe=$1 dir=$2 log=$3\n"
                   "shift 3\n"
                   // Ended before the test's own limit, which stops only the driver.
                   "timeout 90 \"$exe\" -basedir \"$dir\" \"$@\" -window -width 640 -height 480 +developer 1 "
                   "+exec steps.cfg &\n"
                   "pid=$!\n"
                   // The only window on this X server.
                   "w=$(timeout 20 xdotool search --sync --name 'DurArizo Pell SDL' | head -n 1)\n"
                   "press() { xdotool windowfocus \"$w\" key --delay 150 \"$@\"; }\n"
                   "gate() {\n"
                   "  n=$1; shift; i=0\n"
                   "  until grep -q \"at gate $n\\.\" \"$log\" 2>/dev/null; do\n"
                   "    kill -0 $pid 2>/dev/null && [ $i -lt 300 ] || return 1\n"
                   "    i=$((i + 1)); sleep 0.1\n"
                   "  done\n"
                   "  \"$@\" || return 1\n"
                   "  sleep 0.5\n"
                   "  echo 'alias gatepoll \"echo passed\"' > \"$dir/ul1/gate.tmp\"\n"
                   "  mv \"$dir/ul1/gate.tmp\" \"$dir/ul1/gate$n.cfg\"\n"
                   "}\n"
                   "run_gates() {\n" + gates +
                   "}\n"
                   "if ! run_gates; then echo \"gate $n failed\" >&2; kill $pid; wait $pid; exit 1; fi\n"
                   "wait $pid\n");

    PrivateXServer x_server;  // other tests' windows take the keyboard focus on the shared one
    ASSERT_TRUE(x_server.ready()) << "Xvfb did not start";
    // The log of a run on its own port carries the port in its name.
    const int port = FreeUdpPort();
    const std::string log_path = base.file("ul1/bconsole_port_" + std::to_string(port) + ".log");
    std::vector<std::string> command = {"/bin/sh", base.file("drive.sh"), PELL_EXE, base.path(), log_path};
    for (const std::string &word : LoopbackSwitches(port))
        command.push_back(word);
    const ProcessResult result = RunProcess(command, {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"}, 100);
    const std::string log = ReadWholeFile(log_path);
    ASSERT_EQ(result.status, 0) << result.err << log;
    EXPECT_EQ(log.find("Couldn't load gfx/"), std::string::npos) << "a menu picture is missing\n" << log;

    const Rgb dark = Colour(0);
    for (const Screen &s : screens) {
        const Shot shot = LoadShot(base.file(std::string("ul1/") + s.name + ".png"));
        ASSERT_FALSE(shot.rgba.empty()) << s.name << ": no screenshot\n" << log;
        ASSERT_EQ(shot.width, 640u) << s.name;
        ASSERT_EQ(shot.height, 480u) << s.name;
        for (const Probe &probe : s.probes) {
            const std::string fault = ProbeFault(shot, probe, 1);
            EXPECT_EQ(fault, "") << s.name;
        }
        EXPECT_EQ(FadeFault(shot, dark), "") << s.name;
    }

    // The window shows the frame, each frame pixel as a square of the presentation's scale.
    const Shot window = LoadShot(base.file("capture.png"));
    ASSERT_FALSE(window.rgba.empty()) << "no capture of the window";
    ASSERT_GE(window.width, 640u);
    ASSERT_EQ(window.width % 640, 0u);
    const int scale = static_cast<int>(window.width / 640);
    ASSERT_EQ(window.height, 480u * scale);
    bool one_colour = true;
    for (size_t i = 4; i < window.rgba.size() && one_colour; i += 4)
        one_colour = std::memcmp(&window.rgba[i], &window.rgba[0], 3) == 0;
    EXPECT_FALSE(one_colour) << "the window shows one colour";
    for (const Probe &probe : Join({PicAt("gfx/mainmenu.lmp", 72, 32), Title("gfx/ttl_main.lmp")}))
        EXPECT_EQ(ProbeFault(window, probe, scale), "") << "window capture";
}

}  // namespace
