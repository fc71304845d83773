// Archives and downloads: the download entry, its result codes and the HTTP front end
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/strings.h"

enum download_result : unsigned {
    DL_OK = 0,
    DL_STARTED = 1,
    DL_BAD_URL = 2,
    DL_CANCELLED = 3,
    DL_INCOMPLETE = 4,
    DL_NOT_RESPONSIVE = 5,
    DL_TIMEOUT = 6,
    DL_SIZE_ZERO = 7,
};

// Progress: (0, bytes before this block, bytes after it); non-zero cancels.
using download_progress = int (*)(int, unsigned, unsigned);
using download_second = void (*)();

struct download_job {
    char user_agent[1024];
    Core_ArgLine args;
    char *memory;  // null: the target is a file
    uint64_t memory_length;
    char url[1024];
    char path[1024];
    unsigned cancelled;
    unsigned received;
    int content_length;
    unsigned status;
    unsigned result;
    download_progress progress;
    download_second second;
    unsigned *size_target;
    unsigned *status_target;
    int *cancel_flag;
    bool write_failed;  // a block could not be stored
    bool zero_length;   // the server said the body is empty
};

// The text kept with a result code (0..7), or null for another code.
const char *Download_ResultText(unsigned code);

int Download_ToFile(const char *user_agent, const char *url, const char *path, download_progress progress,
                    download_second second, unsigned *size, unsigned *status);
char *Download_ToMemory(const char *user_agent, const char *url, download_progress progress, download_second second,
                        unsigned *size, unsigned *status);
// The common path of both; returns the result code.
unsigned Download_Run(download_job *job);
int HTTP_FrontEnd(download_job *job);
int Download_WriteBlock(download_job *job, const void *data, size_t size, size_t count);
