// Core library: compiler attributes shared by every module
#pragma once

// Every printf-style routine carries this, so the compiler checks its callers.
#define PELL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))

// The whole body of a printf-style entry point: the arguments after `last` go on as one va_list,
// as the final argument of routine (the caller includes <cstdarg>).
#define PELL_FORWARD_ARGS(last, routine, ...)      \
    do {                                           \
        va_list pell_args_;                        \
        va_start(pell_args_, last);                \
        routine(__VA_ARGS__, pell_args_);          \
        va_end(pell_args_);                        \
    } while (0)
