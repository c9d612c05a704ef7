/*
 * Feeds text through the console's command buffer, tokenizer, alias expansion and registries, and
 * compares what is printed and what stays queued. Run queues its text behind whatever is waiting,
 * executes the buffer once and returns the output; Waiting shows what that pass left. Commands,
 * aliases and variables live in global lists that put the newest entry first, which is why many
 * expected lists run backwards. The tests of script files also mount a scratch directory, and that
 * has to follow the registry's own setup.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "host/sys_unix.h"
#include "kit/pak.h"
#include "registry_fixture.h"
#include "support/support.h"

namespace {

using CmdTest = RegistryTest;

// What the last run of the recording command saw.
std::vector<std::string> seen_args;
// Starts at a value that stands for no run yet.
int seen_source = -1;
int seen_calls;
// Copies the arguments into strings, so they outlive the next line that is tokenized. The
// arguments and source are replaced on each run, but the call count keeps growing, so a test that
// reads it sets it to 0 first.
void Record_f()
{
    seen_args.clear();
    for (int i = 0; i < Cmd_Argc(); i++)
        seen_args.push_back(Cmd_Argv(i));
    seen_source = cmd_source;
    seen_calls++;
}

// Does nothing, but has an address of its own, which lets a test tell which of two registrations
// won.
void Nothing_f() {}

} // namespace

TEST_F(CmdTest, BufferSplitsCommands)
{
    // echo prints a blank after each argument, hence the blank before each line end. A semicolon
    // inside quotes is kept as text, but a line end is not: the fourth case runs as two commands,
    // and the second one's name is b with a stray quote.
    struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"echo a;echo b\n", "a \nb \n"},
        {"echo a\necho b", "a \nb \n"},
        {"echo \"a;b\" c\n", "a;b c \n"},
        {"echo \"a\nb\"\n", "a \nUnknown command \"b\"\"\n"},  // a line end inside quotes still ends it
        {"echo a;;echo b\n", "a \nb \n"},
        {"   \t \n", ""},
        {"// echo no\n", ""},
        {"echo yes // not this\n", "yes \n"},
        {"ECHO upper\n", "upper \n"},
        {"nosuch thing\n", "Unknown command \"nosuch\"\n"},
    };
    for (auto c : cases) {
        EXPECT_EQ(Run(c.text), c.printed) << c.text;
        EXPECT_EQ(cmd_text.cursize, 0) << c.text;
    }
}

TEST_F(CmdTest, WaitLeavesTheRestForTheNextFrame)
{
    // The wait ends the pass after "a". It is taken out together with its semicolon, so the rest
    // starts cleanly at the next command.
    EXPECT_EQ(Run("echo a;wait;echo b\necho c\n"), "a \n");
    EXPECT_EQ(Waiting(), "echo b\necho c\n");
    support::PrintCapture out;
    Cbuf_Execute();
    EXPECT_EQ(out.text(), "b \nc \n");
    // The wait holds for one pass and has to be cleared, or the buffer would stay stuck.
    EXPECT_EQ(cmd_wait, 0);
}

TEST_F(CmdTest, TooLongCommandIsRefusedWhole)
{
    std::string longcmd = "echo " + std::string(1100, 'x');
    // 5 + 1100 characters is over the limit. The command is dropped up to its semicolon rather
    // than cut short, since a shortened command could do something else; the one after it still
    // runs.
    std::string printed = Run(longcmd + ";echo after\n");
    EXPECT_EQ(printed, "Cbuf_Execute: command longer than 1023 characters ignored\nafter \n");
    // Exactly 1023 characters still run.
    std::string fits = "echo " + std::string(1018, 'y');
    // "echo " is 5 characters, and 5 + 1018 is exactly 1023.
    EXPECT_EQ(Run(fits + "\n"), std::string(1018, 'y') + " \n");
}

TEST_F(CmdTest, TokenizingAndArguments)
{
    Cmd_TokenizeString("one \"two three\"  four // gone");
    EXPECT_EQ(Cmd_Argc(), 3);
    EXPECT_STREQ(Cmd_Argv(0), "one");
    EXPECT_STREQ(Cmd_Argv(1), "two three");
    EXPECT_STREQ(Cmd_Argv(2), "four");
    // An index outside the arguments gives an empty string, not null, so a command can read an
    // argument without checking the count first.
    EXPECT_STREQ(Cmd_Argv(5), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
    // The raw text after the first word, with its quotes, blanks and comment still in place.
    EXPECT_STREQ(Cmd_Args(), "\"two three\"  four // gone");

    Cmd_TokenizeString("alone");
    EXPECT_EQ(Cmd_Argc(), 1);
    EXPECT_STREQ(Cmd_Args(), "");
    Cmd_TokenizeString("a b\nc d");  // stops at the line end
    EXPECT_EQ(Cmd_Argc(), 2);

    std::string many;
    for (int i = 0; i < 90; i++)
        many += "t" + std::to_string(i) + " ";
    Cmd_TokenizeString(many.c_str());
    // Words past the limit are dropped and the ones before it are kept.
    EXPECT_EQ(Cmd_Argc(), MAX_ARGS);
    EXPECT_STREQ(Cmd_Argv(79), "t79");

    // Bytes of 128 and above are text, not blanks.
    Cmd_TokenizeString("\xC3\xA9t\xC3\xA9");
    // Where char is signed these bytes are negative, so a plain comparison with a blank would skip
    // them and lose the word.
    EXPECT_EQ(Cmd_Argc(), 1);
    EXPECT_STREQ(Cmd_Argv(0), "\xC3\xA9t\xC3\xA9");
}

TEST_F(CmdTest, AddCommandRules)
{
    support::PrintCapture out;
    Cmd_AddCommand("rec", Record_f);
    EXPECT_TRUE(Cmd_Exists("rec"));
    EXPECT_FALSE(Cmd_Exists("REC"));  // registration compares exactly
    Cmd_AddCommand("rec", Nothing_f);
    EXPECT_EQ(out.text(), "Cmd_AddCommand: rec already defined\n");
    // The first registration wins; the second changes nothing but the output.
    EXPECT_EQ(cmd_functions->function, Record_f);

    cvar_t full = {"full", const_cast<char*>("1"), 0, 0, 0, nullptr};
    cvar_t empty = {"empty", const_cast<char*>(""), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&full);
    Cvar_RegisterVariable(&empty);
    // The capture keeps everything since it was made, so the earlier message is cleared before the
    // next comparison.
    out.clear();
    Cmd_AddCommand("full", Nothing_f);
    EXPECT_EQ(out.text(), "Cmd_AddCommand: full already defined as a var\n");
    EXPECT_FALSE(Cmd_Exists("full"));
    Cmd_AddCommand("empty", Nothing_f);  // a variable with an empty value does not block
    EXPECT_TRUE(Cmd_Exists("empty"));

    // Registering is allowed only until the host is up. The flag is global, so it is put back at
    // the end, or later registrations would fail too.
    host_initialized = 1;
    try {
        Cmd_AddCommand("late", Nothing_f);
        // Reached only if the call returns; the fatal error arrives here as an exception.
        FAIL();
    } catch (const SysError& e) {
        EXPECT_STREQ(e.what(), "Cmd_AddCommand after host_initialized");
    }
    host_initialized = 0;
}

TEST_F(CmdTest, InitAddsItsCommandsNewestFirst)
{
    // Cmd_Init ran last in the fixture: its commands lead the registry.
    const char* expected[] = {"aliaslist", "cvarlist", "cmdlist", "commands", "wait",   "unaliasall",
                              "unalias",   "alias",    "echo",    "exec",     "stuffcmds"};
    cmd_function_t* c = cmd_functions;
    for (const char* name : expected) {
        // Stops the test before a list that is too short leads to a null pointer being followed.
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->name, name);
        c = c->next;
    }
}

TEST_F(CmdTest, CheckCommand)
{
    cvar_t v = {"somevar", const_cast<char*>("1"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&v);
    Run("alias myalias echo hi\n");
    // The check compares names exactly in all three registries, although running a command ignores
    // case: "ECHO" runs but is not found here. Null and empty names are answered with 0.
    struct {
        const char* name;
        int result;
    } cases[] = {{"echo", 1}, {"somevar", 1}, {"myalias", 1}, {"ECHO", 0}, {"SomeVar", 0},
                 {"MyAlias", 0}, {"", 0},     {nullptr, 0},   {"nothing", 0}};
    for (auto c : cases)
        EXPECT_EQ(Cmd_CheckCommand(c.name), c.result) << (c.name ? c.name : "NULL");
}

TEST_F(CmdTest, Aliases)
{
    EXPECT_EQ(Run("alias greet \"echo hello;echo there\"\n"), "");
    // Calling an alias ignores case, while unalias further down insists on the exact name.
    EXPECT_EQ(Run("GREET\n"), "hello \nthere \n");
    EXPECT_EQ(Run("alias greet\n"), "greet : echo hello;echo there\n\n");
    EXPECT_EQ(Run("alias other echo   two  words\n"), "");
    // Unquoted words are joined again with single blanks, so the extra ones are lost, and a line
    // end is added to make the value a complete command.
    EXPECT_EQ(cmd_alias->value, std::string("echo two words\n"));
    // Each value already ends its own line and the listing adds one more, which gives the empty
    // lines.
    EXPECT_EQ(Run("alias\n"),
              "Current alias commands:\nother : echo two words\n\ngreet : echo hello;echo there\n\n");

    // Redefinition reuses the record.
    cmdalias_t* before = cmd_alias->next;
    Run("alias greet echo again\n");
    // The greet record is still the same one behind other, so a redefinition neither moves it nor
    // makes a second one.
    EXPECT_EQ(cmd_alias->next, before);
    EXPECT_EQ(Run("greet\n"), "again \n");

    EXPECT_EQ(Run("unalias GREET\n"), "No alias named GREET\n");
    EXPECT_EQ(Run("unalias greet\n"), "");
    EXPECT_EQ(Run("alias greet\n"), "No alias named greet\n");
    EXPECT_EQ(Run("unalias\n"), "unalias <name> : delete alias\nunaliasall : delete all aliases\n");
    Run("unaliasall\n");
    EXPECT_EQ(cmd_alias, nullptr);
}

TEST_F(CmdTest, AliasNameAndValueLimits)
{
    // 31 characters and the closing zero fill 32 bytes, so 32 characters are one too many. The
    // length is checked when a value is given; with the name alone it is a plain lookup.
    std::string n31(31, 'n'), n32(32, 'n');
    EXPECT_EQ(Run("alias " + n31 + " echo ok\n"), "");
    EXPECT_EQ(Run(n31 + "\n"), "ok \n");
    EXPECT_EQ(Run("alias " + n32 + " echo no\n"), "Alias name is too long\n");
    EXPECT_EQ(Run("alias " + n32 + "\n"), "No alias named " + n32 + "\n");

    // The value with its line end must fit 1023 characters.
    Cmd_TokenizeString(("alias big " + std::string(1022, 'v')).c_str());
    // Called directly, because "alias big " and 1022 characters come to 1032, more than the buffer
    // accepts as one command.
    Cmd_Alias_f();
    EXPECT_EQ(cmd_alias->value, std::string(1022, 'v') + "\n");
    support::PrintCapture out;
    Cmd_TokenizeString(("alias big " + std::string(1023, 'v')).c_str());
    Cmd_Alias_f();
    EXPECT_EQ(out.text(), "alias value too long!\n");
    // The old value is gone by the time the new one is refused, so the alias remains with an empty
    // line as its value.
    EXPECT_STREQ(cmd_alias->value, "\n");
}

TEST_F(CmdTest, ClientTextRunsOnlyRegisteredCommands)
{
    Cmd_AddCommand("rec", Record_f);
    cvar_t v = {"sayvar", const_cast<char*>("1"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&v);
    Run("alias sayhi \"rec from alias\"\n");

    support::PrintCapture out;
    seen_calls = 0;
    Cmd_ExecuteString("rec one", src_client);
    EXPECT_EQ(seen_calls, 1);
    EXPECT_EQ(seen_source, src_client);
    EXPECT_EQ(seen_args, (std::vector<std::string>{"rec", "one"}));

    // An alias is not expanded: its text would run with the console's rights.
    Cmd_ExecuteString("sayhi", src_client);
    // An empty buffer shows that the alias text was not even queued.
    EXPECT_EQ(cmd_text.cursize, 0);
    Cmd_ExecuteString("sayvar 5", src_client);
    EXPECT_STREQ(v.string, "1");
    EXPECT_EQ(out.text(), "Unknown command \"sayhi\"\nUnknown command \"sayvar\"\n");

    // The same text from the console does both.
    Cmd_ExecuteString("sayhi", src_command);
    // Two line ends: one belongs to the alias value, the other is added when text is inserted.
    EXPECT_EQ(Waiting(), "rec from alias\n\n");
    Cbuf_Execute();
    EXPECT_EQ(seen_args, (std::vector<std::string>{"rec", "from", "alias"}));
    // Text run from the buffer counts as the console's own, which is why a client must not get an
    // alias expanded into it.
    EXPECT_EQ(seen_source, src_command);
    Cmd_ExecuteString("sayvar 5", src_command);
    EXPECT_STREQ(v.string, "5");
}

TEST_F(CmdTest, AddTextDropsWhatDoesNotFit)
{
    std::string fits(CMD_TEXT_SIZE - 1, 'a');
    support::PrintCapture out;
    Cbuf_AddText(fits.c_str());
    // Appending leaves the buffer's last byte free, so one more character is refused, and what was
    // already queued is kept.
    EXPECT_EQ(cmd_text.cursize, CMD_TEXT_SIZE - 1);
    Cbuf_AddText("b");
    EXPECT_EQ(out.text(), "Cbuf_AddText: overflow\n");
    EXPECT_EQ(cmd_text.cursize, CMD_TEXT_SIZE - 1);
}

TEST_F(CmdTest, InsertTextGoesInFrontAndDropsWhatDoesNotFit)
{
    Cbuf_AddText("echo later\n");
    Cbuf_InsertText("echo first");
    // The insert adds a line end of its own; without it the text would run into "echo later" and
    // make one command.
    EXPECT_EQ(Waiting(), "echo first\necho later\n");

    std::string waiting(5000, 'w');
    SZ_Clear(&cmd_text);
    Cbuf_AddText(waiting.c_str());
    support::PrintCapture out;
    std::string big(4000, 'i');
    // 4000 + 1 + 5000 = 9001 bytes is more than the buffer holds.
    Cbuf_InsertText(big.c_str());  // would push the waiting text past the end
    // The waiting text goes too: what runs after the dropped text may need it.
    EXPECT_EQ(out.text(), "Cbuf_InsertText: overflow, the waiting commands are dropped too\n");
    EXPECT_EQ(Waiting(), "");

    // Text, line end and waiting text exactly filling the buffer still go in.
    Cbuf_AddText(waiting.c_str());
    std::string exact(CMD_TEXT_SIZE - 5000 - 1, 'e');
    Cbuf_InsertText(exact.c_str());
    // The line end takes the one byte left out above. Unlike appending, inserting may use the
    // buffer to its last byte.
    EXPECT_EQ(cmd_text.cursize, CMD_TEXT_SIZE);
    EXPECT_EQ(Waiting(), exact + "\n" + waiting);
}

// Text that keeps queueing itself ends within one call, and what it queued
// is dropped; the next call runs as usual.
TEST_F(CmdTest, RunawayAliasesEnd)
{
    const std::string overflow = "Cbuf_InsertText: overflow, the waiting commands are dropped too\n";
    const std::string capped =
        "Cbuf_Execute: more than 4096 aliases and scripts in one go, the waiting commands are dropped\n";
    // The first alias puts two calls in place of each one, so the text grows until an insert
    // overflows. The second swaps one call for one and would go on forever without the count. The
    // strings are held by reference and have to outlive the table.
    struct {
        const char* alias;
        const std::string& printed;
    } cases[] = {
        {"alias a \"a;a\"\n", overflow},  // grows until it no longer fits
        {"alias a a\n", capped},          // never grows
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.alias);
        Run(c.alias);
        EXPECT_EQ(Run("a\necho never\n"), c.printed);
        EXPECT_EQ(cmd_text.cursize, 0);
        // The count starts again with each call, so a runaway alias does no harm to the next one.
        EXPECT_EQ(Run("echo next\n"), "next \n");
    }
}

// The cap counts one call: an alias that waits a frame between its turns
// repeats for as long as it likes.
TEST_F(CmdTest, AliasesRepeatAcrossFrames)
{
    Cmd_AddCommand("rec", Record_f);
    seen_calls = 0;
    Run("alias loop \"rec;wait;loop\"\nloop\n");
    // Run makes the first turn and these calls make 4999 more, well over the 4096 allowed within
    // one call.
    for (int frame = 1; frame < 5000; frame++)
        Cbuf_Execute();
    EXPECT_EQ(seen_calls, 5000);
}

TEST_F(CmdTest, StuffCmds)
{
    // A command runs from a plus to the next plus or minus, so "e1-m1" is cut at its dash and the
    // rest is left out. A second plus directly after the first ends an empty command. The last
    // line end comes from the insert, and with no plus nothing is inserted at all.
    struct {
        std::vector<std::string> args;
        const char* queued;
    } cases[] = {
        {{"-game", "dir", "+map", "e1m1"}, "map e1m1\n\n"},
        {{"+map", "e1-m1"}, "map e1\n\n"},
        {{"+echo", "one", "+echo", "two"}, "echo one \necho two\n\n"},
        {{"++x"}, "\nx\n\n"},
        {{"-dedicated"}, ""},
        {{}, ""},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {"ironwake"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        support::ScopedArgs args(argv);
        SZ_Clear(&cmd_text);
        Cmd_ExecuteString("stuffcmds", src_command);
        EXPECT_EQ(Waiting(), c.queued) << (c.args.empty() ? "" : c.args.back());
    }

    // Queued in front of what waits.
    support::ScopedArgs args({"+echo", "x"});
    SZ_Clear(&cmd_text);
    Cbuf_AddText("echo y\n");
    Cmd_ExecuteString("stuffcmds", src_command);
    // Empty text adds nothing, so this simply runs what is already waiting.
    EXPECT_EQ(Run(""), "x \ny \n");
}

TEST_F(CmdTest, Echo)
{
    EXPECT_EQ(Run("echo\n"), "\n");
    EXPECT_EQ(Run("echo a  \"b c\"\n"), "a b c \n");
}

TEST_F(CmdTest, ListingCommands)
{
    Cmd_AddCommand("map", Nothing_f);
    Cmd_AddCommand("maxplayers", Nothing_f);
    cvar_t a = {"sv_gravity", const_cast<char*>("800"), 0, 0, 0, nullptr};
    cvar_t b = {"sv_friction", const_cast<char*>("4"), 0, 0, 0, nullptr};
    cvar_t c = {"cl_name", const_cast<char*>("x"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&a);
    Cvar_RegisterVariable(&b);
    Cvar_RegisterVariable(&c);
    Run("alias go echo go\nalias gone echo gone\n");

    // The argument is a prefix and its case does not matter. Without one, or with an empty one,
    // everything is listed.
    EXPECT_EQ(Run("cmdlist MA\n"), " maxplayers\n map\n");
    EXPECT_EQ(Run("cvarlist sv_\n"), " sv_friction\n sv_gravity\n");
    EXPECT_EQ(Run("cvarlist\n"), " cl_name\n sv_friction\n sv_gravity\n");
    EXPECT_EQ(Run("aliaslist go\n"), " gone\n go\n");
    EXPECT_EQ(Run("aliaslist \"\"\n"), " gone\n go\n");
}

TEST_F(CmdTest, CompletionLists)
{
    Cmd_AddCommand("map", Nothing_f);
    Cmd_AddCommand("maxplayers", Nothing_f);
    const char* list[MAX_LIST_NAMES] = {};
    // The number is the slot to start filling at, and the result counts the names stored, not the
    // next free slot.
    EXPECT_EQ(ListCommands("Ma", list, 3), 2);
    EXPECT_STREQ(list[3], "maxplayers");
    EXPECT_STREQ(list[4], "map");

    // The last slot is 127: a walk that would go past it stops.
    const char* tail[MAX_LIST_NAMES] = {};
    EXPECT_EQ(ListCommands("ma", tail, 127), 1);
    EXPECT_STREQ(tail[127], "maxplayers");
    EXPECT_EQ(ListCommands("ma", tail, 128), 0);

    support::PrintCapture out;
    // Without a list to fill, the names are printed and the result is 0.
    EXPECT_EQ(ListCommands("ma", nullptr, 0), 0);
    EXPECT_EQ(out.text(), " maxplayers\n map\n");
    out.clear();
    EXPECT_EQ(ListAlias("", list, 0), 0);
    EXPECT_EQ(out.text(), "");
    cvar_t v = {"vid_x", const_cast<char*>("1"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&v);
    // A null prefix also prints, even though a list is passed; a real prefix fills the list in
    // silence.
    EXPECT_EQ(ListCvars(nullptr, list, 0), 0);
    EXPECT_EQ(out.text(), " vid_x\n");
    EXPECT_EQ(ListCvars("VID", list, 0), 1);
    EXPECT_STREQ(list[0], "vid_x");
}

// Scripts and "commands.txt" need the file system over a scratch directory.
class CmdFileTest : public CmdTest {
protected:
    support::TempUserDir dir;
    std::unique_ptr<support::ScopedArgs> args;

    void SetUp() override
    {
        CmdTest::SetUp();
        args = std::make_unique<support::ScopedArgs>(std::initializer_list<const char*>{"-noriftways"});
        support::PrintCapture quiet;
        // Also makes the rira1 directory, which has to exist before Write can put a file there.
        FS_Init();
    }
    void Write(const std::string& name, const std::string& text)
    {
        // Binary mode, so line ends reach the file exactly as the test spells them.
        FILE* f = std::fopen(dir.file("rira1/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

TEST_F(CmdFileTest, ExecRunsAScriptBeforeTheWaitingText)
{
    // The last line has no line end. The insert adds one, which keeps "echo three" apart from the
    // waiting "echo after".
    Write("script.cfg", "echo one\necho two;echo three");
    int mark = Hunk_LowMark();
    Cbuf_AddText("exec script.cfg\necho after\n");
    support::PrintCapture out;
    Cbuf_Execute();
    EXPECT_EQ(out.text(), "execing script.cfg\none \ntwo \nthree \nafter \n");
    // The memory taken to load the script is given back, or each exec would use up more of the
    // hunk.
    EXPECT_EQ(Hunk_LowMark(), mark);

    EXPECT_EQ(Run("exec script\n"), "couldn't exec script\n");  // no extension is added
    EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n");
    EXPECT_EQ(Run("exec a b\n"), "exec <filename> : execute a script file\n");
}

TEST_F(CmdFileTest, ScriptThatExecsItselfEnds)
{
    Write("self.cfg", "exec self.cfg");  // each turn queues the same text again
    std::string printed = Run("exec self.cfg\necho never\n");
    std::string execing;
    // Each exec counts as one turn, just as an alias does. The queued text stays the same size, so
    // the count ends it, not an overflow.
    for (int i = 0; i < 4096; i++)
        execing += "execing self.cfg\n";
    EXPECT_EQ(printed, execing +
                           "Cbuf_Execute: more than 4096 aliases and scripts in one go, the waiting commands "
                           "are dropped\n");
    EXPECT_EQ(cmd_text.cursize, 0);
}

TEST_F(CmdFileTest, ExecOfAScriptInAPak)
{
    kit::PakWriter().add("cfg/inpak.cfg", "echo packed\n").write(dir.file("rira1/pak0.pak"));
    support::PrintCapture quiet;
    // The archive was written after SetUp had mounted the directory, so it has to be mounted again
    // to be found.
    FS_Init();
    quiet.clear();
    EXPECT_EQ(Run("exec cfg/inpak.cfg\n"), "execing cfg/inpak.cfg\npacked \n");
}

TEST_F(CmdFileTest, CommandsWritesTheListsUnderTheUserDirectory)
{
    cvar_t v = {"vol", const_cast<char*>("1"), 0, 0, 0, nullptr};
    Cvar_RegisterVariable(&v);
    Run("alias jump \"echo up\"\n");
    Run("commands\n");
    std::string text = support::ReadFile(std::string(fs_userdir) + "/commands.txt");
    std::string expected = "\n\nConsole Commands:\n";
    // Built from the live registry, so a newly added command does not break the test.
    for (cmd_function_t* c = cmd_functions; c; c = c->next)
        expected += std::string("   ") + c->name + "\n";
    // The value's own line end and the one written after it leave an empty line below each alias.
    expected += "\n\nAlias Commands:\n   jump :\n\techo up\n\n";
    expected += "\n\nConsole Variables:\n   vol\n";
    EXPECT_EQ(text, expected);
    // An empty registry would match its own walk above, so one known command is looked for by
    // name.
    EXPECT_NE(text.find("   path\n"), std::string::npos);
}
