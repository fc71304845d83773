// Engine foundation: the settings of modules not built yet, kept as placeholders
#pragma once

#include "engine/cvar.h"

// Null-terminated, grouped by the module that will own each row.
extern cvar *const *const pending_cvars;
