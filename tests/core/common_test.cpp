/*
 * Pins the results of the core text and number helpers: bounded copy and print, tokenizer, path
 * functions, argument lookup and conversion to int. Some keep state between calls, and the tests
 * lean on it: COM_Parse leaves its token in com_token and returns where to go on, while va reuses
 * its buffers in turn. Arguments, memory and captured output come from scoped support objects that
 * must be alive while the tested call runs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "host/sys_unix.h"
#include "support/support.h"

// The result is the source length, so a value not below the size means the text was cut. Of 10
// digits, 7 fit in 8 bytes before the NUL; size 0 writes nothing, not even the NUL.
TEST(Strl, CopyCutsAndReturnsSourceLength)
{
    char buf[8];
    EXPECT_EQ(x_strlcpy(buf, "0123456789", sizeof(buf)), 10u);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(x_strlcpy(buf, "abc", sizeof(buf)), 3u);
    EXPECT_STREQ(buf, "abc");
    buf[0] = 'Z';
    EXPECT_EQ(x_strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'Z');
}

TEST(Strl, CatAppendsWithinSize)
{
    char buf[10] = "abcdef";
    // Six characters are in use, so 3 of the 5 new ones fit before the NUL; the result is the
    // wanted length, 6 + 5.
    EXPECT_EQ(x_strlcat(buf, "12345", sizeof(buf)), 11u);
    EXPECT_STREQ(buf, "abcdef123");

    char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within the size
    // Without a NUL the whole size counts as used, 4 + 2 = 6, and nothing is written.
    EXPECT_EQ(x_strlcat(full, "xy", sizeof(full)), 6u);
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);

    char fits[8] = "ab";
    EXPECT_EQ(x_strlcat(fits, "cd", sizeof(fits)), 4u);
    EXPECT_STREQ(fits, "abcd");
}

TEST(Strl, SnprintfReportsWholeLengthAndTerminates)
{
    char buf[6];
    EXPECT_EQ(x_snprintf(buf, sizeof(buf), "%s", "hello world"), 11);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(x_snprintf(buf, sizeof(buf), "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(x_snprintf(buf, sizeof(buf), "%s", "12345"), 5);  // exactly fits
    EXPECT_STREQ(buf, "12345");
    buf[0] = 'Q';
    EXPECT_EQ(x_snprintf(buf, 0, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], 'Q');
}

struct ParseCase {
    const char* text;
    const char* token;
    int rest;  // offset of the result, -1 for NULL
};

TEST(ComParse, Tokens)
{
    // In the first row 2 blanks, 10 comment characters, the newline and 3 letters make offset 16.
    // Two slashes open a comment only where a token would start, so a//b stays whole.
    const ParseCase cases[] = {
        {"  // comment\nabc", "abc", 16},
        {"", "", -1},
        {"   \n\t ", "", -1},
        {"// only a comment", "", -1},
        {"\"a; b\nc\" next", "a; b\nc", 8},
        {"\"\" x", "", 2},
        {"\"open to the end", "open to the end", 16},
        {"a//b c", "a//b", 4},
        {"/ x", "/", 1},
        {"{(x)} y", "{(x)}", 5},
        {"\xe9t\xe9 ok", "\xe9t\xe9", 3},
        {"ab\"cd\" e", "ab\"cd\"", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* r = COM_Parse(c.text);
        EXPECT_STREQ(com_token, c.token);
        if (c.rest < 0)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_EQ(r, c.text + c.rest);
    }
    EXPECT_EQ(COM_Parse(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_STREQ(com_token, "");
}

TEST(ComParse, SequenceEndsWithNull)
{
    const char* text = "  // comment\nabc";
    const char* p = COM_Parse(text);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(com_token, "abc");
    // The null result tells the end, not the empty token: an empty pair of quotes also gives an
    // empty token, but a non-null result.
    EXPECT_EQ(COM_Parse(p), nullptr);
    EXPECT_STREQ(com_token, "");
}

TEST(ComParse, LongTokenIsCutAndSkipped)
{
    for (bool quoted : {false, true}) {
        std::string word(2000, 'w');
        std::string text = (quoted ? "\"" + word + "\"" : word) + " next";
        const char* p = COM_Parse(text.c_str());
        // The 977 characters that do not fit are still consumed, with the closing quote, or the
        // next call would return the rest of the word.
        EXPECT_EQ(std::strlen(com_token), 1023u);
        EXPECT_EQ(std::string(com_token), std::string(1023, 'w'));
        p = COM_Parse(p);
        EXPECT_STREQ(com_token, "next");
        EXPECT_NE(p, nullptr);
    }
}

TEST(PathHelpers, SkipStripBase)
{
    EXPECT_STREQ(COM_SkipPath("maps/e1m1.bsp"), "e1m1.bsp");
    EXPECT_STREQ(COM_SkipPath("plain"), "plain");
    EXPECT_STREQ(COM_SkipPath("dir/"), "");

    char out[64];
    COM_StripExtension("progs/player.mdl", out);
    EXPECT_STREQ(out, "progs/player");
    // The cut falls at the first dot, even one in a directory name.
    COM_StripExtension("rira1.d/maps/x.bsp", out);
    EXPECT_STREQ(out, "rira1");
    COM_StripExtension("noext", out);
    EXPECT_STREQ(out, "noext");

    // The name is what stands between the slash before the dot and the dot itself. If there is no
    // dot, or nothing in front of it, the result is ?model?.
    const std::pair<const char*, const char*> bases[] = {
        {"progs/player.mdl", "player"}, {"player.mdl", "player"}, {"noext", "?model?"},
        {"", "?model?"},                {"a.b", "a"},             {"x/.mdl", "?model?"},
        {"d.x/file", "d"},              {"p.", "p"},              {".", "?model?"},
    };
    for (const auto& [in, want] : bases) {
        SCOPED_TRACE(in);
        COM_FileBase(in, out);
        EXPECT_STREQ(out, want);
    }
}

TEST(PathHelpers, DefaultExtension)
{
    // A trailing dot counts as an extension; a dot in a directory or at the very start does not.
    const std::pair<const char*, const char*> cases[] = {
        {"config", "config.cfg"},       {"config.rc", "config.rc"},   {"name.", "name."},
        {".hidden", ".hidden.cfg"},     {"dir.d/name", "dir.d/name.cfg"}, {"", ".cfg"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        char buf[32];
        x_strlcpy(buf, in, sizeof(buf));
        COM_DefaultExtension(buf, ".cfg", sizeof(buf));
        EXPECT_STREQ(buf, want);
    }
    // The result would need 5 + 4 characters and a NUL, 10 bytes for a buffer of 8, so the call
    // throws instead of cutting.
    char small[8] = "abcde";
    try {
        COM_DefaultExtension(small, ".cfg", sizeof(small));
        FAIL() << "no error";
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "COM_DefaultExtension: 232: string buffer overflow!");
    }
}

TEST(PathHelpers, FileExtensionAndCase)
{
    EXPECT_STREQ(COM_FileExtension("maps/e1m1.bsp"), "bsp");
    // The extension starts after the first dot and is cut to 7 characters.
    EXPECT_STREQ(COM_FileExtension("a.b.c"), "b.c");
    EXPECT_STREQ(COM_FileExtension("x.abcdefghij"), "abcdefg");
    EXPECT_STREQ(COM_FileExtension("none"), "");

    char s[] = "MiXeD 1\xc9";
    EXPECT_EQ(x_strlwr(s), s);
    EXPECT_STREQ(s, "mixed 1\xc9");
    EXPECT_STREQ(x_strupr(s), "MIXED 1\xc9");

    const char* names[] = {"Zeta", "alpha", "BETA", "beta2"};
    // qsort passes the addresses of the elements, so the comparison gets pointers to const char*.
    // It ignores case; by byte value BETA and Zeta would come before alpha.
    std::qsort(names, 4, sizeof(names[0]), COM_StrCompare);
    EXPECT_STREQ(names[0], "alpha");
    EXPECT_STREQ(names[1], "BETA");
    EXPECT_STREQ(names[2], "beta2");
    EXPECT_STREQ(names[3], "Zeta");
}

TEST(Va, FiveCallsReuseTheFirstBuffer)
{
    char* p[5];
    for (int i = 0; i < 5; i++)
        p[i] = va("call %d", i);
    // The fifth call lands in the first buffer, so a result must be used or copied before four
    // more calls follow.
    EXPECT_EQ(p[4], p[0]);
    EXPECT_STREQ(p[0], "call 4");
    EXPECT_STREQ(p[1], "call 1");
    EXPECT_STREQ(p[3], "call 3");
    EXPECT_NE(p[1], p[2]);
}

TEST(Va, LongTextIsCutWithDeveloperMessage)
{
    std::string big(1500, 'x');
    float saved = developer.value;
    developer.value = 1;
    std::string out;
    char* r;
    {
        support::PrintCapture cap;
        r = va("%s", big.c_str());
        // The text is copied out here because the capture ends with this block.
        out = cap.text();
    }
    developer.value = saved;
    EXPECT_EQ(std::strlen(r), 1023u);
    EXPECT_EQ(out, "va: overflow (string truncated)\n");

    support::PrintCapture cap;
    r = va("%s", std::string(1023, 'y').c_str());  // fits exactly
    EXPECT_EQ(std::strlen(r), 1023u);
    EXPECT_EQ(cap.text(), "");
}

TEST(CheckParm, PositionOfFirstMatch)
{
    support::ScopedArgs args{"-dedicated", "-safe", "-zone", "512", "-safe", "-Safe"};
    // Index 0 is the program name, which leaves 0 free to mean not found. Of the two matches at 2
    // and 5 the first wins.
    EXPECT_EQ(COM_CheckParm("-safe"), 2);
    EXPECT_EQ(COM_CheckParm("-zone"), 3);
    EXPECT_EQ(COM_CheckParm("-listen"), 0);
    EXPECT_EQ(COM_CheckParm("ironwake"), 0);  // the program name is not an option
    EXPECT_EQ(COM_Argc(), 7);
    EXPECT_STREQ(COM_Argv(4), "512");
    EXPECT_STREQ(COM_Argv(7), "");
    EXPECT_STREQ(COM_Argv(-1), "");
}

TEST(Cmdline, PrintsProgramArguments)
{
    support::ScopedArgs args{"-a", "b c"};
    support::PrintCapture cap;
    COM_Cmdline_f();
    EXPECT_EQ(cap.text(), "cmdline was: ironwake -a b c\n");
}

TEST(Cmdline, AtMostFiftyArguments)
{
    std::vector<std::string> v;
    for (int i = 0; i < 60; i++)
        v.push_back(std::to_string(i));
    support::ScopedArgs args(v);
    support::PrintCapture cap;
    COM_Cmdline_f();
    std::string out = cap.text();
    // The limit of fifty includes the program name, so the last number printed is 48.
    EXPECT_NE(out.find(" 48\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 49"), std::string::npos);
}

TEST(FloatToInt, DefinedForEveryValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Values are truncated toward zero and then held to the int range; 2147483647.9 still
    // truncates to INT_MAX. NaN gives 0.
    const std::pair<double, int> cases[] = {
        {0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {-0.5, 0},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX},
        {1e20, INT_MAX},
        {inf, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.9, INT_MIN},
        {-1e20, INT_MIN},
        {-inf, INT_MIN},
        {std::nan(""), 0},
        {static_cast<double>(std::numeric_limits<float>::max()), INT_MAX},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(COM_FloatToInt(in), want);
    }
    static_assert(COM_FloatToInt(3.7f) == 3);
}

TEST(ComInit, AddsCmdlineAndSetsSafemode)
{
    for (auto [opts, want] : {std::pair{std::vector<std::string>{"-nosound", "-safe"}, 2},
                              std::pair{std::vector<std::string>{"-nosound"}, 0}}) {
        support::ScopedMemory memory;
        support::ScopedArgs args(opts);
        COM_Init();
        // safemode holds the position of -safe among the arguments, here 2, or 0 without it.
        EXPECT_EQ(safemode, want);
        EXPECT_EQ(Cmd_Exists("cmdline"), 1);
    }
    safemode = 0;
}
