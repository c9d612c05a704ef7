// Operating-system layer: program entry, time, fatal errors.
#pragma once

#include <stdexcept>
#include <string>

// Raised by Sys_Error; main catches it and runs the shutdown path.
class SysError : public std::runtime_error {
public:
    explicit SysError(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void Sys_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
double Sys_DoubleTime();
// Writes to standard output unless sys_nostdout is set; used by CON_Printf only.
void Sys_PrintTerm(const char* text);

// The program's entry; main() in src/main.cpp only forwards to it.
int Sys_Main(int argc, char** argv);
