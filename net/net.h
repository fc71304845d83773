// Networking: the network layer's state that the engine foundation reads
#pragma once

#include "engine/message.h"

// The default UDP port, 26000 unless -port changes it at start-up.
extern int net_default_port;

// Set while a remote-console command line runs for a peer; the console then appends every
// dedicated-server print to rcon_reply, which always holds one terminated text while it runs.
extern int rcon_active;
extern sizebuf rcon_reply;
