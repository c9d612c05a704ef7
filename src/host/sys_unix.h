// The process layer: program entry, the loop's pacing, the dedicated
// console, quitting and the fatal-error exit. The operating-system services
// the foundation uses (clock, terminal, directory search) are in core/sys.h.
#pragma once

#include <string>

#include "core/sys.h"

// The dedicated server's pacing: returns the clock once sys_ticrate seconds
// have passed since oldtime, sleeping (through sys_sleep_seconds) meanwhile.
double Sys_WaitForTick(double oldtime);
// The client's pacing: returns the clock once Host_Frame has a frame due,
// sleeping meanwhile.
double Sys_WaitForFrame(double oldtime);
extern void (*sys_sleep_seconds)(double seconds);

// The last SDL application state the loop read (1 mouse focus, 2 input
// focus, 4 active).
extern unsigned char appState;

// One line typed on the dedicated server's standard input, without its line
// end, or NULL when no whole line is ready. Never blocks; after the end of
// the input it keeps returning NULL.
char* Sys_ConsoleInput();
// The descriptor Sys_ConsoleInput reads (0 by default; tests use a pipe).
// Setting it also clears the end-of-input mark and the partial line.
void Sys_SetConsoleInputFd(int fd);

[[noreturn]] void Sys_Quit();
void Sys_Sleep();
void Sys_SendKeyEvents();

// The memory block size the command line asks for ("-heapsize" in kilobytes,
// checked against 16..96 MB unless "-forcemem" is given), printing the
// correction messages. Reads host_parms. Returns -1 for a forced size the
// block cannot have.
long long Sys_HeapSize(int dedicated);

// Fatal-error exit: the debug log line, the shutdown (once), the message on
// standard error and status 1.
[[noreturn]] void Sys_FatalExit(const std::string& message);

// The program's entry; main() in src/host/main.cpp only forwards to it.
int Sys_Main(int argc, char** argv);
