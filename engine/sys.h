// Engine foundation: system layer
#pragma once

#include "core/common.h"

[[noreturn]] void System_Error(const char *format, ...) PELL_PRINTF(1, 2);

// Tests replace the exit path to observe fatal errors without ending the process;
// the hook must not return (a test's hook throws).
extern void (*system_error_test_hook)(const char *message);
