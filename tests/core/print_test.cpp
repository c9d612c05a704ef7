/*
 * Checks where printed text ends up, on the terminal, in the debug log file or nowhere, depending
 * on the print flags, the developer and no-stdout variables and the log options on the command
 * line. The log tests set up a temporary user directory and arguments, call LOG_Init, print, call
 * LOG_Close and then read the file back. Terminal output is gathered by a capture that has to be
 * alive while the printing happens. The last parts cover the column layout of Con_ShowList,
 * printing before the console exists and the cut of an overlong command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/debuglog.h"
#include "core/host_state.h"
#include "core/print.h"
#include "support/support.h"
#include "ui/console.h"

namespace {

// Restores the printing globals a test changes.
struct PrintState : ::testing::Test {
    // These initialisers run when the fixture is built, before the test body can change the
    // variables.
    float developer_saved = developer.value;
    float nostdout_saved = sys_nostdout.value;
    int dedicated_saved = isDedicated;
    void TearDown() override
    {
        developer.value = developer_saved;
        sys_nostdout.value = nostdout_saved;
        isDedicated = dedicated_saved;
        // Tests that closed the log themselves get here with it closed already, so a second
        // LOG_Close has to do no harm.
        LOG_Close();
    }
};

}  // namespace

using Printing = PrintState;

TEST_F(Printing, TerminalGetsFormattedText)
{
    support::PrintCapture cap;
    CON_Printf(CON_NORMAL, "%s %d\n", "hello", 5);
    CON_Printf(CON_TERMLOG | CON_NOREFRESH, "x");
    EXPECT_EQ(cap.text(), "hello 5\nx");
}

TEST_F(Printing, LongTextIsCutAt4095)
{
    std::string big(5000, 'a');
    support::PrintCapture cap;
    CON_Printf(CON_NORMAL, "%s", big.c_str());
    // The 905 characters past the limit are dropped, not printed as a second piece.
    EXPECT_EQ(cap.text(), std::string(4095, 'a'));
}

TEST_F(Printing, NoStdoutSilencesTerminal)
{
    sys_nostdout.value = 1;
    support::PrintCapture cap;
    CON_Printf(CON_NORMAL, "hidden\n");
    EXPECT_EQ(cap.text(), "");
}

TEST_F(Printing, DeveloperRouting)
{
    struct Case {
        float developer;
        const char* option;  // nullptr: no log
        bool terminal;
        bool logged;
    };
    // With developer off the terminal stays quiet and only -devlog records the message; -condebug
    // logs it only once developer is on.
    const Case cases[] = {
        {0, nullptr, false, false},
        {0, "-condebug", false, false},
        {0, "-devlog", false, true},
        {1, "-condebug", true, true},
        {1, "-devlog", true, true},
        {1, nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "(none)") + " developer " + std::to_string(c.developer));
        // A new directory for each case, so a log written by one case can't be mistaken for the
        // next one's.
        support::TempUserDir dir;
        std::vector<std::string> opts;
        if (c.option)
            opts.push_back(c.option);
        support::ScopedArgs args(opts);
        LOG_Init(host_parms);
        developer.value = c.developer;
        std::string term;
        {
            support::PrintCapture cap;
            CON_Printf(CON_DEVELOPER, "dev %d\n", 7);
            // Copied out before the capture ends with this block.
            term = cap.text();
        }
        LOG_Close();
        EXPECT_EQ(term, c.terminal ? "dev 7\n" : "");
        std::string log = support::ReadFile(dir.file("debug_v2.log"));
        // Searched for, not compared, because an opened log begins with a header. Where no log was
        // opened, the text read must simply lack the message.
        EXPECT_EQ(log.find("dev 7\n") != std::string::npos, c.logged) << log;
    }
}

TEST_F(Printing, LogHeaderAndMessages)
{
    support::TempUserDir dir;
    // The empty argument and the one starting with a blank must be left out of the logged command
    // line, as the expected text below shows.
    support::ScopedArgs args{"-condebug", "", " blank", "+map", "e1m1"};
    {
        support::PrintCapture quiet;
        LOG_Init(host_parms);
        EXPECT_EQ(con_debuglog, 1);
        CON_Printf(CON_NORMAL, "first\n");
        CON_Printf(CON_TERMLOG, "second\n");
        LOG_Printf("%s=%d\n", "n", 3);
        LOG_Print("");
        LOG_Close();
        CON_Printf(CON_NORMAL, "after close\n");
    }
    std::string log = support::ReadFile(dir.file("debug_v2.log"));
    std::string head = "LOG started on: ";
    // An assertion, because the substr calls below throw if the log is shorter than the heading.
    ASSERT_EQ(log.compare(0, head.size(), head), 0) << log;
    // "%m/%d/%Y %H:%M:%S"
    std::string when = log.substr(head.size(), 19);
    EXPECT_EQ(when[2], '/');
    EXPECT_EQ(when[5], '/');
    EXPECT_EQ(when[10], ' ');
    EXPECT_EQ(when[13], ':');
    std::string rest = log.substr(head.size() + 19);
    // Comparing the whole remainder also proves that the line printed after LOG_Close never
    // reached the file and that the empty LOG_Print added nothing.
    EXPECT_EQ(rest,
              " - LOG LEVEL: normal\n"
              "Command line: ironwake -condebug +map e1m1 \n"
              "Ironwake, release 1.4.2 (2007-10-03)\n"
              "running on Vardo2 engine 1.19 (Linux)\n"
              "=======================================\n"
              "first\n"
              "second\n"
              "n=3\n");
}

TEST_F(Printing, LogLevelFullAndReopenReplacesFile)
{
    support::TempUserDir dir;
    {
        // Limited to this block, so the first arguments are undone before the second set is
        // installed.
        support::ScopedArgs args{"-debuglog"};
        LOG_Init(host_parms);
        LOG_Print("old text\n");
        LOG_Close();
    }
    support::ScopedArgs args{"-devlog"};
    LOG_Init(host_parms);
    EXPECT_EQ(con_debuglog, 2);
    LOG_Close();
    std::string log = support::ReadFile(dir.file("debug_v2.log"));
    EXPECT_NE(log.find(" - LOG LEVEL: full\n"), std::string::npos);
    EXPECT_EQ(log.find("old text"), std::string::npos);
}

TEST_F(Printing, NoOptionNoLog)
{
    support::TempUserDir dir;
    support::ScopedArgs args{"-dedicated"};
    LOG_Init(host_parms);
    EXPECT_EQ(con_debuglog, 0);
    CON_Printf(CON_TERMLOG, "%s", "");
    // Printing with the log flag must not create the file when no log was opened.
    EXPECT_FALSE(std::filesystem::exists(dir.file("debug_v2.log")));
}

TEST_F(Printing, UncreatableLogIsReportedAndOff)
{
    support::TempUserDir dir;
    support::ScopedArgs args{"-condebug"};
    // Set after args is built, so that the bad directory is in the parameters LOG_Init receives.
    host_parms->userdir = const_cast<char*>("/nonexistent-ironwake-dir");
    // This message goes to stderr, so it is caught there and not with a PrintCapture.
    testing::internal::CaptureStderr();
    LOG_Init(host_parms);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: Unable to create log file\n");
    EXPECT_EQ(con_debuglog, 0);
}

TEST_F(Printing, ShowListColumns)
{
    support::ScopedMemory memory;
    // The column counts expected below depend on this width.
    con_linewidth = 38;
    auto List = [](std::vector<std::string> v) {
        std::vector<const char*> names;
        // Takes references, so the pointers lead into v, which lives until the lambda returns.
        for (auto& s : v)
            names.push_back(s.c_str());
        support::PrintCapture cap;
        Con_ShowList(static_cast<int>(names.size()), names.data());
        return cap.text();
    };

    EXPECT_EQ(List({"alpha", "beta", "gamma"}), "alpha\nbeta\ngamma\n");  // rebalanced to 1 column
    EXPECT_EQ(List({}), "");

    std::vector<std::string> thirty;
    for (int i = 0; i < 30; i++)
        thirty.push_back("n" + std::string(i < 10 ? "000" : "00") + std::to_string(i));
    // Names of 5 characters plus a gap of 2 make columns of 7, and 38 / 7 gives 5 of them. Rows
    // with fewer than five names keep the padding after their last one; full rows end without it.
    std::string out = List(thirty);
    // 5 columns 7 wide, 7 rows, column-major; the first two rows hold 5 names.
    EXPECT_EQ(out,
              "n0000  n0007  n0014  n0021  n0028\n"
              "n0001  n0008  n0015  n0022  n0029\n"
              "n0002  n0009  n0016  n0023  \n"
              "n0003  n0010  n0017  n0024  \n"
              "n0004  n0011  n0018  n0025  \n"
              "n0005  n0012  n0019  n0026  \n"
              "n0006  n0013  n0020  n0027  \n");

    // Padded to the longest name; 12 names of up to 8 wide: 3 columns of 10,
    // 5 rows.
    std::vector<std::string> mixed = {"a", "bb", "cccccccc", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    // Twelve names in 5 rows fill the columns with 5, 5 and 2 names, so only the first two rows
    // reach the third column.
    EXPECT_EQ(List(mixed),
              "a         f         k\n"
              "bb        g         l\n"
              "cccccccc  h         \n"
              "d         i         \n"
              "e         j         \n");

    // Longer than the console line: one name per row, whole.
    std::string big(50, 'x');
    EXPECT_EQ(List({big, "y"}), big + "\ny\n");
    std::vector<std::string> bigs(6, big);
    std::string want;
    for (int i = 0; i < 6; i++)
        want += big + "\n";
    EXPECT_EQ(List(bigs), want);
}

TEST_F(Printing, BeforeTheConsoleOnlyTerminal)
{
    con_initialized = 0;
    // With no text buffer, any attempt to store the line in the console would go through a null
    // pointer.
    con_text = nullptr;
    support::PrintCapture cap;
    CON_Printf(CON_NORMAL, "\x01talk before console\n");
    EXPECT_EQ(cap.text(), "\x01talk before console\n");  // the mark goes to the terminal
}

TEST_F(Printing, LogCommandLineIsCut)
{
    support::TempUserDir dir;
    std::vector<std::string> opts{"-condebug"};
    // Fifty arguments of 100 characters make 5000, well past the cut.
    for (int i = 0; i < 50; i++)
        opts.push_back(std::string(99, static_cast<char>('a' + i % 26)));  // 100 with the blank
    support::ScopedArgs args(opts);
    LOG_Init(host_parms);
    LOG_Close();
    std::string log = support::ReadFile(dir.file("debug_v2.log"));
    size_t start = log.find("Command line: ");
    ASSERT_NE(start, std::string::npos);
    size_t end = log.find('\n', start);
    EXPECT_EQ(end - start, std::string("Command line: ").size() + 4094);
    // The 33 characters are the 14 of the label and the 19 of the program name and first option,
    // so the cut takes the end of the line, not its start.
    EXPECT_EQ(log.compare(start, 33, "Command line: ironwake -condebug "), 0);
}
