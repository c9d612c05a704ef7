// "saveconfig" and the configuration lines written at shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/seismfs.h"
#include "core/zone.h"
#include "host/host.h"
#include "support/support.h"
#include "ui/keys.h"

namespace {

// Runs console text through the command system and compares what it prints and which files it
// leaves in a temporary user directory. The state under test is global: the key bindings, the user
// directory, the start-up and dedicated flags and the mouse-look button. SetUp therefore puts all
// of it in a known state before a test, and TearDown clears most of it again. Tests may change a
// flag in between, but must put it back if a later step depends on it.
class HostConfigTest : public ::testing::Test {
protected:
    std::unique_ptr<support::ScopedCommands> commands_;
    support::TempUserDir dir_;
    // Two archived variables and one plain one: the expected file lists the archived pair, newest
    // registration first, and leaves zz_plain out.
    cvar_t archived_ = {"zz_archived", const_cast<char*>("5"), CVAR_ARCHIVE, 0, 0, nullptr};
    cvar_t plain_ = {"zz_plain", const_cast<char*>("6"), 0, 0, 0, nullptr};
    cvar_t newer_ = {"zz_newer", const_cast<char*>("x y"), CVAR_ARCHIVE, 0, 0, nullptr};

    void SetUp() override
    {
        commands_ = std::make_unique<support::ScopedCommands>();
        Cmd_AddCommand("saveconfig", Host_SaveConfig_f);
        // Bindings left from elsewhere would add lines to the file, which is compared whole.
        for (auto& b : keybindings)
            b = nullptr;
        Cvar_RegisterVariable(&archived_);
        Cvar_RegisterVariable(&plain_);
        Cvar_RegisterVariable(&newer_);
        Key_SetBinding('k', "+forward");
        strcpy(fs_userdir, dir_.path().c_str());
        host_initialized = 1;
        isDedicated = 0;
        in_mlook.state = 0;
    }

    void TearDown() override
    {
        host_initialized = 0;
        for (auto& b : keybindings)
            b = nullptr;
        fs_userdir[0] = 0;
        in_mlook.state = 0;
        commands_.reset();
    }

    std::string Run(const char* text, int source = src_command)
    {
        // The capture starts before the command and ends with this call, so the text returned
        // belongs to this command alone.
        support::PrintCapture out;
        Cmd_ExecuteString(text, source);
        return out.text();
    }
};

TEST_F(HostConfigTest, LinesInOrder)
{
    // A button held down at the time of writing gives the closing "+mlook" line.
    in_mlook.state = 1;
    ASSERT_TRUE(Host_WriteConfigFile("config.cfg"));
    EXPECT_EQ(support::ReadFile(dir_.file("config.cfg")),
              "bind \"k\" \"+forward\"\n"
              "zz_newer \"x y\"\n"
              "zz_archived \"5\"\n"
              "+mlook\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config.cfg.tmp")));
}

TEST_F(HostConfigTest, SaveconfigNames)
{
    // Single dots inside a name are accepted; a leading dot, two dots in a row, a slash or a dash
    // is refused. A wrong number of arguments prints the usage instead.
    struct Case {
        const char* line;
        const char* printed;
        const char* file;  // written, or NULL
    } cases[] = {
        {"saveconfig my.cfg", "", "my.cfg"},
        {"saveconfig Setup2", "", "Setup2"},
        {"saveconfig a.b.c", "", "a.b.c"},
        {"saveconfig .hidden", "Invalid config name.\n", nullptr},
        {"saveconfig a..b", "Invalid config name.\n", nullptr},
        {"saveconfig a/b", "Invalid config name.\n", nullptr},
        {"saveconfig a-b", "Invalid config name.\n", nullptr},
        {"saveconfig", "saveConfig <savename> : save a config file\n", nullptr},
        {"saveconfig a b", "saveConfig <savename> : save a config file\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.printed);
        if (c.file) {
            EXPECT_NE(support::ReadFile(dir_.file(c.file)).find("bind \"k\" \"+forward\"\n"), std::string::npos);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("a/b")));
}

TEST_F(HostConfigTest, SaveconfigOnlyLocallyAndNotOnADedicatedServer)
{
    Run("saveconfig remote.cfg", src_client);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("remote.cfg")));
    isDedicated = 1;
    Run("saveconfig server.cfg");
    // Put back before the next step, so that host_initialized alone is the reason early.cfg is not
    // written.
    isDedicated = 0;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("server.cfg")));
    host_initialized = 0;
    Run("saveconfig early.cfg");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("early.cfg")));
}

TEST_F(HostConfigTest, FailedWriteKeepsTheOldFile)
{
    // The unnamed stream closes at the end of this statement, so the old text is on disk before
    // the command runs.
    std::ofstream(dir_.file("keep.cfg")) << "old settings\n";
    // The temporary file cannot be created: a directory stands in its place.
    std::filesystem::create_directory(dir_.file("keep.cfg.tmp"));
    EXPECT_EQ(Run("saveconfig keep.cfg"), "Couldn't write keep.cfg.\n");
    EXPECT_EQ(support::ReadFile(dir_.file("keep.cfg")), "old settings\n");
}

}  // namespace
