// Engine foundation: the configuration file config.cfg
#pragma once

#include <cstdio>

struct cvar;

// What the configuration writer takes from the layers above; the program sets it at start-up.
struct Config_Hooks {
    void (*note_video_mode)();            // the video mode's settings take the current mode
    void (*write_bindings)(FILE *file);   // the key bindings' lines
};
extern Config_Hooks config_hooks;
extern const Config_Hooks config_default_hooks;

// Writes config.cfg into the game folder and the per-user copy into the caches folder. Each copy
// goes to a temporary file first and replaces the old one only once it is complete.
void Host_WriteConfigFile();

// Sets the listed variables (a null-terminated list) from their lines in a configuration file,
// without executing it; 1 when any was set.
int Host_PreloadConfigVars(const char *file_name, cvar *const *variables);

// A value in double quotes for config.cfg. The command tokens have no escapes, so double quotes
// and line ends are left out: reading the line back can never end the value early and run the
// rest as commands.
void Host_WriteConfigText(FILE *file, const char *text);
