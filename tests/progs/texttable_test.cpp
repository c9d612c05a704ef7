/*
 * Checks the loaders that turn strings.txt, infolist.txt and puzzles.txt into tables of text. Each
 * test writes its files into the game directory, calls a loader and reads the result from globals:
 * a text block, an array of offsets into it and a count. Captured print output is compared too, so
 * a changed message fails a test. No program is loaded, since the loaders need only the memory and
 * search path that the fixture sets up.
 */
#include <string>
#include <vector>

#include "progs_harness.h"

namespace {

using progs_test::VmTest;

struct TextTables : VmTest {
    std::string ErrorOf(void (*load)())
    {
        try {
            load();
        } catch (const HostError& e) {
            return e.what();
        }
        return "no error";
    }
};

// Each offset must lead to a zero-terminated string, so this also shows that the loader cut the
// lines apart.
std::vector<std::string> Lines(const char* text, const int* index, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.emplace_back(text + index[i]);
    return out;
}

// Keys and names alternate in one table, so pair n is at entries 2n and 2n + 1.
std::vector<std::string> Puzzles()
{
    return Lines(puzzle_strings, puzzle_string_index, puzzle_string_count);
}

struct LineCase {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
};

TEST_F(TextTables, StringLinesAreCutInPlace)
{
    // A line counts only once its end is found: "one\ntwo\nlost" gives two lines, and "lost" is
    // dropped.
    const LineCase cases[] = {
        {"crlf", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
        {"lf", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"cr", "one\rtwo\r", {"one", "two"}},
        {"last line without end", "one\ntwo\nlost", {"one", "two"}},
        {"empty line", "one\n\nthree\n", {"one", "", "three"}},
        // A lone CR in an LF file moves that line's start on by one byte.
        {"lone cr", "one\nab\rcd\n", {"one", "b"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        PutText("strings.txt", c.file);
        support::PrintCapture cap;
        PR_LoadStrings();
        EXPECT_EQ(pr_string_count, static_cast<int>(c.lines.size()));
        EXPECT_EQ(Lines(pr_global_strings, pr_string_index, pr_string_count), c.lines);
        // The offset array has one entry more than there are lines, and that entry may not point
        // past the file's end.
        EXPECT_LE(pr_string_index[pr_string_count], static_cast<int>(c.file.size()));
        EXPECT_EQ(cap.text(), "Read in " + std::to_string(c.lines.size()) + " string lines\n");
    }
}

TEST_F(TextTables, LineTableErrors)
{
    // These two calls must come before any file is written, as they expect the files to be
    // missing.
    EXPECT_EQ(ErrorOf(PR_LoadStrings), "PR_LoadStrings: couldn't load strings.txt");
    EXPECT_EQ(ErrorOf(PR_LoadInfoStrings), "PR_LoadInfoStrings: couldn't load infolist.txt");
    // Both texts lack a line end, so a file that exists still yields no lines.
    for (const char* text : {"", "one line, no end"}) {
        PutText("strings.txt", text);
        EXPECT_EQ(ErrorOf(PR_LoadStrings), "PR_LoadStrings: no string lines found") << text;
        // A failed load must leave no half-built table behind.
        EXPECT_EQ(pr_string_count, 0);
        EXPECT_EQ(pr_string_index, nullptr);
        PutText("infolist.txt", text);
        EXPECT_EQ(ErrorOf(PR_LoadInfoStrings), "PR_LoadInfoStrings: no string lines found") << text;
    }
}

TEST_F(TextTables, Objectives)
{
    PutText("infolist.txt", "Find the key\r\nOpen the gate\r\n");
    support::PrintCapture cap;
    PR_LoadInfoStrings();
    EXPECT_EQ(Lines(pr_global_info_strings, pr_info_string_index, pr_info_string_count),
              (std::vector<std::string>{"Find the key", "Open the gate"}));
    EXPECT_EQ(cap.text(), "Read in 2 objectives\n");
}

TEST_F(TextTables, PuzzlePairs)
{
    // Count 2 takes one pair more than it says; blank and key-only lines are
    // skipped; a name keeps its inner blank and loses the trailing ones.
    PutText("puzzles.txt",
            "2\n"
            "gem\t\tRed Gem   \n"
            "\n"
            "lonely\n"
            "  key1 Iron Key\r\n"
            "scroll Old Scroll\n"
            "extra Never Read\n");
    support::PrintCapture cap;
    PR_LoadPuzzleStrings();
    // Skipped lines do not use up the count: gem, key1 and scroll are the 2 + 1 pairs, so "extra"
    // is not reached. That makes six table entries, while the message counts three pairs.
    EXPECT_EQ(Puzzles(), (std::vector<std::string>{"gem", "Red Gem", "key1", "Iron Key", "scroll",
                                                    "Old Scroll"}));
    EXPECT_EQ(cap.text(), "Read in 3 puzzle piece names\n");
}

TEST_F(TextTables, PuzzleCountIsCapped)
{
    std::string text = "1000\n";
    for (int i = 0; i < 300; i++)
        text += "k" + std::to_string(i) + " Name " + std::to_string(i) + "\n";
    PutText("puzzles.txt", text);
    support::PrintCapture cap;
    PR_LoadPuzzleStrings();
    // Of the 300 pairs offered, 257 are kept: the count is cut to 256 and the usual extra pair is
    // added. The last one is pair 256, with its name at entry 513.
    EXPECT_EQ(puzzle_string_count, 2 * 257);
    EXPECT_STREQ(puzzle_strings + puzzle_string_index[2 * 256 + 1], "Name 256");
}

TEST_F(TextTables, PuzzleTableStaysEmpty)
{
    // In turn: a zero count, which gets no extra pair; a count that is no number; only a key
    // without a name and a blank line; and nothing after the count.
    const char* files[] = {"0\na b\n", "abc\na b\n", "1\nkeyonly\n\n", "3"};
    for (const char* text : files) {
        PutText("puzzles.txt", text);
        support::PrintCapture cap;
        PR_LoadPuzzleStrings();
        EXPECT_EQ(puzzle_string_count, 0) << text;
        EXPECT_EQ(puzzle_string_index, nullptr) << text;
        EXPECT_EQ(cap.text(), "") << text;
    }
    // A missing puzzles.txt is no error, unlike a missing strings.txt or infolist.txt.
    std::filesystem::remove(dir.file("rira1/puzzles.txt"));
    support::PrintCapture cap;
    PR_LoadPuzzleStrings();
    EXPECT_EQ(puzzle_string_count, 0);
    EXPECT_EQ(cap.text(), "");
}

TEST_F(TextTables, ForgottenWithTheLevelMemory)
{
    PutText("strings.txt", "a\n");
    PutText("infolist.txt", "b\n");
    PutText("puzzles.txt", "1\nk v\n");
    support::PrintCapture cap;
    PR_LoadStrings();
    PR_LoadInfoStrings();
    PR_LoadPuzzleStrings();
    // Makes sure there was a table to forget; otherwise the zero checks below would prove nothing.
    ASSERT_EQ(puzzle_string_count, 2);
    // TearDown calls this again, so it must also cope with tables that are already gone.
    PR_ClearProgs();
    EXPECT_EQ(pr_global_strings, nullptr);
    EXPECT_EQ(pr_string_index, nullptr);
    EXPECT_EQ(pr_string_count, 0);
    EXPECT_EQ(pr_global_info_strings, nullptr);
    EXPECT_EQ(pr_info_string_count, 0);
    EXPECT_EQ(puzzle_strings, nullptr);
    EXPECT_EQ(puzzle_string_count, 0);
}

} // namespace
