// The operating-system layer: clock, dedicated pacing, console input,
// directory search, directories, the memory size rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/cvar.h"
#include "fake_clock.h"
#include "host/host.h"
#include "host/sys_unix.h"
#include "support/support.h"

namespace {

using host_test::FakeClock;
using host_test::fake_now;
using host_test::sleeps;

TEST(SysClock, FirstReadIsZeroAndLaterReadsCountFromIt)
{
    FakeClock clock;
    // The first read fixes the zero point, so it is compared exactly. Moving the fake time on by
    // 1.25 s must then show up as just that difference, whatever value the fake time started from.
    EXPECT_EQ(Sys_DoubleTime(), 0.0);
    fake_now += 1.25;
    EXPECT_DOUBLE_EQ(Sys_DoubleTime(), 1.25);
}

TEST(SysClock, DedicatedPacingSleepsToTheTickAndRunsTwentyFramesASecond)
{
    FakeClock clock;
    sys_ticrate.value = 0.05f;
    double old = Sys_DoubleTime();
    int frames = 0;
    // The 1e-9 margin ends the loop when the summed ticks land a rounding error short of one
    // second; without it such a sum would count a 21st frame.
    while (old < 1.0 - 1e-9) {
        old = Sys_WaitForTick(old);
        frames++;
    }
    EXPECT_EQ(frames, 20);
    // About one sleep per tick (a rounding step may add a tiny one), no polling.
    EXPECT_GE(sleeps, 20);
    EXPECT_LE(sleeps, 40);
    // The tick rate is a global that outlives this test, so it is set to zero here for the tests
    // that run later in the same process.
    sys_ticrate.value = 0;
}

TEST(SysClock, AVeryLongTickIsWaitedForInShortSleeps)
{
    // "sys_ticrate 10000": the wait must neither overflow the sleep call's
    // microsecond count nor leave the server asleep past the next look at
    // the clock.
    const pid_t pid = fork();
    if (pid == 0) {
        // If the sleep does not return within five seconds, SIGALRM kills the child. The parent
        // then sees an end by signal instead of exit status 0, and the test fails without hanging.
        alarm(5);
        sys_sleep_seconds(10000.0);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, so the
        // child prints no test output a second time.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Console input over a pipe standing in for standard input.
class ConsoleInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(fds_), 0);
        Sys_SetConsoleInputFd(fds_[0]);
    }
    void TearDown() override
    {
        // Console input goes back to descriptor 0 before the pipe is closed, so the input code is
        // not left with a closed descriptor.
        Sys_SetConsoleInputFd(0);
        close(fds_[0]);
        // CloseInput leaves -1 here, which keeps the write end from being closed twice.
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    void Type(const std::string& s) { ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void CloseInput()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }
    std::string Next()
    {
        const char* line = Sys_ConsoleInput();
        return line ? std::string(line) : std::string("<none>");
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ConsoleInput, LineRules)
{
    struct Case {
        const char* name;
        std::string typed;
        std::string line;
    } cases[] = {
        {"line feed", "status\n", "status"},
        {"carriage return", "status\r", "status"},
        {"backspace drops the last character", "statuz\bs\n", "status"},
        {"backspace on an empty line", "\b\bok\n", "ok"},
        {"no line end yet", "stat", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sys_SetConsoleInputFd(fds_[0]);
        Type(c.typed);
        EXPECT_EQ(Next(), c.line);
        // Reads away whatever lines the case left, so the next one starts with its own input. The
        // unfinished line stands last in the table because its characters would otherwise precede
        // another case.
        while (Sys_ConsoleInput()) {
        }
    }
}

TEST_F(ConsoleInput, TwoLinesComeOneAtATime)
{
    Type("echo a\necho b\n");
    EXPECT_EQ(Next(), "echo a");
    EXPECT_EQ(Next(), "echo b");
    EXPECT_EQ(Next(), "<none>");
}

TEST_F(ConsoleInput, TheLineStartsOverAfter256Characters)
{
    Type(std::string(256, 'x') + "tail\n");
    EXPECT_EQ(Next(), "tail");
}

TEST_F(ConsoleInput, EndOfInputGivesTheLastLineThenNothing)
{
    Type("quit");
    CloseInput();
    EXPECT_EQ(Next(), "quit");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Next(), "<none>");
}

// The switch counts kilobytes: 65536 * 1024 = 67108864. Results are held between 16 MB (16777216)
// and 96 MB (100663296) unless -forcemem is given. 4194304 KB is 2^32 bytes, which would wrap to 0
// in 32 bits; it must be reported as too large, and with -forcemem the result is -1.
TEST(SysHeapSize, Rules)
{
    struct Case {
        std::vector<std::string> args;
        int dedicated;
        long long size;
        const char* message;
    } cases[] = {
        {{}, 0, 33554432, nullptr},
        {{}, 1, 16777216, nullptr},
        {{"-heapsize", "65536"}, 0, 67108864, nullptr},
        {{"-heapsize", "200000"}, 0, 100663296,
         "Requested memory (195 Mb) too large, using the default maximum.\nIf you are sure, use the -forcemem switch.\n"},
        {{"-heapsize", "1000"}, 1, 16777216,
         "Requested memory (0 Mb) too little, using the default minimum.\nIf you are sure, use the -forcemem switch.\n"},
        {{"-heapsize", "-5"}, 0, 16777216, "too little"},
        {{"-heapsize", "4194304"}, 0, 100663296, "Requested memory (4096 Mb) too large"},
        {{"-heapsize", "99999999999999999999"}, 0, 100663296, "too large"},
        {{"-heapsize"}, 0, 33554432, nullptr},
        {{"-heapsize", "1000", "-forcemem"}, 0, 1024000, nullptr},
        {{"-forcemem", "-heapsize", "4194304"}, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        support::ScopedArgs args(c.args);
        support::PrintCapture out;
        EXPECT_EQ(Sys_HeapSize(c.dedicated), c.size);
        if (c.message)
            EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
        else
            EXPECT_EQ(out.text(), "");
    }
}

}  // namespace
