/*
 * Checks how string indexes map to text: indexes from zero up are offsets into the loaded
 * program's string block, negative ones name slots in a table of engine strings. Each test starts
 * from a freshly loaded program with one string and an empty function, so only slot 0 is taken and
 * new indexes run down from -2. The tests assert exact indexes, so the order of registrations
 * within a test matters.
 */
#include <string>

#include "core/print.h"
#include "progs_harness.h"

namespace {

using progs_test::VmTest;

struct Strings : VmTest {
    void SetUp() override
    {
        VmTest::SetUp();
        kit::ProgsBuilder b(kit::Layout::v112);
        hello = b.String("hello");
        kit::Func f = b.Function("main");
        b.Begin(f);
        b.End();
        Load(b);
    }
    int hello = 0;
    std::string ErrorOf(int index)
    {
        try {
            PR_GetString(index);
        } catch (const HostError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(Strings, ProgramAndEngineIndexes)
{
    EXPECT_STREQ(PR_GetString(0), "");
    EXPECT_STREQ(PR_GetString(hello), "hello");
    EXPECT_STREQ(PR_GetString(hello + 2), "llo");
    EXPECT_STREQ(PR_GetString(-1), "");
    EXPECT_EQ(pr_numknownstrings, 1);
    EXPECT_EQ(PR_SetEngineString(nullptr), 0);

    // Two arrays have distinct addresses, whereas equal literals could be merged into one.
    static const char a[] = "same";
    static const char b[] = "same";
    int ia = PR_SetEngineString(a);
    EXPECT_EQ(ia, -2);
    EXPECT_EQ(PR_SetEngineString(a), ia);  // the same pointer: the same index
    EXPECT_EQ(PR_SetEngineString(b), -3);  // an equal text elsewhere: a new one
    EXPECT_EQ(PR_GetString(ia), a);

    EXPECT_EQ(ErrorOf(pr_stringssize), "PR_GetString: invalid string offset " +
                                           std::to_string(pr_stringssize) + "\n");
    // Slot n has index -1 - n; slots 0 to 2 are taken, so -4 is the first unused one.
    EXPECT_EQ(ErrorOf(-4), "PR_GetString: invalid string offset -4\n");
    EXPECT_EQ(ErrorOf(-2147483647 - 1), "PR_GetString: invalid string offset -2147483648\n");
    pr_knownstrings[1] = nullptr;
    EXPECT_EQ(ErrorOf(-2), "PR_GetString: attempt to get a non-existant string -2\n");
}

TEST_F(Strings, ProgramTextIsNoEngineString)
{
    // The address just past the block must be refused as well.
    for (const char* p : {pr_strings, pr_strings + 1, pr_strings + pr_stringssize}) {
        try {
            PR_SetEngineString(p);
            FAIL();
        } catch (const HostError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("PR_SetEngineString: \"") + p + "\" is in pr_strings area\n");
        }
    }
}

TEST_F(Strings, TableGrowsBy256AndIsRebuiltPerLevel)
{
    developer.value = 1;
    developer.integer = 1;
    // Each row is an empty string at its own address, so each takes a new slot: 1 + 300 = 301, too
    // many for 256 but not for 512.
    static char texts[300][2];
    support::PrintCapture cap;
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(PR_SetEngineString(texts[i]), -2 - i);
    developer.value = 0;
    developer.integer = 0;
    EXPECT_EQ(pr_numknownstrings, 301);
    EXPECT_EQ(pr_maxknownstrings, 512);
    std::string out = cap.text();
    EXPECT_NE(out.find("PR_AllocStringSlots: realloc'ing for 512 slots\n"), std::string::npos);
    EXPECT_EQ(out.find("realloc'ing for 768"), std::string::npos);
    // The first and last match coincide, so the message was printed once.
    EXPECT_EQ(out.find("realloc'ing for 512"), out.rfind("realloc'ing for 512"));

    char* buf = nullptr;
    EXPECT_EQ(PR_AllocString(0, &buf), 0);
    EXPECT_EQ(buf, nullptr);
    int idx = PR_AllocString(6, &buf);
    ASSERT_NE(buf, nullptr);
    std::snprintf(buf, 6, "level");
    EXPECT_EQ(idx, -302);
    EXPECT_STREQ(PR_GetString(idx), "level");

    // The next load starts a fresh table: old engine indexes are gone.
    PR_LoadProgs("start");
    EXPECT_EQ(pr_numknownstrings, 1);
    EXPECT_STREQ(PR_GetString(-1), "");
    EXPECT_THROW(PR_GetString(idx), HostError);
    // This pointer had index -7 before the reload.
    EXPECT_EQ(PR_SetEngineString(texts[5]), -2);
}

} // namespace
