// Client tests: a level state over fresh memory, and server blocks made by the server's own writers
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/entities.h"
#include "client/parse.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/server/protocol.h"
#include "tests/game/vm/progs_fixture.h"

// A block the server writes into, then hands to the client parser at exactly its size.
struct ServerBlock {
    ServerBlock() { buffer = {0, 0, data.data(), static_cast<int>(data.size()), 0}; }
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    sizebuf buffer;
};

class ClientTest : public testing::Test {
protected:
    void SetUp() override {
        SetCommandLine({"-heapsize", "32768", "-zone", "1024"});
        ResetEngineState();
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        host_initialized = 0;
        Cmd_RegisterModule(Host_Init);
        Cmd_RegisterModule(CL_Init);
        host_initialized = 1;
        cls = client_persist{CLIENT_DISCONNECTED, 0, 0};
        SZ_Create(&cls.message, 1024);  // below the mark, as at start-up
        Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
        host_hunk_level = Hunk_GetLowMark();
        Cvar_SetDirect(&developer, "1");  // the sign-on replies are developer lines
        CL_ClearState(PROTOCOL_EXTENDED);
        cl.maxclients = 4;
        cl.scores = static_cast<score_slot *>(Hunk_Alloc(4 * sizeof(score_slot), "scores"));
        CL_ResetServerText();
        TestConsole_Clear();
    }
    void TearDown() override {
        host_initialized = 0;
        host_hunk_level = 0;
        cl_entities = nullptr;
        received_message = sizebuf{};
    }
    // Parses the bytes as one block; the recoverable error's text, or "".
    std::string Parse(const std::vector<uint8_t> &bytes) {
        block.assign(bytes.begin(), bytes.end());
        received_message = {0, 0, block.empty() ? nullptr : block.data(), static_cast<int>(block.size()),
                            static_cast<int>(block.size())};
        return HostErrorOf([&] { CL_ParseServerMessage(&server_text); });
    }
    std::string Parse(const ServerBlock &written) {
        return Parse(std::vector<uint8_t>(written.data.begin(), written.data.begin() + written.buffer.current_size));
    }
    std::vector<uint8_t> block;
    int server_text = 0;
};
