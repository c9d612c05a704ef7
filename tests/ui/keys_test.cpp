// Key names, bindings and the "bind" lines of the configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "host/host.h"
#include "support/support.h"
#include "ui/keys.h"

namespace {

class KeysTest : public ::testing::Test {
protected:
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
        Key_Init();
    }
    void TearDown() override
    {
        for (auto& b : keybindings)
            b = nullptr;
        cmd_functions = nullptr;
        cmd_alias = nullptr;
        cvar_vars = nullptr;
        cmd_text = {};
        Cmd_TokenizeString("");
        std::free(block_);
    }
    std::string Run(const char* text)
    {
        support::PrintCapture out;
        Cmd_ExecuteString(text, src_command);
        return out.text();
    }
    std::string Written()
    {
        FILE* f = tmpfile();
        Key_WriteBindings(f);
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
    EXPECT_EQ(Run("bind space"), "\"space\" = \"+jump\"\n");
    EXPECT_EQ(Written(), "bind \"SPACE\" \"+jump\"\nbind \"a\" \"+attack\"\nbind \"F1\" \"echo help\"\n");
    Run("unbind a");
    EXPECT_EQ(Run("unbind"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Written(), "bind \"SPACE\" \"+jump\"\nbind \"F1\" \"echo help\"\n");
    Run("unbindall");
    EXPECT_EQ(Written(), "");
}

TEST_F(KeysTest, WrittenBindingCannotCarryASecondCommand)
{
    Key_SetBinding('q', "echo a\";quit;\"");
    EXPECT_EQ(Written(), "bind \"q\" \"echo a;quit;\"\n");
}

}  // namespace
