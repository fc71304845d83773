// Network tests: the loopback driver between the local client and the local server
#include <cstring>
#include <string>

#include "net_fixture.h"

// Without the datagram driver: a host text the loopback driver refuses is never tried on the
// network, where whatever listens on the default port of this machine could answer it.
class LoopbackTest : public NetTest {
protected:
    // Takes the place of the base SetUp, so the layer starts once for each test; the fake server
    // is already running when the test body begins.
    void SetUp() override { StartNetwork({"-nolan"}); }
};

TEST_F(LoopbackTest, OnlyTheExactLocalTextConnectsAndOnlyToARunningServer) {
    const struct {
        const char *host;
        int server_active;
        bool connects;
    } cases[] = {
        {"local", 1, true},
        {"LOCAL", 1, false},
        {"Local", 1, false},
        {"localhost", 1, false},
        {"127.0.0.1", 1, false},
        {"local", 0, false},
    };
    for (const auto &c : cases) {
        FakeServer::active = c.server_active;
        bsocket *client = NET_ConnectToHost(c.host);
        EXPECT_EQ(client != nullptr, c.connects) << c.host << " with server " << c.server_active;
        if (client) {
            EXPECT_STREQ(NET_GetTrueAddress(client), "localhost");
            // A connect leaves one pending connection, which the first accept hands out as the
            // server's end. The two ends report different addresses: "localhost" for the client's
            // handle, "LOCAL" for the server's.
            bsocket *server = NET_AcceptConnection();
            ASSERT_NE(server, nullptr);
            EXPECT_STREQ(NET_GetTrueAddress(server), "LOCAL");
            EXPECT_EQ(NET_AcceptConnection(), nullptr) << "one connect is accepted once";
            NET_CloseBSocket(client);
            NET_CloseBSocket(server);
        }
    }
}

TEST_F(LoopbackTest, MessagesArriveWholeAndInOrderWithTheirKinds) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);

    // The length 7 counts the zero byte inside the second text; without it the string would end at
    // "se" and no case would show that a zero byte survives.
    const struct {
        bool reliable;
        std::string bytes;
    } sent[] = {{false, "first"}, {false, std::string("se\0cond", 7)}, {true, "third, reliable"}, {false, "x"}};
    // All four messages are queued before the first is read. Message() overwrites one shared
    // buffer on each call, so the comparisons below also prove that a send copies the bytes.
    for (const auto &m : sent)
        ASSERT_EQ(m.reliable ? NET_SendMessage(client, Message(m.bytes)) : NET_SendUnreliable(client, Message(m.bytes)),
                  1);
    // NET_GetMessage gives 1 for a reliable message and 2 for an unreliable one, so these reads
    // return 2, 2, 1, 2; the 0 after them means that nothing waits.
    for (const auto &m : sent) {
        EXPECT_EQ(NET_GetMessage(server), m.reliable ? 1 : 2);
        EXPECT_EQ(Received(), m.bytes);
    }
    EXPECT_EQ(NET_GetMessage(server), 0);

    // The other way, and through the server's read of any connection.
    ASSERT_EQ(NET_SendMessage(server, Message("to the client")), 1);
    EXPECT_EQ(NET_GetMessage(client), 1);
    EXPECT_EQ(Received(), "to the client");
    ASSERT_EQ(NET_SendUnreliable(client, Message("any")), 1);
    // This call returns the handle that had the message instead of its kind, and null when none
    // had one; the bytes land in received_message as before.
    EXPECT_EQ(NET_ReceiveFromAnySocket(), server);
    EXPECT_EQ(Received(), "any");
    EXPECT_EQ(NET_ReceiveFromAnySocket(), nullptr);
}

TEST_F(LoopbackTest, AReliableSendWaitsUntilThePeerHasReadIt) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(NET_ReadyToSend(client), 1);
    ASSERT_EQ(NET_SendMessage(client, Message("one")), 1);
    // The reliable message still lies unread at the server, which holds the client back until the
    // read below. An unreliable one neither waits for that nor changes it.
    EXPECT_EQ(NET_ReadyToSend(client), 0);
    EXPECT_EQ(NET_SendUnreliable(client, Message("unreliable is never held")), 1);
    EXPECT_EQ(NET_GetMessage(server), 1);
    EXPECT_EQ(NET_ReadyToSend(client), 1) << "reading the reliable record frees the sender";
    EXPECT_EQ(NET_GetMessage(server), 2);
    EXPECT_EQ(NET_ReadyToSend(client), 1);
}

TEST_F(LoopbackTest, TheLargestReliableMessageFitsAndOneByteMoreStopsTheProgram) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    ASSERT_EQ(NET_SendMessage(client, MessageOfSize(LOOP_QUEUE_LIMIT, 'a')), 1);
    EXPECT_EQ(NET_GetMessage(server), 1);
    EXPECT_EQ(Received(), std::string(LOOP_QUEUE_LIMIT, 'a'));

    EXPECT_EQ(FATAL_TEXT(NET_SendMessage(client, MessageOfSize(LOOP_QUEUE_LIMIT + 1))),
              "Loop_SendMessage: overflow");
    // The two payloads add up to exactly LOOP_QUEUE_LIMIT (100, and the limit less 100), yet the
    // second send must stop the program: with a record already queued, payload size alone does not
    // decide what fits.
    ASSERT_EQ(NET_SendMessage(client, MessageOfSize(100)), 1);
    EXPECT_EQ(FATAL_TEXT(NET_SendMessage(client, MessageOfSize(LOOP_QUEUE_LIMIT - 100))),
              "Loop_SendMessage: overflow")
        << "the queue already holds a record";
}

TEST_F(LoopbackTest, AnUnreliableMessageThatDoesNotFitIsDropped) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    EXPECT_EQ(NET_SendUnreliable(client, MessageOfSize(LOOP_QUEUE_LIMIT)), 1);
    // Lack of room is fatal for a reliable send, but an unreliable one returns 0 and leaves the
    // queued record as it was, which the read below confirms.
    EXPECT_EQ(NET_SendUnreliable(client, MessageOfSize(1)), 0) << "the queue is full";
    EXPECT_EQ(NET_GetMessage(server), 2);
    EXPECT_EQ(received_message.current_size, LOOP_QUEUE_LIMIT);
    EXPECT_EQ(NET_GetMessage(server), 0);
    EXPECT_EQ(NET_SendUnreliable(client, MessageOfSize(LOOP_QUEUE_LIMIT + 1)), 0);
}

TEST_F(LoopbackTest, ClosingOneEndLeavesTheOtherUnableToSend) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    NET_CloseBSocket(server);
    // The client's own handle is still open; the sends fail because its peer is gone. -1 reports
    // that, unlike the 0 of a dropped message.
    EXPECT_EQ(NET_SendMessage(client, Message("gone")), -1);
    EXPECT_EQ(NET_SendUnreliable(client, Message("gone")), -1);
    EXPECT_EQ(NET_ReadyToSend(client), 0);

    // A closed handle is back in the pool; using it says so.
    TestConsole_Clear();
    EXPECT_EQ(NET_GetMessage(server), -1);
    EXPECT_EQ(NET_SendUnreliable(server, Message("x")), -1);
    EXPECT_EQ(TestConsole_Text(), "NET_GetMessage: disconnected socket\nNET_SendMessage: disconnected socket\n");
    // A null handle gives the failure value of each call. These lines follow the console check, so
    // anything they print is not compared.
    EXPECT_EQ(NET_GetMessage(nullptr), -1);
    EXPECT_EQ(NET_ReadyToSend(nullptr), 0);
}

TEST_F(LoopbackTest, ASecondConnectReusesBothEndsAndEmptiesTheirQueues) {
    auto [client, server] = ConnectLocal();
    ASSERT_TRUE(client && server);
    ASSERT_EQ(NET_SendMessage(client, Message("stale")), 1);
    ASSERT_EQ(NET_SendUnreliable(server, Message("stale")), 1);
    auto [client2, server2] = ConnectLocal();
    EXPECT_EQ(client2, client);
    EXPECT_EQ(server2, server);
    EXPECT_EQ(NET_GetMessage(server), 0);
    EXPECT_EQ(NET_GetMessage(client), 0);
    // The unread reliable message had blocked this end; connecting again must clear that along
    // with the queue.
    EXPECT_EQ(NET_ReadyToSend(client), 1);
}

TEST_F(LoopbackTest, AnEmptyPoolRefusesTheConnection) {
    // The pool holds a handle for each of the 16 slots and one for the local client.
    std::vector<bsocket *> taken;
    while (bsocket *handle = NET_AllocBSocket())
        taken.push_back(handle);
    EXPECT_EQ(taken.size(), 17u);
    TestConsole_Clear();
    EXPECT_EQ(NET_ConnectToHost("local"), nullptr);
    EXPECT_EQ(TestConsole_Text(), "Loop_Connect: no bsocket available\n");
    for (bsocket *handle : taken)
        NET_FreeBSocket(handle);
}
