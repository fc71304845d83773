// Engine foundation: program start-up and the main loop
#pragma once

// The start-up record, kept for the whole run.
struct host_parameters_record {
    char base_folder[1024];      // where the game folders ("ul1", modifications) are looked for
    int argc;                    // starts at 1 (slot 0 is an empty text)
    const char *const *argv;     // the split command line; the command-line module's table after its set-up
};
extern host_parameters_record host_parameters;

// Installs the hook record, chooses the base folder, splits the joined command line in place
// into at most 50 slots and starts memory and the host. Returns 0. The program sets the upper
// layers' hooks and holds the sound mixing first.
int Main_Startup(char *command_line);

// The main loop: drains the window system's events and runs a host pass whenever the queue is
// empty. previous is the time of the previous pass; the loop ends only through an exit.
[[noreturn]] void Main_RunLoop(double previous);
