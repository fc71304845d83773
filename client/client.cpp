// Client and user interface: the client's records kept across levels and per level
#include "client/client.h"

client_persist cls = {CLIENT_DISCONNECTED, 0, 0};
client_level cl;
