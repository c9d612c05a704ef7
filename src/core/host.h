// Host: start-up, the host frame, shutdown and the recoverable errors.
#pragma once

#include <stdexcept>
#include <string>

// Recoverable errors unwind to the start of the host frame.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& msg) : std::runtime_error(msg) {}
};

class HostEndGame : public std::runtime_error {
public:
    explicit HostEndGame(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void Host_Error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Host_EndGame(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
