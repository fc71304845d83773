// Game simulation: the per-map server state
#include "game/server.h"

server_state sv;
