// Fuzz target: arbitrary bytes as a demo file, played through the client's parser forwards, backwards and timed
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/demo.h"
#include "client/parse.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "fuzz/fuzz_client.h"
#include "fuzz/fuzz_engine.h"
#include "game/server/protocol.h"
#include "game/server/server.h"

namespace {

// Writes each input to disk as a demo and starts it with the play command, so the block reader and
// message parser work on a real file. One-time set-up fixes the path; each input then rewrites
// that file, gets a fresh level and runs through a bounded frame loop. The client's state is
// global, so the closing steps must leave nothing for the next input.
std::string demo_path;

// Has to come before the first level is made, since it creates the memory and message storage that
// playback needs.
void Setup() {
    if (!Fuzz_Once())
        return;
    const std::string folder = Fuzz_StartClient("demo", DEMO_MAX_MESSAGE);
    demo_path = folder + "/ul1/fuzz.dem";
    String_Copy(fs_temp_folder, (folder + "/ul1").c_str(), sizeof(fs_temp_folder));
}

// One block is 4 bytes of length, 12 of angles, then the message. The length counts the message
// alone, so a 10-byte message takes 26 bytes in the file.
void PutBlock(std::string &file, const sizebuf &message, float yaw) {
    const int32_t length = message.current_size;
    const float angles[3] = {0, yaw, 0};
    file.append(reinterpret_cast<const char *>(&length), 4);
    file.append(reinterpret_cast<const char *>(angles), 12);
    file.append(reinterpret_cast<const char *>(message.data), static_cast<size_t>(message.current_size));
}

// Seeds made by the server's writers: the mode byte, the first line, timed blocks and the trailer.
void WriteSeeds(const std::string &folder) {
    std::vector<uint8_t> storage(4096);
    for (int mode = 0; mode < 4; mode++) {
        std::string file(1, static_cast<char>(mode));
        file += mode & 1 ? "-1\n" : "1-2\n";
        for (int i = 1; i <= 4; i++) {
            sizebuf block = {0, 0, storage.data(), static_cast<int>(storage.size()), 0};
            MSG_PutByte(&block, svc_time);
            MSG_PutFloat(&block, 0.1f * static_cast<float>(i));
            entity_update_values v = {};
            v.bits = UPDATE_ORIGIN1 | UPDATE_ANGLE2;
            v.entity_number = i;
            v.origin[0] = 8.0f * static_cast<float>(i);
            SV_WriteEntityUpdateMessage(&block, PROTOCOL_EXTENDED, v);
            if (i == 2) {
                MSG_PutByte(&block, svc_killedmonster);
                MSG_PutByte(&block, svc_lightstyle);
                MSG_PutByte(&block, 1);
                MSG_PutString(&block, "azm");
            }
            PutBlock(file, block, 10.0f * static_cast<float>(i));
        }
        sizebuf trailer = {0, 0, storage.data(), static_cast<int>(storage.size()), 0};
        MSG_PutByte(&trailer, svc_disconnect);
        PutBlock(file, trailer, 0);
        std::ofstream(folder + "/seed" + std::to_string(mode), std::ios::binary).write(file.data(), file.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_SeedFirstCorpus(*argc, *argv, WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];  // 1: back part of the way, 2: timed
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the play command opens the file.
    std::ofstream(demo_path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!Fuzz_FreshClientLevel(PROTOCOL_EXTENDED))
        return 0;
    CL_ResetServerText();
    command_source = COMMAND_SOURCE_LOCAL;
    int server_text = 0;
    try {
        Cmd_RunLine(mode & 2 ? "timedemo fuzz" : "playdemo fuzz", COMMAND_SOURCE_LOCAL);
        cl.anim_time = 0;
        // Bounded: a demo that never ends is cut off here, and each step of the loop must
        // itself end.
        for (int frame = 0; frame < 64 && cls.demo_playback; frame++) {
            host_frame_count++;
            cl.anim_time += cls.demo_reverse ? -0.05 : 0.05;
            // The switch comes after the clock has moved: frames 0 to 32 step forward to 1.65 and
            // the other 31 step back to 0.10, if nothing else moves the clock.
            if ((mode & 1) && frame == 32)
                cls.demo_reverse = 1;
            // Playback is tested again after the read because reading can end the demo, and then
            // nothing should be parsed.
            for (int reads = 0; reads < 64 && CL_GetMessage() == 1 && cls.demo_playback; reads++)
                CL_ParseServerMessage(&server_text);
        }
    } catch (const Host_AbortFrame &) {
    } catch (const Refused &) {
    }
    // Closing needs its own try: an error thrown in the loop above can leave the demo open, and
    // the check below expects it closed either way.
    try {
        CL_CloseConnection();
    } catch (const Host_AbortFrame &) {
    } catch (const Refused &) {
    }
    Fuzz_Check(!cls.demo_playback && !cls.demofile);
    // Commands still queued by this input would otherwise carry over to the next.
    SZ_Reset(&command_buffer);
    return 0;
}
