// Shared helpers for the test executables.
#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "host/host.h"
#include "kit/pak.h"
#include "kit/pic.h"
#include "kit/sample.h"
#include "kit/wad.h"

namespace support {

// Swaps process-wide state for a test's own and puts it back or resets it when the guarding object
// ends: descriptor 1, the host_parms pointer, the engine's allocators and its registries. The
// guards on host_parms save the pointer they found and install a copy of their own, so nested ones
// must end in reverse order, as scopes do. ScopedCommands builds on ScopedMemory: registries are
// emptied, the block is set up, then the command code starts. The free functions write placeholder
// game files, check the machine's network set-up, and run the test program again as a child that
// reports over a pipe.
PrintCapture::PrintCapture()
{
    // Text still buffered from before the capture must go to the old output, not into the file.
    std::fflush(stdout);
    FILE* f = std::tmpfile();
    if (!f)
        throw std::runtime_error("PrintCapture: no temporary file");
    // The file made by tmpfile has no lasting name; this duplicate keeps it alive after fclose.
    file_fd_ = dup(fileno(f));
    std::fclose(f);
    saved_fd_ = dup(1);
    dup2(file_fd_, 1);
}

PrintCapture::~PrintCapture()
{
    // Flushed while descriptor 1 still leads to the file, so the last buffered text is captured
    // and not printed.
    std::fflush(stdout);
    dup2(saved_fd_, 1);
    close(saved_fd_);
    if (::testing::Test::HasFailure()) {
        // Going back to the start includes text that clear() had hidden from text().
        offset_ = 0;
        std::string t = text();
        std::fputs(t.c_str(), stderr);
    }
    close(file_fd_);
}

// Reads with pread at its own position, because file_fd_ and descriptor 1 share one file offset;
// moving that would make later output overwrite earlier text.
std::string PrintCapture::text()
{
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    off_t pos = offset_;
    for (;;) {
        ssize_t n = pread(file_fd_, buf, sizeof(buf), pos);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    return out;
}

// Nothing is truncated: only the starting point of text() moves to the present end of the file, so
// the destructor can still show everything.
void PrintCapture::clear()
{
    std::fflush(stdout);
    offset_ = static_cast<long>(lseek(file_fd_, 0, SEEK_END));
}

ScopedArgs::ScopedArgs(std::initializer_list<const char*> args)
{
    std::vector<std::string> v;
    for (const char* a : args)
        v.emplace_back(a);
    Install(v);
}

ScopedArgs::ScopedArgs(const std::vector<std::string>& args)
{
    Install(args);
}

void ScopedArgs::Install(const std::vector<std::string>& args)
{
    // For example, {"-nosound"} becomes {"ironwake", "-nosound"} with argc 2, and so does
    // {"ironwake", "-nosound"}.
    if (args.empty() || args[0] != "ironwake")
        strings_.emplace_back("ironwake");
    strings_.insert(strings_.end(), args.begin(), args.end());
    // Pointers are taken only once strings_ is complete, since a growing vector moves its strings
    // and would leave them dangling.
    for (auto& s : strings_)
        argv_.push_back(s.data());
    // The closing null follows the C convention for argv and is not counted in argc.
    argv_.push_back(nullptr);
    saved_ = host_parms;
    if (saved_)
        parms_ = *saved_;
    parms_.argc = static_cast<int>(strings_.size());
    parms_.argv = argv_.data();
    host_parms = &parms_;
}

ScopedArgs::~ScopedArgs()
{
    host_parms = saved_;
}

TempUserDir::TempUserDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ironwake-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("TempUserDir: mkdtemp failed");
    path_ = buf.data();
    saved_ = host_parms;
    if (saved_)
        parms_ = *saved_;
    // These fields point into path_'s own buffer, so path_ must stay unchanged while parms_ is
    // installed.
    parms_.userdir = path_.data();
    parms_.basedir = path_.data();
    host_parms = &parms_;
}

TempUserDir::~TempUserDir()
{
    host_parms = saved_;
    // With an error code remove_all reports failure without throwing filesystem errors, which must
    // not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedMemory::ScopedMemory(int size)
{
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 gives 115,
    // masked to 112. Memory_Init still gets the size asked for.
    block_ = std::aligned_alloc(16, (static_cast<size_t>(size) + 15) & ~static_cast<size_t>(15));
    if (!block_)
        throw std::runtime_error("ScopedMemory: no memory");
    cmd_functions = nullptr;  // command records are hunk blocks
    Memory_Init(block_, size);
}

ScopedMemory::~ScopedMemory()
{
    // The allocator globals are reset before the block is freed, so none of them still points into
    // it. An empty cache list is a head linked to itself, in both the plain and the lru order.
    cmd_functions = nullptr;
    mainzone = nullptr;
    sec_zone = nullptr;
    hunk_base = nullptr;
    hunk_size = hunk_low_used = hunk_high_used = 0;
    hunk_tempactive = 0;
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;
    std::free(block_);
}

// Drops the list heads without freeing or visiting a record, so it also works when the memory
// behind old records is already gone.
void ScopedCommands::ClearRegistries()
{
    cmd_functions = nullptr;
    cmd_alias = nullptr;
    cvar_vars = nullptr;
    cvar_hooks = {};
    cmd_wait = 0;
    host_initialized = 0;
}

// The registries are emptied before the block exists, so nothing of an
// earlier test's hunk is reached while it is set up.
ScopedCommands::ScopedCommands(int memory_size)
    : memory_((ClearRegistries(), memory_size))
{
    // memory_ is a member and therefore built before this body runs, so both calls find a working
    // hunk and zone.
    Cbuf_Init();
    Cmd_Init();
}

ScopedCommands::~ScopedCommands()
{
    // This body runs before memory_ is destroyed, so the zone still exists for the tokenizer call
    // below.
    ClearRegistries();
    cmd_text = {};
    Cmd_TokenizeString("");  // the tokens live in this block's zone
}

void FreshVariable(cvar_t* var)
{
    // Keeps the pointer and not a copy of the text, so the first call for a variable must come
    // before anything changes its string.
    static std::map<cvar_t*, char*> defaults;
    auto it = defaults.find(var);
    if (it == defaults.end())
        it = defaults.emplace(var, var->string).first;
    var->string = it->second;
    // The old link may lead to a variable of an earlier registry, so it is cut before the variable
    // is entered again.
    var->next = nullptr;
    var->flags &= ~(CVAR_SET | CVAR_LOCKED);
}

void WriteClientData(const std::string& dir)
{
    std::filesystem::create_directories(dir + "/gfx/menu");
    kit::WadWriter wad;
    wad.add("tinyfont", kit::sample_tinyfont());
    for (const char* icon : {"ram", "net", "turtle"})
        wad.add(icon, kit::solid_pic(8, 8, 15));
    for (const auto& [name, lump] : StatusBarNumberLumps())
        wad.add(name, lump);
    wad.write(dir + "/gfx.wad");
    WriteStatusBarPictures(dir);
    kit::write_file(dir + "/gfx/palette.lmp", std::vector<uint8_t>(768, 0x10));
    kit::write_file(dir + "/gfx/colormap.lmp", std::vector<uint8_t>(64 * 256 + 1, 0x01));
    kit::write_file(dir + "/gfx/tinttab.lmp", std::vector<uint8_t>(65536, 0x02));
    kit::write_file(dir + "/gfx/tinttab2.lmp", std::vector<uint8_t>(65536, 0x02));
    kit::write_file(dir + "/gfx/player.lmp", std::vector<uint8_t>(3 * 3584, 0x03));
    kit::write_file(dir + "/gfx/menu/conchars.lmp", kit::sample_conchars());
    kit::write_file(dir + "/gfx/menu/backtile.lmp", kit::solid_pic(8, 8, 3));
    kit::write_file(dir + "/gfx/menu/conback.lmp", kit::solid_pic(320, 200, 4));
    // The menus' start-up builds the big font's kerning from this.
    kit::write_file(dir + "/gfx/menu/bigfont2.lmp", kit::solid_pic(160, 80, 5));
    // Page titles (the video page's is title7).
    for (int i = 0; i <= 9; i++)
        kit::write_file(dir + "/gfx/menu/title" + std::to_string(i) + ".lmp", kit::solid_pic(96, 24, 6));
}

std::string ReadFile(const std::string& path)
{
    // If the file cannot be opened, nothing is inserted into ss and the result is empty.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool NameLookupsStayLocal()
{
    std::ifstream ns("/etc/nsswitch.conf");
    std::string line;
    bool filesFirst = false;
    while (std::getline(ns, line)) {
        // Cuts off a trailing comment; without a '#', find gives npos and substr keeps the whole
        // line.
        std::istringstream w(line.substr(0, line.find('#')));
        std::string key, source;
        if (!(w >> key) || key != "hosts:")
            continue;
        // "hosts: files dns" and "hosts: myhostname files" pass, while "hosts: dns files" returns
        // false at dns. If the line ends without files, filesFirst becomes false.
        while (w >> source && source != "files")
            if (source != "myhostname")
                return false;                // another source is asked first
        filesFirst = source == "files";
    }
    if (!filesFirst)
        return false;
    // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
    // cut short.
    char name[64] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return false;
    bool haveName = false, haveLoopback = false;
    std::ifstream hosts("/etc/hosts");
    while (std::getline(hosts, line)) {
        std::istringstream w(line.substr(0, line.find('#')));
        std::string addr, n;
        in_addr a;
        if (!(w >> addr) || inet_pton(AF_INET, addr.c_str(), &a) != 1)
            continue;
        while (w >> n) {
            haveName |= strcasecmp(n.c_str(), name) == 0;
            haveLoopback |= addr == "127.0.0.1";
        }
    }
    return haveName && haveLoopback;
}

// Binding with port 0 lets the system choose, and getsockname reads the choice back. The socket is
// closed before returning, so the port is not reserved for the caller.
int FreeLocalPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = 27500;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

std::vector<uint8_t> RunFreshCopy(const std::string& dir, const std::string& filter, const char* fd_var,
                                  const std::vector<std::pair<std::string, std::string>>& env, size_t max)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The child changes directory before execv, so the new program starts inside dir; the
        // /proc path used for it does not depend on the current directory.
        if (chdir(dir.c_str()) != 0 || freopen("/dev/null", "w", stdout) == nullptr)
            _exit(2);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The pipe's write end stays open across execv, so its number as text is enough for the
        // copy to find it.
        setenv(fd_var, std::to_string(fds[1]).c_str(), 1);
        // Set last, so a test's own variables override the ones above.
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        for (const char* v : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_OUTPUT"})
            unsetenv(v);  // the copy runs no test: no shard to keep to, no report to write
        std::string self = "/proc/self/exe";
        std::string only = "--gtest_filter=" + filter;
        char* argv[] = {self.data(), only.data(), nullptr};
        execv(argv[0], argv);
        // Reached only when execv fails. _exit skips exit handlers and buffered output inherited
        // from the parent.
        _exit(4);
    }
    // The parent must give up its own write end, or the read loop would never see end of file
    // after the child exits.
    close(fds[1]);
    std::vector<uint8_t> got(max);
    size_t n = 0;
    // A pipe may deliver a record in pieces, so reading goes on until max bytes, end of file or an
    // error.
    for (ssize_t r; n < max && (r = read(fds[0], got.data() + n, max - n)) > 0;)
        n += static_cast<size_t>(r);
    got.resize(n);
    close(fds[0]);
    int status = 0;
    // Collects the child so it does not remain a zombie. The status is not used; a child that
    // failed early shows as a short result.
    waitpid(pid, &status, 0);
    return got;
}

}  // namespace support

namespace support {

void WriteStatusBarPictures(const std::string& dir, uint8_t colour)
{
    const struct {
        const char* name;
        int w, h;
    } pics[] = {{"topbar1", 160, 46}, {"topbar2", 160, 46}, {"topbumpl", 32, 23}, {"topbumpm", 44, 8},
                {"topbumpr", 51, 23}, {"bmana", 8, 18},     {"bmanacov", 8, 4},   {"gmana", 8, 18},
                {"gmanacov", 8, 4},   {"bmmana", 32, 18},   {"gmmana", 32, 18},   {"hpchain", 224, 8},
                {"hpgem", 8, 10},     {"chnlcov", 8, 10},   {"chnrcov", 8, 10},   {"artisel", 32, 32}};
    std::filesystem::create_directories(dir + "/gfx");
    for (const auto& p : pics)
        kit::write_file(dir + "/gfx/" + p.name + ".lmp", kit::solid_pic(p.w, p.h, colour));
    char name[32];
    for (int i = 0; i < 15; i++) {
        // Two digits with a leading zero: arti00 to arti14.
        std::snprintf(name, sizeof(name), "/gfx/arti%02d.lmp", i);
        kit::write_file(dir + name, kit::solid_pic(32, 32, colour));
    }
    for (int d = 0; d < 10; d++) {
        std::snprintf(name, sizeof(name), "/gfx/artinum%d.lmp", d);
        kit::write_file(dir + name, kit::solid_pic(4, 6, colour));
    }
}

// Returned instead of written, because lumps have to be added to a WadWriter before gfx.wad is
// written, as WriteClientData does.
std::vector<std::pair<std::string, std::vector<uint8_t>>> StatusBarNumberLumps()
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const char* n : {"num_0", "num_1", "num_2", "num_3", "num_4", "num_5", "num_6", "num_7", "num_8", "num_9",
                          "num_minus", "num_colon", "num_slash"})
        out.emplace_back(n, kit::solid_pic(13, 16, 7));
    return out;
}

} // namespace support
