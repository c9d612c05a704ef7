// The program's errors: fatal (Sys_Error) and recoverable (Host_Error,
// Host_EndGame). All three throw; the host catches them.
#pragma once

#include <stdexcept>
#include <string>

// Raised by Sys_Error; the program entry catches it and runs the shutdown path.
class SysError : public std::runtime_error {
public:
    explicit SysError(const std::string& msg) : std::runtime_error(msg) {}
};

// Recoverable errors unwind to the start of the host frame.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& msg) : std::runtime_error(msg) {}
};

class HostEndGame : public std::runtime_error {
public:
    explicit HostEndGame(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void Sys_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Recoverable errors: both throw; the frame start (or the start-up's command
// execution) catches them and runs the recovery. Host_Error raised while a
// recovery runs is fatal ("Host_Error: recursive error!").
[[noreturn]] void Host_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Set while the host runs the recovery of a Host_Error.
extern int inerror;
