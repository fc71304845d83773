// Engine foundation: the settings that no module of this build registers, kept as placeholders
#pragma once

#include "engine/cvar.h"

// Null-terminated. The host's last start-up pass makes each a placeholder.
extern cvar *const *const placeholder_cvars;
