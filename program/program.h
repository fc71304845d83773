// Program: the top of the program, which ties every layer's tables and hooks together
#pragma once

// A new module joins here: its command rows and its settings list go into the lists in tables.cpp,
// its init into the module list there, in start-up order. A lower layer that must reach a higher one
// declares a field in its hook record with a do-nothing default; hooks.cpp fills it.

struct command_row;

// The program's own developer command: the report of the hook fields it did not fill.
extern const command_row program_commands[];

// Points the command, variable and module lists at every module's tables.
void Program_InstallTables();
// Fills the hook records of the lower layers with the upper layers' routines, and the tables.
void Program_Install();
