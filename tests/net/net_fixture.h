// Network tests: the network layer started over in a small hunk, beside a server that the test plays
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "game/server/slots.h"
#include "net/loopback.h"
#include "net/net.h"
#include "tests/engine/memory_fixture.h"
#include "tests/support/support.h"

// The server the layer sees: whether it runs, and the connection of each slot.
struct FakeServer {
    static inline int active = 0;
    static inline bsocket *connections[16] = {};
    static inline int removed = 0;  // slots dropped through the hook
    static int Active() { return active; }
    static const char *MapName() { return "testmap"; }
    static bsocket *Connection(int slot) { return slot >= 0 && slot < 16 ? connections[slot] : nullptr; }
    static void Details(int slot, net_client_details *out) {
        *out = {};
        if (slot < 0 || slot >= 16 || !connections[slot])
            return;
        *out = {1, "player", 0x4C, 7, 5, 40, connections[slot]};
    }
    static void Attach(int slot, bsocket *connection) {
        connections[slot] = connection;
        net_client_count++;
    }
    static int Remove(bsocket *connection, int) {
        for (int slot = 0; slot < 16; slot++)
            if (connections[slot] == connection) {
                NET_CloseBSocket(connection);
                connections[slot] = nullptr;
                net_client_count--;
                removed++;
                return slot;
            }
        return -1;
    }
    static int Protocol() { return 15; }
    static int MaxPlayers() { return svs.max_players; }
    static int SlotCapacity() { return svs.slot_capacity; }
    static int SlotCount() { return svs.slot_count; }
    static void Install() {
        net_hooks = {
            .server_active = Active, .map_name = MapName, .client_connection = Connection,
            .slot_capacity = SlotCapacity, .slot_count = SlotCount, .client_details = Details,
            .attach_client = Attach, .remove_client = Remove, .protocol = Protocol, .max_players = MaxPlayers,
            // The settings of the server and the client: the stand-ins that the tests register by name.
            .game_names = [] { return Cvar_GetText("host_protocolnames"); },
            .deathmatch = [] { return Cvar_GetText("deathmatch"); },
            .teamplay = [] { return Cvar_GetText("teamplay"); },
            .join_password = [] { return Cvar_GetNumber("hn_password"); },
            .private_names = [] { return Cvar_GetNumber("hn_privacy_name"); },
            .address_masking = [] { return Cvar_GetNumber("hn_privacy_ipmasking"); },
            .public_server = [] { return Cvar_GetNumber("sv_public"); },
            .masters = [] { return Cvar_GetText("net_masters"); },
            .report_heartbeats = [] { return Cvar_GetNumber("sv_reportheartbeats"); },
            .rcon_password = [] { return Cvar_GetText("rcon_password"); },
            .rcon_server = [] { return Cvar_GetText("rcon_server"); },
        };
    }
};

// A clock that moves only when the test moves it.
struct FakeClock {
    static inline uint64_t ticks = 1000000;
    static uint64_t Ticks() { return ticks; }
};

class NetTest : public testing::Test {
protected:
    void SetUp() override { StartNetwork({}); }
    void TearDown() override {
        time_ticks_test_hook = nullptr;
        ResetEngineState();
    }

    // The IPv4 address the drivers bind; the search tests move it off 127.0.0.1, which their peers use.
    static inline const char *bind_ip4 = "127.0.0.1";

    // Memory and the command modules over again, with extra command-line switches, ready for
    // NET_Init.
    static void StartBelowNetwork(const std::vector<const char *> &switches) {
        // The UDP drivers bind the loopback addresses only.
        std::vector<const char *> arguments = {"-heapsize", "8192", "-zone", "256", "-ip", bind_ip4, "-ip6", "::1"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        SetTestCommandLine(arguments);
        ResetEngineState();
        Memory_Init();
        svs.slot_capacity = 16;
        svs.max_players = svs.slot_count = 1;
        FakeServer::Install();  // the pool's size comes from the slots
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
    }

    // The same with the layer started, a fake clock and a running fake server.
    void StartNetwork(std::initializer_list<const char *> switches) {
        StartBelowNetwork(switches);
        time_ticks_test_hook = FakeClock::Ticks;
        FakeServer::active = 1;
        FakeServer::removed = 0;
        for (bsocket *&connection : FakeServer::connections)
            connection = nullptr;
        NET_Init();
        TestConsole_Clear();
    }

    // A message of the given bytes, in storage the fixture keeps.
    sizebuf *Message(const std::string &bytes) {
        storage_.assign(bytes.begin(), bytes.end());
        storage_.resize(bytes.size() + 1);
        message_ = {0, 0, storage_.data(), static_cast<int>(storage_.size()), static_cast<int>(bytes.size())};
        return &message_;
    }
    sizebuf *MessageOfSize(int size, char fill = 'x') { return Message(std::string(static_cast<size_t>(size), fill)); }

    static std::string Received() {
        return std::string(reinterpret_cast<const char *>(received_message.data),
                           static_cast<size_t>(received_message.current_size));
    }

    // A local client connected and accepted: {client end, server end}.
    static std::pair<bsocket *, bsocket *> ConnectLocal() {
        bsocket *client = NET_ConnectToHost("local");
        bsocket *server = NET_AcceptConnection();
        return {client, server};
    }

    CatchSystemError catch_errors;

private:
    std::vector<uint8_t> storage_;
    sizebuf message_ = {};
};
