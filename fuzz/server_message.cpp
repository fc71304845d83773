// Fuzz target: arbitrary bytes as one block of server messages read by the client
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/parse.h"
#include "client/tempents.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "fuzz/fuzz_client.h"
#include "fuzz/fuzz_engine.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "render/rpart.h"

namespace {

// Plays one block of server messages into a client on a fresh level, then updates the beams and
// particles the block left behind. The first input byte picks the protocol from this table and the
// rest becomes received_message. The seeds from WriteSeeds have the same layout, a table index
// followed by messages, so reordering the table changes what existing corpus files mean. Setup
// runs once, before the level is made. Errors thrown while parsing end the block early, and the
// command buffer and the message are cleared afterwards in either case.
constexpr int protocols[] = {PROTOCOL_BASE, PROTOCOL_EXTENDED, PROTOCOL_ROTATING};

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartClient("servermsg");
    R_AllocParticles();  // the effects of the messages fill a pool of their own, kept below the level mark
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    // The mark is read last, after the client's memory, the particle pool and the zero-sized block
    // that names the boundary, so freeing down to it leaves the pool in place.
    host_hunk_level = Hunk_GetLowMark();
}

// Seeds made by the server's writers: the first byte picks the protocol, the rest is the block.
void WriteSeeds(const std::string &folder) {
    std::vector<uint8_t> storage(4096);
    // Numbers the files across all the calls below: 13 temporary entities, 3 seeds for each of 3
    // protocols and 2 more at the end give seed0 to seed23.
    int serial = 0;
    auto seed = [&](int protocol_index, auto &&write) {
        // Each seed starts an empty block over the same storage. Just current_size bytes reach the
        // file, so what a longer seed left further on stays out.
        sizebuf block = {0, 0, storage.data(), static_cast<int>(storage.size()), 0};
        // This is the table index, not the protocol number: 1 is read back as 1 % 3 = 1 and
        // selects PROTOCOL_EXTENDED.
        MSG_PutByte(&block, protocol_index);
        write(block, protocols[protocol_index]);
        std::ofstream(folder + "/seed" + std::to_string(serial++), std::ios::binary)
            .write(reinterpret_cast<const char *>(storage.data()), block.current_size);
    };
    // Every kind of temporary entity, with a server-named beam model for the last.
    for (int type : {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 16, 17}) {
        seed(1, [type](sizebuf &block, int) {
            MSG_PutByte(&block, svc_temp_entity);
            MSG_PutByte(&block, type);
            if (type == 17)
                MSG_PutString(&block, "progs/bolt.mdl");
            // Types 5 and 17 have a short ahead of their coordinates and six coordinates instead
            // of three, so this test and the loop bound below must name the same types.
            if (type == 5 || type == 17)
                MSG_PutShort(&block, 1);
            // Type 17 gets 0, 40, 80, 120, 160 and 200, while type 0 gets just 0, 40 and 80.
            for (int i = 0; i < (type == 5 || type == 17 ? 6 : 3); i++)
                MSG_PutCoord(&block, static_cast<float>(i * 40));
            if (type == 12) {
                MSG_PutByte(&block, 5);
                MSG_PutByte(&block, 0);  // a colour count of 0
            }
            if (type == 16)
                for (int i = 0; i < 3; i++)
                    MSG_PutCoord(&block, 1);
            // A second message follows in the same block, so a reader that took the wrong number
            // of bytes for the entity would go on out of step here.
            MSG_PutByte(&block, svc_particle);
            for (int i = 0; i < 3; i++)
                MSG_PutCoord(&block, 8);
            for (int i = 0; i < 3; i++)
                MSG_PutChar(&block, i);
            MSG_PutByte(&block, type * 20);
            MSG_PutByte(&block, 73);
        });
    }
    for (int p = 0; p < 3; p++) {
        seed(p, [](sizebuf &block, int protocol) {
            entity_update_values v = {};
            v.bits = UPDATE_MORE_BITS | UPDATE_ORIGIN1 | UPDATE_ANGLE2 | UPDATE_MODEL | UPDATE_FRAME | UPDATE_COLORMAP |
                     UPDATE_EXTEND1 | UPDATE_ALPHA | UPDATE_FRAME_HIGH | UPDATE_MODEL_HIGH | UPDATE_INTERVAL |
                     UPDATE_STEP;
            v.entity_number = 5;
            // Neither number fits in one byte, and their halves differ (0x102 is 1 and 2, 0x201 is
            // 2 and 1), so low and high parts that got swapped would give another value.
            v.modelindex = 0x102;
            v.frame = 0x201;
            v.colormap = 1;
            v.alpha = 90;
            MSG_PutByte(&block, svc_time);
            MSG_PutFloat(&block, 1.5f);
            SV_WriteEntityUpdateMessage(&block, protocol, v);
            // The same values are used again with fewer bits. Entity 700 is above 255, hence
            // UPDATE_LONG_ENTITY, where entity 5 did without it.
            v.bits = UPDATE_LONG_ENTITY | UPDATE_MORE_BITS | UPDATE_ORIGIN3;
            v.entity_number = 700;
            SV_WriteEntityUpdateMessage(&block, protocol, v);
        });
        seed(p, [](sizebuf &block, int protocol) {
            entity_baseline base = {};
            base.modelindex = 300;
            base.frame = 2;
            base.alpha = 4;
            SV_WriteBaselineMessage(&block, protocol, 9, base);
            // The static entity is written for extended protocols alone, with bits worked out from
            // the same baseline; the other seeds go straight on to the sound.
            if (Protocol_IsExtended(protocol)) {
                MSG_PutByte(&block, svc_spawnstatic2);
                SV_WriteStaticMessage(&block, base, SV_BaselineBits(protocol, base));
            }
            const double centre[3] = {1, 2, 3};
            SV_WriteSoundMessage(&block, protocol, 9, 2, 3, 200, 1.5f, centre);
        });
        seed(p, [](sizebuf &block, int protocol) {
            player_state_values v = {};
            v.bits = PLAYER_VIEW_HEIGHT | PLAYER_PUNCH1 | PLAYER_VELOCITY2 | PLAYER_ON_GROUND | PLAYER_WEAPON |
                     PLAYER_EXTEND1 | PLAYER_ARMOR_HIGH | PLAYER_EXTEND2 | PLAYER_WEAPON_ALPHA;
            v.health = -3;
            v.weapon_model = 2;
            SV_WritePlayerStateMessage(&block, protocol, v);
        });
    }
    seed(1, [](sizebuf &block, int protocol) {
        MSG_PutByte(&block, svc_serverinfo);
        // Here the protocol number itself is sent. Its table index already stands at the front of
        // the seed, and both must name the same protocol.
        MSG_PutLong(&block, protocol);
        MSG_PutByte(&block, 4);
        MSG_PutByte(&block, 0);
        MSG_PutString(&block, "Level");
        MSG_PutString(&block, "maps/none.bsp");
        MSG_PutString(&block, "");
        MSG_PutString(&block, "misc/null.wav");
        MSG_PutString(&block, "");
        MSG_PutByte(&block, svc_lightstyle);
        MSG_PutByte(&block, 3);
        MSG_PutString(&block, "aaz");
        MSG_PutByte(&block, svc_stufftext);
        MSG_PutString(&block, "echo a\necho b");
        MSG_PutByte(&block, svc_updatename);
        MSG_PutByte(&block, 1);
        MSG_PutString(&block, "name");
        MSG_PutByte(&block, svc_updatecolors);
        MSG_PutByte(&block, 1);
        MSG_PutByte(&block, 0x4F);
        MSG_PutByte(&block, svc_signonnum);
        MSG_PutByte(&block, 1);
        MSG_PutByte(&block, svc_setangle);
        MSG_PutAngle(&block, 10);
        MSG_PutAngle(&block, 20);
        MSG_PutAngle(&block, 30);
        MSG_PutByte(&block, svc_temp_entity);
        MSG_PutByte(&block, 12);
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(&block, 0);
        MSG_PutByte(&block, 1);
        // A colour count of 2 this time, against the count of 0 in the earlier seed for type 12.
        MSG_PutByte(&block, 2);
    });
    // What servers hide in stuffed text and prints: every extension block, hints, a ping list, the match
    // clock and a version query; and the pictures they show and hide.
    seed(1, [](sizebuf &block, int) {
        const std::vector<std::vector<uint8_t>> blocks = {
            {1, 2, 16 + 3, 16 + 4},      {1, 4, 16 + 3, 31, 31, 31, 30}, {1, 5, 16, 16 + 5, 16, 16},
            {1, 7, 16, 16, 16 + 2, 16 + 5}, {1, 3, 16 + 3},              {1, 6}};
        for (const std::vector<uint8_t> &fields : blocks) {
            MSG_PutByte(&block, svc_stufftext);
            // The bytes go out without a terminator, so the string after them completes the same
            // stuffed text. No byte in the table may be 0, as that would end the text early.
            for (uint8_t byte : fields)
                MSG_PutByte(&block, byte);
            MSG_PutString(&block, "echo a\n");
        }
        for (const char *text : {"//hint skill 7\n", "//hint fileserver_port 27500\n", "//hint game none\n"}) {
            MSG_PutByte(&block, svc_stufftext);
            MSG_PutString(&block, text);
        }
        for (const char *text : {"Client ping times:\n", "   25 name\n", "Match ends in 5 minutes\n", "Match paused\n",
                                 "Match unpaused\n", "12 minutes remaining\n", "name: b_version\n"}) {
            MSG_PutByte(&block, svc_print);
            MSG_PutString(&block, text);
        }
        MSG_PutByte(&block, svc_showlmp);
        MSG_PutString(&block, "slot");
        MSG_PutString(&block, "gfx/none.lmp");
        MSG_PutByte(&block, 10);
        MSG_PutByte(&block, 20);
        // Uses the name given to svc_showlmp just before, so the hide refers to a picture that has
        // been announced.
        MSG_PutByte(&block, svc_hidelmp);
        MSG_PutString(&block, "slot");
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // libFuzzer calls this once at startup, ahead of the first input, so WriteSeeds has to manage
    // without anything Setup prepares; it builds its blocks in storage of its own.
    Fuzz_SeedFirstCorpus(*argc, *argv, WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1)
        return 0;
    // The remainder keeps any byte inside the table: 200 % 3 = 2 picks PROTOCOL_ROTATING.
    const int protocol = protocols[data[0] % 3];
    data++;
    size--;
    if (size > 65536)
        size = 65536;
    if (!Fuzz_FreshClientLevel(protocol))
        return 0;
    // Server text and particles outlive a call. Without these resets the result would depend on
    // the inputs that ran earlier, and a failure could not be repeated from its input alone.
    CL_ResetServerText();
    R_ResetParticles();
    // Exactly as many bytes as the block holds, so a read past its end would be caught.
    std::vector<uint8_t> storage(data, data + size);
    // An input of one byte leaves an empty block, passed on as null data with a size of 0.
    received_message.data = storage.empty() ? nullptr : storage.data();
    received_message.maximum_size = received_message.current_size = static_cast<int>(size);
    int server_text = 0;
    try {
        CL_ParseServerMessage(&server_text);
        // This stays inside the try, as updating can throw too; when parsing throws, the beams and
        // particles are not updated for that input.
        CL_UpdateBeams();  // the beams the block left, into segments
        r_effect_clock = {1, 0.9};
        R_EffectUpdateParticles();
    } catch (const Host_AbortFrame &) {
    } catch (const Refused &) {
    }
    // Commands stuffed by the block are dropped here so that they do not pile up from one input to
    // the next.
    SZ_Reset(&command_buffer);
    // The message points into storage, which is destroyed on return, so the global must let go of
    // it first.
    received_message = sizebuf{};
    return 0;
}
