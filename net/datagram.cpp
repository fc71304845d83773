// Networking: the datagram driver (reliable and unreliable messages over UDP) and connection control
#include "net/datagram.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/heapstring.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "net/net.h"
#include "net/rcon.h"
#include "net/serverlist.h"
#include "net/udp.h"

// Carries reliable and unreliable messages over UDP and handles the control datagrams that open
// connections and answer queries. A reliable message leaves in chunks, one in flight at a time:
// TakeAck shortens the message and flags the next chunk, which a later send, read or receive pass
// puts out. Server-side handles share one accept socket, so Route hands what arrives there to its
// owner, or queues it when another handle is reading; a client handle reads its own socket
// directly. The static packet buffer and received_message are shared by these paths, so a message
// must be consumed before the next read or control reply is built.
int net_chunk_size = DGRAM_MAX_CHUNK;
uint32_t packetsSent, packetsReSent, packetsReceived, receivedDuplicateCount, shortPacketCount, droppedDatagrams;
// Holds 32 bytes with the NUL, so a longer refusal from a server is cut here, though TryConnect
// prints up to 255 characters of it.
char datagram_connect_reason[32];
// A query_socket of -1 means that no query socket is open. The test commands share these variables
// and query_address, so one query can run at a time.
int query_in_progress, query_socket = -1, query_lan_driver, query_polls_left;

static uint8_t packet[NET_MESSAGE_SIZE];  // one datagram at a time, built or read

const command_row datagram_commands[] = {
    {NET_Init, "net_stats", NET_Stats_f, "Show the datagram counters, or the handles: net_stats [* | address]."},
    {NET_Init, "test", NET_Test_f, "List the players of a server: test <host>."},
    {NET_Init, "test2", NET_Test2_f, "List the rules of a server: test2 <host>."},
    {},
};

static void ForgetKept(int lan, const sockaddr_storage *from);

// Returns the module's state to its starting values. Passing -1 to ForgetKept empties the whole
// queue together with its byte count; connection handles are not touched here.
void Datagram_Forget() {
    ForgetKept(-1, nullptr);
    net_chunk_size = DGRAM_MAX_CHUNK;
    packetsSent = packetsReSent = packetsReceived = receivedDuplicateCount = shortPacketCount = droppedDatagrams = 0;
    if (query_socket != -1)
        close(query_socket);
    query_in_progress = 0;
    query_socket = -1;
    datagram_connect_reason[0] = 0;
    ServerList_Forget();
    Rcon_Forget();
    UDP_Forget();
}

// Stores the most significant byte first whatever the host's byte order: 0x12345678 becomes 12 34
// 56 78. Both words of the transport header and the control header use this form.
static void PutBig(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// The casts come before the shifts because a byte would otherwise be promoted to a signed int, and
// a value of 0x80 or more shifted by 24 would not fit in it.
static uint32_t GetBig(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

static lan_driver &LanOf(const bsocket *connection) {
    return lan_drivers[connection->lanDriver];
}

// The chunk size the transport can carry: the setting, kept within one datagram.
static int ChunkSize() {
    return net_chunk_size < 1 || net_chunk_size > DGRAM_MAX_CHUNK ? DGRAM_MAX_CHUNK : net_chunk_size;
}

// ---------------------------------------------------------------------------------------------
// Sending

// Writes the front chunk of the reliable message with the sequence; the chunk's length is kept
// so that its acknowledgement removes exactly what was sent.
static int WriteChunk(bsocket *connection, uint32_t sequence, int length) {
    // The length field counts the header too, so the receiver can compare it directly with the
    // number of bytes that arrived.
    uint32_t header = DGRAM_RELIABLE | static_cast<uint32_t>(length + DGRAM_HEADER);
    // The chunk is the last one when it covers everything still unsent. With a chunk size of 1024
    // a message of 2500 bytes goes out as 1024, 1024 and 452, and the third carries the flag
    // because the remaining length is then 452 as well.
    if (length == connection->sendMessageLength)
        header |= DGRAM_LAST;
    PutBig(packet, header);
    PutBig(packet + 4, sequence);
    std::memcpy(packet + DGRAM_HEADER, connection->sendMessage, static_cast<size_t>(length));
    // Cleared even when the write below fails. The chunk is then not lost: canSend is still 0, so
    // ResendIfDue sends it again.
    connection->nextChunkDue = 0;
    return LanOf(connection).Write(connection->socket, packet, length + DGRAM_HEADER, &connection->peerAddress);
}

// Sends the front of sendMessage under a fresh sequence number. The message stays in the buffer
// until TakeAck removes the chunk, which is what makes a resend possible.
static int SendNextChunk(bsocket *connection) {
    const int length = connection->sendMessageLength < ChunkSize() ? connection->sendMessageLength : ChunkSize();
    // Recorded before the write, since net_chunk_size may change while the chunk is in flight. The
    // resend and the acknowledgement must both work with the length that was really sent.
    connection->sendChunkLength = length;
    // The sequence advances even if the write fails, so the chunk in flight is the one numbered
    // sendSequence - 1. ResendChunk and TakeAck both rely on this.
    const int written = WriteChunk(connection, connection->sendSequence++, length);
    if (written == -1)
        return -1;
    packetsSent++;
    connection->lastSendTime = net_clock;
    return 1;
}

// Repeats the chunk in flight under its old sequence number and old length, so that a receiver
// that already has it recognises a duplicate. On a failed write lastSendTime keeps its value, and
// the next check tries again at once.
static void ResendChunk(bsocket *connection) {
    if (WriteChunk(connection, connection->sendSequence - 1, connection->sendChunkLength) == -1)
        return;
    packetsReSent++;
    connection->lastSendTime = net_clock;
}

// A canSend of 0 means a chunk is waiting for its acknowledgement. More than one second without it
// triggers a resend, and each successful resend starts that second anew.
static void ResendIfDue(bsocket *connection) {
    if (!connection->canSend && net_clock - connection->lastSendTime > 1.0)
        ResendChunk(connection);
}

// Copies the message into the handle and sends its first chunk. The caller must have seen canSend
// set, because a message still in flight would be overwritten. An empty message is allowed: it
// travels as a bare header with the last flag, and its acknowledgement sets canSend again.
int Datagram_SendMessage(bsocket *connection, sizebuf *message) {
    if (message->current_size < 0 || message->current_size > NET_MESSAGE_SIZE) {
        Con_WriteLine("Over-sized reliable");
        return -1;
    }
    std::memcpy(connection->sendMessage, message->data, static_cast<size_t>(message->current_size));
    connection->sendMessageLength = message->current_size;
    // Stays 0 until the final chunk is acknowledged, through however many chunks the message
    // needs.
    connection->canSend = 0;
    return SendNextChunk(connection);
}

// Asking whether a handle is ready also moves its current message along. When TakeAck has flagged
// another chunk, that chunk goes out here, and the answer is still 0 because the message is not
// finished.
int Datagram_ReadyToSend(bsocket *connection) {
    if (connection->nextChunkDue)
        SendNextChunk(connection);
    return connection->canSend;
}

// Sends one datagram with no copy kept and no resend. There is no splitting either, so the message
// must fit in DGRAM_MAX_CHUNK bytes. Its sequence numbers are counted apart from the reliable
// ones, so neither kind disturbs the order of the other.
int Datagram_SendUnreliable(bsocket *connection, sizebuf *message) {
    if (message->current_size < 0 || message->current_size > DGRAM_MAX_CHUNK) {
        Con_WriteLine("Over-sized unreliable");
        return -1;
    }
    PutBig(packet, DGRAM_UNRELIABLE | static_cast<uint32_t>(message->current_size + DGRAM_HEADER));
    PutBig(packet + 4, connection->unreliableSendSequence++);
    std::memcpy(packet + DGRAM_HEADER, message->data, static_cast<size_t>(message->current_size));
    if (LanOf(connection).Write(connection->socket, packet, message->current_size + DGRAM_HEADER,
                                &connection->peerAddress) == -1)
        return -1;
    packetsSent++;
    return 1;
}

int Datagram_ReadyToSendUnreliable(bsocket *) {
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Receiving

constexpr int STALE = 3;  // an old unreliable datagram (ends a client read)

// Accepts the acknowledgement of the chunk in flight once. With chunk 7 in flight sendSequence is
// 8 and ackSequence is 7. The first acknowledgement of 7 passes both tests and moves ackSequence
// to 8; a second copy passes the first test but fails the next, so the message is not shortened
// twice.
static void TakeAck(bsocket *connection, uint32_t sequence) {
    if (sequence != connection->sendSequence - 1) {
        Con_WriteDevLine("Stale ACK received");
        return;
    }
    if (connection->ackSequence != connection->sendSequence - 1) {
        Con_WriteDevLine("Duplicate ACK received");
        return;
    }
    connection->ackSequence = connection->sendSequence;
    connection->sendMessageLength -= connection->sendChunkLength;
    if (connection->sendMessageLength > 0) {
        // The rest moves to the front, where WriteChunk expects the next chunk: 2500 bytes less a
        // chunk of 1024 leaves 1476. The ranges can overlap, so memcpy would not do.
        std::memmove(connection->sendMessage, connection->sendMessage + connection->sendChunkLength,
                     static_cast<size_t>(connection->sendMessageLength));
        // The chunk is only flagged here, since sending it would overwrite the packet buffer, and
        // Route may still offer the same datagram to a second handle of that sender. The callers
        // send it once they are done with the buffer.
        connection->nextChunkDue = 1;
    } else {
        connection->sendMessageLength = 0;
        connection->canSend = 1;
    }
}

// Builds the acknowledgement in a buffer of its own. TakeDatagram calls this while its data
// pointer still points into packet, so using that buffer would destroy the chunk before it is
// stored. A failed write is ignored, as the sender's resend brings another acknowledgement.
static void SendAck(bsocket *connection, uint32_t sequence) {
    uint8_t ack[DGRAM_HEADER];
    PutBig(ack, DGRAM_ACK | DGRAM_HEADER);
    PutBig(ack + 4, sequence);
    LanOf(connection).Write(connection->socket, ack, DGRAM_HEADER, &connection->peerAddress);
}

// One datagram of r bytes (at least a header, not control) in the packet buffer, for the
// handle: 1 reliable message complete, 2 unreliable, STALE, 0 nothing, -1 over-sized.
static int TakeDatagram(bsocket *connection, int r, int server_side) {
    const uint32_t header = GetBig(packet);
    const uint32_t sequence = GetBig(packet + 4);
    const int length = static_cast<int>(header & DGRAM_LENGTH_MASK);
    // A field larger than r would lead the copies below past the received bytes, and one smaller
    // than the header would make data_length negative. A field smaller than r is accepted, and the
    // surplus bytes are ignored.
    if (length < DGRAM_HEADER || length > r)
        return 0;  // a length field that lies: never read past what arrived
    packetsReceived++;
    const int data_length = length - DGRAM_HEADER;
    const uint8_t *data = packet + DGRAM_HEADER;
    // What is left after removing the length bits are the flags. They are tested in the order
    // unreliable, acknowledgement, reliable, and the first match decides.
    const uint32_t flags = header & ~DGRAM_LENGTH_MASK;

    if (flags & DGRAM_UNRELIABLE) {
        // Unreliable datagrams may be lost but must not go back in time, so one older than the
        // next expected sequence is discarded.
        if (sequence < connection->unreliableReceiveSequence) {
            Con_WriteDevLine("Got a stale datagram");
            return STALE;
        }
        if (data_length > received_message.maximum_size) {
            Con_WriteLine("Over-sized unreliable");
            return 0;
        }
        if (sequence != connection->unreliableReceiveSequence) {
            // The gap counts datagrams that were skipped. If 10 was expected and 13 arrives, 3 are
            // counted as dropped and 14 is expected next; should 11 turn up later, it is stale.
            const uint32_t missed = sequence - connection->unreliableReceiveSequence;
            droppedDatagrams += missed;
            Con_WriteDevLine("Dropped %u datagram(s)", missed);
        }
        connection->unreliableReceiveSequence = sequence + 1;
        SZ_Reset(&received_message);
        SZ_Append(&received_message, data, data_length);
        return 2;
    }
    if (flags & DGRAM_ACK) {
        TakeAck(connection, sequence);
        return 0;
    }
    if (flags & DGRAM_RELIABLE) {
        // The acknowledgement goes out before the duplicate test on purpose. A repeated chunk
        // usually means that the earlier acknowledgement was lost, and without a new one the
        // sender would repeat the chunk forever.
        SendAck(connection, sequence);
        if (sequence != connection->receiveSequence) {
            receivedDuplicateCount++;
            return 0;
        }
        // Advanced before the size test, so an over-sized message is already acknowledged and
        // cannot be received again. The handle cannot recover it, which is why the result is -1
        // and not 0.
        connection->receiveSequence = sequence + 1;
        const int held = connection->receiveMessageLength;
        // Both limits are checked with what is already held, so neither receiveMessage nor
        // received_message can overflow, whether this chunk is stored or completes the message.
        if (held + data_length > NET_MESSAGE_SIZE || held + data_length > received_message.maximum_size) {
            Con_WriteLine("Over-sized reliable");
            connection->receiveMessageLength = 0;
            return -1;
        }
        if (!(flags & DGRAM_LAST)) {
            std::memcpy(connection->receiveMessage + held, data, static_cast<size_t>(data_length));
            connection->receiveMessageLength += data_length;
            return 0;
        }
        // The final chunk is appended straight from the packet behind the held ones and does not
        // pass through receiveMessage. A message of a single chunk has held equal to 0, so its
        // bytes come from the packet alone.
        SZ_Reset(&received_message);
        SZ_Append(&received_message, connection->receiveMessage, held);
        SZ_Append(&received_message, data, data_length);
        connection->receiveMessageLength = 0;
        return 1;
    }
    if (server_side)
        Con_WriteDevLine("Unknown packet flags");
    return 0;
}

// Feeds bytes from memory through the same path as a received datagram. Lengths outside the header
// size and the packet buffer's size are refused before the copy, control datagrams are ignored,
// and STALE is hidden from the caller as 0.
int Datagram_TakeBytes(bsocket *connection, const uint8_t *data, int length, int server_side) {
    if (!data || length < DGRAM_HEADER || length > NET_MESSAGE_SIZE) {
        shortPacketCount++;
        return 0;
    }
    std::memcpy(packet, data, static_cast<size_t>(length));
    if (GetBig(packet) & DGRAM_CONTROL)
        return 0;
    const int taken = TakeDatagram(connection, length, server_side);
    return taken == STALE ? 0 : taken;
}

// The slot holding the handle is dropped; the handle is gone afterwards.
static void DropHolder(bsocket *connection, int crash) {
    if (net_hooks.remove_client && net_hooks.remove_client(connection, crash) >= 0)
        return;
    NET_CloseBSocket(connection);  // no slot holds it: the handle is still ours to free
}

// The server-side handles on the accept socket of the LAN driver, for a walk that may free them.
template <class Visit> static void EachAcceptHandle(int lan, Visit &&visit) {
    bsocket *handles[64];
    int count = 0;
    for (bsocket *connection = NET_ActiveSockets(); connection && count < 64; connection = connection->next)
        if (connection->netDriver == 1 && connection->onAcceptSocket && connection->lanDriver == lan &&
            !connection->disconnected)
            handles[count++] = connection;
    for (int i = 0; i < count; i++)
        if (!handles[i]->disconnected)
            visit(handles[i]);
}

// Finds the first attached handle with the sender's address, or null. The walk has no early exit,
// so the test on owner keeps the first match from being replaced.
static bsocket *AcceptHandleOf(int lan, const sockaddr_storage *from) {
    bsocket *owner = nullptr;
    EachAcceptHandle(lan, [&](bsocket *connection) {
        if (!owner && lan_drivers[lan].CompareAddresses(&connection->peerAddress, from) == 0)
            owner = connection;
    });
    return owner;
}

// Datagrams read from an accept socket while one handle was reading for itself (the sends to
// every client): another client's data waits for its own read, in order, and connection requests
// and remote commands wait for the server's pass, since they change the server.
struct kept_datagram {
    int lan;
    sockaddr_storage from;
    std::vector<uint8_t> bytes;
};
static std::deque<kept_datagram> kept_datagrams;
// The sum of the sizes in kept_datagrams. Each place that adds to or removes from the queue must
// adjust it, or the limit in Keep would drift.
static size_t kept_bytes;
constexpr size_t KEPT_MOST_BYTES = 4 << 20;  // a flood beyond this is dropped, as a full socket would

// Copies the datagram out of the packet buffer, which the next read overwrites. A datagram that
// would push the total over 4,194,304 bytes is dropped. For reliable data that costs only time: it
// was not acknowledged, so its sender repeats it.
static void Keep(int lan, const sockaddr_storage &from, int r) {
    if (kept_bytes + static_cast<size_t>(r) > KEPT_MOST_BYTES)
        return;
    kept_datagrams.push_back({lan, from, std::vector<uint8_t>(packet, packet + r)});
    kept_bytes += static_cast<size_t>(r);
}

// Takes the first kept datagram of the LAN driver into the packet buffer: its length, 0 when none.
// With an address, only that sender's transport datagrams: its control datagrams wait for the
// server's pass.
static int TakeKept(int lan, const sockaddr_storage *only_from, sockaddr_storage *from) {
    for (auto at = kept_datagrams.begin(); at != kept_datagrams.end(); ++at) {
        // The first four bytes of an entry can be read without a length test, because Route drops
        // anything shorter before it comes to Keep.
        if (at->lan != lan || (only_from && ((GetBig(at->bytes.data()) & DGRAM_CONTROL) ||
                                             lan_drivers[lan].CompareAddresses(&at->from, only_from) != 0)))
            continue;
        // The size is read and the bytes are copied out before the erase, which destroys the entry
        // and invalidates the iterator.
        const int r = static_cast<int>(at->bytes.size());
        std::memcpy(packet, at->bytes.data(), at->bytes.size());
        *from = at->from;
        kept_bytes -= at->bytes.size();
        kept_datagrams.erase(at);
        return r;
    }
    return 0;
}

// The kept transport datagrams of the sender; all kept datagrams when lan is -1.
static void ForgetKept(int lan, const sockaddr_storage *from) {
    if (lan < 0) {
        kept_datagrams.clear();
        kept_bytes = 0;
        return;
    }
    std::erase_if(kept_datagrams, [&](const kept_datagram &datagram) {
        // Control datagrams of the sender stay queued: a waiting connection request may be the
        // start of that address's next connection, while old transport data would carry sequence
        // numbers of the one being closed.
        const bool gone = datagram.lan == lan && !(GetBig(datagram.bytes.data()) & DGRAM_CONTROL) &&
                          lan_drivers[lan].CompareAddresses(&datagram.from, from) == 0;
        if (gone)
            kept_bytes -= datagram.bytes.size();
        return gone;
    });
}

// Recognises connection requests and remote commands by the code behind the four header bytes,
// which is why more than 4 bytes are needed. A header of 0xFFFFFFFF is excluded because plain text
// follows it, and its first letter must not be taken for a code.
static bool ChangesTheServer(int r) {
    return r > 4 && GetBig(packet) != 0xFFFFFFFF &&
           (packet[4] == static_cast<uint8_t>(ctrl::connect) || packet[4] == static_cast<uint8_t>(ctrl::rcon));
}

// An acknowledgement completes no message: it may be taken for its handle during another's read.
static bool OnlyAcknowledges(uint32_t header) {
    return (header & DGRAM_ACK) && !(header & DGRAM_UNRELIABLE);
}

// One datagram of r bytes read from the accept socket of the LAN driver, in the packet buffer,
// routed to the handle of its sender or to the control handler. The reader is the handle whose
// own read this is, or null for the server's pass. The result is 1 or 2 when it completed a
// message of *ready (in received_message), -1 when the reader's message was lost, else 0.
static int Route(int lan, const sockaddr_storage &from, int r, bsocket *reader, bsocket **ready) {
    lan_driver &driver = lan_drivers[lan];
    *ready = nullptr;
    if (r < 4)
        return 0;
    // Control datagrams are sorted out before the header length test, since they have a header of
    // four bytes and may be shorter than a transport header.
    if (GetBig(packet) & DGRAM_CONTROL) {
        // A copy, because the control handler takes a sender that is not const.
        sockaddr_storage sender = from;
        // Only a handle's own read postpones these requests. In the server's pass reader is null,
        // so they are handled at once, including those that were kept earlier.
        if (reader && ChangesTheServer(r))
            Keep(lan, from, r);
        else
            Datagram_HandleControl(driver.acceptSocket, &sender, r);
        return 0;
    }
    if (r < DGRAM_HEADER) {
        shortPacketCount++;
        return 0;
    }
    const bool readers_own = reader && driver.CompareAddresses(&reader->peerAddress, &from) == 0;
    // Another client's data must not complete a message here, as the reader's caller would have no
    // use for it. It is kept if the sender has a handle and dropped if not. Acknowledgements go on
    // to their handle, which lets other clients' sends progress during this read.
    if (reader && !readers_own && !OnlyAcknowledges(GetBig(packet))) {
        if (AcceptHandleOf(lan, &from))
            Keep(lan, from, r);
        return 0;
    }
    // Each handle of the sender (a client that connected again may have two) until one has a message.
    int result = 0;
    EachAcceptHandle(lan, [&](bsocket *connection) {
        // When the datagram comes from the reader's own address, only the reader gets it, not a
        // second handle with the same address. Once one handle has produced a result, the
        // remaining ones are skipped.
        if (result != 0 || (readers_own && connection != reader) ||
            driver.CompareAddresses(&connection->peerAddress, &from) != 0)
            return;
        const int taken = TakeDatagram(connection, r, 1);
        if (taken == -1 && connection == reader) {
            result = -1;  // the reader's caller ends the connection
        } else if (taken == -1) {
            result = STALE;  // its message is lost: the client cannot go on
            // The handle is gone after this call, so it is not stored in *ready. STALE then serves
            // as a marker that stops further visits, and it is turned into 0 on return.
            DropHolder(connection, 0);
        } else if (taken == 1 || taken == 2) {
            connection->lastMessageTime = net_clock;
            if (!reader)
                (taken == 1 ? messagesReceived : unreliableMessagesReceived)++;  // the layer counts a reader's
            *ready = connection;
            result = taken;
        }
    });
    return result == STALE ? 0 : result;
}

// A server-side handle reads the shared accept socket without taking what belongs to others.
static int GetAcceptSocketMessage(bsocket *connection) {
    const int lan = connection->lanDriver;
    lan_driver &driver = lan_drivers[lan];
    sockaddr_storage from{};
    bsocket *ready = nullptr;
    // Data kept during other handles' reads comes first, since it arrived before whatever the
    // socket still holds. Reading the socket first would make kept unreliable datagrams look
    // stale. Each turn removes one entry, and the reader's own data is not kept again, so the loop
    // ends.
    for (int r; (r = TakeKept(lan, &connection->peerAddress, &from)) > 0;)
        if (const int taken = Route(lan, from, r, connection, &ready); taken != 0)
            return taken;
    // The handle is tested again on each turn, because a detached or closed handle no longer has a
    // usable socket.
    while (!connection->disconnected && connection->onAcceptSocket) {
        const int r = driver.Read(connection->socket, packet, 65535, &from);
        if (r == 0)
            break;
        if (r == -1) {
            if (driver.CompareAddresses(&from, &connection->peerAddress) != 0)
                break;  // another client's failure: the server's pass finds it
            Con_WriteLine("Datagram_GetMessage: Read error");
            return -1;
        }
        if (const int taken = Route(lan, from, r, connection, &ready); taken != 0)
            return taken;
    }
    return 0;
}

// Returns 1 for a reliable message, 2 for an unreliable one, 0 for none and -1 when the connection
// is to be ended. The message is left in received_message. Resends are driven from here as well,
// so a handle that is not read does not repeat its chunk through this path.
int Datagram_GetMessage(bsocket *connection) {
    ResendIfDue(connection);
    if (connection->onAcceptSocket) {
        const int result = GetAcceptSocketMessage(connection);
        // After -1 or a disconnect the handle must not send again. Otherwise a chunk flagged by an
        // acknowledgement in this read goes out now, when the packet buffer is free.
        if (result != -1 && !connection->disconnected && connection->nextChunkDue)
            SendNextChunk(connection);
        return result;
    }
    // A server gone silent ends the connection; the idle server-side handles are dropped by
    // the receive-any pass instead.
    if (net_messagetimeout.value > 0 && net_clock - connection->lastMessageTime > net_messagetimeout.value) {
        Con_WriteLine("Datagram_GetMessage: no message from the server in %g seconds", net_messagetimeout.value);
        return -1;
    }
    int result = 0;
    for (;;) {
        sockaddr_storage from{};
        const int r = LanOf(connection).Read(connection->socket, packet, NET_MESSAGE_SIZE, &from);
        if (r == 0)
            break;
        if (r == -1) {
            Con_WriteLine("Datagram_GetMessage: Read error");
            return -1;
        }
        // Datagrams from other addresses are skipped without ending the read, so stray traffic
        // cannot hide a message from the server that waits behind it.
        if (LanOf(connection).CompareAddresses(&from, &connection->peerAddress) != 0)
            continue;
        if (r < DGRAM_HEADER) {
            shortPacketCount++;
            continue;
        }
        if (GetBig(packet) & DGRAM_CONTROL)
            continue;
        const int taken = TakeDatagram(connection, r, 0);
        // A stale datagram ends this read with 0, unlike an acknowledgement or a duplicate, after
        // which the loop goes on to the next datagram.
        if (taken == STALE)
            break;
        if (taken != 0) {
            result = taken;
            break;
        }
    }
    if (connection->nextChunkDue)
        SendNextChunk(connection);
    return result;
}

// The server's pass over the accept sockets. It returns the first handle for which a message was
// completed, with that message in received_message, and null once nothing is waiting. An early
// return leaves the remaining datagrams and the upkeep of the handles to a later call.
bsocket *Datagram_ReceiveAny() {
    net_clock = Time_Seconds();  // the idle and resend checks below need the time of this pass
    for (int lan = 0; lan < LAN_DRIVER_COUNT; lan++) {
        lan_driver &driver = lan_drivers[lan];
        if (!driver.initialized || driver.acceptSocket == -1)
            continue;
        sockaddr_storage from{};
        bsocket *ready = nullptr;
        // The queue is emptied before the socket is read, which keeps arrival order and gives
        // postponed connection requests and remote commands their turn.
        for (int r; (r = TakeKept(lan, nullptr, &from)) > 0;)
            if (Route(lan, from, r, nullptr, &ready) > 0)
                return ready;
        for (;;) {
            const int r = driver.Read(driver.acceptSocket, packet, 65535, &from);
            if (r == 0)
                break;
            if (r == -1) {
                // The address filled in by the failed read tells which client it concerns. If no
                // slot holds that handle, it is closed here directly; an address without a handle
                // changes nothing.
                if (bsocket *gone = AcceptHandleOf(lan, &from)) {
                    const int slot = net_hooks.remove_client ? net_hooks.remove_client(gone, 0) : -1;
                    if (slot >= 0)
                        Con_WriteDevLine("Booting %d for socket error", slot);
                    else
                        NET_CloseBSocket(gone);
                }
                break;
            }
            if (Route(lan, from, r, nullptr, &ready) > 0)
                return ready;
        }
        // Reached only when the socket has run dry, so acknowledgements and messages that were
        // waiting are counted before a handle is judged idle.
        EachAcceptHandle(lan, [&](bsocket *connection) {
            ResendIfDue(connection);
            if (connection->nextChunkDue)
                SendNextChunk(connection);
            // A setting of 0 turns the time-out off. The handle is dropped as the last step of the
            // visit, since it may not be used afterwards.
            if (net_connecttimeout.value != 0 && net_clock - connection->lastMessageTime > net_connecttimeout.value)
                DropHolder(connection, 1);
        });
    }
    return nullptr;
}

// A server-side handle is only detached, because its socket is the accept socket that the other
// clients use too. A client handle owns its socket and closes it. Setting the socket to -1 makes a
// second call harmless.
void Datagram_Close(bsocket *connection) {
    if (connection->onAcceptSocket) {
        ForgetKept(connection->lanDriver, &connection->peerAddress);  // a later connection starts afresh
        connection->onAcceptSocket = 0;
        connection->socket = -1;
        return;
    }
    if (connection->socket != -1)
        LanOf(connection).CloseSocket(connection->socket);
    connection->socket = -1;
}

// ---------------------------------------------------------------------------------------------
// Start-up, listening and shut-down

int Datagram_Init() {
    if (COM_ArgIndex("-nolan"))
        return -1;
    int started = 0;
    for (lan_driver &driver : lan_drivers) {
        driver.initialized = 0;
        driver.acceptSocket = -1;
        const int control = driver.Init();
        if (control == -1)
            continue;
        driver.initialized = 1;
        driver.controlSocket = control;
        started++;
    }
    return started ? 0 : -1;
}

// Turns listening on or off for the drivers that started. Existing server-side handles are
// detached in both cases, because the socket number they hold may no longer be the accept socket
// after driver.Listen.
void Datagram_Listen(int state) {
    heartbeat_due = 0;
    ForgetKept(-1, nullptr);  // the handles they were kept for are detached below
    for (lan_driver &driver : lan_drivers)
        if (driver.initialized)
            driver.acceptSocket = driver.Listen(state);
    for (bsocket *connection = NET_ActiveSockets(); connection; connection = connection->next)
        if (connection->netDriver == 1 && connection->onAcceptSocket) {
            // With onAcceptSocket cleared and the socket at -1, a later Datagram_Close on the
            // handle closes nothing.
            connection->onAcceptSocket = 0;
            connection->socket = -1;
        }
}

void Datagram_Shutdown() {
    // Must come before the loop below: it stops listening on drivers that are still marked as
    // initialized.
    Datagram_Listen(0);  // the heartbeat is due at once again too
    for (lan_driver &driver : lan_drivers)
        if (driver.initialized) {
            driver.Shutdown();
            driver.initialized = 0;
            driver.controlSocket = -1;
        }
    if (query_socket != -1)
        UDP_CloseSocket(query_socket);
    query_socket = -1;
    query_in_progress = 0;
}

// ---------------------------------------------------------------------------------------------
// Control datagrams: building and checking

// Starts a control datagram in received_message: a header placeholder and the code.
void Datagram_BeginControl(ctrl code) {
    SZ_Reset(&received_message);
    MSG_PutLong(&received_message, 0);
    MSG_PutByte(&received_message, static_cast<int>(code));
}

// Fills in the header once the size is known; the size includes the four header bytes. A null
// address means a broadcast. The buffer is emptied afterwards, and -1 from the driver is passed on
// as a failed send.
int Datagram_FinishControl(lan_driver &driver, int socket, sockaddr_storage *to) {
    PutBig(received_message.data, DGRAM_CONTROL | static_cast<uint32_t>(received_message.current_size));
    const int written = to ? driver.Write(socket, received_message.data, received_message.current_size, to)
                           : driver.Broadcast(socket, received_message.data, received_message.current_size);
    SZ_Reset(&received_message);
    return written;
}

// The server's slot counts, through its hooks; none without a server.
static int SlotCount() {
    return net_hooks.slot_count ? net_hooks.slot_count() : 0;
}
static int MaxPlayers() {
    return net_hooks.max_players ? net_hooks.max_players() : 0;
}

// Maps a socket back to the driver that uses it for accepting or control. A socket that matches
// none yields driver 0.
static int LanOfSocket(int socket) {
    for (int lan = 0; lan < LAN_DRIVER_COUNT; lan++)
        if (lan_drivers[lan].initialized &&
            (lan_drivers[lan].acceptSocket == socket || lan_drivers[lan].controlSocket == socket))
            return lan;
    return 0;
}

void Datagram_SendReject(const char *reason, int socket, sockaddr_storage *address) {
    Datagram_BeginControl(ctrl::reject);
    MSG_PutString(&received_message, reason);
    Datagram_FinishControl(lan_drivers[LanOfSocket(socket)], socket, address);
}

// At least five bytes are needed, four of header and one of code. The flags must be exactly the
// control flag, and the length field must equal the number of bytes received, which is stricter
// than the rule for transport datagrams.
int Datagram_ValidControl(const uint8_t *data, int length) {
    if (length < 5)
        return 0;
    const uint32_t header = GetBig(data);
    return (header & ~DGRAM_LENGTH_MASK) == DGRAM_CONTROL && static_cast<int>(header & DGRAM_LENGTH_MASK) == length;
}

// Copies the datagram into received_message and steps over the header, so that after the code is
// returned the MSG_Get calls continue with the first argument. The datagram should have passed
// Datagram_ValidControl first.
int Datagram_ReadControlCode(const uint8_t *data, int length) {
    SZ_Reset(&received_message);
    SZ_Append(&received_message, data, length);
    MSG_ResetReader();
    MSG_GetLong();
    return MSG_GetByte();
}

// Counts the active slots and, among them, those without a connection as bots. The returned count
// includes the bots: three clients and two bots give 5 and 2.
static int ActiveSlotCount(int *bots) {
    int count = 0;
    *bots = 0;
    for (int slot = 0; slot < SlotCount() && net_hooks.client_details; slot++) {
        net_client_details details{};
        net_hooks.client_details(slot, &details);
        if (!details.active)
            continue;
        count++;
        if (!details.connection)
            (*bots)++;
    }
    return count;
}

static void PutPair(const char *key, const char *value) {
    SZ_AppendString(&received_message, "\\");
    SZ_AppendString(&received_message, key);
    SZ_AppendString(&received_message, "\\");
    SZ_AppendString(&received_message, value);
}

// ---------------------------------------------------------------------------------------------
// Server: the answers

static void AnswerConnectionless(lan_driver &driver, int socket, sockaddr_storage *sender, int length) {
    char text[1024];
    // The caller ensures at least 4 bytes, so this is not negative. Longer text is cut to 1023
    // characters, which leaves room for the NUL.
    const int text_length = length - 4 < static_cast<int>(sizeof(text)) - 1 ? length - 4 : sizeof(text) - 1;
    std::memcpy(text, packet + 4, static_cast<size_t>(text_length));
    text[text_length] = 0;
    char kind[256], challenge[256];
    const char *rest = String_NextField(text, " ", kind, sizeof(kind));
    const int status = String_EqualCaseless(kind, "getstatus");
    if (!status && !String_EqualCaseless(kind, "getinfo"))
        return;
    challenge[0] = 0;
    const int has_challenge = rest && rest[0];  // a second field, not just the end of the text
    // The challenge is limited to 127 characters and is sent back unchanged, so the asker can
    // match the reply to its request.
    if (rest)
        String_NextField(rest, " ", challenge, 128);

    SZ_Reset(&received_message);
    static constexpr uint8_t marker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    SZ_Append(&received_message, marker, 4);
    SZ_AppendString(&received_message, status ? "statusResponse" : "infoResponse\n");
    char game_name[256];
    String_NextField(NET_SettingText(net_hooks.game_names), ",", game_name, sizeof(game_name));
    if (game_name[0])
        PutPair("gamename", game_name);
    PutPair("protocol", "3");
    PutPair("ver", "Velk 0.99.99");
    PutPair("nqprotocol", String_FormatTemp("%d", net_hooks.protocol ? net_hooks.protocol() : 15));
    const struct {
        const char *key, *value;
    } texts[] = {
        {"modname", COM_GameDirName()},
        {"mapname", net_hooks.map_name ? net_hooks.map_name() : ""},
        {"deathmatch", NET_SettingText(net_hooks.deathmatch)},
        {"teamplay", NET_SettingText(net_hooks.teamplay)},
        {"hostname", Cvar_ShownText(&hostname)},
    };
    // Settings that are missing or empty are left out, so the reply has no key without a value.
    for (const auto &entry : texts)
        if (entry.value && entry.value[0])
            PutPair(entry.key, entry.value);
    int bots = 0;
    PutPair("clients", String_FormatTemp("%d", ActiveSlotCount(&bots)));
    if (bots)
        PutPair("bots", String_FormatTemp("%d", bots));
    PutPair("sv_maxclients", String_FormatTemp("%d", MaxPlayers()));
    if (has_challenge)
        PutPair("challenge", challenge);
    // Player lines are added only to a status reply. Colours are split at the low four bits: a
    // value of 77 is printed as 13_4, since 77 & 15 is 13 and 77 / 16 is 4.
    for (int slot = 0; status && slot < SlotCount() && net_hooks.client_details; slot++) {
        net_client_details details{};
        net_hooks.client_details(slot, &details);
        if (details.active)
            SZ_AppendString(&received_message,
                            String_FormatTemp("\n%d %d %d_%d \"%s\"", details.reported_frags, details.ping_ms,
                                              details.colours & 15, details.colours / 16,
                                              details.name ? details.name : ""));
    }
    // The texts were appended without their NULs; the reply ends without one too.
    if (received_message.current_size > 4 && received_message.data[received_message.current_size - 1] == 0)
        received_message.current_size--;
    driver.Write(socket, received_message.data, received_message.current_size, sender);
    SZ_Reset(&received_message);
}

// Handles a connection request: the game name and version are checked, a recent connection is
// confirmed again, the password is compared, and a free slot gets a new handle. A wrong game name
// gets no reply at all, while later failures are answered with a reason.
static void AnswerConnect(lan_driver &driver, int lan, int socket, sockaddr_storage *sender, int length) {
    if (std::strcmp(MSG_GetString(), NET_GAME_NAME) != 0)
        return;
    if (MSG_GetByte() != NET_PROTOCOL_VERSION) {
        Datagram_SendReject("Incompatible version.\n", socket, sender);
        return;
    }
    for (bsocket *connection = NET_ActiveSockets(); connection; connection = connection->next) {
        if (connection->netDriver != 1 || connection->lanDriver != lan ||
            driver.CompareAddresses(&connection->peerAddress, sender) != 0)
            continue;
        // A request repeated within two seconds means that the first answer may have been lost.
        // The accept is sent again without a second handle. After two seconds the request counts
        // as a new connection, and the same address can then have two handles for a while.
        if (net_clock - connection->connectTime < 2.0) {
            sockaddr_storage bound{};
            driver.GetBoundAddress(connection->socket, &bound);
            Datagram_BeginControl(ctrl::accept);
            MSG_PutLong(&received_message, driver.GetAddressPort(&bound));
            Datagram_FinishControl(driver, socket, sender);
            Con_WriteDevLine("Client port on the server is %s", driver.FormatAddress(&bound, 0));
            return;
        }
    }
    // The fields behind the version are optional, and the total length tells which are present.
    // Mod, version and flags take one byte each up to 15, and the password four more up to 19.
    // They must be read in this order, since each read moves the cursor.
    int mod = 0, version = 0, flags = 0, password = -1;
    if (length >= 13)
        mod = MSG_GetByte();
    if (length >= 14)
        version = MSG_GetByte();
    if (length >= 15)
        flags = MSG_GetByte();
    if (length >= 19)
        password = MSG_GetLong();
    const float required = NET_SettingNumber(net_hooks.join_password);
    if (required > 0) {
        // A password of -1 is treated like an absent one, so such a client is told that a password
        // is needed and not that its password is wrong.
        if (length < 19 || password == -1) {
            Datagram_SendReject("Password protected server.  Set hn_password to specify the password.\n"
                                "Requires Velk, Harnet, Halvard or other Harnet compatible client.\n",
                                socket, sender);
            return;
        }
        if (static_cast<float>(password) != required) {
            Datagram_SendReject("Password is wrong (hn_password).\n", socket, sender);
            return;
        }
    }
    // Takes the first inactive slot below both the player limit and the number of slots. The
    // search comes before the handle is allocated, so a full server uses up no handle; a failed
    // allocation gets the same refusal.
    int slot = -1;
    for (int i = 0; i < MaxPlayers() && i < SlotCount() && net_hooks.client_details && slot < 0; i++) {
        net_client_details details{};
        net_hooks.client_details(i, &details);
        if (!details.active)
            slot = i;
    }
    bsocket *connection = slot >= 0 && net_hooks.attach_client ? NET_AllocBSocket() : nullptr;
    if (!connection) {
        Datagram_SendReject("Server is full.\n", socket, sender);
        return;
    }
    connection->onAcceptSocket = 1;
    connection->peerAddress = *sender;
    connection->lanDriver = lan;
    // The handle sends and receives through the shared accept socket. Together with onAcceptSocket
    // this makes Datagram_Close detach it without closing the socket.
    connection->socket = socket;
    String_Copy(connection->trueAddress, driver.FormatAddress(sender, 0), sizeof(connection->trueAddress));
    String_Copy(connection->maskedAddress, driver.FormatAddress(sender, 1), sizeof(connection->maskedAddress));
    sockaddr_storage bound{};
    driver.GetBoundAddress(socket, &bound);
    Datagram_BeginControl(ctrl::accept);
    // This is the port the client is to use from now on. It is the port of the socket the request
    // arrived on, as no separate socket is opened for the client.
    MSG_PutLong(&received_message, driver.GetAddressPort(&bound));
    MSG_PutByte(&received_message, 1);
    MSG_PutByte(&received_message, 33);
    MSG_PutByte(&received_message, 0);
    Datagram_FinishControl(driver, socket, sender);
    connection->mod = connection->modVersion = connection->modFlags = 0;
    if (mod) {
        connection->mod = static_cast<uint8_t>(mod);
        connection->modVersion = static_cast<uint8_t>(version);
        connection->modFlags = static_cast<uint8_t>(flags);
    }
    // Comes last, when addresses, socket and mod fields are filled in, because from here on the
    // server owns the handle and may use it.
    net_hooks.attach_client(slot, connection);
}

static void AnswerServerInfo(lan_driver &driver, int socket, sockaddr_storage *sender) {
    if (std::strcmp(MSG_GetString(), NET_GAME_NAME) != 0)
        return;
    sockaddr_storage bound{};
    driver.GetBoundAddress(socket, &bound);
    char address[NET_ADDRESS_TEXT];
    String_Copy(address, driver.FormatAddress(&bound, 0), sizeof(address));
    Datagram_BeginControl(ctrl::server_info_reply);
    MSG_PutString(&received_message, address);
    MSG_PutString(&received_message, Cvar_ShownText(&hostname));
    MSG_PutString(&received_message, net_hooks.map_name ? net_hooks.map_name() : "");
    MSG_PutByte(&received_message, net_client_count);
    MSG_PutByte(&received_message, MaxPlayers());
    MSG_PutByte(&received_message, NET_PROTOCOL_VERSION);
    Datagram_FinishControl(driver, socket, sender);
}

// The number asked for counts active players, not slots. If slots 0, 2 and 3 are active and player
// 1 is wanted, slot 2 is described. A number beyond the last active player gets no reply.
static void AnswerPlayerInfo(lan_driver &driver, int socket, sockaddr_storage *sender) {
    const int wanted = MSG_GetByte();
    if (wanted < 0 || !net_hooks.client_details)
        return;
    int seen = 0;
    for (int slot = 0; slot < SlotCount(); slot++) {
        net_client_details details{};
        net_hooks.client_details(slot, &details);
        // The order of the two tests matters: seen goes up only for active slots, so empty ones do
        // not take a number.
        if (!details.active || seen++ != wanted)
            continue;
        Datagram_BeginControl(ctrl::player_info_reply);
        MSG_PutByte(&received_message, wanted);
        const bool private_name = NET_SettingNumber(net_hooks.private_names) != 0;
        MSG_PutString(&received_message, private_name ? "private" : (details.name ? details.name : ""));
        MSG_PutLong(&received_message, details.colours);
        MSG_PutLong(&received_message, details.frags);
        // A bot has no handle: no time connected and no address.
        const bsocket *connection = details.connection;
        MSG_PutLong(&received_message, connection ? static_cast<int>(net_clock - connection->connectTime) : 0);
        const int masking = SaturateToInt32(NET_SettingNumber(net_hooks.address_masking));
        // A masking setting of 0 shows the true address, 1 the masked one, and other values the
        // word private. For a bot the first two give an empty text.
        const char *address = masking == 0   ? (connection ? connection->trueAddress : "")
                              : masking == 1 ? (connection ? connection->maskedAddress : "")
                                             : "private";
        MSG_PutString(&received_message, address);
        Datagram_FinishControl(driver, socket, sender);
        return;
    }
}

// Walks the server's rules one request at a time: the client names the rule it has, and the reply
// holds the next one. After the last rule the reply has no name, which the client takes as the
// end. No position is stored on the server.
static void AnswerRuleInfo(lan_driver &driver, int socket, sockaddr_storage *sender) {
    char previous[256];
    // The name is copied first because the reply is built in the buffer the request was read from.
    String_Copy(previous, MSG_GetString(), sizeof(previous));
    const cvar *rule = Cvar_NextWithFlags(previous, CVAR_RULE);
    Datagram_BeginControl(ctrl::rule_info_reply);
    if (rule) {
        MSG_PutString(&received_message, rule->name);
        MSG_PutString(&received_message, Cvar_ShownText(rule));
    }
    Datagram_FinishControl(driver, socket, sender);
}

// Expects the datagram in the packet buffer and the sender in *sender. Connectionless queries are
// recognised by their header of 0xFFFFFFFF before the normal check, which they would fail, and
// they are answered only by a public server. Unknown codes are ignored.
void Datagram_HandleControl(int socket, sockaddr_storage *sender, int length) {
    if (length < 4 || length > NET_MESSAGE_SIZE)
        return;
    const int lan = LanOfSocket(socket);
    lan_driver &driver = lan_drivers[lan];
    if (GetBig(packet) == 0xFFFFFFFF) {
        if (NET_SettingNumber(net_hooks.public_server) != 0)
            AnswerConnectionless(driver, socket, sender, length);
        return;
    }
    if (!Datagram_ValidControl(packet, length))
        return;
    switch (static_cast<ctrl>(Datagram_ReadControlCode(packet, length))) {
    case ctrl::connect:
        AnswerConnect(driver, lan, socket, sender, length);
        break;
    case ctrl::server_info:
        AnswerServerInfo(driver, socket, sender);
        break;
    case ctrl::player_info:
        AnswerPlayerInfo(driver, socket, sender);
        break;
    case ctrl::rule_info:
        AnswerRuleInfo(driver, socket, sender);
        break;
    case ctrl::rcon:
        Rcon_HandleRequest(driver, socket, sender);
        break;
    default:
        break;
    }
    SZ_Reset(&received_message);
}

void Datagram_HandleControlBytes(int socket, sockaddr_storage *sender, const uint8_t *data, int length) {
    if (!data || length < 4 || length > NET_MESSAGE_SIZE)
        return;
    std::memcpy(packet, data, static_cast<size_t>(length));
    Datagram_HandleControl(socket, sender, length);
}

// ---------------------------------------------------------------------------------------------
// Client: connecting

const char *NET_TakePortFromHost(const char *host) {
    static char copy[64];
    if (!host || !host[0])
        return host;
    String_Copy(copy, host, sizeof(copy));
    char *colon = std::strrchr(copy, ':');
    // No port, a bracketed address, or several colons: a bare IPv6 address has no port to take.
    if (!colon || std::strchr(colon, ']') || (copy[0] != '[' && std::strchr(copy, ':') != colon))
        return host;
    *colon = 0;
    const long port = std::strtol(colon + 1, nullptr, 10);
    if (port >= 1 && port <= 65535 && port != net_bind_port) {
        net_bind_port = static_cast<int>(port);
        Con_WriteLine("Port set to %d", net_bind_port);
    }
    return copy;
}

// Shows the first 16 bytes of the address as 32 hex digits. Each step writes two digits and a NUL
// that the next step covers. The buffer is static, so a result must be used before the next call.
static const char *AddressBytes(const sockaddr_storage *address) {
    static char hex[33];
    const auto *bytes = reinterpret_cast<const uint8_t *>(address);
    for (int i = 0; i < 16; i++)
        String_Format(hex + 2 * i, 3, "%02x", bytes[i]);
    return hex;
}

// Waits up to 2.5 s for a valid control answer from the address: its length, 0 on time-out, -1 on error.
static int AwaitAnswer(lan_driver &driver, int socket, sockaddr_storage *expected) {
    // The wait is in real time: the program's clocks may stand still while it blocks.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < give_up) {
        // The main loop does not run during this wait, so the clock is kept up to date here.
        net_clock = Time_Seconds();
        sockaddr_storage from{};
        const int r = driver.Read(socket, packet, NET_MESSAGE_SIZE, &from);
        if (r == -1)
            return -1;
        if (r == 0) {
            // Nothing is waiting: a pause of one millisecond keeps the loop from occupying a
            // processor for the whole 2.5 seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // An answer from another address is logged and skipped. It does not extend the wait, since
        // the deadline is fixed before the loop.
        if (driver.CompareAddresses(&from, expected) != 0) {
            Con_WriteQuietLine("wrong reply address");
            Con_WriteQuietLine("Expected: %s | %s", driver.FormatAddress(expected, 0), AddressBytes(expected));
            Con_WriteQuietLine("Received: %s | %s", driver.FormatAddress(&from, 0), AddressBytes(&from));
            continue;
        }
        if (Datagram_ValidControl(packet, r))
            return r;
    }
    return 0;
}

// One attempt through one LAN driver; null with the reason kept when it fails.
static bsocket *TryConnect(int lan, sockaddr_storage *address) {
    lan_driver &driver = lan_drivers[lan];
    const int socket = driver.OpenSocket(0);
    if (socket == -1)
        return nullptr;
    bsocket *connection = NET_AllocBSocket();
    if (!connection) {
        driver.CloseSocket(socket);
        return nullptr;
    }
    connection->lanDriver = lan;
    connection->socket = socket;
    connection->onAcceptSocket = 0;
    if (driver.Connect(socket, address) == -1) {
        // On this path and on the failure path at the end the handle and the socket are released
        // separately, because NET_FreeBSocket is followed by an explicit close of the socket.
        NET_FreeBSocket(connection);
        driver.CloseSocket(socket);
        return nullptr;
    }
    Con_WriteQuietLine("trying...");

    const char *reason = "No Response";
    int answer = 0;
    // Up to three requests of 2.5 seconds each, so an unanswered attempt blocks for about 7.5
    // seconds. The request is built anew each time, as Datagram_FinishControl empties the buffer.
    // An answer or an error ends the loop.
    for (int attempt = 0; attempt < 3 && answer == 0; attempt++) {
        if (attempt)
            Con_WriteQuietLine("still trying...");
        Datagram_BeginControl(ctrl::connect);
        MSG_PutString(&received_message, NET_GAME_NAME);
        MSG_PutByte(&received_message, NET_PROTOCOL_VERSION);
        MSG_PutByte(&received_message, 1);
        MSG_PutByte(&received_message, 50);
        MSG_PutByte(&received_message, 0);
        MSG_PutLong(&received_message, SaturateToInt32(NET_SettingNumber(net_hooks.join_password)));
        // A request that cannot be sent is not waited for.
        answer = Datagram_FinishControl(driver, socket, address) == -1 ? -1 : AwaitAnswer(driver, socket, address);
    }
    if (answer == -1)
        reason = "Network Error";
    if (answer > 0) {
        const int code = Datagram_ReadControlCode(packet, answer);
        if (code == static_cast<int>(ctrl::reject)) {
            reason = MSG_GetString();
        } else if (code != static_cast<int>(ctrl::accept)) {
            reason = "Bad Response";
        } else {
            const int port = MSG_GetLong();
            connection->peerAddress = *address;
            // The server names the port for further traffic. A value outside the valid range
            // leaves the port that was used for the request.
            if (port > 0 && port <= 65535)
                driver.SetAddressPort(&connection->peerAddress, port);
            // An accept consists of four header bytes, the code and a port of four bytes, 9 in
            // total. Longer answers carry the mod, version and flags bytes, and each is read only
            // when the length shows it is there.
            int mod = answer > 9 ? MSG_GetByte() : 0;
            const int version = answer > 10 ? MSG_GetByte() : 0;
            const int flags = answer > 11 ? MSG_GetByte() : 0;
            if (mod)
                mod = version;
            connection->mod = static_cast<uint8_t>(mod);
            connection->modVersion = static_cast<uint8_t>(version);
            connection->modFlags = static_cast<uint8_t>(flags);
            Con_WriteDevLine("Client port on the server is %s", driver.FormatAddress(&connection->peerAddress, 0));
            if (connection->mod)
                Con_WriteDevLine("Server is Harnet ? %d", connection->mod);
            driver.AddressToName(&connection->peerAddress, connection->trueAddress, NET_ADDRESS_TEXT);
            driver.AddressToName(&connection->peerAddress, connection->maskedAddress, NET_ADDRESS_TEXT);
            Con_WriteLine("Connection accepted");
            net_clock = Time_Seconds();
            // Silence is measured from this moment. Otherwise Datagram_GetMessage could take the
            // time spent connecting for a server that stopped sending.
            connection->lastMessageTime = net_clock;
            SZ_Reset(&received_message);
            // The socket is connected again because the accept may have changed the port, so the
            // earlier call no longer names the right peer.
            if (driver.Connect(socket, &connection->peerAddress) != -1)
                return connection;
            reason = "Connect to Game failed";
        }
    }
    // A refusal's reason comes from the server: one line, its own final line feed taken as the end.
    char reason_line[256], shown[STRING_SHOWN_SIZE(sizeof(reason_line))];
    String_Copy(reason_line, reason, sizeof(reason_line));
    if (const size_t length = std::strlen(reason_line); length && reason_line[length - 1] == '\n')
        reason_line[length - 1] = 0;
    // The text was written by the server, so control characters in it are made visible before it
    // reaches the console.
    String_ShowControls(shown, sizeof(shown), reason_line);
    SZ_Reset(&received_message);
    if (std::strcmp(reason, "No Response") == 0 || std::strcmp(reason, "Network Error") == 0)
        Con_WriteQuietLine("%s", shown);
    else
        Con_WriteLine("%s", shown);
    String_Copy(datagram_connect_reason, reason, sizeof(datagram_connect_reason));
    NET_FreeBSocket(connection);
    driver.CloseSocket(socket);
    return nullptr;
}

// Tries the initialized LAN drivers in order and returns the first connection. When none succeeds,
// the most telling reason is left in datagram_connect_reason.
bsocket *Datagram_Connect(const char *host) {
    const char *text = NET_TakePortFromHost(host);
    int resolved = 0;
    char reason[sizeof(datagram_connect_reason)] = "";
    for (int lan = 0; lan < LAN_DRIVER_COUNT; lan++) {
        if (!lan_drivers[lan].initialized)
            continue;
        sockaddr_storage address{};
        if (lan_drivers[lan].ResolveName(text, &address) == -1)
            continue;
        resolved = 1;
        // Cleared before each attempt, since TryConnect can fail without giving a reason, and the
        // text of the previous driver would then be taken for this one's.
        datagram_connect_reason[0] = 0;
        if (bsocket *connection = TryConnect(lan, &address))
            return connection;
        // A driver that could not even send says less than one the address left unanswered or refused.
        if (datagram_connect_reason[0] && (!reason[0] || std::strcmp(datagram_connect_reason, "Network Error") != 0))
            String_Copy(reason, datagram_connect_reason, sizeof(reason));
    }
    if (!resolved) {
        Con_WriteQuietLine("Could not resolve %s", text);
        String_Copy(reason, "Could not resolve", sizeof(reason));
    }
    String_Copy(datagram_connect_reason, reason, sizeof(datagram_connect_reason));
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Client: test and test2

sockaddr_storage query_address;
// Static because NET_SchedulePoll is given its address and the procedure runs after the scheduling
// function has returned.
static poll_procedure query_poll;

// Ends the running query and lets the next one start. It may be called when no query socket is
// open.
void Datagram_EndQuery() {
    if (query_socket != -1)
        lan_drivers[query_lan_driver].CloseSocket(query_socket);
    query_socket = -1;
    query_in_progress = 0;
}

// A datagram waiting on the query socket from the queried address: its length, or 0.
static int ReadQueryReply() {
    for (;;) {
        sockaddr_storage from{};
        const int r = lan_drivers[query_lan_driver].Read(query_socket, packet, NET_MESSAGE_SIZE, &from);
        if (r <= 0)
            return 0;
        // Anyone can send to the query socket: only the queried server answers.
        if (lan_drivers[query_lan_driver].CompareAddresses(&from, &query_address) == 0)
            return r;
    }
}

// Returns 0 when no usable datagram waits, -1 for one that is not a valid control datagram, and
// otherwise its code, with the reader placed at the first argument.
int Datagram_ReadQueryAnswer() {
    const int r = ReadQueryReply();
    if (r <= 3)
        return 0;
    return Datagram_ValidControl(packet, r) ? Datagram_ReadControlCode(packet, r) : -1;
}

void Datagram_ScheduleQueryPoll(void (*procedure)(void *), double delay) {
    query_poll = {nullptr, 0, procedure, nullptr};
    NET_SchedulePoll(&query_poll, delay);
}

// Prints the replies that have arrived and schedules itself again. With 20 polls 0.1 seconds apart
// the query lasts about two seconds. There is no test for completeness, since the server does not
// answer for numbers without a player.
static void NET_PlayerInfoReplyPoll(void *) {
    for (int r; (r = ReadQueryReply()) > 3;) {
        // An invalid or unexpected reply ends this round only; the remaining polls still run.
        if (!Datagram_ValidControl(packet, r))
            break;
        if (Datagram_ReadControlCode(packet, r) != static_cast<int>(ctrl::player_info_reply)) {
            Con_WriteLine("Unexpected response to Player Info request");
            break;
        }
        MSG_GetByte();
        char name[32], address[64];
        String_Copy(name, MSG_GetString(), sizeof(name));
        const int colours = MSG_GetLong();
        const int frags = MSG_GetLong();
        const int seconds = MSG_GetLong();
        String_Copy(address, MSG_GetString(), sizeof(address));
        Con_WriteLine("%s", name);
        // The time arrives in seconds and is shown in whole minutes, so 150 seconds appear as 2.
        Con_WriteLine("  frags:%3d  colors:%d %d  time:%d", frags, colours >> 4, colours & 15, seconds / 60);
        Con_WriteLine("%s", address);
    }
    SZ_Reset(&received_message);
    if (--query_polls_left <= 0)
        Datagram_EndQuery();
    else
        NET_SchedulePoll(&query_poll, 0.1);
}

static void SendRuleRequest(const char *previous) {
    Datagram_BeginControl(ctrl::rule_info);
    MSG_PutString(&received_message, previous);
    Datagram_FinishControl(lan_drivers[query_lan_driver], query_socket, &query_address);
}

// Takes at most one reply per poll and asks for the rule after it, so the list is fetched step by
// step. An empty name or an unexpected reply ends the query at once; otherwise it ends after 20
// polls, about a second.
static void NET_RuleInfoReplyPoll(void *) {
    const int r = ReadQueryReply();
    if (r > 3) {
        if (!Datagram_ValidControl(packet, r) || Datagram_ReadControlCode(packet, r) != static_cast<int>(ctrl::rule_info_reply)) {
            Con_WriteLine("Unexpected response to Rule Info request");
            SZ_Reset(&received_message);
            Datagram_EndQuery();
            return;
        }
        char name[256], value[256];
        // Name and value are copied because SendRuleRequest below builds its request in the buffer
        // they are read from.
        String_Copy(name, MSG_GetString(), sizeof(name));
        if (!name[0]) {
            SZ_Reset(&received_message);
            Datagram_EndQuery();
            return;
        }
        String_Copy(value, MSG_GetString(), sizeof(value));
        Con_WriteLine("%-16.16s  %-16.16s", name, value);
        SendRuleRequest(name);
    }
    if (--query_polls_left <= 0)
        Datagram_EndQuery();
    else
        NET_SchedulePoll(&query_poll, 0.05);
}

// Finds the target, opens a socket and marks the query as running; the caller sends the request
// and schedules the poll. A known server list entry supplies address, driver and player limit.
// Otherwise the name is resolved by the first driver that can, and 16 is assumed as the limit.
int Datagram_StartQuery(const char *target, int *max_users) {
    const char *host = NET_TakePortFromHost(target);
    int lan = 0;
    if (const server_list_entry *found = NET_FindServerListEntry(host)) {
        query_address = found->address;
        lan = found->lan_driver_index;
        if (max_users)
            *max_users = found->max_users;
    } else {
        while (lan < LAN_DRIVER_COUNT &&
               (!lan_drivers[lan].initialized || lan_drivers[lan].ResolveName(host, &query_address) == -1))
            lan++;
        if (lan == LAN_DRIVER_COUNT) {
            Con_WriteLine("Could not resolve %s", host);
            return 0;
        }
        if (max_users)
            *max_users = 16;
    }
    query_socket = lan_drivers[lan].OpenSocket(0);
    if (query_socket == -1) {
        Con_WriteLine("Could not open socket");
        return 0;
    }
    // Set only after the socket is open, so a failed start does not block the next query.
    query_in_progress = 1;
    query_polls_left = 20;
    query_lan_driver = lan;
    return 1;
}

// The shared checks of both queries, then their start.
static int StartQuery(Core_LineTokens *args, const char *usage, int *max_users) {
    // Must be tested before Datagram_StartQuery, which overwrites query_socket and query_address
    // without looking at their old values.
    if (query_in_progress) {
        Con_WriteLine("There is already a test/rcon in progress");
        return 0;
    }
    if (args->count < 2) {
        Con_WriteLine("%s", usage);
        return 0;
    }
    return Datagram_StartQuery(args->items[1], max_users);
}

void NET_Test_f(Core_LineTokens *args) {
    int players = 16;
    if (!StartQuery(args, "Usage: test <host>", &players))
        return;
    // Requests for all player numbers are sent at once, without waiting for replies; the poll then
    // prints whatever comes back, in the order of arrival.
    for (int player = 0; player < players; player++) {
        Datagram_BeginControl(ctrl::player_info);
        MSG_PutByte(&received_message, player);
        Datagram_FinishControl(lan_drivers[query_lan_driver], query_socket, &query_address);
    }
    Datagram_ScheduleQueryPoll(NET_PlayerInfoReplyPoll, 0.1);
}

void NET_Test2_f(Core_LineTokens *args) {
    if (!StartQuery(args, "Usage: test2 <host>", nullptr))
        return;
    // Only the first request is sent here. The poll sends each following one when a reply has come
    // in.
    SendRuleRequest("");
    Datagram_ScheduleQueryPoll(NET_RuleInfoReplyPoll, 0.05);
}

// ---------------------------------------------------------------------------------------------
// net_stats

static void PrintHandle(const bsocket *connection) {
    Con_WriteLine("canSend = %4u   ", static_cast<unsigned>(connection->canSend));
    Con_WriteLine("sendSeq = %4u   ", connection->sendSequence);
    Con_WriteLine("recvSeq = %4u   ", connection->receiveSequence);
    Con_WriteLine("%s", "");
}

// Without an argument the counters are printed. With "*" each handle in both lists is printed, and
// with an address only the first handle whose true or masked address equals it, regardless of
// case.
void NET_Stats_f(Core_LineTokens *args) {
    if (args->count == 1) {
        Con_WriteLine("unreliable messages sent   = %d", static_cast<int>(unreliableMessagesSent));
        Con_WriteLine("unreliable messages recv   = %d", static_cast<int>(unreliableMessagesReceived));
        Con_WriteLine("reliable messages sent     = %d", static_cast<int>(messagesSent));
        Con_WriteLine("reliable messages received = %d", static_cast<int>(messagesReceived));
        Con_WriteLine("packetsSent                = %d", static_cast<int>(packetsSent));
        Con_WriteLine("packetsReSent              = %d", static_cast<int>(packetsReSent));
        Con_WriteLine("packetsReceived            = %d", static_cast<int>(packetsReceived));
        Con_WriteLine("receivedDuplicateCount     = %d", static_cast<int>(receivedDuplicateCount));
        Con_WriteLine("shortPacketCount           = %d", static_cast<int>(shortPacketCount));
        Con_WriteLine("droppedDatagrams           = %d", static_cast<int>(droppedDatagrams));
        return;
    }
    const int all = std::strcmp(args->items[1], "*") == 0;
    // The active list is searched before the free one, so a live connection is found ahead of a
    // closed handle that still carries the same address.
    for (const bsocket *list : {NET_ActiveSockets(), NET_FreeSockets()})
        for (const bsocket *connection = list; connection; connection = connection->next) {
            if (all) {
                PrintHandle(connection);
            } else if (String_EqualCaseless(connection->trueAddress, args->items[1]) ||
                       String_EqualCaseless(connection->maskedAddress, args->items[1])) {
                PrintHandle(connection);
                return;
            }
        }
}
