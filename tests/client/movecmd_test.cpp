// Client tests: the input buttons, the movement command and the move message as the server reads it
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/input.h"
#include "client/movecmd.h"
#include "client/view.h"
#include "client_fixture.h"
#include "engine/mathlib.h"
#include "tests/game/server/svclient_fixture.h"

namespace {

// The buttons are global and outlive a test. This clears the held keys as well as the went bits,
// which would otherwise count as a press in the next move.
void ReleaseAllButtons() {
    for (input_button &button : input_buttons)
        button = {};
}

// The movement module's commands and settings registered over the fixture's, as the client's
// start-up registers them.
class InputModule {
public:
    // Swaps in short tables holding just what these tests need, then registers from them. The old
    // pointers are saved first so that Restore can put them back.
    void Register() {
        saved_commands = command_tables;
        saved_cvars = cvar_tables;
        command_tables = commands;
        cvar_tables = cvars;
        // The flag is lowered while registering, as at start-up, and then gets back the value the
        // fixture gave it, whatever that was.
        const int initialized = host_initialized;
        host_initialized = 0;
        CL_RegisterInputCommands();
        Cvar_RegisterOwned(CL_Init);
        host_initialized = initialized;
    }
    // Must follow a Register: the saved pointers are null until then, and null is what would be
    // installed.
    void Restore() {
        command_tables = saved_commands;
        cvar_tables = saved_cvars;
    }

private:
    // Both lists end with a null pointer. They are static, so the global table pointers set by
    // Register stay valid while they are in use.
    static constexpr const command_row *commands[] = {cmd_commands, cvar_commands, movecmd_commands, nullptr};
    static constexpr cvar *const *cvars[] = {movecmd_cvars, nullptr};
    const command_row *const *saved_commands = nullptr;
    cvar *const *const *saved_cvars = nullptr;
};

// Works on the global client state without a server: command lines set the buttons, and the tests
// then read the buttons, the built move or the view angles.
class ButtonTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        input_module.Register();
        ReleaseAllButtons();
        // Without full sign-on CL_BuildMove gives no movement, so the movement tests depend on
        // this.
        cls.signon = CLIENT_SIGNON_DONE;
        // The expected turns are computed for this frame length: 140 degrees a second for half of
        // 0.05 seconds is 3.5 degrees.
        cl.frame_seconds = 0.05;
    }
    void TearDown() override {
        // The jump and pitch tests change these settings. They are put back while the movement
        // module's tables are still in place.
        Cvar_SetDirect(&hn_moveup, "0");
        Cvar_SetDirect(&cl_minpitch, "-90");
        Cvar_SetDirect(&cl_maxpitch, "90");
        ReleaseAllButtons();
        input_module.Restore();
        ClientTest::TearDown();
    }
    InputModule input_module;
    // Runs a command line as a binding or the console would; what it printed.
    static std::string Run(const std::string &line) {
        // Clearing first means the returned text comes from this line alone.
        TestConsole_Clear();
        Cmd_RunLine(line.c_str(), COMMAND_SOURCE_LOCAL);
        return TestConsole_Text();
    }
    static input_button &Forward() { return input_buttons[BUTTON_FORWARD]; }
};

TEST_F(ButtonTest, TheStateIsTheFractionOfTheFrameTheButtonWasDown) {
    // Without a timestamp the fraction is a fixed estimate: a half when pressed and still held, a
    // quarter when pressed and let go, three quarters when let go and pressed again, and 1 when
    // held throughout. A release without a press in the same frame counts as 0.
    const struct {
        int state;
        float value;
    } cases[] = {
        {BUTTON_WENT_DOWN | BUTTON_DOWN, 0.5f}, {BUTTON_WENT_DOWN, 0},   {BUTTON_WENT_UP, 0},
        {BUTTON_WENT_UP | BUTTON_DOWN, 0},      {BUTTON_DOWN, 1.0f},     {0, 0},
        {BUTTON_WENT_DOWN | BUTTON_WENT_UP | BUTTON_DOWN, 0.75f},   {BUTTON_WENT_DOWN | BUTTON_WENT_UP, 0.25f},
    };
    for (const auto &c : cases) {
        input_button button = {{0, 0}, c.state};
        EXPECT_EQ(CL_ButtonState(&button), c.value) << "state " << c.state;
        EXPECT_EQ(button.state, c.state & BUTTON_DOWN) << "the went bits are read once";
    }
}

TEST_F(ButtonTest, KeysHoldAndReleaseAButton) {
    // A button remembers two keys and stays down until both are let go. After keys 23 and 24 are
    // pressed and 23 is released, the slots hold 0 and 24 and there is no went-up bit. Key 25
    // finds no free slot, so its release changes nothing. A press typed without a key number is
    // kept as -1, and a release without one empties both slots and drops the went-down bit too.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        int key0, key1, state;
        const char *printed;  // by the last line
    } cases[] = {
        {"press", {"+forward 23"}, 23, 0, BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"key repeat", {"+forward 23", "+forward 23"}, 23, 0, BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"second key", {"+forward 23", "+forward 24"}, 23, 24, BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"one of two released", {"+forward 23", "+forward 24", "-forward 23"}, 0, 24,
         BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"both released", {"+forward 23", "+forward 24", "-forward 23", "-forward 24"}, 0, 0,
         BUTTON_WENT_DOWN | BUTTON_WENT_UP, ""},
        {"third key", {"+forward 23", "+forward 24", "+forward 25"}, 23, 24, BUTTON_DOWN | BUTTON_WENT_DOWN,
         "Three keys down for a button!\n"},
        {"third key released", {"+forward 23", "+forward 24", "+forward 25", "-forward 25"}, 23, 24,
         BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"a key that never held it", {"+forward 23", "-forward 40"}, 23, 0, BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"typed at the console", {"+forward"}, -1, 0, BUTTON_DOWN | BUTTON_WENT_DOWN, ""},
        {"console release unsticks", {"+forward 23", "+forward 24", "-forward"}, 0, 0, BUTTON_WENT_UP, ""},
    };
    for (const auto &c : cases) {
        // Several cases end with the button still held, so each starts from an empty one.
        Forward() = {};
        std::string printed;
        // Overwritten by each line, so what is left is the output of the last one. In "third key
        // released" the warning of the line before is therefore not seen.
        for (const std::string &line : c.lines)
            printed = Run(line);
        EXPECT_EQ(Forward().keys[0], c.key0) << c.name;
        EXPECT_EQ(Forward().keys[1], c.key1) << c.name;
        EXPECT_EQ(Forward().state, c.state) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST_F(ButtonTest, EndingMouseLookReturnsTheViewToLevelWithLookspring) {
    const struct {
        const char *name;
        float freelook, lookspring;
        std::vector<std::string> lines;
        bool returns;
    } cases[] = {
        {"lookspring on", 0, 1, {"+mlook 50", "-mlook 50"}, true},
        {"typed at the console", 0, 1, {"+mlook", "-mlook"}, true},
        {"lookspring off", 0, 0, {"+mlook 50", "-mlook 50"}, false},
        {"free look on: mouse look never ended", 1, 1, {"+mlook 50", "-mlook 50"}, false},
        {"another key still holds it", 0, 1, {"+mlook 50", "+mlook 51", "-mlook 50"}, false},
    };
    for (const auto &c : cases) {
        input_buttons[BUTTON_MLOOK] = {};
        // The numbers are written straight into the variables, past the setting calls. TearDown
        // does not put these two back, which is why the test does so at its end.
        in_freelook.value = c.freelook;
        lookspring.value = c.lookspring;
        cl.time = 10;
        cl.last_stop = 9;  // the mouse last held the pitch a frame before
        // Starts with drifting off and no speed, so a return to level shows in both: the flag
        // drops to 0 and the speed becomes v_centerspeed.
        cl.no_pitch_drift = 1;
        cl.pitch_speed = 0;
        for (const std::string &line : c.lines)
            Run(line);
        EXPECT_EQ(cl.no_pitch_drift, c.returns ? 0 : 1) << c.name;
        EXPECT_EQ(cl.pitch_speed, c.returns ? v_centerspeed.value : 0) << c.name;
    }
    in_freelook.value = 1;
    lookspring.value = 0;
}

TEST_F(ButtonTest, EveryButtonHasItsPairOfCommands) {
    const struct {
        const char *name;
        button_index index;
    } cases[] = {
        {"attack", BUTTON_ATTACK},     {"back", BUTTON_BACK},         {"forward", BUTTON_FORWARD},
        {"jump", BUTTON_JUMP},         {"klook", BUTTON_KLOOK},       {"left", BUTTON_LEFT},
        {"lookdown", BUTTON_LOOKDOWN}, {"lookup", BUTTON_LOOKUP},     {"mlook", BUTTON_MLOOK},
        {"movedown", BUTTON_MOVEDOWN}, {"moveleft", BUTTON_MOVELEFT}, {"moveright", BUTTON_MOVERIGHT},
        {"moveup", BUTTON_MOVEUP},     {"right", BUTTON_RIGHT},       {"speed", BUTTON_SPEED},
        {"strafe", BUTTON_STRAFE},     {"use", BUTTON_USE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run(std::string("+") + c.name + " 30"), "") << c.name;
        // All buttons are checked, not just the named one, so a command that pressed a second
        // button as well would be noticed.
        for (int i = 0; i < BUTTON_COUNT; i++)
            EXPECT_EQ(input_buttons[i].state & BUTTON_DOWN, i == c.index ? BUTTON_DOWN : 0) << c.name << " " << i;
        Run(std::string("-") + c.name + " 30");
        // After press and release in one frame the down bit is gone, but both went bits stay until
        // the state is read, so a quick tap is not lost.
        EXPECT_EQ(input_buttons[c.index].state, BUTTON_WENT_DOWN | BUTTON_WENT_UP) << c.name;
        input_buttons[c.index] = {};
    }
}

TEST_F(ButtonTest, JumpSwimsUpInWaterWithTheHint) {
    Cvar_SetDirect(&hn_moveup, "1");
    // Swimming up needs all three: the hint, being in water and health above zero. The second half
    // of the test takes away just the health.
    cl.stats[STAT_HEALTH] = 100;
    cl.in_water = 1;
    Run("+jump 32");
    EXPECT_EQ(input_buttons[BUTTON_MOVEUP].state, BUTTON_DOWN | BUTTON_WENT_DOWN);
    EXPECT_EQ(input_buttons[BUTTON_JUMP].state, 0);
    Run("-jump 32");
    EXPECT_EQ(input_buttons[BUTTON_MOVEUP].state, BUTTON_WENT_DOWN | BUTTON_WENT_UP) << "its release stops swimming";

    cl.stats[STAT_HEALTH] = 0;
    // The release above left its went bits here, so they are cleared before the next press.
    input_buttons[BUTTON_MOVEUP] = {};
    Run("+jump 32");
    EXPECT_EQ(input_buttons[BUTTON_JUMP].state, BUTTON_DOWN | BUTTON_WENT_DOWN) << "the dead jump, not swim";
    Run("-jump 32");
    EXPECT_EQ(input_buttons[BUTTON_JUMP].state & BUTTON_DOWN, 0);
}

TEST_F(ButtonTest, TheMovementFollowsTheButtonsAndTheSpeeds) {
    // A key pressed within the frame counts as half: 400 forward gives 200, 350 sideways gives 175
    // and 200 upwards gives 100. Pressed and released counts as a quarter, so forward gives 100.
    // With +speed the amounts double, so sideways is 350 again and up is 200.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        float forward, side, up;
    } cases[] = {
        {"pressed during the frame", {"+forward 23"}, 200, 0, 0},
        {"pressed and released", {"+forward 23", "-forward 23"}, 100, 0, 0},
        {"back and forward", {"+forward 23", "+back 24"}, 0, 0, 0},
        {"strafing turns", {"+strafe 10", "+right 11"}, 0, 175, 0},
        {"sideways and down", {"+moveleft 12", "+movedown 13"}, 0, -175, -100},
        {"running", {"+speed 14", "+moveright 15", "+moveup 16"}, 0, 350, 200},
        {"keyboard look takes forward", {"+klook 17", "+forward 23"}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ReleaseAllButtons();
        for (const std::string &line : c.lines)
            Run(line);
        move_command cmd = {};
        CL_BuildMove(&cmd);
        EXPECT_FLOAT_EQ(cmd.forward_move, c.forward) << c.name;
        EXPECT_FLOAT_EQ(cmd.side_move, c.side) << c.name;
        EXPECT_FLOAT_EQ(cmd.up_move, c.up) << c.name;
    }
    ReleaseAllButtons();
    Run("+forward 23");
    move_command cmd = {};
    CL_BuildMove(&cmd);
    // The first call uses up the went-down bit and gives 200. The second sees a button held
    // throughout and gives 400. The command is not cleared in between, so adding to it instead of
    // setting it would show as 600.
    CL_BuildMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forward_move, 400) << "held through the frame";
    cls.signon = 3;
    // Cleared first, so the 400 of the last call cannot stay behind and be mistaken for a result.
    cmd = {};
    CL_BuildMove(&cmd);
    EXPECT_FLOAT_EQ(cmd.forward_move, 0) << "nothing before full sign-on";
}

TEST_F(ButtonTest, TurningAndLookingKeysMoveTheViewWithinTheLimits) {
    // Each case presses for half the frame. Turning left from 10 gives 13.5, with +speed 15.25,
    // and turning right from 1 goes below zero to -2.5 before it is quantized. Looking moves 150 *
    // 0.05 * 0.5 = 3.75 degrees, so 89 would become 92.75 and is held at 90.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        float start_pitch, start_yaw, pitch, yaw;
    } cases[] = {
        {"turn left", {"+left 1"}, 0, 10, 0, QuantizeAngle16(10 + 0.05f * 140 * 0.5f)},
        {"turn right past zero", {"+right 1"}, 0, 1, 0, QuantizeAngle16(1 - 0.05f * 140 * 0.5f)},
        {"running turn", {"+speed 2", "+left 1"}, 0, 10, 0, QuantizeAngle16(10 + 0.05f * 1.5f * 140 * 0.5f)},
        {"strafing does not turn", {"+strafe 2", "+left 1"}, 0, 10, 0, 10},
        {"look up", {"+lookup 1"}, 0, 0, -0.05f * 150 * 0.5f, 0},
        {"keyboard look down", {"+klook 2", "+back 1"}, 0, 0, 0.05f * 150 * 0.5f, 0},
        {"look down stops at the limit", {"+lookdown 1"}, 89, 0, 90, 0},
        {"look up stops at the limit", {"+lookup 1"}, -89, 0, -90, 0},
    };
    for (const auto &c : cases) {
        ReleaseAllButtons();
        cl.viewangles[0] = c.start_pitch;
        cl.viewangles[1] = c.start_yaw;
        for (const std::string &line : c.lines)
            Run(line);
        CL_AdjustViewAngles();
        EXPECT_NEAR(cl.viewangles[0], c.pitch, 1e-4) << c.name;
        EXPECT_NEAR(cl.viewangles[1], c.yaw, 1e-4) << c.name;
    }
}

TEST_F(ButtonTest, ImpulseAndBestWeaponPickWhatIsHeld) {
    EXPECT_EQ(Run("impulse 9"), "");
    EXPECT_EQ(cl.pending_impulse, 9);
    // A rocket launcher (bit 5) without rockets, a super shotgun (bit 1) with shells.
    cl.items = (1 << 5) | (1 << 1);
    cl.stats[STAT_ROCKETS] = 0;
    cl.stats[STAT_SHELLS] = 20;
    // The first weapon in the list that is carried and has ammunition wins. Weapon n has item bit
    // n - 2, so 7 is bit 5 and 3 is bit 1: "7 3 1" skips 7 for want of rockets and takes 3. Weapon
    // 1 is chosen although neither item bit belongs to it. Numbers out of range and words are
    // passed over.
    const struct {
        const char *line;
        int impulse;
    } cases[] = {
        {"bestweapon 7 3 1", 3}, {"bestweapon 7 1", 1}, {"bestweapon 0 9 -3 12", 0}, {"bestweapon 9 x 7", 0},
        {"bestweapon", 0},
    };
    for (const auto &c : cases) {
        // Zeroed for each case, so a 0 afterwards means that nothing was chosen.
        cl.pending_impulse = 0;
        Run(c.line);
        EXPECT_EQ(cl.pending_impulse, c.impulse) << c.line;
    }
}

TEST_F(ButtonTest, TheFullPitchHintNarrowsThePitchForTheMap) {
    // The limits change just for a single argument of 0. No argument, a 1 or a second argument
    // leaves them as they were. The upper limit is 14563 steps of 360 / 65536 degrees, the last
    // such step below 80.
    const struct {
        const char *line;
        float min, max;
    } cases[] = {{"cl_fullpitch 1", -90, 90}, {"hn_fullpitch", -90, 90}, {"hn_fullpitch 0 0", -90, 90},
                 {"hn_fullpitch 0", -70, 79.996948f}, {"cl_fullpitch 0", -70, 79.996948f}};
    for (const auto &c : cases) {
        // A narrowed limit would carry over into the next case and hide that its command changed
        // nothing.
        Cvar_SetDirect(&cl_minpitch, "-90");
        Cvar_SetDirect(&cl_maxpitch, "90");
        Run(c.line);
        EXPECT_FLOAT_EQ(cl_minpitch.value, c.min) << c.line;
        EXPECT_FLOAT_EQ(cl_maxpitch.value, c.max) << c.line;
    }
    // Relies on the last case, which left the limits narrowed: 85 would pass under the usual 90.
    cl.viewangles[0] = 85;
    CL_ClampPitch();
    EXPECT_FLOAT_EQ(cl.viewangles[0], 79.996948f);
}

// The client's end of the loopback is the client's connection; the server reads what it sends.
class MoveMessageTest : public ServerClientTest {
protected:
    // The base fixture comes first because it makes the connection pair. cls is then wiped and
    // given the client's end, so CL_SendMove writes to the connection that slot reads.
    void SetUp() override {
        ServerClientTest::SetUp();
        input_module.Register();
        ReleaseAllButtons();
        cls = client_persist{};
        cls.client_state = CLIENT_CONNECTED;
        cls.signon = CLIENT_SIGNON_DONE;
        cls.connection = client_end;
        cl = client_level{};
        // The first two moves of a level are held back. Starting the count at 2 lets the first
        // move of a test go out.
        cl.move_messages = 2;
    }
    void TearDown() override {
        // Wiping cls drops its pointer to client_end before the base fixture takes the connection
        // down.
        cls = client_persist{};
        cl = client_level{};
        input_module.Restore();
        ServerClientTest::TearDown();
    }
    InputModule input_module;
    // What arrived at the server's end, or nothing.
    std::vector<uint8_t> Received() {
        const int result = NET_GetMessage(slot->connection);
        // A move arrives with result 2. Any other result counts as nothing received and gives an
        // empty vector.
        if (result != 2)
            return {};
        // Copies the bytes out, while received_message itself stays filled for a test that goes on
        // to read it with the server's code.
        return {received_message.data, received_message.data + received_message.current_size};
    }
};

TEST_F(MoveMessageTest, TheLayoutFollowsTheProtocolAndTheServerReadsIt) {
    // The message is 1 byte of type, 4 of time, three angles, three moves of 2 bytes each, 1 of
    // buttons and 1 of impulse. Angles of 2 bytes make 19 and angles of 1 byte make 16. The base
    // protocol has the wide ones just when the peer's mod is 1.
    const struct {
        int protocol, peer_mod;
        size_t size;  // the message; the datagram adds its 8-byte header (27 and 24 on the wire)
        bool wide_angles;
    } cases[] = {
        {PROTOCOL_EXTENDED, 0, 19, true},
        {PROTOCOL_ROTATING, 0, 19, true},
        {PROTOCOL_BASE, 1, 19, true},
        {PROTOCOL_BASE, 0, 16, false},
    };
    for (const auto &c : cases) {
        // Protocol and mod are set alike on both ends, because the reader has to expect the angle
        // width that the sender used.
        cl.protocol = sv.protocol = c.protocol;
        cls.connection->mod = slot->connection->mod = c.peer_mod;
        cl.server_times[0] = 12.5;
        sv.time = 12.75;
        cl.viewangles[0] = -10;
        cl.viewangles[1] = 181.5;
        cl.viewangles[2] = 3;
        cl.pending_impulse = 7;
        input_buttons[BUTTON_ATTACK].state = BUTTON_WENT_DOWN;  // pressed and released since the last move
        input_buttons[BUTTON_JUMP].state = 0;
        move_command cmd = {{0, 0, 0}, 400.9f, -350.7f, 200};
        CL_SendMove(&cmd);
        const std::vector<uint8_t> bytes = Received();
        ASSERT_EQ(bytes.size(), c.size) << c.protocol;

        std::vector<uint8_t> expected = {3};
        const float time = 12.5f;
        expected.insert(expected.end(), reinterpret_cast<const uint8_t *>(&time),
                        reinterpret_cast<const uint8_t *>(&time) + 4);
        if (c.wide_angles) {
            // -10 degrees is -1820.4 steps, 181.5 is 33041.07 and 3 is 546.1. 33041 does not fit a
            // signed 16-bit number, but its two low bytes are the same either way.
            for (const int angle : {-1820, 33041, 546})  // degrees x 65536 / 360, rounded
                expected.insert(expected.end(), {static_cast<uint8_t>(angle), static_cast<uint8_t>(angle >> 8)});
        } else {
            // With 256 steps to the circle, -10 degrees is -7.1, 181.5 is 129.07 and 3 is 2.1.
            for (const int angle : {-7, 129, 2})  // degrees x 256 / 360, rounded
                expected.push_back(static_cast<uint8_t>(angle));
        }
        // The fraction is dropped towards zero on both sides, so 400.9 becomes 400 and -350.7
        // becomes -350, not -351.
        for (const int move : {400, -350, 200})  // truncated
            expected.insert(expected.end(), {static_cast<uint8_t>(move), static_cast<uint8_t>(move >> 8)});
        expected.push_back(1);  // attack
        expected.push_back(7);
        EXPECT_EQ(bytes, expected) << c.protocol << " mod " << c.peer_mod;
        EXPECT_EQ(cl.pending_impulse, 0);
        EXPECT_EQ(input_buttons[BUTTON_ATTACK].state, 0) << "the press went out once";
        EXPECT_FLOAT_EQ(cl.cmd.forward_move, 400.9f) << "kept as the last command";

        // The server's own reader takes it apart again.
        MSG_ResetReader();
        // The type byte has to be taken first, since SV_ReadMoveCommand starts with what follows
        // it.
        ASSERT_EQ(MSG_GetByte(), 3);
        edict_fields *fields = ED_Fields(slot->entity);
        // Zeroed so that the 7 of the case before cannot pass for one read from this message.
        fields->impulse = 0;
        SV_ReadMoveCommand(slot);
        EXPECT_FALSE(message_reader.bad_read);
        EXPECT_EQ(message_reader.read_position, static_cast<int>(c.size)) << "read to the end exactly";
        // An angle may be off by one step of its width: about 0.0055 degrees for 2 bytes and
        // 1.40625 for 1.
        const float step = c.wide_angles ? 360.0f / 65536 : 360.0f / 256;
        EXPECT_NEAR(fields->view_angles[0], -10, step);
        // Read as signed, 33041 becomes -32495, which is -178.5 degrees. In one byte 129 becomes
        // -127, about -178.6.
        EXPECT_NEAR(fields->view_angles[1], 181.5f - 360, step);
        EXPECT_NEAR(fields->view_angles[2], 3, step);
        EXPECT_FLOAT_EQ(slot->move_command[3], 400);
        EXPECT_FLOAT_EQ(slot->move_command[4], -350);
        EXPECT_FLOAT_EQ(slot->move_command[5], 200);
        EXPECT_EQ(fields->button0, 1);
        EXPECT_EQ(fields->button2, 0);
        EXPECT_EQ(fields->impulse, 7);
    }
}

TEST_F(MoveMessageTest, TheFirstTwoMovesOfALevelAndDemoMovesStayHome) {
    cl.protocol = sv.protocol = PROTOCOL_EXTENDED;
    cl.move_messages = 0;
    const move_command cmd = {};
    for (int i = 0; i < 2; i++) {
        CL_SendMove(&cmd);
        EXPECT_TRUE(Received().empty()) << "move " << i + 1;
    }
    CL_SendMove(&cmd);
    EXPECT_EQ(Received().size(), 19u) << "the third goes out";
    // The two moves held back are counted as well, which is how the client knows that the third
    // may go.
    EXPECT_EQ(cl.move_messages, 3);

    cls.demo_playback = 1;
    cl.pending_impulse = 5;
    CL_SendMove(&cmd);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(cl.move_messages, 3) << "demo moves are not counted";
    EXPECT_EQ(cl.pending_impulse, 0) << "but used up";
    cls.demo_playback = 0;
}

TEST_F(MoveMessageTest, TheClientFrameSendsTheHeldButtons) {
    cl.protocol = sv.protocol = PROTOCOL_EXTENDED;
    cl.frame_seconds = 0.05;
    cl.viewangles[1] = 90;
    Cmd_RunLine("+forward 23", COMMAND_SOURCE_LOCAL);
    // Runs the whole client frame, from the held button to the sent bytes, where the tests above
    // call the steps one at a time.
    CL_SendCmd();
    const std::vector<uint8_t> bytes = Received();
    ASSERT_EQ(bytes.size(), 19u);
    // Type and time fill bytes 0 to 4 and the three angles bytes 5 to 10, so yaw lies at 7 and
    // forward at 11, low byte first.
    EXPECT_EQ(bytes[11] | bytes[12] << 8, 200) << "half of forward 400 for the half frame";
    EXPECT_EQ(bytes[7] | bytes[8] << 8, 16384) << "yaw 90";
    // A release without a key number lets go of whatever key holds the button, so 23 need not be
    // named.
    Cmd_RunLine("-forward", COMMAND_SOURCE_LOCAL);
}

}  // namespace
