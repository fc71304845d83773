// Game simulation: the server frame: new clients, physics, and sending every client its data
#include "game/server/svframe.h"

#include <vector>

#include "core/files.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/message.h"
#include "game/world/clientmove.h"
#include "game/vm/edict.h"
#include "game/server/entityupdates.h"
#include "game/world/physics.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/savegame.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/server/svclient.h"
#include "game/world/world.h"
#include "net/net.h"

// One server frame takes in new connections and client input, runs the physics, may write an
// auto-save and then sends each client its data. That data travels two ways: a datagram built
// afresh for each spawned client, and a reliable buffer in each slot that gathers frag changes and
// sv.reliable_broadcast until the connection can take it. SV_RunFrame fixes the order, and steps
// that can end the level or drop a client are followed by a check before the work goes on.
SV_Hooks sv_hooks;
server_frame_stats sv_frame_stats;

constexpr double KEEPALIVE_SECONDS = 5;
constexpr int EFFECT_MUZZLE_FLASH = 2;

// Host_RemoveClient works on host_client, so the client is swapped in and the earlier one
// restored. If the dropped client was itself the current one, host_client becomes null rather than
// pointing at a removed slot.
static void DropClient(client_slot *client, int crash) {
    client_slot *saved = host_client;
    host_client = client;
    Host_RemoveClient(crash);
    host_client = saved == client ? nullptr : saved;
}

int SV_SendUnreliableUpdate(client_slot *client) {
    std::vector<uint8_t> area(static_cast<size_t>(max_datagram));
    // Holds time, player state and entity updates first; the shared sounds and particles join only
    // if the total stays strictly below max_datagram.
    sizebuf message{0, 0, area.data(), max_datagram, 0};
    MSG_PutByte(&message, svc_time);
    MSG_PutFloat(&message, static_cast<float>(sv.time));
    SV_WritePlayerState(client->entity, &message);
    SV_WriteEntityUpdates(client->entity, &message);
    // The frame's sounds and particles go whole or not at all.
    if (message.current_size + sv.server_datagram.current_size < message.maximum_size)
        SZ_Append(&message, sv.server_datagram.data, sv.server_datagram.current_size);
    if (NET_SendUnreliable(client->connection, &message) == -1) {
        DropClient(client, 1);
        return 0;
    }
    return 1;
}

void SV_FlushReliableToClients() {
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *client = &svs.clients[i];
        if (!client->entity)
            continue;
        const int frags = SV_FieldInt(ED_Fields(client->entity)->frags);
        // Compared with the number last sent, so a score goes out only when it changes: slot 2
        // going from 3 to 4 puts the pair 2, 4 into every active client's buffer. old_frags is
        // updated after the inner loop, once all of them have it.
        if (frags != client->old_frags) {
            for (int j = 0; j < svs.slot_count; j++) {
                client_slot *to = &svs.clients[j];
                if (!to->active)
                    continue;
                MSG_PutByte(&to->message, svc_updatefrags);
                MSG_PutByte(&to->message, i);
                MSG_PutShort(&to->message, frags);
            }
            client->old_frags = frags;
        }
    }
    for (int j = 0; j < svs.slot_count; j++) {
        client_slot *to = &svs.clients[j];
        if (to->active)
            SZ_Append(&to->message, sv.reliable_broadcast.data, sv.reliable_broadcast.current_size);
    }
    // Emptied only after every active client has its own copy; sooner, and the later slots would
    // miss it.
    SZ_Reset(&sv.reliable_broadcast);
}

void SV_SendKeepalive(client_slot *client) {
    // A gap of exactly 5 seconds still sends nothing. The clock restarts only after a successful
    // send.
    if (host_clock - client->last_message <= KEEPALIVE_SECONDS)
        return;
    uint8_t byte[1];
    sizebuf message{0, 0, byte, 1, 0};
    MSG_PutByte(&message, svc_nop);
    if (NET_SendUnreliable(client->connection, &message) == -1)
        DropClient(client, 1);
    else
        client->last_message = host_clock;
}

void SV_SendClientMessages() {
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *client = &svs.clients[i];
        if (!client->active)
            continue;
        // A spawned client gets a datagram each frame. One still signing on gets reliable data
        // only while send_signon is set, and otherwise just keep-alives.
        if (client->spawned) {
            if (!SV_SendUnreliableUpdate(client))
                continue;
        } else if (!client->send_signon) {
            SV_SendKeepalive(client);
            continue;
        }
        // An overflowed buffer no longer holds the complete reliable stream, so the client is
        // dropped instead of being sent a broken one. The flag is cleared so that the slot does
        // not stay marked.
        if (client->message.overflowed) {
            DropClient(client, 1);
            client->message.overflowed = 0;
            continue;
        }
        // When the connection is not ready, the data stays in the buffer and is tried again next
        // frame. A client marked drop_asap gets in even with an empty buffer.
        if ((client->message.current_size || client->drop_asap) && NET_ReadyToSend(client->connection)) {
            if (client->drop_asap) {
                DropClient(client, 0);
                continue;
            }
            if (NET_SendMessage(client->connection, &client->message) == -1)
                DropClient(client, 1);
            SZ_Reset(&client->message);
            client->last_message = host_clock;
            // One send uses up the request, so a client still signing on returns to keep-alives
            // until the flag is set again.
            client->send_signon = 0;
        }
    }
}

void SV_ClearMuzzleFlash() {
    for (int n = 1; n < sv.num_edicts; n++) {
        edict_fields *v = ED_Fields(EDICT_NUM(n));
        // The field is a float, so it passes through int for the mask: 6 becomes 4. Entity 0, the
        // world, is skipped.
        v->effects = static_cast<float>(SV_FieldInt(v->effects) & ~EFFECT_MUZZLE_FLASH);
    }
}

void SV_CountEdicts() {
    int count = 0;
    for (int n = 0; n < sv.num_edicts; n++)  // the records past it were never handed out
        count += !EDICT_NUM(n)->free;
    // The peak is raised only further down, so the warning appears once on crossing the limit: a
    // first count of 601 prints, and later ones find the peak already above 600.
    if (count > STANDARD_EDICT_LIMIT && sv_frame_stats.peak_edicts <= STANDARD_EDICT_LIMIT)
        Con_WriteDevLine("%d edicts exceeds standard limit of %d.", count, STANDARD_EDICT_LIMIT);
    sv_frame_stats.edicts = count;
    if (count > sv_frame_stats.peak_edicts)
        sv_frame_stats.peak_edicts = count;
}

constexpr double AUTOSAVE_INTERVAL = 90;

void SV_AutoSaveRotate() {
    char newest[1024], middle[1024], oldest[1024];
    COM_GameDirPath(newest, sizeof(newest), "auto_save_0.sav");
    COM_GameDirPath(middle, sizeof(middle), "auto_save_1.sav");
    COM_GameDirPath(oldest, sizeof(oldest), "auto_save_2.sav");
    // Works from the oldest to the newest, so each rename finds its target name free. Reversed,
    // the newest save would land on a name still in use.
    if (File_Exists(oldest))
        File_Delete(oldest);
    if (File_Exists(middle))
        File_Rename(middle, oldest);
    if (File_Exists(newest))
        File_Rename(newest, middle);
    Host_WriteSaveFile("auto_save_0", 0);
    // Level time in whole seconds, shown as minutes and seconds: 125.7 prints as 2:05.
    const int seconds = static_cast<int>(sv.time);
    Con_WriteDevLine("Autosaved %d:%02d", seconds / 60, seconds % 60);
    sv.next_autosave = sv.time + AUTOSAVE_INTERVAL;
}

int SV_AutoSaveIsDue() {
    if (sv_autosave.value == 0 || !sv.active || svs.max_players > 1)
        return 0;
    // Without this hook no auto-save is ever due, whereas a missing intermission hook below simply
    // does not stand in the way.
    if (!sv_hooks.local_client_connected || !sv_hooks.local_client_connected())
        return 0;
    if (sv.next_autosave > sv.time || is_dedicated_server)
        return 0;
    if (sv_hooks.local_client_in_intermission && sv_hooks.local_client_in_intermission())
        return 0;
    // With at most one player allowed, slot 0 is that player. A dead one is not saved, since the
    // save would restore a lost game.
    edict *player = svs.clients[0].entity;
    return player && ED_Fields(player)->health > 0;
}

void SV_RunFrame(double frame_seconds) {
    PR_Globals()->frame_time = static_cast<float>(frame_seconds);
    // Emptied before anything in the frame can add to it; SV_SendClientMessages copies what has
    // gathered by the end.
    SZ_Reset(&sv.server_datagram);
    SV_CheckForNewClients();
    SV_ReadAndMoveClients(frame_seconds);

    // A single-player world stands still while its console or a menu is up.
    const bool to_game = !sv_hooks.local_input_to_game || sv_hooks.local_input_to_game();
    if (!sv.paused && (svs.max_players > 1 || to_game)) {
        SV_Physics(frame_seconds);
        if (!sv.active)
            return;  // the game logic ended the level
        if (SV_AutoSaveIsDue())
            SV_AutoSaveRotate();
    }
    // Also reached when the physics was skipped, so a server that stopped while client messages
    // were read ends its frame here.
    if (!sv.active)
        return;

    if (sv_hooks.local_client_signed_on && sv_hooks.local_client_signed_on())
        SV_CountEdicts();
    // Frag changes and broadcasts must be in the buffers before the send for them to leave this
    // frame. Muzzle flashes are cleared after it, so clients get to see them once.
    SV_FlushReliableToClients();
    SV_SendClientMessages();
    SV_ClearMuzzleFlash();
}
