// The dedicated server's cost at rest: the program on the sample game with
// a level running and no clients, its own processor time over a span of
// wall time (the target is under 1% of a core). The cost of a step under
// load is bench_server_frame's.
//
//     bench_server [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/sample.h"

#include "bench_host.h"

namespace {

// A UDP port on 127.0.0.1 nobody holds now.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The processor seconds (user and system) a process has used so far.
double CpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; k++) {
        if (k == 14)
            utime = std::atol(field.c_str());
        if (k == 15)
            stime = std::atol(field.c_str());
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 30;
    bench::ScratchDir dir;
    if (!dir.ok())
        return 1;
    const std::string base = dir.c_str();
    kit::write_sample(base);
    std::filesystem::create_directories(base + "/home");
    const std::string port = std::to_string(FreePort());

    int in[2];
    if (pipe(in) != 0)
        return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        if (std::freopen("/dev/null", "w", stdout) == nullptr || chdir(base.c_str()) != 0)
            _exit(127);
        setenv("HOME", (base + "/home").c_str(), 1);
        execl(IRONWAKE_BINARY, IRONWAKE_BINARY, "-ip", "127.0.0.1", "-port", port.c_str(), "-dedicated", "+map",
              "demo1", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);

    // Start-up and the level's spawn are not part of the measure.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = CpuSeconds(pid), wall0 = bench::Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = CpuSeconds(pid), wall1 = bench::Now();
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;

    signal(SIGPIPE, SIG_IGN);
    if (write(in[1], "quit\n", 5) < 0) {
    }
    close(in[1]);
    if (running)
        waitpid(pid, &status, 0);
    if (!running || cpu0 < 0 || cpu1 < 0) {
        std::printf("the dedicated server did not keep running (status %d)\n", status);
        return 1;
    }
    std::printf("idle dedicated server, level demo1, no clients: %.3f s of processor time in %.1f s, %.2f%% of a "
                "core (target under 1%%); exit status %d\n",
                cpu1 - cpu0, wall1 - wall0, 100 * (cpu1 - cpu0) / (wall1 - wall0),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
