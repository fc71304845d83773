// Networking: the network layer's state that the engine foundation reads
#include "net/net.h"

int net_default_port = 26000;
int rcon_active;
sizebuf rcon_reply;
