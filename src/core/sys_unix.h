// Operating-system layer: program entry, time, the dedicated console, the
// directory search, fatal errors.
#pragma once

#include <stdexcept>
#include <string>

// Raised by Sys_Error; main catches it and runs the shutdown path.
class SysError : public std::runtime_error {
public:
    explicit SysError(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void Sys_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Seconds since the first read (which gives 0). The first read also starts
// the loop's clock: both share one base.
double Sys_DoubleTime();
// The wall clock Sys_DoubleTime reads, in seconds; tests put a controllable
// clock here. Changing it does not move the base.
extern double (*sys_clock)();
// Forgets the base, so that the next read gives 0 again (tests).
void Sys_ResetClock();

// The dedicated server's pacing: returns the clock once sys_ticrate seconds
// have passed since oldtime, sleeping (through sys_sleep_seconds) meanwhile.
double Sys_WaitForTick(double oldtime);
extern void (*sys_sleep_seconds)(double seconds);

// The last SDL application state the loop read (1 mouse focus, 2 input
// focus, 4 active).
extern unsigned char appState;

// Writes to standard output unless sys_nostdout is set; used by CON_Printf only.
void Sys_PrintTerm(const char* text);

// One line typed on the dedicated server's standard input, without its line
// end, or NULL when no whole line is ready. Never blocks; after the end of
// the input it keeps returning NULL.
char* Sys_ConsoleInput();
// The descriptor Sys_ConsoleInput reads (0 by default; tests use a pipe).
// Setting it also clears the end-of-input mark and the partial line.
void Sys_SetConsoleInputFd(int fd);

// The single directory search: regular files of the directory whose names
// match the wildcard pattern (the slash only matches itself).
const char* Sys_FindFirstFile(const char* path, const char* pattern);
const char* Sys_FindNextFile();
void Sys_FindClose();

// 0 when the directory was made or already exists, else -1.
int Sys_mkdir(const char* path);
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

// The program's entry; main() in src/main.cpp only forwards to it.
int Sys_Main(int argc, char** argv);
