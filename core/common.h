// Core library: compiler attributes shared by every module
#pragma once

// Every printf-style routine carries this, so the compiler checks its callers.
#define PELL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
