// The early configuration reader: a few variables taken out of a
// configuration file before the configuration scripts run.
#pragma once

// 0 when the file opened through the search path, -1 when it was not found.
int CFG_OpenConfig(const char* name);
// Sets the named variables from the lines "name \"value\"" of the open file.
// A NULL name ends the list early.
void CFG_ReadCvars(const char** names, int count);
void CFG_CloseConfig();
