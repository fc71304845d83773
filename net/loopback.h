// Networking: the loopback driver joining the local client to the local server in process
#pragma once

struct bsocket;
struct sizebuf;

inline constexpr int LOOP_QUEUE_LIMIT = 0xFFFC;  // a reliable record must leave the queue below this

int Loop_Init();
void Loop_Listen(int state);
int Loop_SearchServers(int xmit);
bsocket *Loop_Connect(const char *host);
bsocket *Loop_AcceptConnection();
bsocket *Loop_ReceiveAny();
int Loop_GetMessage(bsocket *connection);
int Loop_SendMessage(bsocket *connection, sizebuf *message);
int Loop_SendUnreliable(bsocket *connection, sizebuf *message);
int Loop_ReadyToSend(bsocket *connection);
int Loop_ReadyToSendUnreliable(bsocket *connection);
void Loop_Close(bsocket *connection);
void Loop_Shutdown();
void Loop_Forget();  // both ends and a pending connect are forgotten (a restart of memory)

// The two ends while they exist (tests and the server browser read them).
extern bsocket *loop_client;
extern bsocket *loop_server;
