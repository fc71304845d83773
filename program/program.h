// Program: the top of the program, which ties every layer's tables and hooks together
#pragma once

// Points the command, variable and module lists at every module's tables.
void Program_InstallTables();
// Fills the hook records of the lower layers with the upper layers' routines, and the tables.
void Program_Install();
