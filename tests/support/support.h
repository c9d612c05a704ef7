// Shared helpers for the test executables (library test_support).
//
//   PrintCapture    collects what reaches the terminal (standard output) while
//                   it lives: everything CON_Printf sends there.
//   ScopedArgs      points host_parms at a given command line.
//   TempUserDir     makes a scratch directory, points host_parms->userdir (and
//                   basedir) at it, and removes it again.
//   ScopedMemory    a fresh memory block set up with Memory_Init (hunk, zones,
//                   cache, an empty command registry: its records are hunk
//                   blocks); afterwards the allocators are left unset, so a
//                   stray use is a clean fatal error.
//   ScopedCommands  empty command, alias and variable registries over a fresh
//                   ScopedMemory, with the command buffer and the core
//                   commands set up; emptied again afterwards.
//   WriteClientData the few files a client needs to start.
//   NameLookupsStayLocal  whether this machine's hosts file answers the name
//                   lookups UDP start-up makes, so a run with UDP on sends
//                   no query to a name server elsewhere.
//
// Each restores what it changed when it goes out of scope; nest them freely.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/cvar.h"
#include "core/errors.h"
#include "host/host.h"

namespace support {

// The UDP driver looks up this machine's name at start-up and the names of
// the addresses it connects to. True only where the hosts file is consulted
// first and lists both this machine's name and 127.0.0.1.
bool NameLookupsStayLocal();

// A UDP port on 127.0.0.1 that is free right now (27500 when none is found).
int FreeLocalPort();

// Runs this test program again as a fresh process (for what only a new
// process may do, such as Host_Init) in directory dir, with SDL's dummy
// drivers, the variables of env set, and only the tests of filter; the
// copy finds the write end of a pipe in the variable fd_var and reports
// down it. Returns what it sent, at most max bytes. The copy's standard
// output goes nowhere.
std::vector<uint8_t> RunFreshCopy(const std::string& dir, const std::string& filter, const char* fd_var,
                                  const std::vector<std::pair<std::string, std::string>>& env, size_t max);

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// RunFreshCopy with a report record of type T (all zero when the copy sent
// less); printed receives what the copy wrote into dir/out.txt, and dir is
// removed afterwards.
template <typename T>
T ProbeFreshCopy(const std::string& dir, const std::string& filter, const char* fd_var,
                 const std::vector<std::pair<std::string, std::string>>& env, std::string* printed)
{
    const std::vector<uint8_t> got = RunFreshCopy(dir, filter, fd_var, env, sizeof(T));
    if (printed)
        *printed = ReadFile(dir + "/out.txt");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    T p{};
    if (got.size() == sizeof(T))
        std::memcpy(&p, got.data(), sizeof(T));
    return p;
}

// Redirects file descriptor 1 into a temporary file. text() returns all that
// was written since the start (or since clear()). If the test has failed by
// the time the capture ends, the captured text is copied to standard error so
// that failure messages printed meanwhile are not lost.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;

    std::string text();
    void clear();

private:
    int saved_fd_ = -1;
    int file_fd_ = -1;
    long offset_ = 0;
};

// host_parms with argv = {"ironwake", args...} (the program name is added in
// front unless the first argument given is exactly "ironwake"). The other
// fields are copied from the parameters in place before.
class ScopedArgs {
public:
    ScopedArgs(std::initializer_list<const char*> args);
    explicit ScopedArgs(const std::vector<std::string>& args);
    ~ScopedArgs();
    ScopedArgs(const ScopedArgs&) = delete;
    ScopedArgs& operator=(const ScopedArgs&) = delete;

private:
    void Install(const std::vector<std::string>& args);
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    hostparms_t parms_{};
    hostparms_t* saved_ = nullptr;
};

// A fresh directory under $TMPDIR (or /tmp); host_parms->userdir and basedir
// point at it while the object lives. The directory is removed with all its
// contents at the end.
class TempUserDir {
public:
    TempUserDir();
    ~TempUserDir();
    TempUserDir(const TempUserDir&) = delete;
    TempUserDir& operator=(const TempUserDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    hostparms_t parms_{};
    hostparms_t* saved_ = nullptr;
};

// Memory_Init over a heap block of `size` bytes (16-byte aligned). Both zones
// exist unless isDedicated is set when it is made.
class ScopedMemory {
public:
    explicit ScopedMemory(int size = 8 * 1024 * 1024);
    ~ScopedMemory();
    ScopedMemory(const ScopedMemory&) = delete;
    ScopedMemory& operator=(const ScopedMemory&) = delete;

private:
    void* block_ = nullptr;
};

class ScopedCommands {
public:
    explicit ScopedCommands(int memory_size = 4 * 1024 * 1024);
    ~ScopedCommands();
    ScopedCommands(const ScopedCommands&) = delete;
    ScopedCommands& operator=(const ScopedCommands&) = delete;

private:
    static void ClearRegistries();
    ScopedMemory memory_;
};

// Puts a statically defined variable back to the default text it had when the
// program started (the first call for each variable remembers it), so that it
// can be entered again into fresh registries.
void FreshVariable(cvar_t* var);

// What a call reports: "" when it returns, else the fatal error's text.
template <typename F>
std::string FatalText(F&& f)
{
    try {
        f();
    } catch (const SysError& e) {
        return e.what();
    }
    return "";
}

// Writes into the game directory `dir` (e.g. ".../rira1") the few files a
// client needs to start: "gfx.wad" with the small font and the screen's
// icons, the palette, the colour map, the blend table, the player colours,
// the console font, the background tile, the console background and the
// big font's kerning source.
void WriteClientData(const std::string& dir);

// The pictures the status bar draws in play (the normal bar, its corner
// status, the items and their digits), each a solid colour, into the game
// directory `dir`; and the bar's number lumps for a "gfx.wad".
void WriteStatusBarPictures(const std::string& dir, uint8_t colour = 6);
std::vector<std::pair<std::string, std::vector<uint8_t>>> StatusBarNumberLumps();

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace support
