// Key names, bindings and the "bind" lines of the configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/errors.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "platform/vid_sdl.h"
#include "support/support.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/menu.h"

namespace {

// Drives the keyboard code through Key_Event and console commands, and checks what comes out:
// queued command text, the edited line, printed text and the binding table. The fixture gives each
// test its own memory block and resets the global key, console, client and command state around
// it. SetUp has to prepare memory and the command system before Key_Init, and TearDown drops the
// pointers into the block before freeing it.
class KeysTest : public ::testing::Test {
protected:
    // 4 MiB, a multiple of the 64-byte alignment, as aligned_alloc expects of its size.
    static constexpr int kBlock = 4 << 20;
    void* block_ = nullptr;
    void SetUp() override
    {
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        cmd_wait = 0;
        host_initialized = 0;
        block_ = std::aligned_alloc(64, kBlock);
        Memory_Init(block_, kBlock);
        Cbuf_Init();
        Cmd_Init();
        for (auto& b : keybindings)
            b = nullptr;
        ResetKeyState();
        Key_Init();
    }
    // SetUp calls this before Key_Init: the tests expect the edit line to start with its "]"
    // prompt, which emptying the lines afterwards would erase.
    static void ResetKeyState()
    {
        Key_ClearStates();
        for (auto& line : key_lines)
            line[0] = 0;
        edit_line = history_line = 0;
        key_insert = 0;
        key_dest = KD_GAME;
        key_count = 0;
        key_lastpress = 0;
        shift_down = 0;
        chat_buffer[0] = 0;
        chat_bufferlen = 0;
        team_message = 0;
        con_forcedup = 0;
        con_backscroll = 0;
        m_state = 0;
        cls = client_static_t{};
        cl = client_state_t{};
    }
    void TearDown() override
    {
        for (auto& b : keybindings)
            b = nullptr;
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        cmd_text = {};
        // Tokenizing an empty string lets go of the last command's words, which are zone blocks,
        // so it has to come before the free.
        Cmd_TokenizeString("");
        ResetKeyState();
        std::free(block_);
    }
    // Executes the text at once, past the command buffer, so Queued() shows only what a key or
    // command has added there.
    std::string Run(const char* text)
    {
        support::PrintCapture out;
        Cmd_ExecuteString(text, src_command);
        return out.text();
    }
    // The command text queued so far, and emptied.
    std::string Queued()
    {
        // The length comes from cursize, as the buffer is not read as a terminated string.
        // Resetting it makes the next call return only newer text.
        std::string s(reinterpret_cast<const char*>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
        cmd_text.cursize = 0;
        return s;
    }
    // The release matters: without it a second press of the same key would count as a repeat.
    static void Tap(int key)
    {
        Key_Event(key, 1);
        Key_Event(key, 0);
    }
    static void Type(const char* text)
    {
        // The cast keeps characters above 127 from turning into negative key numbers, which
        // Key_Event drops.
        for (const char* c = text; *c; c++)
            Tap(static_cast<unsigned char>(*c));
    }
    static std::string Line() { return key_lines[edit_line]; }
    std::string Written()
    {
        FILE* f = tmpfile();
        Key_WriteBindings(f);
        // After writing, the file position equals the number of bytes written, so it sizes the
        // string before the rewind.
        std::string s(static_cast<size_t>(ftell(f)), 0);
        rewind(f);
        if (!s.empty() && fread(s.data(), 1, s.size(), f) != s.size())
            s.clear();
        fclose(f);
        return s;
    }
};

TEST_F(KeysTest, Names)
{
    struct Case {
        int key;
        const char* name;
    } cases[] = {
        {-1, "<KEY NOT FOUND>"}, {33, "!"}, {'a', "a"}, {126, "~"}, {32, "SPACE"}, {9, "TAB"},
        {135, "F1"}, {242, "AUX32"}, {255, "PAUSE"}, {59, ";"}, {1, "<UNKNOWN KEYNUM>"}, {160, "<UNKNOWN KEYNUM>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Key_KeynumToString(c.key), c.name) << c.key;
    // Longer names match in either case, while a single character stands for itself: "A" gives 65,
    // not the 97 of 'a'.
    EXPECT_EQ(Key_StringToKeynum("f1"), 135);
    EXPECT_EQ(Key_StringToKeynum("A"), 'A');
    EXPECT_EQ(Key_StringToKeynum("semicolon"), 59);
    EXPECT_EQ(Key_StringToKeynum("nosuchkey"), -1);
}

TEST_F(KeysTest, BindCommands)
{
    EXPECT_EQ(Run("bind"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(Run("bind nosuchkey x"), "\"nosuchkey\" isn't a valid key\n");
    EXPECT_EQ(Run("bind a"), "\"a\" is not bound\n");
    Run("bind SPACE +jump");
    Run("bind f1 \"echo help\"");
    Run("bind a +attack");
    // The reply repeats the name as typed, whereas the written file uses the table's spelling,
    // "SPACE".
    EXPECT_EQ(Run("bind space"), "\"space\" = \"+jump\"\n");
    // Lines come out in key number order, not in the order of binding: 32, then 97, then 135.
    EXPECT_EQ(Written(), "bind \"SPACE\" \"+jump\"\nbind \"a\" \"+attack\"\nbind \"F1\" \"echo help\"\n");
    Run("unbind a");
    EXPECT_EQ(Run("unbind"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Written(), "bind \"SPACE\" \"+jump\"\nbind \"F1\" \"echo help\"\n");
    Run("unbindall");
    EXPECT_EQ(Written(), "");
}

TEST_F(KeysTest, WrittenBindingCannotCarryASecondCommand)
{
    // Were the quotes written as they are, the argument would end after "echo a", and quit would
    // run as a command of its own when the file is read back. Without them the semicolons stay
    // inside one quoted argument.
    Key_SetBinding('q', "echo a\";quit;\"");
    EXPECT_EQ(Written(), "bind \"q\" \"echo a;quit;\"\n");
}

TEST_F(KeysTest, BoundCommandsOnPressAndRelease)
{
    Key_SetBinding(K_SPACE, "+attack");
    // The '!' binding stands in for a key pressed with shift and let go without it: the release
    // then arrives as '1', and must still end the jump.
    Key_SetBinding('!', "+jump");
    Key_SetBinding(K_F1, "help");
    // The rows run in order and share the held-key state, so moving or dropping one changes what
    // later rows expect. A '+' binding queues its text with the key number, 32 for K_SPACE, and
    // the release queues the same with '-'. A plain command such as "help" has no release text.
    struct Case {
        int dest;
        int key;
        int down;
        const char* queued;
    } cases[] = {
        {KD_GAME, K_SPACE, 1, "+attack 32\n"},
        {KD_GAME, K_SPACE, 1, ""},  // held: no repeat in the game
        {KD_GAME, K_SPACE, 0, "-attack 32\n"},
        {KD_GAME, '1', 0, "-jump 49\n"},  // the shifted key's '+' binding ends too
        {KD_GAME, K_F1, 1, "help\n"},
        {KD_CONSOLE, K_F1, 1, "help\n"},  // still held: repeats run in the console
        {KD_CONSOLE, K_F1, 0, ""},
        {KD_CONSOLE, K_SPACE, 1, ""},  // ...a console key edits the line
        {KD_CONSOLE, K_SPACE, 0, "-attack 32\n"},  // releases run whatever has the keys
        {KD_MENU, K_F1, 0, ""},
        {KD_MENU, K_F1, 1, "help\n"},  // F1..F12 run in the menu
        {KD_MENU, K_SPACE, 1, ""},
        {KD_MENU, K_SPACE, 0, "-attack 32\n"},
    };
    for (const Case& c : cases) {
        key_dest = c.dest;
        Key_Event(c.key, c.down);
        EXPECT_EQ(Queued(), c.queued) << c.dest << " " << c.key << " " << c.down;
    }
    // Of the four K_SPACE presses only the one sent to the console typed a space.
    EXPECT_EQ(Line(), "] ");
}

TEST_F(KeysTest, RepeatsInConsoleAndForcedUpConsole)
{
    key_dest = KD_CONSOLE;
    // No release between the two presses, so the second is a repeat, and here it types again.
    Key_Event('x', 1);
    Key_Event('x', 1);
    EXPECT_EQ(Line(), "]xx");
    Key_Event('x', 0);

    // No level: the console is forced up and the game's console keys edit it.
    key_dest = KD_GAME;
    con_forcedup = 1;
    // Bound so that the empty queue below proves the key went to the line and not to its command.
    Key_SetBinding('y', "echo y");
    Key_Event('y', 1);
    Key_Event('y', 1);
    EXPECT_EQ(Line(), "]xxyy");
    EXPECT_EQ(Queued(), "");
}

TEST_F(KeysTest, EscapeByDestinationAndNeverItsBinding)
{
    // A binding that would show up in the queue if any of the Escape presses below ran it.
    Key_SetBinding(K_ESCAPE, "quit");
    Tap(K_ESCAPE);
    EXPECT_EQ(key_dest, KD_MENU);
    Tap(K_ESCAPE);  // the menu gets the key and leaves
    EXPECT_EQ(key_dest, KD_GAME);
    key_dest = KD_CONSOLE;
    Tap(K_ESCAPE);
    EXPECT_EQ(key_dest, KD_MENU);
    key_dest = KD_CHAT;
    Type("hi");
    Tap(K_ESCAPE);
    EXPECT_EQ(key_dest, KD_GAME);
    EXPECT_STREQ(chat_buffer, "");
    EXPECT_EQ(Queued(), "");
    EXPECT_EQ(Run("unbind ESCAPE"), "");
    EXPECT_EQ(keybindings[K_ESCAPE], nullptr);
    // 7 is no known destination, and Escape raises an error there instead of picking one.
    key_dest = 7;
    EXPECT_THROW(Key_Event(K_ESCAPE, 1), SysError);
}

TEST_F(KeysTest, SpecialRulesOfAPress)
{
    // Only the next key is wanted: the event is recorded, nothing else.
    Key_SetBinding('k', "kill");
    key_count = -1;
    Key_Event('k', 1);
    EXPECT_EQ(key_lastpress, 'k');
    EXPECT_EQ(Queued(), "");
    // The wait covers one press only: after this release the same key runs its binding again.
    Key_Event('k', 0);
    Key_Event('k', 1);
    EXPECT_EQ(Queued(), "kill\n");
    Key_Event('k', 0);

    cl.intermission = 12;
    Key_Event('k', 1);
    // The press queues the map change first and still runs its own binding after it.
    EXPECT_EQ(Queued(), "map keep1\nkill\n");
    Key_Event('k', 0);
    cl.intermission = 0;

    // A demo plays: a console key opens the menu in place of its binding.
    cls.demo_playback = 1;
    Key_Event('k', 1);
    EXPECT_EQ(key_dest, KD_MENU);
    EXPECT_EQ(Queued(), "");
    Key_Event('k', 0);
    cls.demo_playback = 0;
    key_dest = KD_GAME;

    {
        support::PrintCapture out;
        Key_Event(K_MOUSE1 + 1, 1);
        EXPECT_EQ(out.text(), "MOUSE2 is unbound, hit F4 to set.\n");
    }
    Key_Event(-1, 1);  // outside the key tables: dropped
    Key_Event(256, 1);
    // The dropped events are not recorded either, so the last key is still the mouse button.
    EXPECT_EQ(key_lastpress, K_MOUSE1 + 1);

    // Both modifiers must be held while K_DEL goes down, hence Key_Event and not Tap. This comes
    // last because the error cuts the event short.
    Key_Event(K_CTRL, 1);
    Key_Event(K_ALT, 1);
    EXPECT_THROW(Key_Event(K_DEL, 1), SysError);
}

TEST_F(KeysTest, LineEditing)
{
    key_dest = KD_CONSOLE;
    Type("abcd");
    // The position counts the prompt: "]" is index 0, so four letters leave the cursor at 5.
    EXPECT_EQ(key_linepos, 5);
    // Two steps left go from 5 to 3, on 'c'. BACKSPACE removes index 2, the 'b', and leaves the
    // cursor there, so 'X' then replaces 'c'.
    Tap(K_LEFTARROW);
    Tap(K_LEFTARROW);
    Tap(K_BACKSPACE);  // removes 'b'
    EXPECT_EQ(Line(), "]acd");
    EXPECT_EQ(key_linepos, 2);
    Tap('X');  // overwrite mode
    EXPECT_EQ(Line(), "]aXd");
    Tap(K_INS);
    Tap('Y');
    EXPECT_EQ(Line(), "]aXYd");
    // After inserting 'Y' at 3 the cursor is at 4, on the 'd' that this removes.
    Tap(K_DEL);
    EXPECT_EQ(Line(), "]aXY");
    Tap(K_DEL);  // at the end: nothing
    Tap(K_HOME);
    EXPECT_EQ(key_linepos, 1);
    // Position 1 is the lower limit: neither key may pass or erase the prompt.
    Tap(K_LEFTARROW);
    Tap(K_BACKSPACE);
    EXPECT_EQ(key_linepos, 1);
    Tap(K_END);
    EXPECT_EQ(key_linepos, 4);
    Key_Event(K_SHIFT, 1);
    Tap('1');
    Key_Event(K_SHIFT, 0);
    EXPECT_EQ(Line(), "]aXY!");
    // Back to overwrite mode, so the characters below meet the length limit in that mode first.
    Tap(K_INS);

    // A full line takes no more characters; insert mode drops the last one.
    for (int i = 0; i < 300; i++)
        Tap('z');
    EXPECT_EQ(Line().size(), 255u);
    EXPECT_EQ(key_linepos, 255);
    Tap(K_HOME);
    Tap(K_INS);
    Tap('q');
    EXPECT_EQ(Line().size(), 255u);
    EXPECT_EQ(Line().substr(0, 6), "]qaXY!");
    EXPECT_EQ(Line().back(), 'z');
    EXPECT_EQ(Queued(), "");

    std::string echo;
    {
        support::PrintCapture out;
        Tap(K_ENTER);
        echo = out.text();
    }
    EXPECT_EQ(Queued(), std::string(key_lines[0] + 1) + "\n");
    EXPECT_EQ(echo, std::string(key_lines[0]) + "\n");
    EXPECT_EQ(edit_line, 1);
    EXPECT_EQ(Line(), "]");
}

TEST_F(KeysTest, HistoryAndRetyping)
{
    key_dest = KD_CONSOLE;
    Type("ab");
    Tap(K_UPARROW);  // no history: text kept, cursor to its end
    EXPECT_EQ(Line(), "]ab");
    EXPECT_EQ(key_linepos, 3);
    support::PrintCapture quiet;
    Tap(K_ENTER);
    Type("map e1m1");
    Tap(K_ENTER);
    Tap(K_ENTER);  // an empty line is skipped by the history
    EXPECT_EQ(Queued(), "ab\nmap e1m1\n\n");

    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]map e1m1");
    EXPECT_EQ(key_linepos, 9);
    Tap(K_UPARROW);
    EXPECT_EQ(Line(), "]ab");
    Tap(K_UPARROW);  // wraps: stays on the oldest
    EXPECT_EQ(Line(), "]ab");
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]map e1m1");
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]");
    EXPECT_EQ(key_linepos, 1);
    Tap(K_DOWNARROW);
    EXPECT_EQ(Line(), "]");

    // RIGHTARROW at the end retypes the previous line (an empty one here).
    Tap(K_RIGHTARROW);
    EXPECT_EQ(Line(), "]");
    Type("x");
    Tap(K_ENTER);
    Type("y");
    // The cursor is at 2, so the two-character previous line has nothing left to copy. After the
    // BACKSPACE it is at 1, and index 1 gives the 'x'.
    Tap(K_RIGHTARROW);  // previous line "]x" is not longer than 2
    EXPECT_EQ(Line(), "]y");
    Tap(K_BACKSPACE);
    Tap(K_RIGHTARROW);
    EXPECT_EQ(Line(), "]x");

    // The ring holds 32 lines: each ENTER reuses the oldest.
    for (int i = 0; i < 40; i++) {
        Type("l");
        Tap(K_ENTER);
    }
    EXPECT_EQ(edit_line, (4 + 40) % 32);
    EXPECT_EQ(Line(), "]");
}

TEST_F(KeysTest, Backscroll)
{
    key_dest = KD_CONSOLE;
    support::PrintCapture quiet;  // the wheel keys are unbound: a hint is printed
    con_totallines = 431;
    vid.height = 240;
    // A height of 240 pixels is 30 text rows of 8, so the furthest scroll is 431 - 30 - 1 = 400.
    const int oldest = 431 - 30 - 1;
    Tap(K_PGUP);
    EXPECT_EQ(con_backscroll, 2);
    // Two steps down after a single one up must stop at 0, not go negative.
    Tap(K_MWHEELDOWN);
    Tap(K_PGDN);
    EXPECT_EQ(con_backscroll, 0);
    // With CTRL held, HOME and END scroll the text instead of moving the cursor.
    Key_Event(K_CTRL, 1);
    Tap(K_HOME);
    EXPECT_EQ(con_backscroll, oldest);
    Tap(K_PGUP);
    EXPECT_EQ(con_backscroll, oldest);
    Tap(K_END);
    EXPECT_EQ(con_backscroll, 0);
    // 8000 pixels are 1000 rows, and 431 - 1000 - 1 is negative, so the limit has to be held at 0.
    vid.height = 8000;  // taller than the ring: the oldest text is row 0
    Tap(K_HOME);
    EXPECT_EQ(con_backscroll, 0);
    Key_Event(K_CTRL, 0);
    vid = vid_t{};
    con_totallines = CON_TEXTSIZE / 38;
}

TEST_F(KeysTest, Completion)
{
    Cmd_AddCommand("maplist", [] {});
    Cmd_AddCommand("map", [] {});
    Cmd_AddCommand("god", [] {});
    Run("alias mapx \"echo\"");
    key_dest = KD_CONSOLE;
    std::string out;
    {
        support::PrintCapture cap;
        Type("ma");
        Tap(K_TAB);
        out = cap.text();
    }
    EXPECT_NE(out.find("\n3 possible completions:\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("map"), std::string::npos);
    // Commands and aliases are matched together. With maplist, map and mapx left, the line grows
    // to their common start and gets no space after it.
    EXPECT_EQ(Line(), "]map");
    EXPECT_EQ(key_linepos, 4);

    // The leading slash is skipped for the match and dropped from the result. A single match also
    // gets a space, which puts the cursor at 5.
    strcpy(key_lines[edit_line], "]/god");
    key_linepos = 5;
    Tap(K_TAB);
    EXPECT_EQ(Line(), "]god ");
    EXPECT_EQ(key_linepos, 5);

    // Text after the cursor comes back after the completed word.
    strcpy(key_lines[edit_line], "]go rest");
    key_linepos = 3;
    Tap(K_TAB);
    // One space comes from the completion and one from the kept " rest".
    EXPECT_EQ(Line(), "]god  rest");
    EXPECT_EQ(key_linepos, 5);

    // An unknown word, a cursor beyond the first word and a blank line: each leaves the text alone
    // and prints nothing.
    for (const char* line : {"]zzz", "]map x", "]  "}) {
        strcpy(key_lines[edit_line], line);
        key_linepos = static_cast<int>(strlen(line));
        support::PrintCapture cap;
        Tap(K_TAB);
        EXPECT_EQ(Line(), line);
        EXPECT_EQ(cap.text(), "");
    }
}

TEST_F(KeysTest, CompletionOfEqualNamesStopsAtTheirEnds)
{
    Cmd_AddCommand("same", [] {});
    // Identical names have no first differing character, so finding their common start must end at
    // the terminator. With two matches no space follows, unlike the single match "god".
    Run("alias same \"echo\"");
    key_dest = KD_CONSOLE;
    support::PrintCapture cap;
    Type("sa");
    Tap(K_TAB);
    EXPECT_EQ(Line(), "]same");
}

TEST_F(KeysTest, ChatLine)
{
    key_dest = KD_CHAT;
    Type("hi \"x\";quit");
    EXPECT_STREQ(chat_buffer, "hi x;quit");  // a quote would end the argument
    Tap(K_BACKSPACE);
    Tap(K_LEFTARROW);  // no editing keys beyond BACKSPACE
    Tap(K_ENTER);
    // BACKSPACE took the 't' and K_LEFTARROW changed nothing. The ';' is harmless to the command
    // because it lies inside the quotes.
    EXPECT_EQ(Queued(), "say \"hi x;qui\"\n");
    EXPECT_EQ(key_dest, KD_GAME);

    key_dest = KD_CHAT;
    team_message = 1;
    for (int i = 0; i < 40; i++)
        Tap('a' + i % 26);
    // Of the 40 letters 31 are kept: the alphabet's 26 and then "abcde".
    EXPECT_EQ(chat_bufferlen, 31);
    Tap(K_ENTER);
    EXPECT_EQ(Queued(), "say_team \"abcdefghijklmnopqrstuvwxyzabcde\"\n");
}

TEST_F(KeysTest, BindingsRoundTripThroughConfigFile)
{
    support::TempUserDir dir;
    // Points the user directory at a temporary one, so that the configuration is written there.
    strcpy(fs_userdir, dir.path().c_str());
    Run("bind SPACE +jump");
    Run("bind f12 \"echo a; echo b\"");
    Run("bind ~ toggleconsole");
    ASSERT_TRUE(Host_WriteConfigFile("config.cfg"));
    const std::string text = support::ReadFile(dir.file("config.cfg"));
    // Cut after the F12 line, the last binding by key number. Comparing from the start of the text
    // also shows that the bindings come first in the file.
    EXPECT_EQ(text.substr(0, text.find("\n", text.find("F12")) + 1),
              "bind \"SPACE\" \"+jump\"\nbind \"~\" \"toggleconsole\"\nbind \"F12\" \"echo a; echo b\"\n");
    // Empties the table, so the bindings checked at the end can only come from the file's text.
    Run("unbindall");
    for (auto* b : keybindings)
        ASSERT_EQ(b, nullptr);
    Cbuf_AddText(text.c_str());
    {
        support::PrintCapture quiet;
        Cbuf_Execute();
    }
    EXPECT_STREQ(keybindings[K_SPACE], "+jump");
    EXPECT_STREQ(keybindings[K_F12], "echo a; echo b");
    EXPECT_STREQ(keybindings['~'], "toggleconsole");
    // The fixture does not reset this path, so the test clears it itself.
    fs_userdir[0] = 0;
}

}  // namespace
