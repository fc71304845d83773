// Client and user interface: the server information message, precaching and the map download
#pragma once

#include <cstddef>

// Reads the rest of the server information message and loads the level's models and sounds.
void CL_ParseServerSetup();

// The download entry the client calls: fetches url into path; 1 on success. The progress callback
// gets the bytes received so far and returns non-zero to stop. *total_size receives the size.
struct Precache_Hooks {
    int (*download_to_file)(const char *user_agent, const char *url, const char *path,
                            int (*progress)(int bytes), int *total_size, int *status);
};
extern Precache_Hooks precache_hooks;
// The program's entry: the download module's, with the sizes it reports kept within an int.
int CL_DownloadThroughEntry(const char *user_agent, const char *url, const char *path, int (*progress)(int bytes),
                            int *total_size, int *status);

// 1 when a name a server sent stays inside the game folders (no "..", no absolute or drive path).
int CL_ServerNameIsSafe(const char *name);
// 1 when the name is one the map download may fetch: plain characters, and one of its kinds.
int CL_DownloadNameAllowed(const char *name);
// "http://site/name" with the name percent-encoded; 0 when the site or name holds a line end or
// the result does not fit.
int CL_BuildDownloadUrl(char *url, size_t size, const char *site, const char *name);
// Fetches a missing file (a name below the game folder); 1 when it is now in place.
int CL_HttpDownloadFile(const char *name);
// Loads the level's location file, downloading it first when it is missing and the setting allows.
void CL_LoadLocations();
