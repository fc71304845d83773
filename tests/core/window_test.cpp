// Tests of the window, input-state and OpenGL layer against the real X server
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/appfolders.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "core/window.h"
#include "tests/support/support.h"

namespace {

// The X server seen directly, not through SDL: its screen size and XTest's fake input.
struct XServer {
    // The libraries are loaded at run time, so a missing one shows up as a null pointer that the
    // tests can check.
    void *x11 = dlopen("libX11.so.6", RTLD_NOW);
    void *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    void *display = nullptr;
    int screen = 0;

    // The caller supplies the function's type, and nothing verifies it: a signature that differs
    // from the real one compiles but breaks the call. A library that did not load gives null.
    template <typename F> F Sym(void *lib, const char *name) {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    XServer() {
        auto open = Sym<void *(*)(const char *)>(x11, "XOpenDisplay");
        auto default_screen = Sym<int (*)(void *)>(x11, "XDefaultScreen");
        // A null name makes Xlib read DISPLAY from the environment, so that variable has to be
        // right before an XServer is constructed. If the connection fails, display stays null and
        // the methods below must not be called.
        if (open && default_screen && (display = open(nullptr)))
            screen = default_screen(display);
    }
    ~XServer() {
        if (display)
            Sym<int (*)(void *)>(x11, "XCloseDisplay")(display);
    }
    int Width() { return Sym<int (*)(void *, int)>(x11, "XDisplayWidth")(display, screen); }
    int Height() { return Sym<int (*)(void *, int)>(x11, "XDisplayHeight")(display, screen); }
    int Depth() { return Sym<int (*)(void *, int)>(x11, "XDefaultDepth")(display, screen); }
    // Xlib buffers requests; this sends them and waits until the server has handled them. The 0
    // keeps events that are already queued.
    void Sync() { Sym<int (*)(void *, int)>(x11, "XSync")(display, 0); }
    // Keycodes depend on the server's keyboard mapping, so the code is looked up from the keysym
    // on each call.
    void Key(unsigned long keysym, bool down) {
        auto to_code = Sym<unsigned char (*)(void *, unsigned long)>(x11, "XKeysymToKeycode");
        Sym<int (*)(void *, unsigned, int, unsigned long)>(xtst, "XTestFakeKeyEvent")(display, to_code(display, keysym),
                                                                                      down, 0);
        Sync();
    }
    void Button(unsigned button, bool down) {
        Sym<int (*)(void *, unsigned, int, unsigned long)>(xtst, "XTestFakeButtonEvent")(display, button, down, 0);
        Sync();
    }
    void MovePointer(int x, int y) {
        Sym<int (*)(void *, int, int, int, unsigned long)>(xtst, "XTestFakeMotionEvent")(display, screen, x, y, 0);
        Sync();
    }
};

constexpr unsigned long XK_SHIFT_R = 0xffe2, XK_ALT_L = 0xffe9;

// The fixture uses the display named by the environment. SDL is started once for the suite, while
// each test gets an X connection of its own.
class WindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    // No SDL_Quit: it unloads libXext, and a block that Mesa's GLX leaves there would then be
    // reported as a leak of an unknown module that no suppression can name.
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need the X server that make test starts";
        ASSERT_NE(x.display, nullptr) << "no X connection";
    }
    XServer x;
};

// A display of the test's own, for what a parallel test on the shared display would disturb:
// the pointer, the keyboard focus and the clipboard.
class PrivateDisplayTest : public testing::Test {
protected:
    // Starts an Xvfb, learns its display number through a pipe, points DISPLAY at it and only then
    // initializes SDL and opens the direct connection, since both read that variable.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            // With -displayfd the server picks a free display number itself and writes it,
            // followed by a newline, to this descriptor, which stays open across execl.
            std::string fd_text = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                  "tcp", static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the exit handlers
            // and stdio buffers it inherited from the test program.
            _exit(127);
        }
        // The parent has to close its copy of the write end; otherwise a server that dies early
        // would never give end of file, and the read would wait for the timeout.
        close(fds[1]);
        ASSERT_GT(server_, 0);
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        char c;
        // Each character may take up to 30 seconds. A timeout, end of file or the newline ends the
        // loop, and an empty number then means that no server came up.
        while (poll(&wait_for, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        const char *old = getenv("DISPLAY");
        had_display_ = old != nullptr;
        old_display_ = old ? old : "";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        SDL_Quit();  // a suite before this one in the same run may still hold the shared display
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        x_ = std::make_unique<XServer>();
        ASSERT_NE(x_->display, nullptr);
    }
    // Runs even when SetUp stopped at a failed assertion, so each step has to cope with a setup
    // that got only part of the way.
    void TearDown() override {
        // Both clients disconnect before the server is stopped, because by default Xlib ends the
        // whole process when it loses its connection.
        x_.reset();
        SDL_Quit();
        // After a failed fork the value is still -1, and kill with -1 would signal every process
        // the user may reach. waitpid then collects the child so that no zombie is left.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        // A variable that was unset has to be unset again, which is not the same as setting it to
        // an empty string.
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XServer &x() { return *x_; }

private:
    pid_t server_ = -1;
    bool had_display_ = false;
    std::string old_display_;
    std::unique_ptr<XServer> x_;
};

// Lets SDL read what the X server sent until the condition holds (or a generous number of passes).
template <typename F> bool PumpUntil(F condition) {
    // Up to 400 passes with 5 ms between them wait for about two seconds at least before giving
    // up.
    for (int pass = 0; pass < 400; pass++) {
        SDL_PumpEvents();
        if (condition())
            return true;
        SDL_Delay(5);
    }
    return false;
}

TEST_F(WindowTest, GLContextClearsAndReadsBackThroughLookedUpEntryPoints) {
    // The handle starts out pointing at itself so that the check below can see it being set to
    // null.
    void *handle = &handle, *context = nullptr;
    SDL_Window *window = Window_CreateCentered("Pell window test", 64, 48, &handle, &context);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    ASSERT_NE(context, nullptr) << SDL_GetError();
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(Window_CurrentContext(), context);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);
    Window_ShowWindow(window);

    // The OpenGL functions are fetched by name, which also tests the lookup, and need the context
    // made above to be current when they are called.
    auto clear_color = reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
        Window_GetGLProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(GLbitfield)>(Window_GetGLProcAddress("glClear"));
    auto finish = reinterpret_cast<void (*)()>(Window_GetGLProcAddress("glFinish"));
    auto read_pixels = reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *)>(
        Window_GetGLProcAddress("glReadPixels"));
    ASSERT_TRUE(clear_color && clear && finish && read_pixels);

    clear_color(0.25f, 0.5f, 0.75f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);
    finish();
    unsigned char pixel[4] = {};
    read_pixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // 0.25 * 255 is 63.75, 0.5 * 255 is 127.5 and 0.75 * 255 is 191.25; the tolerance of 1 covers
    // either way of rounding.
    EXPECT_NEAR(pixel[0], 64, 1);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_NEAR(pixel[2], 191, 1);

    // Centred in the work area, at the asked size.
    int wx, wy, ww, wh, right, bottom;
    Window_QueryRect(window, &wx, &wy, &ww, &wh, &right, &bottom);
    EXPECT_EQ(ww, 64);
    EXPECT_EQ(wh, 48);
    // The work area is 20 narrower and 80 lower than the screen. On a screen 640 wide, x would be
    // (640 - 20 - 64) / 2 = 278.
    EXPECT_EQ(wx, (x.Width() - 20 - 64) / 2);
    EXPECT_EQ(wy, (x.Height() - 80 - 48) / 2);
    EXPECT_EQ(right, wx + ww);
    EXPECT_EQ(bottom, wy + wh);

    // The record's services reach the same window and context.
    Window_Record record{WINDOW_STYLE_OWN, 0, window, nullptr, context};
    Window_SetTitle(&record, "Pell %d", 7);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Pell 7");
    // The context is released first, so that finding it current again shows that
    // Window_MakeCurrent did the work.
    SDL_GL_MakeCurrent(window, nullptr);
    Window_MakeCurrent(&record);
    EXPECT_EQ(Window_CurrentContext(), context);
    Window_SetRect(&record, wx, wy, 80, 60);
    Window_GetRectEx(&record, nullptr, nullptr, &ww, &wh, nullptr, nullptr);
    EXPECT_EQ(ww, 80);
    EXPECT_EQ(wh, 60);

    EXPECT_EQ(Window_Destroy(window, &handle, &context), 0);
    EXPECT_EQ(context, nullptr);
}

// The height passed in is that of the outer rectangle. A titled style reserves 22 at the top for a
// frame that SDL does not draw, so the borderless window gets 150 - 22 = 128. It is created
// hidden.
TEST_F(WindowTest, CreateTakesTheTitleFrameOffTheOuterRectangle) {
    void *context = nullptr;
    uint32_t style = WINDOW_STYLE_OWN | WINDOW_STYLE_TITLED;
    SDL_Window *window = Window_Create(nullptr, "framed", 100, 100, 200, 150, style, 1, nullptr, &context);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150 - 22);
    EXPECT_EQ(SDL_GetWindowData(window, "GWLP_USERDATA"), nullptr);
    Window_Destroy(window, nullptr, &context);
}

// In these rows the top is 22 exactly where bit 0x08 of the style is set, and the other sides are
// 0. Window_AddFrame goes from the inner to the outer rectangle: with that bit y goes from 40 to
// 18 and the height from 50 to 72, so the bottom edge stays where it was.
TEST(WindowStyle, StyleAndFrameTables) {
    struct Case { uint32_t style; uint32_t sdl; int top; };
    const Case cases[] = {
        {0x00, 0x00, 0},  {0x20, 0x00, 0},  {0x21, 0x01, 0},  {0x08, 0x08, 22},
        {0x10, 0x20, 0},  {0x18, 0x10, 22}, {0x30, 0x20, 0},  {0x38, 0x10, 22},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Window_SdlStyle(c.style), c.sdl) << c.style;
        int left = -1, top = -1, width = -1, height = -1, e1 = -1, e2 = -1;
        EXPECT_EQ(Platform_GetWindowFrame(c.style, 0, &left, &top, &width, &height, &e1, &e2), 1);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(top, c.top) << c.style;
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, c.top);
        EXPECT_EQ(e1, 0);
        EXPECT_EQ(e2, 0);
        int rx = 10, ry = 40, rw = 100, rh = 50;
        Window_AddFrame(c.style, 0, &rx, &ry, &rw, &rh);
        EXPECT_EQ(rx, 10);
        EXPECT_EQ(ry, 40 - c.top);
        EXPECT_EQ(rw, 100);
        EXPECT_EQ(rh, 50 + c.top);
    }
    EXPECT_EQ(Platform_GetWindowFrame(8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

// The expected sizes come from the direct X connection, so SDL is not compared with itself. All
// the output pointers may be null.
TEST_F(WindowTest, DisplayAndWorkAreaAreTheXScreen) {
    int dx = -1, dy = -1, width = 0, height = 0, bits = 0;
    EXPECT_EQ(Vid_Display_Properties_Get(&dx, &dy, &width, &height, &bits), 1);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(width, x.Width());
    EXPECT_EQ(height, x.Height());
    EXPECT_EQ(bits, x.Depth());
    EXPECT_EQ(Vid_Display_Properties_Get(nullptr, nullptr, nullptr, nullptr, nullptr), 1);

    int ax = -1, ay = -1, aw = 0, ah = 0;
    EXPECT_EQ(Platform_GetWorkArea(&ax, &ay, &aw, &ah), 1);
    EXPECT_EQ(ax, 0);
    EXPECT_EQ(ay, 0);
    EXPECT_EQ(aw, x.Width() - 20);
    EXPECT_EQ(ah, x.Height() - 80);
    EXPECT_EQ(Platform_GetWorkArea(nullptr, nullptr, &aw, nullptr), 1);

    // The index -1 asks for the number of modes; valid indexes run from 0 to that number less one.
    int count = Window_DisplayMode(-1, nullptr, nullptr, nullptr);
    ASSERT_GE(count, 1);
    int mw = 0, mh = 0, mb = 0;
    EXPECT_EQ(Window_DisplayMode(0, &mw, &mh, &mb), 1);
    EXPECT_GT(mw, 0);
    EXPECT_GT(mh, 0);
    EXPECT_GT(mb, 0);
    // The marker value shows that a refused index, here the count itself and -2, leaves the
    // outputs alone.
    mw = mh = mb = 12345;
    EXPECT_EQ(Window_DisplayMode(count, &mw, &mh, &mb), 0);
    EXPECT_EQ(Window_DisplayMode(-2, &mw, &mh, &mb), 0);
    EXPECT_EQ(mw + mh + mb, 3 * 12345);  // left as they were
}

TEST_F(PrivateDisplayTest, ClipboardRoundTrips) {
    const char *text = "first line\twith a tab\nsecond line";
    ASSERT_EQ(Clipboard_SetText(text), 1);
    // The raw text is complete and belongs to the caller, who releases it with Core_Free.
    // Clipboard_GetText instead returns a cleaned single line: it stops at the newline and turns
    // the tab into a space.
    char *raw = Clipboard_GetTextRaw();
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, text);
    Core_Free(raw);
    EXPECT_STREQ(Clipboard_GetText(), "first line with a tab");

    EXPECT_EQ(Clipboard_SetText(nullptr), 0);
    char *again = Window_GetClipboardText();
    EXPECT_STREQ(again, text);  // left alone
    Core_Free(again);

    // The two bytes of the accented letter and the byte 0x01 each become a space, which makes
    // three before the exclamation mark, and the backspace ends the line as a newline does.
    ASSERT_EQ(Clipboard_SetText("caf\xc3\xa9\x01!\bgone"), 1);
    EXPECT_STREQ(Clipboard_GetText(), "caf   !");  // bytes from 0x80 up count as control bytes

    std::string long_text(2000, 'z');
    ASSERT_EQ(Window_SetClipboardText(long_text.c_str()), 1);
    // The cleaned line holds at most 1023 characters, so a longer text is cut there.
    EXPECT_EQ(std::string(Clipboard_GetText()), long_text.substr(0, 1023));
    EXPECT_EQ(Clipboard_SetImage(nullptr, 4, 4), 0);
}

TEST_F(PrivateDisplayTest, ModifiersAndMouseButtonsComeFromTheDeviceState) {
    XServer &x = this->x();
    ASSERT_NE(x.xtst, nullptr) << "XTest is needed to press keys";
    SDL_Window *window = SDL_CreateWindow("input", 40, 40, 160, 120, 0);  // no GL here, see WindowTest
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Window_ShowWindow(window);
    PumpUntil([&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0; });
    SDL_SetWindowInputFocus(window);
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");  // else a click just after gaining focus is dropped
    int wx, wy;
    SDL_GetWindowPosition(window, &wx, &wy);
    // The point lies well inside the 160 x 120 window. The fake input goes to whatever has the
    // focus and lies under the pointer, so the test waits for both before it presses anything.
    x.MovePointer(wx + 20, wy + 20);
    ASSERT_TRUE(PumpUntil([&] { return SDL_GetKeyboardFocus() == window && SDL_GetMouseFocus() == window; }));

    // SDL owns this array and updates it whenever events are pumped, so the one pointer serves all
    // the checks below.
    const Uint8 *keys = SDL_GetKeyboardState(nullptr);
    x.Key(XK_SHIFT_R, true);
    x.Key(XK_ALT_L, true);
    ASSERT_TRUE(PumpUntil([&] { return keys[SDL_SCANCODE_RSHIFT] && keys[SDL_SCANCODE_LALT]; }));
    // One key from the right side and one from the left show that either side counts for its
    // modifier.
    EXPECT_EQ(Window_GetModifiers(nullptr), WINDOW_MOD_SHIFT | WINDOW_MOD_ALT);
    x.Key(XK_SHIFT_R, false);
    x.Key(XK_ALT_L, false);
    ASSERT_TRUE(PumpUntil([&] { return !keys[SDL_SCANCODE_RSHIFT] && !keys[SDL_SCANCODE_LALT]; }));
    EXPECT_EQ(Window_GetModifiers(nullptr), 0);

    // The position 11, 22 is made up and differs from the real pointer, so the results show that
    // the coordinates come from the event. Its button number stays 0, so the buttons come from the
    // device alone.
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.x = 11;
    event.button.y = 22;
    int buttons = -1, mods = -1, mx = -1, my = -1;
    x.Button(3, true);  // X's button 3 is the right one
    ASSERT_TRUE(PumpUntil([] { return SDL_GetMouseState(nullptr, nullptr) != 0; }));
    Window_ReadMouseEvent(&event, &buttons, &mods, &mx, &my);
    EXPECT_EQ(buttons, WINDOW_BUTTON_RIGHT);
    EXPECT_EQ(mods, 0);
    EXPECT_EQ(mx, 11);
    EXPECT_EQ(my, 22);
    // A button event's own button keeps the state the event carries, whatever the device says by
    // now (a tap's press and release arrive together); the other buttons are the device's.
    const struct {
        Uint32 type;
        Uint8 button, state;
        int buttons;
    } own_button_cases[] = {
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, SDL_PRESSED, WINDOW_BUTTON_LEFT | WINDOW_BUTTON_RIGHT},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, SDL_RELEASED, 0},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, SDL_PRESSED, WINDOW_BUTTON_MIDDLE | WINDOW_BUTTON_RIGHT},
        {SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, SDL_PRESSED, WINDOW_BUTTON_EXTRA1 | WINDOW_BUTTON_RIGHT},
        {SDL_MOUSEBUTTONUP, SDL_BUTTON_X2, SDL_RELEASED, WINDOW_BUTTON_RIGHT},
    };
    // The right button is really held down throughout this loop. A left press therefore reports
    // left and right together, while a release event for the right button reports none, because
    // the event overrules the device for its own button.
    for (const auto &c : own_button_cases) {
        SDL_Event own = event;
        own.type = c.type;
        own.button.button = c.button;
        own.button.state = c.state;
        Window_ReadMouseEvent(&own, &buttons, &mods, &mx, &my);
        EXPECT_EQ(buttons, c.buttons) << "SDL button " << int{c.button};
    }
    x.Button(3, false);
    x.Button(1, true);
    x.Button(2, true);
    // Waits for the exact mask: the right button's release and both presses have to arrive before
    // the event is read.
    ASSERT_TRUE(PumpUntil([] { return SDL_GetMouseState(nullptr, nullptr) == (SDL_BUTTON_LMASK | SDL_BUTTON_MMASK); }));
    Window_ReadMouseEvent(&event, &buttons, &mods, &mx, &my);
    EXPECT_EQ(buttons, WINDOW_BUTTON_LEFT | WINDOW_BUTTON_MIDDLE);
    // The buttons are released while the window still exists, so SDL's state is back to none
    // before the window goes.
    x.Button(1, false);
    x.Button(2, false);
    PumpUntil([] { return SDL_GetMouseState(nullptr, nullptr) == 0; });
    SDL_DestroyWindow(window);
}

// Window_PumpEvents gets a plain function, which can't carry data of its own, so the record of
// handled events lives outside it.
std::string handled_events;
void RecordEvent(SDL_Event *event) {
    handled_events += std::to_string(event->user.code) + " ";
}

TEST_F(WindowTest, PumpStopsAtQuitWithoutHandingItOn) {
    // Events left over from starting SDL or from earlier tests would otherwise end up in the
    // record.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    auto push_user = [](int code) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        event.user.code = code;
        SDL_PushEvent(&event);
    };
    push_user(1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    push_user(2);
    handled_events.clear();
    // The quit event ends the pump with 0 before the handler sees it, and the event behind it
    // stays in the queue. The next call delivers that one and returns 1.
    EXPECT_EQ(Window_PumpEvents(RecordEvent), 0);
    EXPECT_EQ(handled_events, "1 ");
    EXPECT_EQ(Window_PumpEvents(RecordEvent), 1);
    EXPECT_EQ(handled_events, "1 2 ");
    // A null handler is allowed.
    EXPECT_EQ(Window_PumpEvents(nullptr), 1);
}

TEST(WindowClock, NeverGoesBackAndDoesNotWrapAt32Bits) {
    double last = Time_Seconds();
    for (int i = 0; i < 100000; i++) {
        double now = Time_Seconds();
        ASSERT_GE(now, last);
        last = now;
    }
    double before = Time_Seconds();
    SDL_Delay(20);
    // The limit is slightly below the 20 ms asked for, to leave room for rounding to whole
    // milliseconds.
    EXPECT_GE(Time_Seconds() - before, 0.019);

    // 49.7 days and a bit: the 32-bit counter would have started again from 0 by now.
    time_ticks_test_hook = [] { return (uint64_t{1} << 32) + 1500; };
    // The hook returns 4294967296 + 1500 = 4294968796 milliseconds, which is 4294968.796 seconds;
    // a 32-bit count would give 1.5.
    double late = Time_Seconds();
    // The hook is global, so it is taken out again before anything else asks for the time.
    time_ticks_test_hook = nullptr;
    EXPECT_DOUBLE_EQ(late, 4294968.796);
}

TEST(WindowVersion, LinkedSdlIsUsable) {
    EXPECT_EQ(Window_CheckSdlVersion(), 1);
}

// Run as a child without a display: a fatal error's message box must not hold the exit back.
void BoxAndExit(const char *format, ...) PELL_PRINTF(1, 2);
void BoxAndExit(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // The message is formatted here and handed on as an argument of %s, so a percent sign in the
    // finished text is not taken for a format again.
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    Core_MessageBox("Brint Error", "%s", text);
    std::exit(1);
}

// The test starts its own program a second time, limited to this one test, and an environment
// variable tells the copy to act as the child.
TEST(WindowNoDisplay, FatalMessageBoxExitsPromptly) {
    if (getenv("PELL_TEST_FATAL_CHILD")) {  // the child's part
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.fatal = BoxAndExit;
        Core_Init("PellTest", &hooks, nullptr);
        // The hook installed above exits with status 1, so the child never reaches the part below
        // that would start yet another process.
        Core_Fatal("%s", "broken 7");
    }
    char self[1024];
    // readlink does not add a terminating zero, so one byte is kept free and the zero is written
    // at the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    ProcessResult result = RunProcess(
        {self, "--gtest_filter=WindowNoDisplay.FatalMessageBoxExitsPromptly"},
        {"DISPLAY=", "WAYLAND_DISPLAY=", "PELL_TEST_FATAL_CHILD=1"}, 60);
    EXPECT_EQ(result.status, 1) << result.err;
    // Without a display the message box falls back to stderr, as the title, a colon and the text.
    EXPECT_NE(result.err.find("Brint Error: broken 7"), std::string::npos) << result.err;
}

}  // namespace
