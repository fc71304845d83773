// Client and user interface: input buttons, the movement command and the move message
#include "client/movecmd.h"

#include <cstdint>
#include <cstdlib>

#include "client/client.h"
#include "client/input.h"
#include "client/view.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "game/server/protocol.h"
#include "net/net.h"

// Turns key presses into the player's movement and sends it to the server. Key commands record
// which keys hold a button and whether it went down or up since it was last read. CL_SendMovement
// then turns the view, sums the speeds into a command, lets the mouse add its part and encodes the
// result. Reading a button through CL_ButtonState clears its edges, so each button should be read
// in one place per frame. Attack and jump are instead read and cleared by CL_SendMove, as is the
// pending impulse.
constexpr int SPEEDS = CVAR_ARCHIVE | CVAR_OVERRIDABLE;
cvar cl_forwardspeed = Cvar_Make(CL_Init, "cl_forwardspeed", "400", SPEEDS, "Forward speed.");
cvar cl_backspeed = Cvar_Make(CL_Init, "cl_backspeed", "400", SPEEDS, "Backward speed.");
cvar cl_sidespeed = Cvar_Make(CL_Init, "cl_sidespeed", "350", SPEEDS, "Sideways speed.");
cvar cl_upspeed = Cvar_Make(CL_Init, "cl_upspeed", "200", SPEEDS, "Up and down speed.");
cvar cl_yawspeed = Cvar_Make(CL_Init, "cl_yawspeed", "140", SPEEDS, "Turning speed of the keys.");
cvar cl_pitchspeed = Cvar_Make(CL_Init, "cl_pitchspeed", "150", SPEEDS, "Looking speed of the keys.");
cvar cl_anglespeedkey = Cvar_Make(CL_Init, "cl_anglespeedkey", "1.5", SPEEDS, "Turning speed factor while running.");
cvar cl_movespeedkey = Cvar_Make(CL_Init, "cl_movespeedkey", "2.0", SPEEDS, "Movement speed factor while running.");
cvar cl_minpitch = Cvar_Make(CL_Init, "cl_minpitch", "-90", SPEEDS, "Lowest pitch of the view.");
cvar cl_maxpitch = Cvar_Make(CL_Init, "cl_maxpitch", "90", SPEEDS, "Highest pitch of the view.");
cvar hn_moveup = Cvar_Make(CL_Init, "hn_moveup", "0", CVAR_ARCHIVE, "Jump swims up in water.");
// The null entry at the end marks where the list stops, so new variables go before it.
cvar *const movecmd_cvars[] = {&cl_forwardspeed, &cl_backspeed,     &cl_sidespeed,    &cl_upspeed,
                               &cl_yawspeed,     &cl_pitchspeed,    &cl_anglespeedkey, &cl_movespeedkey,
                               &cl_minpitch,     &cl_maxpitch,      &hn_moveup,        nullptr};

// Indexed by button_index. A key slot of 0 is free, and a state of 0 means up with no edge waiting
// to be read.
input_button input_buttons[BUTTON_COUNT];

constexpr int CLC_MOVE = 3;
constexpr int MOVE_MESSAGE_LIMIT = 128;

static input_button &Button(button_index index) {
    return input_buttons[index];
}

static bool IsDown(button_index index) {
    return (input_buttons[index].state & BUTTON_DOWN) != 0;
}

// The key number a binding passes, or -1 for a command typed at the console.
static int KeyOf(const Core_LineTokens *args) {
    // Item 0 is the command itself, so "+forward 119" yields 119. A press typed at the console
    // occupies a slot as key -1.
    return args->count > 1 ? static_cast<int>(std::strtol(args->items[1], nullptr, 10)) : -1;
}

// Free slots hold 0, so asking for key 0 matches any button with a free slot.
static bool Holds(const input_button *button, int key) {
    return button->keys[0] == key || button->keys[1] == key;
}

// Overwrites the whole state, which also drops a press that has not been read yet; the next
// CL_ButtonState returns 0.
static void ForceUp(input_button *button) {
    button->keys[0] = button->keys[1] = 0;
    button->state = BUTTON_WENT_UP;
}

void CL_ButtonDown(input_button *button, Core_LineTokens *args) {
    const int key = KeyOf(args);
    // The redirect comes before the slots are touched, so the key is recorded under the move-up
    // button and must be released from there.
    if (button == &Button(BUTTON_JUMP) && hn_moveup.value != 0 && cl.stats[STAT_HEALTH] > 0 && cl.in_water)
        button = &Button(BUTTON_MOVEUP);  // the jump key swims up
    if (Holds(button, key))
        return;  // key repeat
    // Two slots let two keys share a button, which stays down until both are released.
    if (!button->keys[0])
        button->keys[0] = key;
    else if (!button->keys[1])
        button->keys[1] = key;
    else {
        // The third key is not recorded, so its later release matches no slot and leaves the
        // button held.
        Con_WriteLine("Three keys down for a button!");
        return;
    }
    // A second key on a button that is already down takes a slot but makes no new press edge.
    if (button->state & BUTTON_DOWN)
        return;
    button->state |= BUTTON_DOWN | BUTTON_WENT_DOWN;
}

void CL_ButtonUp(input_button *button, Core_LineTokens *args) {
    if (args->count < 2) {
        ForceUp(button);  // typed at the console: unsticks the button whatever holds it
        return;
    }
    const int key = KeyOf(args);
    // The release goes to whichever button recorded the key. Testing for water again would go
    // wrong when the player leaves the water with the key held, and would leave move-up stuck.
    if (button == &Button(BUTTON_JUMP) && hn_moveup.value != 0) {
        input_button *moveup = &Button(BUTTON_MOVEUP);
        if (Holds(moveup, key))
            button = moveup;
        else
            ForceUp(moveup);
    }
    if (button->keys[0] == key)
        button->keys[0] = 0;
    else if (button->keys[1] == key)
        button->keys[1] = 0;
    else
        return;  // a key that does not hold it
    if (button->keys[0] || button->keys[1])
        return;  // still held by the other key
    if (!(button->state & BUTTON_DOWN))
        return;
    // The press edge is left set, so a tap that starts and ends between two reads still counts for
    // something.
    button->state &= ~BUTTON_DOWN;
    button->state |= BUTTON_WENT_UP;
}

// Estimates the share of the frame the button was down: 1 if held throughout, 0.5 if pressed
// during it, 0 if released, 0.25 for a full tap and 0.75 for a release followed by a new press.
float CL_ButtonState(input_button *button) {
    const bool down = button->state & BUTTON_DOWN;
    const bool went_down = button->state & BUTTON_WENT_DOWN;
    const bool went_up = button->state & BUTTON_WENT_UP;
    float value = 0;
    if (went_down && went_up)
        value = down ? 0.75f : 0.25f;  // pressed and released in one frame, perhaps pressed again
    else if (went_down)
        value = down ? 0.5f : 0;
    else if (!went_up)
        value = down ? 1.0f : 0;
    // Clears both edges and keeps only the held bit. A second read in the same frame would give 1
    // for a button that has just returned 0.5.
    button->state &= BUTTON_DOWN;
    return value;
}

static float State(button_index index) {
    return CL_ButtonState(&input_buttons[index]);
}

// Positive pitch looks down, so cl_minpitch limits looking up and cl_maxpitch looking down.
void CL_ClampPitch() {
    if (cl.viewangles[0] < cl_minpitch.value)
        cl.viewangles[0] = cl_minpitch.value;
    else if (cl.viewangles[0] > cl_maxpitch.value)
        cl.viewangles[0] = cl_maxpitch.value;
}

void CL_AdjustViewAngles() {
    // Turning scales with frame time: a 0.05 second frame at a yaw speed of 140 turns 7 degrees,
    // or 10.5 with the speed button and its factor of 1.5.
    float speed = static_cast<float>(cl.frame_seconds);
    if (IsDown(BUTTON_SPEED))
        speed *= cl_anglespeedkey.value;
    float *angles = cl.viewangles;
    // With strafe held, left and right are not read here, which leaves their edges for
    // CL_BuildMove to use as sideways movement.
    if (!IsDown(BUTTON_STRAFE)) {
        angles[1] -= speed * cl_yawspeed.value * State(BUTTON_RIGHT);
        angles[1] += speed * cl_yawspeed.value * State(BUTTON_LEFT);
        angles[1] = QuantizeAngle16(angles[1]);
    }
    // Forward and back look up and down here only while klook is held. CL_BuildMove tests the
    // opposite, so one of the two reads them and never both.
    if (IsDown(BUTTON_KLOOK)) {
        angles[0] -= speed * cl_pitchspeed.value * State(BUTTON_FORWARD);
        angles[0] += speed * cl_pitchspeed.value * State(BUTTON_BACK);
    }
    const float up = State(BUTTON_LOOKUP);
    const float down = State(BUTTON_LOOKDOWN);
    angles[0] -= speed * cl_pitchspeed.value * up;
    angles[0] += speed * cl_pitchspeed.value * down;
    CL_ClampPitch();
    // Roll has no keys of its own and is simply held between -50 and 50.
    if (angles[2] > 50)
        angles[2] = 50;
    if (angles[2] < -50)
        angles[2] = -50;
}

void CL_BuildMove(move_command *cmd) {
    // Until sign-on is complete the command is left as the caller set it, so callers must clear it
    // beforehand.
    if (cls.signon != CLIENT_SIGNON_DONE)
        return;
    // While paused the view stays still, and the turn and look buttons keep their edges unread.
    if (!cl.paused)
        CL_AdjustViewAngles();
    *cmd = {};
    if (IsDown(BUTTON_STRAFE)) {
        cmd->side_move += cl_sidespeed.value * State(BUTTON_RIGHT);
        cmd->side_move -= cl_sidespeed.value * State(BUTTON_LEFT);
    }
    cmd->side_move += cl_sidespeed.value * State(BUTTON_MOVERIGHT);
    cmd->side_move -= cl_sidespeed.value * State(BUTTON_MOVELEFT);
    cmd->up_move += cl_upspeed.value * State(BUTTON_MOVEUP);
    cmd->up_move -= cl_upspeed.value * State(BUTTON_MOVEDOWN);
    if (!IsDown(BUTTON_KLOOK)) {
        cmd->forward_move += cl_forwardspeed.value * State(BUTTON_FORWARD);
        cmd->forward_move -= cl_backspeed.value * State(BUTTON_BACK);
    }
    // Applied after the sums, so it scales every direction alike. Forward pressed during this
    // frame gives 400 * 0.5 = 200, which a factor of 2 makes 400.
    if (IsDown(BUTTON_SPEED)) {
        cmd->forward_move *= cl_movespeedkey.value;
        cmd->side_move *= cl_movespeedkey.value;
        cmd->up_move *= cl_movespeedkey.value;
    }
}

// A speed setting can hold any number; the short field takes it truncated and held in range.
static int MoveShort(float value) {
    // Written as a negated comparison so that NaN, which fails every comparison, enters this
    // branch too. The limits come before the cast because converting a float outside the int range
    // is undefined. 400.9 becomes 400 and 40000 becomes 32767.
    if (!(value > -32768.0f))
        return value < 0 ? -32768 : 0;  // NaN travels as no movement
    if (value > 32767.0f)
        return 32767;
    return static_cast<int>(value);
}

void CL_SendMove(const move_command *cmd) {
    cl.cmd = *cmd;
    uint8_t data[MOVE_MESSAGE_LIMIT];
    sizebuf message = {0, 0, data, MOVE_MESSAGE_LIMIT, 0};
    MSG_PutByte(&message, CLC_MOVE);
    MSG_PutFloat(&message, static_cast<float>(cl.server_times[0]));
    // Short angles are used only with the base protocol, and then for demos or a peer whose mod is
    // 0. The demo test stands first so that the connection is not queried during playback.
    const bool narrow = cl.protocol == PROTOCOL_BASE && (cls.demo_playback || NET_GetPeerMod(cls.connection) == 0);
    // The angles come from cl.viewangles and not from the command, so changing cmd->view_angles
    // alone does not affect the message.
    for (const float angle : cl.viewangles)
        narrow ? MSG_PutAngle(&message, angle) : MSG_PutAngle16(&message, angle);
    MSG_PutShort(&message, MoveShort(cmd->forward_move));
    MSG_PutShort(&message, MoveShort(cmd->side_move));
    MSG_PutShort(&message, MoveShort(cmd->up_move));
    int bits = 0;
    // The press edge counts as well as the held bit, so a shot or jump tapped between two messages
    // still reaches the server.
    if (input_buttons[BUTTON_ATTACK].state & (BUTTON_DOWN | BUTTON_WENT_DOWN))
        bits |= 1;
    if (input_buttons[BUTTON_JUMP].state & (BUTTON_DOWN | BUTTON_WENT_DOWN))
        bits |= 2;
    MSG_PutByte(&message, bits);
    MSG_PutByte(&message, cl.pending_impulse);
    // The edges are spent once they are in a message, otherwise a single tap would be repeated in
    // the next one. The held bit stays, so a held button keeps being sent.
    input_buttons[BUTTON_ATTACK].state &= ~BUTTON_WENT_DOWN;
    input_buttons[BUTTON_JUMP].state &= ~BUTTON_WENT_DOWN;
    // An impulse goes into one message only. It is cleared even when that message is not sent, as
    // in demo playback.
    cl.pending_impulse = 0;

    if (cls.demo_playback)
        return;
    if (++cl.move_messages <= 2)
        return;  // the first two of a level are built but not sent
    if (NET_SendUnreliable(cls.connection, &message) == -1) {
        Con_WriteLine("CL_SendMove: lost server connection");
        CL_CloseConnection();
    }
}

void CL_SendMovement() {
    // Starts at zero because CL_BuildMove leaves it alone before sign-on is complete, and the
    // command is passed on regardless.
    move_command cmd = {};
    CL_BuildMove(&cmd);
    // The mouse must come after CL_BuildMove, which resets the command and would wipe out its
    // share.
    if (cls.signon == CLIENT_SIGNON_DONE)
        IN_MouseMove(&cmd);
    // Copied last, so the command carries the view after both keys and mouse have had their turn.
    for (int i = 0; i < 3; i++)
        cmd.view_angles[i] = cl.viewangles[i];
    CL_SendMove(&cmd);
}

// ---- Commands

void CL_Impulse_f(Core_LineTokens *args) {
    cl.pending_impulse = static_cast<int>(std::strtol(args->items[1], nullptr, 10));
}

// Takes the first listed weapon that is owned and has ammunition and queues its number as the
// impulse. If none qualifies, an impulse already waiting is left as it is.
void CL_BestWeapon_f(Core_LineTokens *args) {
    // The ammunition stat of weapons 2..8.
    static constexpr int ammo_stat[] = {STAT_SHELLS, STAT_SHELLS, STAT_NAILS, STAT_NAILS,
                                        STAT_ROCKETS, STAT_ROCKETS, STAT_CELLS};
    for (int i = 1; i < args->count; i++) {
        const long weapon = std::strtol(args->items[i], nullptr, 10);
        // Words that are not numbers parse as 0 and are skipped here, which also keeps the table
        // index below within 0 to 6.
        if (weapon < 1 || weapon > 8)
            continue;
        // Weapon 1 needs neither an item nor ammunition, so it works as a last resort. For
        // "bestweapon 7 1", weapon 7 tests item bit 5 and the rocket count, and weapon 1 follows
        // if either is missing.
        if (weapon == 1 || ((cl.items & (1 << (weapon - 2))) && cl.stats[ammo_stat[weapon - 2]] != 0)) {
            cl.pending_impulse = static_cast<int>(weapon);
            return;
        }
    }
}

void CL_FullPitch_f(Core_LineTokens *args) {
    // Only the argument "0" has an effect; any other use leaves the limits as they are.
    if (args->count != 2 || !String_Equal(args->items[1], "0"))
        return;
    char highest[32];
    // The limit is passed as text, which %f rounds to six decimals: 79.996948.
    String_Format(highest, sizeof(highest), "%f", 79.9969482421875);
    Cvar_SetFromServer("cl_minpitch", "-70");
    Cvar_SetFromServer("cl_maxpitch", highest);
    Con_WriteDevLine("Harnet fullpitch temporarily set for duration of map");
}

// The command table holds plain function pointers with no room for a button, so each button gets
// its own instance.
template <button_index B>
static void Down(Core_LineTokens *args) {
    CL_ButtonDown(&input_buttons[B], args);
}

template <button_index B>
static void Up(Core_LineTokens *args) {
    CL_ButtonUp(&input_buttons[B], args);
    // Checked after the release, because a second key may still hold the button, and then the view
    // must stay where it is.
    if constexpr (B == BUTTON_MLOOK)
        if (in_freelook.value == 0 && !(input_buttons[B].state & BUTTON_DOWN) && lookspring.value != 0)
            V_CenterView();  // mouse look ended: the view springs back to level
}

// Makes the press and release rows together, so a button cannot be given one without the other.
// Adjacent literals join, so "+" "jump" becomes "+jump".
#define BUTTON_ROWS(name, index, down_text, up_text)                          \
    {CL_RegisterInputCommands, "+" name, Down<index>, down_text},             \
    {CL_RegisterInputCommands, "-" name, Up<index>, up_text}

constexpr char full_pitch_text[] =
    "External server hint limiting mouse/keyboard looking to standard Brint range for compatibility and to "
    "avoid mouse input irregularities.";

// The row of nulls ends the table, so new commands go above it.
const command_row movecmd_commands[] = {
    BUTTON_ROWS("attack", BUTTON_ATTACK, "Player will start to fire the gun.", "Player will stop to fire the gun."),
    BUTTON_ROWS("back", BUTTON_BACK, "Player will start to move back.", "Player will stop to move back."),
    BUTTON_ROWS("forward", BUTTON_FORWARD, "Player will start to move forward.", "Player will stop to move forward."),
    BUTTON_ROWS("jump", BUTTON_JUMP, "Player will start to jump.", "Player will stop to jump."),
    BUTTON_ROWS("klook", BUTTON_KLOOK, "When used the forward and back keys will make the player look up and down.",
                "When used the forward and back keys will stop to make the player look up and down."),
    BUTTON_ROWS("left", BUTTON_LEFT, "Player will start to turn left.", "Player will stop to turn left."),
    BUTTON_ROWS("lookdown", BUTTON_LOOKDOWN, "Player will start to look down.", "Player will stop to look down."),
    BUTTON_ROWS("lookup", BUTTON_LOOKUP, "Player will start to look up.", "Player will stop to look up."),
    BUTTON_ROWS("mlook", BUTTON_MLOOK,
                "When used the mouse forward and back movement will make the player look up and down.",
                "When used the mouse forward and back movement will stop to make the player look up and down."),
    BUTTON_ROWS("movedown", BUTTON_MOVEDOWN, "Player will start to move down in liquids.",
                "Player will stop to move down."),
    BUTTON_ROWS("moveleft", BUTTON_MOVELEFT, "Player will start to move left.", "Player will stop to move left."),
    BUTTON_ROWS("moveright", BUTTON_MOVERIGHT, "Player will start to move right.", "Player will stop to move right."),
    BUTTON_ROWS("moveup", BUTTON_MOVEUP, "Player will start to move up in liquids.", "Player will stop to move up."),
    BUTTON_ROWS("right", BUTTON_RIGHT, "Player will start to turn right.", "Player will stop to turn right."),
    BUTTON_ROWS("speed", BUTTON_SPEED, "Player will run.", "Player will walk."),
    BUTTON_ROWS("strafe", BUTTON_STRAFE,
                "When used the turn left and turn right keys will make the player move left and move right.",
                "When used the turn left and turn right keys will once again perform their original functions."),
    BUTTON_ROWS("use", BUTTON_USE,
                "When used it will activate objects in the game.  But is unimplemented in the actual game.",
                "When used it will stop to activate objects in the game.  Not used in actual game."),
    {CL_RegisterInputCommands, "bestweapon", CL_BestWeapon_f, "Set preferred weapon if available, specified by order."},
    {CL_RegisterInputCommands, "impulse", CL_Impulse_f,
     "Pass an impulse number to the server to perform a game function."},
    {CL_RegisterInputCommands, "hn_fullpitch", CL_FullPitch_f, full_pitch_text},
    {CL_RegisterInputCommands, "cl_fullpitch", CL_FullPitch_f, full_pitch_text},
    {nullptr, nullptr, nullptr, nullptr},
};
#undef BUTTON_ROWS

// Passes its own address, the same one that stands in the first column of each command row.
void CL_RegisterInputCommands() {
    Cmd_RegisterModule(CL_RegisterInputCommands);
}
