// Game tests: a running server with a local client connected through the loopback, driven from the client end
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "game/hooks.h"
#include "game/server/svclient.h"
#include "net/loopback.h"
#include "tests/game/server/spawn_fixture.h"

// The spawn room runs; slot 0 holds a local client whose end of the loopback the test drives as
// the client would: it sends string commands and reads what the server sent.
class ServerClientTest : public SpawnTest {
protected:
    void SetUp() override {
        SpawnTest::SetUp();
        try {
            StartServerWithClient();
        } catch (const Host_AbortFrame &) {
            FAIL() << "start-up error: " << TestConsole_Text();
        } catch (const SystemErrorThrown &error) {
            FAIL() << "start-up stopped: " << error.message << "\n" << TestConsole_Text();
        }
    }
    void StartServerWithClient() {
        host_initialized = 0;  // registration belongs to start-up
        Cmd_RegisterModule(Host_Init);  // the host's commands and settings
        net_hooks = sv_net_routines;  // before the network, which sizes its handle pool from the slots
        SetTestCommandLine({"-ip", "127.0.0.1", "-ip6", "::1"});  // the UDP drivers bind loopback only
        NET_Init();
        host_initialized = 1;
        Cvar_SetDirect(&developer, "1");  // the refusals of client lines are developer lines
        Hunk_Alloc(0, "-HOST_HUNKLEVEL-");  // the handle pool lies below the mark, as at start-up
        host_hunk_level = Hunk_GetLowMark();
        Cvar_RegisterVariable(&player_name);
        game_hooks.player_name = [] { return player_name.text; };
        UseClientSlots(4, 16);
        ASSERT_TRUE(Spawn(MapName())) << TestConsole_Text();
        Connect();
    }
    virtual const char *MapName() { return "spawnroom"; }
    void TearDown() override {
        player_name = Cvar_Make(nullptr, "_cl_name", "player", 0, "");
        game_hooks.player_name = game_default_hooks.player_name;
        SpawnTest::TearDown();
    }

    // The client end connects and the server takes it into slot 0.
    void Connect() {
        client_end = NET_ConnectToHost("local");
        ASSERT_NE(client_end, nullptr);
        SV_CheckForNewClients();
        slot = &svs.clients[0];
        ASSERT_TRUE(slot->active);
    }

    // One message of raw bytes from the client, read by the server.
    void ClientSendsBytes(const std::string &bytes, bool reliable = true) {
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        data.resize(bytes.size() + 1);
        sizebuf message = {0, 0, data.data(), static_cast<int>(data.size()), static_cast<int>(bytes.size())};
        ASSERT_EQ(reliable ? NET_SendMessage(client_end, &message) : NET_SendUnreliable(client_end, &message), 1);
        SV_ReadClientMessages();
    }

    // String commands from the client, one message; the slot's pending text is emptied first.
    void ClientSends(std::initializer_list<std::string> lines) {
        std::string bytes;
        for (const std::string &line : lines)
            bytes += '\4' + line + '\0';
        if (slot->active)
            SZ_Reset(&slot->message);
        TestConsole_Clear();
        ClientSendsBytes(bytes);
    }

    // The reliable data the server holds for the slot, sent through the loopback and read back.
    std::vector<uint8_t> ServerSends(client_slot *to) {
        EXPECT_EQ(NET_SendMessage(to->connection, &to->message), 1);
        SZ_Reset(&to->message);
        EXPECT_EQ(NET_GetMessage(client_end), 1);
        return {received_message.data, received_message.data + received_message.current_size};
    }

    // The texts of the print messages in a slot's pending data, which must hold only prints.
    static std::vector<std::string> PrintsTo(const client_slot *to) {
        std::vector<std::string> texts;
        MessageReader in(to->message.data, to->message.current_size);
        while (!in.AtEnd() && !in.bad) {
            EXPECT_EQ(in.Byte(), svc_print);
            texts.push_back(in.String());
        }
        return texts;
    }

    // Through the whole sign-on, as the client would answer the server's stages.
    void SignOn() {
        ClientSends({"prespawn"});
        ClientSends({"spawn"});
        ClientSends({"begin"});
        ASSERT_TRUE(slot->spawned);
        SZ_Reset(&slot->message);
    }

    static inline cvar player_name = Cvar_Make(nullptr, "_cl_name", "player", 0, "");
    bsocket *client_end = nullptr;
    client_slot *slot = nullptr;
};
