/*
 * Exercises the registry of console variables: entry, setting, locks, announcements, console use
 * and the writing of archived values. A test builds a cvar_t with make and registers it, after
 * which the registry links that very struct and Cvar_Set finds it by name and updates its text,
 * float and integer together. Announcements go out through cvar_hooks, which one test points at
 * local functions that record the text in broadcasts.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "registry_fixture.h"
#include "support/support.h"

namespace {

using CvarTest = RegistryTest;

// The default is only borrowed, and the const_cast just satisfies the field type. Registration
// replaces the pointer with a copy, so a literal can be passed.
cvar_t make(const char* name, const char* def, int flags = 0)
{
    return cvar_t{name, const_cast<char*>(def), flags, 0, 0, nullptr};
}

// A recording stand-in for the server's print to all clients.
int server_active;
std::vector<std::string> broadcasts;
int ServerActive() { return server_active; }
void Broadcast(const char* fmt, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    broadcasts.push_back(text);
}

} // namespace

TEST_F(CvarTest, RegisterCopiesTheDefault)
{
    static const char def[] = "2.5";
    cvar_t v = make("gravity", def, CVAR_ARCHIVE);
    Cvar_RegisterVariable(&v);
    // The struct itself is the list node, so it must outlive its time in the registry.
    EXPECT_EQ(cvar_vars, &v);
    EXPECT_STREQ(v.string, "2.5");
    EXPECT_NE(v.string, def);  // the registry owns a copy
    EXPECT_EQ(v.value, 2.5f);
    EXPECT_EQ(v.integer, 2);
    EXPECT_EQ(v.flags, CVAR_ARCHIVE | CVAR_SET);

    std::string longdef(600, 'd');
    cvar_t l = make("long", longdef.c_str());
    Cvar_RegisterVariable(&l);
    // A default longer than CVAR_DEFAULT_MAX is cut to that length, not refused.
    EXPECT_EQ(std::string(l.string), longdef.substr(0, CVAR_DEFAULT_MAX));
}

TEST_F(CvarTest, RegisterRefusals)
{
    cvar_t a = make("dup", "1"), b = make("dup", "2"), c = make("echo", "3");
    Cvar_RegisterVariable(&a);
    support::PrintCapture out;
    Cvar_RegisterVariable(&b);
    Cvar_RegisterVariable(&c);
    EXPECT_EQ(out.text(), "Can't register variable dup, already defined\n"
                          "Cvar_RegisterVariable: echo is a command\n");
    // A refused variable is not linked at all, so the list still holds just the first one.
    EXPECT_EQ(cvar_vars, &a);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_STREQ(Cvar_VariableString("dup"), "1");
}

TEST_F(CvarTest, SetStoresValueAndNumbers)
{
    cvar_t v = make("x", "0");
    Cvar_RegisterVariable(&v);
    struct {
        const char* text;
        float value;
        // Number parsing stops at the first character that does not fit, so 12abc gives 12 and abc
        // gives 0. The integer is truncated and held to the int range, with 0 for NaN.
        int integer;
    } cases[] = {{"1.5", 1.5f, 1}, {"-2.7", -2.7f, -2}, {"abc", 0, 0},    {"12abc", 12, 12},
                 {"1e20", 1e20f, INT_MAX}, {"-1e20", -1e20f, INT_MIN}, {"nan", 0, 0}, {"", 0, 0}};
    for (auto c : cases) {
        Cvar_Set("x", c.text);
        EXPECT_STREQ(v.string, c.text);
        // NaN compares unequal even to itself, so the float check would fail for this row.
        if (c.text != std::string("nan")) {
            EXPECT_EQ(v.value, c.value) << c.text;
            EXPECT_EQ(Cvar_VariableValue("x"), c.value) << c.text;
        }
        EXPECT_EQ(v.integer, c.integer) << c.text;
    }

    // A value of the same length is overwritten in place; another length gets a new string.
    Cvar_Set("x", "ab");
    char* p = v.string;
    Cvar_Set("x", "cd");
    EXPECT_EQ(v.string, p);
    // The source lies inside the string being replaced, and its length differs, so the new copy
    // must be made before the old string is released.
    Cvar_Set("x", v.string + 1);  // a value taken from the old string itself
    EXPECT_STREQ(v.string, "d");

    support::PrintCapture out;
    Cvar_Set("nosuch", "1");
    EXPECT_EQ(out.text(), "Cvar_Set: variable nosuch not found\n");
    EXPECT_EQ(Cvar_VariableValue("nosuch"), 0);
    EXPECT_STREQ(Cvar_VariableString("nosuch"), "");
    EXPECT_EQ(Cvar_FindVar("X"), nullptr);  // names are case-sensitive
}

TEST_F(CvarTest, ReadOnlyAndLockedIgnoreSets)
{
    cvar_t ro = make("ro", "7", CVAR_ROM);
    cvar_t lk = make("lk", "1");
    Cvar_RegisterVariable(&ro);
    Cvar_RegisterVariable(&lk);
    EXPECT_STREQ(ro.string, "7");  // entered with its default all the same
    EXPECT_TRUE(ro.flags & CVAR_ROM);

    support::PrintCapture out;
    Cvar_Set("ro", "8");
    EXPECT_STREQ(ro.string, "7");

    Cvar_LockVar("lk");
    Cvar_Set("lk", "2");
    EXPECT_STREQ(lk.string, "1");
    Cvar_UnlockVar("lk");
    Cvar_Set("lk", "2");
    EXPECT_STREQ(lk.string, "2");

    Cvar_LockVar("lk");
    Cvar_LockVar("ro");
    // Unknown names are ignored too; the empty capture at the end covers these calls as well.
    Cvar_LockVar("missing");
    Cvar_UnlockVar("missing");
    Cvar_UnlockAll();
    EXPECT_FALSE(lk.flags & CVAR_LOCKED);
    EXPECT_FALSE(ro.flags & CVAR_LOCKED);
    EXPECT_TRUE(ro.flags & CVAR_ROM);  // read-only is not a lock
    Cvar_Set("lk", "3");
    EXPECT_STREQ(lk.string, "3");
    EXPECT_EQ(out.text(), "");  // ignored silently
}

TEST_F(CvarTest, NotifyAnnouncesRealChangesToAnActiveServer)
{
    cvar_hooks = {ServerActive, Broadcast};
    server_active = 1;
    broadcasts.clear();
    cvar_t v = make("fraglimit", "0", CVAR_NOTIFY);
    Cvar_RegisterVariable(&v);  // the set of the entry itself takes effect
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"\"fraglimit\" changed to \"0\"\n"}));
    broadcasts.clear();

    // Setting the text it already has is no change, so nothing is announced.
    Cvar_Set("fraglimit", "0");
    EXPECT_TRUE(broadcasts.empty());
    Cvar_Set("fraglimit", "10");
    EXPECT_EQ(broadcasts, (std::vector<std::string>{"\"fraglimit\" changed to \"10\"\n"}));

    server_active = 0;
    Cvar_Set("fraglimit", "20");
    // With the server inactive the value still changes, but the count stays at the one message
    // from before.
    EXPECT_EQ(broadcasts.size(), 1u);
    EXPECT_STREQ(v.string, "20");

    cvar_t quiet = make("quiet", "0");
    server_active = 1;
    Cvar_RegisterVariable(&quiet);
    Cvar_Set("quiet", "5");
    EXPECT_EQ(broadcasts.size(), 1u);
}

TEST_F(CvarTest, CoopAndDeathmatchExcludeEachOther)
{
    // The coupling works on these two global variables, so they are filled in here instead of
    // using locals.
    coop = make("coop", "0");
    deathmatch = make("deathmatch", "0");
    Cvar_RegisterVariable(&coop);
    Cvar_RegisterVariable(&deathmatch);

    Cvar_Set("coop", "1");
    Cvar_Set("deathmatch", "1");
    // A nonzero integer in one variable sets the other to 0, so the one set last wins.
    EXPECT_STREQ(coop.string, "0");
    EXPECT_STREQ(deathmatch.string, "1");
    Cvar_Set("coop", "2");
    EXPECT_STREQ(deathmatch.string, "0");
    EXPECT_EQ(coop.integer, 2);
    Cvar_Set("deathmatch", "0");  // clearing one leaves the other alone
    EXPECT_STREQ(coop.string, "2");
    Cvar_Set("deathmatch", "0.5");  // integer 0: no coupling
    EXPECT_STREQ(coop.string, "2");
}

TEST_F(CvarTest, SetValueText)
{
    cvar_t v = make("n", "0");
    Cvar_RegisterVariable(&v);
    struct {
        float in;
        const char* text;
    } cases[] = {{3, "3"},     {0.1f, "0.1"}, {-2.5f, "-2.5"}, {1.5f, "1.5"},
                 {0.25f, "0.25"}, {0, "0"},   {-7, "-7"},       {1e20f, "100000002004087734272.0"}};
    for (auto c : cases) {
        Cvar_SetValue("n", c.in);
        EXPECT_STREQ(v.string, c.text) << c.in;
    }
}

TEST_F(CvarTest, ConsoleSyntax)
{
    cvar_t v = make("skillz", "1");
    Cvar_RegisterVariable(&v);
    EXPECT_EQ(Run("skillz\n"), "\"skillz\" is \"1\"\n");
    // Only the first argument is used, so 4 is dropped; quotes are needed for a value with blanks.
    EXPECT_EQ(Run("skillz 3 4\n"), "");
    EXPECT_STREQ(v.string, "3");
    EXPECT_EQ(Run("skillz \"two words\"\n"), "");
    EXPECT_STREQ(v.string, "two words");
    EXPECT_EQ(Run("SKILLZ 5\n"), "Unknown command \"SKILLZ\"\n");

    // Cvar_Command looks at the line tokenized last and returns 0 when its first word names no
    // variable, so the caller can go on to report it.
    Cmd_TokenizeString("nothing");
    EXPECT_EQ(Cvar_Command(), 0);
}

TEST_F(CvarTest, FindVarAfter)
{
    cvar_t a = make("a", "1", CVAR_SERVERINFO), b = make("b", "1"), c = make("c", "1", CVAR_SERVERINFO);
    Cvar_RegisterVariable(&a);
    Cvar_RegisterVariable(&b);
    Cvar_RegisterVariable(&c);  // registry order: c, b, a
    // An empty name starts at the head of the list; otherwise the search begins behind the named
    // entry. Nonzero flags skip entries without them, so from c it passes b and stops at a. An
    // unknown name gives null.
    EXPECT_EQ(Cvar_FindVarAfter("", 0), &c);
    EXPECT_EQ(Cvar_FindVarAfter("c", 0), &b);
    EXPECT_EQ(Cvar_FindVarAfter("c", CVAR_SERVERINFO), &a);
    EXPECT_EQ(Cvar_FindVarAfter("a", 0), nullptr);
    EXPECT_EQ(Cvar_FindVarAfter("zz", 0), nullptr);
    EXPECT_EQ(Cvar_FindVarAfter("", CVAR_ARCHIVE), nullptr);
}

TEST_F(CvarTest, ArchivedValuesCannotRunCommandsWhenReadBack)
{
    // A lambda without captures can reach this counter only because it is static, so it is set to
    // 0 by hand.
    static int quits;
    quits = 0;
    Cmd_AddCommand("quit", [] { quits++; });
    cvar_t name = make("_cl_name", "player", CVAR_ARCHIVE);
    cvar_t other = make("other", "1");
    cvar_t vol = make("volume", "0.7", CVAR_ARCHIVE);
    Cvar_RegisterVariable(&name);
    Cvar_RegisterVariable(&other);
    Cvar_RegisterVariable(&vol);
    Cvar_Set("_cl_name", "a\";quit;\"\r\nquit");

    char buf[512] = {};
    // The stream gets one byte less than the buffer, so the last zero byte stays as terminator.
    FILE* f = fmemopen(buf, sizeof buf - 1, "w");
    ASSERT_NE(f, nullptr);
    Cvar_WriteVariables(f);
    std::fclose(f);
    // Variables without CVAR_ARCHIVE are left out, and the newest comes first. Quotes, carriage
    // returns and newlines are dropped from the value; the semicolons may stay because inside the
    // quotes they do not separate commands.
    EXPECT_STREQ(buf, "volume \"0.7\"\n_cl_name \"a;quit;quit\"\n");

    Run(buf);
    EXPECT_EQ(quits, 0);
    EXPECT_STREQ(name.string, "a;quit;quit");
}
