// Client and user interface: the connection to a server, the sign-on replies and the client frame
#include "client/connect.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/chase.h"
#include "client/client.h"
#include "client/demo.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/menumulti.h"
#include "client/movecmd.h"
#include "client/parse.h"
#include "client/screen.h"
#include "client/tempents.h"
#include "client/view.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cache.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "net/datagram.h"
#include "net/net.h"
#include "render/ralias.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "sound/music.h"
#include "sound/osmund.h"
#include "sound/sound.h"

// Runs the client's side of a connection: opening and closing it, answering the sign-on stages,
// and the work of each frame. A frame first reads every waiting message, then derives the blend
// fraction between the last two server times and places the entities with it; sending is a
// separate step that flushes cls.message. The clocks in cl tie these together, because reading
// advances them and the interpolation may correct them. A map download runs host frames from
// inside the parser, so reading, sending and disconnecting all check for one before they touch the
// connection.
double cl_frametime;
client_limit_counts cl_limits;

static int server_text_flag;  // the stuffed-text mark of the current read
static double last_keepalive_time;

// A sign-on reply; the developer log shows each, so a stalled sign-on shows where it stopped.
static void PutStringCommand(const char *text) {
    MSG_PutByte(&cls.message, 4);
    MSG_PutString(&cls.message, text);
    const size_t length = std::strlen(text);
    // A closing newline is left out so that the log entry stays on one line; the length test
    // covers empty text.
    Con_WriteDevLine("CL_SignonReply: sending \"%.*s\"", static_cast<int>(length && text[length - 1] == '\n' ? length - 1 : length), text);
}

void CL_EstablishConnection(const char *host) {
    if (is_dedicated_server || cls.demo_playback)
        return;
    // The name is remembered before connecting, so a failed attempt can be repeated by a later
    // call with null.
    if (host)
        String_Copy(cls.last_server, host, sizeof(cls.last_server));
    else if (!cls.last_server[0]) {
        Con_WriteLine("No server to reconnect!");
        return;
    }
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
    cls.connection = NET_ConnectToHost(cls.last_server);
    if (!cls.connection) {
        // Every way a connect fails ends here once, after all drivers were tried.
        M_ConnectFailed(datagram_connect_reason[0] ? datagram_connect_reason : "connect failed");
        // Host_Error does not come back here; the lines below need a connection.
        Host_Error("connect failed\n%s", net_bind_port == 26000 ? "" : "\nTry using port 26000\n");
    }
    menu_connect_pending = 0;
    Con_WriteDevLine("CL_EstablishConnection: connected to %s", cls.last_server);
    if (NET_GetPeerMod(cls.connection))
        Con_WriteLine("%c%cConnected to %s server%c", 2, 29, "Harnet", 31);
    // Joining a server ends the start-up demo loop.
    cls.demo_index = -1;
    cls.client_state = CLIENT_CONNECTED;
    cls.signon = 0;
    // Queues a one-byte nop, so the first send has something to carry.
    if (cls.message.data)
        MSG_PutByte(&cls.message, 1);
}

// Also runs when nothing is connected: sound, music, demos and the level's flags are reset in any
// case, and only the goodbye depends on the state.
void CL_CloseConnection() {
    S_StopAllChannels(1);
    Music_Stop();
    Osm_FreeMod();
    CL_EndDemoPlayback();
    CL_StopRecording();
    if (cls.client_state == CLIENT_CONNECTED) {
        Con_WriteDevLine("Sending clc_disconnect");
        uint8_t goodbye_data[1] = {2};
        // Wraps the one byte on the stack as a full message, so no buffer has to be allocated.
        sizebuf goodbye = {0, 0, goodbye_data, 1, 1};
        // Unsent messages belong to this session and must not reach the next server.
        if (cls.message.data)
            SZ_Reset(&cls.message);
        // Sent unreliably because the socket closes right after and could not wait for an
        // acknowledgement.
        NET_SendUnreliable(cls.connection, &goodbye);
        NET_CloseBSocket(cls.connection);
        cls.connection = nullptr;
        // Set before the server shutdown, so that a nested call would skip this block.
        cls.client_state = CLIENT_DISCONNECTED;
        Host_ShutdownServerIfActive(0);
    }
    cls.timedemo = 0;
    cls.signon = 0;
    cl.intermission = 0;
    // With no world model the chase camera's traces report nothing hit instead of reading an old
    // level.
    cl.world_model = nullptr;
    CL_ResetServerText();
    Key_ClearServerBindings();  // a server's bindings and aliases last only while connected to it
    Cmd_RemoveServerAliases();
}

void CL_SignonReply() {
    Con_WriteDevLine("CL_SignonReply: %d", cls.signon);
    // Large enough for "spawn " and the longest spawn parameters, 2047 characters and the
    // terminator.
    char text[2200];
    switch (cls.signon) {
    case 1:
        PutStringCommand("prespawn");
        break;
    // The replies are queued in this order, so the server has the name and colours before it
    // handles the spawn.
    case 2: {
        String_Format(text, sizeof(text), "name \"%s\"\n", cl_name.text);
        PutStringCommand(text);
        const int colour = TruncateToInt32(cl_color.value);
        // The setting packs two colours as first * 16 + second: 77 is sent as "color 4 13".
        String_Format(text, sizeof(text), "color %d %d\n", colour >> 4, colour & 15);
        PutStringCommand(text);
        String_Format(text, sizeof(text), "spawn %s", cls.spawn_parameters);
        PutStringCommand(text);
        break;
    }
    case 3:
        PutStringCommand("begin");
        Cache_PrintSize();
        break;
    case 4: {
        SCR_ResumeUpdates();
        // A value of 1 records only while host_maxfps is 72; from 2 on, the frame rate does not
        // matter. A recording already running is left alone.
        if (cl_autodemo.value != 0 && !cls.demo_recording && (cl_autodemo.value >= 2 || host_maxfps.value == 72))
            Cmd_RunLine("record automatic_demo\n", COMMAND_SOURCE_LOCAL);
        break;
    }
    default:
        break;
    }
}

// Returns how far the animation clock has come from the previous server time to the latest. With
// server times 10.0 and 10.1 and the clock at 10.05 the result is 0.5. In a demo played backwards
// both differences are negative, so the quotient still runs from 0 to 1.
float CL_LerpPoint() {
    float f = static_cast<float>(cl.server_times[0] - cl.server_times[1]);
    // Equal times would divide by zero. A timedemo or a local server shows the latest state
    // directly, with the clocks set to it.
    if (f == 0 || cls.timedemo || sv.active) {
        cl.time = cl.anim_time = cl.server_times[0];
        return 1;
    }
    // After a long gap only the last tenth of a second is blended: times 10.0 and 10.5 become 10.4
    // and 10.5, so entities do not drift slowly across the whole gap.
    if (f > 0.1f) {
        cl.server_times[1] = cl.server_times[0] - 0.1;
        f = 0.1f;
    }
    float frac = static_cast<float>((cl.anim_time - cl.server_times[1]) / f);
    // Overshoot of up to one hundredth of the interval is only clamped. Beyond that the clocks
    // have drifted and are set to the nearer server time.
    if (frac < -0.01f) {
        cl.time = cl.anim_time = cl.server_times[1];
        frac = 0;
    } else if (frac < 0) {
        frac = 0;
    } else if (frac > 1.01f) {
        cl.time = cl.anim_time = cl.server_times[0];
        frac = 1;
    } else if (frac > 1) {
        frac = 1;
    }
    // Tested last, so the clocks are corrected even when interpolation is off.
    return cl_nolerp.value != 0 ? 1 : frac;
}

static float BlendAngle(float latest, float previous, float frac) {
    float d = latest - previous;
    // Takes the short way round: from 350 to 10 the difference is -340, which becomes 20, so
    // halfway gives 360 and not 180. The result is not wrapped back into 0 to 360.
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return previous + frac * d;
}

// The entity number serves as key, so calls in later frames renew the same light instead of using
// up slots. A life of 0.001 seconds makes the light go out soon after its effect bit is cleared.
static void EffectLight(int key, const float origin[3], float radius, float min_light, float life) {
    dynamic_light *light = CL_TakeDynamicLight(key);
    std::memcpy(light->origin, origin, sizeof(light->origin));
    light->radius = radius;
    light->min_light = min_light;
    light->die_time = static_cast<float>(cl.time + life);
}

// The effect bits' lights, in the order particle field, bright, dim, muzzle flash.
static void EntityEffects(int number, cl_entity *entity) {
    if (entity->effects & 0x01)
        R_EntityFieldParticles(entity->origin);
    // These lights share one key, so with several bits set the last one replaces the others: a
    // muzzle flash wins over dim, and dim over bright.
    if (entity->effects & 0x04) {
        float above[3] = {entity->origin[0], entity->origin[1], entity->origin[2] + 16};
        // The random part of 0 to 31 changes with each call and makes the light flicker between
        // 400 and 431.
        EffectLight(number, above, static_cast<float>(400 + (std::rand() & 31)), 0, 0.001f);
    }
    if (entity->effects & 0x08)
        EffectLight(number, entity->origin, static_cast<float>(200 + (std::rand() & 31)), 0, 0.001f);
    if (entity->effects & 0x02) {
        const double pitch = entity->angles[0] * M_PI / 180, yaw = entity->angles[1] * M_PI / 180;
        const float forward[3] = {static_cast<float>(std::cos(pitch) * std::cos(yaw)),
                                  static_cast<float>(std::cos(pitch) * std::sin(yaw)),
                                  static_cast<float>(-std::sin(pitch))};
        float ahead[3];
        for (int i = 0; i < 3; i++)
            ahead[i] = entity->origin[i] + 18 * forward[i];
        ahead[2] += 16;
        EffectLight(number, ahead, static_cast<float>(200 + (std::rand() & 31)), 32, 0.1f);
        // The flash frame is shown as it is, not blended into the poses around it.
        if (r_lerpmodels.value != 2) {
            // The player's own flash shows on the weapon in view, so the reset goes to that model.
            cl_entity *shown = number == cl.view_entity_number ? &cl.view_model_entity : entity;
            shown->lerp_flags |= ENT_LERP_RESET_POSE | ENT_LERP_RESET_POSE_NEXT;
        }
    }
}

static bool ChaseActive() {
    return chase_active.value != 0;
}

static void AddVisible(cl_entity *entity) {
    // When the list is full the entity is left out of this frame without a message.
    if (cl.visible_entity_count < CL_MAX_VISIBLE)
        cl.visible_entities[cl.visible_entity_count++] = entity;
}

void CL_RelinkEntities(float frac) {
    for (int i = 0; i < 3; i++)
        cl.velocity[i] = cl.msg_velocity[1][i] + frac * (cl.msg_velocity[0][i] - cl.msg_velocity[1][i]);
    // In a demo the recorded angles also replace viewangles, so code reading either one sees the
    // recorded view.
    if (cls.demo_playback) {
        for (int i = 0; i < 3; i++)
            cl.viewangles[i] = cl.lerped_view_angles[i] =
                BlendAngle(cl.msg_view_angles[0][i], cl.msg_view_angles[1][i], frac);
    } else if (cl.setangle_smooth_end > cl.time) {
        for (int i = 0; i < 3; i++)
            cl.lerped_view_angles[i] = BlendAngle(cl.msg_view_angles[0][i], cl.msg_view_angles[1][i], frac);
    } else {
        std::memcpy(cl.lerped_view_angles, cl.viewangles, sizeof(cl.viewangles));
    }
    // One angle for all spinning items, 100 degrees a second, so they turn in step.
    const float rotation = QuantizeAngle16(static_cast<float>(100 * cl.time));
    // Emptied before the early return, so no pointers from an earlier frame stay in the list.
    cl.visible_entity_count = 0;
    if (!cl_entities)
        return;
    const bool chase_active = ChaseActive();
    // Number 0 is the world, which is not placed here.
    for (int number = 1; number < cl.entity_count; number++) {
        cl_entity *entity = &cl_entities[number];
        if (!entity->model) {
            entity->force_link = 0;
            continue;
        }
        // The latest server message did not name this entity, so it is hidden until one gives it a
        // model again. The reset flags keep it from sliding in from its old place when it returns.
        if (entity->msg_time != cl.server_times[0]) {
            entity->lerp_flags |= ENT_LERP_RESET_POSE | ENT_LERP_RESET_MOVE;
            entity->model = nullptr;
            continue;
        }
        float old_origin[3];
        // The trail below needs the place of the frame before, which is about to be overwritten.
        std::memcpy(old_origin, entity->origin, sizeof(old_origin));
        if (entity->force_link) {
            std::memcpy(entity->origin, entity->msg_origins[0], sizeof(entity->origin));
            std::memcpy(entity->angles, entity->msg_angles[0], sizeof(entity->angles));
        } else {
            float delta[3];
            float blend = frac;
            for (int i = 0; i < 3; i++) {
                delta[i] = entity->msg_origins[0][i] - entity->msg_origins[1][i];
                // More than 100 units along one axis between two messages counts as a jump. The
                // loop still runs on, because the remaining differences are needed for the other
                // axes.
                if (delta[i] > 100 || delta[i] < -100) {
                    entity->lerp_flags |= ENT_LERP_RESET_MOVE;
                    blend = 1;  // a teleport
                }
            }
            if (r_lerpmove.value != 0 && (entity->lerp_flags & ENT_LERP_MOVE)) {
                // A stepping entity: the renderer slides it from one step to the next itself.
                std::memcpy(entity->origin, entity->msg_origins[0], sizeof(entity->origin));
                std::memcpy(entity->angles, entity->msg_angles[0], sizeof(entity->angles));
            } else {
                for (int i = 0; i < 3; i++) {
                    entity->origin[i] = entity->msg_origins[1][i] + blend * delta[i];
                    entity->angles[i] = BlendAngle(entity->msg_angles[0][i], entity->msg_angles[1][i], blend);
                }
            }
        }
        if (entity->model->flags & 0x8) {
            entity->angles[1] = rotation;
            // The height swings between 0 and 10 units, twice per turn: 10 at 45 degrees, 0 at
            // 135. It does not add up over frames, because the origin was rebuilt from the
            // messages above.
            if (cl_item_bobbing.value != 0)
                entity->origin[2] += 5 + 5 * std::sin(rotation / 90 * static_cast<float>(M_PI));
        }
        // Lights and trail use the origin and angles just set, so they follow the placement.
        EntityEffects(number, entity);
        R_EffectModelTrail(number, entity->model->flags, entity->origin, entity->trail_point, &entity->next_trail_time,
                           old_origin);
        entity->force_link = 0;
        // Only drawing is skipped. The player's own lights and trails have been made already, and
        // the body is listed once the chase camera is on.
        if (entity->effects & 0x10 || (number == cl.view_entity_number && !chase_active))
            continue;
        AddVisible(entity);
    }
}

// Records a count; true the first time in a level that it passes its standard limit.
static bool CountAgainstLimit(client_limit_count &count, int value, int limit) {
    // Compares with the old peak, so it must precede the update: counts of 250, 260 and 270
    // against 256 warn at 260 only.
    const bool first_pass = value > limit && count.peak <= limit;
    count.current = value;
    if (value > count.peak)
        count.peak = value;
    return first_pass;
}

// Counts only lights and beams still alive at the current time, not slots in use, and comes after
// relinking has refilled the visible list.
static void CountLimits() {
    int lights = 0;
    for (const dynamic_light &light : cl.dlights)
        if (light.die_time >= cl.time && light.radius != 0)
            lights++;
    int beams = 0;
    for (const beam_slot &beam : cl.beams)
        if (beam.model && beam.end_time >= cl.time)
            beams++;
    if (CountAgainstLimit(cl_limits.visible_entities, cl.visible_entity_count, 256))
        Con_WriteVerboseWarning("%d visedicts exceeds standard limit of %d.", cl.visible_entity_count, 256);
    if (CountAgainstLimit(cl_limits.temp_entities, cl.num_temp_entities, 64))
        Con_WriteVerboseWarning("%d tempentities exceeds standard limit of 64.", cl.num_temp_entities);
    if (CountAgainstLimit(cl_limits.beams, beams, 24))
        Con_WriteVerboseWarning("%d beams exceeded standard limit of %d.", beams, 24);
    if (CountAgainstLimit(cl_limits.dynamic_lights, lights, 32))
        Con_WriteVerboseWarning("%d dlights exceeded standard limit of %d.", lights, 32);
}

void CL_ReadFromServer(int, double frame_seconds) {
    if (cls.download.name[0])
        return;  // a download runs host frames from inside the parser
    command_from_server = 0;
    server_text_flag = 0;
    cl.old_time = cl.time;
    cl.time += frame_seconds;
    // In a reversed demo only the animation clock runs back. The client time keeps advancing, so
    // expiry times that depend on it still pass.
    cl.anim_time += cls.demo_reverse && cls.demo_playback ? -frame_seconds : frame_seconds;
    r_effect_clock = {cl.time, cl.old_time};
    for (;;) {
        const int result = CL_GetMessage();
        if (result == -1)
            Host_Error("CL_ReadFromServer: lost server connection");
        if (result == 0)
            break;
        cl.last_received = static_cast<float>(host_clock);
        CL_ParseServerMessage(&server_text_flag);
        // The message may have ended the connection, and then there is nothing left to read from.
        if (cls.client_state != CLIENT_CONNECTED)
            break;
    }
    Cbuf_EndServerText(&server_text_flag);
    if (cl_shownet.value != 0)
        Con_WriteNewLine();
    const float frac = CL_LerpPoint();
    // Taken after CL_LerpPoint, which may have moved cl.time, so the frame time can differ from
    // frame_seconds.
    cl_frametime = cl.time - cl.old_time;
    CL_RelinkEntities(frac);
    CL_UpdateBeams();
    CountLimits();
}

void CL_SendCmd() {
    if (cls.client_state != CLIENT_CONNECTED || cls.download.name[0])
        return;  // while a download runs inside the parser, its keep-alives stand in for commands
    // Movement waits for the full sign-on, while queued messages below go out at any stage; the
    // sign-on replies themselves depend on that.
    if (cls.signon == CLIENT_SIGNON_DONE)
        CL_SendMovement();
    if (cls.client_state != CLIENT_CONNECTED)
        return;  // the move found the connection lost
    if (cls.demo_playback) {
        // A demo has no server to send to, so queued text is dropped before it can fill the
        // buffer.
        SZ_Reset(&cls.message);
        return;
    }
    if (!cls.message.current_size)
        return;
    // The message stays queued and goes out on a later call, together with anything added until
    // then.
    if (!NET_ReadyToSend(cls.connection)) {
        Con_WriteDevLine("CL_SendCmd: can't send");
        return;
    }
    if (NET_SendMessage(cls.connection, &cls.message) == -1)
        Host_Error("CL_SendCmd: lost server connection");
    SZ_Reset(&cls.message);
}

void CL_KeepaliveMessage() {
    if (!cls.connection)
        return;
    // The interrupted message is read on afterwards, so its bytes and read state are kept aside.
    const sizebuf saved = received_message;
    const message_read_state saved_reader = message_reader;
    // The saved record holds only a pointer to the bytes, and reading more messages overwrites
    // them, so they are copied out.
    std::vector<uint8_t> saved_bytes(received_message.data, received_message.data + received_message.current_size);
    // Drains what has arrived: 0 means nothing is left, and 2 is accepted only as a nop. A result
    // of 1 is an error, since a full message here would be lost to the parser.
    for (;;) {
        const int result = CL_GetMessage();
        if (result == 0)
            break;
        if (result == 1)
            Host_Error("CL_KeepaliveMessage: received a message");
        if (result == 2) {
            if (received_message.current_size < 1 || received_message.data[0] != 1)
                Host_Error("CL_KeepaliveMessage: datagram wasn't a nop");
            continue;
        }
        Host_Error("CL_KeepaliveMessage: CL_GetMessage failed");
    }
    // Restores size, read position and bytes together, so the parser carries on where it stopped.
    received_message = saved;
    message_reader = saved_reader;
    if (!saved_bytes.empty())
        std::memcpy(received_message.data, saved_bytes.data(), saved_bytes.size());
    const double now = host_clock;
    // Incoming messages are drained on each call, but a nop goes out at most every five seconds.
    if (now - last_keepalive_time < 5)
        return;
    last_keepalive_time = now;
    Con_WriteLine("--> client to server keepalive");
    // Added to whatever is already queued, so pending messages travel with it.
    MSG_PutByte(&cls.message, 1);
    NET_SendMessage(cls.connection, &cls.message);
    SZ_Reset(&cls.message);
}

void CL_Disconnect_f(Core_LineTokens *) {
    if (cls.download.name[0]) {
        // The parser is still at work on the connection during a download, so the wish is only
        // noted for it.
        cls.download.abort_by_disconnect = 1;
        return;
    }
    // The loop is emptied first, so that no further demo is left to go on to.
    CL_EmptyDemoLoop();
    CL_CloseConnection();
    // Closing stops a local server only if the client was connected; this covers one running
    // without that.
    Host_ShutdownServerIfActive(0);
}
